// Study tables as users have them, end to end: every file form of
// data/tables (written by make-fixtures.R with the tools that make them) is
// either read as meant, giving the tables it holds, or refused with its exact
// message; no form computes from a misread table with status 0.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner.h"

namespace ploverix::cli {
namespace {

using testing::Result;
using testing::runProgram;
using testing::Scratch;
using Json = nlohmann::json;

// Fixture directory under the data root given by PLOVERIX_CLI_DATA. The Tables constructor copies
// every entry in it, so a fixture added here reaches each test that builds a Tables.
const std::filesystem::path kTables = testing::utf8Path(PLOVERIX_CLI_DATA) / "tables";

// A scratch directory with every fixture.
struct Tables : Scratch {
  // Each case in the loops below builds its own Tables. A file that one run writes, such as
  // forest.svg, is therefore never seen by the next case. Every fixture sits beside the file under
  // test, so the program can be given a bare file name.
  Tables() {
    // Each directory entry is copied under its own file name, in whatever order the iterator
    // gives. The order does not matter because every entry is copied.
    for (const auto& entry : std::filesystem::directory_iterator(kTables))
      std::filesystem::copy_file(entry.path(), *this / testing::utf8Text(entry.path().filename()));
  }
};

// Builds the command line as "meta", then the caller's options, then the file name last, and runs
// it in the scratch directory. For example, runMeta(dir, "frank2008.csv", {"--group", "ct."}) runs
// meta --group ct. frank2008.csv. The options are taken by value, so the caller's vector is left
// unchanged.
Result runMeta(const Tables& dir, const std::string& file, std::vector<std::string> args) {
  args.insert(args.begin(), "meta");
  args.push_back(file);
  return runProgram(dir.path(), args);
}

// Header names that the JSON "columns" array must list for the group chosen by the prefix "ct.",
// in file order.
const std::vector<std::string> kControls = {"ct.ins.ins", "ct.ins.del", "ct.del.del"};
const std::vector<std::string> kCases = {"bc.ins.ins", "bc.ins.del", "bc.del.del"};
// Selectors by name. Each --group takes a header-name prefix, and the order of the options fixes
// the order of the groups: the ct. columns form the first group and the bc. columns the second.
// The expected columns in the loop below follow the same order, {kControls, kCases}. --label names
// the column of study labels.
const std::vector<std::string> kNamed = {"--group", "ct.", "--group", "bc.", "--label", "study"};

// The published CASP8 results (dat.frank2008; tests/cli/data/casp8.expected.txt):
// each study's ORG and the pooled ones, to three decimals.
void expectCasp8(const Json& j, const std::vector<std::string>& labels) {
  // Published ORG per study, in the same order as all[]. A tolerance of 5e-4 is half a unit in the
  // third decimal.
  const double orgs[] = {0.854, 0.884, 0.997, 1.000};
  const std::string all[] = {"GFBCS", "SBCS", "GENICA", "SEARCH"};
  // k indexes the JSON studies while i walks the four published ones. Studies missing from labels
  // are skipped, so the report must list the kept studies in published order. For labels {GFBCS,
  // GENICA, SEARCH}, k = 0 is GFBCS, k = 1 is GENICA (at i = 2) and k = 2 is SEARCH.
  std::size_t k = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::find(labels.begin(), labels.end(), all[i]) == labels.end()) continue;
    // Stops the check before indexing past the end of the studies array when the report holds
    // fewer studies than expected.
    ASSERT_LT(k, j["studies"].size());
    EXPECT_EQ(j["studies"][k]["label"], all[i]);
    EXPECT_NEAR(j["studies"][k]["org"].get<double>(), orgs[i], 5e-4) << all[i];
    ++k;
  }
  // The count of pooled studies must equal the labels kept. The pooled fixed and random values are
  // published only for all four studies, so they are checked only then.
  EXPECT_EQ(j["k"], labels.size());
  if (labels.size() == 4) {
    EXPECT_NEAR(j["fixed"]["org"].get<double>(), 0.961, 5e-4);
    EXPECT_NEAR(j["random"]["org"].get<double>(), 0.945, 5e-4);
  }
}

// Every accepted form must exit with status 0 and write exactly the expected stderr, either empty
// or one warning. It must also give the CASP8 values for the studies it keeps and name the columns
// of each group exactly.
TEST(Tables, AcceptedFormsGiveTheirTables) {
  const std::vector<std::string> casp8 = {"GFBCS", "SBCS", "GENICA", "SEARCH"};
  // Without a header the columns are reported as "field N". The label takes the first field, so
  // the two groups of three take fields 2 to 4 and 5 to 7.
  const std::vector<std::string> positional[] = {{"field 2", "field 3", "field 4"},
                                                  {"field 5", "field 6", "field 7"}};
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::vector<std::string> labels;                 // the studies pooled, in order
    std::vector<std::vector<std::string>> columns;   // per group
    // The whole expected stderr: empty unless a study is left out, in which case the warning names
    // it and its line.
    std::string err;
  };
  const Case cases[] = {
      {"frank2008.csv", kNamed, casp8, {kControls, kCases}, ""},
      // R's row names are read as documented: a note in the report, no warning.
      {"frank2008-rownames.csv", kNamed, casp8, {kControls, kCases}, ""},
      {"frank2008-spreadsheet.csv", kNamed, casp8, {kControls, kCases}, ""},
      {"frank2008-semicolon.csv", kNamed, casp8, {kControls, kCases}, ""},
      {"frank2008.csv",
       {"--group", "ct.ins.ins,ct.ins.del,ct.del.del", "--group", "bc.ins.ins,bc.ins.del,bc.del.del", "--label",
        "study"},
       casp8, {kControls, kCases}, ""},
      {"frank2008-na.csv", {"--group", "ct.", "--group", "bc.", "--label", "study", "--drop-incomplete"},
       {"GFBCS", "GENICA", "SEARCH"}, {kControls, kCases},
       "ploverix: warning: left out 1 study with a missing count (--drop-incomplete): 'SBCS' (line 3)\n"},
      {"frank2008-positional.txt", {}, casp8, {positional[0], positional[1]}, ""},
      {"frank2008-positional-na.txt", {"--drop-incomplete"}, {"SBCS", "GENICA", "SEARCH"},
       {positional[0], positional[1]},
       "ploverix: warning: left out 1 study with a missing count (--drop-incomplete): 'GFBCS' (line 1)\n"},
      {"frank2008-codes.txt", {"--header", "yes"}, casp8, {{"0", "1", "2"}, {"0", "1", "2"}}, ""},
  };
  for (const Case& c : cases) {
    // Several cases share a file name, so the trace adds the first option to tell the cases apart.
    SCOPED_TRACE(c.file + (c.args.empty() ? "" : " " + c.args.front()));
    Tables dir;
    std::vector<std::string> args = c.args;
    // The format options go after the case's own options. runMeta then appends the file name last.
    args.insert(args.end(), {"--format", "json"});
    const Result r = runMeta(dir, c.file, args);
    // ASSERT rather than EXPECT, so that a failed run's empty stdout is never parsed as JSON.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    const Json j = Json::parse(r.out);
    expectCasp8(j, c.labels);
    // Json(c.columns) becomes an array of arrays. The whole comparison fixes both the order of the
    // groups and the order of the columns within each group.
    EXPECT_EQ(j["columns"], Json(c.columns));
  }
}

// R's column of row names is read as documented: the text report and the
// JSON say so in a note, and nothing is a warning.
TEST(Tables, RowNamesAreANoteNotAWarning) {
  // The note exactly as it appears in the JSON notes array. The text report prints the same words
  // wrapped, as checked below.
  const std::string note =
      "the header's first field is empty: its column, row names as R's write.csv writes them, is skipped";
  Tables dir;
  const Result text = runMeta(dir, "frank2008-rownames.csv", kNamed);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The text form breaks after "write.csv" and continues on a line indented by two spaces.
  // Matching the break checks the wrapping rule as well as the words.
  EXPECT_NE(text.out.find("\nNote: the header's first field is empty: its column, row names as R's write.csv\n"
                          "  writes them, is skipped\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("Warning"), std::string::npos) << text.out;
  std::vector<std::string> args = kNamed;
  args.insert(args.end(), {"--format", "json"});
  const Result json = runMeta(dir, "frank2008-rownames.csv", args);
  ASSERT_EQ(json.status, 0) << json.err;
  const Json j = Json::parse(json.out);
  // The notes array must hold exactly this one note, and the warnings key must be absent rather
  // than empty.
  EXPECT_EQ(j["notes"], Json({note}));
  EXPECT_FALSE(j.contains("warnings"));
  // A file without row names has no notes.
  const Json plain = Json::parse(runMeta(dir, "frank2008.csv", args).out);
  EXPECT_FALSE(plain.contains("notes"));
}

// Published data sets through every table of the text report: a label is
// printed alike in each (whole, wrapped by one rule), and a column of
// ratios never mixes three decimals with scientific notation.
TEST(Tables, ReportTablesShareTheLabelAndNumberRules) {
  // These data sets are read from their own directory by full path, so a plain Scratch is enough
  // and nothing is copied.
  const std::filesystem::path metadat = testing::utf8Path(PLOVERIX_CLI_DATA) / "metadat";
  Scratch dir;
  // Leave-one-out and cumulative are added to the studies table so that the text holds the three
  // tables the label check needs. -K 2 reads two columns per group, as the "-K 2" refusal message
  // in RefusedFormsSayWhatToDo states.
  const Result bcg = runProgram(dir.path(), {"meta", "-G", "2", "-K", "2", "--subgroup", "--tau2", "REML", "--leave-one-out",
                                             "--cumulative", testing::utf8Text(metadat / "bcg.txt")});
  ASSERT_EQ(bcg.status, 0) << bcg.err;
  // No '~' appears anywhere in the report. The test reads this as every label being printed whole.
  EXPECT_EQ(bcg.out.find('~'), std::string::npos) << bcg.out;
  // The studies, leave-one-out and cumulative tables.
  for (const char* label : {"\nFerguson & Simes 1949 ", "\nFrimodt-Moller et al 1973 ", "\nComstock & Webster 1969 "}) {
    std::size_t n = 0;
    // Each pattern starts with a newline and ends with a space, so it matches only a whole label
    // at the start of a row. The search resumes one character past each hit. Three hits mean the
    // label is printed the same way once in each table.
    for (std::size_t at = bcg.out.find(label); at != std::string::npos; at = bcg.out.find(label, at + 1)) ++n;
    EXPECT_EQ(n, 3u) << label;
  }
  // Two studies' limits below 0.01: the whole column in scientific notation.
  const Result damico = runProgram(dir.path(), {"meta", "-G", "2", "-K", "2", "--subgroup", "--zero-add", "0.5",
                                                testing::utf8Text(metadat / "damico2009.txt")});
  ASSERT_EQ(damico.status, 0) << damico.err;
  // Aerdts has a lower limit below 0.01. Krueger's limits, 0.279 and 0.564, would fit in three
  // decimals but are still written as 2.789e-01 and 5.641e-01, which shows that the whole column
  // switches notation together. The ORG column next to them keeps three decimals.
  EXPECT_NE(damico.out.find("\nAerdts 1991          88 0.040 [5.050e-03, 3.104e-01]  0.0021"), std::string::npos)
      << damico.out;
  EXPECT_NE(damico.out.find("\nKrueger 2002        527 0.397 [2.789e-01, 5.641e-01] <0.0001"), std::string::npos);
}

// Without selectors the layout is positional: R's column order (cases first)
// then inverts every ORG, and the report shows the mapping that did it.
TEST(Tables, PositionalReadingShowsItsColumns) {
  Tables dir;
  const Result r = runMeta(dir, "frank2008.csv", {});
  ASSERT_EQ(r.status, 0) << r.err;
  // With no selectors, the first three count columns (bc.) are read as controls and the last three
  // (ct.) as cases. The report states this mapping, wrapped over two lines.
  EXPECT_NE(r.out.find("Columns: controls = bc.ins.ins, bc.ins.del, bc.del.del; cases = ct.ins.ins,\n"
                       "  ct.ins.del, ct.del.del\n"),
            std::string::npos)
      << r.out;
  // The positional reading inverts the published ORG. For GFBCS, 1 / 0.854 = 1.171.
  EXPECT_NE(r.out.find("GFBCS   2093  1.171"), std::string::npos) << r.out;
}

// A refused form must exit with status 65 and print nothing on stdout. Stderr must hold exactly
// "ploverix: " plus the message plus a newline. The requested forest plot file must not be
// created.
TEST(Tables, RefusedFormsSayWhatToDo) {
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string message;  // after "ploverix: "
  };
  // One message shared by the three zero options. The no-controls file is refused the same way
  // with --zero-add 0.5, with --zero-add-all 0.5 and with no option at all.
  const std::string noInformation =
      "study 'SBCS' has no controls, so it carries no information on ORG whatever zero correction is made";
  const Case cases[] = {
      {"frank2008-na.csv", kNamed,
       "frank2008-na.csv:3:28: expected a count in column 'ct.del.del' of study 'SBCS', found the missing value "
       "'NA' (--drop-incomplete leaves out the studies with a missing count)"},
      {"frank2008-positional-na.txt", {},
       "frank2008-positional-na.txt:1:15: expected a count in column 'field 4' of study 'GFBCS', found the missing "
       "value 'NA' (--drop-incomplete leaves out the studies with a missing count)"},
      {"frank2008-codes.txt", {},
       "frank2008-codes.txt:1:7: expected a header or a study, found counts that read like genotype codes "
       "(--header yes or --header no says whether the first line is a header)"},
      {"frank2008-nocontrols.txt", {}, "frank2008-nocontrols.txt:2: " + noInformation},
      {"frank2008-nocontrols.txt", {"--zero-add", "0.5"}, "frank2008-nocontrols.txt:2: " + noInformation},
      {"frank2008-nocontrols.txt", {"--zero-add-all", "0.5"}, "frank2008-nocontrols.txt:2: " + noInformation},
      {"nielweise2007-all.txt", {"-G", "2", "-K", "2", "--zero-replace", "0.5"},
       "nielweise2007-all.txt:15: study 'Yucel_2004' has all its subjects in one genotype, so it carries no "
       "information on ORG whatever zero correction is made"},
      {"labels-unquoted.txt", {},
       "labels-unquoted.txt:1:5: expected names only (a header) or counts only (a study) after the label, found "
       "'et' among numbers (a label with blanks needs double quotes: \"Lee et al.\"; --header yes or --header no "
       "says whether the first line is a header)"},
      {"labels-unquoted.txt", {"--header", "no"},
       "labels-unquoted.txt:1:5: expected a count, found 'et' (a label with blanks needs double quotes: \"Lee et "
       "al.\")"},
      {"labels-backslash.txt", {},
       "labels-backslash.txt:1:8: expected a separator after the closing double quote, found 'A' (a double quote "
       "inside a quoted field is written \"\", not \\\")"},
      {"labels-latin1.txt", {},
       "labels-latin1.txt:1:3: expected UTF-8 text, found byte 0xFC (is the file in Latin-1 or Windows-1252? save "
       "it as UTF-8, e.g. iconv -f windows-1252 -t utf-8)"},
      {"frank2008-alleles.txt", {},
       "frank2008-alleles.txt:2:25: expected at least 6 counts (2 groups of 3 genotypes), found 4 (allele counts? "
       "give -K 2)"},
      {"counts-huge.txt", {},
       "counts-huge.txt:1:7: expected a count of at most 2^53 (9007199254740992), found '2.7e+149' (larger counts "
       "are not held exactly)"},
      {"frank2008.csv", {"--group", "ct.", "--group", "cases"},
       "frank2008.csv:1: expected a header name or name prefix for --group 'cases', found none among the header's "
       "names 'study', 'bc.ins.ins', 'bc.ins.del', 'bc.del.del', 'ct.ins.ins', 'ct.ins.del', 'ct.del.del'"},
      {"frank2008.csv", {"--group", "ct.", "--group", "bc.", "--label", "name"},
       "frank2008.csv:1: expected a header name for --label 'name', found none among the header's names 'study', "
       "'bc.ins.ins', 'bc.ins.del', 'bc.del.del', 'ct.ins.ins', 'ct.ins.del', 'ct.del.del'"},
      {"frank2008.csv", {"--group", "ct.", "--group", "bc.ins.ins,bc.ins.del"},
       "frank2008.csv:1: expected the same number of columns (genotypes, at least 2) in every group, found 3 for "
       "--group 'ct.' ('ct.ins.ins', 'ct.ins.del', 'ct.del.del'), 2 for --group 'bc.ins.ins,bc.ins.del' "
       "('bc.ins.ins', 'bc.ins.del')"},
      {"frank2008.csv", {"--group", "ct.", "--group", "ct.del.del,bc.ins.ins,bc.ins.del"},
       "frank2008.csv:1: expected each column in one group or role, found 'ct.del.del' twice (--group "
       "'ct.del.del,bc.ins.ins,bc...')"},
      {"frank2008.csv", {"-K", "2", "--group", "ct.", "--group", "bc."},
       "frank2008.csv:1: expected 2 columns per group (-K 2), found 3 for --group 'ct.' ('ct.ins.ins', "
       "'ct.ins.del', 'ct.del.del'), 3 for --group 'bc.' ('bc.ins.ins', 'bc.ins.del', 'bc.del.del')"},
      {"frank2008-positional.txt", kNamed,
       "frank2008-positional.txt:1:7: expected a header naming the columns (--group), found '270' (--header yes or "
       "--header no says whether the first line is a header)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.args.empty() ? "" : " " + c.args.front()));
    Tables dir;
    std::vector<std::string> args = c.args;
    // A forest plot is requested in every case so that the check below can show that a refused
    // table leaves no output file behind.
    args.insert(args.end(), {"--forest", "forest.svg"});
    const Result r = runMeta(dir, c.file, args);
    // Refused data exits with 65. NamedSubgroupsAndUsage expects 2 for usage errors, so the two
    // kinds of failure can be told apart.
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ploverix: " + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "forest.svg"));
  }
}

// The three zero rules on dat.nielweise2007's 2 x 2 studies against metafor's
// escalc (add = 0.5, to = "only0" and "all"; make-fixtures.R), and the
// dialogue's replacement, which differs.
TEST(Tables, ZeroRulesAgreeWithMetafor) {
  Tables dir;
  // The reference file is read straight from the fixture directory, while the program runs on the
  // copy in the scratch directory.
  std::ifstream in(kTables / "nielweise2007-reference.csv");
  std::string line;
  // Skips the header line of the reference CSV.
  std::getline(in, line);
  int rows = 0;
  double addFixed = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    // Splits on every comma, with no quoting. When no comma remains, end is npos and substr takes
    // the rest of the line. For example, "only0,a,b,c" gives four fields.
    for (std::size_t start = 0;;) {
      const std::size_t end = line.find(',', start);
      f.push_back(line.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // The four fields are: the rule name, the fixed ln ORG, the random ln ORG and tau2.
    ASSERT_EQ(f.size(), 4u) << line;
    SCOPED_TRACE(f[0]);
    // "only0" maps to --zero-add, and every other rule (the "all" row) maps to --zero-add-all.
    const std::string option = f[0] == "only0" ? "--zero-add" : "--zero-add-all";
    const Result r = runMeta(dir, "nielweise2007.txt", {"-G", "2", "-K", "2", option, "0.5", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["zero_rule"], option);
    // A tolerance of 1e-12 on the log scale, for the two pooled estimates and tau2 alike.
    EXPECT_NEAR(j["fixed"]["ln_org"].get<double>(), std::stod(f[1]), 1e-12);
    EXPECT_NEAR(j["random"]["ln_org"].get<double>(), std::stod(f[2]), 1e-12);
    EXPECT_NEAR(j["random"]["tau2"].get<double>(), std::stod(f[3]), 1e-12);
    // The only0 fixed estimate is kept so that --zero-replace can be shown to differ from it
    // afterwards.
    if (f[0] == "only0") addFixed = std::stod(f[1]);
    ++rows;
  }
  // Exactly two reference rows must have been read: only0 and all.
  EXPECT_EQ(rows, 2);
  const Result r = runMeta(dir, "nielweise2007.txt", {"-G", "2", "-K", "2", "--zero-replace", "0.5", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["zero_rule"], "--zero-replace");
  // Replacement must move the fixed ln ORG by more than 0.01 away from adding 0.5 to zero cells
  // only.
  EXPECT_GT(std::abs(j["fixed"]["ln_org"].get<double>() - addFixed), 0.01);
}

// Named subgroups and an ordering column beside named groups; the options
// that need --group or a column name are usage errors.
TEST(Tables, NamedSubgroupsAndUsage) {
  Tables dir;
  // The CASP8 counts with two extra columns, country and year. The ct. and bc. prefixes select
  // only the count columns, so the extra columns are left to --subgroup and --order-by.
  testing::writeFile(dir / "country.csv",
                     "study,country,year,ct.AA,ct.Aa,ct.aa,bc.AA,bc.Aa,bc.aa\n"
                     "GFBCS,Germany,2004,270,506,263,298,535,221\n"
                     "SBCS,UK,2002,245,608,321,235,541,251\n"
                     "GENICA,Germany,2001,285,492,229,280,509,222\n"
                     "SEARCH,UK,2003,1149,2263,1062,1133,2115,1050\n");
  const Result r = runMeta(dir, "country.csv",
                           {"--group", "ct.", "--group", "bc.", "--label", "study", "--subgroup=country", "--cumulative",
                            "--order-by", "year", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  // The studies table stays in file order with the published values, even though the cumulative
  // pass is ordered by year.
  expectCasp8(j, {"GFBCS", "SBCS", "GENICA", "SEARCH"});
  EXPECT_EQ(j["studies"][0]["subgroup"], "Germany");
  // The ordering value is reported as a number, 2004.0, not as the text "2004".
  EXPECT_EQ(j["studies"][0]["order_value"], 2004.0);
  EXPECT_EQ(j["subgroups"].size(), 2u);
  // GENICA has the earliest year, 2001, so it is the first study added in the cumulative pass.
  EXPECT_EQ(j["cumulative"][0]["added"], "GENICA");
  // Each usage case must exit with status 2, and stderr must contain the given text. For the last
  // case, only the word "excludes" is required.
  const std::pair<std::vector<std::string>, std::string> usage[] = {
      {{"--group", "ct.", "--group", "bc.", "--subgroup"}, "with --group, name the subgroups' column"},
      {{"--subgroup=country"}, "a named subgroup column needs --group"},
      {{"--label", "study"}, "--label requires --group"},
      {{"--group", "ct."}, "expected at least 2 groups"},
      {{"--header", "maybe"}, "expected yes or no, found 'maybe'"},
      {{"--zero-add", "0.5", "--zero-replace", "0.5"}, "excludes"},
  };
  for (const auto& [args, message] : usage) {
    SCOPED_TRACE(message);
    const Result u = runMeta(dir, "country.csv", args);
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find(message), std::string::npos) << u.err;
  }
}

// Counts up to 2^53 are read and give a finite SE; the text shows such
// totals in exponent notation.
TEST(Tables, LargestCountsGiveFiniteEstimates) {
  Tables dir;
  // 2^53 = 9007199254740992 is the largest count the reader accepts, as stated in the counts-huge
  // refusal message. One cell is 2^53 - 1, so the study is not perfectly uniform.
  testing::writeFile(dir / "large.txt",
                     "A 9007199254740992 9007199254740992 9007199254740992 9007199254740991 9007199254740992 "
                     "9007199254740992\nB 1 2 3 4 5 6\n");
  const Result r = runMeta(dir, "large.txt", {"--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  // nlohmann::json writes a non-finite double as null. A number here therefore means the standard
  // error is finite.
  EXPECT_TRUE(j["studies"][0]["se_ln_org"].is_number());
  EXPECT_GT(j["studies"][0]["se_ln_org"].get<double>(), 0);
  const Result text = runMeta(dir, "large.txt", {});
  // Study A's total is 6 * 2^53 - 1, which is about 5.404e16. The text prints it in exponent
  // notation, and the ORG rounds to 1.000.
  EXPECT_NE(text.out.find("A      5.404e+16  1.000"), std::string::npos) << text.out;
}

#ifndef _WIN32
// A file name that is not UTF-8 (POSIX allows any bytes) is written into the
// JSON report with U+FFFD in place of its other bytes.
TEST(Tables, FileNameBeyondUtf8InJson) {
  Tables dir;
  // The byte 0xFF cannot appear in UTF-8, so this name is not valid UTF-8.
  std::filesystem::copy_file(kTables / "frank2008-positional.txt", dir.path() / "bad\xff.txt");
  const Result r = runMeta(dir, "bad\xff.txt", {"--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The JSON source field replaces the invalid byte with U+FFFD, whose UTF-8 encoding is EF BF BD.
  EXPECT_EQ(Json::parse(r.out)["source"], "bad\xEF\xBF\xBD.txt");
}
#endif

// Controls with one allele carry no Hardy-Weinberg test: null, not p = 1.
TEST(Tables, OneAlleleControlsAreNotTestable) {
  Tables dir;
  const Result r = runMeta(dir, "hwe-one-allele.txt", {"--hwe", "--zero-add", "0.5", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With only one allele among the controls, no Hardy-Weinberg test is made. All three statistics
  // are null rather than p = 1, and deviates is false.
  const Json hwe = Json::parse(r.out)["studies"][0]["hwe"];
  EXPECT_FALSE(hwe["testable"].get<bool>());
  EXPECT_TRUE(hwe["p_exact"].is_null() && hwe["p_chi2"].is_null() && hwe["chi2"].is_null());
  EXPECT_FALSE(hwe["deviates"].get<bool>());
  const Result text = runMeta(dir, "hwe-one-allele.txt", {"--hwe", "--zero-add", "0.5"});
  // The text row shows NA for each statistic and "not testable" in place of a result.
  EXPECT_NE(text.out.find("GFBCS   1039  0.0000     NA       NA       NA  not testable"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace ploverix::cli
