// The command line's meta run on text in memory (the web page's engine)
// against the program itself: the same outputs for the same file and options,
// byte for byte, and the same message and status for what it refuses.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "runner.h"

namespace ploverix::cli {
namespace {

using testing::readFile;
using testing::Result;
using testing::runProgram;
using testing::Scratch;
using testing::utf8Path;
using testing::writeFile;

std::string dataFile(const std::string& name) { return readFile(utf8Path(PLOVERIX_CLI_DATA) / name); }

struct SameCase {
  std::string input;  // a file of tests/cli/data
  std::vector<std::string> options;
};

const SameCase kSame[] = {
    {"casp8.txt", {}},
    {"casp8.txt", {"--tau2", "REML", "--hksj", "--hwe", "--leave-one-out"}},
    {"casp8-country.txt", {"--subgroup", "--level", "90", "--zero-add", "0.5"}},
    {"simulated30.txt",
     {"--subgroup", "--cumulative", "--order-by", "year", "--hwe", "--exclude-hwe-deviating", "--model", "all",
      "--fixed", "MH", "--trim-fill", "--credibility", "--egger", "--begg", "--tau2", "PM"}},
    // The figure options reach the figures too.
    {"casp8.txt", {"--xlim", "0.5,2", "--at", "0.5,1,2", "--title", "CASP8 D302H", "--sort", "effect"}},
};

TEST(RunMetaOnText, GivesWhatTheProgramWritesForTheSameFileAndOptions) {
  for (const SameCase& c : kSame) {
    SCOPED_TRACE(c.input);
    const MetaOutputs outputs = runMetaOnText(c.options, dataFile(c.input), c.input);
    ASSERT_EQ(outputs.status, kExitOk) << outputs.error;
    EXPECT_EQ(outputs.error, "");
    Scratch scratch;
    std::filesystem::copy_file(utf8Path(PLOVERIX_CLI_DATA) / c.input, scratch / c.input);
    const struct {
      const char* format;
      const std::string& rendered;
    } formats[] = {{"text", outputs.text}, {"csv", outputs.csv}, {"json", outputs.json}};
    for (const auto& f : formats) {
      std::vector<std::string> args{"meta"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"--format", f.format, "--forest", "forest.svg", "--funnel", "funnel.svg", c.input});
      const Result run = runProgram(scratch.path(), args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(f.rendered, run.out) << f.format;
      EXPECT_EQ(outputs.forest, readFile(scratch / "forest.svg"));
      EXPECT_EQ(outputs.funnel, readFile(scratch / "funnel.svg"));
    }
  }
}

struct RefusedCase {
  std::string content;
  std::vector<std::string> options;
  int status;
  int line;  // of a located fault in the file, else 0
  std::int64_t column;
};

const RefusedCase kRefused[] = {
    {"A 1 2 3 4 5 6\nB 1 2 x 4 5 6\n", {}, kExitData, 2, 7},
    {"A 1 2 3 4 5 6\nB 1 2 3 4 5\n", {}, kExitData, 2, 12},
    {std::string("A 1 2 3\0 4 5 6\n", 15), {}, kExitData, 1, 8},
    // A fault before a NUL byte is met first, as the program reads its lines.
    {std::string("A 1 2 3 4 5 6\nB 1 2 x 4 5 6\nC 1 2 3\0 4 5 6\n", 43), {}, kExitData, 2, 7},
    // A line of 1 MiB and one byte.
    {std::string("A 1 2 3 4 5 6\n") + std::string((std::size_t{1} << 20) + 1, '1') + "\n", {}, kExitData, 2, 0},
    {"A 1 2 3 4 5 6 7 8 9\n", {"--model", "dominant"}, kExitData, 0, 0},
    {"A 1 2 3 4 5 6\n", {"--tau2", "XX"}, kExitUsage, 0, 0},
    {"A 1 2 3 4 5 6\n", {"--bogus"}, kExitUsage, 0, 0},
    {"A 1 2 3 4 5 6\n", {"--help"}, kExitUsage, 0, 0},
    {"A 0 0 0 4 5 6\n", {}, kExitData, 0, 0},
};

TEST(RunMetaOnText, RefusesWhatTheProgramRefusesWithItsMessage) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.content.substr(0, 40));
    const MetaOutputs outputs = runMetaOnText(c.options, c.content, "studies.txt");
    EXPECT_EQ(outputs.status, c.status);
    EXPECT_EQ(outputs.line, c.line);
    EXPECT_EQ(outputs.column, c.column);
    EXPECT_TRUE(outputs.text.empty() && outputs.json.empty() && outputs.forest.empty());
    if (c.options == std::vector<std::string>{"--help"}) continue;  // the program prints its help instead
    Scratch scratch;
    writeFile(scratch / "studies.txt", c.content);
    std::vector<std::string> args{"meta"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("studies.txt");
    const Result run = runProgram(scratch.path(), args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(outputs.error, run.err);
  }
}

}  // namespace
}  // namespace ploverix::cli
