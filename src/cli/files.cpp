// Reading the input whole, and output files staged beside their targets and
// then renamed over them.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/internal.h"

namespace ploverix::cli {

namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::generic_category().message(error); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Writes `content` to `file` and closes it; returns 0 or the error number.
int writeAndClose(std::FILE* file, std::string_view content) {
  errno = 0;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  int error = written ? 0 : (errno != 0 ? errno : EIO);
  errno = 0;
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

}  // namespace

std::string inputName(const std::string& path) { return path == "-" ? "(standard input)" : path; }

std::string readInput(const std::string& path) {
  FilePointer owned;
  std::FILE* file = stdin;
  if (path != "-") {
    errno = 0;
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw FileError(FileError::Kind::Input, path + ": cannot read: Is a directory");
    owned.reset(std::fopen(path.c_str(), "rb"));
    if (!owned) throw FileError(FileError::Kind::Input, path + ": cannot open: " + reason(errno));
    file = owned.get();
  }
  // Read straight into the string, growing it geometrically; a regular
  // file's size is known in advance, so it is read in one piece.
  std::string content;
  std::error_code ec;
  const auto size = path == "-" ? 0 : fs::file_size(path, ec);
  content.resize(ec || size == 0 ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1);
  std::size_t used = 0;
  for (;;) {
    used += std::fread(content.data() + used, 1, content.size() - used, file);
    if (used < content.size()) break;
    content.resize(content.size() * 2);
  }
  content.resize(used);
  if (std::ferror(file)) {
    throw FileError(FileError::Kind::Input, inputName(path) + ": cannot read: " + reason(errno != 0 ? errno : EIO));
  }
  return content;
}

namespace {

[[noreturn]] void failOutput(const std::string& path, const std::string& what, int error) {
  throw FileError(FileError::Kind::Output, path + ": " + what + ": " + reason(error));
}

// Is `path` something other than a regular file, written in place?
bool isSpecial(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) failOutput(path, "cannot write", EISDIR);
  return fs::exists(status) && !fs::is_regular_file(status);
}

}  // namespace

StagedFile::StagedFile(std::string path, std::string_view content) : path_(std::move(path)), content_(content) {
  if (isSpecial(path_)) return;
  // A fresh name in the same directory, so the rename cannot cross file
  // systems; "x" makes the open fail rather than reuse an existing file.
  const fs::path target(path_);
  std::FILE* file = nullptr;
  const auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; file == nullptr; ++attempt) {
    temporary_ = (target.parent_path() / ("." + target.filename().string() + ".tmp" +
                                          std::to_string((seed + attempt * 7919ULL) % 1000000007ULL)))
                     .string();
    errno = 0;
    file = std::fopen(temporary_.c_str(), "wbx");
    if (file == nullptr && (errno != EEXIST || attempt > 100)) {
      const int error = errno;
      temporary_.clear();
      failOutput(path_, "cannot create a file beside it", error);
    }
  }
  if (const int error = writeAndClose(file, content)) failOutput(path_, "cannot write", error);
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) {
    std::error_code ec;
    fs::remove(temporary_, ec);
  }
}

void StagedFile::commit() {
  if (temporary_.empty()) {
    errno = 0;
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) failOutput(path_, "cannot open", errno);
    if (const int error = writeAndClose(file, content_)) failOutput(path_, "cannot write", error);
    return;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  if (fs::exists(status)) fs::permissions(temporary_, status.permissions(), ec);
  fs::rename(temporary_, path_, ec);
  if (ec) failOutput(path_, "cannot replace", ec.value());
  temporary_.clear();
}

void writeStandardOutput(std::string_view content) {
  errno = 0;
  const bool written = std::fwrite(content.data(), 1, content.size(), stdout) == content.size();
  if (!written || std::fflush(stdout) != 0) {
    throw FileError(FileError::Kind::Output, "standard output: cannot write: " + reason(errno != 0 ? errno : EIO));
  }
}

}  // namespace ploverix::cli
