// The strict reader of study files. A scanner walks each line once and returns
// the fields it saw (their kind, text and column); the conversion of a field
// to a count is a separate step; every way a line can be malformed becomes one
// InputError naming the line and column.
#include <algorithm>
#include <charconv>
#include <functional>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/format.h"
#include "arguments/arguments.h"
#include "cli/internal.h"
#include "unicode/unicode.h"

namespace ploverix::cli {

namespace {

enum class FieldKind {
  Numeric,  // starts like a number (a digit, or a sign or point before a digit)
  Word,     // any other unquoted field
  Quoted,   // a field in double quotes
  Empty,    // nothing between two commas or semicolons (or before the first, after the last)
};

struct Field {
  FieldKind kind;
  std::string_view raw;  // as it stands in the line (quotes included)
  std::int64_t column;   // of its first character
  std::size_t index = 0;  // its place among the line's fields, from 0 (after R's row names)
};

// A missing value: an empty field, NA (as R writes it) or a lone point (as
// Stata and SAS write it).
bool isMissing(const Field& field) {
  return field.kind == FieldKind::Empty ||
         (field.kind == FieldKind::Word && (field.raw == "NA" || field.raw == "."));
}

// The text of a field: a quoted one without its quotes, "" made one quote.
std::string textOf(const Field& field) {
  if (field.kind != FieldKind::Quoted) return std::string(field.raw);
  std::string text;
  for (std::size_t i = 1; i + 1 < field.raw.size(); ++i) {
    text += field.raw[i];
    if (field.raw[i] == '"') ++i;  // the first of a doubled quote
  }
  return text;
}

// What the scanner saw of one line: its fields, and the column just after
// the last one.
struct ScannedLine {
  std::vector<Field> fields;
  std::int64_t endColumn = 1;
  // A comma that joins two digits without blanks ("120,5") on a line whose
  // fields are not separated by commas alone: a decimal comma, or at best an
  // ambiguous line. The column of its first digit, or 0.
  std::int64_t decimalCommaColumn = 0;
  std::string decimalCommaText;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDelimiter(char c) { return c == ',' || c == ';'; }
bool endsField(char c) { return isBlank(c) || isDelimiter(c) || c == '#'; }

// Bytes that are not UTF-8 are most often a file saved in Latin-1 or
// Windows-1252, a spreadsheet's default for "CSV".
constexpr const char* kLatin1Hint =
    "is the file in Latin-1 or Windows-1252? save it as UTF-8, e.g. iconv -f windows-1252 -t utf-8";

// The longest label or name a study file may hold, in characters.
constexpr std::size_t kLongestLabel = 256;

constexpr const char* kHiddenHint =
    "a character that changes how the text around it is shown has no place in a study file";

// The length of the UTF-8 sequence that starts with `lead`, or 0 when `lead`
// cannot start one.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::string hexByte(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

// How a found character is shown in a message.
std::string describeCharacter(std::string_view text) {
  const auto c = static_cast<unsigned char>(text.front());
  if (c == '\t') return "a tab";
  if (c == '\r') return "a carriage return";
  if (c < 0x20 || c == 0x7F) return "control character " + hexByte(c).substr(5);
  return "'" + std::string(text) + "'";
}

// How a field is quoted in a message: short fields whole, long ones cut.
std::string show(std::string_view text) {
  constexpr std::size_t kLongest = 24;
  if (text.size() <= kLongest) return "'" + std::string(text) + "'";
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(text.substr(0, cut)) + "...'";
}

// Whether an unquoted field reads as a number: a digit first, or a sign or
// point before a digit.
bool looksNumeric(std::string_view raw) {
  if (raw.empty()) return false;
  const char first = raw.front();
  return isDigit(first) ||
         (raw.size() > 1 && (first == '+' || first == '-' || first == '.') &&
          (isDigit(raw[1]) || (raw[1] == '.' && raw.size() > 2 && isDigit(raw[2]) && first != '.')));
}

// How the fields of a file are separated, as its first line with fields
// shows: by commas or semicolons (a spreadsheet's CSV, where a blank inside
// a field belongs to it: "Smith 2004,85,43"), or by blanks as well (where
// "Smith 2004 85,5 43" holds a decimal comma, not a label "Smith 2004 85").
// A line is delimited when it has a comma or semicolon outside double quotes
// and none of its delimited fields holds two numbers side by side with only
// blanks between them. Unknown for a line without fields.
enum class Separation { Unknown, Blanks, Delimiters };

Separation separationOf(std::string_view line) {
  bool delimiter = false;
  bool anything = false;
  bool lastNumeric = false;  // the last blank-separated token of the current field read as a number
  bool numbersAdjacent = false;
  std::size_t i = 0;
  while (i < line.size() && line[i] != '#') {
    const char c = line[i];
    if (isBlank(c)) {
      ++i;
      continue;
    }
    if (isDelimiter(c)) {
      delimiter = true;
      lastNumeric = false;
      ++i;
      continue;
    }
    anything = true;
    std::size_t end = i;
    if (c == '"') {
      // A quoted token, its doubled quotes inside it; an unclosed one runs to the end.
      for (++end; end < line.size(); ++end) {
        if (line[end] != '"') continue;
        if (end + 1 < line.size() && line[end + 1] == '"') {
          ++end;
          continue;
        }
        ++end;
        break;
      }
      lastNumeric = false;
    } else {
      while (end < line.size() && !endsField(line[end])) ++end;
      const bool numeric = looksNumeric(line.substr(i, end - i));
      numbersAdjacent = numbersAdjacent || (numeric && lastNumeric);
      lastNumeric = numeric;
    }
    i = std::max(end, i + 1);
  }
  if (!anything) return Separation::Unknown;
  return delimiter && !numbersAdjacent ? Separation::Delimiters : Separation::Blanks;
}

// Scans one line (without its line end). Columns count code points from 1.
// `delimited`: the file's fields are separated by commas or semicolons
// alone, and blanks inside a field belong to it (those around it do not).
class LineScanner {
 public:
  LineScanner(std::string_view line, std::string_view where, std::int64_t lineNumber, bool delimited = false)
      : line_(line), where_(where), lineNumber_(lineNumber), delimited_(delimited) {}

  // Fills `result` (its vector's storage is reused from line to line).
  void scan(ScannedLine& result) {
    result.fields.clear();
    result.endColumn = 1;
    result.decimalCommaColumn = 0;
    result.decimalCommaText.clear();
    bool otherSeparator = false;  // a blank, tab or semicolon between two fields
    bool blankSinceField = false;
    std::int64_t bareCommaColumn = 0;      // the field before the first comma between two digits
    std::string bareCommaText;
    bool sawDelimiter = false;    // a comma or semicolon since the last field
    std::int64_t delimiterColumn = 0;
    while (pos_ < line_.size()) {
      const char c = line_[pos_];
      if (c == '#') break;
      if (isBlank(c)) {
        blankSinceField = !result.fields.empty();
        advance();
        continue;
      }
      if (isDelimiter(c)) {
        // A delimiter at the start of a line or right after another one
        // stands for an empty field (a missing value).
        if (result.fields.empty() || sawDelimiter) result.fields.push_back(Field{FieldKind::Empty, {}, column_});
        if (c == ';') {
          otherSeparator = true;
        } else if (pos_ > 0 && isDigit(line_[pos_ - 1]) && pos_ + 1 < line_.size() && isDigit(line_[pos_ + 1]) &&
                   bareCommaColumn == 0) {
          const Field& before = result.fields.back();
          bareCommaColumn = before.column;
          std::size_t end = pos_ + 1;
          while (end < line_.size() && !endsField(line_[end])) ++end;
          const auto start = static_cast<std::size_t>(before.raw.data() - line_.data());
          bareCommaText = std::string(line_.substr(start, end - start));
        }
        sawDelimiter = true;
        delimiterColumn = column_;
        advance();
        continue;
      }
      if (blankSinceField && !delimited_) otherSeparator = true;
      if (delimited_ && !result.fields.empty() && !sawDelimiter) {
        fail("a separator (',' or ';') before the next field", describeCharacter(line_.substr(pos_, 1)));
      }
      blankSinceField = false;
      result.fields.push_back(c == '"' ? scanQuoted() : scanUnquoted());
      checkLength(result.fields.back());
      result.endColumn = column_;
      sawDelimiter = false;
    }
    if (sawDelimiter) result.fields.push_back(Field{FieldKind::Empty, {}, delimiterColumn + 1});
    if (bareCommaColumn != 0 && otherSeparator) {
      result.decimalCommaColumn = bareCommaColumn;
      result.decimalCommaText = bareCommaText;
    }
  }

 private:
  [[noreturn]] void fail(std::string expected, std::string found) const {
    throw InputError(std::string(where_), lineNumber_, column_, std::move(expected), std::move(found));
  }

  // The length of the character at pos_, after checking it is valid UTF-8 and
  // not a control character.
  int characterLength() const {
    const auto lead = static_cast<unsigned char>(line_[pos_]);
    const int length = sequenceLength(lead);
    if (length == 0 || pos_ + static_cast<std::size_t>(length) > line_.size()) {
      throw InputError(std::string(where_), lineNumber_, column_, "UTF-8 text", hexByte(lead), kLatin1Hint);
    }
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(line_[pos_ + i]);
      if ((next & 0xC0) != 0x80) {
        throw InputError(std::string(where_), lineNumber_, column_, "UTF-8 text", hexByte(lead), kLatin1Hint);
      }
    }
    // The second byte rules out overlong forms, the surrogates U+D800 to
    // U+DFFF and code points above U+10FFFF, none of which is a character.
    if (length > 2) {
      const auto second = static_cast<unsigned char>(line_[pos_ + 1]);
      const char* fault = lead == 0xE0 && second < 0xA0   ? "an overlong UTF-8 form"
                          : lead == 0xED && second > 0x9F ? "a UTF-16 surrogate in UTF-8"
                          : lead == 0xF0 && second < 0x90 ? "an overlong UTF-8 form"
                          : lead == 0xF4 && second > 0x8F ? "a code point above U+10FFFF"
                                                          : nullptr;
      if (fault) {
        throw InputError(std::string(where_), lineNumber_, column_, "UTF-8 text",
                         std::string(fault) + " (" + hexByte(lead) + ")");
      }
    }
    if (length == 1 && ((lead < 0x20 && lead != '\t') || lead == 0x7F)) {
      throw InputError(std::string(where_), lineNumber_, column_, "a field or a separator",
                       describeCharacter(line_.substr(pos_, 1)));
    }
    if (length > 1) refuseHidden();
    return length;
  }

  // A label or a name longer than kLongestLabel characters: refused at its
  // first character, before a million studies' labels fill the memory and
  // the reports.
  void checkLength(const Field& field) const {
    if (field.kind == FieldKind::Numeric || field.raw.size() <= kLongestLabel) return;
    std::size_t length = 0;  // code points of the text, without a quoted field's quotes
    for (const char c : field.raw) length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (field.kind == FieldKind::Quoted) {
      length -= 2;
      for (std::size_t i = 1; i + 1 < field.raw.size(); ++i)
        if (field.raw[i] == '"') --length, ++i;  // a doubled quote is one character
    }
    if (length <= kLongestLabel) return;
    throw InputError(std::string(where_), lineNumber_, field.column,
                     fmt::format("a label of at most {} characters", kLongestLabel),
                     fmt::format("{} characters", length));
  }

  // A C1 control, a bidirectional control or a line separator at pos_ (a
  // valid sequence): refused, for a label holding one would show as
  // something other than it is in every report, or act on the terminal.
  void refuseHidden() const {
    std::size_t at = pos_;
    const char32_t c = unicode::next(line_, at);
    const std::string_view name = unicode::hiddenControl(c);
    if (name.empty()) return;
    throw InputError(std::string(where_), lineNumber_, column_, "a field or a separator",
                     std::string(name) + " " + unicode::codePoint(c), kHiddenHint);
  }

  void advance() {
    const auto c = static_cast<unsigned char>(line_[pos_]);
    // Printable ASCII, by far the most common, needs no further checks.
    pos_ += c >= 0x20 && c < 0x7F ? 1 : static_cast<std::size_t>(characterLength());
    ++column_;
  }

  Field scanUnquoted() {
    const std::size_t start = pos_;
    const std::int64_t column = column_;
    // Delimited, a field runs to the next delimiter and sheds the blanks
    // before it (the scan stops after the last byte that is not blank).
    std::size_t end = pos_;
    std::int64_t endColumn = column_;
    while (pos_ < line_.size() && (delimited_ ? !isDelimiter(line_[pos_]) && line_[pos_] != '#'
                                              : !endsField(line_[pos_]))) {
      if (line_[pos_] == '"') fail("a separator before the double quote", "'\"'");
      const bool blank = isBlank(line_[pos_]);
      advance();
      if (!blank) {
        end = pos_;
        endColumn = column_;
      }
    }
    pos_ = end;
    column_ = endColumn;
    const std::string_view raw = line_.substr(start, end - start);
    return Field{looksNumeric(raw) ? FieldKind::Numeric : FieldKind::Word, raw, column};
  }

  Field scanQuoted() {
    const std::size_t start = pos_;
    const std::int64_t column = column_;
    advance();  // the opening quote
    for (;;) {
      if (pos_ >= line_.size()) {
        column_ = column;
        fail("a closing double quote", "the end of the line");
      }
      if (line_[pos_] == '\t') fail("text within the double quotes", "a tab");
      if (line_[pos_] == '"') {
        advance();
        if (pos_ < line_.size() && line_[pos_] == '"') {
          advance();  // a doubled quote stands for one
          continue;
        }
        break;
      }
      advance();
    }
    if (pos_ < line_.size() && !endsField(line_[pos_])) {
      const bool backslash = pos_ >= 2 && line_[pos_ - 2] == '\\';
      throw InputError(std::string(where_), lineNumber_, column_, "a separator after the closing double quote",
                       describeCharacter(line_.substr(pos_, characterLength())),
                       backslash ? "a double quote inside a quoted field is written \"\", not \\\"" : "");
    }
    return Field{FieldKind::Quoted, line_.substr(start, pos_ - start), column};
  }

  std::string_view line_;
  std::string_view where_;
  std::int64_t lineNumber_;
  bool delimited_;
  std::size_t pos_ = 0;
  std::int64_t column_ = 1;
};

using arguments::CountFault;

// Throws the located error for a count that could not be converted.
[[noreturn]] void throwCountFault(CountFault fault, std::string where, std::int64_t line, std::int64_t column,
                                  std::string_view raw) {
  switch (fault) {
    case CountFault::Negative:
      throw InputError(std::move(where), line, column, "a non-negative count", show(raw));
    case CountFault::OutOfRange:
      throw InputError(std::move(where), line, column, "a count within the range of a double", show(raw));
    case CountFault::TooLarge:
      throw InputError(std::move(where), line, column, "a count of at most 2^53 (9007199254740992)", show(raw),
                       "larger counts are not held exactly");
    case CountFault::None:
    case CountFault::Malformed:
      break;
  }
  throw InputError(std::move(where), line, column, "a count", show(raw));
}

// Converts a field to a count or throws the located error for it.
double countOf(const Field& field, std::string_view where, std::int64_t line) {
  double value = 0;
  const CountFault fault =
      field.kind == FieldKind::Numeric ? arguments::readCount(field.raw, value) : CountFault::Malformed;
  if (fault != CountFault::None) throwCountFault(fault, std::string(where), line, field.column, field.raw);
  return value;
}

std::string counts(std::size_t n) { return std::to_string(n) + (n == 1 ? " count" : " counts"); }

// The ordering column (from 0) that `orderBy` names in `header` (empty when
// the file has none), and its name as people read it.
std::pair<std::size_t, std::string> orderColumnOf(const std::string& orderBy, const ScannedLine& header,
                                                  const std::string& where, std::int64_t headerLine) {
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    if (textOf(header.fields[i]) == orderBy) return {i, orderBy};
  }
  const bool whole = !orderBy.empty() && orderBy.size() <= 6 &&
                     orderBy.find_first_not_of("0123456789") == std::string::npos;
  if (whole && std::stoi(orderBy) >= 1) {
    const auto index = static_cast<std::size_t>(std::stoi(orderBy)) - 1;
    const std::string name = index < header.fields.size() ? textOf(header.fields[index]) : "column " + orderBy;
    return {index, name};
  }
  std::string names;
  for (const Field& field : header.fields) names += (names.empty() ? "" : ", ") + show(textOf(field));
  throw InputError(where, headerLine, 0, "a header field named " + show(orderBy) + " (--order-by)",
                   header.fields.empty() ? std::string("no header") : "the fields " + names,
                   "or give the column's number");
}

// A value of the ordering column: a decimal number, a sign allowed.
double orderValueOf(const Field& field, const std::string& where, std::int64_t line, const std::string& column) {
  double value = 0;
  std::string_view text = field.raw;
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const CountFault fault = field.kind == FieldKind::Numeric ? arguments::readCount(text, value) : CountFault::Malformed;
  if (fault != CountFault::None) {
    throw InputError(where, line, field.column, "a number in the ordering column " + show(column), show(field.raw));
  }
  return negative ? -value : value;
}

}  // namespace

InputError::InputError(std::string where_, std::int64_t line_, std::int64_t column_, std::string expected_,
                       std::string found_, std::string hint_)
    : where(std::move(where_)),
      line(line_),
      column(column_),
      expected(std::move(expected_)),
      found(std::move(found_)),
      hint(std::move(hint_)) {
  text = where;
  if (line > 0) text.append(":").append(std::to_string(line));
  if (column > 0) text.append(":").append(std::to_string(column));
  text.append(": expected ").append(expected).append(", found ").append(found);
  if (!hint.empty()) text.append(" (").append(hint).append(")");
}

namespace {

// Names listed in a message: 'a', 'b', 'c'.
std::string namesOf(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += show(name);
  }
  return text;
}

const char* const kHeaderHint = "--header yes or --header no says whether the first line is a header";

// The columns each --group selector picks among the header's `names`: a
// comma list its named columns; a single name its column or, when no column
// has that name, every column whose name starts with it, in file order.
std::vector<std::vector<std::size_t>> groupIndices(const std::vector<std::string>& selectors,
                                                   const std::vector<std::string>& names, const std::string& where,
                                                   std::int64_t headerLine) {
  auto unknown = [&](const std::string& selector) {
    return InputError(where, headerLine, 0, "a header name or name prefix for --group " + show(selector),
                      "none among the header's names " + namesOf(names));
  };
  std::vector<std::vector<std::size_t>> groups;
  for (const std::string& selector : selectors) {
    std::vector<std::size_t> columns;
    if (selector.find(',') != std::string::npos) {
      std::size_t start = 0;
      for (;;) {
        const std::size_t end = std::min(selector.find(',', start), selector.size());
        const std::string name = selector.substr(start, end - start);
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) throw unknown(name);
        columns.push_back(static_cast<std::size_t>(found - names.begin()));
        if (end == selector.size()) break;
        start = end + 1;
      }
    } else if (const auto found = std::find(names.begin(), names.end(), selector); found != names.end()) {
      columns.push_back(static_cast<std::size_t>(found - names.begin()));
    } else {
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].starts_with(selector)) columns.push_back(i);
    }
    if (columns.empty()) throw unknown(selector);
    groups.push_back(std::move(columns));
  }
  return groups;
}

// The columns of named groups and labels (--group, --label, --subgroup=NAME).
struct Layout {
  std::optional<std::size_t> label;
  std::optional<std::size_t> subgroup;
  std::vector<std::size_t> counts;  // group by group, genotype fastest
};

// The reading of study lines once the file's shape is known.
struct LineReader {
  std::string_view where;
  std::size_t genotypes;
  std::size_t expected;  // counts per study; 0 until the first study fixes it
  std::int64_t firstStudyLine;  // the line that fixed `expected`, 0 when -G or --group gave it
  StudyColumns columns = {};
  std::optional<int> groupsGiven = {};  // -G
  bool genotypesGiven = false;          // -K
  // With --order-by: the ordering column (from 0), its name, and the number
  // of fields of every line with the line that fixed it (0: not yet).
  std::size_t orderIndex = 0;
  std::string orderColumn = {};
  std::size_t fieldsPerLine = 0;
  std::int64_t fieldsLine = 0;
  // The header: its line (0: none), its names, and whether its first field
  // was empty, R's sign of a column of row names, which every line drops.
  std::int64_t headerLine = 0;
  ScannedLine header = {};  // as scanned, until the first study settles it
  std::vector<std::string> headerNames = {};
  std::size_t width = 0;  // the header's fields (0: no header)
  bool rowNames = false;
  std::optional<Layout> layout = {};        // with --group
  std::vector<std::size_t> firstCounts = {};  // the fields the first study's counts came from
  Separation separation = Separation::Unknown;  // settled by the first line with fields

  // Scans a line into `scanned`; false for a line without fields (or of
  // empty fields only). The first line with fields decides the separation.
  bool scan(std::string_view line, std::int64_t lineNumber, ScannedLine& scanned) {
    if (separation == Separation::Unknown) separation = separationOf(line);
    LineScanner(line, where, lineNumber, separation == Separation::Delimiters).scan(scanned);
    normalize(scanned);
    if (scanned.fields.empty()) return false;
    if (scanned.decimalCommaColumn != 0) {
      // Taken as two counts, "120,5" would shift the line's later counts
      // into other cells, and the count of counts may still come out right.
      std::string fixed = scanned.decimalCommaText;
      std::replace(fixed.begin(), fixed.end(), ',', '.');
      throw InputError(std::string(where), lineNumber, scanned.decimalCommaColumn,
                       "a count with '.' as the decimal point", show(scanned.decimalCommaText),
                       "a decimal comma? write " + fixed);
    }
    return true;
  }

  // Drops R's row names and the empty fields that a trailing separator
  // leaves beyond the header's columns, and numbers the fields; a line of
  // empty fields is left without fields.
  void normalize(ScannedLine& scanned) const {
    std::vector<Field>& fields = scanned.fields;
    if (rowNames && !fields.empty()) fields.erase(fields.begin());
    while (fields.size() > width && fields.back().kind == FieldKind::Empty) fields.pop_back();
    if (std::all_of(fields.begin(), fields.end(), [](const Field& f) { return f.kind == FieldKind::Empty; }))
      fields.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].index = i;
  }

  // The name of a column in messages and reports.
  std::string columnName(std::size_t index) const {
    if (index < headerNames.size() && !headerNames[index].empty()) return headerNames[index];
    return "field " + std::to_string(index + 1 + (rowNames ? 1 : 0));
  }

  // Whether the first line is a header: its fields in count positions are
  // names only (a study has numbers only there, missing values aside); with
  // --group, a header has no number at all. An empty first field is R's
  // header over row names.
  bool isHeader(const ScannedLine& scanned, std::int64_t lineNumber) const {
    if (columns.header) return *columns.header;
    const Field& front = scanned.fields.front();
    // A study line starts with its label or a count; R's header over row
    // names starts with an empty field.
    if (front.kind == FieldKind::Numeric && columns.groups.empty()) return false;
    const std::size_t labels = columns.subgroups ? 2 : 1;
    const std::size_t start = !columns.groups.empty() || isEmptyName(front) ? 0 : labels;
    std::vector<const Field*> numbers;
    std::vector<const Field*> words;
    for (std::size_t i = start; i < scanned.fields.size(); ++i) {
      const Field& field = scanned.fields[i];
      if (isMissing(field) || (columns.orderBy && textOf(field) == *columns.orderBy)) continue;
      (field.kind == FieldKind::Numeric ? numbers : words).push_back(&field);
    }
    if (numbers.empty()) return true;
    if (!columns.groups.empty()) {
      throw InputError(std::string(where), lineNumber, numbers.front()->column,
                       "a header naming the columns (--group)", show(numbers.front()->raw), kHeaderHint);
    }
    if (!words.empty()) {
      std::string hint = countHint(scanned, start, words.front()->index);
      hint += hint.empty() ? "a label with blanks needs double quotes; " : "; ";
      throw InputError(std::string(where), lineNumber, words.front()->column,
                       "names only (a header) or counts only (a study) after the label",
                       show(words.front()->raw) + " among numbers", hint + kHeaderHint);
    }
    refuseGenotypeCodes(numbers, lineNumber);
    return false;
  }

  // A first line whose counts read 0 1 2 (or 1 2 3) in every group is more
  // likely a header of genotype codes than a study.
  void refuseGenotypeCodes(const std::vector<const Field*>& numbers, std::int64_t lineNumber) const {
    const std::size_t n = numbers.size();
    if (n < 2 * genotypes || n % genotypes != 0) return;
    for (const std::size_t base : {0, 1}) {
      bool codes = true;
      for (std::size_t i = 0; i < n && codes; ++i) codes = numbers[i]->raw == std::to_string(base + i % genotypes);
      if (codes) {
        throw InputError(std::string(where), lineNumber, numbers.front()->column, "a header or a study",
                         "counts that read like genotype codes", kHeaderHint);
      }
    }
  }

  static bool isEmptyName(const Field& field) {
    return field.kind == FieldKind::Empty || (field.kind == FieldKind::Quoted && field.raw.size() == 2);
  }

  // Takes in the first line; true when it is the header, which the first
  // study then settles.
  bool takeFirstLine(const ScannedLine& scanned, std::int64_t lineNumber) {
    if (!isHeader(scanned, lineNumber)) return false;
    header = scanned;
    headerLine = lineNumber;
    width = scanned.fields.size();
    return true;
  }

  // Before the first study, `first`: the header's columns. An empty first
  // name over a line of as many fields is R's column of row names, which
  // every line then drops.
  void settleHeader(ScannedLine& first, StudyFile& file) {
    if (headerLine == 0) {
      if (!columns.groups.empty())
        throw InputError(std::string(where), 0, 0,
                         "a header naming the columns (--group)", "none", kHeaderHint);
      if (columns.orderBy)
        std::tie(orderIndex, orderColumn) = orderColumnOf(*columns.orderBy, ScannedLine{}, std::string(where), 0);
      return;
    }
    if (isEmptyName(header.fields.front()) && first.fields.size() == header.fields.size()) {
      rowNames = true;
      header.fields.erase(header.fields.begin());
      first.fields.erase(first.fields.begin());
      for (std::size_t i = 0; i < first.fields.size(); ++i) first.fields[i].index = i;
      --width;
      file.notes.push_back("the header's first field is empty: its column, row names as R's write.csv writes "
                           "them, is skipped");
    }
    for (const Field& field : header.fields) headerNames.push_back(textOf(field));
    if (columns.orderBy) {
      std::tie(orderIndex, orderColumn) = orderColumnOf(*columns.orderBy, header, std::string(where), headerLine);
      fieldsPerLine = header.fields.size();
      fieldsLine = headerLine;
    }
    if (!columns.groups.empty()) layOut();
  }

  // The header's column of the name an option gives.
  std::size_t namedColumn(const std::string& name, const char* option) const {
    const auto found = std::find(headerNames.begin(), headerNames.end(), name);
    if (found == headerNames.end()) {
      throw InputError(std::string(where), headerLine, 0, std::string("a header name for ") + option + " " + show(name),
                       "none among the header's names " + namesOf(headerNames));
    }
    return static_cast<std::size_t>(found - headerNames.begin());
  }

  // The named columns (--group, --label, --subgroup=NAME), which fix G and K.
  void layOut() {
    const std::string name(where);
    Layout named;
    if (columns.label) named.label = namedColumn(*columns.label, "--label");
    if (columns.subgroup) named.subgroup = namedColumn(*columns.subgroup, "--subgroup");
    const auto groups = groupIndices(columns.groups, headerNames, name, headerLine);
    std::vector<bool> taken(headerNames.size(), false);
    for (const auto& column : {named.label, named.subgroup, columns.orderBy ? std::optional(orderIndex) : std::nullopt})
      if (column) taken[*column] = true;
    std::string sizes;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::vector<std::string> names;
      for (const std::size_t i : groups[g]) {
        if (taken[i]) {
          throw InputError(name, headerLine, 0, "each column in one group or role",
                           show(headerNames[i]) + " twice (--group " + show(columns.groups[g]) + ")");
        }
        taken[i] = true;
        names.push_back(headerNames[i]);
        named.counts.push_back(i);
      }
      sizes += fmt::format("{}{} for --group {} ({})", g == 0 ? "" : ", ", groups[g].size(), show(columns.groups[g]),
                           namesOf(names));
    }
    const std::size_t K = groups.front().size();
    for (const auto& group : groups) {
      if (group.size() != K || K < 2) {
        throw InputError(name, headerLine, 0, "the same number of columns (genotypes, at least 2) in every group",
                         sizes);
      }
    }
    if (genotypesGiven && K != genotypes) {
      throw InputError(name, headerLine, 0, fmt::format("{} columns per group (-K {})", genotypes, genotypes), sizes);
    }
    if (groupsGiven && static_cast<std::size_t>(*groupsGiven) != groups.size()) {
      throw InputError(name, headerLine, 0, fmt::format("{} --group selectors (-G {})", *groupsGiven, *groupsGiven),
                       std::to_string(groups.size()));
    }
    genotypes = K;
    expected = named.counts.size();
    firstCounts = named.counts;
    layout = std::move(named);
  }

  // With an ordering column: its value into `study`, and the line without
  // that field in `withoutOrder`, which is returned; else the line itself.
  const ScannedLine& takeOrderColumn(const ScannedLine& line, std::int64_t lineNumber, StudyLine& study,
                                     ScannedLine& withoutOrder) {
    if (!columns.orderBy) return line;
    const std::string name(where);
    if (fieldsPerLine == 0) {
      fieldsPerLine = line.fields.size();
      fieldsLine = lineNumber;
    }
    const std::size_t n = line.fields.size();
    if (n != fieldsPerLine || orderIndex >= n) {
      const std::string what = std::to_string(fieldsPerLine) + (fieldsPerLine == 1 ? " field" : " fields");
      throw InputError(name, lineNumber, n > fieldsPerLine ? line.fields[fieldsPerLine].column : line.endColumn,
                       orderIndex >= fieldsPerLine ? "a field in column " + std::to_string(orderIndex + 1) +
                                                         " (--order-by)"
                                                   : what,
                       std::to_string(n),
                       fieldsLine == lineNumber ? std::string("--order-by needs the same fields on every line")
                                                : "as on line " + std::to_string(fieldsLine) +
                                                      "; --order-by needs the same fields on every line");
    }
    study.orderValue = orderValueOf(line.fields[orderIndex], name, lineNumber, orderColumn);
    withoutOrder = line;
    withoutOrder.fields.erase(withoutOrder.fields.begin() + static_cast<std::ptrdiff_t>(orderIndex));
    return withoutOrder;
  }

  // The study's label and (with subgroups) its subgroup's into `study`;
  // returns the index of the first count field.
  std::size_t takeLabels(const ScannedLine& scanned, std::int64_t lineNumber, StudyLine& study) const {
    std::size_t first = 0;
    const bool label = !scanned.fields.empty() && scanned.fields.front().kind != FieldKind::Numeric &&
                       !isMissing(scanned.fields.front());
    if (label) {
      study.label = textOf(scanned.fields.front());
      first = 1;
    }
    if (!columns.subgroups) return first;
    if (first == 0 || scanned.fields.size() < 2 || scanned.fields[1].kind == FieldKind::Numeric) {
      const bool hasField = scanned.fields.size() > first;
      throw InputError(std::string(where), lineNumber, hasField ? scanned.fields[first].column : scanned.endColumn,
                       first == 0 ? "a study label and a subgroup label before the counts (--subgroup)"
                                  : "a subgroup label after the study label (--subgroup)",
                       hasField ? show(scanned.fields[first].raw) : std::string("the end of the line"));
    }
    study.subgroup = textOf(scanned.fields[1]);
    return 2;
  }

  // A hint for a count field that is a word: after a label, the label's
  // other words standing unquoted.
  static std::string countHint(const ScannedLine& scanned, std::size_t first, std::size_t bad) {
    if (first == 0 || bad != first || scanned.fields[bad].kind != FieldKind::Word) return {};
    std::string label = textOf(scanned.fields.front());
    for (std::size_t i = 1; i < scanned.fields.size() && scanned.fields[i].kind == FieldKind::Word; ++i)
      label += " " + std::string(scanned.fields[i].raw);
    return "a label with blanks needs double quotes: \"" + label + "\"";
  }

  // The counts of `fields` into `study`. The first missing one is noted in
  // `study` with --drop-incomplete, else it is an error.
  void takeCounts(const std::vector<const Field*>& fields, std::int64_t lineNumber, StudyLine& study) const {
    study.counts.reserve(fields.size());
    for (const Field* field : fields) {
      if (!isMissing(*field)) {
        study.counts.push_back(countOf(*field, where, lineNumber));
        continue;
      }
      study.counts.push_back(0);
      if (study.missingColumn != 0) continue;
      study.missingColumn = field->column;
      study.missingName = columnName(field->index);
      if (!columns.dropIncomplete) {
        throw InputError(std::string(where), lineNumber, field->column,
                         fmt::format("a count in column {}{}", show(study.missingName),
                                     study.label.empty() ? "" : " of study " + show(study.label)),
                         field->kind == FieldKind::Empty ? "an empty field (a missing value)"
                                                         : "the missing value " + show(field->raw),
                         "--drop-incomplete leaves out the studies with a missing count");
      }
    }
  }

  // Checks the number of counts found, whose columns are `columns` (the end
  // of the line after them); the first study fixes `expected` when no -G gave
  // it.
  void checkCount(const std::vector<std::int64_t>& countColumns, std::int64_t endColumn, std::int64_t lineNumber) {
    const std::string name(where);
    const std::size_t K = genotypes;
    const std::size_t found = countColumns.size();
    auto columnOf = [&](std::size_t i) { return i < found ? countColumns[i] : endColumn; };
    // Two counts per group (allele counts) read with the default K = 3.
    const std::string alleles =
        K != 2 && found % 2 == 0 && found >= 4 && !genotypesGiven ? "allele counts? give -K 2" : "";
    if (expected == 0) {
      // No -G: the first study fixes G, a whole number of groups of K, at least 2.
      if (found < 2 * K) {
        throw InputError(name, lineNumber, columnOf(found),
                         "at least " + counts(2 * K) + " (2 groups of " + std::to_string(K) + " genotypes)",
                         std::to_string(found), alleles);
      }
      if (found % K != 0) {
        throw InputError(name, lineNumber, columnOf(found - found % K),
                         "a multiple of " + std::to_string(K) + " counts (" + std::to_string(K) +
                             " genotypes per group)",
                         std::to_string(found), alleles);
      }
      expected = found;
      firstStudyLine = lineNumber;
    } else if (found != expected) {
      std::string hint;
      if (firstStudyLine != 0) {
        hint = "the first study, on line " + std::to_string(firstStudyLine) + ", has " + std::to_string(expected);
      }
      throw InputError(name, lineNumber, columnOf(expected), counts(expected), std::to_string(found), hint);
    }
  }

  // The study of a line with named columns: the header's fields, each in its
  // role.
  StudyLine namedStudy(const ScannedLine& line, std::int64_t lineNumber) const {
    const std::size_t n = line.fields.size();
    if (n != width) {
      throw InputError(std::string(where), lineNumber, n > width ? line.fields[width].column : line.endColumn,
                       fmt::format("{} fields, as the header on line {} has", width, headerLine), std::to_string(n),
                       n > width ? "a label with blanks needs double quotes" : "");
    }
    StudyLine study;
    study.line = lineNumber;
    if (layout->label) study.label = textOf(line.fields[*layout->label]);
    if (layout->subgroup) study.subgroup = textOf(line.fields[*layout->subgroup]);
    if (columns.orderBy)
      study.orderValue = orderValueOf(line.fields[orderIndex], std::string(where), lineNumber, orderColumn);
    std::vector<const Field*> fields;
    for (const std::size_t i : layout->counts) fields.push_back(&line.fields[i]);
    takeCounts(fields, lineNumber, study);
    return study;
  }

  // The study of a scanned line; the first one fixes `expected` when no -G
  // gave it.
  StudyLine study(const ScannedLine& line, std::int64_t lineNumber) {
    if (layout) return namedStudy(line, lineNumber);
    StudyLine study;
    study.line = lineNumber;
    ScannedLine withoutOrder;
    const ScannedLine& scanned = takeOrderColumn(line, lineNumber, study, withoutOrder);
    const std::size_t first = takeLabels(scanned, lineNumber, study);
    std::vector<const Field*> fields;
    std::vector<std::int64_t> countColumns;
    for (std::size_t i = first; i < scanned.fields.size(); ++i) {
      const Field& field = scanned.fields[i];
      if (field.kind != FieldKind::Numeric && !isMissing(field)) {
        throw InputError(std::string(where), lineNumber, field.column, "a count", show(field.raw),
                         countHint(scanned, first, i));
      }
      fields.push_back(&field);
      countColumns.push_back(field.column);
    }
    takeCounts(fields, lineNumber, study);
    checkCount(countColumns, scanned.endColumn, lineNumber);
    if (firstCounts.empty())
      for (const Field* field : fields) firstCounts.push_back(field->index);
    return study;
  }

  // Each group's columns, as the first study took them.
  std::vector<std::vector<std::string>> groupColumns() const {
    std::vector<std::vector<std::string>> groups;
    for (std::size_t i = 0; i < firstCounts.size(); ++i) {
      if (i % genotypes == 0) groups.emplace_back();
      groups.back().push_back(columnName(firstCounts[i]));
    }
    return groups;
  }
};

}  // namespace

StudyFile readStudyFile(std::string_view text, std::string_view where, const StudyShape& shape,
                        const StudyColumns& columns) {
  LineSource source(text, std::string(where));
  StudyFile file;
  const auto keep = [&file](StudyLine&& study) { file.studies.push_back(std::move(study)); };
  StudyFile read = readStudyFile(source, shape, columns, keep);
  read.studies = std::move(file.studies);
  return read;
}

StudyFile readStudyFile(LineSource& source, const StudyShape& shape, const StudyColumns& columns,
                        const std::function<void(StudyLine&&)>& take) {
  const std::string_view where = source.where();
  const auto K = static_cast<std::size_t>(shape.genotypes);
  LineReader reader{where, K, shape.groups ? static_cast<std::size_t>(*shape.groups) * K : 0, 0, columns,
                    shape.groups, shape.genotypesGiven};
  StudyFile file;
  // A study with a missing count is left out (--drop-incomplete; without it
  // the reader has stopped at it) and listed.
  std::size_t studies = 0;
  const auto keep = [&](StudyLine&& study) {
    if (study.missingColumn != 0) {
      file.dropped.push_back(DroppedStudy{study.label, study.line, study.missingName});
      return;
    }
    take(std::move(study));
    ++studies;
  };
  ScannedLine scanned;
  bool firstLine = true;
  bool settled = false;
  std::vector<std::string_view> lines;
  std::int64_t firstNumber = 0;
  // A window of lines at a time.
  while (source.next(lines, firstNumber)) {
    // Up to the first study, line by line: the first line may be a header and
    // the first study may fix the number of counts.
    std::size_t index = 0;
    for (; index < lines.size() && !settled; ++index) {
      const std::int64_t lineNumber = firstNumber + static_cast<std::int64_t>(index);
      if (!reader.scan(lines[index], lineNumber, scanned)) continue;
      if (firstLine) {
        firstLine = false;
        if (reader.takeFirstLine(scanned, lineNumber)) continue;
      }
      reader.settleHeader(scanned, file);
      settled = true;
      keep(reader.study(scanned, lineNumber));
    }

    // The other lines in chunks, on several threads for a large file. Each
    // chunk stops at its first fault; the first chunk with a fault holds the
    // file's first fault, which is the one reported.
    struct Chunk {
      std::vector<StudyLine> studies;
      std::optional<InputError> error;
    };
    const std::size_t rest = lines.size() - index;
    const std::size_t bytes = index < lines.size() ? static_cast<std::size_t>(lines.back().data() +
                                                                              lines.back().size() - lines[index].data())
                                                   : 0;
    std::vector<Chunk> chunks(chunkCount(rest, bytes));
    forEachChunk(chunks.size(), [&](std::size_t c) {
      const std::size_t begin = index + rest * c / chunks.size();
      const std::size_t end = index + rest * (c + 1) / chunks.size();
      LineReader local = reader;
      ScannedLine line;
      try {
        for (std::size_t i = begin; i < end; ++i) {
          const std::int64_t lineNumber = firstNumber + static_cast<std::int64_t>(i);
          if (local.scan(lines[i], lineNumber, line)) chunks[c].studies.push_back(local.study(line, lineNumber));
        }
      } catch (const InputError& error) {
        chunks[c].error = error;
      }
    });
    for (Chunk& chunk : chunks) {
      if (chunk.error) throw *chunk.error;
      for (StudyLine& study : chunk.studies) keep(std::move(study));
    }
  }
  if (!columns.groups.empty() && reader.headerLine == 0)
    throw InputError(std::string(where), 0, 0, "a header naming the columns (--group)", "none");
  if (studies == 0 && file.dropped.empty()) throw InputError(std::string(where), 0, 0, "at least one study", "none");
  if (studies == 0) {
    throw InputError(std::string(where), 0, 0, "at least one study with every count",
                     "none (--drop-incomplete left out all " + std::to_string(file.dropped.size()) + ")");
  }
  file.genotypes = static_cast<int>(reader.genotypes);
  file.groups = static_cast<int>(reader.expected / reader.genotypes);
  file.orderColumn = reader.orderColumn;
  file.groupColumns = reader.groupColumns();
  return file;
}

double readCount(std::string_view text, int position) {
  std::string where = "argument " + std::to_string(position);
  if (text.empty()) throw InputError(std::move(where), 0, 0, "a count", "an empty argument");
  double value = 0;
  const CountFault fault = arguments::readCount(text, value);
  if (fault != CountFault::None) throwCountFault(fault, std::move(where), 0, 0, text);
  return value;
}

}  // namespace ploverix::cli
