// Sorting an unsorted study once on disk: sorted runs, then a merge of them.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "scan/internal.h"

namespace ploverix::scan::detail {

namespace {

// A run file holds records in a form of its own, read back exactly as they
// were written (no text is parsed again: a marker name may start with '#', a
// chromosome keep a spelling that its canonical form would change): per
// record a fixed part, then the bytes of its four strings.
struct RunRecordHead {
  std::uint32_t sizes[4];  // name, chr, a1, a2
  std::int32_t rank;
  std::int32_t conflict;  // 0 or 1
  std::int64_t pos;
  double counts[6];
};

// Writes the records of one sorted run. Throws ScanError (Output).
class RunWriter {
 public:
  // `index`: where every kRunMarkEvery-th record goes.
  RunWriter(const std::string& path, RunIndex& index) : path_(path), index_(index) {
    file_ = openFile(path, "wb");
    if (!file_) fail("create");
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~RunWriter() {
    if (file_) std::fclose(file_);
  }
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  void write(const Record& r) {
    const std::string* strings[4] = {&r.name, &r.chr, &r.a1, &r.a2};
    RunRecordHead head{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (strings[i]->size() > UINT32_MAX) {
        throw ScanError(ScanError::Kind::Data, fmt::format("a marker's text passes 4 GB: {}", r.name.substr(0, 60)));
      }
      head.sizes[i] = static_cast<std::uint32_t>(strings[i]->size());
    }
    if (written_++ % kRunMarkEvery == 0) index_.push_back(RunMark{r, offset_});
    offset_ += sizeof head + head.sizes[0] + head.sizes[1] + head.sizes[2] + head.sizes[3];
    head.rank = r.rank;
    head.conflict = r.conflict ? 1 : 0;
    head.pos = r.pos;
    std::copy(r.counts.begin(), r.counts.end(), head.counts);
    std::fwrite(&head, sizeof head, 1, file_);
    for (const std::string* text : strings) std::fwrite(text->data(), 1, text->size(), file_);
  }

  void close() {
    const bool failed = std::ferror(file_) != 0;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (failed || closed != 0) fail("write");
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw ScanError(ScanError::Kind::Output,
                    fmt::format("{}: cannot {}: {}", path_, what, errno ? std::strerror(errno) : "error"));
  }
  std::string path_;
  RunIndex& index_;
  std::uint64_t written_ = 0;
  std::uint64_t offset_ = 0;
  std::FILE* file_ = nullptr;
};

// Reads back the records of one run file. Throws ScanError (Input).
class RunReader : public RecordSource {
 public:
  explicit RunReader(const std::string& path) : path_(path) {
    file_ = openFile(path, "rb");
    if (!file_) {
      throw ScanError(ScanError::Kind::Input, fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~RunReader() override { std::fclose(file_); }
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  void seek(std::uint64_t offset) {
#ifdef _WIN32
    const int moved = _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET);
#else
    const int moved = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (moved != 0) cutShort();
  }

  bool next(Record& r) override {
    RunRecordHead head;
    const std::size_t got = std::fread(&head, 1, sizeof head, file_);
    if (got == 0 && !std::ferror(file_)) return false;
    if (got != sizeof head) cutShort();
    std::string* strings[4] = {&r.name, &r.chr, &r.a1, &r.a2};
    for (std::size_t i = 0; i < 4; ++i) {
      strings[i]->resize(head.sizes[i]);
      if (std::fread(strings[i]->data(), 1, head.sizes[i], file_) != head.sizes[i]) cutShort();
    }
    r.rank = head.rank;
    r.conflict = head.conflict != 0;
    r.pos = head.pos;
    std::copy(std::begin(head.counts), std::end(head.counts), r.counts.begin());
    return true;
  }

 private:
  [[noreturn]] void cutShort() const {
    throw ScanError(ScanError::Kind::Input,
                    fmt::format("{}: cannot read: {}", path_,
                                std::ferror(file_) ? std::strerror(errno) : "the sorted run was cut short"));
  }
  std::string path_;
  std::FILE* file_ = nullptr;
};

// The merge of sorted run files.
class RunMerge : public RecordSource {
 public:
  // `indexes` (one per path) and `from`: each run read from its first
  // record not before `from` (nullptr: from its start).
  RunMerge(const std::deque<std::string>& paths, std::size_t notInMap, const std::deque<RunIndex>* indexes = nullptr,
           const Record* from = nullptr)
      : notInMap_(notInMap) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      runs_.push_back(std::make_unique<RunReader>(paths[i]));
      heads_.emplace_back();
      if (from) {
        // The last mark before `from` (equal markers may lie before a mark of theirs).
        const RunIndex& index = (*indexes)[i];
        const auto after = std::partition_point(index.begin(), index.end(),
                                                [from](const RunMark& m) { return compareMarkers(m.key, *from) < 0; });
        if (after != index.begin()) runs_.back()->seek(std::prev(after)->offset);
      }
      bool live = runs_.back()->next(heads_.back());
      while (live && from && compareMarkers(heads_.back(), *from) < 0) live = runs_.back()->next(heads_.back());
      live_.push_back(live);
    }
  }

  bool next(Record& record) override {
    // A handful of runs: a linear search for the smallest head is enough.
    // Ties go to the earlier run, which holds the earlier lines of the file.
    std::size_t best = runs_.size();
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (live_[i] && (best == runs_.size() || compareMarkers(heads_[i], heads_[best]) < 0)) best = i;
    }
    if (best == runs_.size()) return false;
    swap(record, heads_[best]);
    live_[best] = runs_[best]->next(heads_[best]);
    return true;
  }

  std::size_t notInMap() const override { return notInMap_; }

 private:
  std::size_t notInMap_;
  std::vector<std::unique_ptr<RunReader>> runs_;
  std::vector<Record> heads_;
  std::vector<char> live_;
};

}  // namespace

std::string temporaryPath(const std::string& tempDir, const std::string& suffix) {
  namespace fs = std::filesystem;
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::error_code error;
  fs::path dir = tempDir.empty() ? fs::temp_directory_path(error) : nativePath(tempDir);
  if (error) dir = ".";
  return utf8Path(dir / fmt::format("ploverix-scan-{:016x}-{}", random(), suffix));
}

namespace {

void removeRuns(const std::deque<std::string>& paths, const std::vector<platform::RemovalTicket*>& tickets) {
  std::error_code ignored;
  for (platform::RemovalTicket* ticket : tickets) platform::keepOnInterrupt(ticket);
  for (const std::string& path : paths) std::filesystem::remove(nativePath(path), ignored);
}

}  // namespace

SortedRuns::~SortedRuns() { removeRuns(paths_, tickets_); }

std::unique_ptr<RecordSource> SortedRuns::open(const Record* from) const {
  return std::make_unique<RunMerge>(paths_, notInMap_, &indexes_, from);
}

namespace {

// The run files of a study being sorted, each with its index; on the
// interrupt's list (the paths in a deque, whose strings do not move).
struct Runs {
  std::deque<std::string> paths;
  std::vector<platform::RemovalTicket*> tickets;
  std::deque<RunIndex> indexes;
  void remove() { removeRuns(paths, tickets); }
  // Takes run `i` of `other` over without copying it.
  void adopt(Runs& other, std::size_t i) {
    paths.push_back(other.paths[i]);
    indexes.push_back(std::move(other.indexes[i]));
    tickets.push_back(nullptr);  // room first: a ticket is never lost
    tickets.back() = platform::removeOnInterrupt(paths.back().c_str());
    platform::keepOnInterrupt(other.tickets[i]);
    other.tickets[i] = nullptr;
    other.paths[i].clear();  // now this one's to remove
  }
};

// A new run file in `tempDir`, on the lists (and so removed on an interrupt)
// before it is created.
RunWriter newRun(Runs& runs, const std::string& tempDir) {
  runs.paths.push_back(temporaryPath(tempDir, std::to_string(runs.paths.size()) + ".run"));
  runs.tickets.push_back(nullptr);  // room first: a ticket is never lost
  runs.tickets.back() = platform::removeOnInterrupt(runs.paths.back().c_str());
  runs.indexes.emplace_back();
  return RunWriter(runs.paths.back(), runs.indexes.back());
}

// Merges groups of up to kMergeWidth neighbouring runs, each into one run in
// its place (so that equal markers keep their order of reading), until at
// most kMergeWidth are left: the files open at once stay few however long
// the study. Only as many runs are merged as that takes (five runs: the
// first two); a run left alone is taken over as it is.
void mergeInPasses(Runs& runs, const std::string& tempDir) {
  while (runs.paths.size() > kMergeWidth) {
    Runs merged;
    try {
      std::size_t excess = runs.paths.size() - kMergeWidth;  // runs still to lose
      for (std::size_t first = 0; first < runs.paths.size();) {
        const std::size_t width = std::min({kMergeWidth, excess + 1, runs.paths.size() - first});
        excess -= width - 1;
        if (width == 1) {
          merged.adopt(runs, first++);
          continue;
        }
        const std::deque<std::string> group(runs.paths.begin() + static_cast<std::ptrdiff_t>(first),
                                            runs.paths.begin() + static_cast<std::ptrdiff_t>(first + width));
        first += width;
        RunMerge merge(group, 0);
        RunWriter writer = newRun(merged, tempDir);
        for (Record r; merge.next(r);) writer.write(r);
        writer.close();
      }
    } catch (...) {
      merged.remove();
      throw;
    }
    runs.remove();
    runs = std::move(merged);
  }
}

}  // namespace

std::unique_ptr<SortedRuns> sortOnDisk(std::unique_ptr<RecordSource> source, const std::string& tempDir,
                                       std::size_t runSize, std::uint64_t from) {
  runSize = std::max<std::size_t>(runSize, 1);
  Runs runs;
  std::vector<Record> run;
  run.reserve(runSize);
  bool more = true;
  std::optional<Record> least;
  std::uint64_t read = 0;
  try {
    while (more) {
      run.clear();
      Record record;
      while (run.size() < runSize && (more = source->next(record))) {
        if (read++ >= from && (!least || compareMarkers(record, *least) < 0)) least = record;
        run.push_back(std::move(record));
      }
      if (run.empty()) break;
      std::stable_sort(run.begin(), run.end(),
                       [](const Record& a, const Record& b) { return compareMarkers(a, b) < 0; });
      RunWriter writer = newRun(runs, tempDir);
      for (const Record& r : run) writer.write(r);
      writer.close();
    }
    mergeInPasses(runs, tempDir);
  } catch (...) {
    runs.remove();
    throw;
  }
  return std::make_unique<SortedRuns>(std::move(runs.paths), std::move(runs.tickets), std::move(runs.indexes),
                                      source->notInMap(), std::move(least));
}

SpooledStudy::SpooledStudy(const std::string& path, const std::string& tempDir)
    : path_(temporaryPath(tempDir, "spool")) {
  std::FILE* in = openFile(path, "rb");
  if (!in) throw ScanError(ScanError::Kind::Input, fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
  std::FILE* out = openFile(path_, "wb");
  if (!out) {
    const int error = errno;
    std::fclose(in);
    throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot create: {}", path_, std::strerror(error)));
  }
  ticket_ = platform::removeOnInterrupt(path_.c_str());
  // The bytes as they come (a gzipped stream stays gzipped).
  std::vector<char> buffer(1 << 20);
  bool readFailed = false;
  bool writeFailed = false;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n) writeFailed = true;
    if (n < buffer.size() || writeFailed) {
      readFailed = std::ferror(in) != 0;
      break;
    }
  }
  const int error = errno;
  std::fclose(in);
  writeFailed = std::fclose(out) != 0 || writeFailed;
  if (readFailed || writeFailed) removeRuns({path_}, {ticket_});
  if (readFailed) throw ScanError(ScanError::Kind::Input, fmt::format("{}: cannot read: {}", path, std::strerror(error)));
  if (writeFailed) {
    throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot write: {}", path_, std::strerror(error)));
  }
}

SpooledStudy::~SpooledStudy() { removeRuns({path_}, {ticket_}); }

}  // namespace ploverix::scan::detail
