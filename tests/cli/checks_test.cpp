// The genetic-association checks of `ploverix meta` end to end: the numbers
// of every check in JSON against the metafor reference values of
// docs/validation/genetic-reference.csv, the same numbers in CSV, the text
// sections, the refusals of files that do not fit a check, the warning for
// few studies and the funnel plot.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
using testing::Result;
using testing::runProgram;
using testing::Scratch;
using testing::writeFile;
using Json = nlohmann::json;

// Runs the `meta` subcommand on copied data files and checks its output against a reference table.
// `readReference` loads the reference values into a map keyed by six fields. `Data` gives each
// test a scratch directory with the input files. `runJson` and `expectClose` let the JSON test
// compare every check's numbers with that map. The CSV, text, refusal and plot tests then check
// that the other output forms and error paths agree with the JSON run or with fixed messages.
const std::filesystem::path kData = testing::utf8Path(PLOVERIX_CLI_DATA);
const std::filesystem::path kValidation = testing::utf8Path(PLOVERIX_VALIDATION_DIR);

// The reference values: key "set/analysis/method/hksj/name/index".
std::map<std::string, double> readReference() {
  // The value is the seventh field, under a key of the first six joined by '/'; a later row with
  // the same key replaces an earlier one.
  std::map<std::string, double> values;
  std::ifstream in(kValidation / "genetic-reference.csv");
  EXPECT_TRUE(in);
  std::string line;
  // Discards the header line so that its column names are never parsed as a value.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    // A plain comma split with no quote handling; each reference field is taken to hold no comma.
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    // Rows without exactly seven fields, such as a blank or malformed line, are skipped silently
    // rather than failing the read.
    if (f.size() != 7) continue;
    values[f[0] + "/" + f[1] + "/" + f[2] + "/" + f[3] + "/" + f[4] + "/" + f[5]] = std::stod(f[6]);
  }
  return values;
}

// A scratch directory with the test's data files.
struct Data : Scratch {
  // Copies the three input files the tests name, so a run can write its outputs, such as SVG, PNG
  // and out.txt, beside them without touching the source data directory.
  Data() {
    for (const char* name : {"casp8.txt", "casp8-country.txt", "simulated30.txt"})
      std::filesystem::copy_file(kData / name, *this / name);
  }
};

Json runJson(const Data& dir, std::vector<std::string> args) {
  // `meta` must come first and `--format json` last; callers pass only the file and options in
  // between.
  args.insert(args.begin(), "meta");
  args.push_back("--format");
  args.push_back("json");
  const Result r = runProgram(dir.path(), args);
  // A failing run is reported with its standard error, but parsing still goes ahead, so a non-JSON
  // output also throws from `parse`.
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

void expectClose(double actual, double expected, const std::string& what) {
  // A reference of exactly 0 cannot be divided by, so an absolute bound of 1e-9 applies there.
  if (expected == 0) {
    EXPECT_LE(std::fabs(actual), 1e-9) << what;
  } else {
    // Otherwise the ratio must be within 1e-6 of 1: for a reference of 2.0, anything from 1.999998
    // to 2.000002 passes.
    EXPECT_LE(std::fabs(actual / expected - 1), 1e-6) << what << ": program " << actual << ", reference " << expected;
  }
}

// Every check, on the CASP8 studies and the 30 simulated ones, as the JSON
// output gives it, against metafor.
TEST(Checks, JsonHoldsTheValidatedNumbers) {
  const std::map<std::string, double> ref = readReference();
  ASSERT_FALSE(ref.empty());
  Data dir;
  struct Case {
    std::string set;
    std::string file;
    std::vector<std::string> options;
    // True only where `--order-by year` is given, which the `cumulative_order` check below relies
    // on.
    bool ordered;  // cumulative by year
  };
  const Case cases[] = {
      {"casp8", "casp8-country.txt", {"--subgroup"}, false},
      {"sim30", "simulated30.txt", {"--subgroup", "--order-by", "year"}, true},
  };
  for (const Case& c : cases)
    for (const std::string method : {"DL", "REML", "PM"}) {
      SCOPED_TRACE(c.set + " " + method);
      // Every check is switched on in one run, so a single JSON document serves all the
      // comparisons for this set and estimator.
      std::vector<std::string> args = {c.file,      "--tau2",  method,    "--hwe",   "--model", "allelic",
                                       "--leave-one-out", "--cumulative", "--egger", "--begg"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const Json j = runJson(dir, args);
      auto r = [&](const std::string& analysis, const std::string& m, const std::string& name, int index) {
        // The hksj field is "0" only for pooled analyses; per-study quantities (empty method) have
        // an empty hksj field in the reference keys.
        const std::string key = c.set + "/" + analysis + "/" + m + "/" + (m.empty() ? "" : "0") + "/" + name + "/" +
                                std::to_string(index);
        EXPECT_TRUE(ref.count(key)) << key;
        // A missing key fails the test above and yields NaN, so the comparison that uses it fails
        // as well instead of passing against a default.
        return ref.count(key) ? ref.at(key) : NAN;
      };
      const std::size_t k = j["studies"].size();
      for (std::size_t i = 0; i < k; ++i) {
        const Json& s = j["studies"][i];
        const int n = static_cast<int>(i);
        expectClose(s["hwe"]["p_exact"], r("hwe", "", "p_exact", n), "hwe p_exact");
        expectClose(s["hwe"]["p_chi2"], r("hwe", "", "p_chi2", n), "hwe p_chi2");
        expectClose(s["hwe"]["maf"], r("hwe", "", "maf", n), "hwe maf");
        // The deviation flag must equal "exact reference p below 0.05": a p of 0.049 must give
        // true, 0.05 false.
        EXPECT_EQ(s["hwe"]["deviates"], r("hwe", "", "p_exact", n) < 0.05);
        // The reference stores the log odds ratio, so it is exponentiated before being compared
        // with the program's ratio.
        expectClose(s["model_or"], std::exp(r("model_allelic", "", "ln_or", n)), "model_or");
        // Half the width of the interval on the log scale.
        const double half = std::log(s["model_upper"].get<double>() / s["model_lower"].get<double>()) / 2;
        // Dividing that half-width by the normal 0.975 quantile recovers the standard error,
        // assuming a 95% interval: limits 1 and e^(2*1.96) give a standard error of 1.
        expectClose(half / 1.959963984540054, r("model_allelic", "", "se_ln_or", n), "model interval");
        const Json& loo = j["leave_one_out"][i];
        EXPECT_EQ(loo["omitted"], s["label"]);
        expectClose(loo["org"], std::exp(r("leave_one_out", method, "estimate", n)), "leave-one-out org");
        expectClose(loo["lower"], std::exp(r("leave_one_out", method, "lower", n)), "leave-one-out lower");
        expectClose(loo["upper"], std::exp(r("leave_one_out", method, "upper", n)), "leave-one-out upper");
        expectClose(loo["Q"], r("leave_one_out", method, "Q", n), "leave-one-out Q");
        expectClose(loo["I2"], r("leave_one_out", method, "I2", n), "leave-one-out I2");
        expectClose(loo["tau2"], r("leave_one_out", method, "tau2", n), "leave-one-out tau2");
        const Json& cum = j["cumulative"][i];
        expectClose(cum["org"], std::exp(r("cumulative", method, "estimate", n)), "cumulative org");
        expectClose(cum["upper"], std::exp(r("cumulative", method, "upper", n)), "cumulative upper");
        expectClose(cum["Q"], r("cumulative", method, "Q", n), "cumulative Q");
        expectClose(cum["tau2"], r("cumulative", method, "tau2", n), "cumulative tau2");
      }
      // Cumulative results follow the year column only when ordering was asked for; otherwise they
      // follow file order.
      EXPECT_EQ(j["cumulative_order"], c.ordered ? "year" : "file");
      for (std::size_t g = 0; g < j["subgroups"].size(); ++g) {
        const Json& s = j["subgroups"][g];
        const int n = static_cast<int>(g);
        expectClose(s["org"], std::exp(r("subgroups", method, "estimate", n)), "subgroup org");
        expectClose(s["lower"], std::exp(r("subgroups", method, "lower", n)), "subgroup lower");
        expectClose(s["Q"], r("subgroups", method, "Q", n), "subgroup Q");
        expectClose(s["tau2"], r("subgroups", method, "tau2", n), "subgroup tau2");
      }
      // Index -1 marks pooled quantities that belong to no single study or subgroup.
      expectClose(j["subgroup_test"]["Q"], r("subgroup_test", method, "Q", -1), "subgroup test Q");
      expectClose(j["subgroup_test"]["df"], r("subgroup_test", method, "df", -1), "subgroup test df");
      expectClose(j["subgroup_test"]["p"], r("subgroup_test", method, "p", -1), "subgroup test p");
      expectClose(j["model"]["random"]["org"], std::exp(r("model_allelic", method, "random_est", -1)), "model random");
      expectClose(j["model"]["fixed"]["upper"], std::exp(r("model_allelic", method, "fixed_upper", -1)), "model fixed");
      expectClose(j["model"]["random"]["tau2"], r("model_allelic", method, "tau2", -1), "model tau2");
      // Egger's and Begg's tests do not depend on the tau2 estimator, so their keys have an empty
      // method.
      for (const std::string name : {"intercept", "se", "t", "df", "p"})
        expectClose(j["egger"][name], r("egger", "", name, -1), "egger " + name);
      expectClose(j["begg"]["tau"], r("begg", "", "tau", -1), "begg tau");
      expectClose(j["begg"]["p"], r("begg", "", "p", -1), "begg p");
    }
}

// The CSV rows carry the same numbers as the JSON, and load as a rectangle.
TEST(Checks, CsvMatchesJson) {
  Data dir;
  const std::vector<std::string> args = {"meta",       "simulated30.txt", "--subgroup", "--cumulative", "--order-by",
                                         "year",       "--hwe",           "--exclude-hwe-deviating",    "--model",
                                         "recessive",  "--leave-one-out", "--egger",    "--begg"};
  // The same arguments run twice, once per format, so any difference between the outputs comes
  // from formatting alone.
  Result csv = runProgram(dir.path(), [&] {
    auto a = args;
    a.insert(a.end(), {"--format", "csv"});
    return a;
  }());
  ASSERT_EQ(csv.status, 0) << csv.err;
  Result json = runProgram(dir.path(), [&] {
    auto a = args;
    a.insert(a.end(), {"--format", "json"});
    return a;
  }());
  const Json j = Json::parse(json.out);
  const std::vector<std::string> lines = linesOf(csv.out);
  // RFC 4180 fields: commas inside double quotes belong to the field.
  auto split = [](const std::string& line) {
    // Starts with one empty field, so an empty line gives one field and each unquoted comma opens
    // the next.
    std::vector<std::string> f(1);
    bool quoted = false;
    for (const char c : line) {
      if (c == '"') {
        // Quote characters only switch the mode and are dropped: `a,"b,c",d` splits into a, b,c
        // and d.
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        f.emplace_back();
      } else {
        f.back() += c;
      }
    }
    return f;
  };
  const std::vector<std::string> header = split(lines.at(0));
  std::map<std::string, std::size_t> column;
  // Maps each header name to its column, so the lookups below are independent of column order.
  for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
  std::map<std::string, std::vector<std::vector<std::string>>> rows;
  for (std::size_t l = 1; l < lines.size(); ++l) {
    const auto f = split(lines[l]);
    // Every row must have as many fields as the header; this is the "rectangle" promised above.
    ASSERT_EQ(f.size(), header.size()) << lines[l];
    // Rows are grouped by their first field, the section name, keeping file order within each
    // section.
    rows[f[0]].push_back(f);
  }
  auto num = [&](const std::vector<std::string>& row, const std::string& name) {
    return std::stod(row.at(column.at(name)));
  };
  ASSERT_EQ(rows["study"].size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) {
    const Json& s = j["studies"][i];
    // Exact equality: the CSV text must parse back to the very double that the JSON holds, not
    // merely a close one.
    EXPECT_EQ(num(rows["study"][i], "hwe_p_exact"), s["hwe"]["p_exact"].get<double>());
    // The CSV writes booleans as TRUE and FALSE, not JSON's true and false.
    EXPECT_EQ(rows["study"][i][column["hwe_deviates"]], s["hwe"]["deviates"].get<bool>() ? "TRUE" : "FALSE");
    EXPECT_EQ(num(rows["study"][i], "model_or"), s["model_or"].get<double>());
    EXPECT_EQ(num(rows["study"][i], "order_value"), s["order_value"].get<double>());
    EXPECT_EQ(num(rows["leave_one_out"][i], "org"), j["leave_one_out"][i]["org"].get<double>());
    EXPECT_EQ(num(rows["cumulative"][i], "tau2"), j["cumulative"][i]["tau2"].get<double>());
    EXPECT_EQ(num(rows["cumulative"][i], "order_value"), j["cumulative"][i]["order_value"].get<double>());
  }
  ASSERT_EQ(rows["subgroup"].size(), j["subgroups"].size());
  EXPECT_EQ(num(rows["subgroup"][0], "I2"), j["subgroups"][0]["I2"].get<double>());
  EXPECT_EQ(num(rows["subgroup_test"][0], "statistic"), j["subgroup_test"]["Q"].get<double>());
  EXPECT_EQ(num(rows["egger"][0], "estimate"), j["egger"]["intercept"].get<double>());
  EXPECT_EQ(num(rows["egger"][0], "p"), j["egger"]["p"].get<double>());
  EXPECT_EQ(num(rows["begg"][0], "estimate"), j["begg"]["tau"].get<double>());
  EXPECT_EQ(num(rows["model_random"][0], "org"), j["model"]["random"]["org"].get<double>());
  // The pool without the HWE-deviating studies reports its study count k in both outputs.
  EXPECT_EQ(num(rows["hwe_excluded_random"][0], "k"), j["without_hwe_deviating"]["k"].get<double>());
}

// The text names every section, fits a terminal, and marks what it should.
TEST(Checks, TextSections) {
  Data dir;
  // Uses the mid-p HWE variant and the homozygote model, so their headings ("p mid", "Homozygote
  // model") can be looked for below.
  const Result r = runProgram(dir.path(), {"meta", "simulated30.txt", "--subgroup", "--cumulative", "--order-by",
                                           "year", "--hwe-mid-p", "--exclude-hwe-deviating", "--model", "homozygote",
                                           "--leave-one-out", "--egger", "--begg"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string heading :
       {"Hardy-Weinberg equilibrium of the controls", "p mid", "Without the ", "Homozygote model (aa vs AA)",
        "Leave-one-out (random effects, DL)", "Cumulative (random effects, DL), by year", "Subgroups (",
        "Test of subgroup differences", "Egger's test: intercept", "Begg's test: Kendall's tau", "(exact)",
        "+: a zero cell"})
    EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
  // `columns` is applied to each line so that every output line can be checked against an
  // 80-column terminal.
  for (const std::string& line : linesOf(r.out)) EXPECT_LE(columns(line), 80u) << line;
  // With 30 studies the few-studies warning must not appear, so standard error stays empty.
  EXPECT_EQ(r.err, "");  // 30 studies: no warning
}

TEST(Checks, RefusalsAndWarnings) {
  Data dir;
  // Four counts per study fit 2 x 2 tables, chosen with `-K 2`, which the HWE checks must refuse.
  writeFile(dir / "k2.txt", "A 10 20 30 40\nB 11 21 31 41\nC 12 22 32 42\n");
  // Nine counts per study give a table shape that the genetic models must refuse, since they need
  // 2 groups and 3 genotypes.
  writeFile(dir / "g3.txt", "A 10 20 30 40 50 60 70 80 90\nB 11 21 31 41 51 61 71 81 91\n");
  writeFile(dir / "two.txt", "A 10 20 30 40 50 60\nB 11 21 31 41 51 61\n");
  writeFile(dir / "nosub.txt", "A 10 20 30 40 50 60\nB East 11 21 31 41 51 61\n");
  // The third line has no label and puts the year last, so only the file and line prefix of the
  // error is pinned.
  writeFile(dir / "fields.txt", "study year a b c d e f\nA 2001 10 20 30 40 50 60\n11 21 31 41 51 61 2003\n");
  writeFile(dir / "badyear.txt", "study year a b c d e f\nA 2001 10 20 30 40 50 60\nB late 11 21 31 41 51 61\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 marks bad command-line use and 65 a data file that does not fit the check; every
  // refusal leaves standard output empty.
  const Case cases[] = {
      {{"k2.txt", "-K", "2", "--hwe"}, 65, "--hwe (the Hardy-Weinberg test of the controls) needs tables of 3 genotypes"},
      {{"k2.txt", "-K", "2", "--exclude-hwe-deviating"}, 65, "needs tables of 3 genotypes, not 2 groups and 2"},
      {{"g3.txt", "--model", "dominant"}, 65, "--model (the genetic models) needs tables of 2 groups and 3 genotypes"},
      {{"two.txt", "--egger"}, 65, "--egger (Egger's test) needs at least 3 studies, not 2"},
      {{"two.txt", "--begg"}, 65, "--begg (Begg's test) needs at least 3 studies, not 2"},
      {{"casp8.txt", "--model", "additive"}, 2,
       "expected allelic, dominant, recessive, overdominant, homozygote, heterozygote, codominant or all"},
      {{"casp8.txt", "--order-by", "year"}, 2, "--order-by requires --cumulative"},
      {{"casp8.txt", "--cumulative", "--order-by", "year"}, 65, "expected a header field named 'year' (--order-by)"},
      {{"nosub.txt", "--subgroup"}, 65, "nosub.txt:1:3: expected a subgroup label after the study label (--subgroup)"},
      {{"fields.txt", "--cumulative", "--order-by", "year"}, 65, "fields.txt:3:"},
      {{"badyear.txt", "--cumulative", "--order-by", "2"}, 65,
       "badyear.txt:3:3: expected a number in the ordering column 'year', found 'late'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"meta"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Labels each case by its file and last argument, enough to tell the cases apart in a failure.
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Result r = runProgram(dir.path(), args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Few studies: the tests run, with a warning in the report and on standard error.
  const Result few = runProgram(dir.path(), {"meta", "casp8.txt", "--egger", "--begg"});
  EXPECT_EQ(few.status, 0);
  // Four studies run the tests but warn in both places: standard error uses "warning:", the report
  // "Warning:".
  EXPECT_NE(few.err.find("warning: only 4 studies"), std::string::npos) << few.err;
  EXPECT_NE(few.out.find("Warning: only 4 studies"), std::string::npos);
  const Json j = runJson(dir, {"casp8.txt", "--egger"});
  // With only `--egger` the JSON carries exactly one warning.
  ASSERT_EQ(j["warnings"].size(), 1u);
}

TEST(Checks, PlotsShowTheChecksAndRender) {
  Data dir;
  const Result r = runProgram(dir.path(), {"meta", "simulated30.txt", "--subgroup", "--cumulative", "--order-by", "year",
                                           "--hwe", "--exclude-hwe-deviating", "--funnel", "funnel.svg", "--forest",
                                           "forest.svg", "-o", "out.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The forest plot marks the deviating studies, groups the subgroups under
  // headings with their diamonds and adds the reduced pool's diamond.
  const std::string forest = readFile(dir / "forest.svg");
  // A second run, in JSON, supplies each study's deviation flag, so the dagger marks in the forest
  // plot can be checked against it.
  const Json j = runJson(dir, {"simulated30.txt", "--subgroup", "--cumulative", "--order-by", "year", "--hwe"});
  for (const Json& study : j["studies"]) {
    const std::string marked = "<title>" + study["label"].get<std::string>() + " \u2020:";
    // A study's tooltip carries the dagger exactly when that study deviates; any other study must
    // lack it.
    EXPECT_EQ(forest.find(marked) != std::string::npos, study["hwe"]["deviates"].get<bool>()) << study["label"];
  }
  for (const std::string text : {"Random effects without \u2020", ">African</text>", ">European</text>",
                                 ">Random effects (k = ", "Subgroup differences (random effects): Q = "})
    EXPECT_NE(forest.find(text), std::string::npos) << text;
  // With --cumulative the forest plot brings its panel.
  EXPECT_NE(readFile(dir / "forest-cumulative.svg").find("Cumulative meta-analysis (by year)"), std::string::npos);
  const std::string svg = readFile(dir / "funnel.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("Funnel plot of 30 studies"), std::string::npos);
  std::size_t dots = 0;
  // Counts tooltips whose text begins with 'S', one per study dot, restarting each search one
  // character past the last match.
  for (std::size_t at = svg.find("<title>S"); at != std::string::npos; at = svg.find("<title>S", at + 1)) ++dots;
  EXPECT_EQ(dots, 30u);  // one dot per study, each with its tooltip
#ifdef _WIN32
  // The SVG checks above still run on Windows; only the rendering below is skipped.
  GTEST_SKIP() << "rendered by rsvg-convert on the Linux build";
#endif
  // Uses a POSIX shell lookup; without the converter the rendering step is skipped, not failed.
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
  for (const std::string name : {"funnel", "forest"}) {
    const std::string command = "rsvg-convert '" + (dir / (name + ".svg")).string() + "' -o '" +
                                (dir / (name + ".png")).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
    // A PNG over 1000 bytes shows that the converter produced an image rather than an empty file.
    EXPECT_GT(std::filesystem::file_size(dir / (name + ".png")), 1000u) << name;
  }
}

}  // namespace
}  // namespace ploverix::cli
