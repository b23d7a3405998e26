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

void onInterrupt(platform::Interrupt interrupt) noexcept {
  const InterruptLine& line = interrupt == platform::Interrupt::ControlC       ? controlC
                              : interrupt == platform::Interrupt::ControlBreak ? controlBreak
                              : interrupt == platform::Interrupt::WindowClose  ? windowClose
                                                                               : terminate;
  platform::writeAll(platform::kStandardError, line.text, line.length);
  closeFilesForInterrupt();
  // Cut short is not success: the conventional status of a death by signal
  // (128 + its number), on every system.
  platform::exitNow(platform::exitStatusFor(interrupt));
}

}  // namespace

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
