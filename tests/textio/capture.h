// Test helpers: capture what the units write to standard output, feed bytes
// to standard input, and make scratch files.
#pragma once

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "textio/textio.h"

namespace ploverix::textio::testing {

// A name for a scratch file or folder in the temporary directory, after
// `stem`, that no other test process is likely to pick (the tests run in
// parallel processes): a random number from the system's entropy source.
inline std::string scratchName(const char* stem) {
  static std::mt19937_64 generator{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
  return (std::filesystem::temp_directory_path() /
          (std::string(stem) + "-" + std::to_string(generator())))
      .string();
}

// A new, empty scratch file named after `stem`, open for reading and writing.
// Windows' own mkstemp opens files that no one else may open, which the tests
// do: this one shares them.
inline int makeScratchFile(const char* stem, std::string& path) {
  for (;;) {
    path = scratchName(stem);
#ifdef _WIN32
    int fd = -1;
    ::_sopen_s(&fd, path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
    if (fd >= 0) return fd;
    if (errno != EEXIST) std::abort();
  }
}

// Redirects file descriptor `fd` to a scratch file for its lifetime; text()
// returns everything written to it so far. The units' records wait in a
// buffer, so they are handed to the system at each of these three points.
class DescriptorCapture {
 public:
  explicit DescriptorCapture(int fd) : fd_(fd) {
    ploverix::textio::flushOutput();
    std::fflush(nullptr);
    file_ = makeScratchFile("textio-capture", path_);
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
  }
  ~DescriptorCapture() {
    try {
      ploverix::textio::flushOutput();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(file_);
    ::unlink(path_.c_str());
  }
  std::string text() const {
    ploverix::textio::flushOutput();
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  int fd_;
  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

// Makes standard input read `bytes` (then end of file) for its lifetime.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& bytes) {
    const int file = makeScratchFile("textio-stdin", path_);
    if (::write(file, bytes.data(), static_cast<unsigned>(bytes.size())) != static_cast<int>(bytes.size())) std::abort();
    ::lseek(file, 0, SEEK_SET);
    saved_ = ::dup(0);
    ::dup2(file, 0);
    ::close(file);
  }
  ~StdinFeed() {
    ::dup2(saved_, 0);
    ::close(saved_);
    ::unlink(path_.c_str());
  }

 private:
  int saved_ = -1;
  std::string path_;
};

// A fresh scratch directory, removed with its files at the end of the test.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    do {
      path_ = scratchName("textio-dir");
    } while (!std::filesystem::create_directory(path_));
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace ploverix::textio::testing
