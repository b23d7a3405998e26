// The values of the commands' options, read alike by every command: one
// strict reading of a number, the rules of a path, and the three options of
// the zero rules. CLI11 validators, so that a bad value is a usage error
// naming its option.
#pragma once

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis.h"

// CLI11's classes, declared only: the number reader needs none of CLI11.
namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace ploverix::arguments {

// std::from_chars of a double over the whole of `text` (decimal digits, a
// point, an exponent, a leading minus), also where the C++ library lacks it
// (the web build's): the same value, stop and error, result_out_of_range for
// a value beyond a double and for a nonzero one that rounds to zero.
std::from_chars_result readDecimal(std::string_view text, double& value);

// The one reading of a number option's value: a finite decimal number and
// nothing else (no blanks around it, no hexadecimal, no '+', no infinity or
// NaN); nullopt otherwise.
std::optional<double> decimal(const std::string& text);

// What the text of a genotype count is, before it becomes a count.
enum class CountFault {
  None,
  Malformed,   // not a decimal number: "12a", "1.2.3", "1e", "0x10", "inf", ""
  Negative,    // a minus sign, also "-0"
  OutOfRange,  // beyond the range of a double (1e999), or a nonzero count that rounds to 0 (1e-999)
  TooLarge,    // above 2^53, where a double no longer holds every whole number
};

// The largest count read: every whole number up to it is exact in a double.
inline constexpr double kLargestCount = 9007199254740992.0;  // 2^53

// The one reading of a genotype count, the same in every command (study's
// arguments, meta's study files, scan's genotype files): digits with an
// optional point and fraction (or a point and a fraction), an optional
// exponent, an optional leading '+'; at most kLargestCount (2^53 + 1, which
// rounds to 2^53, is refused: whole numbers are compared exactly). `value`
// holds the count when it returns CountFault::None.
CountFault readCount(std::string_view text, double& value);

// A validator with a message of ours, and no text added to the help.
CLI::Validator check(std::function<std::string(const std::string&)> test);

// A path: never empty; "-" (standard input or output) only with
// `dashAllowed`, otherwise refused with "'-' (standard output) cannot take
// " + `dashRefused`.
CLI::Validator path(bool dashAllowed, const std::string& dashRefused = "it");

// A whole number in [least, most], in digits alone.
CLI::Validator wholeNumber(int least, int most = 1000000);

// A zero rule's value: a finite number of at least 0.
CLI::Validator zeroValue();

// A confidence level: a percentage above 0 and below 100.
CLI::Validator level();

// --zero-add, --zero-add-all and --zero-replace, at most one of them.
struct ZeroOptions {
  double add = 0;
  double addAll = 0;
  double replace = 0;
  CLI::Option* options[3] = {};
};

// Adds the three options to `command`; `addHelp` is --zero-add's help.
void addZeroOptions(CLI::App& command, ZeroOptions& zero, const std::string& addHelp);

// The zero rule the options ask for, if any.
std::optional<analysis::ZeroRule> zeroRule(const ZeroOptions& zero);

}  // namespace ploverix::arguments
