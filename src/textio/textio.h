// Text input and output of PLOVERIX: numbered units connected to the console
// and to files, list-directed records out and in, and the run-time error
// reports that end a run.
//
// Library code never prints a report or ends the process: every failure is
// thrown as one of the typed errors below, and only the program's main turns
// it into the report on standard error and the exit status.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ploverix::textio {

// ---------------------------------------------------------------------------
// Units

inline constexpr int kDefaultOutput = -1;  // standard output, "CONOUT$"
inline constexpr int kDefaultInput = -4;   // standard input, "CONIN$"
inline constexpr int kMessageUnit = 6;     // the numerical library's messages, on standard output

// The run-time tag that begins every report line.
inline constexpr std::string_view kRunTimeTag = "ploverix";

// ---------------------------------------------------------------------------
// Errors

// The stack of return addresses where an error was raised, for the traceback table.
struct Traceback {
  std::vector<void*> frames;  // innermost first
  // Captures the current call stack (at most 20 frames that belong to the program).
  static Traceback capture();
};

// Catalogue numbers of the input/output errors this program can meet.
enum class IoErrorNumber : int {
  PermissionDenied = 9,    // "permission to access file denied"
  EndOfFile = 24,          // "end-of-file during read"
  FileNotFound = 29,       // "file not found"
  OpenFailure = 30,        // "open failure"
  WriteError = 38,         // "error during write"
  ReadError = 39,          // "error during read"
  FileNameError = 43,      // "file name specification error"
  WriteToReadOnly = 47,    // "write to READONLY file"
  SyntaxError = 59,        // "list-directed I/O syntax error"
  ConversionError = 64,    // "input conversion error"
};

// A failed read, write, open or close on a unit. Always severe: it ends the run.
struct IoError : std::exception {
  IoErrorNumber number;
  int unit;
  std::string file;     // the connection's name ("CONIN$", "CONOUT$" or a full path)
  int osError = 0;      // errno of the failed system call, 0 when the system reported none
  Traceback traceback;  // where it was raised

  IoError(IoErrorNumber number, int unit, std::string file, int osError = 0);
  const char* what() const noexcept override;
};

enum class MathFunction { Log, Sqrt, Exp };
enum class MathErrorKind : int { Domain = 6201, Singularity = 6202, Overflow = 6203 };

// A domain, singularity or overflow error of LOG, SQRT or EXP. Ends the run (status 3).
struct MathError : std::exception {
  MathFunction function;
  MathErrorKind kind;
  Traceback traceback;

  MathError(MathFunction function, MathErrorKind kind);
  const char* what() const noexcept override;
};

// ---------------------------------------------------------------------------
// Checked elementary functions, in double precision. They throw MathError in
// exactly these cases: SQRT of a negative number other than -0, of -inf or NaN
// (Domain); LOG of +-0 (Singularity); LOG of a negative number, -inf or NaN
// (Domain); EXP of NaN (Domain); EXP whose result exceeds the largest double
// (Overflow). Underflow is silent.

double checkedSqrt(double x);
double checkedLog(double x);
double checkedExp(double x);

// The program's own elementary functions, in double precision: the same bits
// on every platform and compiler that keeps IEEE double arithmetic without
// fused multiply-add (the platforms' libraries differ in the last bit). Each
// result is the correctly rounded double except where the exact value lies
// within about 2^-100 of a rounding boundary, and except results below the
// normal range (rounded twice, off by at most one unit). Special values as in
// the C library: naturalLog(0) = -inf, naturalLog(x < 0) = NaN,
// exponential(-inf) = 0, power(x < 0, non-integer y) = NaN and so on. `sine`
// is that accurate for |x| < 2^40 and a reproducible approximation beyond.
// None of them throws.
double naturalLog(double x);
double exponential(double x);
double power(double x, double y);
double sine(double x);

// ---------------------------------------------------------------------------
// Files

// Connects `unit` to the file `name` with status unknown: the name is made
// absolute against the working directory, a missing file is created empty, an
// existing one is opened as it is at its start (read-only when writing is
// refused). A FIFO, device or socket is opened for reading only (a FIFO's
// open waits for its writer; its data ends when the writer closes it). The first record written afterwards cuts the file right after it.
// Throws IoError (9, 29, 30, 43).
void openUnknown(int unit, std::string_view name);

// Hands the records of `unit` still waiting to the system, releases the
// connection and keeps the file. No effect if unconnected. Throws IoError (38).
void closeUnit(int unit);

// Closes every connected unit. Never throws: records still waiting are handed
// to the system, but a failure there goes unreported, so call flushOutput
// first wherever a run ends without a report.
void closeAllUnits() noexcept;

// Hands every record written so far to the system (records wait in a buffer
// until a read, an open, a close, a record for another unit or this call).
// Throws IoError (38), naming the unit whose records failed; they are dropped.
void flushOutput();

// ---------------------------------------------------------------------------
// List-directed output

// One item of a write: a character string, a 32-bit integer or a 32-bit float.
using Item = std::variant<std::string_view, std::int32_t, float>;

// One list-directed write: lays out `items` in records of at most 80 columns,
// each ending in CR LF. The records wait in the output buffer (see
// flushOutput). Throws IoError: 47, and 38 for records of another unit that
// fail on their way out first.
void writeList(int unit, std::initializer_list<Item> items);
void writeList(int unit, const std::vector<Item>& items);

// One formatted record: `text` exactly as given, then CR LF. Waits in the
// output buffer like a list-directed record. Throws IoError (38, 47).
void writeRecord(int unit, std::string_view text);

// The 15-column field of a float and the 12-column field of an integer.
std::string formatFloatField(float value);
std::string formatIntegerField(std::int32_t value);

// ---------------------------------------------------------------------------
// List-directed input

struct Connection;  // a unit's connection, internal to textio

// One list-directed read. Construction hands waiting records to the system,
// starts the read on `unit` and takes a new record (so even a read with no
// targets consumes one record); each get() fills one target in order. After a
// slash the read is over and further targets keep their values; a null value
// leaves its target unchanged. Throws IoError: 24, 39, 59, 64 (also for a
// value longer than 4096 characters, unless its beginning is a syntax error
// already), and 38 from the output. The input streams through a window of
// 64 KiB, so a record may be of any length. What the read leaves of its last
// record is discarded: the next read starts on the next line. The unit must
// stay connected while the read lives.
class ListRead {
 public:
  explicit ListRead(int unit);
  ListRead(const ListRead&) = delete;
  ListRead& operator=(const ListRead&) = delete;
  ~ListRead();

  template <typename Target>
    requires std::same_as<Target, float> || std::same_as<Target, std::int32_t>
  void get(Target& target);

 private:
  // The next value for a target: a token, a null value, or the end of the read.
  struct Value;
  Value nextValue();
  // The three steps of nextValue: the separators before a value (returns
  // Null for a null value, End for the slash, Token when a value follows), a
  // repeat count r* (returns r, 1 without a count, 0 for r null values), the
  // value itself.
  enum class ValueKind;
  ValueKind passSeparators();
  std::int64_t takeRepeatCount();
  Value takeValue();

  // The byte `offset` places after the read position (reading more input as
  // needed), or -1 at the end of the input.
  int peek(std::size_t offset);
  // Whether `byte`, found at `offset`, ends the record (LF, CR LF, end of input).
  bool endsRecord(int byte, std::size_t offset);
  // Starts the record at the read position; false if there is none (the end
  // of the input, or a record of one Ctrl+Z).
  bool startRecord();
  // Passes the end of the current record and starts the next one.
  bool nextRecord();
  [[noreturn]] void fail(IoErrorNumber number) const;

  Connection* connection_;  // the read position is the connection's
  // The last thing taken from this record was a value: a comma now is its
  // separator, not a null value.
  bool commaIsSeparator_ = false;
  bool ended_ = false;            // a slash ended the read
  // A repeat count r*: the values still due and the value repeated (its kind,
  // its token and, for a logical value, its truth).
  std::int64_t repeatLeft_ = 0;
  unsigned char repeatKind_ = 0;
  bool repeatTruth_ = false;
  std::string repeatToken_;
};

// ---------------------------------------------------------------------------
// Reports (called by main only)

// Hands the records written before the failure to the system, then prints
// the report of `error` on standard error (the operating system's message
// line where there is one, the message line, the traceback table), closes
// every unit and returns the exit status (the error number). Should handing
// the records over fail, that earlier failure is reported instead.
int reportIoError(const IoError& error) noexcept;

// Hands the records written before the failure to the system, then prints
// the math-library report of `error` on standard error (empty line,
// "run-time error M62xx: MATH", "- log: SING error", traceback table), closes
// every unit and returns the exit status 3. Should handing the records over
// fail, that failure is reported instead (and its number returned).
int reportMathError(const MathError& error) noexcept;

// Prints one line "ploverix: <text>" on standard error (used for the program's
// own refusals, such as a setting above its table's limit). Call flushOutput
// first, so that the line follows the records written before it.
void reportLine(std::string_view text) noexcept;

// Installs the console interrupt handlers: SIGINT (control-C), SIGQUIT
// (control-BREAK), SIGHUP (window-CLOSE) and SIGTERM (process-TERMINATE, a
// process manager's stop) hand the records written so far to the system,
// print their one line on standard error, close every unit and end the
// process with status 128 + signal. Also ignores SIGPIPE, so a write to a
// closed pipe is reported as error 38.
void installInterruptHandlers();

// Opens the null device on each of the standard descriptors 0, 1 and 2 that
// is closed, so that no file the run opens later can take its number (a
// report would otherwise land in a data file). Call before anything else
// opens a file. False when a closed one could not be filled.
bool secureStandardDescriptors() noexcept;

}  // namespace ploverix::textio
