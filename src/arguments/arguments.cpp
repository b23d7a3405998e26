// The values of the commands' options.
#include "arguments/arguments.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace ploverix::arguments {

// Parses the longest decimal prefix of text into value, reporting, as std::from_chars does, where
// reading stopped and an error code; value is left untouched on failure.
std::from_chars_result readDecimal(std::string_view text, double& value) {
  const char* const first = text.data();
#if defined(__EMSCRIPTEN__)
  // No floating-point from_chars here: strtod, which rounds correctly too, on
  // the longest run of the characters a decimal can have. A '+' or blank
  // (which strtod would skip) is refused as from_chars refuses it; "inf",
  // "nan" and hexadecimal cannot be formed from those characters.
  const std::size_t run = std::min(text.find_first_not_of("0123456789.eE+-"), text.size());
  // An empty run covers empty text and text that starts with a blank or letter; either way the end
  // stays at the first character, as from_chars reports a refusal.
  if (run == 0 || text.front() == '+') return {first, std::errc::invalid_argument};
  // strtod needs a terminated string, and the copy stops at the run, so it cannot read past text;
  // since the copy starts at the same character, `used` maps straight back onto text.
  const std::string copy(text.substr(0, run));
  char* end = nullptr;
  // Cleared so that an ERANGE left by an earlier call is not read as this one's.
  errno = 0;
  const double parsed = std::strtod(copy.c_str(), &end);
  const std::size_t used = static_cast<std::size_t>(end - copy.c_str());
  if (used == 0) return {first, std::errc::invalid_argument};
  // ERANGE also comes for a subnormal result, which from_chars returns.
  if (errno == ERANGE && (std::isinf(parsed) || parsed == 0)) return {first + used, std::errc::result_out_of_range};
  value = parsed;
  return {first + used, std::errc()};
#else
  // Elsewhere the library's from_chars gives the same contract directly.
  return std::from_chars(first, first + text.size(), value);
#endif
}

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Checks text as a count: a leading '-' is refused before any parsing and one leading '+' is
// dropped; then comes a fast path for plain digits, a grammar check, the conversion and a size
// limit.
CountFault readCount(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '-') return CountFault::Negative;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Whole numbers of up to 15 digits are exact in a double and by far the
  // most common counts: read them without the general conversion.
  if (!text.empty() && text.size() <= 15) {
    // At most 15 digits means at most 999,999,999,999,999, below 2^53, so both the uint64
    // accumulation and its conversion to double are exact; "007" reads as 7.
    std::uint64_t whole = 0;
    bool allDigits = true;
    for (const char c : text) {
      if (!isDigit(c)) {
        allDigits = false;
        break;
      }
      whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Any other character, as in "2.5" or "1e3", falls through to the general path below.
    if (allDigits) {
      value = static_cast<double>(whole);
      return CountFault::None;
    }
  }
  // The grammar first: from_chars alone would also take "inf", "nan" and
  // hexadecimal digits.
  std::size_t i = 0;
  // Digits on either side of the point count, so "5." and ".5" pass while "." or "" (a lone '+')
  // is malformed.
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
    // "1e" and "1e+" have no exponent digits and are malformed.
    if (exponentDigits == 0) return CountFault::Malformed;
  }
  // Anything left over, such as a trailing blank or "inf", is malformed.
  if (i != text.size()) return CountFault::Malformed;
  const auto [end, error] = readDecimal(text, value);
  // Out of range: an overflow, or a positive count too small for a double.
  if (error == std::errc::result_out_of_range) return CountFault::OutOfRange;
  if (error != std::errc() || end != text.data() + text.size()) return CountFault::Malformed;
  // Near the limit a double can round onto it, so text of digits only is reread as an integer and
  // compared exactly; a digit string too long for uint64 fails that read and is too large. Text
  // with a point or exponent is judged on its rounded double.
  if (value >= kLargestCount) {
    // 2^53 + 1 rounds to 2^53: whole numbers are compared exactly.
    std::uint64_t whole = 0;
    const bool digits = text.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [wholeEnd, wholeError] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (digits && (wholeError != std::errc() || whole > static_cast<std::uint64_t>(kLargestCount)))
      return CountFault::TooLarge;
    if (!digits && value > kLargestCount) return CountFault::TooLarge;
  }
  return CountFault::None;
}

// Accepts only text made wholly of decimal characters, without a leading '+', read to its end as a
// finite value; "1e999" overflows and gives nothing.
std::optional<double> decimal(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos || text.front() == '+')
    return std::nullopt;
  double value = 0;
  const auto [end, error] = readDecimal(text, value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The test returns an empty string to accept and otherwise the message to show.
CLI::Validator check(std::function<std::string(const std::string&)> test) {
  return CLI::Validator(std::move(test), "");
}

CLI::Validator path(bool dashAllowed, const std::string& dashRefused) {
  return check([dashAllowed, dashRefused](const std::string& text) -> std::string {
    if (text.empty()) return "expected a file name, found an empty one";
    if (text == "-" && !dashAllowed) return "expected a file name; '-' (standard output) cannot take " + dashRefused;
    return {};
  });
}

// Besides the range, the text must be digits only, so "5.0", "1e3" and "+5" are refused although
// decimal reads them; a `most` of 1000000 is worded as having no upper bound.
CLI::Validator wholeNumber(int least, int most) {
  return check([least, most](const std::string& text) -> std::string {
    const std::optional<double> value = decimal(text);
    if (!value || *value != std::floor(*value) || *value < least || *value > most ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return most == 1000000 ? fmt::format("expected a whole number of at least {}, found '{}'", least, text)
                             : fmt::format("expected a whole number from {} to {}, found '{}'", least, most, text);
    }
    return {};
  });
}

CLI::Validator zeroValue() {
  return check([](const std::string& text) -> std::string {
    const std::optional<double> value = decimal(text);
    if (!value || *value < 0) return "expected a finite number of at least 0, found '" + text + "'";
    return {};
  });
}

// The bounds are open: 0 and 100 themselves are refused.
CLI::Validator level() {
  return check([](const std::string& text) -> std::string {
    const std::optional<double> value = decimal(text);
    if (!value || !(*value > 0 && *value < 100)) {
      return "expected a percentage above 0 and below 100, found '" + text + "'";
    }
    return {};
  });
}

// The three options' handles are kept in zero.options, which zeroRule later reads, so this must
// run before it.
void addZeroOptions(CLI::App& command, ZeroOptions& zero, const std::string& addHelp) {
  zero.options[0] = command.add_option("--zero-add", zero.add, addHelp)->type_name("X")->check(zeroValue());
  zero.options[1] = command.add_option("--zero-add-all", zero.addAll, "add X to every cell of every table")
                        ->type_name("X")
                        ->check(zeroValue());
  zero.options[2] =
      command
          .add_option("--zero-replace", zero.replace,
                      "replace each zero cell by X, the other cells unchanged (the console dialogue's rule)")
          ->type_name("X")
          ->check(zeroValue());
  zero.options[0]->excludes(zero.options[1])->excludes(zero.options[2]);
  zero.options[1]->excludes(zero.options[2]);
}

// The first option given on the command line, in the order add, add-all, replace, sets the rule;
// none given yields nothing.
std::optional<analysis::ZeroRule> zeroRule(const ZeroOptions& zero) {
  using Kind = analysis::ZeroRule::Kind;
  if (zero.options[0]->count() > 0) return analysis::ZeroRule{Kind::AddIfZero, zero.add};
  if (zero.options[1]->count() > 0) return analysis::ZeroRule{Kind::AddAll, zero.addAll};
  if (zero.options[2]->count() > 0) return analysis::ZeroRule{Kind::Replace, zero.replace};
  return std::nullopt;
}

}  // namespace ploverix::arguments
