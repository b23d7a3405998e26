// The figures as a user asks for them on the command line: the format by the
// file's extension (SVG; PDF with its fonts and PNG by cairo, refused where
// the build lacks it), the axis, label and order options, the leave-one-out
// and cumulative panels beside the forest plot, inputs that once crashed the
// plots, and a figure too large to draw reported after the other outputs.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace ploverix::cli {
namespace {

using testing::readFile;
using testing::Casp8;
using testing::Result;
using testing::runProgram;
using testing::Scratch;
using testing::utf8Path;
using testing::writeFile;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(Figures, TheFormatFollowsTheExtension) {
  Casp8 dir;
  const Result r = runProgram(dir.path(), {"meta", "--forest", "f.SVG", "--funnel", "u.svg", "casp8.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(startsWith(readFile(dir / "f.SVG"), "<?xml"));
  EXPECT_TRUE(startsWith(readFile(dir / "u.svg"), "<?xml"));

  const Result cairo = runProgram(dir.path(), {"meta", "--forest", "f.pdf", "--funnel", "u.png", "--dpi", "150", "casp8.txt"});
#ifdef _WIN32
  EXPECT_EQ(cairo.status, 2);
  EXPECT_NE(cairo.err.find("writes SVG figures only"), std::string::npos) << cairo.err;
#else
  ASSERT_EQ(cairo.status, 0) << cairo.err;
  const std::string pdf = readFile(dir / "f.pdf");
  EXPECT_TRUE(startsWith(pdf, "%PDF-"));
  // The font travels with the document: an embedded font program.
  EXPECT_NE(pdf.find("/FontFile"), std::string::npos);
  const std::string png = readFile(dir / "u.png");
  ASSERT_TRUE(startsWith(png, "\x89PNG\r\n\x1a\n"));
  // Width from the IHDR chunk: the drawing's 1/96-inch pixels at 150 dpi.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[i])); };
  const unsigned width = byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19);
  EXPECT_NEAR(width, 544 * 150 / 96.0, 2);
#endif
}

TEST(Figures, BadFigureOptionsAreUsageErrors) {
  Casp8 dir;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--forest", "f.txt"}, "--forest: expected a file name ending in .svg, .pdf or .png, found 'f.txt'"},
      {{"--funnel", "plot"}, "--funnel: expected a file name ending in .svg, .pdf or .png, found 'plot'"},
      {{"--forest", "-"}, "--forest: expected a file name; '-' (standard output) cannot take a figure"},
      {{"--xlim", "2,1"}, "--xlim: expected two numbers LO,HI with 0 < LO < HI, found '2,1'"},
      {{"--xlim", "0,1"}, "--xlim: expected two numbers LO,HI with 0 < LO < HI, found '0,1'"},
      {{"--xlim", "0.5"}, "--xlim: expected two numbers LO,HI with 0 < LO < HI, found '0.5'"},
      {{"--at", "0.5,,2"}, "--at: expected at least two numbers above 0 separated by commas, found '0.5,,2'"},
      {{"--at", "1"}, "--at: expected at least two numbers above 0 separated by commas, found '1'"},
      {{"--sort", "size"}, "--sort: expected file, effect, weight or label, found 'size'"},
      {{"--dpi", "10"}, "--dpi: expected a resolution from 30 to 2400, found '10'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"meta"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("casp8.txt");
    const Result r = runProgram(dir.path(), args);
    EXPECT_EQ(r.status, 2) << c.args.front();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"casp8.txt"});
}

TEST(Figures, AxisLabelsTitleAndOrderAreTheUsers) {
  Casp8 dir;
  const Result r = runProgram(dir.path(), {"meta", "--forest", "f.svg", "--xlim", "0.5,2", "--at", "0.5,1,2",
                                           "--xlabel", "Odds & ends", "--title", "CASP8", "--sort", "effect",
                                           "casp8.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = readFile(dir / "f.svg");
  EXPECT_NE(svg.find(">Odds &amp; ends</text>"), std::string::npos);
  EXPECT_NE(svg.find(">CASP8</text>"), std::string::npos);
  for (const std::string tick : {">0.5</text>", ">1</text>", ">2</text>"}) EXPECT_NE(svg.find(tick), std::string::npos);
  EXPECT_EQ(svg.find(">0.7</text>"), std::string::npos);
  // By increasing ORG: GFBCS (0.85) first, SEARCH (1.00) after GENICA.
  EXPECT_LT(svg.find(">GFBCS</text>"), svg.find(">SBCS</text>"));
  const Result byLabel = runProgram(dir.path(), {"meta", "--forest", "g.svg", "--sort", "label", "casp8.txt"});
  const std::string sorted = readFile(dir / "g.svg");
  EXPECT_LT(sorted.find(">GENICA</text>"), sorted.find(">GFBCS</text>"));
  EXPECT_LT(sorted.find(">SBCS</text>"), sorted.find(">SEARCH</text>"));
}

// metadat's dat.egger2001: the axis takes one more round step on each side,
// so that of its 16 studies only the one whose interval reaches beyond that
// (Abraham 1987, up to 15.8) ends in an arrow.
TEST(Figures, TheAxisShowsIntervalsWholeForOneMoreStep) {
  Scratch dir;
  const std::filesystem::path data = utf8Path(PLOVERIX_CLI_DATA) / "metadat" / "egger2001.txt";
  const Result r = runProgram(dir.path(), {"meta", "-G", "2", "-K", "2", "--zero-add", "0.5", "--tau2", "REML",
                                           "--forest", "f.svg", testing::utf8Text(data)});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = readFile(dir / "f.svg");
  // An interval's arrowhead is a black triangle.
  std::size_t arrows = 0;
  for (std::size_t at = svg.find("<polygon "); at != std::string::npos; at = svg.find("<polygon ", at + 1)) {
    const std::string mark = svg.substr(at, svg.find('>', at) - at);
    const std::size_t points = mark.find("points=\"");
    const std::string list = mark.substr(points, mark.find('"', points + 8) - points);
    if (mark.find("style=\"fill:#000\"") != std::string::npos && std::count(list.begin(), list.end(), ' ') == 2)
      ++arrows;
  }
  EXPECT_EQ(arrows, 1u);
  for (const char* tick : {">0.01</text>", ">10</text>"}) EXPECT_NE(svg.find(tick), std::string::npos) << tick;
}

// Axis values beyond what an axis shows are drawn at its limit, and said so;
// values within it draw without a word.
TEST(Figures, AxisValuesBeyondTheAxisAreWarnedOf) {
  Casp8 dir;
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"--xlim", "1e-40,2"},
       {"ploverix: warning: --xlim: 1e-40 lies beyond the axis's range (1e-30 to 1e+30); it is drawn at 1e-30"}},
      {{"--xlim", "0.5,1e31"},
       {"ploverix: warning: --xlim: 1e+31 lies beyond the axis's range (1e-30 to 1e+30); it is drawn at 1e+30"}},
      {{"--at", "1e-31,1,1e300"},
       {"ploverix: warning: --at: 1e-31 lies beyond the axis's range (1e-30 to 1e+30); it is drawn at 1e-30",
        "ploverix: warning: --at: 1e+300 lies beyond the axis's range (1e-30 to 1e+30); it is drawn at 1e+30"}},
      {{"--xlim", "1e-30,1e30", "--at", "0.5,2"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.at(1));
    std::vector<std::string> args = {"meta", "--forest", "f.svg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("casp8.txt");
    const Result r = runProgram(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::linesOf(r.err), c.warnings);
    EXPECT_NE(readFile(dir / "f.svg").find("</svg>"), std::string::npos);
  }
}

TEST(Figures, SensitivityPanelsBesideTheForestPlot) {
  Casp8 dir;
  const Result r = runProgram(dir.path(), {"meta", "--forest", "plot.v1.svg", "--leave-one-out", "--cumulative",
                                           "casp8.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"casp8.txt", "plot.v1-cumulative.svg",
                                                     "plot.v1-leave-one-out.svg", "plot.v1.svg"}));
  const std::string loo = readFile(dir / "plot.v1-leave-one-out.svg");
  EXPECT_NE(loo.find(">Omitting SEARCH</text>"), std::string::npos);
  EXPECT_NE(readFile(dir / "plot.v1-cumulative.svg").find(">+ GENICA</text>"), std::string::npos);
  // Without --forest, no panel.
  const Result plain = runProgram(dir.path(), {"meta", "--leave-one-out", "--funnel", "u.svg", "casp8.txt"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "u-leave-one-out.svg"));
}

TEST(Figures, InputsThatOnceCrashedThePlotsDraw) {
  Scratch dir;
  const std::string cases[] = {
      // More than eight ticks within one decade (a tick step of 0, a divisor).
      "A 100 100 100 100 100 100\nB 100 100 100 190 100 100\n",
      "A 100 100 100 100 100 100\n",
      "A 1 1 1 1 1 1\nB 1000000 1 1 1 1 1000000\nC 5 5 5 5 5 5\n",
      "A 1e12 1 1 1 1 1e12\nB 1 1 1e12 1e12 1 1\nC 3 4 5 6 7 8\n",
  };
  for (const std::string& input : cases) {
    writeFile(dir / "t.txt", input);
    const Result r = runProgram(dir.path(), {"meta", "--forest", "f.svg", "--funnel", "u.svg", "--leave-one-out",
                                             "--zero-add", "0.5", "t.txt"});
    EXPECT_TRUE(r.status == 0 || r.status == 65) << input << r.err;
    if (r.status == 0) {
      EXPECT_TRUE(startsWith(readFile(dir / "f.svg"), "<?xml")) << input;
    }
  }
}

// Random sets of 3 to 12 realistic studies (controls drawn around a
// frequency, cases shifted by an odds ratio from 0.8 to 1.5), with every
// figure and panel: the run ends normally every time (it once ended by
// SIGFPE on one set in ten).
TEST(Figures, RealisticSetsAlwaysDraw) {
  Scratch dir;
  std::mt19937 random(20);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  for (int set = 0; set < 60 / PLOVERIX_SAMPLE_DIVISOR; ++set) {
    std::string input;
    const int k = 3 + static_cast<int>(uniform(0, 10));
    for (int i = 0; i < k; ++i) {
      const double q = uniform(0.2, 0.6);
      const double n = uniform(100, 2000);
      const double odds = uniform(0.8, 1.5);
      const double qc = q * odds / (1 - q + q * odds);
      input += 'S';
      input += std::to_string(i);
      input += i % 2 == 0 ? " East" : " West";
      for (const double f : {q, qc}) {
        for (const double g : {(1 - f) * (1 - f), 2 * f * (1 - f), f * f}) {
          input += ' ';
          input += std::to_string(static_cast<long>(n * g + 0.5));
        }
      }
      input += '\n';
    }
    writeFile(dir / "t.txt", input);
    const Result r = runProgram(dir.path(), {"meta", "--subgroup", "--forest", "f.svg", "--funnel", "u.svg",
                                             "--leave-one-out", "--cumulative", "--tau2", "REML", "t.txt"});
    ASSERT_EQ(r.status, 0) << input << r.err;
  }
}

#ifndef _WIN32
TEST(Figures, AFigureTooLargeIsReportedAfterTheOtherOutputs) {
  Scratch dir;
  std::string input;
  for (int i = 0; i < 80; ++i) {
    input += 'S';
    input += std::to_string(i);
    input += " 30 40 20 25 45 ";
    input += std::to_string(20 + i % 7);
    input += '\n';
  }
  writeFile(dir / "t.txt", input);
  const Result r = runProgram(dir.path(), {"meta", "-o", "r.txt", "--funnel", "u.svg", "--forest", "f.png", "--dpi",
                                           "2400", "t.txt"});
  EXPECT_EQ(r.status, 70);
  EXPECT_NE(r.err.find("cannot draw 'f.png': a PNG of"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("larger than 32767 pixels a side"), std::string::npos) << r.err;
  EXPECT_TRUE(startsWith(readFile(dir / "r.txt"), "Meta-analysis of 80 studies"));
  EXPECT_TRUE(startsWith(readFile(dir / "u.svg"), "<?xml"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f.png"));
}
#endif

}  // namespace
}  // namespace ploverix::cli
