// List-directed input: cutting the input into values as it streams past (only
// a window of it is held, never a whole record), the scanner of numeric
// tokens, and the conversion of a token to the type of its target.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "textio/connection.h"

namespace ploverix::textio {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSign(char c) { return c == '+' || c == '-'; }
bool isExponentLetter(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}
bool isLogicalLetter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }

// Ends a logical value or a character constant.
bool endsValue(char c) { return isBlank(c) || c == ',' || c == '/'; }
// Ends a numeric token (an asterisk ends the digits of a repeat count).
bool endsNumber(char c) { return endsValue(c) || c == ')' || c == '*'; }

// Every way a numeric token can be malformed. All of them are the syntax error (59).
enum class TokenFault {
  None,
  NoDigit,               // a sign or a point alone, or nothing at all
  SecondPoint,           // [1.2.3]
  SecondExponent,        // [1E2E3]
  ExponentBeforeDigits,  // [E5], [.E5]
  SignAfterSign,         // [--1], [1E+-2]
  EndsWithSign,          // [+], [1.5-], [1E-]
  ExponentWithoutDigits, // [1E]
  StrayCharacter,        // a letter or any other byte the syntax does not allow
};

// What the scanner saw in a numeric token: the digit spans and the exponent.
struct NumberToken {
  bool negative = false;
  std::string_view integerDigits;   // before the point
  std::string_view fractionDigits;  // after the point
  bool hasPoint = false;
  bool hasExponent = false;
  bool exponentNegative = false;
  std::string_view exponentDigits;
  TokenFault fault = TokenFault::None;
};

std::string_view takeDigits(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  return text.substr(start, i - start);
}

// Scans `text`, one whole token: [sign] digits [. digits] [exponent], where the
// exponent is a letter E, D or Q with an optional sign and digits, or a sign
// and digits directly after the mantissa ([1.5-3]).
NumberToken scanNumber(std::string_view text) {
  NumberToken token;
  std::size_t i = 0;
  const auto fault = [&token](TokenFault f) {
    token.fault = f;
    return token;
  };
  if (i < text.size() && isSign(text[i])) token.negative = text[i++] == '-';
  if (i < text.size() && isSign(text[i])) return fault(TokenFault::SignAfterSign);
  token.integerDigits = takeDigits(text, i);
  if (i < text.size() && text[i] == '.') {
    token.hasPoint = true;
    ++i;
    token.fractionDigits = takeDigits(text, i);
  }
  const bool anyDigit = !token.integerDigits.empty() || !token.fractionDigits.empty();
  if (i == text.size()) {
    if (anyDigit) return token;
    return fault(i > 0 && isSign(text[i - 1]) ? TokenFault::EndsWithSign : TokenFault::NoDigit);
  }
  const char c = text[i];
  if (c == '.') return fault(TokenFault::SecondPoint);
  if (!anyDigit) {
    if (isExponentLetter(c)) return fault(TokenFault::ExponentBeforeDigits);
    if (isSign(c)) return fault(TokenFault::SignAfterSign);
    return fault(TokenFault::StrayCharacter);
  }
  if (isExponentLetter(c) || isSign(c)) {
    token.hasExponent = true;
    bool signGiven = false;
    if (isExponentLetter(c)) ++i;
    if (i < text.size() && isSign(text[i])) {
      token.exponentNegative = text[i++] == '-';
      signGiven = true;
    }
    if (i < text.size() && isSign(text[i])) return fault(TokenFault::SignAfterSign);
    token.exponentDigits = takeDigits(text, i);
    if (token.exponentDigits.empty()) {
      if (i == text.size()) {
        return fault(signGiven ? TokenFault::EndsWithSign : TokenFault::ExponentWithoutDigits);
      }
      if (isExponentLetter(text[i])) return fault(TokenFault::SecondExponent);
      return fault(TokenFault::StrayCharacter);
    }
    if (i == text.size()) return token;
    if (isExponentLetter(text[i])) return fault(TokenFault::SecondExponent);
    if (text[i] == '.') return fault(TokenFault::SecondPoint);
    if (isSign(text[i])) return fault(TokenFault::SignAfterSign);
    return fault(TokenFault::StrayCharacter);
  }
  return fault(TokenFault::StrayCharacter);
}

// Every way a read can meet a value it cannot store, and its catalogue number.
enum class ReadFault {
  None,
  MalformedNumber,     // a numeric token the syntax does not allow (TokenFault)
  BadRepeatCount,      // r* with r zero or beyond the 32-bit range
  AsteriskAfterValue,  // an asterisk after anything but a bare count: [1.5*2], [2*3*4]
  ValueTooLong,        // a token longer than any number needs (kMaxValueBytes)
  CharacterConstant,   // a quoted string for a numeric target
  OutOfRange,          // a number beyond the range of its target
};

IoErrorNumber catalogueNumber(ReadFault fault) {
  switch (fault) {
    case ReadFault::MalformedNumber:
    case ReadFault::BadRepeatCount:
    case ReadFault::AsteriskAfterValue:
      return IoErrorNumber::SyntaxError;
    case ReadFault::None:
    case ReadFault::ValueTooLong:
    case ReadFault::CharacterConstant:
    case ReadFault::OutOfRange:
      break;
  }
  return IoErrorNumber::ConversionError;
}

// The decimal value of a well-formed token rounded to nearest (ties to even)
// in the floating type T. `overflow` is set when the value rounds beyond T's
// range; a value too small for T becomes a signed zero or a subnormal.
template <typename T>
T decimalValue(const NumberToken& token, bool& overflow) {
  overflow = false;
  const T zero = token.negative ? -T{0} : T{0};

  // Exponent, saturated: beyond a billion the value over- or underflows
  // whatever the digits are, since a record holds far fewer digits.
  std::int64_t exponent = 0;
  for (char c : token.exponentDigits) {
    exponent = exponent * 10 + (c - '0');
    if (exponent > 1'000'000'000) exponent = 1'000'000'000;
  }
  if (token.exponentNegative) exponent = -exponent;

  // value = digits x 10^(exponent - number of fraction digits), digits being
  // the integer and fraction digits side by side; leading and trailing zeros
  // only move the decimal exponent.
  const std::string_view a = token.integerDigits;
  const std::string_view b = token.fractionDigits;
  const std::size_t total = a.size() + b.size();
  const auto digitAt = [&](std::size_t k) { return k < a.size() ? a[k] : b[k - a.size()]; };
  std::size_t first = 0;
  while (first < total && digitAt(first) == '0') ++first;
  if (first == total) return zero;
  std::size_t last = total - 1;
  while (digitAt(last) == '0') --last;
  const std::size_t count = last - first + 1;
  // Decimal exponent of the leading significant digit.
  const std::int64_t leading = exponent - static_cast<std::int64_t>(b.size()) +
                               static_cast<std::int64_t>(total - 1 - first);

  constexpr int maxExponent = std::numeric_limits<T>::max_exponent10;   // 38 or 308
  constexpr int minExponent = std::numeric_limits<T>::min_exponent10 -  // -37 or -307,
                              (std::numeric_limits<T>::digits10 + 3);   // minus the subnormal span
  if (leading > maxExponent) {  // at least 10^(max+1): beyond the largest finite value
    overflow = true;
    return zero;
  }
  if (leading < minExponent - 2) return zero;  // below a tenth of the smallest subnormal

  // A midpoint between two neighbouring values of T has at most about 770
  // significant digits (112 for float); digits beyond kKeep are replaced by a
  // single 1, which keeps the value strictly between the same two neighbours
  // of the truncated digits and so rounds the same way.
  constexpr std::size_t kKeep = sizeof(T) == 4 ? 160 : 800;
  std::string text;
  text.reserve(std::min(count, kKeep + 1) + 16);
  if (token.negative) text += '-';
  for (std::size_t k = first; k <= last && k < first + kKeep; ++k) {
    text += digitAt(k);
    if (k == first) text += '.';
  }
  if (count > kKeep) text += '1';
  text += 'e';
  text += std::to_string(leading);

  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports a range error only for a result of infinity or zero.
    overflow = leading > 0;
    return zero;
  }
  return value;
}

ReadFault toFloat(std::string_view text, float& out) {
  // The writer's fields for the non-finite values read back.
  if (text == "NaN") {
    out = std::numeric_limits<float>::quiet_NaN();
    return ReadFault::None;
  }
  if (text == "Infinity" || text == "+Infinity" || text == "-Infinity") {
    out = text.front() == '-' ? -std::numeric_limits<float>::infinity()
                              : std::numeric_limits<float>::infinity();
    return ReadFault::None;
  }
  const NumberToken token = scanNumber(text);
  if (token.fault != TokenFault::None) return ReadFault::MalformedNumber;

  // Fast path: at most 7 digits and no exponent. The digits form an integer
  // below 2^24 and 10^f (f <= 7) is exact in float too, so one float division
  // of exact operands is the correctly rounded quotient.
  if (!token.hasExponent && token.integerDigits.size() + token.fractionDigits.size() <= 7) {
    std::int32_t digits = 0;
    for (char c : token.integerDigits) digits = digits * 10 + (c - '0');
    for (char c : token.fractionDigits) digits = digits * 10 + (c - '0');
    static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
    const float magnitude = static_cast<float>(digits) / kPowers[token.fractionDigits.size()];
    out = token.negative ? -magnitude : magnitude;
    return ReadFault::None;
  }
  bool overflow = false;
  const float value = decimalValue<float>(token, overflow);
  if (overflow) return ReadFault::OutOfRange;
  out = value;
  return ReadFault::None;
}

ReadFault toInteger(std::string_view text, std::int32_t& out) {
  const NumberToken token = scanNumber(text);
  if (token.fault != TokenFault::None) return ReadFault::MalformedNumber;
  if (!token.hasPoint && !token.hasExponent) {
    // Digits with an optional sign: the exact value, or an error when it is
    // outside the 32-bit range.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (char c : token.integerDigits) {
      magnitude = magnitude * 10 + (c - '0');
      if (magnitude > kLimit) return ReadFault::OutOfRange;
    }
    const std::int64_t value = token.negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return ReadFault::OutOfRange;
    out = static_cast<std::int32_t>(value);
    return ReadFault::None;
  }
  // A point or an exponent: the value as a double, truncated toward zero to a
  // 64-bit integer whose low 32 bits are stored. A double outside the 64-bit
  // range (infinity included, for a value beyond the double range) becomes
  // -2^63, as the processor's truncating conversion gives it, so the low 32
  // bits are 0 and no undefined conversion is ever made.
  bool overflow = false;
  const double value = decimalValue<double>(token, overflow);
  constexpr double kTwoTo63 = 9223372036854775808.0;
  std::int64_t whole = std::numeric_limits<std::int64_t>::min();
  if (!overflow && value >= -kTwoTo63 && value < kTwoTo63) {
    whole = static_cast<std::int64_t>(value);
  }
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
  return ReadFault::None;
}

// A value token is held whole in the input window, so its length is bounded.
// No number needs anywhere near this many characters (a float is settled by
// its first 112 significant digits, a double by its first 770), so a longer
// token is a conversion error, unless the part seen already breaks the syntax.
constexpr std::size_t kMaxValueBytes = 4096;
static_assert(kMaxValueBytes + 3 <= kInputWindowBytes);

// What a token cut off at kMaxValueBytes means: its beginning may already be
// malformed whatever follows (a letter, a second point), which is the syntax
// error that the whole token would have been; otherwise it is too long.
ReadFault tooLongFault(std::string_view beginning) {
  switch (scanNumber(beginning).fault) {
    case TokenFault::SecondPoint:
    case TokenFault::SecondExponent:
    case TokenFault::ExponentBeforeDigits:
    case TokenFault::SignAfterSign:
    case TokenFault::StrayCharacter:
      return ReadFault::MalformedNumber;
    case TokenFault::None:
    case TokenFault::NoDigit:
    case TokenFault::EndsWithSign:
    case TokenFault::ExponentWithoutDigits:
      break;
  }
  return ReadFault::ValueTooLong;
}

constexpr int kEndOfInput = -1;

}  // namespace

enum class ListRead::ValueKind { Null, End, Logical, Character, Token, TooLong };

struct ListRead::Value {
  ValueKind kind;
  std::string_view token;  // Token: the numeric token; TooLong: its first kMaxValueBytes
  bool truth = false;      // Logical
};

namespace {

ReadFault convert(std::string_view token, float& out) { return toFloat(token, out); }
ReadFault convert(std::string_view token, std::int32_t& out) { return toInteger(token, out); }

}  // namespace

// Inlined into its callers so that the traceback starts at the routine that met the error.
[[gnu::always_inline]] inline void ListRead::fail(IoErrorNumber number) const {
  throw IoError(number, connection_->unit, connection_->name);
}

ListRead::ListRead(int unit)
    : connection_(&connectionFor(unit, IoErrorNumber::ReadError)) {
  // Every read starts on a new record: what an earlier read left of its last
  // record is passed over.
  passRestOfRecord(*connection_);
  if (!startRecord()) fail(IoErrorNumber::EndOfFile);
}

ListRead::~ListRead() = default;

// The steps of a read are inlined into get(): they hand small structs back and
// forth for every value, which as calls cost more than the scanning itself.
[[gnu::always_inline]] inline int ListRead::peek(std::size_t offset) {
  Connection& c = *connection_;
  while (c.pos + offset >= c.end) {
    if (!readMore(c)) return kEndOfInput;
  }
  return static_cast<unsigned char>(c.window[c.pos + offset]);
}

[[gnu::always_inline]] inline bool ListRead::endsRecord(int byte, std::size_t offset) {
  // A carriage return ends the record only directly before its line feed.
  return byte == '\n' || byte == kEndOfInput || (byte == '\r' && peek(offset + 1) == '\n');
}

bool ListRead::startRecord() {
  Connection& c = *connection_;
  const int first = peek(0);
  if (first == kEndOfInput) return false;
  // A record of one Ctrl+Z is the end of the input, not data.
  if (first == '\x1a' && endsRecord(peek(1), 1)) {
    c.inRecord = true;
    passRestOfRecord(c);
    return false;
  }
  c.inRecord = true;
  return true;
}

bool ListRead::nextRecord() {
  Connection& c = *connection_;
  const int byte = peek(0);
  if (byte == kEndOfInput) return false;
  c.pos += byte == '\r' ? 2 : 1;
  c.inRecord = false;
  return startRecord();
}

[[gnu::always_inline]] inline ListRead::Value ListRead::nextValue() {
  if (ended_) return {ValueKind::End, {}, false};
  if (repeatLeft_ > 0) {
    --repeatLeft_;
    return {static_cast<ValueKind>(repeatKind_), repeatToken_, repeatTruth_};
  }
  const ValueKind found = passSeparators();
  if (found != ValueKind::Token) return {found, {}, false};
  const std::int64_t repeat = takeRepeatCount();
  if (repeat == 0) return {ValueKind::Null, {}, false};  // r*: null values
  commaIsSeparator_ = true;
  if (repeat == 1) return takeValue();
  // r*v: the value is kept for the r - 1 targets after this one.
  const Value value = takeValue();
  repeatLeft_ = repeat - 1;
  repeatKind_ = static_cast<unsigned char>(value.kind);
  repeatToken_.assign(value.token);
  repeatTruth_ = value.truth;
  return {value.kind, repeatToken_, value.truth};
}

[[gnu::always_inline]] inline ListRead::ValueKind ListRead::passSeparators() {
  Connection& c = *connection_;
  for (;;) {
    int byte = peek(0);
    while (isBlank(static_cast<char>(byte))) {
      ++c.pos;
      byte = peek(0);
    }
    if (endsRecord(byte, 0)) {
      // Blank lines and record ends between values are one separator.
      if (!nextRecord()) fail(IoErrorNumber::EndOfFile);
      commaIsSeparator_ = false;
      continue;
    }
    if (byte == ',') {
      ++c.pos;
      if (commaIsSeparator_) {
        commaIsSeparator_ = false;
        continue;
      }
      return ValueKind::Null;
    }
    if (byte == '/') {
      ended_ = true;
      return ValueKind::End;
    }
    return ValueKind::Token;
  }
}

[[gnu::always_inline]] inline std::int64_t ListRead::takeRepeatCount() {
  Connection& c = *connection_;
  std::size_t n = 0;
  std::int64_t count = 0;
  bool tooLarge = false;
  for (int byte; n < kMaxValueBytes && isDigit(static_cast<char>(byte = peek(n))); ++n) {
    count = count * 10 + (byte - '0');
    if (count > std::numeric_limits<std::int32_t>::max()) {
      tooLarge = true;
      count = 0;
    }
  }
  // Digits alone, however many, are a numeric token for takeValue to judge.
  if (n == 0 || peek(n) != '*') return 1;
  if (count == 0 || tooLarge) fail(catalogueNumber(ReadFault::BadRepeatCount));
  c.pos += n + 1;
  const int after = peek(0);
  if (endsRecord(after, 0) || endsValue(static_cast<char>(after))) {
    repeatLeft_ = count - 1;
    repeatKind_ = static_cast<unsigned char>(ValueKind::Null);
    commaIsSeparator_ = true;
    return 0;
  }
  return count;
}

[[gnu::always_inline]] inline ListRead::Value ListRead::takeValue() {
  Connection& c = *connection_;
  const int first = peek(0);
  const int second = first == '.' ? peek(1) : 0;
  if (isLogicalLetter(static_cast<char>(first)) || isLogicalLetter(static_cast<char>(second))) {
    // The rest of a logical token is not looked at: [.TRUE.], [Tuesday].
    const char letter = static_cast<char>(first == '.' ? second : first);
    for (int byte = peek(0); !endsRecord(byte, 0) && !endsValue(static_cast<char>(byte)); byte = peek(0)) {
      ++c.pos;
    }
    return {ValueKind::Logical, {}, letter == 'T' || letter == 't'};
  }
  if (first == '\'' || first == '"') {
    // No target of this program takes one: the read fails on it, so the rest
    // of the constant is never needed.
    return {ValueKind::Character, {}, false};
  }
  std::size_t n = 0;
  int byte = first;
  while (n < kMaxValueBytes && !endsRecord(byte, n) && !endsNumber(static_cast<char>(byte))) {
    byte = peek(++n);
  }
  const bool cutOff =
      n == kMaxValueBytes && !endsRecord(byte, n) && !endsNumber(static_cast<char>(byte));
  // Taken after the last look ahead, which may move the window's content.
  const std::string_view token(c.window.get() + c.pos, n);
  if (cutOff) return {ValueKind::TooLong, token, false};
  if (byte == '*') fail(catalogueNumber(ReadFault::AsteriskAfterValue));
  c.pos += n;
  return {ValueKind::Token, token, false};
}

template <typename Target>
  requires std::same_as<Target, float> || std::same_as<Target, std::int32_t>
void ListRead::get(Target& target) {
  const Value value = nextValue();
  ReadFault fault = ReadFault::None;
  Target converted{};
  switch (value.kind) {
    case ValueKind::Null:
    case ValueKind::End:
      return;
    case ValueKind::Logical:
      target = value.truth ? Target{-1} : Target{0};
      return;
    case ValueKind::Character:
      fault = ReadFault::CharacterConstant;
      break;
    case ValueKind::TooLong:
      fault = tooLongFault(value.token);
      break;
    case ValueKind::Token:
      fault = convert(value.token, converted);
      break;
  }
  if (fault != ReadFault::None) fail(catalogueNumber(fault));
  target = converted;
}

template void ListRead::get<float>(float&);
template void ListRead::get<std::int32_t>(std::int32_t&);

}  // namespace ploverix::textio
