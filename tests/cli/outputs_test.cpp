// The command line's outputs as a careful user expects them: an output that
// is the input or another output refused before anything is read; nothing
// changed, and no temporary left, when any output (standard output among
// them) cannot be written or an interrupt ends the run; a symbolic link
// written through; strict option values. POSIX: symbolic and hard links,
// file-size limits, signals and closed descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"
#include "textio/file_size_limit.h"

namespace ploverix::cli {
namespace {

using testing::readFile;
using testing::Casp8;
using testing::Result;
using testing::runProgram;
using testing::Scratch;
using testing::utf8Path;
using testing::writeFile;

// A study file of `k` studies of 2 x 3, large enough that its outputs take
// many pipe buffers.
std::string manyStudies(int k) {
  std::string text;
  for (int i = 0; i < k; ++i) {
    text.append("S").append(std::to_string(i));
    for (int c : {100 + i % 37, 80 + i % 23, 20 + i % 11, 90 + i % 29, 95 + i % 31, 35 + i % 13})
      text.append(" ").append(std::to_string(c));
    text += '\n';
  }
  return text;
}

bool hasTemporary(const Scratch& dir) {
  for (const std::string& name : dir.entries())
    if (name.find(".tmp") != std::string::npos) return true;
  return false;
}

// Starts the program in `dir` (see startProgram).
pid_t start(const Scratch& dir, const std::vector<std::string>& args, int outFd, const std::filesystem::path& errPath,
            rlim_t addressSpace = RLIM_INFINITY) {
  return testing::startProgram(dir.path(), args, outFd, errPath, addressSpace);
}

using testing::statusOf;

TEST(Outputs, AnOutputThatIsTheInputOrAnotherOutputIsRefusedBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string tail = "\nTry 'ploverix meta --help' for more information.\n";
  const Case cases[] = {
      {{"meta", "-o", "casp8.txt", "casp8.txt"}, "--output 'casp8.txt' is the same file as the input"},
      {{"meta", "--forest", "input.svg", "casp8.txt"}, "--forest 'input.svg' is the same file as the input"},
      {{"meta", "--funnel", "./input.svg", "casp8.txt"}, "--funnel './input.svg' is the same file as the input"},
      {{"meta", "-o", "hard.txt", "casp8.txt"}, "--output 'hard.txt' is the same file as the input"},
      {{"meta", "-o", "link.txt", "casp8.txt"}, "--output 'link.txt' is the same file as the input"},
      {{"meta", "-o", "x.svg", "--forest", "x.svg", "casp8.txt"},
       "--forest 'x.svg' is the same file as --output 'x.svg'"},
      {{"meta", "--forest", "p.svg", "--funnel", "p.svg", "casp8.txt"},
       "--funnel 'p.svg' is the same file as --forest 'p.svg'"},
      {{"meta", "--forest", "plot.svg", "--funnel", "plot-link.svg", "casp8.txt"},
       "--funnel 'plot-link.svg' is the same file as --forest 'plot.svg'"},
      {{"meta", "-o", "/dev/stdin", "-"}, "--output '/dev/stdin' is the same file as the input (standard input)"},
      // A figure's name must end in its format's extension unless it is a
      // device or pipe, and standard input from a file is neither.
      {{"meta", "--forest", "/dev/stdin", "-"},
       "--forest: expected a file name ending in .svg, .pdf or .png, found '/dev/stdin'"},
      {{"meta", "-o", "", "casp8.txt"}, "--output: expected a file name, found an empty one"},
      {{"meta", "--forest", "", "casp8.txt"}, "--forest: expected a file name, found an empty one"},
      {{"meta", "--funnel", "-", "casp8.txt"},
       "--funnel: expected a file name; '-' (standard output) cannot take a figure"},
      {{"meta", "--forest", "-", "casp8.txt"},
       "--forest: expected a file name; '-' (standard output) cannot take a figure"},
      {{"meta", ""}, "FILE: expected a file name, found an empty one"},
      {{"meta", "--level", "0x5F", "casp8.txt"},
       "--level: expected a percentage above 0 and below 100, found '0x5F'"},
      {{"meta", "--level", " 95", "casp8.txt"},
       "--level: expected a percentage above 0 and below 100, found ' 95'"},
      {{"meta", "--level", "95 ", "casp8.txt"},
       "--level: expected a percentage above 0 and below 100, found '95 '"},
      {{"meta", "--zero-add", "+0.5", "casp8.txt"}, "--zero-add: expected a finite number of at least 0, found '+0.5'"},
      {{"meta", "--zero-add", "inf", "casp8.txt"}, "--zero-add: expected a finite number of at least 0, found 'inf'"},
      {{"meta", "-K", " 3", "casp8.txt"}, "--genotypes: expected a whole number of at least 2, found ' 3'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Casp8 dir;
    const std::string study = readFile(dir / "casp8.txt");
    std::filesystem::create_hard_link(dir / "casp8.txt", dir / "hard.txt");
    std::filesystem::create_symlink("casp8.txt", dir / "link.txt");
    std::filesystem::create_symlink("casp8.txt", dir / "input.svg");
    writeFile(dir / "plot.svg", "old");
    std::filesystem::create_symlink("plot.svg", dir / "plot-link.svg");
    const Result r = runProgram(dir.path(), c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("ploverix meta: ").append(c.message).append(tail));
    EXPECT_EQ(readFile(dir / "casp8.txt"), study);
    EXPECT_EQ(readFile(dir / "plot.svg"), "old");
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"casp8.txt", "hard.txt", "input.svg", "link.txt", "plot-link.svg", "plot.svg"}));
  }
}

TEST(Outputs, DoubleDashEndsTheOptionsAndDashIsStandardOutput) {
  Casp8 dir;
  std::filesystem::copy_file(dir / "casp8.txt", dir / "-studies.txt");
  const Result plain = runProgram(dir.path(), {"meta", "casp8.txt"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Result dashed = runProgram(dir.path(), {"meta", "-o", "-", "--", "-studies.txt"});
  EXPECT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_EQ(dashed.out.substr(dashed.out.find('\n')), plain.out.substr(plain.out.find('\n')));
  // Two outputs to the null device lose nothing.
  const Result devices = runProgram(dir.path(), {"meta", "-o", "/dev/null", "--forest", "/dev/null", "casp8.txt"});
  EXPECT_EQ(devices.status, 0) << devices.err;
}

TEST(Outputs, ASymbolicLinkIsWrittenThroughToItsTarget) {
  Casp8 dir;
  std::filesystem::create_directory(dir / "keep");
  writeFile(dir / "keep" / "results.txt", "old");
  std::filesystem::create_symlink("keep/results.txt", dir / "link.txt");
  const Result r = runProgram(dir.path(), {"meta", "-o", "link.txt", "casp8.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_NE(readFile(dir / "keep" / "results.txt").find("Random effects"), std::string::npos);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"casp8.txt", "keep", "link.txt"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "keep"), {}), 1);
}

// Any output that cannot be written: status 74, the old files as they were,
// no temporary left.
TEST(Outputs, AFailingOutputChangesNoFileAndLeavesNoTemporary) {
  Scratch dir;
  writeFile(dir / "big.txt", manyStudies(3000));
  writeFile(dir / "results.txt", "old");
  writeFile(dir / "forest.svg", "old");
  {
    // A full disk: the results pass the file-size limit.
    const textio::testing::FileSizeLimit limit(64 * 1024);
    const Result r = runProgram(dir.path(), {"meta", "-o", "results.txt", "--forest", "forest.svg", "big.txt"});
    EXPECT_EQ(r.status, 74);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  }
  EXPECT_EQ(readFile(dir / "results.txt"), "old");
  EXPECT_EQ(readFile(dir / "forest.svg"), "old");
  EXPECT_FALSE(hasTemporary(dir));
  // Standard output full: the staged plot is not renamed.
  const Result full = runProgram(dir.path(), {"meta", "--forest", "forest.svg", "big.txt"}, "", "/dev/full");
  EXPECT_EQ(full.status, 74);
  EXPECT_EQ(full.err, "ploverix: standard output: cannot write: No space left on device\n");
  EXPECT_EQ(readFile(dir / "forest.svg"), "old");
  EXPECT_FALSE(hasTemporary(dir));
  // A device that fails: the staged results are not renamed.
  const Result device = runProgram(dir.path(), {"meta", "-o", "results.txt", "--forest", "/dev/full", "big.txt"});
  EXPECT_EQ(device.status, 74);
  EXPECT_EQ(readFile(dir / "results.txt"), "old");
  EXPECT_FALSE(hasTemporary(dir));
}

TEST(Outputs, StandardOutputClosedAtStartIsAFailedWrite) {
  Casp8 dir;
  writeFile(dir / "forest.svg", "old");
  const pid_t pid = start(dir, {"meta", "--forest", "forest.svg", "casp8.txt"}, -1, dir / "err");
  EXPECT_EQ(statusOf(pid), 74);
  EXPECT_EQ(readFile(dir / "err"), "ploverix: standard output: cannot write: it was closed when the program started\n");
  EXPECT_EQ(readFile(dir / "forest.svg"), "old");
  std::filesystem::remove(dir / "err");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"casp8.txt", "forest.svg"}));
}

// An interrupt while the staged files wait (standard output, a pipe nobody
// reads, holds the run before anything is renamed): 128 + the signal, the
// old output intact, no temporary.
TEST(Outputs, AnInterruptRemovesTheStagedFiles) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Scratch dir;
    writeFile(dir / "big.txt", manyStudies(3000));
    writeFile(dir / "funnel.svg", "old");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const Scratch logs;
    const pid_t pid = start(dir, {"meta", "--funnel", "funnel.svg", "big.txt"}, pipeFds[1], logs / "err");
    ::close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hasTemporary(dir) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hasTemporary(dir));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, signal);
    EXPECT_EQ(statusOf(pid), 128 + signal);
    ::close(pipeFds[0]);
    EXPECT_EQ(readFile(dir / "funnel.svg"), "old");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.txt", "funnel.svg"}));
  }
}

// A NUL byte or an overlong line ends the read where it is found, before the
// rest of the input (endless from /dev/zero) is taken in.
TEST(Limits, NulAndOverlongLinesEndTheReadAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  std::string overlong = "S1 1 2 3 4 5 6\nS2 ";
  overlong.append(std::size_t{2} << 20, '7');
  const Case cases[] = {
      {{"meta", "/dev/zero"}, "", "/dev/zero:1:1: expected a field or a separator, found control character 0x00"},
      {{"meta", "-"}, std::string("S1 1 2 3 4 5 6\n\xC3\xA9 1 2\0 3", 24),
       "(standard input):2:6: expected a field or a separator, found control character 0x00"},
      {{"meta", "-"}, overlong, "(standard input):2: expected a line of at most 1048576 bytes, found a longer one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Scratch dir;
    const Result r = runProgram(dir.path(), c.args, c.input);
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("ploverix: ").append(c.message).append("\n"));
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLOVERIX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLOVERIX_SANITIZED 1
#endif
#endif

// Out of memory on the reading and estimating threads as on the main one: the
// message and status 70, never a signal (std::terminate while a thread was
// joinable ended such runs with SIGABRT).
TEST(Limits, OutOfMemoryOnAnyThreadIsTheDocumentedStatus) {
#ifdef PLOVERIX_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limits allow";
#else
  Scratch dir;
  writeFile(dir / "big.txt", manyStudies(300000));
  for (const rlim_t megabytes : {40, 60, 100, 150, 200, 300}) {
    SCOPED_TRACE(megabytes);
    const Scratch logs;
    const int out = ::open("/dev/null", O_WRONLY);
    const pid_t pid = start(dir, {"meta", "--format", "json", "big.txt"}, out, logs / "err", megabytes << 20);
    ::close(out);
    const int status = statusOf(pid);
    EXPECT_TRUE(status == 0 || status == 70) << status;
    if (status != 0) {
      EXPECT_EQ(readFile(logs / "err"), "ploverix: out of memory\n");
    }
    if (megabytes <= 100) {
      EXPECT_EQ(status, 70);
    }
  }
#endif
}

// Leave-one-out and cumulative rows are written as they are pooled and not
// kept: k rows of k studies' weights took memory quadratic in k (256 MB at
// k = 4000).
TEST(Limits, LeaveOneOutAndCumulativeTakeMemoryLinearInTheStudies) {
#ifdef PLOVERIX_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#else
  Scratch dir;
  writeFile(dir / "big.txt", manyStudies(4000));
  for (const char* option : {"--leave-one-out", "--cumulative"}) {
    SCOPED_TRACE(option);
    const Scratch logs;
    const int out = ::open("/dev/null", O_WRONLY);
    const pid_t pid = start(dir, {"meta", option, "big.txt"}, out, logs / "err", rlim_t{100} << 20);
    ::close(out);
    EXPECT_EQ(statusOf(pid), 0) << readFile(logs / "err");
  }
#endif
}

}  // namespace
}  // namespace ploverix::cli
