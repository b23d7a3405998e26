// The program's entry: runs the dialogue and turns whatever ended the run into
// its report and exit status. No other place prints a report or exits.
#include "driver/driver.h"
#include "numlib/numlib.h"
#include "textio/textio.h"

int main() {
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
  }
  textio::closeAllUnits();
  return status;
}
