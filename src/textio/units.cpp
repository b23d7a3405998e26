// The unit table: which unit is connected to what, opening and closing files
// with status unknown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <signal.h>

#include "textio/connection.h"

namespace ploverix::textio {
namespace {

// Enough for the program's five units with room to spare; an open beyond it
// fails like an open beyond the system's limit.
constexpr int kMaxConnections = 16;

struct Slot {
  bool used = false;
  Connection connection;
};

std::array<Slot, kMaxConnections> slots;

// The descriptors of connected files, mirrored for the interrupt handler,
// which may only read plain integers (-1: none).
volatile sig_atomic_t fileDescriptors[kMaxConnections] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                          -1, -1, -1, -1, -1, -1, -1, -1};

Slot* findSlot(int unit) {
  for (Slot& slot : slots) {
    if (slot.used && slot.connection.unit == unit) return &slot;
  }
  return nullptr;
}

Slot* freeSlot() {
  for (Slot& slot : slots) {
    if (!slot.used) return &slot;
  }
  return nullptr;
}

void release(Slot& slot) {
  Connection& c = slot.connection;
  forgetConnection(c);
  if (!c.console && c.fd >= 0) {
    fileDescriptors[&slot - slots.data()] = -1;
    ::close(c.fd);
  }
  slot.used = false;
  c = Connection{};
}

Connection& connectConsole(int unit) {
  Slot* slot = freeSlot();
  if (slot == nullptr) {
    throw IoError(IoErrorNumber::OpenFailure, unit,
                  unit == kDefaultInput ? "CONIN$" : "CONOUT$", EMFILE);
  }
  slot->used = true;
  Connection& c = slot->connection;
  c = Connection{};
  c.unit = unit;
  c.console = true;
  if (unit == kDefaultInput) {
    c.name = "CONIN$";
    c.fd = 0;
    c.readOnly = true;
  } else {
    c.name = "CONOUT$";
    c.fd = 1;
    c.writeOnly = true;
  }
  return c;
}

// The catalogue entry for an open that the system refused with `err`.
IoErrorNumber openErrorNumber(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return IoErrorNumber::PermissionDenied;
    case ENOENT:
    case ENOTDIR:
      return IoErrorNumber::FileNotFound;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return IoErrorNumber::FileNameError;
    default:
      return IoErrorNumber::OpenFailure;
  }
}

// Only an open failure without an entry of its own shows the system's message.
// Inlined so that the traceback starts at the open.
[[noreturn, gnu::always_inline]] inline void throwOpenError(int unit, const std::string& name, int err) {
  const IoErrorNumber number = openErrorNumber(err);
  throw IoError(number, unit, name, number == IoErrorNumber::OpenFailure ? err : 0);
}

// A file that holds no data of its own: a FIFO, a device or a socket.
// Directories keep the ordinary open, which refuses them.
bool isSpecialFile(mode_t mode) {
  return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

int openForReading(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool secureStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one itself.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

Connection& connectionFor(int unit, IoErrorNumber whenUnconnected) {
  if (Slot* slot = findSlot(unit)) return slot->connection;
  if (unit == kDefaultOutput || unit == kMessageUnit || unit == kDefaultInput) {
    return connectConsole(unit);
  }
  throw IoError(whenUnconnected, unit, "", EBADF);
}

void openUnknown(int unit, std::string_view name) {
  // Records written before an open reach the system before it can fail.
  flushOutput();
  closeUnit(unit);
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    throw IoError(IoErrorNumber::FileNameError, unit, std::string(name));
  }
  std::string path;
  if (name.front() == '/') {
    path = name;
  } else {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) throwOpenError(unit, std::string(name), errno);
    path = cwd;
    if (path.back() != '/') path += '/';
    path += name;
  }
  Slot* slot = freeSlot();
  if (slot == nullptr) throw IoError(IoErrorNumber::OpenFailure, unit, path, EMFILE);

  bool readOnly = false;
  int fd = -1;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && isSpecialFile(info.st_mode)) {
    // A pipe, device or socket is only ever read: holding a write end of a
    // FIFO ourselves would hide the end of its data for ever.
    fd = openForReading(path);
    if (fd < 0) throwOpenError(unit, path, errno);
    readOnly = true;
  } else {
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    const int refused = errno;
    if (refused != EACCES && refused != EPERM && refused != EROFS && refused != ETXTBSY) {
      throwOpenError(unit, path, refused);
    }
    fd = openForReading(path);
    // When reading is refused too, the refusal of writing is what the user
    // must fix (a missing file in a protected directory reports ENOENT here).
    if (fd < 0) throwOpenError(unit, path, refused == ETXTBSY ? errno : refused);
    readOnly = true;
  }

  if (::fstat(fd, &info) != 0) info = {};
  if (!readOnly && isSpecialFile(info.st_mode)) {
    // It became one between the look and the open: read it only.
    ::close(fd);
    fd = openForReading(path);
    if (fd < 0) throwOpenError(unit, path, errno);
    readOnly = true;
  }
  const bool regular = S_ISREG(info.st_mode);

  slot->used = true;
  Connection& c = slot->connection;
  c = Connection{};
  c.unit = unit;
  c.name = std::move(path);
  c.fd = fd;
  c.readOnly = readOnly;
  // Only a regular file can be cut; devices and pipes take the records as they come.
  c.truncatePending = regular && !readOnly;
  fileDescriptors[slot - slots.data()] = fd;
}

void closeUnit(int unit) {
  if (Slot* slot = findSlot(unit)) {
    flushConnection(slot->connection);
    release(*slot);
  }
}

void closeAllUnits() noexcept {
  try {
    flushOutput();
  } catch (const IoError&) {
    // Only a report closes the units after a failure, and it has flushed first.
  }
  for (Slot& slot : slots) {
    if (slot.used) release(slot);
  }
}

void closeFilesForInterrupt() noexcept {
  for (int i = 0; i < kMaxConnections; ++i) {
    const int fd = fileDescriptors[i];
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace ploverix::textio
