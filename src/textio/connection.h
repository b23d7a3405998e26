// Internal to textio: the connection behind a unit, shared by the unit table,
// the writer and the reader, and the raw transfer of bytes between the
// connections and the system. Not part of the subsystem's public header.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "textio/textio.h"

namespace ploverix::textio {

// The reader's window on a connection's input: bytes [pos, end) of `window`
// are read from the system but not yet taken. A value never needs more than
// kMaxValueBytes of it at once, so the window does not grow with the input.
inline constexpr std::size_t kInputWindowBytes = 64 * 1024;

struct Connection {
  int unit = 0;
  std::string name;       // "CONIN$", "CONOUT$" or the absolute path
  int fd = -1;
  bool console = false;   // standard input or output: its descriptor is never closed
  bool readOnly = false;  // no writing: the open fell back to reading only, or standard input
  bool writeOnly = false; // no reading: standard output
  bool truncatePending = false;  // cut the file after the next record handed to the system

  std::unique_ptr<char[]> window;  // allocated on the first read
  std::size_t pos = 0;
  std::size_t end = 0;
  bool atEnd = false;     // the system has reported the end of the input
  // A read has started a record and not passed its line feed: the next read
  // starts after that line feed.
  bool inRecord = false;
};

// The connection of `unit`, connecting the default units on first use. For
// any other unit that is not connected, throws the error `whenUnconnected`
// (38 for a write, 39 for a read) with the system's "bad file descriptor".
Connection& connectionFor(int unit, IoErrorNumber whenUnconnected);

// ---------------------------------------------------------------------------
// Output. Complete records wait in one buffer, for one connection at a time,
// and go to the system in one write when the buffer is full, when a record
// for another connection comes, before any read, open or close, and at the
// end of the run (flushOutput). So the records reach every file and the
// console in the order they were written, and a failed write is reported
// before anything that came after its record.

// Adds the complete record `bytes` (terminator included) to the output of
// `connection`. Throws IoError: 47 for a read-only connection, 38 (naming its
// unit) when records of another connection fail on their way out first.
void appendRecord(Connection& connection, std::string_view bytes);

// Hands the waiting records of `connection` (if any) to the system, then cuts
// the file after them if a cut is pending. Throws IoError (38).
void flushConnection(const Connection& connection);

// Drops the buffer's records of `connection`, which is being closed after a
// failure was reported. Never throws.
void forgetConnection(const Connection& connection) noexcept;

// Interrupt handling (async-signal-safe). An interrupt travels as a positive
// code (interrupt.cpp). The handler calls claimOutputForInterrupt: true means
// the handler ends the run now and calls writeOutputForInterrupt first; false
// means the main thread is handing records to the system this very moment and
// ends the run itself, with endRunOnInterrupt, once its write returns.
bool claimOutputForInterrupt(int code) noexcept;
void writeOutputForInterrupt() noexcept;

// Writes the interrupt's line on standard error, closes the files and ends the
// process with the interrupt's status (128 + its signal's number).
// Async-signal-safe.
[[noreturn]] void endRunOnInterrupt(int code) noexcept;

// ---------------------------------------------------------------------------
// Input

// Reads more of the input of `connection` into its window, behind the bytes
// not yet taken (which move to the window's front). Hands waiting output to
// the system first, so that every prompt is on the screen before the program
// waits for an answer. Returns false, and sets atEnd, at the end of the input.
// Throws IoError (38 from the output, 39).
bool readMore(Connection& connection);

// Passes over the rest of the record a read is in, through its line feed (or
// to the end of the input). Throws IoError (38 from the output, 39).
void passRestOfRecord(Connection& connection);

// Prepares `connection` for a write after reading: the rest of the record a
// read was in is passed over, and the file position is set back to where the
// reading stopped. Throws IoError (38, 39).
void stopReading(Connection& connection);

// Closes the file descriptors of every connected file. Async-signal-safe: the
// interrupt path calls it; nothing else about the units is touched.
void closeFilesForInterrupt() noexcept;

}  // namespace ploverix::textio
