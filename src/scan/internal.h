// The scan room's parts, shared by its source files; not part of its contract.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "plot/plot.h"
#include "scan/scan.h"

namespace ploverix::scan::detail {

// The rank of a chromosome name in genome order (1..22, X 23, Y 24, XY 25,
// MT 26; "chr" prefixes ignored); 1000 for any other name, which then sorts
// by its text; kUnplacedRank, after them all, for PLINK's code 0 of a
// marker placed on no chromosome.
inline constexpr int kUnplacedRank = 1001;
int chromosomeRank(std::string_view name);

// The name as written in the output: the prefix dropped, 23..26 as X, Y, XY, MT.
std::string chromosomeName(std::string_view name);

// One study's counts of one marker, as read (alleles not yet aligned).
struct Record {
  std::string name;
  std::string chr;  // canonical (chromosomeName)
  int rank = 0;
  std::int64_t pos = -1;  // -1: unknown
  std::string a1;
  std::string a2;
  // Controls with 0, 1, 2 copies of a1, then cases with 0, 1, 2 copies.
  std::array<double, 6> counts{};
  // The study's row names another chromosome than the map, which placed the
  // record: it is left out (Exclusion::ChromosomeConflict).
  bool conflict = false;
  // Records of the same marker that came right after this one in its study
  // and were dropped as duplicates (set by the read-ahead; sources leave it).
  std::uint64_t repeats = 0;
  // Where a study file holds the record, for a scan that reads it again
  // from there: its line's first byte (in the uncompressed stream), its
  // line number and the markers its source left out as not in the map
  // before it. Zero for a record of a study sorted on disk.
  struct Origin {
    std::uint64_t offset = 0;
    std::uint64_t line = 0;
    std::uint64_t notInMap = 0;
  };
  Origin origin;
};

// Exchanges two records member by member, for less than std::swap's three
// moves of four strings (the sort of a study on disk passes each record on so).
inline void swap(Record& a, Record& b) noexcept {
  a.name.swap(b.name);
  a.chr.swap(b.chr);
  std::swap(a.rank, b.rank);
  std::swap(a.pos, b.pos);
  a.a1.swap(b.a1);
  a.a2.swap(b.a2);
  std::swap(a.counts, b.counts);
  std::swap(a.conflict, b.conflict);
  std::swap(a.repeats, b.repeats);
  std::swap(a.origin, b.origin);
}

// Genome order of two records' markers: <0, 0 (the same marker), >0.
// Inline: the merge asks it twice per record.
inline int compareMarkers(const Record& a, const Record& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.rank == 1000) {
    if (const int c = a.chr.compare(b.chr); c != 0) return c;
  }
  if (a.pos != b.pos) return a.pos < b.pos ? -1 : 1;
  const int c = a.name.compare(b.name);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A file read line by line, lines without their end (LF, CR LF or CR), through
// zlib (plain or gzipped, a file, pipe or FIFO). Throws
// ScanError (Input) on open and read errors, (Data) on a line over 16 MB.
// Paths are UTF-8 strings everywhere in the scan; these turn them into the
// file system's paths (wide on Windows) and open files by them.
std::filesystem::path nativePath(const std::string& utf8);
std::string utf8Path(const std::filesystem::path& path);
std::FILE* openFile(const std::string& utf8, const char* mode);  // nullptr and errno on failure
void* openGzip(const std::string& utf8, const char* mode);        // a gzFile; nullptr on failure

// The widest block, in bytes, that a search for a word may take at a time
// (64, 32, 16 or 1; 64 from the start): tests try every width this
// processor has. The width never changes what is found.
void limitSearchWidth(std::size_t bytes);

// A LineReader's buffer: large for a few files read at once, small for many
// (zlib's own buffers are a quarter of it; lines longer than it grow it).
inline constexpr std::size_t kLargeReadBuffer = std::size_t{1} << 18;
inline constexpr std::size_t kSmallReadBuffer = std::size_t{1} << 16;

class LineReader {
 public:
  // `shownAs`: the name messages give the file (empty: `path`).
  explicit LineReader(const std::string& path, const std::string& shownAs = {},
                      std::size_t buffer = kLargeReadBuffer);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line; false at the end of the file. The view lives until the next call.
  bool next(std::string_view& line);
  // The next line holding `word` (not empty, without a line end), as next()
  // would give it; the lines before it are only counted.
  bool nextWith(std::string_view word, std::string_view& line);
  std::size_t lineNumber() const { return line_; }
  // Where the last line given starts in the uncompressed stream.
  std::uint64_t lineOffset() const { return lineOffset_; }
  // Goes to the line that starts at `offset` (a lineOffset() of this file),
  // whose number is `line` + 1 (a gzipped file is read again from its
  // start up to there, without looking at its lines). Throws ScanError (Input).
  void seek(std::uint64_t offset, std::size_t line);
  const std::string& path() const { return path_; }

 private:
  bool fill();
  void endLoneReturns(std::size_t from);
  void checkLength(std::size_t unread) const;
  std::string path_;
  void* file_ = nullptr;  // gzFile
  std::vector<char> buffer_;
  const char* data_ = nullptr;  // buffer_'s; begin_ and end_ index it
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool firstRead_ = true;
  bool returns_ = false;  // the first read held a CR: lone CRs end lines too
  std::size_t line_ = 0;
  std::uint64_t bufferOffset_ = 0;  // of buffer_[0] in the uncompressed stream
  std::uint64_t lineOffset_ = 0;
};

// Markers of a PLINK .bim file: name -> chromosome and position, in about
// 40 bytes per marker (the entries in file order, the names in one block,
// an index sorted by the names' hashes).
class MarkerMap {
 public:
  struct Place {
    const std::string* chr = nullptr;  // canonical name
    int rank = 0;
    std::int64_t pos = -1;
  };
  void add(std::string_view name, std::string_view chr, std::int64_t pos);
  // Builds the index; call once after the last add and before any find.
  void seal();
  // The place of `name`; chr == nullptr when the map lacks it. `cursor`
  // (one per reader, starting at 0) remembers the last entry found: a file
  // in the map's order finds each marker right after it, without a search.
  Place find(std::string_view name, std::size_t& cursor) const;

 private:
  struct Entry {
    std::uint64_t hash;
    std::int64_t pos;
    std::uint32_t offset;
    std::uint16_t length;
    std::uint16_t chr;
  };
  std::string_view nameOf(const Entry& e) const { return std::string_view(names_).substr(e.offset, e.length); }
  std::vector<Entry> entries_;       // file order
  std::vector<std::uint32_t> index_;  // entries by hash; equal hashes in file order
  std::vector<bool> superseded_;      // per entry: a later entry has its name
  std::string names_;
  std::vector<std::string> chromosomes_;
  std::unordered_map<std::string, std::size_t> chromosomeIndex_;  // into chromosomes_
  std::vector<int> ranks_;
  std::string lastChr_;  // the chromosome of the last add, as written, and its index
  std::size_t lastIndex_ = 0;
};

// Reads a .bim file (chromosome, name, cM, position, allele, allele; blank
// separated). Throws ScanError (Input, Data).
MarkerMap readMap(const std::string& path);

// A source of one study's records in file order.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The next record inside the regions; false at the end.
  virtual bool next(Record& record) = 0;
  // .model markers skipped because the map lacks them.
  virtual std::size_t notInMap() const { return 0; }
};

// Opens a study file, .model (by its header line) or TSV; messages name it
// `shownAs` when that is not empty. `from`: the origin of a record that an
// earlier opening of the file gave, where the source starts instead of
// after the header (its lines numbered and its markers not in the map
// counted as if it had read them all). Throws ScanError.
std::unique_ptr<RecordSource> openStudy(const std::string& path, const MarkerMap* map,
                                        const TsvColumns& columns, const std::vector<Region>& regions,
                                        const std::string& shownAs = {}, std::size_t buffer = kLargeReadBuffer,
                                        const Record::Origin* from = nullptr);

class PooledReader;

// Threads that read the studies ahead, a block at a time, the studies taking
// turns; as many as asked for however many studies there are. Outlives the
// read-aheads it serves.
class ReaderPool {
 public:
  explicit ReaderPool(std::size_t threads);
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;
  // `reader` wants a block read (it is not queued or being read already).
  void schedule(PooledReader* reader);
  // `reader` ends: out of the queue, and not being read when this returns.
  void cancel(PooledReader* reader);

 private:
  void work(std::stop_token stop);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PooledReader*> queue_;
  std::vector<PooledReader*> active_;  // being read now
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// A source read ahead by a reader pool: blocks of records through a bounded
// queue (three blocks waiting at most); its errors are thrown by next() in
// their order. Records of one marker that follow each other are handed out
// once: the first, with the number of the others in `repeats` (so that
// memory stays flat however many there are). The records
// stay where the reader wrote them, so that a batch of markers can point at
// its studies' records instead of copying them: a record lives until
// release(f) for an f past the epoch in which the record after it was asked
// for (a consumer that looks one record ahead has by then put it into that
// epoch's batch or an earlier one).
class ReadAhead {
 public:
  virtual ~ReadAhead() = default;
  // The next record; nullptr at the end.
  virtual const Record* next() = 0;
  // The consumer's epoch from now on (its batch of markers being gathered); starts at 0.
  virtual void setEpoch(std::uint64_t epoch) = 0;
  // The records handed out before `epoch` began are no longer used.
  virtual void release(std::uint64_t epoch) = 0;
  // Known once next() has returned nullptr.
  virtual std::size_t notInMap() const = 0;
};
// `pool` nullptr: the blocks are read by next() on the caller's thread.
// `block`: records per block (the memory a study holds grows with it).
std::unique_ptr<ReadAhead> readAhead(std::unique_ptr<RecordSource> source, ReaderPool* pool = nullptr,
                                     std::size_t block = 2048);

// Reading threads at most, however many studies.
inline constexpr std::size_t kReadingThreads = 32;

// Parses "a/b/c" of a .model count field into three whole counts (1 to 15
// digits each); false otherwise.
bool parseTriple(std::string_view text, double* out);

// Where a sorted run file holds some of its records (every kRunMarkEvery-th),
// so that a study sorted on disk can be read from a marker without reading
// every record before it.
struct RunMark {
  Record key;
  std::uint64_t offset = 0;  // of the record in its run file
};
using RunIndex = std::vector<RunMark>;
inline constexpr std::size_t kRunMarkEvery = 1 << 15;

// The run files of one study sorted on disk, removed when the object ends or
// an interrupt ends the run (`paths` in a deque: the interrupt's list holds
// pointers to them).
class SortedRuns {
 public:
  SortedRuns(std::deque<std::string> paths, std::vector<platform::RemovalTicket*> tickets, std::deque<RunIndex> indexes,
             std::size_t notInMap, std::optional<Record> least = std::nullopt)
      : paths_(std::move(paths)), tickets_(std::move(tickets)), indexes_(std::move(indexes)), notInMap_(notInMap),
        least_(std::move(least)) {}
  ~SortedRuns();
  SortedRuns(const SortedRuns&) = delete;
  SortedRuns& operator=(const SortedRuns&) = delete;
  // The study's records in genome order from the first one not before
  // `from` (nullptr: from the first): a fresh merge of the runs, each read
  // from its last mark before `from`. Throws ScanError.
  std::unique_ptr<RecordSource> open(const Record* from = nullptr) const;
  // The least marker among the records from sortOnDisk's `from` on;
  // nullptr when there were none.
  const Record* least() const { return least_ ? &*least_ : nullptr; }

 private:
  std::deque<std::string> paths_;
  std::vector<platform::RemovalTicket*> tickets_;
  std::deque<RunIndex> indexes_;  // one per run
  std::size_t notInMap_;
  std::optional<Record> least_;
};

// Runs of a study sorted on disk read at once, at most: more are merged
// into fewer first, so that a sorted study holds this many files open.
inline constexpr std::size_t kMergeWidth = 4;

// Reads `source` in runs of `runSize` records, sorts each in genome order
// (equal markers keep their order) and writes it to a file in `tempDir`;
// then merges the runs, kMergeWidth at a time, until at most kMergeWidth
// are left. Notes the least marker among the source's records from the
// `from`th on (counting from 0). Throws ScanError.
std::unique_ptr<SortedRuns> sortOnDisk(std::unique_ptr<RecordSource> source, const std::string& tempDir,
                                       std::size_t runSize = kSortRun, std::uint64_t from = UINT64_MAX);

// A new name in the temporary folder `tempDir` (empty: the system's), ending in `suffix`.
std::string temporaryPath(const std::string& tempDir, const std::string& suffix);

// A study from a pipe, FIFO or device, copied whole into the temporary folder
// as it is read (once), so that it can be read again, to be sorted; the copy
// goes when the object ends or an interrupt ends the run. Throws ScanError
// (Input for the stream, Output for the copy).
class SpooledStudy {
 public:
  SpooledStudy(const std::string& path, const std::string& tempDir);
  ~SpooledStudy();
  SpooledStudy(const SpooledStudy&) = delete;
  SpooledStudy& operator=(const SpooledStudy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  platform::RemovalTicket* ticket_ = nullptr;
};

// ---------------------------------------------------------------------------
// Per marker.

// The records of one marker: one slot per study, nullptr where the study
// lacks the marker (the records are the read-ahead's, or the caller's).
struct MarkerRecords {
  std::vector<const Record*> records;
  // The studies with duplicate records of the marker and how many each had,
  // in the order the exclusions file lists them.
  std::vector<std::pair<std::size_t, std::uint64_t>> repeated;
  std::size_t duplicates = 0;  // their sum
};

// What one marker gives: its TSV row (empty when skipped), its lines of the
// exclusions file, its counts for the summary and its pooled p-value.
struct MarkerResult {
  std::string row;
  std::string exclusions;
  std::array<std::size_t, kExclusionKinds> excluded{};
  std::size_t ambiguousKept = 0;
  std::size_t swapped = 0;
  bool tooFew = false;
  bool failed = false;
  double pFixed = 0;  // NaN unless pooled
};

// The header line of the output TSV (with its newline).
std::string resultHeader(const std::vector<std::string>& labels, bool perStudy);

// Aligns, estimates and pools one marker into `result` (cleared first).
void analyseMarker(const MarkerRecords& marker, const ScanOptions& options, const std::vector<std::string>& labels,
                   MarkerResult& result);

// Refuses, before anything is read, an output that is an input (a study file
// or the map) or another output: the same path, or the same file by another
// path or link. Throws ScanError (Usage).
void checkOutputPaths(const ScanOptions& options);

// Refuses a study given twice: the same file by any path or link, or a copy
// of it with the same file name and the same bytes. Throws ScanError (Usage).
void checkStudiesOnce(const ScanOptions& options);

// Whether an allele pair is strand-ambiguous (A/T or C/G, either case).
bool ambiguousPair(std::string_view a1, std::string_view a2);

// An output file staged beside its target (beside the file a symbolic link
// leads to; a temporary file for standard output or a target that is not a
// regular file), gzipped when the target's name ends in ".gz". The run's
// outputs are all finished (written whole, standard output and devices
// included) before any is committed (renamed into place), so that a failure
// changes no target. The staged file is removed when the object ends
// uncommitted and when an interrupt ends the run. Throws ScanError (Output).
class OutputFile {
 public:
  // `standardOutputClosed`: standard output was closed when the program
  // started, so that "-" cannot be written.
  OutputFile(const std::string& path, const std::string& tempDir, bool standardOutputClosed = false);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  void write(std::string_view text);
  // The bytes written so far (before any compression).
  std::uint64_t written() const { return written_; }
  // Drops what was written after the first `bytes` (at most written()):
  // a plain file is cut there; a gzipped one is written again up to there.
  void rewind(std::uint64_t bytes);
  void finish();
  void commit();
  // The folder of the staged file.
  const std::string& stagedDirectory() const { return stagedDir_; }

 private:
  void fail(const char* what);
  void open();
  std::string path_;
  std::string target_;  // path_ with its symbolic links followed
  std::string staged_;
  std::string stagedDir_;   // where staged_ is, and the name new stagings are made from
  std::string stagedBase_;
  std::uint64_t written_ = 0;
  platform::RemovalTicket* ticket_ = nullptr;
  bool copy_ = false;   // commit copies the staged file into the target
  bool gzip_ = false;
  std::FILE* plain_ = nullptr;
  void* gz_ = nullptr;  // gzFile
};

// ---------------------------------------------------------------------------
// Figures and the genomic inflation, in memory independent of the number of
// markers.

// The pooled p-values as histograms: the median (for lambda) to 1e-6 in p,
// the QQ plot's points at 0.002 in -log10 p, the 2,000 smallest kept exactly.
class PValueTally {
 public:
  PValueTally();
  void add(double p);  // NaN ignored
  // Asks for the memory that add(p) will touch (its bins are spread over 4 MB).
  void prefetch(double p) const;
  std::size_t count() const { return count_; }
  // Median chi-squared (1 df) of the p-values over 0.4549364; NaN when empty.
  double lambda() const;
  plot::QqData qq(const std::string& title) const;

 private:
  std::vector<std::uint32_t> linear_;  // p in bins of 2^-20
  std::vector<std::uint64_t> logBins_;  // -log10 p in bins of 0.002 up to 30
  std::vector<double> smallest_;       // a max-heap of the smallest p-values
  std::size_t count_ = 0;
};

// Markers along the genome for the Manhattan plot: per chromosome, cells of a
// width that doubles as the chromosome grows (at most 4,096 cells), each with
// a bitset of -log10 p levels of 0.05 up to 12.8; markers above that are kept
// one per cell and level of 0.1.
class ManhattanGrid {
 public:
  // x: the position, or the marker's rank in its chromosome when unknown.
  void add(const std::string& chr, double x, double minusLog10P);
  plot::ManhattanData data(const std::string& title) const;

 private:
  struct Chromosome {
    std::string name;
    double length = 0;
    double cellWidth = 1;
    std::vector<std::array<std::uint64_t, 4>> cells;
    std::vector<std::pair<double, double>> high;  // x, -log10 p
    std::vector<std::uint64_t> highSeen;          // cell << 16 | level, sorted
  };
  std::vector<Chromosome> chromosomes_;
};

// Thrown inside a run when a study's records are not in genome order:
// `record` (counting from 0 in the order of its source) comes before the
// record ahead of it.
struct NotSorted {
  std::size_t study;
  std::uint64_t record;
};

}  // namespace ploverix::scan::detail
