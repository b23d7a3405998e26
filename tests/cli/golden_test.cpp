// Golden outputs: the CASP8 studies, and the 30 simulated studies with every
// check, written as text, CSV and JSON and drawn as both SVG figures,
// compared byte for byte with the files under golden/. A documented change to
// an output changes its golden file in the same commit: run this test with
// PLOVERIX_UPDATE_GOLDENS=1 to write them anew, then read the diff.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cctype>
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

// True when `a` and `b` are the same text but for numbers that differ by at
// most `relative` (each number compared as a whole token). CSV and JSON print
// every double with its shortest round-trip digits, and the C libraries of the
// two systems (glibc, MinGW's msvcrt) differ in the last bit of log, exp and
// pow for some arguments; the command line promises double precision, not the
// same last digit on every system (the dialogue does, by its own functions).
[[maybe_unused]] bool sameUpToLastDigits(const std::string& a, const std::string& b, double relative) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto startsNumber = [](const std::string& s, std::size_t k) {
    return std::isdigit(static_cast<unsigned char>(s[k])) != 0 ||
           (s[k] == '-' && k + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[k + 1])) != 0);
  };
  while (i < a.size() && j < b.size()) {
    if (startsNumber(a, i) && startsNumber(b, j)) {
      char* endA = nullptr;
      char* endB = nullptr;
      const double x = std::strtod(a.c_str() + i, &endA);
      const double y = std::strtod(b.c_str() + j, &endB);
      // The number of likelihood evaluations of an iterative estimator may
      // differ by one where such a last bit decides a step.
      const bool count = i >= 14 && a.compare(i - 14, 14, "\"iterations\": ") == 0;
      if (!count && std::fabs(x - y) > relative * std::max(std::fabs(x), std::fabs(y))) return false;
      i = static_cast<std::size_t>(endA - a.c_str());
      j = static_cast<std::size_t>(endB - b.c_str());
      continue;
    }
    if (a[i] != b[j]) return false;
    ++i;
    ++j;
  }
  return i == a.size() && j == b.size();
}

// Compares `actual` with the golden file, or writes it when asked to.
void expectGolden(const GoldenCase& c, const std::string& file, const std::string& actual) {
  const std::filesystem::path golden = utf8Path(PLOVERIX_GOLDEN_DIR) / utf8Path(c.name) / utf8Path(file);
  if (std::getenv("PLOVERIX_UPDATE_GOLDENS") != nullptr) {
    std::filesystem::create_directories(golden.parent_path());
    writeFile(golden, actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
  const std::string expected = readFile(golden);
#ifdef _WIN32
  // The goldens are written on Linux: on Windows, CSV and JSON may differ in
  // the last digits of a double (see sameUpToLastDigits); everything else,
  // and every digit the text report and the figures show, is the same.
  const bool machineFormat = file.ends_with(".csv") || file.ends_with(".json");
  if (machineFormat && sameUpToLastDigits(expected, actual, 1e-12)) return;
#endif
  // A multi-line string comparison shows a line diff on failure.
  EXPECT_EQ(expected, actual) << c.name << "/" << file;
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
