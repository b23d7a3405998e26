// Machine constants: the IEEE single-precision values and the integer
// constants, and the terminal reports for an index out of range.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"

namespace ploverix::numlib {
namespace {

using testing::capture;
using testing::NumlibTest;
using testing::Outcome;
using testing::records;

// Each of indices 1 to 5 is checked two ways: by exact bit pattern, which catches a value off by
// its last bit, and by float equality with the quoted decimal, which must round to the same float.
TEST_F(NumlibTest, AmachGivesTheSinglePrecisionConstants) {
  struct Case {
    int n;
    std::uint32_t bits;
    float printed;  // the decimal quoted for it
  };
  const std::vector<Case> cases = {
      {1, 0x00800000u, 1.1754944E-38f},  // 2^-126
      {2, 0x7F7FFFFFu, 3.4028235E+38f},  // (2 - 2^-23) 2^127
      {3, 0x33800000u, 5.9604645E-08f},  // 2^-24
      {4, 0x34000000u, 1.1920929E-07f},  // 2^-23
      {5, 0x3E9A209Bu, 0.30103001f},     // log10(2) rounded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(lib.AMACH(c.n)), c.bits) << "N = " << c.n;
    EXPECT_EQ(lib.AMACH(c.n), c.printed) << "N = " << c.n;
  }
  // Index 6 is compared by its bits because a NaN is unequal to every value, itself included, so a
  // float comparison could never pass.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(lib.AMACH(6)), 0x7FC00000u);
  // isinf does not give the sign, so indices 7 and 8 are told apart by comparing with zero: 7 must
  // be positive infinity and 8 negative.
  EXPECT_TRUE(std::isinf(lib.AMACH(7)) && lib.AMACH(7) > 0.0f);
  EXPECT_TRUE(std::isinf(lib.AMACH(8)) && lib.AMACH(8) < 0.0f);
  EXPECT_EQ(state().level, 1) << "a valid index pushes nothing";
}

TEST_F(NumlibTest, AmachOutsideOneToEightIsTerminal) {
  // 0 and 9 lie just outside 1..8 on either side, so both bounds of the range check are exercised.
  for (const int n : {0, 9}) {
    // A fresh Library for each index, so the second case is not judged against state left by the
    // first stop.
    lib = Library();
    const Outcome outcome = capture([&] { lib.AMACH(n); });
    EXPECT_EQ(outcome.printed,
              records({"", " *** TERMINAL ERROR 5 from AMACH.  The argument must be between 1 and 8",
                       " ***          inclusive. N = " + std::to_string(n)}))
        << "N = " << n;
    // ASSERT rather than EXPECT because the next lines dereference stop, which would be undefined
    // on an empty optional.
    ASSERT_TRUE(outcome.stop.has_value());
    EXPECT_EQ(outcome.stop->routine, "AMACH");
    EXPECT_EQ(outcome.stop->code, 5);
  }
}

TEST_F(NumlibTest, ImachGivesTheIntegerConstants) {
  // expected is indexed by n - 1 because IMACH numbers its constants from 1.
  const int expected[] = {32, 4, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(lib.IMACH(n), expected[n - 1]) << "N = " << n;
}

TEST_F(NumlibTest, ImachOutsideOneToTwelveIsTerminal) {
  // shown is N right-aligned in six characters as the message prints it, for example 13 as "
  // 13"; -5 checks that a negative index is refused too.
  for (const auto& [n, shown] : std::vector<std::pair<int, std::string>>{{0, "     0"}, {13, "    13"}, {-5, "    -5"}}) {
    const Outcome outcome = capture([&, n = n] { lib.IMACH(n); });
    // Unlike the AMACH message, this one ends with an empty record after the N line.
    EXPECT_EQ(outcome.printed,
              records({"", " *** TERMINAL ERROR 5 from IMACH.  The argument",
                       " ***          must be between 1 and 12 inclusive.",
                       " ***          N = " + shown + ".", ""}))
        << "N = " << n;
    ASSERT_TRUE(outcome.stop.has_value());
    EXPECT_EQ(outcome.stop->routine, "IMACH");
  }
}

}  // namespace
}  // namespace ploverix::numlib
