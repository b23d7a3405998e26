// The platform layer on POSIX systems (Linux).
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ploverix::platform {
namespace {

// Only regular files and directories are told apart; a pipe, FIFO, device or socket becomes
// Special.
FileKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  return FileKind::Special;
}

// Null until installInterruptHandlers stores the handler, which it does before registering any
// signal, so onSignal never sees a handler half set.
InterruptHandler installedHandler = nullptr;

// Only the four signals registered in installInterruptHandlers arrive here, so the final branch is
// SIGTERM's.
void onSignal(int signal) {
  const Interrupt interrupt = signal == SIGINT    ? Interrupt::ControlC
                              : signal == SIGQUIT ? Interrupt::ControlBreak
                              : signal == SIGHUP  ? Interrupt::WindowClose
                                                  : Interrupt::Terminate;
  // With no handler stored, the process ends with 128 plus the signal number, e.g. SIGINT (2)
  // gives 130.
  if (installedHandler == nullptr) exitNow(exitStatusFor(interrupt));
  // The handler ends the process, or leaves that to the main thread.
  installedHandler(interrupt);
}

}  // namespace

// POSIX hands over the arguments as raw bytes, so argv is copied as it stands, argv[0] included.
std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool prepareStandardDescriptors() noexcept {
  // The descriptors are handled in order 0, 1, 2, so each lower one is already open when a higher
  // one is reopened.
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails with EBADF only for a closed descriptor; any other outcome counts as open and
    // is left alone.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one itself.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    // A different number or a failed open means the null device did not land on the closed slot; a
    // stray descriptor is closed, and the later standard descriptors go unchecked.
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

// The default stack applies to threads created later without their own attributes; a size the
// system rejects leaves the default unchanged.
void limitThreadMemory(std::size_t stackBytes, int arenas) noexcept {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, arenas);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  if (::pthread_attr_setstacksize(&attributes, stackBytes) == 0) ::pthread_setattr_default_np(&attributes);
  ::pthread_attr_destroy(&attributes);
#else
  (void)stackBytes;
  (void)arenas;
#endif
}

bool isOpen(Descriptor descriptor) noexcept { return ::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF; }

FileKind kindOfPath(const std::string& path) noexcept {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileKind::Missing;
  return kindOfMode(info.st_mode);
}

FileKind kindOf(Descriptor descriptor) noexcept {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return FileKind::Missing;
  return kindOfMode(info.st_mode);
}

// The 0666 mode is reduced by the umask (0644 with a umask of 022). On failure `descriptor` stays
// negative and errno is returned.
int openReadWrite(const std::string& path, Descriptor& descriptor) noexcept {
  do {
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor < 0 ? errno : 0;
}

int openReadOnly(const std::string& path, Descriptor& descriptor) noexcept {
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor < 0 ? errno : 0;
}

// O_EXCL with O_CREAT fails with EEXIST even when the name is a dangling symbolic link.
int createNew(const std::string& path, Descriptor& descriptor) noexcept {
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor < 0 ? errno : 0;
}

int openForWriting(const std::string& path, Descriptor& descriptor) noexcept {
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor < 0 ? errno : 0;
}

// An EINTR from close is reported as success, since the descriptor is gone either way.
int closeWritten(Descriptor descriptor) noexcept {
  // After an interrupted close the descriptor is closed on Linux: no retry.
  return ::close(descriptor) != 0 && errno != EINTR ? errno : 0;
}

// rename replaces the target in one step only within one file system; across file systems it fails
// with EXDEV.
int renameReplacing(const std::string& from, const std::string& to) noexcept {
  return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

int removeFile(const std::string& path) noexcept { return ::unlink(path.c_str()) != 0 ? errno : 0; }

int removeFileNow(const char* path) noexcept { return ::unlink(path) != 0 ? errno : 0; }

bool identify(const std::string& path, FileIdentity& identity) noexcept {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

bool identify(Descriptor descriptor, FileIdentity& identity) noexcept {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return false;
  identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

std::string linkTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    // lstat examines the link itself; the walk stops at the first path that is missing or not a
    // link, and that path is returned.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    // st_size is the length of the link's text; one extra byte lets a truncated read show up as
    // length equal to the buffer size. A reported size of 0 falls back to 4096 bytes.
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) break;
    target.resize(static_cast<std::size_t>(length));
    // A relative target is joined to the link's directory without normalizing: "/a/b/link"
    // pointing at "../c" gives "/a/b/../c".
    if (target.front() != '/') target = current.substr(0, fileNameStart(current)) + target;
    current = std::move(target);
  }
  return current;
}

int copyPermissions(const std::string& model, const std::string& path) noexcept {
  struct stat info {};
  if (::stat(model.c_str(), &info) != 0) return errno;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  return ::chmod(path.c_str(), info.st_mode & 07777) != 0 ? errno : 0;
}

std::size_t fileNameStart(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  // "/a/b" gives 2, "name" gives 0, "dir/" gives 4 (an empty last component).
  return slash == std::string_view::npos ? 0 : slash + 1;
}

void closeDescriptor(Descriptor descriptor) noexcept { ::close(descriptor); }

long long readSome(Descriptor descriptor, char* data, std::size_t size, int& error) noexcept {
  ssize_t n;
  do {
    n = ::read(descriptor, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = errno;
  return n;
}

long long writeSome(Descriptor descriptor, const char* data, std::size_t size, int& error) noexcept {
  const ssize_t n = ::write(descriptor, data, size);
  if (n < 0) error = errno;
  return n;
}

// A partial write advances the data and loops; a write that takes 0 bytes is reported as ENOSPC,
// since it would otherwise loop forever.
int writeAll(Descriptor descriptor, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(descriptor, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int seekBy(Descriptor descriptor, long long offset) noexcept {
  return ::lseek(descriptor, static_cast<off_t>(offset), SEEK_CUR) < 0 ? errno : 0;
}

int truncateHere(Descriptor descriptor) noexcept {
  // The current offset is read first and then becomes the file's new length; errno comes from
  // whichever call failed.
  const off_t here = ::lseek(descriptor, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(descriptor, here) != 0) return errno;
  return 0;
}

int absolutePath(std::string_view name, std::string& path) {
  // A name starting with '/' is returned unchanged. Nothing is normalized, so "." and ".."
  // components stay.
  if (!name.empty() && name.front() == '/') {
    path = name;
    return 0;
  }
  char cwd[4096];
  // A working directory longer than the 4096-byte buffer fails here with ERANGE.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return errno;
  path = cwd;
  // The root directory "/" already ends with a slash; this avoids "//name".
  if (path.back() != '/') path += '/';
  path += name;
  return 0;
}

std::string errorText(int code) { return std::strerror(code); }

int exitStatusFor(Interrupt interrupt) noexcept {
  switch (interrupt) {
    case Interrupt::ControlC: return 128 + SIGINT;
    case Interrupt::ControlBreak: return 128 + SIGQUIT;
    case Interrupt::WindowClose: return 128 + SIGHUP;
    case Interrupt::Terminate: return 128 + SIGTERM;
  }
  // Reached only for a value outside the four enumerators.
  return 128 + SIGTERM;
}

void installInterruptHandlers(InterruptHandler handler) noexcept {
  installedHandler = handler;
  // sa_flags stays 0, so there is no SA_RESTART: an interrupted read, write or open fails with
  // EINTR, which the loops above retry.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // All four signals are blocked while the handler runs, so a second interrupt waits instead of
  // re-entering it.
  for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ::sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void waitForever() noexcept {
  // pause returns after each caught signal, hence the loop.
  for (;;) ::pause();
}

// _exit skips atexit handlers, destructors and the flushing of stdio buffers.
void exitNow(int status) noexcept { ::_exit(status); }

int captureStack(void** frames, int capacity) noexcept { return ::backtrace(frames, capacity); }

CodeLocation locate(void* returnAddress) {
  CodeLocation location;
  const auto address = reinterpret_cast<std::uintptr_t>(returnAddress);
  // Stays the absolute address when dladdr cannot place it.
  location.offset = address;
  Dl_info info{};
  // A return address may lie just past the end of its routine (a call that
  // never returns), so the routine is looked up one byte earlier.
  if (address > 0 && ::dladdr(reinterpret_cast<void*>(address - 1), &info) != 0) {
    if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
      const char* slash = std::strrchr(info.dli_fname, '/');
      location.image = slash != nullptr ? slash + 1 : info.dli_fname;
    }
    // The offset is from the module's load base, which matches addresses in the file for a
    // position-independent image.
    location.offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    // dladdr sees only dynamic symbols, so a routine that is not exported leaves the name empty.
    if (info.dli_sname != nullptr) location.routine = info.dli_sname;
  }
  return location;
}

void* loadLibrary(const char* name, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at its first
  // call; RTLD_LOCAL keeps the library's symbols from resolving later loads.
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror can return null, hence the fixed fallback text.
    const char* message = ::dlerror();
    error = message != nullptr ? message : "cannot be loaded";
  }
  return library;
}

void* librarySymbol(void* library, const char* name) noexcept { return ::dlsym(library, name); }

}  // namespace ploverix::platform
