// Helpers shared by the command line's source files; not part of its contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "plot/plot.h"

namespace ploverix::cli {

// How many pieces a job of `items` items and `bytes` bytes of work is cut
// into: 1 for a small job (a thread costs more than it saves), else up to one
// per processor.
std::size_t chunkCount(std::size_t items, std::size_t bytes);

// Calls work(0) ... work(chunks - 1), on threads when chunks > 1. What a
// chunk throws is thrown again, the first chunk's first, once all are done.
void forEachChunk(std::size_t chunks, const std::function<void(std::size_t)>& work);

// `ploverix study` as its arguments ask for it.
struct StudyRequest {
  std::vector<std::string> counts;  // as typed, converted by readCount
  int genotypes = 3;
  double zeroAdd = 0;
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

// Watches the study file as it arrives, so that a NUL byte or a line beyond
// any study's length ends the read at once with its place, before the rest
// of an endless input (/dev/zero) is taken into memory.
class InputWatch {
 public:
  explicit InputWatch(std::string name) : name_(std::move(name)) {}

  // The next `size` bytes of the input. Throws InputError.
  void see(const char* data, std::size_t size);

 private:
  static constexpr std::size_t kLongestLine = std::size_t{1} << 20;
  int line() const;
  std::string name_;
  std::int64_t line_ = 1;
  std::int64_t column_ = 0;
  std::size_t bytes_ = 0;
};

// The whole content of the file `path`, or of standard input for "-". Throws
// FileError (Input); InputError, as soon as it is read, for a NUL byte or a
// line longer than 1 MiB.
std::string readInput(const std::string& path);

// The name of an input in messages: the path, or "(standard input)" for "-".
std::string inputName(const std::string& path);

// An output file written under a fresh name beside its target and renamed
// over it by commit(), so that the target is either the old file or the whole
// new one, never a part; the files of a run are all staged before any is
// committed. A path that names something other than a regular file (a
// terminal, a pipe, /dev/stdout) is written in place by commit(). An
// uncommitted stage removes its file.
class StagedFile {
 public:
  // Writes `content` beside `path` (beside the file a symbolic link `path`
  // leads to); a device or pipe is left to writeInPlace(). The staged file
  // is removed when this throws, when the object ends uncommitted, and when
  // an interrupt ends the run (see removeStagedOnInterrupt). Throws FileError
  // (Output).
  StagedFile(std::string path, std::string_view content);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes an output that cannot be staged (a device, a pipe) where it is;
  // nothing to do for a staged one. Throws FileError (Output).
  void writeInPlace();

  // Renames the staged file over the target, keeping an existing file's
  // permissions. Throws FileError (Output).
  void commit();

 private:
  std::string path_;           // as given, for messages
  std::string target_;         // where the content goes: path_ with its links followed
  std::string temporary_;      // empty when written in place
  std::string_view content_;   // for a path written in place
  int slot_ = -1;              // the temporary's place in the interrupt list
};

// Has SIGINT, SIGTERM and SIGHUP (Ctrl+C and console close on Windows)
// remove every staged file before the run ends with 128 + the signal.
void removeStagedOnInterrupt();

// Refuses, before anything is read, an output that is the input or another
// output (the same path, or the same file by another path). Throws
// UsageError naming `command`.
void checkOutputPaths(const std::string& command, const std::string& input, const OutputPaths& outputs);

// Writes `content` to standard output and flushes it. Throws FileError
// (Output) when the write fails (a full disk, a closed pipe).
void writeStandardOutput(std::string_view content);

// Runs the checks of `options` on the studies whose estimates and pooled
// result `report` already holds (the file gives the subgroup labels and the
// ordering column), filling report.checks. Throws what analyseMeta lists.
void runChecks(MetaReport& report, const StudyFile& file, const CheckOptions& options);

// The sentence naming every method the report used (text and JSON).
std::string methodsText(const MetaReport& report);

// The renderers of each format (text.cpp, csv.cpp, json.cpp).
std::string metaText(const MetaReport& report);
std::string metaCsv(const MetaReport& report);
std::string metaJson(const MetaReport& report);
std::string studyText(const StudyReport& report);
std::string studyCsv(const StudyReport& report);
std::string studyJson(const StudyReport& report);

// The studies and pooled result of `report` as the plots take them (views
// into the report, which must outlive the value).
plot::PooledStudies plotInput(const MetaReport& report);

// What the checks of `report` add to its forest plot: a dagger after the
// studies whose controls deviate from Hardy-Weinberg equilibrium, diamonds
// for the subgroups and for the pool without those studies, and notes with
// the tests' results.
plot::ForestExtras forestExtras(const MetaReport& report);

// How a run that threw ends: its exit status and the lines it prints on
// standard error (each ending in a newline). Call inside a catch block.
struct Failure {
  int status = kExitInternal;
  std::string message;
};
Failure describeCurrentError() noexcept;

}  // namespace ploverix::cli
