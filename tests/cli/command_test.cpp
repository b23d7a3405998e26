// The command line end to end: the program run with arguments in a scratch
// directory; its status, standard output and error, and the files it leaves.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner.h"

namespace ploverix::cli {
namespace {

using testing::columns;
using testing::linesOf;
using testing::readFile;
using testing::Casp8;
using testing::Result;
using testing::runProgram;
using testing::Scratch;
using testing::utf8Path;
using testing::writeFile;

// Runs the built program as a child process in a fresh scratch directory for each case, then
// checks its exit status, its standard output and error, and the files left in that directory.
// runProgram returns a Result holding status, out and err. Scratch and Casp8 own the directories,
// and Casp8 also holds casp8.txt, so each run starts from a known set of files. The expected
// outputs cover help text, usage errors (status 2), malformed input (65), unreadable input (66)
// and unwritable output (74), as well as the text, CSV and JSON reports. kData names the folder of
// reference outputs, such as the expected text report.
const std::filesystem::path kData = utf8Path(PLOVERIX_CLI_DATA);

// A scratch directory holding the CASP8 studies as casp8.txt.

void expectFitsTerminal(const std::string& text) {
  // Fails on each line wider than 80 columns as columns() measures it, and prints that line so the
  // failure can be found.
  for (const std::string& line : linesOf(text)) EXPECT_LE(columns(line), 80u) << line;
}

// ---------------------------------------------------------------------------
// Help and version.

TEST(CommandLine, HelpForEveryCommandFitsATerminalAndListsEveryOption) {
  // One help invocation: the arguments, the exact first line of output, and strings that must
  // appear somewhere in the text.
  struct Case {
    std::vector<std::string> args;
    std::string usage;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: ploverix [OPTION]... COMMAND [ARGUMENT]...", {"--help", "--version", "study", "meta"}},
      {{"-h"}, "Usage: ploverix [OPTION]... COMMAND [ARGUMENT]...", {"--help"}},
      {{"study", "--help"}, "Usage: ploverix study [OPTION]... COUNT...",
       {"-K, --genotypes=N", "--zero-add=X", "--level=PERCENT", "--format=FORMAT"}},
      {{"meta", "--help"}, "Usage: ploverix meta [OPTION]... FILE",
       {"-K, --genotypes=N", "-G, --groups=N", "--zero-add=X", "--tau2=METHOD", "--hksj", "--level=PERCENT",
        "--format=FORMAT", "-o, --output=FILE", "--forest=FILE", "--fixed=METHOD", "--trim-fill", "--credibility",
        "--plausible-or=X", "--hksj-adhoc"}},
  };
  // The plain "-h" case only checks that "--help" is listed, since its text is also checked
  // against the usage line and the shared tail.
  for (const Case& c : cases) {
    // Labels the case by its first and last argument: {"--help"} shows as "--help --help", and
    // {"study","--help"} as "study --help".
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    Scratch dir;
    const Result r = runProgram(dir.path(), c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(linesOf(r.out).front(), c.usage);
    for (const std::string& option : c.options) EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_NE(r.out.find("Example"), std::string::npos);
    // Matches the exit-status block exactly, down to the three-space indent and the line break
    // between the two codes.
    EXPECT_NE(r.out.find("Exit status:\n   0  success\n   2  usage error"), std::string::npos);
    expectFitsTerminal(r.out);
  }
}

TEST(CommandLine, Version) {
  Scratch dir;
  const Result r = runProgram(dir.path(), {"--version"});
  EXPECT_EQ(r.status, 0);
  // rfind at position 0 only matches at the start, so this checks that the output begins with
  // "ploverix ".
  EXPECT_EQ(r.out.rfind("ploverix ", 0), 0u) << r.out;
  EXPECT_EQ(linesOf(r.out).size(), 1u);
}

// ---------------------------------------------------------------------------
// Usage errors: status 2, one line naming the fault, one line pointing to
// the help; nothing on standard output.

TEST(CommandLine, UsageErrors) {
  // Each pair is an argument list and the complete standard error text. Note that "--hksj" is
  // rejected before a command, because options belong to the command that takes them.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"foo"}, "ploverix: 'foo' is not a command; the commands are study, meta and scan\n"
                "Try 'ploverix --help' for more information.\n"},
      {{"--hksj"}, "ploverix: unknown option '--hksj'\nTry 'ploverix --help' for more information.\n"},
      {{"meta"}, "ploverix meta: FILE is required\nTry 'ploverix meta --help' for more information.\n"},
      {{"meta", "--bogus", "casp8.txt"},
       "ploverix meta: unknown option '--bogus'\nTry 'ploverix meta --help' for more information.\n"},
      {{"meta", "casp8.txt", "other.txt"},
       "ploverix meta: unexpected argument 'other.txt'\nTry 'ploverix meta --help' for more information.\n"},
      {{"meta", "--tau2", "ML", "casp8.txt"},
       "ploverix meta: --tau2: expected DL, REML or PM, found 'ML'\n"
       "Try 'ploverix meta --help' for more information.\n"},
      {{"meta", "-K", "1", "casp8.txt"},
       "ploverix meta: --genotypes: expected a whole number of at least 2, found '1'\n"
       "Try 'ploverix meta --help' for more information.\n"},
      {{"meta", "-G", "2.5", "casp8.txt"},
       "ploverix meta: --groups: expected a whole number of at least 2, found '2.5'\n"
       "Try 'ploverix meta --help' for more information.\n"},
      {{"meta", "--level", "100", "casp8.txt"},
       "ploverix meta: --level: expected a percentage above 0 and below 100, found '100'\n"
       "Try 'ploverix meta --help' for more information.\n"},
      {{"meta", "--zero-add", "-0.5", "casp8.txt"},
       "ploverix meta: --zero-add: expected a finite number of at least 0, found '-0.5'\n"
       "Try 'ploverix meta --help' for more information.\n"},
      {{"meta", "--format", "xml", "casp8.txt"},
       "ploverix meta: --format: expected text, csv or json, found 'xml'\n"
       "Try 'ploverix meta --help' for more information.\n"},
      {{"study"}, "ploverix study: COUNT is required\nTry 'ploverix study --help' for more information.\n"},
      {{"study", "-x", "1", "2"},
       "ploverix study: unknown option '-x'\nTry 'ploverix study --help' for more information.\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    // casp8.txt exists in this directory, so each failure must come from the arguments and not
    // from a missing file.
    Casp8 dir;
    const Result r = runProgram(dir.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
  }
}

// ---------------------------------------------------------------------------
// Malformed study files: status 65, the located message, nothing computed and
// no file written or changed (the results file that was there stays, no
// forest plot, no temporary file left behind).

TEST(CommandLine, MalformedFilesChangeNoFile) {
  struct Case {
    std::string text;
    std::vector<std::string> options;
    std::string message;
  };
  // A valid six-count line (2 groups x 3 genotypes), repeated in the first case to build six good
  // lines.
  const std::string good = "1 2 3 4 5 6\n";
  // Locations are file:line:column. For "10 2 3 4 5 6 7" the seventh count starts at column 14,
  // the first count past the six expected. For "1 2 3 4 5 6 7 8", column 13 is the seventh count,
  // which follows the last full multiple of 3. For "1;2;;3;4;5;6", column 5 is the semicolon that
  // closes the empty third field. The comment-only file gives no line or column because no study
  // exists to point at.
  const Case cases[] = {
      {good + good + good + good + good + good + "10 2 3 4 5 6 7\n", {"-G", "2"},
       "studies.txt:7:14: expected 6 counts, found 7"},
      {"A 1 2 3 4 5 6\nB 1 2 3 4 5\n", {},
       "studies.txt:2:12: expected 6 counts, found 5 (the first study, on line 1, has 6)"},
      {"A 1 2 3 4 5 6\nB 120,5 80 20 90 95\n", {},
       "studies.txt:2:3: expected a count with '.' as the decimal point, found '120,5' (a decimal comma? write "
       "120.5)"},
      {"1 2 3 4 5 6 7 8\n", {},
       "studies.txt:1:13: expected a multiple of 3 counts (3 genotypes per group), found 8 (allele counts? give -K 2)"},
      {"1 2 3 4 5 6\n1 2 NA 4 5 6\n", {},
       "studies.txt:2:5: expected a count in column 'field 3', found the missing value 'NA' (--drop-incomplete leaves "
       "out the studies with a missing count)"},
      {"1 2 3 4 5 -6\n", {}, "studies.txt:1:11: expected a non-negative count, found '-6'"},
      {"\"Smith 2001 1 2 3 4 5 6\n", {}, "studies.txt:1:1: expected a closing double quote, found the end of the line"},
      {"1;2;;3;4;5;6\r\n", {},
       "studies.txt:1:5: expected a count in column 'field 3', found an empty field (a missing value) "
       "(--drop-incomplete leaves out the studies with a missing count)"},
      {"# nothing here\n", {}, "studies.txt: expected at least one study, found none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Scratch dir;
    writeFile(dir / "studies.txt", c.text);
    // A results file that already exists, so the test can show a failed run leaves its old content
    // in place.
    writeFile(dir / "results.csv", "old results\n");
    std::vector<std::string> args = {"meta", "--format", "csv", "-o", "results.csv", "--forest", "forest.svg"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("studies.txt");
    const Result r = runProgram(dir.path(), args);
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ploverix: " + c.message + "\n");
    EXPECT_EQ(readFile(dir / "results.csv"), "old results\n");
    // Exactly the two files written above: no forest plot, no partial results and no temporary
    // file.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"results.csv", "studies.txt"}));
  }
}

TEST(CommandLine, AStudyWithoutDiscordantPairsIsNamedAndAZeroAdditionSuggested) {
  Scratch dir;
  // In study B the controls are all in the first genotype and the cases all in the third. That
  // gives C = 10*10 = 100 and D = 0, so B is named by its quoted label and its line.
  writeFile(dir / "studies.txt", "A 10 5 2 3 5 9\n\"B 2004\" 10 0 0 0 0 10\nC 9 6 2 4 5 8\n");
  Result r = runProgram(dir.path(), {"meta", "--forest", "forest.svg", "studies.txt"});
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ploverix: studies.txt:2: study 'B 2004' has no discordant pairs (D = 0), so its ORG is infinite and "
            "has no log-scale estimate; try --zero-add 0.5\n");
  // The error comes before any output, so the forest plot is never created.
  EXPECT_FALSE(std::filesystem::exists(dir / "forest.svg"));

  // The same file passes once 0.5 is added to the cells of tables with a zero cell, and the report
  // states that correction.
  r = runProgram(dir.path(), {"meta", "--zero-add", "0.5", "studies.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 groups x 3 genotypes, zero cells: 0.5 added to every cell of a table with a\n"
                       "  zero cell (--zero-add)\n"),
            std::string::npos)
      << r.out;
}

// Studies enough to be estimated on several threads: the study named is the
// first in the file that cannot be pooled.
TEST(CommandLine, FirstFailingStudyOfALargeFileIsNamed) {
  Scratch dir;
  std::string text;
  // Builds 200 studies with 500 genotypes each, so each line holds a label and 1000 counts.
  for (int study = 1; study <= 200; ++study) {
    std::string control, cases;
    for (int j = 0; j < 500; ++j) {
      // In studies 60 and 150, every control sits in genotype 0 and every case in genotype 499.
      // That gives D = 0 and C = 9*9 = 81, so both fail.
      const bool zero = study == 60 || study == 150;  // no discordant pairs: all controls low, all cases high
      // Other studies get counts 1 + (study + j) % 9, which run from 1 to 9, so none of them has a
      // zero cell.
      control += (zero ? (j == 0 ? "9 " : "0 ") : std::to_string(1 + (study + j) % 9) + " ");
      cases += (zero ? (j == 499 ? "9 " : "0 ") : std::to_string(1 + (study * 7 + j) % 9) + " ");
    }
    text += "S" + std::to_string(study) + " " + control + cases + "\n";
  }
  writeFile(dir / "big.txt", text);
  const Result r = runProgram(dir.path(), {"meta", "-K", "500", "big.txt"});
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.err, "ploverix: big.txt:60: study 'S60' has no discordant pairs (D = 0), so its ORG is infinite and "
                   "has no log-scale estimate; try --zero-add 0.5\n");
}

TEST(CommandLine, InputAndOutputFailures) {
  Casp8 dir;
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Input failures exit with 66 and output failures with 74. Each message ends with the system's
  // error text for that path.
  const Case cases[] = {
      {{"meta", "missing.txt"}, 66, "ploverix: missing.txt: cannot open: No such file or directory\n"},
      {{"meta", "sub"}, 66, "ploverix: sub: cannot read: Is a directory\n"},
      {{"meta", "-o", "nowhere/results.txt", "casp8.txt"}, 74,
       "ploverix: nowhere/results.txt: cannot create a file beside it: No such file or directory\n"},
      {{"meta", "-o", "sub", "casp8.txt"}, 74, "ploverix: sub: cannot write: Is a directory\n"},
      // The plot's directory exists, the results' does not: neither is written.
      {{"meta", "--forest", "forest.svg", "-o", "nowhere/results.txt", "casp8.txt"}, 74,
       "ploverix: nowhere/results.txt: cannot create a file beside it: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = runProgram(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
    // After every case the directory holds only what the test put there.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"casp8.txt", "sub"}));
  }
#ifndef _WIN32
  // Standard output that cannot take the results.
  const Result full = runProgram(dir.path(), {"meta", "casp8.txt"}, "", "/dev/full");
  EXPECT_EQ(full.status, 74);
  EXPECT_EQ(full.err, "ploverix: standard output: cannot write: No space left on device\n");
#endif
}

// A study file and outputs whose names have blanks and letters beyond ASCII,
// in a folder whose name has one too: read and written under those names on
// every system (wide names on Windows).
TEST(CommandLine, NamesWithBlanksAndLettersBeyondAscii) {
  Casp8 dir;
  // Both the folder and the file names hold accented letters and a blank.
  std::filesystem::create_directory(dir / "\u00c9tudes");
  std::filesystem::copy_file(dir / "casp8.txt", dir / "\u00c9tudes/donn\u00e9es \u00fc.txt");
  const std::string input = "\u00c9tudes/donn\u00e9es \u00fc.txt";
  const Result shown = runProgram(dir.path(), {"meta", input});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The report's first line repeats the input name as given, in UTF-8.
  EXPECT_EQ(linesOf(shown.out).front(), "Meta-analysis of 4 studies from " + input);
  const Result r = runProgram(dir.path(), {"meta", "--output", "\u00c9tudes/r\u00e9sultats \u00fc.txt", "--forest",
                                           "\u00c9tudes/for\u00eat \u00fc.svg", input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The results written with --output match, byte for byte, what the first run printed to standard
  // output.
  EXPECT_EQ(readFile(dir / "\u00c9tudes/r\u00e9sultats \u00fc.txt"), shown.out);
  EXPECT_EQ(readFile(dir / "\u00c9tudes/for\u00eat \u00fc.svg").rfind("<?xml", 0), 0u);
  std::vector<std::string> names;
  // Converts each name back to UTF-8 text so that it can be compared with the literals on every
  // system.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "\u00c9tudes"))
    names.push_back(testing::utf8Text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"donn\u00e9es \u00fc.txt", "for\u00eat \u00fc.svg",
                                             "r\u00e9sultats \u00fc.txt"}));
  // A missing file with such a name is still reported with that exact name and status 66.
  const Result missing = runProgram(dir.path(), {"meta", "\u00c9tudes/absent \u00e9.txt"});
  EXPECT_EQ(missing.status, 66);
  EXPECT_EQ(missing.err, "ploverix: \u00c9tudes/absent \u00e9.txt: cannot open: No such file or directory\n");
}

// After "--" every argument is the study file, also one that reads as an
// option (the web page shows its command so).
TEST(CommandLine, FileNamesThatReadAsOptionsAfterTheEndOfOptions) {
  Casp8 dir;
  // Each name is copied from casp8.txt and then removed, so each pass starts with only casp8.txt
  // present.
  for (const std::string name : {"--output=studies.txt", "-o", "--"}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(dir / "casp8.txt", dir / name);
    // Everything after "--" is taken as the file, even "-o" and a second "--".
    const Result r = runProgram(dir.path(), {"meta", "--tau2", "REML", "--", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out).front(), "Meta-analysis of 4 studies from " + name);
    // The expected list puts name first, since every name tried begins with '-', which sorts
    // before 'c'. No --output file may appear.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{name, "casp8.txt"}));
    std::filesystem::remove(dir / name);
  }
}

#ifndef _WIN32  // Windows refuses control characters in file names
// A file's name cannot be refused as a label is: its control and
// bidirectional characters are shown, never sent to the terminal.
TEST(CommandLine, ControlCharactersInAFileNameAreShown) {
  Casp8 dir;
  const std::string name = "a\x1B[2Jb\xE2\x80\xAE" "txt.exe";
  std::filesystem::copy_file(dir / "casp8.txt", dir / name);
  const Result r = runProgram(dir.path(), {"meta", name});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each control or bidirectional character is printed as its code point in the form <U+XXXX>,
  // while printable text stays as it is.
  EXPECT_EQ(linesOf(r.out).front(), "Meta-analysis of 4 studies from a<U+001B>[2Jb<U+202E>txt.exe");
  // Two more bytes are appended to a name that does not exist. The error message shows them as
  // <U+009B>, so error output is escaped as well.
  const Result missing = runProgram(dir.path(), {"meta", name + "\xC2\x9B"});
  EXPECT_EQ(missing.status, 66);
  EXPECT_EQ(missing.err, "ploverix: a<U+001B>[2Jb<U+202E>txt.exe<U+009B>: cannot open: No such file or directory\n");
}
#endif

// ---------------------------------------------------------------------------
// Results.

TEST(CommandLine, TextReportOfCasp8) {
  Casp8 dir;
  const Result r = runProgram(dir.path(), {"meta", "casp8.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compares the whole report with the reference file stored under kData.
  EXPECT_EQ(r.out, readFile(kData / "casp8.expected.txt"));
  expectFitsTerminal(r.out);
}

TEST(CommandLine, TextNamesTheMethodsUsed) {
  // Each case lists options and phrases the text report must contain. With --hksj, the test
  // statistic becomes t with df 3, that is 4 studies minus 1.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{}, {"Random effects (DL)", "DerSimonian-Laird", "z = ", "Q-profile", "Higgins, Thompson and Spiegelhalter"}},
      {{"--tau2", "REML"}, {"Random effects (REML)", "restricted maximum likelihood"}},
      {{"--tau2", "PM", "--hksj"},
       {"Random effects (PM, HKSJ)", "Paule-Mandel", "Hartung-Knapp-Sidik-Jonkman", "t = ", "(df 3)"}},
      {{"--level", "90"}, {"90% CI"}},
  };
  for (const auto& [options, texts] : cases) {
    Casp8 dir;
    std::vector<std::string> args = {"meta"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("casp8.txt");
    const Result r = runProgram(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& text : texts) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    expectFitsTerminal(r.out);
  }
}

TEST(CommandLine, JsonHasEveryKey) {
  Casp8 dir;
  const Result r = runProgram(dir.path(), {"meta", "--format", "json", "--tau2", "REML", "--hksj", "casp8.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json json = nlohmann::json::parse(r.out);
  // The empty key stands for the top-level object. json.at() throws if a section is missing, which
  // fails the test.
  const std::map<std::string, std::vector<std::string>> sections = {
      {"", {"studies", "fixed", "random", "heterogeneity", "level"}},
      {"fixed", {"org", "lower", "upper", "se", "z", "p"}},
      {"random",
       {"method", "org", "lower", "upper", "se", "z", "p", "tau2", "tau", "tau2_lower", "tau2_upper",
        "prediction_lower", "prediction_upper", "hksj"}},
      {"heterogeneity", {"Q", "df", "p", "I2", "I2_lower", "I2_upper", "H2"}},
  };
  for (const auto& [section, keys] : sections) {
    const nlohmann::json& object = section.empty() ? json : json.at(section);
    for (const std::string& key : keys) EXPECT_TRUE(object.contains(key)) << section << "." << key;
  }
  ASSERT_EQ(json["studies"].size(), 4u);
  for (const char* key : {"label", "n", "C", "D", "gamma", "se_gamma", "org", "lower", "upper", "ln_org",
                          "se_ln_org", "z", "p", "weight_fixed", "weight_random"}) {
    EXPECT_TRUE(json["studies"][0].contains(key)) << key;
  }
  // GFBCS, with counts 270 506 263 | 298 535 221 (as in two.txt below), gives C = 270*(535+221) +
  // 506*221 = 315946 and D = 506*298 + 263*(298+535) = 369867.
  EXPECT_EQ(json["studies"][0]["label"], "GFBCS");
  EXPECT_EQ(json["studies"][0]["C"], 315946.0);
  EXPECT_EQ(json["studies"][0]["D"], 369867.0);
  EXPECT_EQ(json["random"]["method"], "REML");
  EXPECT_EQ(json["random"]["hksj"], true);
  EXPECT_EQ(json["level"], 95.0);
  EXPECT_TRUE(json["random"]["prediction_lower"].is_number());
  // The random-effects weights are percentages, so over all studies they must add up to 100.
  double weights = 0;
  for (const auto& study : json["studies"]) weights += study["weight_random"].get<double>();
  EXPECT_NEAR(weights, 100, 1e-9);

  // Two studies: no prediction interval, written as null.
  writeFile(dir / "two.txt", "GFBCS 270 506 263 298 535 221\nSBCS 245 608 321 235 541 251\n");
  const Result two = runProgram(dir.path(), {"meta", "--format", "json", "two.txt"});
  ASSERT_EQ(two.status, 0) << two.err;
  const nlohmann::json small = nlohmann::json::parse(two.out);
  // With two studies no prediction interval is computed, so both bounds must be present as null
  // and not left out.
  EXPECT_TRUE(small["random"]["prediction_lower"].is_null());
  EXPECT_TRUE(small["random"]["prediction_upper"].is_null());
}

// Splits one CSV record (no line breaks inside quotes in our output).
std::vector<std::string> csvFields(const std::string& line) {
  // Starts with one empty field, so an empty line yields a single empty field. Each comma outside
  // quotes starts the next field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote. For example, "a,""b""",c splits into
      // a,"b" and c.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

TEST(CommandLine, CsvHasOneRowPerStudyAndPooledRows) {
  Casp8 dir;
  writeFile(dir / "labels.txt", "\"Smith, \"\"J\"\" 2001\" 270 506 263 298 535 221\nB 245 608 321 235 541 251\n"
                                "C 285 492 229 280 509 222\n");
  const Result r = runProgram(dir.path(), {"meta", "--format", "csv", "labels.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  // One header, three study rows, then the fixed, random and prediction rows.
  ASSERT_EQ(lines.size(), 1u + 3 + 3);
  const std::vector<std::string> header = csvFields(lines[0]);
  EXPECT_EQ(header, (std::vector<std::string>{"type", "label", "line", "n", "C", "D", "gamma", "se_gamma", "org",
                                              "lower", "upper", "ln_org", "se_ln_org", "z", "p", "weight_fixed",
                                              "weight_random", "studies", "subjects", "cases", "controls"}));
  const std::string types[] = {"study", "study", "study", "fixed", "random", "prediction"};
  for (std::size_t row = 1; row < lines.size(); ++row) {
    const std::vector<std::string> fields = csvFields(lines[row]);
    ASSERT_EQ(fields.size(), header.size()) << lines[row];
    EXPECT_EQ(fields[0], types[row - 1]);
    // From the third column on, each field must be NA or a number that std::stod reads to its end.
    // For example, "1.5x" would leave used at 3 of 4 and fail.
    for (std::size_t column = 2; column < fields.size(); ++column) {
      const std::string& field = fields[column];
      if (field == "NA") continue;
      std::size_t used = 0;
      EXPECT_NO_THROW(std::stod(field, &used)) << field;
      EXPECT_EQ(used, field.size()) << field;
    }
  }
  // The label, which holds a comma and doubled quotes, reads back unchanged. Its "line" field is
  // 1, the line it came from.
  EXPECT_EQ(csvFields(lines[1])[1], "Smith, \"J\" 2001");
  EXPECT_EQ(csvFields(lines[1])[2], "1");
}

// A spreadsheet's CSV (as Excel and Python's csv write it): labels with
// blanks stand unquoted.
TEST(CommandLine, SpreadsheetCsvKeepsBlanksInLabels) {
  Casp8 dir;
  // A header row, CRLF line ends, and unquoted labels holding blanks. The two studies come out as
  // rows 1 and 2, and the fixed row follows at index 3.
  writeFile(dir / "sheet.csv", "study,ctrl_AA,ctrl_Aa,ctrl_aa,case_AA,case_Aa,case_aa\r\n"
                               "Smith 2004,85,43,58,90,40,50\r\nLee 2006,270,506,263,298,535,221\r\n");
  const Result r = runProgram(dir.path(), {"meta", "--format", "csv", "sheet.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(csvFields(lines[1])[1], "Smith 2004");
  EXPECT_EQ(csvFields(lines[2])[1], "Lee 2006");
  EXPECT_EQ(csvFields(lines[3])[0], "fixed");
}

TEST(CommandLine, StandardInputAndOutputFile) {
  Casp8 dir;
  const std::string input = readFile(dir / "casp8.txt");
  const Result fromFile = runProgram(dir.path(), {"meta", "--format", "json", "casp8.txt"});
  // The third argument of runProgram is fed to standard input, and "-" as the file name makes the
  // program read it.
  const Result fromStdin = runProgram(dir.path(), {"meta", "--format", "json", "-"}, input);
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  nlohmann::json a = nlohmann::json::parse(fromFile.out);
  nlohmann::json b = nlohmann::json::parse(fromStdin.out);
  EXPECT_EQ(b["source"], "(standard input)");
  // Only the source name differs between the two runs, so it is removed before the objects are
  // compared.
  a.erase("source");
  b.erase("source");
  EXPECT_EQ(a, b);

  // --output replaces an existing file whole and keeps its permissions.
  writeFile(dir / "results.json", "old");
  // Sets the existing file to 0640 so the test can check that replacing it keeps these bits.
  std::filesystem::permissions(dir / "results.json", std::filesystem::perms(0640));
  const Result toFile = runProgram(dir.path(), {"meta", "--format", "json", "-o", "results.json", "casp8.txt"});
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(readFile(dir / "results.json"), fromFile.out);
#ifndef _WIN32  // Windows keeps only a read-only bit
  EXPECT_EQ(std::filesystem::status(dir / "results.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
#endif
  // No temporary file is left beside results.json.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"casp8.txt", "results.json"}));

  // A stdin error is located in "(standard input)".
  const Result bad = runProgram(dir.path(), {"meta", "-"}, "1 2 3 4 5 x\n");
  EXPECT_EQ(bad.status, 65);
  // The location names standard input. Column 11 is the 'x', the sixth token of "1 2 3 4 5 x".
  EXPECT_EQ(bad.err, "ploverix: (standard input):1:11: expected a count, found 'x'\n");
}

TEST(CommandLine, ForestPlotIsWritten) {
  Casp8 dir;
  const Result r = runProgram(dir.path(), {"meta", "--forest", "forest.svg", "casp8.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = readFile(dir / "forest.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  // The plot holds a text element reading SEARCH.
  EXPECT_NE(svg.find(">SEARCH</text>"), std::string::npos);
  // "</svg>\n" is 7 characters, so the file must end with the closing tag and one newline.
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// ---------------------------------------------------------------------------
// One study.

TEST(CommandLine, StudyCommand) {
  Scratch dir;
  Result r = runProgram(dir.path(), {"study", "120", "80", "20", "90", "95", "35"});
  EXPECT_EQ(r.status, 0) << r.err;
  // C adds each control count times every case count in a higher genotype. Here that is
  // 120*(95+35) + 80*35 = 15600 + 2800 = 18400.
  EXPECT_NE(r.out.find("Concordant pairs C     18400"), std::string::npos) << r.out;
  expectFitsTerminal(r.out);

  // With -K 2 the counts are a 2x2 table, 120 80 | 90 95, so C = 120*95 and D = 80*90.
  r = runProgram(dir.path(), {"study", "--format", "json", "-K", "2", "120", "80", "90", "95"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["C"], 120.0 * 95);
  EXPECT_EQ(json["D"], 80.0 * 90);
  EXPECT_EQ(json["genotypes"], 2);
  for (const char* key : {"n", "gamma", "se_gamma", "org", "lower", "upper", "ln_org", "se_ln_org", "z", "p"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }

  // Each fault exits with 65. Faults in the count list are reported as "counts", and a bad single
  // value as "argument N", counted from 1 among the counts.
  const std::pair<std::vector<std::string>, std::string> faults[] = {
      {{"study", "1", "2", "3", "4", "5"}, "ploverix: counts: expected at least 6 counts (2 groups of 3 genotypes), found 5\n"},
      {{"study", "1", "2", "3", "4", "5", "6", "7"},
       "ploverix: counts: expected a multiple of 3 counts (3 genotypes per group), found 7\n"},
      {{"study", "1046", "1032", "1131", "977"},
       "ploverix: counts: expected at least 6 counts (2 groups of 3 genotypes), found 4 (allele counts? give -K 2)\n"},
      {{"study", "0", "0", "0", "235", "541", "251"},
       "ploverix: the table has no controls, so it carries no information on ORG whatever zero correction is made\n"},
      {{"study", "--zero-add-all", "1e300", "1", "2", "3", "4", "5", "6"},
       "ploverix: the counts are too large: the pair totals exceed the range of a double\n"},
      {{"study", "1", "2", "-3", "4", "5", "6"}, "ploverix: argument 3: expected a non-negative count, found '-3'\n"},
      {{"study", "1", "2", "3,5", "4", "5", "6"}, "ploverix: argument 3: expected a count, found '3,5'\n"},
      {{"study", "10", "0", "0", "0", "0", "10"},
       "ploverix: the table has no discordant pairs, so its ORG is infinite; try --zero-add 0.5\n"},
  };
  for (const auto& [args, message] : faults) {
    r = runProgram(dir.path(), args);
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
  }
}

}  // namespace
}  // namespace ploverix::cli
