// The command line's shared texts: numbers, p-values, methods, wrapping.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "cli/format.h"

namespace ploverix::cli::format {
namespace {

// Quiet NaN and infinity feed the cases below, which expect them printed as "NA", "Inf" and "-Inf"
// rather than as the C library's spellings.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Format, Numbers) {
  struct Case {
    const char* what;
    // A std::function column lets plain formatters such as ratio and pValue sit in the same table
    // as lambdas that fix an extra argument.
    std::function<std::string(double)> format;
    double value;
    std::string expected;
  };
  // fixed takes a digit count, so this lambda binds 2 to fit the one-argument column.
  const auto fixed2 = [](double v) { return fixed(v, 2); };
  // Worked edges: ratio turns to exponent form for 0.00123456 and 12345.6 but keeps 1.23456 fixed;
  // pValue prints 0.0001 itself and only smaller values as "<0.0001"; pClause still writes "p = "
  // before NA, while pRelation writes NA alone.
  const Case cases[] = {
      {"fixed", fixed2, 1.005, "1.00"},  // the double below 1.005
      {"fixed", fixed2, -0.004, "-0.00"},
      {"fixed", fixed2, kNaN, "NA"},
      {"fixed", fixed2, kInf, "Inf"},
      {"fixed", fixed2, -kInf, "-Inf"},
      {"ratio", ratio, 1.23456, "1.235"},
      {"ratio", ratio, 0.00123456, "1.235e-03"},
      {"ratio", ratio, 12345.6, "1.235e+04"},
      {"ratio", ratio, 0, "0.000"},
      {"ratio", ratio, kInf, "Inf"},
      {"pValue", pValue, 0.04999, "0.0500"},
      {"pValue", pValue, 0.0001, "0.0001"},
      {"pValue", pValue, 0.00009, "<0.0001"},
      {"pValue", pValue, kNaN, "NA"},
      {"pRelation", pRelation, 0.5, "= 0.5000"},
      {"pRelation", pRelation, 1e-9, "< 0.0001"},
      {"pRelation", pRelation, kNaN, "NA"},
      {"pClause", pClause, 0.5, "p = 0.5000"},
      {"pClause", pClause, 1e-9, "p < 0.0001"},
      {"pClause", pClause, kNaN, "p = NA"},
      {"total", total, 883, "883"},
      {"total", total, 883.5, "883.50"},
      // From 1e9 on, four significant digits: a column keeps its width.
      {"total", total, 1e16, "1.000e+16"},
      {"total", total, 2e14 + 590, "2.000e+14"},
      {"fixed", [](double v) { return fixed(v, 4); }, 1.35e33, "1.350e+33"},
      {"percent", percent, 12.34, "12.3%"},
      {"percent", percent, kNaN, "NA"},
      {"levelText", levelText, 99.5, "99.5%"},
      {"csvNumber", csvNumber, 0.1, "0.1"},
      {"csvNumber", csvNumber, 1.0 / 3, "0.3333333333333333"},
      {"csvNumber", csvNumber, kNaN, "NA"},
      {"csvNumber", csvNumber, -kInf, "-Inf"},
  };
  // A lambda has no name to print, so the message names the formatter through `what` and adds the
  // input value.
  for (const Case& c : cases) EXPECT_EQ(c.format(c.value), c.expected) << c.what << "(" << c.value << ")";
}

// The escaped strings are UTF-8 bytes; the test expects capitalised to leave a word that starts
// with a two-byte letter unchanged.
TEST(Format, Texts) {
  EXPECT_EQ(interval("1.000", "2.000"), "[1.000, 2.000]");
  EXPECT_EQ(capitalised("dominant"), "Dominant");
  EXPECT_EQ(capitalised("\xC3\xA9tude"), "\xC3\xA9tude");
  EXPECT_EQ(csvText("Smith, \"J\""), "\"Smith, \"\"J\"\"\"");
  // Seven bytes but six columns: the two-byte u-umlaut counts once.
  EXPECT_EQ(displayWidth("M\xC3\xBCller"), 6u);
  // At width 6 the label keeps five columns and spends the sixth on the tilde.
  EXPECT_EQ(fitLabel("M\xC3\xBCller 2004", 6), "M\xC3\xBClle~");
  EXPECT_EQ(fitLabel("Lee", 6), "Lee");
  // Ideographs take two columns, a combining accent none.
  EXPECT_EQ(displayWidth("\u674E 2010"), 7u);
  EXPECT_EQ(displayWidth("Jose\u0301"), 4u);
  // Each ideograph is two columns: two of them plus the tilde make 5, and a third would need 7,
  // over the width of 6.
  EXPECT_EQ(fitLabel("\u674E\u674E\u674E\u674E", 6), "\u674E\u674E~");
  EXPECT_EQ(contrastOf(analysis::GeneticModel::Recessive), "aa vs AA+Aa");
}

// Continuation lines are indented two more than the line's own indent, so in the last case width 4
// minus indent 2 leaves room for one ideograph a line.
TEST(Format, LinesWithinTheWidth) {
  const struct {
    std::string text;
    std::size_t width;
    std::string expected;
  } cases[] = {
      {"short\n", 10, "short\n"},
      {"one two three four\n", 10, "one two\n  three\n  four\n"},
      {"  ab cd ef\n", 7, "  ab cd\n    ef\n"},
      {"abcdefghijkl\n", 5, "abcde\n  fgh\n  ijk\n  l\n"},
      {"\u674E\u674E \u674E\u674E\n", 4, "\u674E\u674E\n  \u674E\n  \u674E\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(withinWidth(c.text, c.width), c.expected) << c.text;
}

// Only method and hksj are set on a default MetaResult; the expected code and name depend on
// nothing else.
TEST(Format, MethodNames) {
  struct Case {
    analysis::Tau2Method method;
    bool hksj;
    std::string code;
    std::string name;
  };
  const Case cases[] = {
      {analysis::Tau2Method::DerSimonianLaird, false, "DL", "DerSimonian-Laird"},
      {analysis::Tau2Method::RestrictedMaximumLikelihood, true, "REML, HKSJ",
       "restricted maximum likelihood, Hartung-Knapp-Sidik-Jonkman"},
      {analysis::Tau2Method::PauleMandel, true, "PM, HKSJ", "Paule-Mandel, Hartung-Knapp-Sidik-Jonkman"},
  };
  for (const Case& c : cases) {
    analysis::MetaResult pooled;
    pooled.method = c.method;
    pooled.hksj = c.hksj;
    EXPECT_EQ(randomCode(pooled), c.code);
    EXPECT_EQ(randomName(pooled), c.name);
  }
}

// width bounds every line, indent starts each continuation line, and column says how much of the
// first line is already used.
TEST(Format, Wrapping) {
  struct Case {
    std::string text;
    std::size_t width, indent, column;
    std::string expected;
  };
  const Case cases[] = {
      {"one two three", 80, 0, 0, "one two three\n"},
      {"one two three", 7, 2, 0, "one two\n  three\n"},
      // The first line starts at `column` of a line already begun.
      {"one two three", 11, 4, 4, "one two\n    three\n"},
      // A word longer than the line stands alone; blanks in a row count once.
      {"a  verylongword b", 5, 0, 0, "a\nverylongword\nb\n"},
      // Characters, not bytes.
      {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", 9, 0, 0, "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    // out starts empty for each case, so the expected text is everything appendWrapped added.
    std::string out;
    appendWrapped(out, c.text, c.width, c.indent, c.column);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ploverix::cli::format
