// Opening the input, and output files staged beside their targets and
// then renamed over them; every file through the platform layer, so that a
// path is UTF-8 on every system (wide on Windows).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/internal.h"
#include "platform/platform.h"
#include "unicode/unicode.h"

namespace ploverix::cli {

namespace {

using platform::Descriptor;

[[noreturn]] void failInput(const std::string& name, const std::string& what, int error) {
  throw FileError(FileError::Kind::Input, unicode::visible(name) + ": " + what + ": " + platform::errorText(error));
}

[[noreturn]] void failOutput(const std::string& path, const std::string& what, int error) {
  throw FileError(FileError::Kind::Output, unicode::visible(path) + ": " + what + ": " + platform::errorText(error));
}

// The result of writing a file: 0 or the error code, and the step that
// failed as the message names it.
struct Written {
  int error = 0;
  bool opened = false;  // the file exists (and must be removed if it was fresh)
  const char* what = "";
};

// Writes `content` to `path`, created or cut (a device, a pipe).
Written writeFile(const std::string& path, std::string_view content) {
  Descriptor descriptor = -1;
  const int opened = platform::openForWriting(path, descriptor);
  if (opened != 0) return Written{opened, false, "cannot open"};
  const int error = platform::writeAll(descriptor, content.data(), content.size());
  const int closed = platform::closeWritten(descriptor);
  return Written{error != 0 ? error : closed, true, "cannot write"};
}

}  // namespace

std::string inputName(const std::string& path) { return path == "-" ? "(standard input)" : unicode::visible(path); }

InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    descriptor_ = platform::kStandardInput;
    return;
  }
  if (platform::kindOfPath(path) == platform::FileKind::Directory) failInput(path, "cannot read", EISDIR);
  if (const int error = platform::openReadOnly(path, descriptor_)) failInput(path, "cannot open", error);
  owned_ = true;
}

InputFile::~InputFile() {
  if (owned_) platform::closeDescriptor(descriptor_);
}

LineSource::LineSource(Descriptor descriptor, std::string where) : where_(std::move(where)), descriptor_(descriptor) {
  read_ = [descriptor, name = where_](char* to, std::size_t size) {
    int error = 0;
    const long long got = platform::readSome(descriptor, to, size, error);
    if (got < 0) failInput(name, "cannot read", error != 0 ? error : EIO);
    return static_cast<std::size_t>(got);
  };
}

namespace {

// The path an output goes to and its kind, a symbolic link followed.
struct OutputTarget {
  std::string path;
  platform::FileKind kind;
};

OutputTarget outputTarget(const std::string& path) {
  std::string target = platform::linkTarget(path);
  const platform::FileKind kind = platform::kindOfPath(target);
  return OutputTarget{std::move(target), kind};
}

}  // namespace

void removeStagedOnInterrupt() { platform::removeFilesOnInterrupt(); }

void checkOutputPaths(const std::string& command, const std::string& input, const OutputPaths& outputs) {
  struct Named {
    const char* option;
    const std::string* path;
  };
  std::vector<Named> named;
  if (input != "-") named.push_back({"the input", &input});
  if (!outputs.results.empty()) named.push_back({"--output", &outputs.results});
  if (!outputs.forest.empty()) named.push_back({"--forest", &outputs.forest});
  if (!outputs.funnel.empty()) named.push_back({"--funnel", &outputs.funnel});
  if (!outputs.leaveOneOutForest.empty()) named.push_back({"--forest (leave-one-out)", &outputs.leaveOneOutForest});
  if (!outputs.cumulativeForest.empty()) named.push_back({"--forest (cumulative)", &outputs.cumulativeForest});
  // Standard input redirected from a file: an output that is that file (by
  // /dev/stdin or by its own name) would replace the data being read.
  platform::FileIdentity standardInput;
  if (input == "-" && platform::kindOf(platform::kStandardInput) == platform::FileKind::Regular &&
      platform::identify(platform::kStandardInput, standardInput)) {
    for (const Named& output : named) {
      platform::FileIdentity identity;
      if (platform::identify(outputTarget(*output.path).path, identity) && identity == standardInput)
        throw UsageError(command, fmt::format("{} '{}' is the same file as the input (standard input)", output.option,
                                              *output.path));
    }
  }
  for (std::size_t i = 0; i < named.size(); ++i) {
    const OutputTarget first = outputTarget(*named[i].path);
    platform::FileIdentity firstIdentity;
    const bool firstExists = platform::identify(first.path, firstIdentity);
    for (std::size_t j = i + 1; j < named.size(); ++j) {
      const OutputTarget second = outputTarget(*named[j].path);
      platform::FileIdentity secondIdentity;
      const bool same = first.path == second.path ||
                        (firstExists && platform::identify(second.path, secondIdentity) && firstIdentity == secondIdentity);
      // Two outputs to the same device (/dev/null) do not lose anything.
      const bool devices = first.kind == platform::FileKind::Special && second.kind == platform::FileKind::Special;
      if (same && !devices) {
        throw UsageError(command, fmt::format("{} '{}' is the same file as {}{}", named[j].option, *named[j].path,
                                              named[i].option, named[i].path == &input ? "" : " '" + *named[i].path + "'"));
      }
    }
  }
}

StagedFile::StagedFile(std::string path, Mode mode) : path_(std::move(path)) {
  const OutputTarget target = outputTarget(path_);
  target_ = target.path;
  if (target.kind == platform::FileKind::Directory) failOutput(path_, "cannot write", EISDIR);
  if (target.kind == platform::FileKind::Special) {
    // A device or pipe has no file to stage: a stream writes it in place as
    // it goes, whole content waits for writeInPlace().
    if (mode == Mode::Whole) return;
    if (const int opened = platform::openForWriting(target_, descriptor_)) {
      descriptor_ = -1;
      failOutput(path_, "cannot open", opened);
    }
    return;
  }
  // A fresh name in the target's directory, so the rename cannot cross file
  // systems; createNew fails rather than reuse an existing file.
  const std::size_t nameStart = platform::fileNameStart(target_);
  const std::string prefix = target_.substr(0, nameStart) + "." + target_.substr(nameStart) + ".tmp";
  const auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0;; ++attempt) {
    temporary_ = prefix + std::to_string((seed + attempt * 7919ULL) % 1000000007ULL);
    const int created = platform::createNew(temporary_, descriptor_);
    if (created == EEXIST && attempt < 100) continue;  // taken: another name
    if (created != 0) {
      temporary_.clear();
      descriptor_ = -1;
      failOutput(path_, "cannot create a file beside it", created);
    }
    ticket_ = platform::removeOnInterrupt(temporary_.c_str());
    return;
  }
}

StagedFile::StagedFile(std::string path, std::string_view content) : StagedFile(std::move(path), Mode::Whole) {
  content_ = content;
  if (temporary_.empty()) return;  // a device or pipe: writeInPlace()
  write(content);
  finish();
}

void StagedFile::write(std::string_view piece) {
  if (descriptor_ < 0) return;
  if (const int error = platform::writeAll(descriptor_, piece.data(), piece.size())) fail(error);
}

void StagedFile::finish() {
  if (descriptor_ < 0) return;
  const int closed = platform::closeWritten(descriptor_);
  descriptor_ = -1;
  if (closed != 0) fail(closed);
}

void StagedFile::fail(int error) {
  if (descriptor_ >= 0) platform::closeDescriptor(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) {
    platform::keepOnInterrupt(ticket_);
    platform::removeFile(temporary_);
    temporary_.clear();
  }
  failOutput(path_, "cannot write", error);
}

StagedFile::~StagedFile() {
  if (descriptor_ >= 0) platform::closeDescriptor(descriptor_);
  if (temporary_.empty()) return;
  platform::keepOnInterrupt(ticket_);
  platform::removeFile(temporary_);
}

void StagedFile::writeInPlace() {
  if (!temporary_.empty() || content_.data() == nullptr) return;
  const Written written = writeFile(target_, content_);
  if (written.error != 0) failOutput(path_, written.what, written.error);
}

void StagedFile::commit() {
  if (temporary_.empty()) return;
  if (platform::kindOfPath(target_) != platform::FileKind::Missing) platform::copyPermissions(target_, temporary_);
  if (const int error = platform::renameReplacing(temporary_, target_)) failOutput(path_, "cannot replace", error);
  platform::keepOnInterrupt(ticket_);
  temporary_.clear();
}

namespace {
std::atomic<bool> outputClosedAtStart{false};
}  // namespace

void standardOutputWasClosed() noexcept { outputClosedAtStart.store(true); }

bool standardOutputClosedAtStart() noexcept { return outputClosedAtStart.load(); }

void writeStandardOutput(std::string_view content) {
  if (outputClosedAtStart.load()) {
    throw FileError(FileError::Kind::Output, "standard output: cannot write: it was closed when the program started");
  }
  if (const int error = platform::writeAll(platform::kStandardOutput, content.data(), content.size())) {
    throw FileError(FileError::Kind::Output, "standard output: cannot write: " + platform::errorText(error));
  }
}

}  // namespace ploverix::cli
