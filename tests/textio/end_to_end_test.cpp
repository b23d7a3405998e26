// End to end: the test driver program run in a scratch directory, its standard
// output, standard error and exit status compared byte for byte (traceback
// rows by pattern, since they hold addresses).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"

namespace {

using ploverix::textio::testing::readFile;
using ploverix::textio::testing::ScratchDirectory;
using ploverix::textio::testing::writeFile;

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal when killed
};

struct Launch {
  Launch(std::vector<std::string> args, std::string stdinPath = "")
      : args(std::move(args)), stdinPath(std::move(stdinPath)) {}
  std::vector<std::string> args;  // after the program name
  std::string stdinPath;          // "" for an empty input
  std::string program = TEXTIO_DRIVER;
  bool asNobody = false;          // run as uid/gid 65534: root ignores file modes
  rlim_t addressSpace = 0;        // a memory limit in bytes, 0 for none
  rlim_t fileSize = 0;            // a limit on the size of files written, 0 for none
};

// Runs the driver in `dir` and waits for it.
Result run(const std::string& dir, const Launch& launch) {
  ScratchDirectory capture;
  const std::string outPath = capture.file("out"), errPath = capture.file("err");
  const std::string inPath = launch.stdinPath.empty() ? capture.file("in") : launch.stdinPath;
  if (launch.stdinPath.empty()) writeFile(inPath, "");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(250);
    if (launch.asNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(251);
    }
    // LeakSanitizer's suppressions file (asan preset) is in the checkout, which
    // uid 65534 may not reach, and the sanitizer stops a program that cannot
    // read it; the dialogue loads nothing that needs one.
    if (launch.asNobody) ::unsetenv("LSAN_OPTIONS");
    if (launch.addressSpace != 0) {
      const rlimit limit{launch.addressSpace, launch.addressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (launch.fileSize != 0) {
      // A write beyond the limit then fails as on a full disk, without the
      // signal that would otherwise end the process.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{launch.fileSize, launch.fileSize};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    std::string program = launch.program;
    argv.push_back(program.data());
    std::vector<std::string> args = launch.args;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(252);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

// A copy of the driver that uid 65534 can execute: the build tree may sit below
// a directory that only its owner can enter.
class StagedDriver {
 public:
  StagedDriver() {
    ::chmod(dir_.path().c_str(), 0755);
    std::filesystem::copy_file(TEXTIO_DRIVER, path());
    ::chmod(path().c_str(), 0755);
  }
  std::string path() const { return dir_.file("textio_driver"); }

 private:
  ScratchDirectory dir_;
};

// Runs `launch` in `dir` so that file modes bind. Root is not bound by them:
// it runs the driver as uid/gid 65534 from a staged copy. Any other user runs
// the driver as itself, which shows the same fault unless that user may
// override file modes. Returns why the case cannot run here, or nothing once
// `result` holds the run.
std::optional<std::string> runWhereModesBind(const std::string& dir, Launch launch,
                                             Result& result) {
  if (::geteuid() != 0) {
    ScratchDirectory probeDir;
    const std::string probe = probeDir.file("mode-000");
    writeFile(probe, "");
    ::chmod(probe.c_str(), 0000);
    const int fd = ::open(probe.c_str(), O_RDONLY);
    if (fd >= 0) {
      ::close(fd);
      return "uid " + std::to_string(::geteuid()) +
             " reads a file of mode 000 (it may override file modes), so the fault cannot show";
    }
    result = run(dir, launch);
    return std::nullopt;
  }
  const StagedDriver staged;
  launch.program = staged.path();
  launch.asNobody = true;
  result = run(dir, launch);
  if (result.status == 251) return std::string("root cannot switch to uid/gid 65534 here");
  if (result.status == 252) {
    return "uid 65534 cannot execute the staged copy " + staged.path() +
           " (a noexec temporary directory?)";
  }
  return std::nullopt;
}

const std::string kHeader =
    "Image              PC        Routine            Line        Source             \n";

// A row of the traceback table: image (17 columns), two blanks, the PC in 8
// upper-case hex digits, two blanks, the routine (17 columns), and no line or
// source ("     Unknown  Unknown").
bool isTracebackRow(const std::string& line) {
  if (line.size() != 67 || line.compare(17, 2, "  ") != 0 || line.compare(27, 2, "  ") != 0) {
    return false;
  }
  for (std::size_t k = 19; k < 27; ++k) {
    const char c = line[k];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return line.compare(46, std::string::npos, "     Unknown  Unknown") == 0;
}

// Checks that `err` is `head`, the traceback header and 1 to 20 rows; returns
// the routine of the first row.
std::string expectReport(const std::string& err, const std::string& head, const std::string& row) {
  EXPECT_EQ(err.substr(0, head.size()), head) << "row: " << row;
  if (err.size() < head.size()) return "";
  std::istringstream rest(err.substr(head.size()));
  std::string line;
  std::getline(rest, line);
  EXPECT_EQ(line + "\n", kHeader) << "row: " << row;
  int rows = 0;
  std::string first;
  while (std::getline(rest, line)) {
    EXPECT_TRUE(isTracebackRow(line)) << "row: " << row << " line [" << line << "]";
    if (rows == 0 && line.size() > 47) first = line.substr(29, 17);
    ++rows;
  }
  EXPECT_GE(rows, 1) << "row: " << row;
  EXPECT_LE(rows, 20) << "row: " << row;
  EXPECT_EQ(err.back(), '\n') << "row: " << row;
  return first;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ::chmod(dir_.path().c_str(), 0777); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  ScratchDirectory dir_;
};

struct ConsoleCase {
  const char* name;
  std::string input;
  std::string out;
  std::string head;
  int status;
  std::string firstRoutine;
};

TEST_F(EndToEnd, ConsoleAnswers) {
  const std::string prompt = " Enter a number:\r\n";
  const ConsoleCase cases[] = {
      {"end of input at the first prompt", "", prompt,
       "ploverix: severe (24): end-of-file during read, unit -4, file CONIN$\n", 24,
       "ListRead::ListRea"},
      {"end of input at the second prompt", "5\n",
       prompt + " Number=           5\r\n" + prompt,
       "ploverix: severe (24): end-of-file during read, unit -4, file CONIN$\n", 24,
       "ListRead::ListRea"},
      {"Ctrl+Z on a line of its own", "\x1a\r\n", prompt,
       "ploverix: severe (24): end-of-file during read, unit -4, file CONIN$\n", 24,
       "ListRead::ListRea"},
      {"a letter typed as the answer", "abc\n", prompt,
       "ploverix: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\n", 59,
       "ListRead::get"},
      {"an answer too large for an integer", "99999999999\n", prompt,
       "ploverix: severe (64): input conversion error, unit -4, file CONIN$\n", 64,
       "ListRead::get"},
  };
  for (const ConsoleCase& c : cases) {
    writeFile(path("stdin.txt"), c.input);
    const Result r = run(dir_.path(), {{"ask"}, path("stdin.txt")});
    EXPECT_EQ(r.status, c.status) << "row: " << c.name;
    EXPECT_EQ(r.out, c.out) << "row: " << c.name;
    const std::string first = expectReport(r.err, c.head, c.name);
    EXPECT_EQ(first.substr(0, c.firstRoutine.size()), c.firstRoutine) << "row: " << c.name;
  }
}

TEST_F(EndToEnd, TwoAnswersAndNormalEnd) {
  writeFile(path("stdin.txt"), "12 7 3\n\n  -4\n");
  const Result r = run(dir_.path(), {{"ask"}, path("stdin.txt")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            " Enter a number:\r\n Number=          12\r\n"
            " Enter a number:\r\n Number=          -4\r\n");
}

TEST_F(EndToEnd, FileRecordsCutTheOldContentAfterTheFirstRecord) {
  writeFile(path("out.txt"), std::string(500, 'x') + "\r\n");
  const Result r = run(dir_.path(), {{"write", "out.txt"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(path("out.txt")),
            "   1.000000      0.5000000       2.000000    \r\n done\r\n");
}

TEST_F(EndToEnd, MissingStudyFileIsCreatedEmptyAndEndsWithEndOfFile) {
  const Result r = run(dir_.path(), {{"readfile", "ORGgenotypes.txt"}});
  EXPECT_EQ(r.status, 24);
  EXPECT_EQ(r.out, "");
  expectReport(r.err,
               "ploverix: severe (24): end-of-file during read, unit 10, file " +
                   path("ORGgenotypes.txt") + "\n",
               "missing file");
  struct stat info {};
  ASSERT_EQ(::stat(path("ORGgenotypes.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(EndToEnd, ReadOnlyFileOpensAndFailsOnTheFirstWrite) {
  writeFile(path("outputORG.txt"), "old\r\n");
  ::chmod(path("outputORG.txt").c_str(), 0444);
  Result r;
  if (const auto reason = runWhereModesBind(dir_.path(), {{"write", "outputORG.txt"}}, r)) {
    GTEST_SKIP() << *reason;
  }
  EXPECT_EQ(r.status, 47);
  EXPECT_EQ(r.out, "");
  expectReport(r.err,
               "ploverix: severe (47): write to READONLY file, unit 3, file " +
                   path("outputORG.txt") + "\n",
               "read-only");
  EXPECT_EQ(readFile(path("outputORG.txt")), "old\r\n");
}

TEST_F(EndToEnd, UnreadableFileIsPermissionDenied) {
  writeFile(path("locked.txt"), "1 2 3\n");
  ::chmod(path("locked.txt").c_str(), 0000);
  Result r;
  if (const auto reason = runWhereModesBind(dir_.path(), {{"readfile", "locked.txt"}}, r)) {
    GTEST_SKIP() << *reason;
  }
  EXPECT_EQ(r.status, 9);
  expectReport(r.err,
               "ploverix: severe (9): permission to access file denied, unit 10, file " +
                   path("locked.txt") + "\n",
               "no access");
}

TEST_F(EndToEnd, OpenAndWriteFailures) {
  const std::string longName(5000, 'n');
  ::mkdir(path("adir").c_str(), 0755);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string head;
    int status;
  };
  const Case cases[] = {
      // A device is opened for reading only, whatever its permissions.
      {"device", {"write", "/dev/full"},
       "ploverix: severe (47): write to READONLY file, unit 3, file /dev/full\n", 47},
      {"missing directory", {"write", "nodir/out.txt"},
       "ploverix: severe (29): file not found, unit 3, file " + path("nodir/out.txt") + "\n", 29},
      {"directory as file", {"write", "adir"},
       "ploverix: Is a directory\nploverix: severe (30): open failure, unit 3, file " +
           path("adir") + "\n",
       30},
      {"name too long", {"write", longName},
       "ploverix: severe (43): file name specification error, unit 3, file " + path(longName) +
           "\n",
       43},
  };
  for (const Case& c : cases) {
    const Result r = run(dir_.path(), {c.args});
    EXPECT_EQ(r.status, c.status) << "row: " << c.name;
    EXPECT_EQ(r.out, "") << "row: " << c.name;
    expectReport(r.err, c.head, c.name);
  }
}

TEST_F(EndToEnd, FailedConsoleReadShowsTheSystemMessage) {
  // A directory as standard input: the read itself fails.
  ::mkdir(path("adir").c_str(), 0755);
  const Result r = run(dir_.path(), {{"ask"}, path("adir")});
  EXPECT_EQ(r.status, 39);
  EXPECT_EQ(r.out, " Enter a number:\r\n");
  expectReport(r.err,
               "ploverix: Is a directory\n"
               "ploverix: severe (39): error during read, unit -4, file CONIN$\n",
               "read error");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define TEXTIO_UNDER_ASAN 0
#elif defined(__SANITIZE_ADDRESS__)
#define TEXTIO_UNDER_ASAN 1
#elif __has_feature(address_sanitizer)
#define TEXTIO_UNDER_ASAN 1
#else
#define TEXTIO_UNDER_ASAN 0
#endif

// The reader holds a window of the input, not a record: a line of any length
// is read in a small address space, and a value longer than any number ends
// the read once its first 4096 characters are seen, without reading on.
TEST_F(EndToEnd, InputOfAnyLengthInBoundedMemory) {
  const std::string megabyteOfDigits(1 << 20, '1');
  const std::string megabyteOfBlanks(1 << 20, ' ');
  {
    std::ofstream digits(path("digits.txt"), std::ios::binary);
    std::ofstream blanks(path("blanks.txt"), std::ios::binary);
    for (int k = 0; k < 96; ++k) {
      digits << megabyteOfDigits;
      blanks << megabyteOfBlanks;
    }
    blanks << "5\n" << megabyteOfBlanks << "6 7\n";
  }
  writeFile(path("long-value.txt"), std::string(4097, '1') + "\n");
  writeFile(path("longest-value.txt"), std::string(4096, '1') + "\n2\n");
  writeFile(path("long-bad-value.txt"), "1x" + std::string(5000, '1') + "\n");
  const std::string enter = " Enter a number:\r\n";
  const ConsoleCase cases[] = {
      {"96 MB of digits without a separator", path("digits.txt"), enter,
       "ploverix: severe (64): input conversion error, unit -4, file CONIN$\n", 64, ""},
      {"a device of endless zero bytes", "/dev/zero", enter,
       "ploverix: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\n", 59, ""},
      {"a value of 4097 digits", path("long-value.txt"), enter,
       "ploverix: severe (64): input conversion error, unit -4, file CONIN$\n", 64, ""},
      {"a value of 4096 digits is read (and is too large for an integer)",
       path("longest-value.txt"), enter,
       "ploverix: severe (64): input conversion error, unit -4, file CONIN$\n", 64, ""},
      {"a long value whose beginning is malformed", path("long-bad-value.txt"), enter,
       "ploverix: severe (59): list-directed I/O syntax error, unit -4, file CONIN$\n", 59, ""},
      {"values after 96 MB of blanks, and after another megabyte", path("blanks.txt"),
       enter + " Number=           5\r\n" + enter + " Number=           6\r\n", "", 0, ""},
  };
  for (const ConsoleCase& c : cases) {
    Launch launch{{"ask"}, c.input};
    // The sanitizer reserves far more address space than the program uses.
    if (!TEXTIO_UNDER_ASAN) launch.addressSpace = 64u << 20;
    const Result r = run(dir_.path(), launch);
    EXPECT_EQ(r.status, c.status) << "row: " << c.name;
    EXPECT_EQ(r.out, c.out) << "row: " << c.name;
    if (c.head.empty()) {
      EXPECT_EQ(r.err, "") << "row: " << c.name;
    } else {
      expectReport(r.err, c.head, c.name);
    }
  }
}

// `count` records as the driver's "records" scenario writes them.
std::string numberedRecords(int count) {
  std::string text;
  for (int k = 1; k <= count; ++k) {
    std::string number = std::to_string(k);
    text += " record" + std::string(12 - number.size(), ' ') + number + "\r\n";
  }
  return text;
}

// Records wait in a buffer, but what a failure or an interrupt leaves in the
// file is what it left when every record went out at once: all records
// written before an interrupt, and on a full disk every byte that fitted,
// with the report naming the unit of the file.
TEST_F(EndToEnd, RecordsWrittenBeforeAnInterruptOrAFullDiskAreInTheFile) {
  const std::string records = numberedRecords(20000);
  {
    const Result r = run(dir_.path(), {{"records", "interrupted.txt", "20000", "interrupt"}});
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.err, "ploverix: error (200): program aborting due to control-C event\n");
    EXPECT_EQ(readFile(path("interrupted.txt")), records);
  }
  {
    // The old content is cut after the records, as after a normal end.
    writeFile(path("cut.txt"), std::string(3 * records.size(), 'x'));
    const Result r = run(dir_.path(), {{"records", "cut.txt", "20000", "interrupt"}});
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(readFile(path("cut.txt")), records);
  }
  {
    Launch launch{{"records", "full.txt", "20000", "end"}};
    launch.fileSize = 100000;  // more than the buffer holds, less than the records
    const Result r = run(dir_.path(), launch);
    EXPECT_EQ(r.status, 38);
    expectReport(r.err,
                 "ploverix: File too large\n"
                 "ploverix: severe (38): error during write, unit 3, file " + path("full.txt") + "\n",
                 "full disk");
    EXPECT_EQ(readFile(path("full.txt")), records.substr(0, 100000));
  }
}

// An interrupt while the records are on their way out (here: into a pipe that
// nobody reads yet) lets that write finish: the reader of the pipe gets every
// record once, whole and in order, then the interrupt line ends the run.
TEST_F(EndToEnd, InterruptDuringAWriteLosesAndRepeatsNothing) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string errPath = path("err.txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::close(out[0]);
    ::execl(TEXTIO_DRIVER, TEXTIO_DRIVER, "records", "-", "50000", "wait", static_cast<char*>(nullptr));
    ::_exit(252);
  }
  ::close(out[1]);
  ::usleep(300000);  // the pipe is full and the program waits in its write
  ::kill(pid, SIGINT);
  std::string shown;
  char buffer[65536];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_EQ(readFile(errPath), "ploverix: error (200): program aborting due to control-C event\n");
  const std::string records = numberedRecords(50000);
  EXPECT_GT(shown.size(), 65536u);
  EXPECT_LT(shown.size(), records.size());
  EXPECT_EQ(shown, records.substr(0, shown.size()));
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
}

TEST_F(EndToEnd, LogarithmOfZeroGivesTheMathReport) {
  const Result r = run(dir_.path(), {{"log0"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, " log(0)=\r\n");
  const std::string first =
      expectReport(r.err, "\nrun-time error M6202: MATH\n- log: SING error\n", "log");
  EXPECT_EQ(first.substr(0, 10), "checkedLog");
}

// The interrupt arrives while the program waits for an answer on a pipe that
// stays open: one line on standard error, no traceback, the file keeps its
// record, and the status is 128 + the signal.
TEST_F(EndToEnd, ConsoleInterrupts) {
  struct Case {
    int signal;
    const char* event;
  };
  const Case cases[] = {{SIGINT, "control-C"}, {SIGQUIT, "control-BREAK"}, {SIGHUP, "window-CLOSE"}};
  for (const Case& c : cases) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const std::string errPath = path("err.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      ::close(in[1]);
      ::close(out[0]);
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(250);
      ::execl(TEXTIO_DRIVER, TEXTIO_DRIVER, "wait", "kept.txt", static_cast<char*>(nullptr));
      ::_exit(252);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The prompt is on the pipe before the read starts waiting.
    std::string shown;
    char buffer[64];
    while (shown.find("\r\n") == std::string::npos) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(shown, " Waiting:\r\n") << c.event;
    ::usleep(100000);  // let it reach the read
    ::kill(pid, c.signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in[1]);
    ::close(out[0]);
    ASSERT_TRUE(WIFEXITED(status)) << c.event;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << c.event;
    EXPECT_EQ(readFile(errPath),
              std::string("ploverix: error (200): program aborting due to ") + c.event +
                  " event\n");
    EXPECT_EQ(readFile(path("kept.txt")), " before the interrupt\r\n") << c.event;
  }
}

}  // namespace
