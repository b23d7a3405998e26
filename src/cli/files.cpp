// Reading the input whole, and output files staged beside their targets and
// then renamed over them; every file through the platform layer, so that a
// path is UTF-8 on every system (wide on Windows).
#include <cerrno>
#include <chrono>
#include <string>

#include "cli/internal.h"
#include "platform/platform.h"

namespace ploverix::cli {

namespace {

using platform::Descriptor;

[[noreturn]] void failInput(const std::string& name, const std::string& what, int error) {
  throw FileError(FileError::Kind::Input, name + ": " + what + ": " + platform::errorText(error));
}

[[noreturn]] void failOutput(const std::string& path, const std::string& what, int error) {
  throw FileError(FileError::Kind::Output, path + ": " + what + ": " + platform::errorText(error));
}

// Reads `descriptor` to its end, growing the string geometrically. Returns 0
// or the error code.
int readAll(Descriptor descriptor, std::string& content) {
  std::size_t used = 0;
  content.resize(std::size_t{1} << 16);
  for (;;) {
    int error = 0;
    const long long got = platform::readSome(descriptor, content.data() + used, content.size() - used, error);
    if (got < 0) return error != 0 ? error : EIO;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    if (used == content.size()) content.resize(content.size() * 2);
  }
  content.resize(used);
  return 0;
}

// The result of writing a file: 0 or the error code, and the step that
// failed as the message names it.
struct Written {
  int error = 0;
  bool opened = false;  // the file exists (and must be removed if it was fresh)
  const char* what = "";
};

// Writes `content` to `path`: a fresh file (createNew) or one created or cut.
Written writeFile(const std::string& path, std::string_view content, bool fresh) {
  Descriptor descriptor = -1;
  const int opened = fresh ? platform::createNew(path, descriptor) : platform::openForWriting(path, descriptor);
  if (opened != 0) return Written{opened, false, fresh ? "cannot create a file beside it" : "cannot open"};
  const int error = platform::writeAll(descriptor, content.data(), content.size());
  const int closed = platform::closeWritten(descriptor);
  return Written{error != 0 ? error : closed, true, "cannot write"};
}

}  // namespace

std::string inputName(const std::string& path) { return path == "-" ? "(standard input)" : path; }

std::string readInput(const std::string& path) {
  std::string content;
  if (path == "-") {
    if (const int error = readAll(platform::kStandardInput, content)) failInput(inputName(path), "cannot read", error);
    return content;
  }
  if (platform::kindOfPath(path) == platform::FileKind::Directory) failInput(path, "cannot read", EISDIR);
  Descriptor descriptor = -1;
  if (const int error = platform::openReadOnly(path, descriptor)) failInput(path, "cannot open", error);
  const int error = readAll(descriptor, content);
  platform::closeDescriptor(descriptor);
  if (error != 0) failInput(path, "cannot read", error);
  return content;
}

StagedFile::StagedFile(std::string path, std::string_view content) : path_(std::move(path)), content_(content) {
  const platform::FileKind kind = platform::kindOfPath(path_);
  if (kind == platform::FileKind::Directory) failOutput(path_, "cannot write", EISDIR);
  if (kind == platform::FileKind::Special) return;  // written in place by commit()
  // A fresh name in the same directory, so the rename cannot cross file
  // systems; createNew fails rather than reuse an existing file.
  const std::size_t nameStart = platform::fileNameStart(path_);
  const std::string prefix = path_.substr(0, nameStart) + "." + path_.substr(nameStart) + ".tmp";
  const auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0;; ++attempt) {
    temporary_ = prefix + std::to_string((seed + attempt * 7919ULL) % 1000000007ULL);
    const Written written = writeFile(temporary_, content, true);
    if (written.error == 0) return;
    if (written.error == EEXIST && !written.opened && attempt < 100) continue;  // taken: another name
    if (written.opened) platform::removeFile(temporary_);
    temporary_.clear();
    failOutput(path_, written.what, written.error);
  }
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) platform::removeFile(temporary_);
}

void StagedFile::commit() {
  if (temporary_.empty()) {
    const Written written = writeFile(path_, content_, false);
    if (written.error != 0) failOutput(path_, written.what, written.error);
    return;
  }
  if (platform::kindOfPath(path_) != platform::FileKind::Missing) platform::copyPermissions(path_, temporary_);
  if (const int error = platform::renameReplacing(temporary_, path_)) failOutput(path_, "cannot replace", error);
  temporary_.clear();
}

void writeStandardOutput(std::string_view content) {
  if (const int error = platform::writeAll(platform::kStandardOutput, content.data(), content.size())) {
    throw FileError(FileError::Kind::Output, "standard output: cannot write: " + platform::errorText(error));
  }
}

}  // namespace ploverix::cli
