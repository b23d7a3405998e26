// The text report's aligned tables: the first column left-aligned (the
// labels), the others right-aligned, two blanks between columns. Two rules
// hold in every table of the report: a label wider than kLongestLabel
// columns wraps onto continuation lines (never cut), and a column of numbers
// is written in one format.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ploverix::cli::format {

// The widest label column of any table: the longest of the report's own row
// names ("Random effects (REML, HKSJ)") fits; a longer label wraps.
inline constexpr std::size_t kLongestLabel = 27;

// A cell: a text, or a number with its usual text and the text its column
// takes instead when any number of the column needs that (scientific
// notation for a ratio below 0.01 or from 10000 on in magnitude, or for a
// statistic from a million on; two decimals for a count that is not whole).
struct Cell {
  std::string text;
  std::string alternative;  // empty: the text serves in either format
  bool needsAlternative = false;

  // Implicit, so that a row lists its texts as they are.
  Cell(std::string plain) : text(std::move(plain)) {}
  Cell(const char* plain) : text(plain) {}
  Cell(std::string usual, std::string other, bool needsOther)
      : text(std::move(usual)), alternative(std::move(other)), needsAlternative(needsOther) {}
  const std::string& in(bool alternativeFormat) const {
    return alternativeFormat && !alternative.empty() ? alternative : text;
  }
};

// An ORG, odds ratio or limit: three decimals, or in a column that needs it
// four significant digits (5.002e-03); "NA", "Inf", "-Inf" either way.
Cell ratioCell(double value);
// "[lower, upper]" of two ratios, in the column's one format.
Cell intervalCell(double lower, double upper);
// A statistic with `decimals` decimals, or four significant digits in a
// column with one from a million on.
Cell statisticCell(double value, int decimals);
// A count total: a whole number, or two decimals in a column with one that
// is not whole (or from 1e9 on).
Cell countCell(double value);

// A label's lines within `width` columns (at least 3): broken at blanks, a
// word wider than a line cut into pieces; continuation lines start with two
// blanks. One line, the label itself, when it fits.
std::vector<std::string> wrapLabel(const std::string& label, std::size_t width);

// An aligned table. Rows made on demand (generate) are made twice, to
// measure the columns and then to write them, so that a table of a million
// studies never holds its cells.
class TextTable {
 public:
  using Row = std::vector<Cell>;
  explicit TextTable(Row header) { rows_.push_back(std::move(header)); }

  // `count` rows after the header and before the added ones, row i made by
  // make(i).
  void generate(std::size_t count, std::function<Row(std::size_t)> make) {
    generated_ = count;
    make_ = std::move(make);
  }
  void add(Row row) { rows_.push_back(std::move(row)); }

  // Appends the table: the label column as wide as its widest label up to
  // kLongestLabel, each column in its one format; within `maxWidth` columns
  // by one blank between columns instead of two, and last by writing the
  // other columns in blocks one under the other, each after the labels.
  // `spill` (when given) is called after each line.
  void write(std::string& out, const std::function<void()>& spill = {}, std::size_t maxWidth = 80) const;

 private:
  struct Columns {
    std::vector<std::size_t> widths;
    std::vector<bool> alternative;
    std::size_t gap = 2;
  };
  Columns measure(std::size_t maxWidth) const;
  void writeColumns(std::string& out, const std::function<void()>& spill, const Columns& columns, std::size_t first,
                    std::size_t last) const;
  void forEachRow(const std::function<void(const Row&)>& visit) const;

  std::vector<Row> rows_;
  std::size_t generated_ = 0;
  std::function<Row(std::size_t)> make_;
};

}  // namespace ploverix::cli::format
