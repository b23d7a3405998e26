// Output files staged beside their targets, plain or gzipped.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>
#include <zlib.h>

#include "scan/internal.h"

namespace ploverix::scan::detail {

namespace fs = std::filesystem;

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string stagedName(const fs::path& dir, const std::string& base) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return utf8Path(dir / nativePath(fmt::format(".{}.{:016x}.tmp", base, random())));
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& tempDir) : path_(path) {
  gzip_ = endsWith(path, ".gz");
  std::error_code error;
  const fs::path native = nativePath(path);
  const bool special = path == "-" || (fs::exists(native, error) && !fs::is_regular_file(native, error));
  if (special) {
    // Standard output, a pipe or a device: written once the run has succeeded.
    copy_ = true;
    fs::path dir = tempDir.empty() ? fs::temp_directory_path(error) : nativePath(tempDir);
    if (error) dir = ".";
    staged_ = stagedName(dir, "ploverix-scan-output");
  } else {
    const fs::path dir = native.has_parent_path() ? native.parent_path() : fs::path(".");
    staged_ = stagedName(dir, utf8Path(native.filename()));
  }
  errno = 0;
  if (gzip_) {
    gz_ = openGzip(staged_, "wb1");
    if (gz_) gzbuffer(static_cast<gzFile>(gz_), 1 << 18);
  } else {
    plain_ = openFile(staged_, "wb");
    // Rows go out in writes of 1 MB, not of the default few KB.
    if (plain_) std::setvbuf(plain_, nullptr, _IOFBF, 1 << 20);
  }
  if (!gz_ && !plain_) {
    throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot create: {}", copy_ ? staged_ : path_,
                                                         errno ? std::strerror(errno) : "out of memory"));
  }
}

OutputFile::~OutputFile() {
  if (plain_) std::fclose(plain_);
  if (gz_) gzclose_w(static_cast<gzFile>(gz_));
  if (!staged_.empty()) {
    std::error_code ignored;
    fs::remove(nativePath(staged_), ignored);
  }
}

void OutputFile::fail(const char* what) {
  throw ScanError(ScanError::Kind::Output,
                  fmt::format("{}: cannot {}: {}", copy_ ? staged_ : path_, what, errno ? std::strerror(errno) : "error"));
}

void OutputFile::write(std::string_view text) {
  if (text.empty()) return;
  errno = 0;
  if (gz_) {
    if (gzwrite(static_cast<gzFile>(gz_), text.data(), static_cast<unsigned>(text.size())) !=
        static_cast<int>(text.size())) {
      fail("write");
    }
  } else if (std::fwrite(text.data(), 1, text.size(), plain_) != text.size()) {
    fail("write");
  }
}

void OutputFile::commit() {
  errno = 0;
  if (gz_) {
    const int closed = gzclose_w(static_cast<gzFile>(gz_));
    gz_ = nullptr;
    if (closed != Z_OK) fail("write");
  } else {
    const bool bad = std::fflush(plain_) != 0 || std::ferror(plain_);
    const int closed = std::fclose(plain_);
    plain_ = nullptr;
    if (bad || closed != 0) fail("write");
  }
  if (copy_) {
    std::FILE* in = openFile(staged_, "rb");
    std::FILE* out = path_ == "-" ? stdout : openFile(path_, "wb");
    if (!in || !out) {
      if (in) std::fclose(in);
      fail("open");
    }
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    bool bad = false;
    while (!bad && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      bad = std::fwrite(buffer.data(), 1, got, out) != got;
    }
    bad = bad || std::ferror(in) || std::fflush(out) != 0 || std::ferror(out);
    std::fclose(in);
    if (out != stdout && std::fclose(out) != 0) bad = true;
    if (bad) {
      copy_ = false;
      fail("write");
    }
  } else {
    std::error_code error;
    const fs::path target = nativePath(path_);
    const auto permissions = fs::status(target, error).permissions();
    const bool existed = !error && fs::exists(target, error);
    fs::rename(nativePath(staged_), target, error);
    if (error) {
      throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot write: {}", path_, error.message()));
    }
    if (existed) fs::permissions(target, permissions, error);
  }
  std::error_code ignored;
  fs::remove(nativePath(staged_), ignored);
  staged_.clear();
}

}  // namespace ploverix::scan::detail
