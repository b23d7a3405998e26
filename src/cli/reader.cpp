// The strict reader of study files. A scanner walks each line once and returns
// the fields it saw (their kind, text and column); the conversion of a field
// to a count is a separate step; every way a line can be malformed becomes one
// InputError naming the line and column.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/format.h"
#include "cli/internal.h"

namespace ploverix::cli {

namespace {

enum class FieldKind {
  Numeric,  // starts like a number (a digit, or a sign or point before a digit)
  Word,     // any other unquoted field
  Quoted,   // a field in double quotes
};

struct Field {
  FieldKind kind;
  std::string_view raw;  // as it stands in the line (quotes included)
  std::int64_t column;           // of its first character
};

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

// Scans one line (without its line end). Columns count code points from 1.
class LineScanner {
 public:
  LineScanner(std::string_view line, std::string_view where, std::int64_t lineNumber)
      : line_(line), where_(where), lineNumber_(lineNumber) {}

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
        // stands for a field that is not there.
        if (result.fields.empty()) fail("a field", describeCharacter(line_.substr(pos_, 1)));
        if (sawDelimiter) fail("a field", "an empty field");
        if (c == ';') {
          otherSeparator = true;
        } else if (isDigit(line_[pos_ - 1]) && pos_ + 1 < line_.size() && isDigit(line_[pos_ + 1]) &&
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
      if (blankSinceField) otherSeparator = true;
      blankSinceField = false;
      result.fields.push_back(c == '"' ? scanQuoted() : scanUnquoted());
      result.endColumn = column_;
      sawDelimiter = false;
    }
    if (sawDelimiter) {
      column_ = delimiterColumn + 1;
      fail("a field after the separator", "the end of the line");
    }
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
      throw InputError(std::string(where_), lineNumber_, column_, "UTF-8 text", hexByte(lead));
    }
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(line_[pos_ + i]);
      if ((next & 0xC0) != 0x80) {
        throw InputError(std::string(where_), lineNumber_, column_, "UTF-8 text", hexByte(lead));
      }
    }
    if (length == 1 && ((lead < 0x20 && lead != '\t') || lead == 0x7F)) {
      throw InputError(std::string(where_), lineNumber_, column_, "a field or a separator",
                       describeCharacter(line_.substr(pos_, 1)));
    }
    return length;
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
    while (pos_ < line_.size() && !endsField(line_[pos_])) {
      if (line_[pos_] == '"') fail("a separator before the double quote", "'\"'");
      advance();
    }
    const std::string_view raw = line_.substr(start, pos_ - start);
    const char first = raw.front();
    const bool numeric =
        isDigit(first) ||
        (raw.size() > 1 && (first == '+' || first == '-' || first == '.') &&
         (isDigit(raw[1]) || (raw[1] == '.' && raw.size() > 2 && isDigit(raw[2]) && first != '.')));
    return Field{numeric ? FieldKind::Numeric : FieldKind::Word, raw, column};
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
      fail("a separator after the closing double quote", describeCharacter(line_.substr(pos_, characterLength())));
    }
    return Field{FieldKind::Quoted, line_.substr(start, pos_ - start), column};
  }

  std::string_view line_;
  std::string_view where_;
  std::int64_t lineNumber_;
  std::size_t pos_ = 0;
  std::int64_t column_ = 1;
};

// What a numeric field is, before it becomes a count.
enum class CountFault {
  None,
  Malformed,  // not a decimal number: "12a", "1.2.3", "1e", "0x10"
  Negative,   // a minus sign
  OutOfRange,  // beyond the range of a double (1e999, 1e-999)
};

// Converts a decimal number: digits with an optional point and fraction (or a
// point and a fraction), an optional exponent, an optional plus sign.
CountFault convertCount(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '-') return CountFault::Negative;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Whole numbers of up to 15 digits are exact in a double and by far the
  // most common counts: read them without the general conversion.
  if (!text.empty() && text.size() <= 15) {
    std::uint64_t whole = 0;
    bool allDigits = true;
    for (const char c : text) {
      if (!isDigit(c)) {
        allDigits = false;
        break;
      }
      whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (allDigits) {
      value = static_cast<double>(whole);
      return CountFault::None;
    }
  }
  // The grammar first: from_chars alone would also take "inf", "nan" and
  // hexadecimal digits.
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return CountFault::Malformed;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return CountFault::Malformed;
  }
  if (i != text.size()) return CountFault::Malformed;
  const auto [end, error] = format::readDecimal(text, value);
  // Out of range: an overflow, or a positive count too small for a double.
  if (error == std::errc::result_out_of_range) return CountFault::OutOfRange;
  if (error != std::errc() || end != text.data() + text.size()) return CountFault::Malformed;
  return CountFault::None;
}

// Throws the located error for a count that could not be converted.
[[noreturn]] void throwCountFault(CountFault fault, std::string where, std::int64_t line, std::int64_t column,
                                  std::string_view raw) {
  switch (fault) {
    case CountFault::Negative:
      throw InputError(std::move(where), line, column, "a non-negative count", show(raw));
    case CountFault::OutOfRange:
      throw InputError(std::move(where), line, column, "a count within the range of a double", show(raw));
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
      field.kind == FieldKind::Numeric ? convertCount(field.raw, value) : CountFault::Malformed;
  if (fault != CountFault::None) throwCountFault(fault, std::string(where), line, field.column, field.raw);
  return value;
}

std::string counts(std::size_t n) { return std::to_string(n) + (n == 1 ? " count" : " counts"); }

// `labels` is the number of label fields a study line starts with (1, or 2
// with subgroups).
bool isHeader(const ScannedLine& scanned, std::size_t labels) {
  if (scanned.fields.front().kind == FieldKind::Numeric) return false;
  // Labels followed by numbers only make a study, not a header: skipping it
  // would lose the file's first study without a word. So does a line with
  // fewer labels than expected and then numbers: the study's reader then
  // names the missing label.
  bool anyNumber = false;
  for (std::size_t i = 1; i < scanned.fields.size(); ++i) {
    const bool number = scanned.fields[i].kind == FieldKind::Numeric;
    anyNumber = anyNumber || number;
    if (i >= labels && !number) return true;
  }
  return !anyNumber;
}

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
  const CountFault fault = field.kind == FieldKind::Numeric ? convertCount(text, value) : CountFault::Malformed;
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

// The reading of study lines once the file's shape is known.
struct LineReader {
  std::string_view where;
  std::size_t genotypes;
  std::size_t expected;  // counts per study; 0 until the first study fixes it
  std::int64_t firstStudyLine;    // the line that fixed `expected`, 0 when -G gave it
  StudyColumns columns = {};
  // With --order-by: the ordering column (from 0), its name, and the number
  // of fields of every line with the line that fixed it (0: not yet).
  std::size_t orderIndex = 0;
  std::string orderColumn = {};
  std::size_t fieldsPerLine = 0;
  std::int64_t fieldsLine = 0;

  // Scans a line into `scanned`; false for a line without fields.
  bool scan(std::string_view line, std::int64_t lineNumber, ScannedLine& scanned) const {
    LineScanner(line, where, lineNumber).scan(scanned);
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
    if (!scanned.fields.empty() && scanned.fields.front().kind != FieldKind::Numeric) {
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

  // Checks the number of counts, the count fields starting at `first`; the
  // first study fixes `expected` when no -G gave it.
  void checkCount(const ScannedLine& scanned, std::size_t first, std::size_t found, std::int64_t lineNumber) {
    const std::string name(where);
    const std::size_t K = genotypes;
    // The column of the count at `countIndex`, or of the end of the fields.
    auto columnOf = [&](std::size_t countIndex) {
      return countIndex < found ? scanned.fields[first + countIndex].column : scanned.endColumn;
    };
    if (expected == 0) {
      // No -G: the first study fixes G, a whole number of groups of K, at least 2.
      if (found < 2 * K) {
        throw InputError(name, lineNumber, columnOf(found),
                         "at least " + counts(2 * K) + " (2 groups of " + std::to_string(K) + " genotypes)",
                         std::to_string(found));
      }
      if (found % K != 0) {
        throw InputError(name, lineNumber, columnOf(found - found % K),
                         "a multiple of " + std::to_string(K) + " counts (" + std::to_string(K) +
                             " genotypes per group)",
                         std::to_string(found));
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

  // The study of a scanned line; the first one fixes `expected` when no -G
  // gave it.
  StudyLine study(const ScannedLine& line, std::int64_t lineNumber) {
    StudyLine study;
    study.line = lineNumber;
    ScannedLine withoutOrder;
    const ScannedLine& scanned = takeOrderColumn(line, lineNumber, study, withoutOrder);
    const std::size_t first = takeLabels(scanned, lineNumber, study);
    study.counts.reserve(scanned.fields.size() - first);
    for (std::size_t i = first; i < scanned.fields.size(); ++i) {
      study.counts.push_back(countOf(scanned.fields[i], where, lineNumber));
    }
    checkCount(scanned, first, study.counts.size(), lineNumber);
    return study;
  }
};

}  // namespace

StudyFile readStudyFile(std::string_view text, std::string_view where, const StudyShape& shape,
                        const StudyColumns& columns) {
  LineSource source(text, std::string(where));
  StudyFile file;
  const auto keep = [&file](StudyLine&& study) { file.studies.push_back(std::move(study)); };
  StudyFile read = readStudyFile(source, shape, columns, keep);
  file.groups = read.groups;
  file.genotypes = read.genotypes;
  file.orderColumn = std::move(read.orderColumn);
  return file;
}

StudyFile readStudyFile(LineSource& source, const StudyShape& shape, const StudyColumns& columns,
                        const std::function<void(StudyLine&&)>& take) {
  const std::string_view where = source.where();
  const auto K = static_cast<std::size_t>(shape.genotypes);
  LineReader reader{where, K, shape.groups ? static_cast<std::size_t>(*shape.groups) * K : 0, 0, columns};
  StudyFile file;
  file.genotypes = shape.genotypes;
  ScannedLine scanned;
  bool firstLine = true;
  std::size_t studies = 0;
  std::vector<std::string_view> lines;
  std::int64_t firstNumber = 0;
  // A window of lines at a time.
  while (source.next(lines, firstNumber)) {
    // Up to the first study, line by line: the first line may be a header and
    // the first study may fix the number of counts.
    std::size_t index = 0;
    for (; index < lines.size() && studies == 0; ++index) {
      const std::int64_t lineNumber = firstNumber + static_cast<std::int64_t>(index);
      if (!reader.scan(lines[index], lineNumber, scanned)) continue;
      if (firstLine) {
        firstLine = false;
        const bool header = isHeader(scanned, columns.subgroups ? 2 : 1);
        if (columns.orderBy) {
          std::tie(reader.orderIndex, reader.orderColumn) = orderColumnOf(
              *columns.orderBy, header ? scanned : ScannedLine{}, std::string(where), header ? lineNumber : 0);
          if (header) {
            reader.fieldsPerLine = scanned.fields.size();
            reader.fieldsLine = lineNumber;
          }
        }
        if (header) continue;
      }
      take(reader.study(scanned, lineNumber));
      ++studies;
    }

    // The other lines in chunks, on several threads for a large file. Each
    // chunk stops at its first fault; the first chunk with a fault holds the
    // file's first fault, which is the one reported.
    struct Chunk {
      std::vector<StudyLine> studies;
      std::optional<InputError> error;
    };
    const std::size_t rest = lines.size() - index;
    const std::size_t bytes =
        index < lines.size() ? static_cast<std::size_t>(lines.back().data() + lines.back().size() - lines[index].data()) : 0;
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
      studies += chunk.studies.size();
      for (StudyLine& study : chunk.studies) take(std::move(study));
    }
  }
  if (studies == 0) throw InputError(std::string(where), 0, 0, "at least one study", "none");
  file.groups = static_cast<int>(reader.expected / K);
  file.orderColumn = reader.orderColumn;
  return file;
}

double readCount(std::string_view text, int position) {
  std::string where = "argument " + std::to_string(position);
  if (text.empty()) throw InputError(std::move(where), 0, 0, "a count", "an empty argument");
  double value = 0;
  const CountFault fault = convertCount(text, value);
  if (fault != CountFault::None) throwCountFault(fault, std::move(where), 0, 0, text);
  return value;
}

}  // namespace ploverix::cli
