// The long sweep of the elementary functions, run by hand (minutes, not part
// of ctest):
//
//   elementary_sweep COUNT [SEED] [reference]
//
// For COUNT random arguments of each of exp, log and pow it checks that the
// public function (quick path where it settles the rounding) gives the same
// bits as the careful path alone. With "reference" it also computes
// each value with Boost.Multiprecision at 160 bits and checks that both give
// its correctly rounded double wherever that reference settles the rounding
// (farther than 2^-40 of a unit from the boundary; a result below the normal
// range is left out, where the careful path rounds twice by design).
//
// The arguments: exp over its whole finite range, over the everyday range
// and near 0; log over every binade with random fractions, near 1, and at
// floats (the program's logs are mostly of floats); pow with bases up to
// 200 and exponents up to 60, with exponent 1/3 at float bases (the
// chi-squared approximation) and with integer exponents. Prints the counts
// and every disagreement; exit status 1 when there is one.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <boost/multiprecision/cpp_bin_float.hpp>

#include "tests/stats/mixer.h"
#include "textio/testing.h"
#include "textio/textio.h"

namespace {

using Wide = boost::multiprecision::number<
    boost::multiprecision::cpp_bin_float<160, boost::multiprecision::digit_base_2>,
    boost::multiprecision::et_off>;
using ploverix::testsupport::Mixer;
namespace textio = ploverix::textio;

enum class Function { Exp, Log, Pow };

struct Argument {
  double x;
  double y;
};

Argument expArgument(Mixer& mix) {
  switch (mix.below(3)) {
    case 0: return {-745.5 + mix.unit() * 1455.5, 0};                     // whole finite range
    case 1: return {(mix.unit() * 2.0 - 1.0) * 20.0, 0};                   // everyday
    default: return {(mix.chance(50) ? -1 : 1) * std::ldexp(1.0 + mix.unit(), -mix.below(60)), 0};
  }
}

Argument logArgument(Mixer& mix) {
  switch (mix.below(3)) {
    case 0: return {std::ldexp(1.0 + mix.unit(), mix.below(2098) - 1074), 0};  // every binade
    case 1: return {1.0 + (mix.unit() * 2.0 - 1.0) * std::ldexp(1.0, -mix.below(52)), 0};
    default: {  // floats from 2^-30 to 2^30
      const float f = static_cast<float>(std::ldexp(1.0 + mix.unit(), mix.below(60) - 30));
      return {static_cast<double>(f), 0};
    }
  }
}

Argument powArgument(Mixer& mix) {
  switch (mix.below(3)) {
    case 0: return {mix.unit() * 200.0, (mix.unit() * 2.0 - 1.0) * 60.0};
    case 1: {
      const float f = static_cast<float>(mix.unit() * 100.0);
      return {static_cast<double>(f), static_cast<double>(1.0f / 3.0f)};
    }
    default: return {mix.unit() * 20.0, static_cast<double>(mix.below(61) - 30)};
  }
}

double publicValue(Function f, Argument a) {
  if (f == Function::Exp) return textio::exponential(a.x);
  if (f == Function::Log) return textio::naturalLog(a.x);
  return textio::power(a.x, a.y);
}

double carefulValue(Function f, Argument a) {
  if (f == Function::Exp) return textio::testing::carefulExponential(a.x);
  if (f == Function::Log) return textio::testing::carefulNaturalLog(a.x);
  return textio::testing::carefulPowerOf(a.x, a.y);
}

// Whether the careful path alone is asked for (the public function handles
// the rest by special cases).
bool regular(Function f, Argument a) {
  if (f == Function::Exp) return std::isfinite(a.x) && a.x != 0.0;
  if (f == Function::Log) return a.x > 0.0 && std::isfinite(a.x) && a.x != 1.0;
  return a.x > 0.0 && a.x != 1.0 && a.y != 0.0 && a.y != 1.0;
}

// The correctly rounded double of the 160-bit value, or NaN where the
// reference does not settle it (too near a boundary, or not a normal result).
double referenceValue(Function f, Argument a) {
  const Wide x = a.x;
  Wide v;
  if (f == Function::Exp) {
    v = exp(x);
  } else if (f == Function::Log) {
    v = log(x);
  } else {
    v = exp(Wide(a.y) * log(x));
  }
  const double nearest = static_cast<double>(v);
  if (!std::isnormal(nearest)) return std::nan("");
  const double gap = std::nextafter(std::fabs(nearest), INFINITY) - std::fabs(nearest);
  const Wide offset = abs((v - Wide(nearest)) / Wide(gap));
  if (offset > Wide(0.5) - Wide(std::ldexp(1.0, -40))) return std::nan("");
  return nearest;
}

struct Tally {
  long long regular = 0, mismatches = 0, settled = 0, wrong = 0;
};

Tally sweep(Function f, const char* name, long long count, std::uint64_t seed, bool withReference) {
  Mixer mix{seed};
  Tally tally;
  for (long long n = 0; n < count; ++n) {
    const Argument a = f == Function::Exp ? expArgument(mix) : f == Function::Log ? logArgument(mix) : powArgument(mix);
    const double got = publicValue(f, a);
    if (regular(f, a)) {
      ++tally.regular;
      const double careful = carefulValue(f, a);
      if (std::memcmp(&got, &careful, sizeof got) != 0) {
        ++tally.mismatches;
        std::printf("%s(%a, %a): quick %a, careful %a\n", name, a.x, a.y, got, careful);
      }
    }
    if (!withReference) continue;
    const double reference = referenceValue(f, a);
    if (std::isnan(reference)) continue;
    ++tally.settled;
    if (got != reference) {
      ++tally.wrong;
      std::printf("%s(%a, %a) = %a, reference %a\n", name, a.x, a.y, got, reference);
    }
  }
  std::printf("%s: %lld arguments, %lld through the careful path alone as well: %lld differ; "
              "%lld settled by the reference: %lld differ from it\n",
              name, count, tally.regular, tally.mismatches, tally.settled, tally.wrong);
  std::fflush(stdout);
  return tally;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: elementary_sweep COUNT [SEED] [reference]\n");
    return 2;
  }
  const long long count = std::atoll(argv[1]);
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const bool withReference = argc > 3 && std::string(argv[3]) == "reference";
  long long faults = 0;
  for (const auto& [f, name] : {std::pair{Function::Exp, "exp"}, std::pair{Function::Log, "log"},
                                std::pair{Function::Pow, "pow"}}) {
    const Tally t = sweep(f, name, count, seed, withReference);
    faults += t.mismatches + t.wrong;
  }
  return faults == 0 ? 0 : 1;
}
