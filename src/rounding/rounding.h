// The dialogue's single-precision arithmetic, made visible: each formula is
// evaluated in double from the float values it reads, and its result is
// rounded to float where it is stored. Header only; used by stats, meta and
// numlib alike so that the rounding points read the same everywhere.
#pragma once

namespace ploverix::rounding {

// A float operand promoted (exactly) for a double expression.
inline constexpr double d(float value) { return static_cast<double>(value); }

// A double result rounded to the nearest float (ties to even) where it is stored.
inline constexpr float stored(double value) { return static_cast<float>(value); }

}  // namespace ploverix::rounding
