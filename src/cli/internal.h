// Helpers shared by the command line's source files; not part of its contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "cli/format.h"
#include "platform/platform.h"
#include "plot/plot.h"

namespace ploverix::cli {

// How many pieces a job of `items` items and `bytes` bytes of work is cut
// into: 1 for a small job (a thread costs more than it saves), else up to one
// per processor.
std::size_t chunkCount(std::size_t items, std::size_t bytes);

// Calls work(0) ... work(chunks - 1), on threads when chunks > 1. What a
// chunk throws is thrown again, the first chunk's first, once all are done.
void forEachChunk(std::size_t chunks, const std::function<void(std::size_t)>& work);

// The rows of a report's leave-one-out or cumulative table, each pooled when
// it is asked for: a block of rows at a time, the block's rows shared among
// the processors when the studies are many, and only the current block kept.
// Reading rows in order costs each row once; going back makes its block
// again (the same bits). A row that cannot be pooled throws what
// analysis::leaveOneOutRow and cumulativeRow throw.
class SensitivityRows {
 public:
  enum class Kind { LeaveOneOut, Cumulative };
  // Without `secondary`, rows leave out what only the CSV and JSON report:
  // the Q-profile limits of tau2 and the prediction interval.
  SensitivityRows(const MetaReport& report, Kind kind, bool secondary = true);
  std::size_t size() const { return pools_.size(); }
  const analysis::MetaResult& operator[](std::size_t i);

 private:
  Kind kind_;
  analysis::SensitivityPools pools_;
  std::size_t first_ = 0;  // the block holds rows first_ .. first_ + block_.size() - 1
  std::vector<analysis::MetaResult> block_;
};

// `ploverix study` as its arguments ask for it.
struct StudyRequest {
  std::vector<std::string> counts;  // as typed, converted by readCount
  int genotypes = 3;
  std::optional<analysis::ZeroRule> zero;
  double level = 95;
  Format format = Format::Text;
};

// What the arguments ask for: a help or version text to print, or a command.
struct Invocation {
  enum class Kind { Help, Version, Study, Meta };
  Kind kind;
  std::string text;  // Help, Version: what to print
  StudyRequest study;
  MetaRequest meta;
};

// Arguments the command line does not accept: `command` is "ploverix" or
// "ploverix COMMAND", for the hint to its help.
struct UsageError : std::exception {
  std::string command;
  std::string text;
  UsageError(std::string command, std::string text) : command(std::move(command)), text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// Parses and resolves the program's arguments (argv[0] is the program).
// Throws UsageError.
Invocation parseArguments(int argc, const char* const* argv);

// An input or output file that could not be opened, read or written.
struct FileError : std::exception {
  enum class Kind {
    Input,   // the input cannot be opened or read
    Output,  // an output file or standard output cannot be written
  };
  Kind kind;
  std::string text;  // "NAME: cannot open: REASON"

  FileError(Kind kind, std::string text) : kind(kind), text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// The lines of a study file as they are read: LF ends a line (a CR right
// before it belongs to the line end), a UTF-8 byte-order mark before the
// first line is dropped. Read from a descriptor, they come a window of about
// kWindow bytes at a time, and a NUL byte or a line longer than kLongestLine
// bytes is an InputError as soon as its line is reached (the lines before it
// are still handed out), so that an endless input ends at once.
class LineSource {
 public:
  static constexpr std::size_t kLongestLine = std::size_t{1} << 20;
  static constexpr std::size_t kWindow = std::size_t{1} << 20;

  // The lines of `text` (held by the caller), all in one window but those
  // from a NUL or a long line on, which are refused as above.
  LineSource(std::string_view text, std::string where);
  // The lines read from `descriptor` (left open), named `where` in errors
  // (defined beside the other files, which the web build does without).
  LineSource(platform::Descriptor descriptor, std::string where);

  // The next window of lines (without their line ends), valid until the next
  // call; `first` is the number of its first line (from 1). Returns false,
  // with no lines, at the end. Throws InputError (above) and FileError
  // (Input) when the read fails.
  bool next(std::vector<std::string_view>& lines, std::int64_t& first);

  const std::string& where() const { return where_; }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  static void split(std::string_view text, std::vector<std::string_view>& lines, bool last);
  void fill();
  void check(std::string_view bytes);

  std::string where_;
  std::string_view text_;             // a source in memory
  bool handedText_ = false;
  platform::Descriptor descriptor_ = -1;  // a source read by chunks
  // Reads up to `size` bytes of the descriptor to `to`: their number, 0 at
  // the end. Throws FileError (Input).
  std::function<std::size_t(char* to, std::size_t size)> read_;
  std::string buffer_;                // the window, then the start of the next line
  std::size_t complete_ = 0;          // bytes of buffer_ in whole lines handed out
  std::size_t scanned_ = 0;           // bytes of buffer_ checked
  std::size_t lineStart_ = 0;         // where the line being checked starts
  std::int64_t lineEnds_ = 0;         // line ends checked in buffer_
  std::int64_t lines_ = 0;            // lines handed out
  bool ended_ = false;
  bool markChecked_ = false;
  std::optional<InputError> fault_;
};

// An input opened for reading: the file `path`, or standard input for "-"
// (not closed). Throws FileError (Input).
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  platform::Descriptor descriptor() const { return descriptor_; }

 private:
  platform::Descriptor descriptor_ = -1;
  bool owned_ = false;
};

// Reads the study file from `source` as readStudyFile does from a text,
// handing each study to `take` in file order as soon as its window of lines
// is read; the file returned has the shape and ordering column, its studies
// those `take` left (none when it moves them). Throws what readStudyFile
// throws and FileError (Input).
StudyFile readStudyFile(LineSource& source, const StudyShape& shape, const StudyColumns& columns,
                        const std::function<void(StudyLine&&)>& take);

// The meta run of `request` on the study file of `lines`: the studies go
// from the reader straight into the report, a window of lines at a time, so
// that the file is never held whole. Throws what readStudyFile and
// analyseMeta throw.
MetaReport analyseLines(LineSource& lines, const MetaRequest& request);

// The name of an input in messages and reports: the path (its control and
// bidirectional characters shown as <U+XXXX>), or "(standard input)" for "-".
std::string inputName(const std::string& path);

// An output file written under a fresh name beside its target and renamed
// over it by commit(), so that the target is either the old file or the whole
// new one, never a part; the files of a run are all staged before any is
// committed. A path that names something other than a regular file (a
// terminal, a pipe, /dev/stdout) is written in place by commit(). An
// uncommitted stage removes its file.
class StagedFile {
 public:
  // How the content comes: whole (the constructor's string) or in pieces
  // (write(), then finish()).
  enum class Mode { Whole, Stream };

  // Writes `content` beside `path` (beside the file a symbolic link `path`
  // leads to); a device or pipe is left to writeInPlace(). The staged file
  // is removed when this throws, when the object ends uncommitted, and when
  // an interrupt ends the run (see removeStagedOnInterrupt). Throws FileError
  // (Output). `content` must outlive the object.
  StagedFile(std::string path, std::string_view content);

  // Mode::Stream: creates the staged file beside `path` (or opens a device or
  // pipe, which is then written as the pieces come), to be filled by write()
  // and closed by finish() before commit(). Throws FileError (Output).
  StagedFile(std::string path, Mode mode);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Appends `piece` (Mode::Stream); a failure removes the staged file.
  // Throws FileError (Output).
  void write(std::string_view piece);

  // Closes what write() filled, reporting a failed close (a full disk seen
  // late). Throws FileError (Output).
  void finish();

  // Writes an output given whole that cannot be staged (a device, a pipe)
  // where it is; nothing to do otherwise. Throws FileError (Output).
  void writeInPlace();

  // Renames the staged file over the target, keeping an existing file's
  // permissions. Throws FileError (Output).
  void commit();

 private:
  [[noreturn]] void fail(int error);

  std::string path_;           // as given, for messages
  std::string target_;         // where the content goes: path_ with its links followed
  std::string temporary_;      // empty when written in place
  std::string_view content_;   // Mode::Whole, for a path written in place
  platform::Descriptor descriptor_ = -1;  // open while a stream is written
  platform::RemovalTicket* ticket_ = nullptr;  // the temporary in the interrupt's list
};

// Has SIGINT, SIGTERM and SIGHUP (Ctrl+C and console close on Windows)
// remove every staged file before the run ends with 128 + the signal.
void removeStagedOnInterrupt();

// Whether standard output was closed when the program started
// (standardOutputWasClosed), for the commands that write it.
bool standardOutputClosedAtStart() noexcept;

// Refuses, before anything is read, an output that is the input or another
// output (the same path, or the same file by another path). Throws
// UsageError naming `command`.
void checkOutputPaths(const std::string& command, const std::string& input, const OutputPaths& outputs);

// Writes `content` to standard output and flushes it. Throws FileError
// (Output) when the write fails (a full disk, a closed pipe).
void writeStandardOutput(std::string_view content);

// Runs the checks of `options` on the studies whose estimates and pooled
// result `report` already holds (with their subgroups and ordering values
// when the run has those columns), filling report.checks. Throws what
// analyseMeta lists.
void runChecks(MetaReport& report, const CheckOptions& options);

// analyseMeta in steps, for studies that come one at a time from the reader:
// a report of the settings, each study appended as read (its subgroup with
// settings.checks.subgroups, its ordering value with `orderValue`), then what
// the reader learnt of the file (its shape, ordering and group columns, the
// dropped studies, its notes; `file.studies` is not looked at), the
// estimates, the pooling and the checks (the throws of analyseMeta).
MetaReport startMeta(std::string source, const AnalysisSettings& settings);
void addStudy(MetaReport& report, StudyLine&& line, bool orderValue);
void finishMeta(MetaReport& report, StudyFile file, const AnalysisSettings& settings);

// Why a table carries no information on ORG whatever its zero correction (a
// group without subjects, every subject in one genotype): "has no controls";
// empty when it carries some.
std::string noInformation(const analysis::Table& table);

// The sentence naming every method the report used (text and JSON).
std::string methodsText(const MetaReport& report);

// Where a renderer's text goes: appended to `text`, and handed on in pieces
// at the row boundaries where the renderer calls spill(), so that the report
// of a million studies is never held whole. Without a destination the whole
// text stays in `text` (a renderer's result as one string).
class Sink {
 public:
  using Destination = std::function<void(std::string_view)>;
  explicit Sink(Destination destination = {}) : destination_(std::move(destination)) {}

  std::string text;

  // Hands `text` on once it holds a piece's worth (with wrapLines, its
  // complete lines). Throws what the destination throws.
  void spill() {
    if (destination_ && text.size() >= kPiece) hand(false);
  }
  // Hands on whatever `text` holds; without a destination, wraps it in place.
  void flush() {
    if (destination_) {
      hand(true);
    } else if (wrap_ > 0) {
      text = format::withinWidth(text, wrap_);
    }
  }
  // Every line of a text report handed on is wrapped within `width` display
  // columns (format::withinWidth), whatever wrote it.
  void wrapLines(std::size_t width) { wrap_ = width; }

 private:
  void hand(bool all) {
    std::size_t end = text.size();
    if (wrap_ > 0 && !all) {
      const std::size_t lineEnd = text.rfind('\n');
      if (lineEnd == std::string::npos) return;
      end = lineEnd + 1;
    }
    const std::string_view piece = std::string_view(text).substr(0, end);
    if (wrap_ > 0) {
      destination_(format::withinWidth(piece, wrap_));
    } else {
      destination_(piece);
    }
    text.erase(0, end);
  }

  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  Destination destination_;
  std::size_t wrap_ = 0;
};

// Renders `report` as `format` into `sink` (and flushes it).
void renderMeta(const MetaReport& report, Format format, Sink& sink);

// The renderers of each format (text.cpp, csv.cpp, json.cpp).
void metaText(const MetaReport& report, Sink& out);
void metaCsv(const MetaReport& report, Sink& out);
void metaJson(const MetaReport& report, Sink& out);
std::string studyText(const StudyReport& report);
std::string studyCsv(const StudyReport& report);
std::string studyJson(const StudyReport& report);

// The studies and pooled result of `report` as the plots take them: the
// labels and estimates made for the figure, and views into the report (which
// must outlive the value).
struct PlotInput {
  std::vector<std::string> labels;
  std::vector<analysis::StudyEstimate> studies;
  const analysis::MetaResult& pooled;
  std::span<const analysis::FilledStudy> filled;
  const analysis::SubgroupAnalysis* subgroups = nullptr;

  plot::PooledStudies view() const { return plot::PooledStudies{labels, studies, pooled, filled, subgroups}; }
};
PlotInput plotInput(const MetaReport& report);

// What the checks of `report` add to its forest plot: a dagger after the
// studies whose controls deviate from Hardy-Weinberg equilibrium, a diamond
// for the pool without those studies, and notes with the tests' results
// (the subgroups are laid out by the plot itself).
plot::ForestExtras forestExtras(const MetaReport& report);

// The format a figure's file name asks for by its extension (.svg, .pdf or
// .png, any case); nullopt for any other name.
std::optional<plot::ImageFormat> figureFormat(std::string_view path);

// One figure file of a run: where it goes and its bytes, or why it could not
// be drawn.
struct FigureFile {
  std::string path;
  std::string content;
  std::string error;  // not empty: nothing to write
};

// Every figure the request asks for, drawn from `report`: the forest and
// funnel plots and the leave-one-out and cumulative panels.
std::vector<FigureFile> drawFigures(const MetaReport& report, const MetaRequest& request);

// A figure that could not be drawn: reported after every other output is
// written, with the status of an unforeseen failure.
struct FigureNotDrawn : std::exception {
  std::string text;
  explicit FigureNotDrawn(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// How a run that threw ends: its exit status and the lines it prints on
// standard error (each ending in a newline). Call inside a catch block.
struct Failure {
  int status = kExitInternal;
  std::string message;
};
Failure describeCurrentError() noexcept;

}  // namespace ploverix::cli
