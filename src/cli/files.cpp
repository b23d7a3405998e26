// Reading the input whole and replacing output files in one step.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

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
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    content.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file)) {
    throw FileError(FileError::Kind::Input, inputName(path) + ": cannot read: " + reason(errno != 0 ? errno : EIO));
  }
  return content;
}

void replaceFile(const std::string& path, std::string_view content) {
  const auto fail = [&](const std::string& what, int error) {
    throw FileError(FileError::Kind::Output, path + ": " + what + ": " + reason(error));
  };
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) fail("cannot write", EISDIR);
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fail("cannot open", errno);
    if (const int error = writeAndClose(file, content)) fail("cannot write", error);
    return;
  }

  // A fresh name beside the target: same directory, so the rename cannot
  // cross file systems. "x" makes the open fail rather than reuse a file.
  const fs::path target(path);
  std::FILE* file = nullptr;
  std::string temporary;
  const auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; file == nullptr; ++attempt) {
    temporary = (target.parent_path() / ("." + target.filename().string() + ".tmp" +
                                         std::to_string((seed + attempt * 7919ULL) % 1000000007ULL)))
                    .string();
    errno = 0;
    file = std::fopen(temporary.c_str(), "wbx");
    if (file == nullptr && (errno != EEXIST || attempt > 100)) fail("cannot create a file beside it", errno);
  }
  if (const int error = writeAndClose(file, content)) {
    fs::remove(temporary, ec);
    fail("cannot write", error);
  }
  if (fs::exists(status)) fs::permissions(temporary, status.permissions(), ec);
  fs::rename(temporary, target, ec);
  if (ec) {
    const int error = ec.value();
    fs::remove(temporary, ec);
    fail("cannot replace", error);
  }
}

void writeStandardOutput(std::string_view content) {
  errno = 0;
  const bool written = std::fwrite(content.data(), 1, content.size(), stdout) == content.size();
  if (!written || std::fflush(stdout) != 0) {
    throw FileError(FileError::Kind::Output, "standard output: cannot write: " + reason(errno != 0 ? errno : EIO));
  }
}

}  // namespace ploverix::cli
