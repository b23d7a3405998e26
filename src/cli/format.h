// The command line's texts of numbers, p-values, methods and paragraphs,
// shared by the text, CSV and JSON renderers and the help, so that one value
// reads the same wherever it is written.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "analysis/analysis.h"
#include "arguments/arguments.h"

namespace ploverix::cli::format {

// The strict reading of a decimal number that the options use too.
using arguments::readDecimal;

// The columns `text` takes on a terminal: two for an East Asian wide
// character, none for a combining mark, one for the others.
std::size_t displayWidth(std::string_view text);

// `value` with `decimals` decimals (from a million on in magnitude, four
// significant digits: 1.350e+33); "NA" for NaN, "Inf" and "-Inf".
std::string fixed(double value, int decimals);

// An ORG, odds ratio or limit: three decimals, or four significant digits
// (1.234e-03) for a value below 0.01 or from 10000 on in magnitude.
std::string ratio(double value);

// A p-value in a table: "0.1234", "<0.0001" below 1e-4, "NA".
std::string pValue(double p);

// A p-value after "p " in a sentence: "= 0.1234", "< 0.0001", "NA".
std::string pRelation(double p);

// "p = 0.1234" or "p < 0.0001" in running text ("p = NA" for NaN).
std::string pClause(double p);

// A count total: a whole number below 1e9 as such, another with two
// decimals (four significant digits from a million on).
std::string total(double value);

// A percentage with one decimal and "%", "NA" for NaN.
std::string percent(double value);

// "[lower, upper]".
std::string interval(std::string_view lower, std::string_view upper);

// The confidence level as people write it: "95%", "99.5%".
std::string levelText(double level);

// `text` with its first letter upper case ("dominant" -> "Dominant").
std::string capitalised(std::string text);

// A number in CSV: the shortest text that reads back to the same double,
// "NA", "Inf" or "-Inf".
std::string csvNumber(double value);

// A CSV text field: in double quotes, a quote doubled.
std::string csvText(std::string_view text);

// The random-effects method in short, "DL" or "REML, HKSJ".
std::string randomCode(const analysis::MetaResult& pooled);

// The random-effects method in full, "DerSimonian-Laird" or
// "Paule-Mandel, Hartung-Knapp-Sidik-Jonkman".
std::string randomName(const analysis::MetaResult& pooled);

// The 2 x 2 contrast of a genetic model as the outputs name it ("Aa+aa vs AA").
std::string contrastOf(analysis::GeneticModel model);

// Appends `text` wrapped so that no line passes `width` characters (a word
// longer than the line stands alone), continuation lines indented by
// `indent` blanks, the first line taken to start at `column` of a line
// already begun; ends with a line end.
void appendWrapped(std::string& out, std::string_view text, std::size_t width, std::size_t indent,
                   std::size_t column = 0);

// `text` with every line wider than `width` columns broken at its last
// blank within them (or cut there), the rest indented two blanks past the
// line's own indentation: the last guard of the text report's width.
std::string withinWidth(std::string_view text, std::size_t width);

// Cuts `label` to `width` columns, marking the cut with "~".
std::string fitLabel(const std::string& label, std::size_t width);

}  // namespace ploverix::cli::format
