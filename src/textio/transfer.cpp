// The raw transfer between the units and the system: the output buffer, which
// holds complete records until they go out in one write, and the reader's
// window on an input. The only place that reads or writes a unit's descriptor.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "textio/connection.h"

namespace ploverix::textio {
namespace {

constexpr std::size_t kOutputBytes = 64 * 1024;

// Who may touch the buffer's descriptor. The main thread flushes between
// Idle and Flushing; an interrupt handler that finds Idle takes the buffer
// over for good (Ending) and writes it out itself; one that finds Flushing
// leaves its interrupt code in the state instead, and the main thread, once
// its write returns, writes the rest and ends the run. So no byte is written
// twice and none is lost, whichever thread the signal lands on.
constexpr int kIdle = 0;
constexpr int kFlushing = -1;
constexpr int kEnding = -2;
std::atomic<int> state{kIdle};

// The records waiting: bytes [0, committed) of `waiting`, all for the
// descriptor `waitingFd`, to be followed by a cut of the file when `cutAfter`
// is set. Only whole records are ever counted in `committed`, so an interrupt
// never writes half a record. `owner` is read by the main thread only.
char waiting[kOutputBytes];
std::atomic<std::size_t> committed{0};
std::atomic<int> waitingFd{-1};
std::atomic<bool> cutAfter{false};
const Connection* owner = nullptr;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the interrupt handler may only use lock-free atomics");

// Writes bytes [from, size) of `data` to `fd` for the interrupt path: nothing
// is left to report a failure to, so a failed write just ends the attempt.
void writeQuietly(int fd, const char* data, std::size_t from, std::size_t size) noexcept {
  if (from < size) platform::writeAll(fd, data + from, size - from);
}

// Cuts the file of `fd` at its current position. Returns 0 or the errno.
int cutHere(int fd) noexcept { return platform::truncateHere(fd); }

// A signal came while the main thread was writing bytes [0, size) of `data`,
// of which `done` are out: the rest goes out, then the run ends.
[[noreturn]] void finishInterruptedWrite(const char* data, std::size_t done, std::size_t size) noexcept {
  const int fd = waitingFd.load();
  writeQuietly(fd, data, done, size);
  if (cutAfter.load()) cutHere(fd);
  endRunOnInterrupt(state.load());
}

// Another thread's interrupt handler is ending the run: wait for it.
[[noreturn]] void waitForTheEnd() noexcept { platform::waitForever(); }

// Hands bytes [0, size) of `data` to the waiting descriptor, then makes the
// pending cut. Returns 0 or the errno of the failure.
int handOver(const char* data, std::size_t size) noexcept {
  int expected = kIdle;
  if (!state.compare_exchange_strong(expected, kFlushing)) waitForTheEnd();
  const int fd = waitingFd.load();
  int error = 0;
  std::size_t done = 0;
  while (done < size) {
    int failed = 0;
    const long long n = platform::writeSome(fd, data + done, size - done, failed);
    if (state.load() > 0) finishInterruptedWrite(data, n > 0 ? done + static_cast<std::size_t>(n) : done, size);
    if (n < 0 && failed == EINTR) continue;
    if (n < 0) {
      error = failed;
      break;
    }
    // A write that takes nothing and reports nothing: a full device.
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0 && cutAfter.load()) {
    error = cutHere(fd);
    cutAfter.store(false);
  }
  expected = kFlushing;
  if (!state.compare_exchange_strong(expected, kIdle)) finishInterruptedWrite(data, size, size);
  return error;
}

// Sends the waiting records out. On a failure the records are dropped (the
// run ends with the report of that failure) and the error names the unit.
void flushWaiting() {
  const std::size_t size = committed.load();
  if (size == 0) return;
  const int error = handOver(waiting, size);
  committed.store(0);
  if (error != 0) {
    const Connection* failed = owner;
    owner = nullptr;
    throw IoError(IoErrorNumber::WriteError, failed->unit, failed->name, error);
  }
}

}  // namespace

void flushOutput() { flushWaiting(); }

void appendRecord(Connection& c, std::string_view bytes) {
  if (owner != &c) {
    flushWaiting();
    if (c.readOnly) throw IoError(IoErrorNumber::WriteToReadOnly, c.unit, c.name);
    if (c.inRecord || c.end > c.pos) stopReading(c);
    owner = &c;
    waitingFd.store(c.fd);
    cutAfter.store(c.truncatePending);
    c.truncatePending = false;
  }
  if (bytes.size() > kOutputBytes - committed.load()) flushWaiting();
  if (bytes.size() > kOutputBytes) {
    // Longer than the whole buffer (no record of the program is): straight out.
    const int error = handOver(bytes.data(), bytes.size());
    if (error != 0) {
      owner = nullptr;
      throw IoError(IoErrorNumber::WriteError, c.unit, c.name, error);
    }
    return;
  }
  const std::size_t size = committed.load();
  std::memcpy(waiting + size, bytes.data(), bytes.size());
  committed.store(size + bytes.size());
}

void flushConnection(const Connection& c) {
  if (owner == &c) flushWaiting();
}

void forgetConnection(const Connection& c) noexcept {
  if (owner != &c) return;
  committed.store(0);
  cutAfter.store(false);
  owner = nullptr;
}

bool claimOutputForInterrupt(int signal) noexcept {
  int expected = kIdle;
  if (state.compare_exchange_strong(expected, kEnding)) return true;
  // The main thread is writing: it ends the run when its write returns. A
  // second signal, or one during the ending, changes nothing.
  if (expected == kFlushing) state.compare_exchange_strong(expected, signal);
  return false;
}

void writeOutputForInterrupt() noexcept {
  const std::size_t size = committed.load();
  if (size == 0) return;
  const int fd = waitingFd.load();
  writeQuietly(fd, waiting, 0, size);
  if (cutAfter.load()) cutHere(fd);
}

bool readMore(Connection& c) {
  flushWaiting();
  if (c.writeOnly) throw IoError(IoErrorNumber::ReadError, c.unit, c.name, EBADF);
  if (c.atEnd) return false;
  if (!c.window) c.window.reset(new char[kInputWindowBytes]);
  if (c.pos > 0) {
    std::memmove(c.window.get(), c.window.get() + c.pos, c.end - c.pos);
    c.end -= c.pos;
    c.pos = 0;
  }
  int failed = 0;
  const long long n = platform::readSome(c.fd, c.window.get() + c.end, kInputWindowBytes - c.end, failed);
  if (n < 0) throw IoError(IoErrorNumber::ReadError, c.unit, c.name, failed);
  if (n == 0) {
    c.atEnd = true;
    return false;
  }
  c.end += static_cast<std::size_t>(n);
  return true;
}

void passRestOfRecord(Connection& c) {
  while (c.inRecord) {
    const void* lf = c.end > c.pos ? std::memchr(c.window.get() + c.pos, '\n', c.end - c.pos) : nullptr;
    if (lf != nullptr) {
      c.pos = static_cast<std::size_t>(static_cast<const char*>(lf) - c.window.get()) + 1;
      c.inRecord = false;
    } else {
      c.pos = c.end;
      if (!readMore(c)) c.inRecord = false;
    }
  }
}

void stopReading(Connection& c) {
  passRestOfRecord(c);
  if (!c.console && c.end > c.pos) {
    // Input read ahead of the record where the reading stopped: the record
    // written goes there, as if the file had been read record by record.
    if (const int failed = platform::seekBy(c.fd, -static_cast<long long>(c.end - c.pos)); failed != 0) {
      throw IoError(IoErrorNumber::WriteError, c.unit, c.name, failed);
    }
  }
  c.pos = c.end = 0;
  c.atEnd = false;
}

}  // namespace ploverix::textio
