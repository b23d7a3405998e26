// Units and files: open with status unknown, the cut after the first record,
// close, and the errors of unconnected units.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "capture.h"
#include "file_size_limit.h"
#include "textio/textio.h"

namespace ploverix::textio {
namespace {

using testing::FileSizeLimit;

using testing::readFile;
using testing::ScratchDirectory;
using testing::writeFile;

// Each test gets its own ScratchDirectory. TearDown runs for every test, even one that stopped on
// a failed assertion, and closes all units so that no connection or waiting record carries into
// the next test.
class UnitsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    closeAllUnits();
    // An empty saved_ means enterScratch never stored a directory, so the working directory was
    // never changed and there is nothing to go back to.
    if (!saved_.empty()) {
      EXPECT_EQ(::chdir(saved_.c_str()), 0);
    }
  }
  // Stores the current working directory in saved_ and then moves into the scratch directory, so a
  // test can open relative names. If getcwd fails, saved_ stays empty and TearDown leaves the
  // directory alone.
  void enterScratch() {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  // The scratch directory that every file of these tests lives in; dir_.file(name) gives a full
  // path inside it.
  ScratchDirectory dir_;
  // Stays empty unless enterScratch has run.
  std::string saved_;
};

// A missing file is created by the open itself, before any record is written, and closing without
// a write leaves it at size 0.
TEST_F(UnitsTest, OpenCreatesAMissingFileEmpty) {
  openUnknown(10, dir_.file("new.txt"));
  closeUnit(10);
  struct stat info {};
  ASSERT_EQ(::stat(dir_.file("new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(UnitsTest, RelativeNameIsMadeAbsoluteForReports) {
  enterScratch();
  writeFile("rel.txt", "x\n");
  openUnknown(8, "rel.txt");
  float value = 0;
  // "x" cannot be read as a float, so the read fails with a syntax error. The file the error names
  // is the full scratch path, not the relative "rel.txt" that was opened.
  try {
    ListRead read(8);
    read.get(value);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.number, IoErrorNumber::SyntaxError);
    EXPECT_EQ(e.file, dir_.file("rel.txt"));
  }
}

// Opening alone does not cut the file; only a first record does, so open plus close leaves every
// byte in place.
TEST_F(UnitsTest, OpenAndCloseWithoutWritingLeaveTheFile) {
  writeFile(dir_.file("keep.txt"), "1 2 3\r\n4 5 6\r\n");
  openUnknown(3, dir_.file("keep.txt"));
  closeUnit(3);
  EXPECT_EQ(readFile(dir_.file("keep.txt")), "1 2 3\r\n4 5 6\r\n");
}

TEST_F(UnitsTest, FirstRecordCutsTheFileLaterRecordsAppend) {
  const std::string path = dir_.file("out.txt");
  writeFile(path, "old line one\r\nold line two\r\nold line three\r\n");
  openUnknown(3, path);
  writeList(3, {std::int32_t{1}});
  // The record waits in the buffer; handed over, it cuts the old content.
  EXPECT_EQ(readFile(path), "old line one\r\nold line two\r\nold line three\r\n");
  flushOutput();
  // After the flush only the new record is left: the integer is padded with leading blanks and
  // ends in CR LF, and the three old lines are gone.
  EXPECT_EQ(readFile(path), "           1\r\n");
  writeList(3, {std::int32_t{2}});
  writeRecord(3, "end");
  closeUnit(3);
  EXPECT_EQ(readFile(path), "           1\r\n           2\r\nend\r\n");
  // A new connection cuts again at its own first record.
  openUnknown(3, path);
  writeRecord(3, "x");
  closeUnit(3);
  EXPECT_EQ(readFile(path), "x\r\n");
}

TEST_F(UnitsTest, WriteAfterReadGoesWhereTheReadingStopped) {
  const std::string path = dir_.file("mixed.txt");
  writeFile(path, "1\n2\n3\n");
  openUnknown(10, path);
  std::int32_t value = 0;
  {
    ListRead read(10);
    read.get(value);
  }
  // The read took the first line "1\n", so the new record starts at byte 2. Everything after that
  // point, "2\n3\n", is dropped. The line that was read keeps its bare LF, while the new record
  // ends in CR LF.
  writeRecord(10, "new");
  closeUnit(10);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(readFile(path), "1\nnew\r\n");
}

TEST_F(UnitsTest, ReopenReadsFromTheStart) {
  const std::string path = dir_.file("again.txt");
  writeFile(path, "1\n2\n");
  std::int32_t first = 0, second = 0;
  openUnknown(10, path);
  { ListRead(10).get(first); }
  closeUnit(10);
  openUnknown(8, path);
  { ListRead(8).get(second); }
  closeUnit(8);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(UnitsTest, OpenOnAConnectedUnitReplacesTheConnection) {
  writeFile(dir_.file("a.txt"), "1\n");
  writeFile(dir_.file("b.txt"), "2\n");
  openUnknown(10, dir_.file("a.txt"));
  // Opening unit 10 a second time drops the connection to a.txt, so the read sees b.txt's value of
  // 2.
  openUnknown(10, dir_.file("b.txt"));
  std::int32_t value = 0;
  { ListRead(10).get(value); }
  EXPECT_EQ(value, 2);
}

TEST_F(UnitsTest, CloseOfAnUnconnectedUnitDoesNothing) {
  const std::string path = dir_.file("kept.txt");
  writeFile(path, "7\n");
  openUnknown(10, path);
  // Neither unit 3 nor the default output is connected here, and closing them raises no error.
  closeUnit(3);
  closeUnit(kDefaultOutput);
  std::int32_t value = 0;
  { ListRead(10).get(value); }
  EXPECT_EQ(value, 7) << "closing other units leaves unit 10 connected";
  testing::DescriptorCapture out(1);
  writeRecord(kDefaultOutput, "still here");
  EXPECT_EQ(out.text(), "still here\r\n") << "standard output reconnects on its next use";
  closeAllUnits();
  // The file was only read and never written, so closing every unit does not cut it.
  EXPECT_EQ(readFile(path), "7\n");
}

// The four rows that exceed the file-size limit share this path, and the file is removed after the
// table has run.
constexpr const char* kLimitedFile = "/tmp/ploverix-units-limit.txt";

// osError holds the system error the failure carries, or 0 when it carries none. Each action is a
// captureless lambda, so it converts to a plain function pointer.
struct ErrorCase {
  const char* name;
  void (*action)();
  IoErrorNumber number;
  int unit;
  std::string file;
  int osError;
};

TEST_F(UnitsTest, ErrorTable) {
  const ErrorCase cases[] = {
      {"empty file name", [] { openUnknown(3, ""); }, IoErrorNumber::FileNameError, 3, "", 0},
      {"missing directory", [] { openUnknown(3, "/nonexistent-dir/x.txt"); },
       IoErrorNumber::FileNotFound, 3, "/nonexistent-dir/x.txt", 0},
      {"directory", [] { openUnknown(3, "/"); }, IoErrorNumber::OpenFailure, 3, "/", EISDIR},
      {"read from an unconnected unit", [] { ListRead read(3); }, IoErrorNumber::ReadError, 3, "",
       EBADF},
      {"write to an unconnected unit", [] { writeRecord(8, "x"); }, IoErrorNumber::WriteError, 8,
       "", EBADF},
      {"write to standard input", [] { writeRecord(kDefaultInput, "x"); },
       IoErrorNumber::WriteToReadOnly, -4, "CONIN$", 0},
      {"read from standard output", [] { ListRead read(kDefaultOutput); },
       IoErrorNumber::ReadError, -1, "CONOUT$", EBADF},
      // A device holds no data of the program's: it is only ever read.
      {"write to a device",
       [] {
         // /dev/full is opened without error, but the write is refused as a write to a read-only
         // file, and no system error is attached.
         openUnknown(3, "/dev/full");
         writeRecord(3, "x");
         closeUnit(3);
       },
       IoErrorNumber::WriteToReadOnly, 3, "/dev/full", 0},
      // A disk that takes no more (a file size limit stands in for a full
      // disk): the records wait in the buffer, so the failure is found where
      // they go out.
      {"write beyond what the disk takes, found when the unit is closed",
       [] {
         openUnknown(3, kLimitedFile);
         // The limit is set only after the open. "xyz" plus CR LF is 5 bytes, more than the 2
         // allowed. The limit object lives only for the rest of this lambda's body.
         const FileSizeLimit limit(2);
         writeRecord(3, "xyz");
         closeUnit(3);
       },
       IoErrorNumber::WriteError, 3, kLimitedFile, EFBIG},
      {"write beyond what the disk takes, found when another unit is written",
       [] {
         openUnknown(3, kLimitedFile);
         const FileSizeLimit limit(2);
         writeRecord(3, "xyz");
         // Writing unit 8 first sends out the record still waiting for unit 3, so the error names
         // unit 3 and its file, not unit 8.
         openUnknown(8, "/dev/null");
         writeRecord(8, "y");
       },
       IoErrorNumber::WriteError, 3, kLimitedFile, EFBIG},
      {"write beyond what the disk takes, found before a read",
       [] {
         openUnknown(3, kLimitedFile);
         const FileSizeLimit limit(2);
         writeRecord(3, "xyz");
         // Just creating a read on standard input makes the waiting output go out first.
         ListRead read(kDefaultInput);
       },
       IoErrorNumber::WriteError, 3, kLimitedFile, EFBIG},
      {"write beyond what the disk takes, found at the end of the run",
       [] {
         openUnknown(3, kLimitedFile);
         const FileSizeLimit limit(2);
         writeRecord(3, "xyz");
         flushOutput();
       },
       IoErrorNumber::WriteError, 3, kLimitedFile, EFBIG},
  };
  // closeAllUnits runs after every row, whether or not it threw, so one row's connection on unit 3
  // does not reach the next row.
  for (const ErrorCase& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << "row: " << c.name << ": no error";
    } catch (const IoError& e) {
      EXPECT_EQ(e.number, c.number) << "row: " << c.name;
      EXPECT_EQ(e.unit, c.unit) << "row: " << c.name;
      EXPECT_EQ(e.file, c.file) << "row: " << c.name;
      EXPECT_EQ(e.osError, c.osError) << "row: " << c.name;
      // Every error, whether from an open, a read or a write, must carry at least one traceback
      // frame.
      EXPECT_FALSE(e.traceback.frames.empty()) << "row: " << c.name;
    }
    closeAllUnits();
  }
  ::unlink("/tmp/ploverix-units-limit.txt");
}

}  // namespace
}  // namespace ploverix::textio
