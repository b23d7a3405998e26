// The console interrupt: control-C (SIGINT; Ctrl+C), control-BREAK (SIGQUIT,
// the break key of a Unix console; Ctrl+Break), window-CLOSE (SIGHUP; closing
// the console window) and process-TERMINATE (SIGTERM, the stop of a process
// manager; log-off and shut-down) end the run at once, also while the program
// waits for a line from the keyboard.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "textio/connection.h"

namespace ploverix::textio {
namespace {

// The lines are built before any interrupt can arrive, so that the handler
// only calls async-signal-safe functions (write, close, exit).
struct InterruptLine {
  char text[96] = {};
  std::size_t length = 0;
};
InterruptLine controlC, controlBreak, windowClose, terminate;

void build(InterruptLine& line, std::string_view event) {
  std::string text(kRunTimeTag);
  text += ": error (200): program aborting due to ";
  text += event;
  text += " event\n";
  line.length = std::min(text.size(), sizeof line.text);
  std::memcpy(line.text, text.data(), line.length);
}

// The interrupt as the unit layer passes it around: a positive code, so that
// it can share an atomic with the states of the output buffer (connection.h).
int codeOf(platform::Interrupt interrupt) { return 1 + static_cast<int>(interrupt); }
platform::Interrupt interruptOf(int code) { return static_cast<platform::Interrupt>(code - 1); }

const InterruptLine& lineFor(platform::Interrupt interrupt) {
  return interrupt == platform::Interrupt::ControlC       ? controlC
         : interrupt == platform::Interrupt::ControlBreak ? controlBreak
         : interrupt == platform::Interrupt::WindowClose  ? windowClose
                                                          : terminate;
}

void onInterrupt(platform::Interrupt interrupt) noexcept {
  // While the main thread is handing records to the system, it finishes that
  // write and ends the run itself, so that no record goes out twice.
  if (!claimOutputForInterrupt(codeOf(interrupt))) return;
  writeOutputForInterrupt();
  endRunOnInterrupt(codeOf(interrupt));
}

}  // namespace

void endRunOnInterrupt(int code) noexcept {
  // The records written before the interrupt are out; its line follows them.
  const platform::Interrupt interrupt = interruptOf(code);
  const InterruptLine& line = lineFor(interrupt);
  platform::writeAll(platform::kStandardError, line.text, line.length);
  closeFilesForInterrupt();
  // Cut short is not success: the conventional status of a death by signal
  // (128 + its number), on every system.
  platform::exitNow(platform::exitStatusFor(interrupt));
}

void installInterruptHandlers() {
  build(controlC, "control-C");
  build(controlBreak, "control-BREAK");
  build(windowClose, "window-CLOSE");
  build(terminate, "process-TERMINATE");
  // Also makes a write to a closed pipe fail with its own report (error
  // during write) instead of killing the process without a word.
  platform::installInterruptHandlers(onInterrupt);
}

}  // namespace ploverix::textio
