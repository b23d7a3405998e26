// The platform layer gives the same answers on every system: the same error
// codes for the same refusals, the same bytes in files, paths the system can
// open again.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace ploverix::platform {
namespace {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
 protected:
  // A random number and the test's name make the folder distinct for each test and each run.
  void SetUp() override {
    // Unique to this run, so that two checkouts (or a test run twice at
    // once) never share a folder.
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("platform-test-" + std::to_string(random()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Any folder left under the same name is removed first, so the test starts empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& file) {
    // Reading in binary compares the bytes exactly, with no newline translation.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path dir_;
};

TEST_F(PlatformTest, RefusalsGiveTheSameCodesOnEverySystem) {
  fs::create_directory(path("folder"));
  struct Case {
    const char* what;
    std::string path;
    bool readWrite;
    int expected;
  };
  const Case cases[] = {
      {"a directory opened for writing", path("folder"), true, EISDIR},
      {"a missing file opened for reading", path("missing.txt"), false, ENOENT},
      {"a file in a missing directory", path("nowhere") + "/file.txt", true, ENOENT},
  };
  for (const Case& c : cases) {
    // fd starts at -1, and the test expects it to be still negative after the refusal.
    Descriptor fd = -1;
    const int error = c.readWrite ? openReadWrite(c.path, fd) : openReadOnly(c.path, fd);
    // errorText is added to the failure message, so a wrong code is shown with its text.
    EXPECT_EQ(error, c.expected) << c.what << ": " << errorText(error);
    EXPECT_LT(fd, 0) << c.what;
  }
}

TEST_F(PlatformTest, ErrorTextsOfTheCommonCodesAreTheSameEverywhere) {
  EXPECT_EQ(errorText(ENOSPC), "No space left on device");
  EXPECT_EQ(errorText(EISDIR), "Is a directory");
  EXPECT_EQ(errorText(EACCES), "Permission denied");
  EXPECT_EQ(errorText(ENOENT), "No such file or directory");
}

TEST_F(PlatformTest, OpenCreatesWritesSeeksAndCutsInBinary) {
  const std::string file = path("data.txt");
  Descriptor fd = -1;
  ASSERT_EQ(openReadWrite(file, fd), 0);
  EXPECT_EQ(kindOf(fd), FileKind::Regular);
  EXPECT_EQ(kindOfPath(file), FileKind::Regular);
  // CR LF and a lone LF stay as they are: no text-mode translation.
  const std::string bytes = "one\r\ntwo\nthree\r\n";
  ASSERT_EQ(writeAll(fd, bytes.data(), bytes.size()), 0);
  // The 16 bytes are "one\r\n" (5), "two\n" (4) and "three\r\n" (7); going back 7 from the end
  // leaves the position at 9, and truncating there cuts off "three\r\n".
  ASSERT_EQ(seekBy(fd, -7), 0);
  ASSERT_EQ(truncateHere(fd), 0);
  closeDescriptor(fd);
  EXPECT_EQ(contents(file), "one\r\ntwo\n");

  ASSERT_EQ(openReadOnly(file, fd), 0);
  char buffer[64];
  int error = 0;
  // The 9 remaining bytes come back in one read; the next read returns 0 at end of file.
  EXPECT_EQ(readSome(fd, buffer, sizeof buffer, error), 9);
  EXPECT_EQ(std::string(buffer, 9), "one\r\ntwo\n");
  EXPECT_EQ(readSome(fd, buffer, sizeof buffer, error), 0);
  closeDescriptor(fd);
}

TEST_F(PlatformTest, AnExistingFileIsOpenedAsItIs) {
  const std::string file = path("kept.txt");
  // The temporary stream is flushed and closed at the end of this statement, before openReadWrite
  // opens the file.
  std::ofstream(file, std::ios::binary) << "kept\n";
  Descriptor fd = -1;
  // Opening an existing file for read and write must leave its contents as they are, with no
  // truncation.
  ASSERT_EQ(openReadWrite(file, fd), 0);
  closeDescriptor(fd);
  EXPECT_EQ(contents(file), "kept\n");
  EXPECT_EQ(kindOfPath(dir_.string()), FileKind::Directory);
  EXPECT_EQ(kindOfPath(path("absent")), FileKind::Missing);
}

TEST_F(PlatformTest, AbsolutePathNamesTheFileInTheWorkingDirectory) {
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  std::string full;
  const int error = absolutePath("ORGgenotypes.txt", full);
  // The working directory is restored before any ASSERT, so a failure cannot leave the process
  // inside dir_, which TearDown removes.
  fs::current_path(saved);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(fs::path(full).is_absolute()) << full;
  // equivalent rather than ==, because the same folder may be spelled differently, for example
  // through a link.
  EXPECT_TRUE(fs::equivalent(fs::path(full).parent_path(), dir_)) << full;
  EXPECT_EQ(fs::path(full).filename(), "ORGgenotypes.txt");
  // One spelling of the separators: the system's own.
  EXPECT_EQ(full.find(fs::path::preferred_separator == '/' ? '\\' : '/'), std::string::npos) << full;
}

// Each status is 128 plus a signal number, as shells report it; for example, 130 = 128 + 2 for
// SIGINT.
TEST(PlatformStatus, InterruptsEndWithTheStatusOfTheirSignal) {
  EXPECT_EQ(exitStatusFor(Interrupt::ControlC), 130);
  EXPECT_EQ(exitStatusFor(Interrupt::ControlBreak), 131);
  EXPECT_EQ(exitStatusFor(Interrupt::WindowClose), 129);
  EXPECT_EQ(exitStatusFor(Interrupt::Terminate), 143);
}

}  // namespace
}  // namespace ploverix::platform
