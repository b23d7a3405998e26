// Golden outputs: the CASP8 studies, and the 30 simulated studies with every
// check, written as text, CSV and JSON and drawn as both SVG figures,
// compared byte for byte with the files under golden/. A documented change to
// an output changes its golden file in the same commit: run this test with
// PLOVERIX_UPDATE_GOLDENS=1 to write them anew, then read the diff.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace ploverix::cli {
namespace {

using testing::readFile;
using testing::Result;
using testing::runProgram;
using testing::Scratch;
using testing::utf8Path;
using testing::writeFile;

struct GoldenCase {
  std::string name;   // the folder under golden/
  std::string input;  // a file of tests/cli/data
  std::vector<std::string> options;
};

const GoldenCase kCases[] = {
    {"casp8", "casp8.txt", {}},
    {"every-check",
     "simulated30.txt",
     {"--subgroup", "--cumulative", "--order-by", "year", "--hwe", "--exclude-hwe-deviating", "--model", "dominant",
      "--leave-one-out", "--egger", "--begg", "--tau2", "REML"}},
};

// Compares `actual` with the golden file, or writes it when asked to.
void expectGolden(const GoldenCase& c, const std::string& file, const std::string& actual) {
  const std::filesystem::path golden = utf8Path(PLOVERIX_GOLDEN_DIR) / utf8Path(c.name) / utf8Path(file);
  if (std::getenv("PLOVERIX_UPDATE_GOLDENS") != nullptr) {
    std::filesystem::create_directories(golden.parent_path());
    writeFile(golden, actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
  // A multi-line string comparison shows a line diff on failure.
  EXPECT_EQ(readFile(golden), actual) << c.name << "/" << file;
}

std::vector<std::string> argumentsOf(const GoldenCase& c, std::vector<std::string> more) {
  std::vector<std::string> args = {"meta"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(c.input);
  return args;
}

TEST(Golden, EveryFormatAndFigure) {
  for (const GoldenCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    std::filesystem::copy_file(utf8Path(PLOVERIX_CLI_DATA) / utf8Path(c.input), dir / c.input);
    const Result text = runProgram(
        dir.path(), argumentsOf(c, {"--forest", "forest.svg", "--funnel", "funnel.svg", "-o", "results.txt"}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    expectGolden(c, "results.txt", readFile(dir / "results.txt"));
    expectGolden(c, "forest.svg", readFile(dir / "forest.svg"));
    expectGolden(c, "funnel.svg", readFile(dir / "funnel.svg"));
    for (const std::string format : {"csv", "json"}) {
      const Result r = runProgram(dir.path(), argumentsOf(c, {"--format", format}));
      ASSERT_EQ(r.status, 0) << r.err;
      expectGolden(c, "results." + format, r.out);
    }
  }
}

}  // namespace
}  // namespace ploverix::cli
