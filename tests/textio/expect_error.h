// Test helper shared by the libraries' tests: a step that must end in a math
// error of the given function and kind.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "textio/textio.h"

namespace ploverix::textio::testing {

inline void expectMathError(const std::function<void()>& step, MathFunction function,
                            MathErrorKind kind) {
  try {
    step();
    ADD_FAILURE() << "no MathError";
  } catch (const MathError& error) {
    EXPECT_EQ(error.function, function);
    EXPECT_EQ(error.kind, kind);
  }
}

}  // namespace ploverix::textio::testing
