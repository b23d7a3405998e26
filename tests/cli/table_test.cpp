// The text report's tables: one rule for labels (a label wider than the
// limit wraps, in every table alike, whatever the other columns) and one
// number format per column.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/format.h"
#include "cli/table.h"

namespace ploverix::cli::format {
namespace {

TEST(TextTable, LabelsWrapAtTheLimit) {
  struct Case {
    std::string label;
    std::size_t width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Ferguson & Simes 1949", kLongestLabel, {"Ferguson & Simes 1949"}},
      {"Random effects (REML, HKSJ)", kLongestLabel, {"Random effects (REML, HKSJ)"}},
      {"Frimodt-Moller et al 1973, second cohort", kLongestLabel, {"Frimodt-Moller et al 1973,", "  second cohort"}},
      // Continuation lines keep within the width after their indent.
      {"aaaa bbbb cccc dddd", 9, {"aaaa bbbb", "  cccc", "  dddd"}},
      // A word wider than a line is cut into pieces, nothing lost.
      {"Supercalifragilistic 2001", 10, {"Supercalif", "  ragilist", "  ic 2001"}},
      // Wide characters take two columns.
      {"\u674E\u674E\u674E\u674E\u674E \u674E", 6, {"\u674E\u674E\u674E", "  \u674E\u674E", "  \u674E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> lines = wrapLabel(c.label, c.width);
    EXPECT_EQ(lines, c.lines);
    std::string joined;
    for (const std::string& line : lines) joined += line;
    std::string squeezed;
    for (const char ch : c.label) if (ch != ' ') squeezed += ch;
    joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
    EXPECT_EQ(joined, squeezed);
    for (const std::string& line : lines) EXPECT_LE(displayWidth(line), c.width) << line;
  }
}

std::string written(const TextTable& table) {
  std::string out;
  table.write(out);
  return out;
}

// The same long label in a narrow table and in one as wide as the report:
// the same lines in both, never cut.
TEST(TextTable, OneLabelRuleInEveryTable) {
  const std::string label = "Frimodt-Moller et al 1973 (BCG, Madanapalle)";
  TextTable narrow({"Study", "k"});
  narrow.add({label, "12"});
  TextTable wide({"Added", "k", "ORG", "95% CI", "p", "Q", "I^2", "tau^2"});
  wide.add({label, "12", ratioCell(0.45), intervalCell(0.306, 0.664), "<0.0001", statisticCell(162.23, 2), "92.6%",
            statisticCell(0.3515, 4)});
  EXPECT_EQ(written(narrow), "Study                       k\n"
                             "Frimodt-Moller et al 1973  12\n"
                             "  (BCG, Madanapalle)\n");
  // As wide as the report allows: one blank between columns, the label as before.
  const std::string w = written(wide);
  EXPECT_NE(w.find("\nFrimodt-Moller et al 1973 12 0.450 [0.306, 0.664] <0.0001 162.23 92.6% 0.3515\n"
                   "  (BCG, Madanapalle)\n"),
            std::string::npos)
      << w;
  EXPECT_EQ(w.find('~'), std::string::npos);
}

// Each column of numbers in one format: scientific throughout when one
// number needs it, fixed decimals otherwise.
TEST(TextTable, OneNumberFormatPerColumn) {
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    std::vector<std::string> column;
  };
  const Case cases[] = {
      {"ratios", {ratioCell(0.532), ratioCell(1.25)}, {"0.532", "1.250"}},
      {"a small ratio", {ratioCell(0.005002), ratioCell(0.532)}, {"5.002e-03", "5.320e-01"}},
      {"a large ratio", {ratioCell(12345), ratioCell(2)}, {"1.234e+04", "2.000e+00"}},
      {"ratios not finite", {ratioCell(std::nan("")), ratioCell(0.001), ratioCell(0)}, {"NA", "1.000e-03", "0.000e+00"}},
      {"intervals", {intervalCell(0.121, 1.262), intervalCell(0.077, 0.462)}, {"[0.121, 1.262]", "[0.077, 0.462]"}},
      {"an interval's small limit",
       {intervalCell(0.00505, 0.31), intervalCell(0.031, 0.251)},
       {"[5.050e-03, 3.100e-01]", "[3.100e-02, 2.510e-01]"}},
      {"statistics", {statisticCell(0.3378, 4), statisticCell(0, 4)}, {"0.3378", "0.0000"}},
      {"a huge statistic", {statisticCell(1e12, 4), statisticCell(0.0123, 4)}, {"1.000e+12", "1.230e-02"}},
      {"counts", {countCell(262), countCell(176782)}, {"262", "176782"}},
      {"a count not whole", {countCell(262.5), countCell(88)}, {"262.50", "88.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextTable table({"Row", "Value"});
    for (const Cell& cell : c.cells) table.add({"r", cell});
    const std::string out = written(table);
    std::vector<std::string> column;
    for (std::size_t at = out.find('\n') + 1; at < out.size();) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      column.push_back(line.substr(line.find_first_not_of(' ', 1)));
      at = end + 1;
    }
    EXPECT_EQ(column, c.column) << out;
  }
}

}  // namespace
}  // namespace ploverix::cli::format
