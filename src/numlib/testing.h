// Test-only access to a Library's state: its error stack, its first-call
// constants, and R9GAML's iterations with arguments of the test's choosing
// (with the IEEE constants both iterations converge, so only other arguments
// reach their failure paths). The program never uses it.
#pragma once

#include "numlib/numlib.h"

namespace ploverix::numlib::testing {

struct LibraryAccess {
  static ErrorState& errorState(Library& library) { return library.errors_; }
  static const FirstCallConstants& firstCallConstants(const Library& library) {
    return library.constants_;
  }
  static void solveGammaRange(Library& library, const float& smallest, const float& largest,
                              const int& maxIterations, float& xmin, float& xmax) {
    library.solveGammaRange(smallest, largest, maxIterations, xmin, xmax);
  }
};

}  // namespace ploverix::numlib::testing
