// Test-only hooks of textio: the careful paths of the elementary functions on
// their own, for the comparisons that show the quick paths give the same bits.
#pragma once

namespace ploverix::textio::testing {

// ln x by the careful path alone, for a finite x > 0 other than 1.
double carefulNaturalLog(double x);
// e^x by the careful path alone, for a finite x other than 0.
double carefulExponential(double x);
// ax^y by the careful path alone, for a finite ax > 0 other than 1 and a
// finite y other than 0 and 1.
double carefulPowerOf(double ax, double y);

}  // namespace ploverix::textio::testing
