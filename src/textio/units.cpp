// The unit table: which unit is connected to what, opening and closing files
// with status unknown, and the raw transfer of records to and from the system.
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

// Input records are read in chunks of this size; a longer record grows the
// buffer up to kMaxRecordBytes, beyond which it counts as too long (22).
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 30;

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
  if (Slot* slot = findSlot(unit)) release(*slot);
}

void closeAllUnits() noexcept {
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

void writeRecordBytes(Connection& c, std::string_view bytes) {
  if (c.readOnly) throw IoError(IoErrorNumber::WriteToReadOnly, c.unit, c.name);
  if (!c.console && c.end > c.pos) {
    // Input read ahead of the last record taken: the record goes where the
    // reading stopped, as if the file had been read record by record.
    if (const int failed = platform::seekBy(c.fd, -static_cast<long long>(c.end - c.pos)); failed != 0) {
      throw IoError(IoErrorNumber::WriteError, c.unit, c.name, failed);
    }
  }
  c.pos = c.end = 0;
  c.atEnd = false;

  if (const int failed = platform::writeAll(c.fd, bytes.data(), bytes.size()); failed != 0) {
    throw IoError(IoErrorNumber::WriteError, c.unit, c.name, failed);
  }

  if (c.truncatePending) {
    if (const int failed = platform::truncateHere(c.fd); failed != 0) {
      throw IoError(IoErrorNumber::WriteError, c.unit, c.name, failed);
    }
    c.truncatePending = false;
  }
}

bool takeRecord(Connection& c, std::string_view& record) {
  if (c.writeOnly) throw IoError(IoErrorNumber::ReadError, c.unit, c.name, EBADF);
  std::size_t searchFrom = c.pos;
  for (;;) {
    const char* base = c.buffer.data();
    const void* lf = c.end > searchFrom ? std::memchr(base + searchFrom, '\n', c.end - searchFrom)
                                        : nullptr;
    if (lf != nullptr) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      record = std::string_view(base + c.pos, at - c.pos);
      if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
      c.pos = at + 1;
    } else if (c.atEnd) {
      if (c.pos == c.end) return false;
      // The last line of a file is a record even without its line feed.
      record = std::string_view(base + c.pos, c.end - c.pos);
      c.pos = c.end;
    } else {
      // Need more bytes: keep the unfinished record at the front of the buffer.
      if (c.pos > 0) {
        std::memmove(c.buffer.data(), c.buffer.data() + c.pos, c.end - c.pos);
        c.end -= c.pos;
        c.pos = 0;
      }
      searchFrom = c.end;
      if (c.end == c.buffer.size()) {
        const std::size_t grown = c.buffer.empty() ? kChunkBytes : 2 * c.buffer.size();
        if (grown > kMaxRecordBytes) throw IoError(IoErrorNumber::RecordTooLong, c.unit, c.name);
        try {
          c.buffer.resize(grown);
        } catch (const std::bad_alloc&) {
          throw IoError(IoErrorNumber::RecordTooLong, c.unit, c.name);
        }
      }
      int failed = 0;
      const long long n = platform::readSome(c.fd, c.buffer.data() + c.end, c.buffer.size() - c.end, failed);
      if (n < 0) throw IoError(IoErrorNumber::ReadError, c.unit, c.name, failed);
      if (n == 0) {
        c.atEnd = true;
      } else {
        c.end += static_cast<std::size_t>(n);
      }
      continue;
    }
    // A record of one Ctrl+Z is the end of the input, not data.
    if (record.size() == 1 && record.front() == '\x1a') return false;
    return true;
  }
}

}  // namespace ploverix::textio
