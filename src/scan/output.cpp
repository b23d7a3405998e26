// Output files staged beside their targets, plain or gzipped.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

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

OutputFile::OutputFile(const std::string& path, const std::string& tempDir, bool standardOutputClosed)
    : path_(path), target_(path == "-" ? path : platform::linkTarget(path)) {
  if (path == "-" && standardOutputClosed) {
    throw ScanError(ScanError::Kind::Output, "standard output: cannot write: it was closed when the program started");
  }
  gzip_ = endsWith(path, ".gz");
  std::error_code error;
  const fs::path native = nativePath(target_);
  const bool special = path == "-" || (fs::exists(native, error) && !fs::is_regular_file(native, error));
  if (special) {
    // Standard output, a pipe or a device: written once the run has succeeded.
    copy_ = true;
    fs::path dir = tempDir.empty() ? fs::temp_directory_path(error) : nativePath(tempDir);
    if (error) dir = ".";
    stagedDir_ = utf8Path(dir);
    stagedBase_ = "ploverix-scan-output";
  } else {
    stagedDir_ = utf8Path(native.has_parent_path() ? native.parent_path() : fs::path("."));
    stagedBase_ = utf8Path(native.filename());
  }
  open();
}

// A new staged file, empty, on the interrupt's list.
void OutputFile::open() {
  staged_ = stagedName(nativePath(stagedDir_), stagedBase_);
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
  ticket_ = platform::removeOnInterrupt(staged_.c_str());
}

void OutputFile::rewind(std::uint64_t bytes) {
  if (bytes >= written_) return;
  errno = 0;
  if (plain_) {
    // Closed, cut and opened again to append: no handle of ours is open on
    // the file while its size changes (which Windows would refuse).
    const bool bad = std::fclose(plain_) != 0;
    plain_ = nullptr;
    if (bad) fail("write");
    std::error_code error;
    fs::resize_file(nativePath(staged_), bytes, error);
    if (error) {
      errno = error.value();
      fail("write");
    }
    plain_ = openFile(staged_, "ab");
    if (!plain_) fail("write");
    std::setvbuf(plain_, nullptr, _IOFBF, 1 << 20);
    written_ = bytes;
    return;
  }
  // A gzip stream cannot be cut and continued: its first `bytes` are
  // compressed again into a new staged file, in the pieces write() is given
  // (zlib's output does not depend on them), the same bytes as a run that
  // never wrote the rest.
  if (gzclose_w(static_cast<gzFile>(gz_)) != Z_OK) {
    gz_ = nullptr;
    fail("write");
  }
  gz_ = nullptr;
  const std::string old = staged_;
  platform::RemovalTicket* const oldTicket = ticket_;
  void* in = openGzip(old, "rb");
  if (!in) fail("read back");
  struct Closing {
    void* in;
    const std::string& old;
    platform::RemovalTicket* ticket;
    ~Closing() {
      gzclose_r(static_cast<gzFile>(in));
      platform::keepOnInterrupt(ticket);
      std::error_code ignored;
      fs::remove(nativePath(old), ignored);
    }
  } closing{in, old, oldTicket};
  ticket_ = nullptr;
  open();
  written_ = 0;
  std::vector<char> buffer(1 << 16);
  while (written_ < bytes) {
    const int got = gzread(static_cast<gzFile>(in), buffer.data(),
                           static_cast<unsigned>(std::min<std::uint64_t>(buffer.size(), bytes - written_)));
    if (got <= 0) fail("read back");
    write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

OutputFile::~OutputFile() {
  if (plain_) std::fclose(plain_);
  if (gz_) gzclose_w(static_cast<gzFile>(gz_));
  platform::keepOnInterrupt(ticket_);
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
  written_ += text.size();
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

void OutputFile::finish() {
  errno = 0;
  if (gz_) {
    const int closed = gzclose_w(static_cast<gzFile>(gz_));
    gz_ = nullptr;
    if (closed != Z_OK) fail("write");
  } else if (plain_) {
    const bool bad = std::fflush(plain_) != 0 || std::ferror(plain_);
    const int closed = std::fclose(plain_);
    plain_ = nullptr;
    if (bad || closed != 0) fail("write");
  }
  if (!copy_) return;
  // Standard output or a device: the staged content copied into it now.
  std::FILE* in = openFile(staged_, "rb");
  std::FILE* out = path_ == "-" ? stdout : openFile(target_, "wb");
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
    throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot write: {}", path_ == "-" ? "standard output" : path_,
                                                         errno ? std::strerror(errno) : "error"));
  }
}

void OutputFile::commit() {
  if (!copy_) {
    std::error_code error;
    const fs::path target = nativePath(target_);
    const auto permissions = fs::status(target, error).permissions();
    const bool existed = !error && fs::exists(target, error);
    fs::rename(nativePath(staged_), target, error);
    if (error) {
      throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot write: {}", path_, error.message()));
    }
    if (existed) fs::permissions(target, permissions, error);
  }
  platform::keepOnInterrupt(ticket_);
  ticket_ = nullptr;
  std::error_code ignored;
  fs::remove(nativePath(staged_), ignored);
  staged_.clear();
}

namespace {

// A path named by its option, for the messages of checkOutputPaths.
struct NamedPath {
  std::string option;
  std::string path;
};

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  platform::FileIdentity first, second;
  return platform::identify(a, first) && platform::identify(b, second) && first == second;
}

// Whether two regular files hold the same bytes.
bool sameContent(const std::string& a, const std::string& b) {
  std::error_code error;
  const fs::path first = nativePath(a);
  const fs::path second = nativePath(b);
  if (fs::file_size(first, error) != fs::file_size(second, error) || error) return false;
  std::FILE* x = openFile(a, "rb");
  std::FILE* y = openFile(b, "rb");
  bool same = x && y;
  std::vector<char> bufferX(1 << 16), bufferY(1 << 16);
  while (same) {
    const std::size_t n = std::fread(bufferX.data(), 1, bufferX.size(), x);
    const std::size_t m = std::fread(bufferY.data(), 1, bufferY.size(), y);
    same = n == m && std::memcmp(bufferX.data(), bufferY.data(), n) == 0;
    if (n == 0) break;
  }
  if (x) std::fclose(x);
  if (y) std::fclose(y);
  return same;
}

}  // namespace

void checkStudiesOnce(const ScanOptions& options) {
  // Each file looked at once (a thousand studies are a million pairs): the
  // earlier studies by path, by identity and by file name, and the bytes
  // compared only for two regular files of one name.
  const std::vector<std::string>& files = options.files;
  std::map<std::string, std::size_t> byPath;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> byIdentity;
  std::map<fs::path, std::vector<std::size_t>> byName;
  std::vector<bool> regular(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t first = i;  // the earliest study that i repeats
    bool copy = false;
    if (const auto found = byPath.find(files[i]); found != byPath.end()) first = found->second;
    platform::FileIdentity identity;
    const bool identified = platform::identify(files[i], identity);
    if (identified) {
      const auto found = byIdentity.find({identity.device, identity.file});
      if (found != byIdentity.end()) first = std::min(first, found->second);
    }
    regular[i] = platform::kindOfPath(files[i]) == platform::FileKind::Regular;
    // A copy of a study under its own name, in another folder, is the same
    // study; regular files only (a stream would be consumed by the look).
    std::vector<std::size_t>& named = byName[nativePath(files[i]).filename()];
    for (const std::size_t j : named) {
      if (j >= first) break;
      if (regular[i] && regular[j] && sameContent(files[i], files[j])) {
        first = j;
        copy = true;
        break;
      }
    }
    if (first < i) {
      throw ScanError(ScanError::Kind::Usage,
                      fmt::format("studies {} and {} are the same {} ('{}' and '{}'): give each study once", first + 1,
                                  i + 1, copy ? "study (the same name and content)" : "file", files[first], files[i]));
    }
    byPath.emplace(files[i], i);
    if (identified) byIdentity.emplace(std::pair{identity.device, identity.file}, i);
    named.push_back(i);
  }
}

void checkOutputPaths(const ScanOptions& options) {
  std::vector<NamedPath> inputs;
  for (const std::string& file : options.files) inputs.push_back({"the study file", file});
  if (!options.map.empty()) inputs.push_back({"--map", options.map});
  std::vector<NamedPath> outputs;
  if (options.output != "-") outputs.push_back({"--output", options.output});
  if (!options.exclusions.empty()) outputs.push_back({"--exclusions", options.exclusions});
  if (!options.manhattan.empty()) outputs.push_back({"--manhattan", options.manhattan});
  if (!options.qq.empty()) outputs.push_back({"--qq", options.qq});
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string target = platform::linkTarget(outputs[i].path);
    const bool device = platform::kindOfPath(target) == platform::FileKind::Special;
    auto refuse = [&](const NamedPath& other) {
      throw ScanError(ScanError::Kind::Usage, fmt::format("{} '{}' is the same file as {} '{}'", outputs[i].option,
                                                          outputs[i].path, other.option, other.path));
    };
    for (const NamedPath& input : inputs)
      if (sameFile(target, input.path)) refuse(input);
    // Two outputs to one device (/dev/null) lose nothing.
    for (std::size_t j = 0; j < i; ++j)
      if (!device && sameFile(target, platform::linkTarget(outputs[j].path))) refuse(outputs[j]);
  }
}

}  // namespace ploverix::scan::detail
