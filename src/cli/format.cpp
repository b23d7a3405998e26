// The command line's shared texts of numbers, p-values and methods.
#include "cli/format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "unicode/unicode.h"

namespace ploverix::cli::format {

std::size_t displayWidth(std::string_view text) { return unicode::displayWidth(text); }

// Examples: fixed(2.5, 2) gives "2.50"; fixed(1234567.8, 2) gives "1.235e+06".
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // Beyond a million the digits before the point would widen the columns
  // without telling more.
  if (std::fabs(value) >= 1e6) return fmt::format("{:.3e}", value);
  return fmt::format("{:.{}f}", value, decimals);
}

std::string ratio(double value) {
  if (std::isnan(value) || std::isinf(value)) return fixed(value, 0);
  // Zero stays on the fixed path as "0.000"; 0.005 gives "5.000e-03" and 1.5 gives "1.500".
  if (value != 0 && (std::fabs(value) < 0.01 || std::fabs(value) >= 1e4)) return fmt::format("{:.3e}", value);
  return fixed(value, 3);
}

std::string pValue(double p) {
  if (std::isnan(p)) return "NA";
  // Only values below 1e-4 take the "<" form; 0.00012 still prints as "0.0001".
  if (p < 1e-4) return "<0.0001";
  return fmt::format("{:.4f}", p);
}

std::string pRelation(double p) {
  if (std::isnan(p)) return "NA";
  if (p < 1e-4) return "< 0.0001";
  return "= " + pValue(p);
}

// pRelation alone would give "p NA" for NaN, hence the separate check.
std::string pClause(double p) { return std::isnan(p) ? "p = NA" : "p " + pRelation(p); }

std::string total(double value) {
  // NaN fails the equality and goes to fixed as "NA"; infinity passes it but fails the magnitude
  // test and becomes "Inf". 12.0 gives "12", 12.5 gives "12.50".
  if (value == std::floor(value) && std::fabs(value) < 1e9) return fmt::format("{:.0f}", value);
  return fixed(value, 2);
}

std::string percent(double value) { return std::isnan(value) ? "NA" : fmt::format("{:.1f}%", value); }

std::string interval(std::string_view lower, std::string_view upper) {
  return fmt::format("[{}, {}]", lower, upper);
}

// The shortest form drops a whole number's decimals: 95 gives "95%", 99.5 gives "99.5%".
std::string levelText(double level) { return fmt::format("{}%", level); }

std::string capitalised(std::string text) {
  // Only an ASCII lower-case first byte is changed; anything else is returned as given.
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  }
  return text;
}

std::string csvNumber(double value) {
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  return fmt::format("{}", value);
}

// Always quotes, even text with no comma or quote: a"b becomes "a""b".
std::string csvText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string randomCode(const analysis::MetaResult& pooled) {
  return std::string(analysis::methodCode(pooled.method)) + (pooled.hksj ? ", HKSJ" : "");
}

std::string randomName(const analysis::MetaResult& pooled) {
  return std::string(analysis::methodName(pooled.method)) + (pooled.hksj ? ", Hartung-Knapp-Sidik-Jonkman" : "");
}

std::string contrastOf(analysis::GeneticModel model) {
  // Running text names the allelic contrast's unit; the analysis's short form does not.
  if (model == analysis::GeneticModel::Allelic) return "a vs A alleles";
  return analysis::modelContrast(model);
}

void appendWrapped(std::string& out, std::string_view text, std::size_t width, std::size_t indent,
                   std::size_t column) {
  bool firstWord = true;
  std::size_t start = 0;
  // Words are split at single blanks, and a run of blanks yields empty words that are skipped. The
  // first word is never moved to a new line, even when column already passes width. Example with
  // width 10: "aa bbbb cccc" puts "aa bbbb" on a line of 7, then 7 + 1 + 4 = 11 > 10 starts a new
  // line at indent.
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!firstWord && column + 1 + displayWidth(word) > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (!firstWord) {
      out += ' ';
      ++column;
    }
    out += word;
    column += displayWidth(word);
    firstWord = false;
  }
  // Even empty text yields one line end.
  out += '\n';
}

std::string withinWidth(std::string_view text, std::size_t width) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // Continuation lines are indented two blanks past the line's leading blanks; an all-blank line
    // takes its whole length.
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size()) + 2;
    bool first = true;
    // Example with width 10 and "  alpha beta gamma": indent is 4, the head "  alpha be" is cut at
    // its blank at 7, then "beta" fits in room 6, leaving "    gamma" of 9 columns. The result is
    // "  alpha\n    beta\n    gamma".
    while (displayWidth(line) + (first ? 0 : indent) > width) {
      // The last blank within the width (or just after it), else a cut at the width.
      const std::size_t room = first ? width : (width > indent ? width - indent : 1);
      const std::string_view head = unicode::prefixWithin(line, room);
      std::size_t cut = head.size() < line.size() && line[head.size()] == ' ' ? head.size() : head.rfind(' ');
      // A cut that would leave only leading blanks on the line, or that finds no blank, becomes a
      // hard cut at the width.
      if (cut == std::string_view::npos || cut == 0 || head.find_first_not_of(' ') >= cut) cut = head.size();
      // Keeps the loop moving when prefixWithin returns nothing, which is the case when the first
      // character is wider than room.
      if (cut == 0) cut = 1;
      out.append(line.substr(0, cut));
      out += '\n';
      out.append(indent, ' ');
      line.remove_prefix(cut);
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      first = false;
    }
    out.append(line);
    // A line end is restored only where the input had one, so a final line without one stays
    // without.
    if (end < text.size()) out += '\n';
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

std::string fitLabel(const std::string& label, std::size_t width) {
  if (displayWidth(label) <= width) return label;
  // The cut keeps one column for the "~": width 5 turns "Smith 2004" into "Smit~".
  return std::string(unicode::prefixWithin(label, width > 0 ? width - 1 : 0)) + "~";
}

}  // namespace ploverix::cli::format
