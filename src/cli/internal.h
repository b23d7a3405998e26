// Helpers shared by the command line's source files; not part of its contract.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace ploverix::cli {

// The number of characters (UTF-8 code points) in `text`.
std::size_t displayWidth(std::string_view text);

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

// The whole content of the file `path`, or of standard input for "-".
// Throws FileError (Input).
std::string readInput(const std::string& path);

// The name of an input in messages: the path, or "(standard input)" for "-".
std::string inputName(const std::string& path);

// Replaces the file `path` by `content` so that it is either the old file or
// the whole new one, never a part: the content goes to a new file beside it
// that is then renamed over it (keeping an existing file's permissions). A
// path that names something other than a regular file (a terminal, a pipe,
// /dev/stdout) is written in place. Throws FileError (Output).
void replaceFile(const std::string& path, std::string_view content);

// Writes `content` to standard output and flushes it. Throws FileError
// (Output) when the write fails (a full disk, a closed pipe).
void writeStandardOutput(std::string_view content);

}  // namespace ploverix::cli
