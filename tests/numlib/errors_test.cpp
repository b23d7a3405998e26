// The error stack: pushes and pops, message composition with parameters, the
// printer's line wrapping and traceback, when a type is printed and when it
// stops the run, and the checks of the machinery's own use.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"

namespace ploverix::numlib {
namespace {

using testing::capture;
using testing::Outcome;
using testing::NumlibTest;
using testing::records;

// Pads a routine name with trailing blanks to the 32 characters the stack stores names in, so
// "USER" becomes USER and 28 blanks; callers pass names of at most 32 characters.
std::string name32(const std::string& name) { return name + std::string(32 - name.size(), ' '); }

// "L7" for level 7. Appended rather than built with "L" + ...: GCC 12 warns
// (-Wrestrict) about its own inlined insert in operator+(const char*, string&&).
std::string levelName(int level) {
  std::string name = "L";
  name += std::to_string(level);
  return name;
}

// A fresh library has only the program's own level, USER at level 1 with type and code 0, and room
// for 50 levels.
TEST_F(NumlibTest, StartsAtLevelOneAsUser) {
  const ErrorState& s = state();
  EXPECT_EQ(s.level, 1);
  EXPECT_EQ(s.maxLevel, 50);
  EXPECT_EQ(s.names[1], name32("USER"));
  EXPECT_EQ(s.types[1], 0);
  EXPECT_EQ(s.codes[1], 0);
  // Levels 2 to 51 all start unset at -1, so the arrays reach index 51, one past maxLevel.
  for (int level = 2; level <= 51; ++level) {
    EXPECT_EQ(s.types[level], -1) << "level " << level;
    EXPECT_EQ(s.codes[level], -1) << "level " << level;
  }
  EXPECT_TRUE(s.savedMessage.empty());
  EXPECT_TRUE(s.parameters.empty());
  EXPECT_FALSE(s.pendingWarning);
  EXPECT_FALSE(s.pendingFatal);
  int unit = 0;
  // The unit table starts as 5 for entry 1 and 6 for entries 2 and 3; unit 6 is the output that
  // capture reads.
  for (const auto& [entry, expected] : std::vector<std::pair<int, int>>{{1, 5}, {2, 6}, {3, 6}}) {
    lib.UMACH(entry, unit);
    EXPECT_EQ(unit, expected) << "entry " << entry;
  }
}

// Pushing OUTER and INNER puts INNER at level 3. Popping it copies an ALERT's type and code down
// to the caller but not a NOTE's. It also leaves the popped level's type readable through
// N1RTY(1).
TEST_F(NumlibTest, PopLeavesTheCalleesTypeForN1RTYAndUnsetsTheLevelBelowIt) {
  lib.E1PSH("OUTER");
  lib.E1PSH("INNER");
  EXPECT_EQ(state().names[3], name32("INNER"));
  EXPECT_EQ(state().types[3], 0);
  lib.E1MES(1, 4, "A note.");
  lib.E1POP("INNER");
  EXPECT_EQ(state().level, 2);
  // N1RTY(1) reads the level just above the current one, which the pop left in place; N1RTY(0)
  // reads the current level.
  EXPECT_EQ(lib.N1RTY(1), 1) << "the callee's NOTE stays at its level";
  EXPECT_EQ(lib.N1RTY(0), 0) << "a NOTE does not travel up";

  lib.E1PSH("INNER");
  lib.E1MES(2, 4, "An alert.");
  lib.E1POP("INNER");
  EXPECT_EQ(lib.N1RTY(1), 2);
  EXPECT_EQ(lib.N1RTY(0), 2) << "an ALERT travels up";
  EXPECT_EQ(state().codes[2], 4);

  // Popping OUTER brings the stack back to level 1 and unsets level 3, two above it, while level 2
  // keeps what N1RTY(1) needs.
  lib.E1POP("OUTER");
  EXPECT_EQ(state().level, 1);
  EXPECT_EQ(state().types[3], -1);
  EXPECT_EQ(state().codes[3], -1);
  EXPECT_EQ(state().types[1], 2);
}

// A 40-character name is stored as its first 32 characters, and popping with those 32 matches it
// without a stop.
TEST_F(NumlibTest, NamesArePaddedOrCutTo32Characters) {
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";
  lib.E1PSH(longName);
  EXPECT_EQ(state().names[2], longName.substr(0, 32));
  const Outcome popped = capture([&] { lib.E1POP(longName.substr(0, 32)); });
  EXPECT_FALSE(popped.stop.has_value());
  lib.E1PSH("G");
  EXPECT_EQ(state().names[2], name32("G"));
  lib.E1POP("G    ");  // trailing blanks compare equal
  EXPECT_EQ(state().level, 1);
}

// One composition case: store puts parameters in place before E1MES runs, and saved is the
// expected savedMessage, which always starts with a period and two blanks.
struct ComposeCase {
  const char* name;
  std::function<void()> store;
  std::string message;
  std::string saved;
};

TEST_F(NumlibTest, ComposesMessagesFromStoredParameters) {
  const std::vector<ComposeCase> cases = {
      {"real parameter", [&] { lib.E1REAL(1, 0.2f); }, "DF = %(R1).", ".  DF = 2.000000E-01."},
      {"placeholder without parameter is literal", [&] { lib.E1REAL(1, 0.2f); }, "%(R1) and %(R2)",
       ".  2.000000E-01 and %(R2)"},
      {"integer parameter", [&] { lib.E1INTG(1, -42); }, "N = %(I1)", ".  N = -42"},
      {"text parameter loses trailing blanks", [&] { lib.E1TEXT(3, "CHIDF   "); }, "[%(L3)]", ".  [CHIDF]"},
      {"blank text keeps one blank", [&] { lib.E1TEXT(1, "    "); }, "[%(L1)]", ".  [ ]"},
      {"letters that have no setter stay literal", [&] { lib.E1INTG(1, 7); },
       "%(A1)%(C1)%(D1)%(K1)%(S1)%(Z1)%(I1)", ".  %(A1)%(C1)%(D1)%(K1)%(S1)%(Z1)7"},
      {"malformed placeholders stay literal", [&] { lib.E1INTG(1, 7); }, "%(I0)%(X1)%[I1)%(I1]",
       ".  %(I0)%(X1)%[I1)%(I1]"},
      {"the first stored parameter wins", [&] { lib.E1REAL(2, 1.0f); lib.E1REAL(2, 2.0f); }, "%(R2)",
       ".  1.000000E+00"},
      {"index outside 1 to 9 is not stored", [&] { lib.E1INTG(0, 5); lib.E1INTG(10, 6); }, "%(I1)%(I9)",
       ".  %(I1)%(I9)"},
      {"placeholder at the very end", [&] { lib.E1INTG(1, 3); }, "N=%(I1)", ".  N=3"},
      {"cut placeholder at the end", [&] { lib.E1INTG(1, 3); }, "N=%(I1", ".  N=%(I1"},
      {"digits tell parameters apart", [&] { lib.E1INTG(1, 1); lib.E1INTG(2, 2); }, "%(I2)%(I1)", ".  21"},
      {"letters tell parameters apart", [&] { lib.E1REAL(1, 1.0f); lib.E1INTG(1, 5); lib.E1TEXT(1, "AB"); },
       "%(R1) %(I1) %(L1)", ".  1.000000E+00 5 AB"},
  };
  // Each case pushes TESTER so the NOTE is raised at level 2, then pops it. A NOTE is never
  // printed, so only the saved text is checked.
  for (const ComposeCase& c : cases) {
    lib = Library();
    lib.E1PSH("TESTER");
    c.store();
    lib.E1MES(1, 1, c.message);
    EXPECT_EQ(state().savedMessage, c.saved) << c.name;
    // Composing a message uses up every stored parameter, whether its placeholder appeared or not.
    EXPECT_TRUE(state().parameters.empty()) << c.name;
    lib.E1POP("TESTER");
  }
}

// The parameter stored before the first message is gone by the second one, so its placeholder
// stays literal.
TEST_F(NumlibTest, ParametersDoNotCarryOverToTheNextMessage) {
  lib.E1REAL(1, 0.2f);
  lib.E1MES(1, 1, "first %(R1)");
  EXPECT_EQ(state().savedMessage, ".  first 2.000000E-01");
  lib.E1MES(1, 1, "second %(R1)");
  EXPECT_EQ(state().savedMessage, ".  second %(R1)");
}

// A blank or empty text does not replace the saved message, but the code is still recorded.
TEST_F(NumlibTest, BlankOrEmptyMessageKeepsTheSavedOneAndSetsTheCode) {
  lib.E1MES(1, 1, "kept");
  lib.E1MES(1, 2, " ");
  EXPECT_EQ(state().savedMessage, ".  kept");
  EXPECT_EQ(state().codes[1], 2);
  lib.E1MES(1, 3, "");
  EXPECT_EQ(state().savedMessage, ".  kept");
  EXPECT_EQ(state().codes[1], 3);
}

// An argument of -1 for the type or code leaves the value already recorded at that level, so
// "second" keeps type 2 and "third" keeps code 5.
TEST_F(NumlibTest, MinusOneKeepsTheRecordedTypeOrCode) {
  lib.E1PSH("TESTER");
  lib.E1MES(2, 2, "first");
  lib.E1MES(-1, 5, "second");
  EXPECT_EQ(state().types[2], 2);
  EXPECT_EQ(state().codes[2], 5);
  lib.E1MES(1, -1, "third");
  EXPECT_EQ(state().types[2], 1);
  EXPECT_EQ(state().codes[2], 5);
}

// Type 0 with code 0 clears the saved message and the stored parameters. A later pop then prints
// nothing and passes 0 and 0 down to level 1.
TEST_F(NumlibTest, ZeroTypeAndCodeClearTheError) {
  lib.E1PSH("TESTER");
  lib.E1MES(3, 2, "A warning.");
  lib.E1REAL(1, 1.0f);
  lib.E1MES(0, 0, " ");
  EXPECT_TRUE(state().savedMessage.empty());
  EXPECT_EQ(state().types[2], 0);
  EXPECT_EQ(state().codes[2], 0);
  EXPECT_TRUE(state().parameters.empty());
  const Outcome popped = capture([&] { lib.E1POP("TESTER"); });
  EXPECT_EQ(popped.printed, "");
  EXPECT_EQ(state().types[1], 0);
  EXPECT_EQ(state().codes[1], 0);
}

struct LimitCase {
  const char* name;
  std::function<void()> store;
  std::string message;
  std::string saved;
};

// Only the first 1024 input characters are read, and the saved text is cut to 1024 with its
// three-character prefix. For example, 2000 letters give 3 + 1021 characters. A placeholder cut by
// the read limit stays literal, and only its "%" fits in the 1024th place.
TEST_F(NumlibTest, MessagesAreReadAndSavedUpTo1024Characters) {
  const std::vector<LimitCase> cases = {
      {"long message cut", [&] {}, std::string(2000, 'a'), ".  " + std::string(1021, 'a')},
      {"placeholder inside the first 1024", [&] { lib.E1INTG(1, 7); },
       std::string(1019, 'a') + "%(I1)bbb", ".  " + std::string(1019, 'a') + "7"},
      {"placeholder across the 1024th character", [&] { lib.E1INTG(1, 7); },
       std::string(1020, 'a') + "%(I1)", ".  " + std::string(1020, 'a') + "%"},
      {"expansion beyond 1024", [&] { lib.E1TEXT(1, std::string(100, 'x')); },
       std::string(1000, 'a') + "%(L1)", ".  " + std::string(1000, 'a') + std::string(21, 'x')},
  };
  for (const LimitCase& c : cases) {
    lib = Library();
    c.store();
    lib.E1MES(1, 1, c.message);
    EXPECT_EQ(state().savedMessage, c.saved) << c.name;
  }
}

// Each stored parameter costs its text plus 8 characters. Text parameters are cut to 255
// characters first, and a parameter that would take the list past 300 is dropped. A later, smaller
// parameter may still fit.
TEST_F(NumlibTest, ParameterListHoldsAtMost300CharactersWithBookkeeping) {
  lib.E1TEXT(1, std::string(300, 'x'));    // cut to 255; takes 263
  lib.E1TEXT(2, std::string(30, 'y'));     // 263 + 30 + 8 = 301: dropped
  lib.E1TEXT(3, std::string(29, 'z'));     // 263 + 29 + 8 = 300: fits
  lib.E1INTG(4, 1);                        // 300 + 1 + 8: dropped
  // 263 + 29 + 8 = 300, exactly the limit.
  EXPECT_EQ(state().parameterListLength, 300u);
  lib.E1MES(1, 1, "%(L1)|%(L2)|%(L3)|%(I4)");
  EXPECT_EQ(state().savedMessage,
            ".  " + std::string(255, 'x') + "|%(L2)|" + std::string(29, 'z') + "|%(I4)");
  // Composing the message empties the parameter list and resets its length.
  EXPECT_EQ(state().parameterListLength, 0u);
}

// Reals are written with one digit, six decimals and a signed two-digit exponent. 1e-40f is a
// subnormal float whose stored value prints as 9.999946E-41, and 1.9999999f rounds up with a carry
// into the exponent. NaN and the infinities are spelled out.
TEST(RealParameterText, WritesOneDigitSixDecimalsAndTwoExponentDigits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, std::string>> cases = {
      {0.2f, "2.000000E-01"},           {-1.0f, "-1.000000E+00"},
      {35.030781f, "3.503078E+01"},     {0.0f, "0.000000E+00"},
      {nan, "NaN"},                     {-2.0000002f, "-2.000000E+00"},
      {123456.789f, "1.234568E+05"},    {3.4028235e38f, "3.402823E+38"},
      {1.1754944e-38f, "1.175494E-38"}, {1e-40f, "9.999946E-41"},
      {1.9999999f, "2.000000E+00"},     {0.99999994f, "9.999999E-01"},
      {inf, "Infinity"},                {-inf, "-Infinity"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(realParameterText(value), text) << "value " << value;
  }
}

// One wrapping case: the lines the printer writes after its leading empty record.
struct LayoutCase {
  const char* name;
  std::string routine;
  std::string message;
  std::vector<std::string> lines;  // after the empty line
};

// The first line holds the 36-character head and up to 42 message characters. Each continuation
// line holds the 14-character prefix and up to 64 characters. A break goes at the last blank
// inside the window, or is forced by %/. A word longer than the window is cut.
TEST_F(NumlibTest, PrinterWrapsMessagesAt78Characters) {
  const std::string head = " *** WARNING  ERROR 3 from TESTER.  ";
  const std::string more = " ***          ";
  const std::vector<LayoutCase> cases = {
      {"fits on one line", "TESTER", "Short.", {head + "Short."}},
      {"forced break in the first line", "TESTER", "First part%/second part",
       {head + "First part", more + "second part"}},
      {"forced break in a continuation line", "TESTER", std::string(40, 'a') + " bbbbb ccc%/ddd",
       {head + std::string(40, 'a'), more + "bbbbb ccc", more + "ddd"}},
      {"second blank after the first break is skipped", "TESTER", std::string(41, 'a') + "  bbb",
       {head + std::string(41, 'a'), more + "bbb"}},
      {"continuation keeps its blank and skips the next", "TESTER",
       std::string(40, 'a') + " " + std::string(63, 'c') + "  ddd",
       {head + std::string(40, 'a'), more + std::string(63, 'c') + " ", more + "ddd"}},
      // The window counts from the break, so the skipped blank takes one of its
      // 64 characters: 64 letters after it no longer fit on one line.
      {"window counts the skipped blank", "TESTER",
       std::string(41, 'a') + "  " + std::string(64, 'b'),
       {head + std::string(41, 'a'), more + std::string(63, 'b'), more + "b"}},
      {"skipped blank, then a blank at the window's end", "TESTER",
       std::string(41, 'a') + "  " + std::string(60, 'b') + " cc d",
       {head + std::string(41, 'a'), more + std::string(60, 'b') + " ", more + "cc d"}},
      {"word longer than the window is cut", "TESTER", std::string(40, 'a') + " " + std::string(70, 'x'),
       {head + std::string(40, 'a'), more + std::string(64, 'x'), more + std::string(6, 'x')}},
      {"the underflow alert of the normal approximation", "CHIDF",
       "The normal distribution is used for large degrees of freedom.  However, it has produced "
       "underflow.  Therefore, the probability is set to 0.",
       {" *** WARNING  ERROR 3 from CHIDF.  The normal distribution is used for large",
        more + "degrees of freedom.  However, it has produced underflow.  ",
        more + "Therefore, the probability is set to 0."}},
  };
  for (const LayoutCase& c : cases) {
    lib = Library();
    lib.E1PSH(c.routine);
    // An immediate warning is printed as it is raised.
    const Outcome raised = capture([&] { lib.E1MES(6, 3, c.message); });
    std::string expected = "\r\n";
    for (const std::string& line : c.lines) {
      expected += line + "\r\n";
      // No line may exceed 78 characters: 36 + 42 on the first line and 14 + 64 on continuation
      // lines.
      EXPECT_LE(line.size(), 78u) << c.name;
    }
    EXPECT_EQ(raised.printed, expected) << c.name;
    // Printing the message empties savedMessage.
    EXPECT_TRUE(state().savedMessage.empty()) << c.name;
  }
}

// Types 1 to 5 print their own names, 6 and 7 print as WARNING and FATAL, and anything else prints
// as UNKNOWN. Every name is padded to 8 characters.
TEST_F(NumlibTest, PrinterNamesEachType) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "NOTE    "}, {2, "ALERT   "}, {3, "WARNING "}, {4, "FATAL   "}, {5, "TERMINAL"},
      {6, "WARNING "}, {7, "FATAL   "}, {0, "UNKNOWN "}, {8, "UNKNOWN "},
  };
  for (const auto& [type, name] : cases) {
    // Writing level 1 directly lets E1SHOW be tested without E1MES printing or stopping first.
    state().types[1] = type;
    state().codes[1] = 1;
    state().savedMessage = ".  m";
    const Outcome shown = capture([&] { lib.E1SHOW(); });
    EXPECT_EQ(shown.printed, records({"", " *** " + name + " ERROR 1 from USER.  m"})) << "type " << type;
  }
}

// Without a saved message E1SHOW writes nothing, not even the empty record, whatever the type.
TEST_F(NumlibTest, PrinterWithoutMessagePrintsNothing) {
  state().types[1] = 5;
  EXPECT_EQ(capture([&] { lib.E1SHOW(); }).printed, "");
}

// A TERMINAL error raised at level 3 is printed at once with a traceback from the top level down.
// Levels above 2 are marked as called internally. The stop itself waits for the next pop, which
// prints nothing more.
TEST_F(NumlibTest, ErrorRaisedAtLevelThreePrintsTheTraceback) {
  lib.E1PSH("CHIDF");
  lib.E1PSH("GAMMA");
  const Outcome raised =
      capture([&] { lib.E1MES(5, 5, "The argument for the function can not be zero."); });
  EXPECT_EQ(raised.printed,
            records({"", " *** TERMINAL ERROR 5 from GAMMA.  The argument for the function can not be",
                     " ***          zero.",
                     "     Here is a traceback of subprogram calls in reverse order:",
                     "     Routine name                    Error type  Error code",
                     "     ------------                    ----------  ----------",
                     "     GAMMA                                5           5    (Called internally)",
                     "     CHIDF                                0           0",
                     "     USER                                 0           0"}));
  const Outcome popped = capture([&] { lib.E1POP("GAMMA"); });
  EXPECT_EQ(popped.printed, "");
  ASSERT_TRUE(popped.stop.has_value());
  EXPECT_EQ(popped.stop->routine, "GAMMA");
  EXPECT_EQ(popped.stop->type, 5);
  EXPECT_EQ(popped.stop->code, 5);
}

// The line of a message "Short." raised with code 4 under `routine`.
std::string shortLine(const std::string& typeName, const std::string& routine) {
  return " *** " + typeName + " ERROR 4 from " + routine + ".  Short.";
}

// The traceback for a message raised in INNER under OUTER with code 4; only INNER's type column
// varies.
std::string tracebackOf(int innerType) {
  const std::string type = std::to_string(innerType);
  return records({"     Here is a traceback of subprogram calls in reverse order:",
                  "     Routine name                    Error type  Error code",
                  "     ------------                    ----------  ----------",
                  "     INNER                                " + type + "           4    (Called internally)",
                  "     OUTER                                0           0",
                  "     USER                                 0           0"});
}

// One case of how a type behaves from raise to return. depth says which level raises the error,
// and userType and userCode are what level 1 holds after the pops.
struct PopCase {
  const char* name;
  int depth;  // 2: raised by the routine the program called; 3: by one it called
  int type;
  std::string printedAtRaise;
  std::string printedAtPops;
  bool stops;
  int userType;  // recorded at level 1 afterwards
  int userCode;
};

// NOTEs never leave their level, and ALERTs travel down unprinted. WARNING and FATAL are printed
// at the return from level 2 under OUTER's name, even when INNER raised them. TERMINAL and the
// immediate types 6 and 7 are printed when raised, with a traceback only from level 3. Types 4, 5
// and 7 end in a stop.
TEST_F(NumlibTest, EachTypeIsPrintedAndStopsAsItsSettingsSay) {
  const std::vector<PopCase> cases = {
      {"note at level 2", 2, 1, "", "", false, 0, 0},
      {"alert at level 2", 2, 2, "", "", false, 2, 4},
      {"warning at level 2", 2, 3, "", records({"", shortLine("WARNING ", "OUTER")}), false, 3, 4},
      {"fatal at level 2", 2, 4, "", records({"", shortLine("FATAL   ", "OUTER")}), true, 4, 4},
      {"terminal at level 2", 2, 5, records({"", shortLine("TERMINAL", "OUTER")}), "", true, 5, 4},
      {"immediate warning at level 2", 2, 6, records({"", shortLine("WARNING ", "OUTER")}), "", false, 6, 4},
      {"immediate fatal at level 2", 2, 7, records({"", shortLine("FATAL   ", "OUTER")}), "", true, 7, 4},
      {"note at level 3", 3, 1, "", "", false, 0, 0},
      {"alert at level 3", 3, 2, "", "", false, 2, 4},
      {"warning at level 3 is printed under the caller", 3, 3, "",
       records({"", shortLine("WARNING ", "OUTER")}), false, 3, 4},
      {"fatal at level 3 is printed under the caller", 3, 4, "",
       records({"", shortLine("FATAL   ", "OUTER")}), true, 4, 4},
      {"terminal at level 3 stops at the next pop", 3, 5,
       records({"", shortLine("TERMINAL", "INNER")}) + tracebackOf(5), "", true, 0, 0},
      {"immediate warning at level 3", 3, 6, records({"", shortLine("WARNING ", "INNER")}) + tracebackOf(6),
       "", false, 6, 4},
      {"immediate fatal at level 3 stops when level 2 returns", 3, 7,
       records({"", shortLine("FATAL   ", "INNER")}) + tracebackOf(7), "", true, 7, 4},
  };
  for (const PopCase& c : cases) {
    lib = Library();
    lib.E1PSH("OUTER");
    if (c.depth == 3) lib.E1PSH("INNER");
    // Every case raises code 4 with the same text, so shortLine and tracebackOf can build the
    // expected output.
    const Outcome raised = capture([&] { lib.E1MES(c.type, 4, "Short."); });
    EXPECT_EQ(raised.printed, c.printedAtRaise) << c.name;
    const Outcome popped = capture([&] {
      if (c.depth == 3) lib.E1POP("INNER");
      lib.E1POP("OUTER");
    });
    EXPECT_EQ(popped.printed, c.printedAtPops) << c.name;
    EXPECT_EQ(popped.stop.has_value(), c.stops) << c.name;
    EXPECT_EQ(state().types[1], c.userType) << c.name;
    EXPECT_EQ(state().codes[1], c.userCode) << c.name;
    // After a stop the stack is left mid-unwind, so level and pending flags are checked only for
    // runs that return normally.
    if (!c.stops) {
      EXPECT_EQ(state().level, 1) << c.name;
      EXPECT_FALSE(state().pendingWarning) << c.name;
      EXPECT_FALSE(state().pendingFatal) << c.name;
    }
  }
}

struct MisuseCase {
  const char* name;
  std::function<void()> setUp;
  std::function<void()> misuse;
  std::string printed;
  std::string routine;
  int code;
};

// Misuse of the machinery is reported as a TERMINAL error and stops at once. An empty-stack pop is
// reported under E1POP with code 1. A name mismatch gets code 2 under the name on top. A bad N1RTY
// argument or an E1MES type outside -1 to 7 gets code 1 under the current routine.
TEST_F(NumlibTest, MisuseOfTheMachineryIsTerminal) {
  const std::string more = " ***          ";
  const std::vector<MisuseCase> cases = {
      {"pop from an empty stack", [&] {}, [&] { lib.E1POP("CHIDF"); },
       records({"", " *** TERMINAL ERROR 1 from E1POP.  Error condition in E1POP.  Cannot pop from",
                more + "CHIDF because stack is empty."}),
       "E1POP", 1},
      {"pop of a name not on top", [&] { lib.E1PSH("GAMMA"); }, [&] { lib.E1POP("ERFC"); },
       records({"", " *** TERMINAL ERROR 2 from GAMMA.  Error condition in E1POP.  ERFC does not",
                more + "match the name GAMMA in the stack."}),
       "GAMMA", 2},
      {"pop of a name not on top at level 3", [&] { lib.E1PSH("CHIDF"); lib.E1PSH("GAMMA"); },
       [&] { lib.E1POP("CHIDF"); },
       records({"", " *** TERMINAL ERROR 2 from GAMMA.  Error condition in E1POP.  CHIDF does not",
                more + "match the name GAMMA in the stack.",
                "     Here is a traceback of subprogram calls in reverse order:",
                "     Routine name                    Error type  Error code",
                "     ------------                    ----------  ----------",
                "     GAMMA                                5           2    (Called internally)",
                "     CHIDF                                0           0",
                "     USER                                 0           0"}),
       "GAMMA", 2},
      {"N1RTY of 2", [&] {}, [&] { lib.N1RTY(2); },
       records({"", " *** TERMINAL ERROR 1 from USER.  The argument passed to N1RTY must be 0 or 1."}),
       "USER", 1},
      {"N1RTY of -1", [&] {}, [&] { lib.N1RTY(-1); },
       records({"", " *** TERMINAL ERROR 1 from USER.  The argument passed to N1RTY must be 0 or 1."}),
       "USER", 1},
      {"E1MES with type 8", [&] { lib.E1PSH("TESTER"); }, [&] { lib.E1MES(8, 3, "x"); },
       records({"", " *** TERMINAL ERROR 1 from TESTER.  Error from E1MES.  Illegal error type",
                more + "specified."}),
       "TESTER", 1},
      {"E1MES with type -2", [&] { lib.E1PSH("TESTER"); }, [&] { lib.E1MES(-2, 3, "x"); },
       records({"", " *** TERMINAL ERROR 1 from TESTER.  Error from E1MES.  Illegal error type",
                more + "specified."}),
       "TESTER", 1},
  };
  for (const MisuseCase& c : cases) {
    lib = Library();
    c.setUp();
    const Outcome outcome = capture(c.misuse);
    EXPECT_EQ(outcome.printed, c.printed) << c.name;
    ASSERT_TRUE(outcome.stop.has_value()) << c.name;
    EXPECT_EQ(outcome.stop->routine, c.routine) << c.name;
    // Every misuse stops with type 5, whatever routine or code it reports.
    EXPECT_EQ(outcome.stop->type, 5) << c.name;
    EXPECT_EQ(outcome.stop->code, c.code) << c.name;
  }
}

// Levels 2 to 50 take L2 to L50, so a 51st push is refused. The refusal is reported under L50, the
// routine on top, with code 1.
TEST_F(NumlibTest, PushBeyondLevel50IsTerminal) {
  for (int level = 2; level <= 50; ++level) lib.E1PSH(levelName(level));
  const Outcome outcome = capture([&] { lib.E1PSH("L51"); });
  ASSERT_TRUE(outcome.stop.has_value());
  EXPECT_EQ(outcome.stop->routine, "L50");
  EXPECT_EQ(outcome.stop->code, 1);

  std::string expected =
      records({"", " *** TERMINAL ERROR 1 from L50.  Error condition in E1PSH.  Push would cause",
               " ***          stack level to exceed 50.",
               "     Here is a traceback of subprogram calls in reverse order:",
               "     Routine name                    Error type  Error code",
               "     ------------                    ----------  ----------",
               "     L50                                  5           1    (Called internally)"});
  // Levels 49 down to 3 are all above level 2, so each is marked as called internally. name32 pads
  // the name to the 32-character column.
  for (int level = 49; level >= 3; --level) {
    expected += records({"     " + name32(levelName(level)) +
                         "     0           0    (Called internally)"});
  }
  expected += records({"     L2                                   0           0",
                       "     USER                                 0           0"});
  EXPECT_EQ(outcome.printed, expected);
}

// A negative index sets the entry at its absolute value: UMACH(-1, 9) changes entry 1 to 9, and
// entry 2 keeps its 6.
TEST_F(NumlibTest, UnitTableIsReadAndSet) {
  int unit = 9;
  lib.UMACH(-1, unit);
  unit = 0;
  lib.UMACH(1, unit);
  EXPECT_EQ(unit, 9);
  lib.UMACH(2, unit);
  EXPECT_EQ(unit, 6);
}

// The absolute index is printed right-aligned in six places, and the seven digits of 1234567 are
// printed in full. This message ends with an extra empty record.
TEST_F(NumlibTest, UnitTableIndexOutsideOneToThreeIsTerminal) {
  for (const auto& [index, shown] : std::vector<std::pair<int, std::string>>{
           {4, "     4"}, {-7, "     7"}, {0, "     0"}, {-1234567, "1234567"}}) {
    int unit = 0;
    // The structured binding index is copied into the lambda's own capture, because C++17 does not
    // let lambdas capture structured bindings directly.
    const Outcome outcome = capture([&, index = index] { lib.UMACH(index, unit); });
    EXPECT_EQ(outcome.printed,
              records({"", " *** TERMINAL ERROR 5 from UMACH.  The absolute",
                       " ***          value of the index variable must be",
                       " ***          1, 2, or 3.  IABS(N) = " + shown + ".", ""}))
        << "index " << index;
    ASSERT_TRUE(outcome.stop.has_value());
    EXPECT_EQ(outcome.stop->routine, "UMACH");
  }
}

}  // namespace
}  // namespace ploverix::numlib
