// The text report's aligned tables (see table.h).
#include "cli/table.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/format.h"
#include "unicode/unicode.h"

namespace ploverix::cli::format {

namespace {

// Four significant digits in scientific notation, or the text of a value
// that is not finite.
std::string scientific(double value) {
  // fmt's "{:.3e}" writes 12345.678 as "1.235e+04", giving four significant digits.
  return std::isfinite(value) ? fmt::format("{:.3e}", value) : fixed(value, 0);
}

bool needsScientificRatio(double value) {
  // Zero and non-finite values keep the decimal form. A magnitude under 0.01 is flagged because
  // three decimals would lose it: 0.0004 would print as "0.000".
  return std::isfinite(value) && value != 0 && (std::fabs(value) < 0.01 || std::fabs(value) >= 1e4);
}

std::string decimals(double value, int places) {
  return std::isfinite(value) ? fmt::format("{:.{}f}", value, places) : fixed(value, 0);
}

}  // namespace

// The cell holds its decimal text, its scientific text and whether the column should switch to the
// scientific form.
Cell ratioCell(double value) { return {decimals(value, 3), scientific(value), needsScientificRatio(value)}; }

Cell intervalCell(double lower, double upper) {
  // If either bound is out of range, the whole interval switches, because measure picks one form
  // per column for all rows.
  return {interval(decimals(lower, 3), decimals(upper, 3)), interval(scientific(lower), scientific(upper)),
          needsScientificRatio(lower) || needsScientificRatio(upper)};
}

Cell statisticCell(double value, int places) {
  return {decimals(value, places), scientific(value), std::isfinite(value) && std::fabs(value) >= 1e6};
}

Cell countCell(double value) {
  const bool whole = value == std::floor(value) && std::fabs(value) < 1e9;
  // A count is whole only if it is integral and under 1e9. A finite count that is not whole, such
  // as 2.5 or 2e9, flags its column to use the two-place form in every row.
  return {whole ? decimals(value, 0) : fixed(value, 2), fixed(value, 2), std::isfinite(value) && !whole};
}

// Greedy word wrap. Continuation lines are indented by two blanks, so they have two fewer columns
// of room. Example, "alpha beta gamma" at width 10: "alpha beta" fills the first line, and "gamma"
// goes to an indented second line.
std::vector<std::string> wrapLabel(const std::string& label, std::size_t width) {
  if (displayWidth(label) <= width) return {label};
  constexpr std::size_t kIndent = 2;
  std::vector<std::string> lines(1);
  std::string_view rest = label;
  while (!rest.empty()) {
    const std::size_t room = width - (lines.size() > 1 ? kIndent : 0) - displayWidth(lines.back());
    const std::size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    const std::size_t needed = displayWidth(word) + (lines.back().empty() ? 0 : 1);
    if (needed <= room) {
      if (!lines.back().empty()) lines.back() += ' ';
      lines.back() += word;
      // Drops the word and the blank after it. The min covers the last word, which has no blank
      // after it.
      rest.remove_prefix(std::min(word.size() + 1, rest.size()));
    } else if (lines.back().empty()) {
      // A word wider than a whole line: as much of it as fits.
      std::string_view piece = unicode::prefixWithin(word, room);
      // Without this, a character wider than the room would leave rest unchanged, and the loop
      // would keep adding empty lines.
      if (piece.empty()) piece = unicode::prefixWithin(word, room + 1);  // one wide character
      lines.back() += piece;
      rest.remove_prefix(piece.size());
      lines.emplace_back();
    } else {
      lines.emplace_back();
    }
    // Drops one leading blank, such as the second of two blanks, so that a fresh line does not
    // start with it.
    if (lines.back().empty() && !rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  // A split word that ends the label leaves an empty line behind.
  if (lines.back().empty()) lines.pop_back();
  for (std::size_t i = 1; i < lines.size(); ++i) lines[i].insert(0, kIndent, ' ');
  return lines;
}

TextTable::Columns TextTable::measure(std::size_t maxWidth) const {
  // The first row sets the column count, and cells beyond it are ignored.
  const std::size_t n = rows_.front().size();
  std::vector<std::size_t> usual(n, 0), other(n, 0);
  Columns columns{std::vector<std::size_t>(n, 0), std::vector<bool>(n, false), 2};
  forEachRow([&](const Row& row) {
    const std::size_t label = row.empty() ? 0 : displayWidth(row[0].text);
    if (label <= kLongestLabel) {
      usual[0] = std::max(usual[0], label);
    } else {
      // A label wider than the limit takes the width of its widest line.
      for (const std::string& line : wrapLabel(row[0].text, kLongestLabel))
        usual[0] = std::max(usual[0], displayWidth(line));
    }
    for (std::size_t c = 1; c < row.size() && c < n; ++c) {
      usual[c] = std::max(usual[c], displayWidth(row[c].in(false)));
      other[c] = std::max(other[c], displayWidth(row[c].in(true)));
      if (row[c].needsAlternative) columns.alternative[c] = true;
    }
  });
  // A column uses the alternative width if any of its cells asked for the alternative form.
  for (std::size_t c = 0; c < n; ++c) columns.widths[c] = columns.alternative[c] ? other[c] : usual[c];
  std::size_t total = columns.widths[0];
  for (std::size_t c = 1; c < n; ++c) total += columns.widths[c] + 2;
  // The gap is two blanks, or one if the full table would exceed maxWidth; for example, widths 10,
  // 8 and 8 total 30.
  if (total > maxWidth) columns.gap = 1;
  return columns;
}

// Splits the columns into bands that fit beside the label column, and writes each band as a table
// of its own.
void TextTable::write(std::string& out, const std::function<void()>& spill, std::size_t maxWidth) const {
  const Columns columns = measure(maxWidth);
  const std::vector<std::size_t>& widths = columns.widths;
  const auto within = [&](std::size_t first, std::size_t last) {
    std::size_t sum = widths[0];
    for (std::size_t c = first; c < last; ++c) sum += widths[c] + columns.gap;
    return sum <= maxWidth;
  };
  // The first == 1 test still writes a table that has only labels.
  for (std::size_t first = 1; first < widths.size() || first == 1;) {
    std::size_t last = first;
    while (last < widths.size() && (last == first || within(first, last + 1))) ++last;
    if (first > 1) out += '\n';
    writeColumns(out, spill, columns, first, last);
    first = last;
    if (last >= widths.size()) break;
  }
}

// The labels and columns [first, last): a wrapped label's continuation lines
// after its row's line.
void TextTable::writeColumns(std::string& out, const std::function<void()>& spill, const Columns& columns,
                             std::size_t first, std::size_t last) const {
  const std::vector<std::size_t>& widths = columns.widths;
  forEachRow([&](const Row& row) {
    const std::vector<std::string> label = wrapLabel(row[0].text, widths[0]);
    std::string line = label.front();
    // The min keeps the padding count from wrapping below zero.
    line.append(widths[0] - std::min(widths[0], displayWidth(line)), ' ');
    for (std::size_t c = first; c < last && c < row.size(); ++c) {
      const std::string& cell = row[c].in(columns.alternative[c]);
      // Cells are right-aligned.
      line.append(columns.gap + widths[c] - displayWidth(cell), ' ');
      line += cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
    // Continuation lines carry only the label, and spill runs once after each row.
    for (std::size_t i = 1; i < label.size(); ++i) out += label[i] + '\n';
    if (spill) spill();
  });
}

void TextTable::forEachRow(const std::function<void(const Row&)>& visit) const {
  visit(rows_.front());
  // Generated rows are rebuilt by make_ on every pass: once to measure and once per band.
  for (std::size_t i = 0; i < generated_; ++i) visit(make_(i));
  for (std::size_t r = 1; r < rows_.size(); ++r) visit(rows_[r]);
}

}  // namespace ploverix::cli::format
