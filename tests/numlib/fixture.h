// Test helpers of the numerical library: a fresh library state for every
// test, and a way to run a call while capturing what it prints on unit 6.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "numlib/numlib.h"
#include "numlib/testing.h"
#include "textio/capture.h"

namespace ploverix::numlib::testing {

// What a call printed on standard output, and the stop it ended with, if any.
struct Outcome {
  std::string printed;
  std::optional<LibraryStop> stop;
};

inline Outcome capture(const std::function<void()>& call) {
  Outcome outcome;
  textio::testing::DescriptorCapture out(1);
  try {
    call();
  } catch (const LibraryStop& stop) {
    outcome.stop = stop;
  }
  outcome.printed = out.text();
  return outcome;
}

// The records `lines` as unit 6 writes them: each followed by CR LF.
inline std::string records(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Every test starts with a fresh library (the error stack at level 1, no
// first-call constants computed); `lib = Library()` starts afresh in a test.
class NumlibTest : public ::testing::Test {
 protected:
  ErrorState& state() { return LibraryAccess::errorState(lib); }
  FirstCallConstants firstCallConstants() const { return LibraryAccess::firstCallConstants(lib); }
  void solveGammaRange(const float& smallest, const float& largest, const int& maxIterations,
                       float& xmin, float& xmax) {
    LibraryAccess::solveGammaRange(lib, smallest, largest, maxIterations, xmin, xmax);
  }

  Library lib;
};

}  // namespace ploverix::numlib::testing
