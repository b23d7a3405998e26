// A scan: the studies merged in genome order, the markers analysed on worker
// threads in batches while the next batch is merged, the rows written in order.
#include <algorithm>
#include <atomic>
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

// The studies' records merged by marker in genome order.
class Merger {
 public:
  explicit Merger(std::vector<std::unique_ptr<ReadAhead>> sources)
      : sources_(std::move(sources)), heads_(sources_.size()), records_(sources_.size()) {
    for (std::size_t s = 0; s < sources_.size(); ++s) {
      heads_[s] = sources_[s]->next();
      records_[s] += heads_[s] != nullptr;
    }
  }

  // The markers gathered from now on belong to batch `epoch`; the records of
  // batches before `done` are no longer used.
  void startBatch(std::uint64_t epoch, std::uint64_t done) {
    for (const auto& source : sources_) {
      source->release(done);
      source->setEpoch(epoch);
    }
  }

  // The next marker; false at the end. Throws NotSorted.
  bool next(MarkerRecords& marker) {
    // One pass finds the first study with the least marker and the later
    // ones with the same marker (`same`, in study order).
    const std::size_t studies = sources_.size();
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

  std::size_t records(std::size_t s) const { return records_[s]; }
  std::size_t notInMap() const {
    std::size_t n = 0;
    for (const auto& source : sources_) n += source->notInMap();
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
      heads_[s] = sources_[s]->next();
      if (!heads_[s]) break;
      ++records_[s];
      const int order = compareMarkers(*heads_[s], *marker.records[s]);
      if (order < 0) throw NotSorted{s};
      if (order > 0) break;
      repeats += 1 + heads_[s]->repeats;
      records_[s] += heads_[s]->repeats;
    }
    if (repeats == 0) return;
    marker.duplicates += repeats;
    marker.repeated.emplace_back(s, repeats);
  }

  std::vector<std::unique_ptr<ReadAhead>> sources_;
  std::vector<const Record*> heads_;  // nullptr: the study has ended
  std::vector<std::size_t> same_;
  std::vector<std::size_t> records_;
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

// Everything a run writes, gathered in the order of the markers.
class Sink {
 public:
  Sink(const ScanOptions& options, const std::vector<std::string>& labels)
      : options_(options), labels_(labels), output_(options.output, options.tempDir, options.standardOutputClosed) {
    output_.write(resultHeader(labels, options.perStudy));
    if (!options.exclusions.empty()) {
      exclusions_.emplace(options.exclusions, options.tempDir);
      exclusions_->write("marker\tchr\tpos\tstudy\treason\n");
    }
  }

  // Asks for the memory that take(, result, ) will touch first.
  void prefetch(const MarkerResult& result) const { tally_.prefetch(result.pFixed); }

  void take(const MarkerRecords& marker, const MarkerResult& result, ScanSummary& summary) {
    ++summary.markers;
    for (std::size_t r = 0; r < kExclusionKinds; ++r) summary.excluded[r] += result.excluded[r];
    summary.swapped += result.swapped;
    summary.ambiguousKept += result.ambiguousKept;
    summary.tooFewStudies += result.tooFew;
    summary.failed += result.failed;
    if (exclusions_) {
      for (const auto& [s, repeats] : marker.repeated) writeDuplicates(*marker.records[s], labels_[s], repeats);
      exclusions_->write(result.exclusions);
    }
    if (result.row.empty()) return;
    ++summary.pooled;
    output_.write(result.row);
    tally_.add(result.pFixed);
    if (options_.manhattan.empty() || std::isnan(result.pFixed)) return;
    const Record& place = **std::find_if(marker.records.begin(), marker.records.end(), [](const Record* r) { return r; });
    if (place.chr != chromosome_) {
      chromosome_ = place.chr;
      rank_ = 0;
    }
    ++rank_;
    const double p = std::max(result.pFixed, 1e-300);
    grid_.add(place.chr, place.pos >= 0 ? static_cast<double>(place.pos) : static_cast<double>(rank_), -std::log10(p));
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

  void finish(ScanSummary& summary) {
    summary.lambda = tally_.lambda();
    std::optional<OutputFile> manhattan;
    std::optional<OutputFile> qq;
    if (!options_.manhattan.empty()) {
      plot::ManhattanData data = grid_.data(fmt::format("Manhattan plot: {} markers, fixed effects", summary.pooled));
      data.markers = summary.pooled;
      manhattan.emplace(options_.manhattan, options_.tempDir);
      manhattan->write(plot::manhattanPlot(data));
    }
    if (!options_.qq.empty()) {
      qq.emplace(options_.qq, options_.tempDir);
      qq->write(plot::qqPlot(tally_.qq(fmt::format("QQ plot: {} markers, fixed effects", summary.pooled))));
    }
    // Every output written whole before any is put in place.
    std::vector<OutputFile*> outputs = {&output_};
    for (std::optional<OutputFile>* file : {&exclusions_, &manhattan, &qq})
      if (*file) outputs.push_back(&**file);
    for (OutputFile* file : outputs) file->finish();
    for (OutputFile* file : outputs) file->commit();
  }

 private:
  const ScanOptions& options_;
  const std::vector<std::string>& labels_;
  OutputFile output_;
  std::optional<OutputFile> exclusions_;
  PValueTally tally_;
  ManhattanGrid grid_;
  std::string chromosome_;
  std::size_t rank_ = 0;
};

// `inputs`: where each study is read from (the file, or the copy of a stream).
ScanSummary scanOnce(const ScanOptions& options, const std::vector<std::string>& labels, const MarkerMap* map,
                     const std::vector<std::string>& inputs, const std::vector<std::unique_ptr<SortedRuns>>& sorted) {
  ScanSummary summary;
  summary.studies = labels.size();
  summary.labels = labels;
  const Room room = roomFor(labels.size());
  // Before the sources, which it outlives.
  ReaderPool pool(std::min(labels.size(), kReadingThreads));
  std::vector<std::unique_ptr<ReadAhead>> sources;
  for (std::size_t s = 0; s < options.files.size(); ++s) {
    if (sorted[s]) {
      sources.push_back(readAhead(sorted[s]->open(), &pool, room.block));
      summary.sortedOnDisk.push_back(labels[s]);
    } else {
      sources.push_back(readAhead(
          openStudy(inputs[s], map, options.columns, options.regions, options.files[s], room.buffer), &pool,
          room.block));
    }
  }
  Merger merger(std::move(sources));
  Sink sink(options, labels);
  const unsigned threads = options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // Three batches in turn: the workers analyse one while this thread writes
  // out the one before it and merges the one after it, then joins the workers
  // on what is left of theirs, so that neither side waits for the other.
  // Batch k's markers point at records of the readers' blocks, which are
  // reused only once batch k has been written out.
  Batch batches[3] = {Batch(room.batch), Batch(room.batch), Batch(room.batch)};
  Batch* previous = &batches[0];
  Batch* current = &batches[1];
  Batch* next = &batches[2];
  std::uint64_t epoch = 0;  // current's
  fill(merger, *current);
  while (current->size > 0 || previous->size > 0) {
    BatchWork work(*current, options, labels, threads);
    for (std::size_t i = 0; i < previous->size; ++i) {
      if (i + kLookAhead < previous->size) sink.prefetch(previous->results[i + kLookAhead]);
      sink.take(previous->markers[i], previous->results[i], summary);
    }
    if (current->size > 0) {
      merger.startBatch(epoch + 1, epoch);
      fill(merger, *next);
    } else {
      next->size = 0;
    }
    ++epoch;
    work.finish();
    std::swap(previous, current);
    std::swap(current, next);
  }
  for (std::size_t s = 0; s < labels.size(); ++s) summary.records.push_back(merger.records(s));
  summary.excluded[static_cast<std::size_t>(Exclusion::NotInMap)] = merger.notInMap();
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
  // An input found out of order (at its first misplaced marker) is sorted on
  // disk, once, and the scan starts again.
  std::vector<std::unique_ptr<SortedRuns>> sorted(options.files.size());
  for (;;) {
    try {
      return scanOnce(options, labels, map ? &*map : nullptr, inputs, sorted);
    } catch (const NotSorted& unsorted) {
      const std::size_t s = unsorted.study;
      if (sorted[s]) throw std::logic_error("a study sorted on disk is out of order");
      sorted[s] = sortOnDisk(
          openStudy(inputs[s], map ? &*map : nullptr, options.columns, options.regions, options.files[s]),
          options.tempDir);
    }
  }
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
