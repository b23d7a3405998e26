// A scan: the studies merged in genome order, the markers analysed on worker
// threads in batches while the next batch is merged, the rows written in order.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <exception>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "scan/internal.h"
#include "unicode/unicode.h"

namespace ploverix::scan {

namespace {

using namespace detail;

constexpr std::size_t kLookAhead = 16;  // markers between a prefetch and its use

// The room of a run by its number of studies. A batch's markers point at
// their studies' records, which stay in memory until the batch is written
// out (three batches are under way at once): batches and blocks of records
// shrink as the studies grow, and so do the read buffers past the first
// kReadingThreads studies, so that a study holds about 250 KB however many
// there are (1,000 studies fit in about 300 MB) and few studies keep the
// room that lets them run at full speed.
struct Room {
  std::size_t batch;   // markers
  std::size_t block;   // records per block of a study's read-ahead
  std::size_t buffer;  // bytes of a study's read buffer
};

Room roomFor(std::size_t studies) {
  const std::size_t n = std::max<std::size_t>(studies, 1);
  return Room{std::clamp<std::size_t>((std::size_t{1} << 17) / n, 64, 4096),
              std::clamp<std::size_t>((std::size_t{1} << 16) / n, 64, 2048),
              n <= kReadingThreads ? kLargeReadBuffer : kSmallReadBuffer};
}

std::vector<std::string> studyLabels(const ScanOptions& options) {
  std::vector<std::string> labels = options.labels;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (const auto hidden = unicode::findHiddenControl(labels[i])) {
      throw ScanError(ScanError::Kind::Usage,
                      fmt::format("the label of study {} holds {} {} at its character {}", i + 1,
                                  unicode::hiddenControl(hidden->character), unicode::codePoint(hidden->character),
                                  hidden->column));
    }
  }
  if (labels.empty()) {
    // A file's name cannot be refused: its hidden characters are shown as <U+XXXX>.
    for (const std::string& file : options.files) {
      std::string name = utf8Path(nativePath(file).filename());
      if (name.size() > 3 && name.ends_with(".gz")) name.resize(name.size() - 3);
      if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
      labels.push_back(unicode::visible(name));
    }
  }
  if (labels.size() != options.files.size()) {
    throw ScanError(ScanError::Kind::Usage,
                    fmt::format("{} labels for {} files", labels.size(), options.files.size()));
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty() || labels[i].find_first_of("\t\n\r") != std::string::npos) {
      throw ScanError(ScanError::Kind::Usage, fmt::format("the label of study {} is empty or holds a tab or line end", i + 1));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (labels[i] == labels[j]) {
        throw ScanError(ScanError::Kind::Usage,
                        fmt::format("studies {} and {} are both labelled '{}'; name them with --labels", j + 1, i + 1, labels[i]));
      }
    }
  }
  return labels;
}

// Where a study stands when a batch begins: enough to read it again from
// there (a few dozen bytes, however long the study).
struct StudyMark {
  bool ended = false;
  std::uint64_t records = 0;  // read before its head (every one when ended)
  Record::Origin head;        // where its file holds the head
  std::size_t notInMap = 0;   // an ended study's
};

// How a study goes into a merge: its read-ahead (none when it has ended),
// the records it has given before and, ended, its markers not in the map.
struct MergeInput {
  std::unique_ptr<ReadAhead> source;
  std::uint64_t records = 0;
  std::size_t notInMap = 0;
};

// The studies' records merged by marker in genome order.
class Merger {
 public:
  explicit Merger(std::vector<MergeInput> inputs)
      : inputs_(std::move(inputs)), heads_(inputs_.size()), records_(inputs_.size()) {
    for (std::size_t s = 0; s < inputs_.size(); ++s) {
      records_[s] = inputs_[s].records;
      if (!inputs_[s].source) continue;
      heads_[s] = inputs_[s].source->next();
      records_[s] += heads_[s] != nullptr;
    }
  }

  // The markers gathered from now on belong to batch `epoch`; the records of
  // batches before `done` are no longer used.
  void startBatch(std::uint64_t epoch, std::uint64_t done) {
    for (const MergeInput& input : inputs_) {
      if (!input.source) continue;
      input.source->release(done);
      input.source->setEpoch(epoch);
    }
  }

  // Each study's place before the next marker is gathered, into `marks`;
  // the least of the studies' next markers into `least` (reset at the end).
  void mark(std::vector<StudyMark>& marks, std::optional<Record>& least) const {
    marks.resize(heads_.size());
    const Record* first = nullptr;
    for (std::size_t s = 0; s < heads_.size(); ++s) {
      StudyMark& m = marks[s];
      m.ended = heads_[s] == nullptr;
      m.records = records_[s] - (m.ended ? 0 : 1);
      m.head = m.ended ? Record::Origin{} : heads_[s]->origin;
      m.notInMap = !m.ended ? 0 : (inputs_[s].source ? inputs_[s].source->notInMap() : inputs_[s].notInMap);
      if (!m.ended && (!first || compareMarkers(*heads_[s], *first) < 0)) first = heads_[s];
    }
    if (first) {
      least = *first;
    } else {
      least.reset();
    }
  }

  // The next marker; false at the end. Throws NotSorted.
  bool next(MarkerRecords& marker) {
    // One pass finds the first study with the least marker and the later
    // ones with the same marker (`same`, in study order).
    const std::size_t studies = inputs_.size();
    same_.clear();
    for (std::size_t s = 0; s < studies; ++s) {
      if (!heads_[s]) continue;
      const int order = same_.empty() ? -1 : compareMarkers(*heads_[s], *heads_[same_.front()]);
      if (order < 0) {
        same_.assign(1, s);
      } else if (order == 0) {
        same_.push_back(s);
      }
    }
    if (same_.empty()) return false;
    marker.records.assign(studies, nullptr);
    marker.repeated.clear();
    marker.duplicates = 0;
    // The later studies first and the first last, the order in which the
    // exclusions file has always listed their duplicates.
    for (std::size_t i = 1; i < same_.size(); ++i) take(same_[i], marker);
    take(same_.front(), marker);
    return true;
  }

  std::size_t records(std::size_t s) const { return static_cast<std::size_t>(records_[s]); }
  std::size_t notInMap() const {
    std::size_t n = 0;
    for (const MergeInput& input : inputs_) n += input.source ? input.source->notInMap() : input.notInMap;
    return n;
  }

 private:
  // Puts study s's head into the marker and reads its next record, which
  // must come later in genome order; the repeats of the marker (which the
  // read-ahead folded into the head) are duplicates, and so left out.
  void take(std::size_t s, MarkerRecords& marker) {
    marker.records[s] = heads_[s];
    std::uint64_t repeats = heads_[s]->repeats;
    records_[s] += heads_[s]->repeats;
    for (;;) {
      heads_[s] = inputs_[s].source->next();
      if (!heads_[s]) break;
      ++records_[s];
      const int order = compareMarkers(*heads_[s], *marker.records[s]);
      if (order < 0) throw NotSorted{s, records_[s] - 1};
      if (order > 0) break;
      repeats += 1 + heads_[s]->repeats;
      records_[s] += heads_[s]->repeats;
    }
    if (repeats == 0) return;
    marker.duplicates += repeats;
    marker.repeated.emplace_back(s, repeats);
  }

  std::vector<MergeInput> inputs_;
  std::vector<const Record*> heads_;  // nullptr: the study has ended
  std::vector<std::size_t> same_;
  std::vector<std::uint64_t> records_;  // read so far, the head included
};

struct Batch {
  explicit Batch(std::size_t capacity) : markers(capacity), results(capacity) {}
  std::vector<MarkerRecords> markers;
  std::vector<MarkerResult> results;
  std::size_t size = 0;
};

void fill(Merger& merger, Batch& batch) {
  batch.size = 0;
  while (batch.size < batch.markers.size() && merger.next(batch.markers[batch.size])) ++batch.size;
}

// A batch's markers analysed by worker threads, which take chunks of them in
// turn (so that a slow thread holds up no more than a chunk), and, from
// finish() on, by the calling thread too.
class BatchWork {
 public:
  BatchWork(Batch& batch, const ScanOptions& options, const std::vector<std::string>& labels, unsigned threads)
      : batch_(batch), options_(options), labels_(labels), errors_(threads + 1) {
    for (unsigned t = 0; t < threads && batch.size > 0; ++t) workers_.emplace_back([this, t] { run(t); });
  }
  // Stops the workers after their chunks when finish() was not reached (an error).
  ~BatchWork() { next_ = kStopped; }
  BatchWork(const BatchWork&) = delete;
  BatchWork& operator=(const BatchWork&) = delete;

  // Takes chunks until none is left, joins the workers and throws the first
  // error of any of them.
  void finish() {
    run(static_cast<unsigned>(errors_.size() - 1));
    workers_.clear();
    for (const std::exception_ptr& error : errors_) {
      if (error) std::rethrow_exception(error);
    }
  }

 private:
  static constexpr std::size_t kChunk = 256;
  static constexpr std::size_t kStopped = SIZE_MAX / 2;

  // A marker's records were written on the readers' processors: asked for
  // while the marker before is analysed, they arrive in time.
  static void prefetch(const MarkerRecords& marker) {
#if defined(__GNUC__)
    for (const Record* record : marker.records) {
      if (!record) continue;
      const char* bytes = reinterpret_cast<const char*>(record);
      for (std::size_t line = 0; line < sizeof(Record); line += 64) __builtin_prefetch(bytes + line);
    }
#endif
  }

  void run(unsigned t) {
    try {
      for (std::size_t start; (start = next_.fetch_add(kChunk)) < batch_.size;) {
        for (std::size_t i = start; i < std::min(start + kChunk, batch_.size); ++i) {
          if (i + 1 < batch_.size) prefetch(batch_.markers[i + 1]);
          analyseMarker(batch_.markers[i], options_, labels_, batch_.results[i]);
        }
      }
    } catch (...) {
      errors_[t] = std::current_exception();
      next_ = kStopped;
    }
  }

  Batch& batch_;
  const ScanOptions& options_;
  const std::vector<std::string>& labels_;
  std::vector<std::exception_ptr> errors_;  // one per worker, and the caller's last
  std::atomic<std::size_t> next_{0};       // the first marker of the next chunk
  std::vector<std::jthread> workers_;      // last: joined before the rest goes
};

// The pooled markers' p-values and places, in the order of the rows, in a
// file of their own: the figures and lambda are made from it at the end, so
// that rows taken back (rewind) are taken back from them too, at the cost
// of a cut, where histograms could not give values back. 24 bytes a row;
// the file goes when the object ends or an interrupt ends the run.
class PooledLog {
 public:
  struct Entry {
    double p;
    std::int64_t pos;         // -1: unknown
    std::uint32_t chromosome;  // into the names
    std::uint32_t unused = 0;
  };

  explicit PooledLog(const std::string& dir) : path_(temporaryPath(dir, "pooled")) {
    ticket_ = platform::removeOnInterrupt(path_.c_str());
    reopen("wb");
    buffer_.reserve(kBuffered);
  }
  ~PooledLog() {
    if (file_) std::fclose(file_);
    platform::keepOnInterrupt(ticket_);
    std::error_code ignored;
    std::filesystem::remove(nativePath(path_), ignored);
  }
  PooledLog(const PooledLog&) = delete;
  PooledLog& operator=(const PooledLog&) = delete;

  void add(const Entry& entry) {
    buffer_.push_back(entry);
    if (buffer_.size() == kBuffered) flush();
  }
  std::uint64_t size() const { return flushed_ + buffer_.size(); }

  // Keeps the first `entries`.
  void rewind(std::uint64_t entries) {
    if (entries >= flushed_) {
      buffer_.resize(std::min<std::size_t>(buffer_.size(), static_cast<std::size_t>(entries - flushed_)));
      return;
    }
    buffer_.clear();
    closeFile();
    std::error_code error;
    std::filesystem::resize_file(nativePath(path_), entries * sizeof(Entry), error);
    if (error) fail(error.message().c_str());
    flushed_ = entries;
    reopen("ab");
  }

  // Hands each entry to `take`, in order; the log is read to its end.
  template <typename Take>
  void replay(Take take) {
    flush();
    closeFile();
    reopen("rb");
    std::vector<Entry> chunk(kBuffered);
    for (std::size_t got; (got = std::fread(chunk.data(), sizeof(Entry), chunk.size(), file_)) > 0;) {
      for (std::size_t i = 0; i < got; ++i) take(chunk.data(), i, got);
    }
    if (std::ferror(file_)) fail(std::strerror(errno));
  }

 private:
  static constexpr std::size_t kBuffered = 1 << 14;

  void flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), sizeof(Entry), buffer_.size(), file_) != buffer_.size()) {
      fail(std::strerror(errno));
    }
    flushed_ += buffer_.size();
    buffer_.clear();
  }
  void closeFile() {
    const bool bad = std::fclose(file_) != 0;
    file_ = nullptr;
    if (bad) fail(std::strerror(errno));
  }
  void reopen(const char* mode) {
    file_ = openFile(path_, mode);
    if (!file_) fail(std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 18);
  }
  [[noreturn]] void fail(const char* why) const {
    throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot write: {}", path_, why));
  }

  std::string path_;
  platform::RemovalTicket* ticket_ = nullptr;
  std::FILE* file_ = nullptr;
  std::vector<Entry> buffer_;
  std::uint64_t flushed_ = 0;
};

// The summary's counts that the markers add up.
struct MarkerCounts {
  std::size_t markers = 0;
  std::size_t pooled = 0;
  std::size_t tooFewStudies = 0;
  std::size_t failed = 0;
  std::size_t ambiguousKept = 0;
  std::size_t swapped = 0;
  std::array<std::size_t, kExclusionKinds> excluded{};
};

// How far a sink has written: where to take it back to.
struct SinkMark {
  std::uint64_t output = 0;
  std::uint64_t exclusions = 0;
  std::uint64_t pooled = 0;       // log entries
  std::size_t chromosomes = 0;    // names in the log's list
  MarkerCounts counts;
};

// Everything a run writes, gathered in the order of the markers.
class Sink {
 public:
  Sink(const ScanOptions& options, const std::vector<std::string>& labels)
      : options_(options), labels_(labels), output_(options.output, options.tempDir, options.standardOutputClosed),
        log_(output_.stagedDirectory()) {
    output_.write(resultHeader(labels, options.perStudy));
    if (!options.exclusions.empty()) {
      exclusions_.emplace(options.exclusions, options.tempDir);
      exclusions_->write("marker\tchr\tpos\tstudy\treason\n");
    }
  }

  void take(const MarkerRecords& marker, const MarkerResult& result) {
    ++counts_.markers;
    for (std::size_t r = 0; r < kExclusionKinds; ++r) counts_.excluded[r] += result.excluded[r];
    counts_.swapped += result.swapped;
    counts_.ambiguousKept += result.ambiguousKept;
    counts_.tooFewStudies += result.tooFew;
    counts_.failed += result.failed;
    if (exclusions_) {
      for (const auto& [s, repeats] : marker.repeated) writeDuplicates(*marker.records[s], labels_[s], repeats);
      exclusions_->write(result.exclusions);
    }
    if (result.row.empty()) return;
    ++counts_.pooled;
    output_.write(result.row);
    if (std::isnan(result.pFixed)) return;
    const Record& place = **std::find_if(marker.records.begin(), marker.records.end(), [](const Record* r) { return r; });
    if (chromosomes_.empty() || chromosomes_.back() != place.chr) chromosomes_.push_back(place.chr);
    log_.add({result.pFixed, place.pos, static_cast<std::uint32_t>(chromosomes_.size() - 1)});
  }

  // A line of the exclusions file per duplicate record, written in blocks
  // (a study may repeat a marker millions of times).
  void writeDuplicates(const Record& r, const std::string& label, std::uint64_t repeats) {
    const std::string line = fmt::format("{}\t{}\t{}\t{}\t{}\n", r.name, r.chr, r.pos < 0 ? std::string("NA") : std::to_string(r.pos),
                                         label, exclusionName(Exclusion::Duplicate));
    std::string block;
    const std::uint64_t perBlock = std::max<std::uint64_t>(1, (1 << 16) / line.size());
    for (std::uint64_t done = 0; done < repeats;) {
      const std::uint64_t n = std::min(perBlock, repeats - done);
      block.clear();
      for (std::uint64_t i = 0; i < n; ++i) block += line;
      exclusions_->write(block);
      done += n;
    }
  }

  SinkMark mark() const {
    return SinkMark{output_.written(), exclusions_ ? exclusions_->written() : 0, log_.size(), chromosomes_.size(),
                    counts_};
  }

  // Takes back everything written after `mark`.
  void rewind(const SinkMark& mark) {
    output_.rewind(mark.output);
    if (exclusions_) exclusions_->rewind(mark.exclusions);
    log_.rewind(mark.pooled);
    chromosomes_.resize(mark.chromosomes);
    counts_ = mark.counts;
  }

  void finish(ScanSummary& summary);

 private:
  void figures(PValueTally& tally, ManhattanGrid& grid);

  const ScanOptions& options_;
  const std::vector<std::string>& labels_;
  OutputFile output_;
  std::optional<OutputFile> exclusions_;
  PooledLog log_;
  std::vector<std::string> chromosomes_;  // of the pooled markers, in order
  MarkerCounts counts_;
};

// The p-values into the tally and, with a Manhattan plot asked for, the
// markers into its grid (a marker without a position at its rank among its
// chromosome's).
void Sink::figures(PValueTally& tally, ManhattanGrid& grid) {
  const bool manhattan = !options_.manhattan.empty();
  std::uint32_t chromosome = UINT32_MAX;
  std::size_t rank = 0;
  log_.replay([&](const PooledLog::Entry* entries, std::size_t i, std::size_t n) {
    if (i + kLookAhead < n) tally.prefetch(entries[i + kLookAhead].p);
    const PooledLog::Entry& e = entries[i];
    tally.add(e.p);
    if (!manhattan) return;
    if (e.chromosome != chromosome) {
      chromosome = e.chromosome;
      rank = 0;
    }
    ++rank;
    const double p = std::max(e.p, 1e-300);
    grid.add(chromosomes_[e.chromosome], e.pos >= 0 ? static_cast<double>(e.pos) : static_cast<double>(rank),
             -std::log10(p));
  });
}

void Sink::finish(ScanSummary& summary) {
  summary.markers = counts_.markers;
  summary.pooled = counts_.pooled;
  summary.tooFewStudies = counts_.tooFewStudies;
  summary.failed = counts_.failed;
  summary.ambiguousKept = counts_.ambiguousKept;
  summary.swapped = counts_.swapped;
  for (std::size_t r = 0; r < kExclusionKinds; ++r) summary.excluded[r] += counts_.excluded[r];
  PValueTally tally;
  ManhattanGrid grid;
  figures(tally, grid);
  summary.lambda = tally.lambda();
  std::optional<OutputFile> manhattan;
  std::optional<OutputFile> qq;
  if (!options_.manhattan.empty()) {
    plot::ManhattanData data = grid.data(fmt::format("Manhattan plot: {} markers, fixed effects", summary.pooled));
    data.markers = summary.pooled;
    manhattan.emplace(options_.manhattan, options_.tempDir);
    manhattan->write(plot::manhattanPlot(data));
  }
  if (!options_.qq.empty()) {
    qq.emplace(options_.qq, options_.tempDir);
    qq->write(plot::qqPlot(tally.qq(fmt::format("QQ plot: {} markers, fixed effects", summary.pooled))));
  }
  // Every output written whole before any is put in place.
  std::vector<OutputFile*> outputs = {&output_};
  for (std::optional<OutputFile>* file : {&exclusions_, &manhattan, &qq})
    if (*file) outputs.push_back(&**file);
  for (OutputFile* file : outputs) file->finish();
  for (OutputFile* file : outputs) file->commit();
}

// The state of a run before one of its batches: each study's place, the
// batch's first marker (none for the first batch: nothing comes before it)
// and how far the outputs had been written.
struct Checkpoint {
  std::uint64_t batch = 0;
  std::optional<Record> first;
  std::vector<StudyMark> studies;
  SinkMark sink;
};

// The checkpoints a run keeps: every batch's while it is recent, fewer the
// further behind they lie. A checkpoint `age` batches old is kept when its
// number is a multiple of step(age), a power of two about an eighth of the
// age: four in each doubling of the age, some sixty for a million batches,
// and the newest checkpoint at or before any marker lies at most about a
// quarter of that marker's age before it. A checkpoint once dropped would
// never be kept again (the step only grows with the age).
class Checkpoints {
 public:
  // The merge's side of the checkpoint of `batch`, before the batch is gathered.
  void begin(const Merger& merger, std::uint64_t batch) {
    Checkpoint c;
    if (!spare_.empty()) {
      c.studies = std::move(spare_.back());
      spare_.pop_back();
    }
    c.batch = batch;
    merger.mark(c.studies, c.first);
    if (batch == 0) c.first.reset();
    pending_.push_back(std::move(c));
  }

  // The sink has written every batch before `batch`: its checkpoint is whole.
  void complete(std::uint64_t batch, const SinkMark& sink) {
    while (!pending_.empty() && pending_.front().batch < batch) pending_.pop_front();
    if (pending_.empty() || pending_.front().batch != batch) return;
    kept_.push_back(std::move(pending_.front()));
    pending_.pop_front();
    kept_.back().sink = sink;
    std::erase_if(kept_, [&](Checkpoint& c) {
      const std::uint64_t age = batch - c.batch;
      const std::uint64_t step = age < 8 ? 1 : std::uint64_t{1} << (std::bit_width(age) - 3);
      if (c.batch % step == 0) return false;
      spare_.push_back(std::move(c.studies));
      return true;
    });
  }

  // The newest checkpoint whose rows before it are all final when no
  // marker from `least` on is (nullptr: every marker written is), taken out
  // with every later one.
  Checkpoint rollBack(const Record* least) {
    pending_.clear();
    auto it = kept_.end();
    while (it != kept_.begin()) {
      --it;
      if (!it->first || !least || compareMarkers(*it->first, *least) <= 0) break;
    }
    if (it == kept_.end()) throw std::logic_error("a scan rolled back without a checkpoint");
    Checkpoint c = std::move(*it);
    kept_.erase(it, kept_.end());
    return c;
  }

 private:
  std::vector<Checkpoint> kept_;  // in the order of their batches
  std::deque<Checkpoint> pending_;
  std::vector<std::vector<StudyMark>> spare_;  // room of dropped checkpoints
};

// The settings a run's passes share.
struct RunContext {
  const ScanOptions& options;
  const std::vector<std::string>& labels;
  const MarkerMap* map;
  const std::vector<std::string>& inputs;  // where each study is read from (a file, or a stream's copy)
  Room room;
  unsigned threads;
};

// The studies read from the checkpoint `from` on (nullptr: from their
// starts): a study sorted on disk from the checkpoint's first marker, any
// other from its head's place in its file.
std::vector<MergeInput> openStudies(const RunContext& run, ReaderPool& pool, const Checkpoint* from,
                                    const std::vector<std::unique_ptr<SortedRuns>>& sorted) {
  std::vector<MergeInput> inputs(run.labels.size());
  for (std::size_t s = 0; s < inputs.size(); ++s) {
    const StudyMark* mark = from ? &from->studies[s] : nullptr;
    if (mark) inputs[s].records = mark->records;
    if (mark && mark->ended) {
      inputs[s].notInMap = mark->notInMap;
      continue;
    }
    std::unique_ptr<RecordSource> source;
    if (sorted[s]) {
      source = sorted[s]->open(from && from->first ? &*from->first : nullptr);
    } else {
      source = openStudy(run.inputs[s], run.map, run.options.columns, run.options.regions, run.options.files[s],
                         run.room.buffer, mark ? &mark->head : nullptr);
    }
    inputs[s].source = readAhead(std::move(source), &pool, run.room.block);
  }
  return inputs;
}

// Merges, analyses and writes the markers from batch `first` on. Throws NotSorted.
void runPass(const RunContext& run, Merger& merger, Sink& sink, Checkpoints& checkpoints, std::uint64_t first) {
  // Three batches in turn: the workers analyse one while this thread writes
  // out the one before it and merges the one after it, then joins the workers
  // on what is left of theirs, so that neither side waits for the other.
  // Batch k's markers point at records of the readers' blocks, which are
  // reused only once batch k has been written out.
  Batch batches[3] = {Batch(run.room.batch), Batch(run.room.batch), Batch(run.room.batch)};
  Batch* previous = &batches[0];
  Batch* current = &batches[1];
  Batch* next = &batches[2];
  std::uint64_t batch = first;  // current's
  checkpoints.begin(merger, batch);
  checkpoints.complete(batch, sink.mark());
  fill(merger, *current);
  while (current->size > 0 || previous->size > 0) {
    BatchWork work(*current, run.options, run.labels, run.threads);
    for (std::size_t i = 0; i < previous->size; ++i) sink.take(previous->markers[i], previous->results[i]);
    checkpoints.complete(batch, sink.mark());
    if (current->size > 0) {
      // The read-aheads count the batches of this pass.
      merger.startBatch(batch + 1 - first, batch - first);
      checkpoints.begin(merger, batch + 1);
      fill(merger, *next);
    } else {
      next->size = 0;
    }
    ++batch;
    work.finish();
    std::swap(previous, current);
    std::swap(current, next);
  }
}

// A study found out of order is sorted on disk, and the run goes back only
// as far as that study's records out of place reach: to the newest
// checkpoint at or before the least marker among the study's records from
// the first misplaced one on (every row before that marker already holds
// all of the study's records of its marker). The outputs are cut there,
// the counts taken back, the other studies read again from their places
// at the checkpoint (a seek in a plain file; a gzipped one is unpacked
// again up to there without its lines being looked at) and the sorted
// study from the checkpoint's marker: a study out of order costs its sort
// and the markers between the checkpoint and where it was found, not the
// whole run again.
ScanSummary scan(const RunContext& run) {
  ScanSummary summary;
  summary.studies = run.labels.size();
  summary.labels = run.labels;
  // Before the sources, which it outlives.
  ReaderPool pool(std::min(run.labels.size(), kReadingThreads));
  Sink sink(run.options, run.labels);
  Checkpoints checkpoints;
  std::vector<std::unique_ptr<SortedRuns>> sorted(run.labels.size());
  std::optional<Checkpoint> from;
  for (;;) {
    try {
      Merger merger(openStudies(run, pool, from ? &*from : nullptr, sorted));
      runPass(run, merger, sink, checkpoints, from ? from->batch : 0);
      for (std::size_t s = 0; s < run.labels.size(); ++s) summary.records.push_back(merger.records(s));
      summary.excluded[static_cast<std::size_t>(Exclusion::NotInMap)] = merger.notInMap();
      break;
    } catch (const NotSorted& unsorted) {
      const std::size_t s = unsorted.study;
      if (sorted[s]) throw std::logic_error("a study sorted on disk is out of order");
      sorted[s] = sortOnDisk(openStudy(run.inputs[s], run.map, run.options.columns, run.options.regions,
                                       run.options.files[s]),
                             run.options.tempDir, kSortRun, unsorted.record);
      from = checkpoints.rollBack(sorted[s]->least());
      sink.rewind(from->sink);
    }
  }
  for (std::size_t s = 0; s < run.labels.size(); ++s) {
    if (sorted[s]) summary.sortedOnDisk.push_back(run.labels[s]);
  }
  sink.finish(summary);
  return summary;
}

}  // namespace

const char* exclusionName(Exclusion reason) {
  switch (reason) {
    case Exclusion::AlleleMismatch: return "allele_mismatch";
    case Exclusion::AmbiguousDropped: return "ambiguous_dropped";
    case Exclusion::MissingAllele: return "missing_allele";
    case Exclusion::NoPairs: return "no_pairs";
    case Exclusion::NotPoolable: return "not_poolable";
    case Exclusion::Duplicate: return "duplicate";
    case Exclusion::NotInMap: return "not_in_map";
    case Exclusion::ChromosomeConflict: return "chromosome_conflict";
  }
  return "unknown";
}

ScanSummary runScan(const ScanOptions& options) {
  if (options.files.empty()) throw ScanError(ScanError::Kind::Usage, "no study file");
  checkOutputPaths(options);
  checkStudiesOnce(options);
  const std::vector<std::string> labels = studyLabels(options);
  std::optional<MarkerMap> map;
  if (!options.map.empty()) map = readMap(options.map);
  // A study from a pipe or FIFO can be read only once: it is copied as it
  // comes, and read from the copy, which can be read again to be sorted.
  std::vector<std::string> inputs = options.files;
  std::vector<std::unique_ptr<SpooledStudy>> spooled(inputs.size());
  for (std::size_t s = 0; s < inputs.size(); ++s) {
    if (platform::kindOfPath(inputs[s]) != platform::FileKind::Special) continue;
    spooled[s] = std::make_unique<SpooledStudy>(inputs[s], options.tempDir);
    inputs[s] = spooled[s]->path();
  }
  const unsigned threads = options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  return scan(RunContext{options, labels, map ? &*map : nullptr, inputs, roomFor(labels.size()), threads});
}

std::string formatSummary(const ScanSummary& s) {
  std::string out = fmt::format("Studies          {}\n", s.studies);
  for (std::size_t i = 0; i < s.labels.size() && i < s.records.size(); ++i) {
    out += fmt::format("  {:<14} {} records\n", s.labels[i], s.records[i]);
  }
  out += fmt::format("Markers met      {}\n", s.markers);
  out += fmt::format("Markers pooled   {}\n", s.pooled);
  out += fmt::format("Skipped          {} in too few studies, {} without convergence\n", s.tooFewStudies, s.failed);
  out += "Records left out";
  std::size_t total = 0;
  for (const std::size_t n : s.excluded) total += n;
  out += fmt::format(" {}\n", total);
  for (std::size_t r = 0; r < kExclusionKinds; ++r) {
    out += fmt::format("  {:<18} {}\n", exclusionName(static_cast<Exclusion>(r)), s.excluded[r]);
  }
  out += fmt::format("Alleles          {} records swapped to the reference, {} ambiguous (A/T, C/G) kept\n",
                     s.swapped, s.ambiguousKept);
  if (!s.sortedOnDisk.empty()) {
    out += "Sorted on disk  ";
    for (const std::string& label : s.sortedOnDisk) out += " " + label;
    out += "\n";
  }
  out += std::isnan(s.lambda) ? std::string("Lambda (fixed)   NA\n") : fmt::format("Lambda (fixed)   {:.4f}\n", s.lambda);
  return out;
}

}  // namespace ploverix::scan
