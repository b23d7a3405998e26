// The operating system as the run-time library sees it: descriptors and files,
// absolute paths, error texts, console interrupts and the stack walk. This is
// the only place that includes an operating system's headers; one source file
// per system (platform_posix.cpp, platform_windows.cpp).
//
// Error codes are errno values on every system: a Windows error is mapped
// onto the errno value of the same meaning (access denied -> EACCES, disk
// full -> ENOSPC, a directory where a file was expected -> EISDIR), so that
// the callers decide on one set of codes. A Windows error that no errno value
// describes is kept as its negated Windows code (errorText still names it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ploverix::platform {

// A C runtime file descriptor: 0, 1 and 2 are the standard input, output and
// error. Every descriptor this layer opens or adjusts is in binary mode: the
// bytes written are the bytes stored (no CR added before LF on Windows).
using Descriptor = int;
constexpr Descriptor kStandardInput = 0;
constexpr Descriptor kStandardOutput = 1;
constexpr Descriptor kStandardError = 2;

// The program's arguments in UTF-8: argv itself on POSIX; on Windows the
// wide command line (GetCommandLineW, CommandLineToArgvW) converted, since
// main's argv holds them in the ANSI code page, where a letter outside it is
// lost. argv[0] included.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Makes the standard descriptors safe to use before anything is read or
// written: each one that is closed is opened on the null device (so that no
// file the program opens later can take its number), and all three are put in
// binary mode. Returns false when a closed one could not be given the null
// device. Call first thing in main.
bool prepareStandardDescriptors() noexcept;

// Whether `descriptor` is open (call before prepareStandardDescriptors to
// learn whether a standard one was closed at start).
bool isOpen(Descriptor descriptor) noexcept;

// What a path or an open descriptor refers to.
enum class FileKind {
  Missing,    // nothing there (or it cannot be examined)
  Regular,    // a regular file: can be positioned and cut
  Directory,
  Special,    // a pipe, FIFO, character or block device, socket: read as it comes
};
FileKind kindOfPath(const std::string& path) noexcept;
FileKind kindOf(Descriptor descriptor) noexcept;

// Opens `path` (absolute, UTF-8) for reading and writing, creating an empty
// file when none exists, positioned at its start, not inherited by child
// processes and never becoming a controlling terminal. Returns 0 and sets
// `descriptor`, or returns the error code (EISDIR for a directory on every
// system). Retries an interrupted open.
int openReadWrite(const std::string& path, Descriptor& descriptor) noexcept;

// Opens `path` for reading only (same guarantees). Returns 0 or the error code.
int openReadOnly(const std::string& path, Descriptor& descriptor) noexcept;

// Creates the file `path` for writing only, failing with EEXIST when
// anything is there already (the fresh name of a staged output). Same
// guarantees as openReadWrite. Returns 0 or the error code.
int createNew(const std::string& path, Descriptor& descriptor) noexcept;

// Opens `path` for writing only, creating it or cutting it to nothing (an
// output written in place: a device, a pipe). Returns 0 or the error code.
int openForWriting(const std::string& path, Descriptor& descriptor) noexcept;

// Closes a descriptor this layer opened for writing; returns 0 or the error
// the close reports (data that could not be stored after all).
int closeWritten(Descriptor descriptor) noexcept;

// Renames the file `from` to `to`, replacing a file there (in one step on
// POSIX; MoveFileExW with replacement on Windows). Returns 0 or the error code.
int renameReplacing(const std::string& from, const std::string& to) noexcept;

// Removes the file `path`. Returns 0 or the error code.
int removeFile(const std::string& path) noexcept;

// Removes the file `path` from an interrupt handler: async-signal-safe on
// POSIX (unlink), safe from the interrupt thread on Windows. Returns 0 or the
// error code.
int removeFileNow(const char* path) noexcept;

// Keeps the address space of a run with many threads near its resident
// memory (a cluster's limit on virtual memory counts every reservation):
// threads started from now on get stacks of `stackBytes`, and the C
// library's allocator keeps at most `arenas` pools (glibc would otherwise
// reserve 64 MB for each of up to 8 per processor). Does nothing where the
// system has no such settings.
void limitThreadMemory(std::size_t stackBytes, int arenas) noexcept;

// What identifies a file whatever the path it is reached by: its device and
// its number on it (volume serial and file index on Windows).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Sets `identity` for the file `path` names (symbolic links followed);
// returns false when nothing is there or it cannot be examined.
bool identify(const std::string& path, FileIdentity& identity) noexcept;

// The same for the file open on `descriptor` (standard input, say).
bool identify(Descriptor descriptor, FileIdentity& identity) noexcept;

// The path a chain of symbolic links starting at `path` ends at (`path`
// itself when it is none; a target that is relative is taken from the link's
// directory). Gives up after 40 links and returns the last one reached.
// Windows: the final path of a link's target (GetFinalPathNameByHandleW),
// `path` itself when it is no link or its target is missing.
std::string linkTarget(const std::string& path);

// Gives `path` the permission bits of the file `model` (nothing to do on
// Windows). Returns 0 or the error code.
int copyPermissions(const std::string& model, const std::string& path) noexcept;

// Where the last component of `path` starts: after its last '/' (or '\\' or a
// drive's ':' on Windows); 0 when it has none.
std::size_t fileNameStart(std::string_view path) noexcept;

// Closes a descriptor this layer opened. Async-signal-safe on POSIX; safe
// from the interrupt thread on Windows.
void closeDescriptor(Descriptor descriptor) noexcept;

// Reads up to `size` bytes. Returns the number read (0 at the end of the
// input, also for a closed pipe on Windows) or -1 with `error` set. Retries
// an interrupted read.
long long readSome(Descriptor descriptor, char* data, std::size_t size, int& error) noexcept;

// One write of up to `size` bytes: returns the number written (0 when the
// system takes nothing) or -1 with `error` set (EINTR when a signal cut it
// short on POSIX: the caller decides whether to go on). Async-signal-safe on
// POSIX.
long long writeSome(Descriptor descriptor, const char* data, std::size_t size, int& error) noexcept;

// Writes all `size` bytes. Returns 0 or the error code (ENOSPC when the
// system accepts nothing more). Retries an interrupted write. Async-signal-
// safe on POSIX.
int writeAll(Descriptor descriptor, const char* data, std::size_t size) noexcept;

// Moves the position by `offset` bytes from where it is. Returns 0 or the
// error code.
int seekBy(Descriptor descriptor, long long offset) noexcept;

// Cuts the file at its current position. Returns 0 or the error code.
int truncateHere(Descriptor descriptor) noexcept;

// `name` made absolute against the current working directory, in the
// system's own spelling (/dir/name; C:\dir\name on Windows, where the full
// path of the system's path API is taken, forward slashes included).
// Returns 0 and sets `path`, or returns the error code.
int absolutePath(std::string_view name, std::string& path);

// The system's message text for an error code of this layer, without a
// trailing period or line end.
std::string errorText(int code);

// ---------------------------------------------------------------------------
// Console interrupts

enum class Interrupt {
  ControlC,      // SIGINT; CTRL_C_EVENT
  ControlBreak,  // SIGQUIT; CTRL_BREAK_EVENT
  WindowClose,   // SIGHUP; CTRL_CLOSE_EVENT
  Terminate,     // SIGTERM; CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
};

// The exit status of a run that an interrupt ended: 128 plus the number of
// the POSIX signal, the same on every system (130, 131, 129, 143).
int exitStatusFor(Interrupt interrupt) noexcept;

// Installs `handler` for the four interrupts, and ignores SIGPIPE on POSIX
// (a write to a closed pipe then fails with EPIPE instead of killing the
// process). The handler runs asynchronously: in a signal handler on POSIX, on
// a thread of its own on Windows (also while the main thread waits for the
// keyboard). It may call only writeAll, closeDescriptor, exitStatusFor and
// exitNow, and lock-free atomics. It ends the process with exitNow, or
// returns having arranged that the main thread ends it soon (the interrupt's
// thread then waits for that on Windows).
using InterruptHandler = void (*)(Interrupt) noexcept;
void installInterruptHandlers(InterruptHandler handler) noexcept;

// Files an interrupt removes: staged outputs and temporary files that a run
// ended by an interrupt must not leave behind. removeOnInterrupt remembers
// `path` (which must stay valid until keepOnInterrupt) and returns its
// ticket, or nullptr when no memory is left for one (an interrupt then
// leaves that file); keepOnInterrupt forgets it (nullptr: nothing). Both are
// safe on any thread; the list takes no lock.
struct RemovalTicket;
RemovalTicket* removeOnInterrupt(const char* path) noexcept;
void keepOnInterrupt(RemovalTicket* ticket) noexcept;

// Installs interrupt handlers (installInterruptHandlers) that remove every
// remembered file and end the process with exitStatusFor.
void removeFilesOnInterrupt() noexcept;

// Blocks the calling thread for good (while another one ends the process).
// Async-signal-safe.
[[noreturn]] void waitForever() noexcept;

// Ends the process at once with `status`, running no destructors or exit
// handlers. Async-signal-safe.
[[noreturn]] void exitNow(int status) noexcept;

// ---------------------------------------------------------------------------
// Stack walk

// Fills `frames` with up to `capacity` return addresses of the calling
// thread, innermost first (the first may lie in captureStack itself). Returns
// how many were stored.
int captureStack(void** frames, int capacity) noexcept;

// Where a return address lies: the file name of its module (no directory;
// empty when unknown), its offset from the module's start, and the name of
// the routine that holds it as the linker exported it (still mangled; empty
// when unknown).
struct CodeLocation {
  std::string image;
  std::uintptr_t offset = 0;
  std::string routine;
};
CodeLocation locate(void* returnAddress);

// ---------------------------------------------------------------------------
// Libraries loaded when first needed

// Loads the shared library `name` (a file name the system's loader searches
// for, e.g. "libcairo.so.2"); it stays loaded until the process ends. Returns
// null and sets `error` to the loader's message when it cannot.
void* loadLibrary(const char* name, std::string& error);

// The address of the symbol `name` in a loaded library; null when absent.
void* librarySymbol(void* library, const char* name) noexcept;

}  // namespace ploverix::platform
