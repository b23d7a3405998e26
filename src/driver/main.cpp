// The program's entry. Without arguments it runs the dialogue and turns
// whatever ended the run into its report and exit status; no other place of
// the dialogue prints a report or exits. With arguments it is the command line,
// which reports its own errors and chooses its own statuses.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "driver/driver.h"
#include "numlib/numlib.h"
#include "platform/platform.h"
#include "textio/textio.h"

namespace {

// Exit statuses of the program's own severe ends (the others are the
// catalogue numbers of the input/output errors, 3 for a math error, 1 for a
// stop of the numerical library, 2 for a setting above the tables' limits).
constexpr int kOutOfMemoryStatus = 4;
constexpr int kUnexpectedFailureStatus = 5;
// A closed standard descriptor that could not be put on the null device: no
// report can be trusted to reach the user, so nothing is run.
constexpr int kUnsafeDescriptorsStatus = 6;

// Out of memory before main: the static objects of the libraries the command
// line is built on allocate, and under a small address-space limit (ulimit
// -v) that fails before any handler of ours exists, which would end in an
// abort. Until main starts, a terminate can only be that, so it ends with the
// out-of-memory line and status of the face that was asked for (glibc hands
// the arguments to the first initialisers). main puts the default back.
#if defined(__GLIBC__)
std::terminate_handler gDefaultTerminate = nullptr;
bool gCommandLineAsked = false;

[[noreturn]] void outOfMemoryBeforeMain() {
  std::fputs(gCommandLineAsked ? "ploverix: out of memory\n"
                               : "ploverix: severe: out of memory; the run stops here, files keep what was written\n",
             stderr);
  std::_Exit(gCommandLineAsked ? ploverix::cli::kExitInternal : kOutOfMemoryStatus);
}

__attribute__((constructor(101))) void catchFailuresBeforeMain(int argc, char**, char**) {
  gCommandLineAsked = argc > 1;
  gDefaultTerminate = std::set_terminate(outOfMemoryBeforeMain);
}
#endif

// Before a severe line, the records written so far go out, so the line
// follows them. A failure there changes nothing of the severe end itself.
void flushQuietly() noexcept {
  try {
    ploverix::textio::flushOutput();
  } catch (...) {
  }
}

int runDialogue() {
  using namespace ploverix;
  textio::installInterruptHandlers();
  int status = 0;
  try {
    try {
      driver::runProgram();
    } catch (const numlib::LibraryStop&) {
      // The library has printed its message already. A stop means the run did
      // not do its job, so it must not look like success.
      status = 1;
    } catch (const driver::SettingAboveLimit& error) {
      textio::flushOutput();
      textio::reportLine(error.message());
      status = 2;
    }
    // Records wait in a buffer: the last of them go out here, and a failure
    // to write them is reported like any failed write.
    textio::flushOutput();
  } catch (const textio::IoError& error) {
    return textio::reportIoError(error);
  } catch (const textio::MathError& error) {
    return textio::reportMathError(error);
  } catch (const std::bad_alloc&) {
    // The run's tables are freed by now, so the line itself finds memory.
    flushQuietly();
    textio::reportLine("severe: out of memory; the run stops here, files keep what was written");
    textio::closeAllUnits();
    return kOutOfMemoryStatus;
  } catch (const std::exception& error) {
    flushQuietly();
    textio::reportLine(std::string("severe: unexpected failure (") + error.what() +
                       "); the run stops here, files keep what was written");
    textio::closeAllUnits();
    return kUnexpectedFailureStatus;
  } catch (...) {
    flushQuietly();
    textio::reportLine("severe: unexpected failure; the run stops here, files keep what was written");
    textio::closeAllUnits();
    return kUnexpectedFailureStatus;
  }
  textio::closeAllUnits();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  std::set_terminate(gDefaultTerminate);
#endif
  // Both faces write files: a closed standard descriptor must not let one of
  // them take its number.
  const bool outputClosed = !ploverix::platform::isOpen(ploverix::platform::kStandardOutput);
  if (!ploverix::textio::secureStandardDescriptors()) return kUnsafeDescriptorsStatus;
  if (argc > 1) {
    // UTF-8 on every system, so that a file name outside the ANSI code page
    // reaches the command line whole on Windows.
    const std::vector<std::string> arguments = ploverix::platform::commandLineArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    if (outputClosed) ploverix::cli::standardOutputWasClosed();
    return ploverix::cli::run(static_cast<int>(pointers.size()), pointers.data());
  }
  return runDialogue();
}
