// The unit table: which unit is connected to what, opening and closing files
// with status unknown.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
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
    platform::closeDescriptor(c.fd);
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
    c.fd = platform::kStandardInput;
    c.readOnly = true;
  } else {
    c.name = "CONOUT$";
    c.fd = platform::kStandardOutput;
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

int openForReading(const std::string& path, int& refused) {
  int fd = -1;
  refused = platform::openReadOnly(path, fd);
  return fd;
}

}  // namespace

bool secureStandardDescriptors() noexcept { return platform::prepareStandardDescriptors(); }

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
  if (const int failed = platform::absolutePath(name, path); failed != 0) {
    throwOpenError(unit, std::string(name), failed);
  }
  Slot* slot = freeSlot();
  if (slot == nullptr) throw IoError(IoErrorNumber::OpenFailure, unit, path, EMFILE);

  bool readOnly = false;
  int fd = -1;
  int failed = 0;
  if (platform::kindOfPath(path) == platform::FileKind::Special) {
    // A pipe, device or socket is only ever read: holding a write end of a
    // FIFO ourselves would hide the end of its data for ever.
    fd = openForReading(path, failed);
    if (fd < 0) throwOpenError(unit, path, failed);
    readOnly = true;
  } else {
    failed = platform::openReadWrite(path, fd);
  }
  if (fd < 0) {
    const int refused = failed;
    if (refused != EACCES && refused != EPERM && refused != EROFS && refused != ETXTBSY) {
      throwOpenError(unit, path, refused);
    }
    fd = openForReading(path, failed);
    // When reading is refused too, the refusal of writing is what the user
    // must fix (a missing file in a protected directory reports ENOENT here).
    if (fd < 0) throwOpenError(unit, path, refused == ETXTBSY ? failed : refused);
    readOnly = true;
  }

  platform::FileKind kind = platform::kindOf(fd);
  if (!readOnly && kind == platform::FileKind::Special) {
    // It became one between the look and the open: read it only.
    platform::closeDescriptor(fd);
    fd = openForReading(path, failed);
    if (fd < 0) throwOpenError(unit, path, failed);
    readOnly = true;
  }
  const bool regular = kind == platform::FileKind::Regular;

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
    if (fd >= 0) platform::closeDescriptor(fd);
  }
}

}  // namespace ploverix::textio
