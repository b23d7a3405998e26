// The genetic meta-analyst's additions to `ploverix meta` end to end: each
// option's numbers in JSON against the metafor reference values of
// docs/validation/kit-reference.csv (metadat's 2 x 2 sets given to the program
// as -G 2 -K 2 studies, whose ORG is the odds ratio), the degenerate results
// said as such, and the refusals of bad values.
#include <algorithm>
#include <cmath>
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

using testing::linesOf;
using testing::Result;
using testing::runProgram;
using testing::Scratch;
using testing::writeFile;
using Json = nlohmann::json;

const std::filesystem::path kData = testing::utf8Path(PLOVERIX_CLI_DATA);
const std::filesystem::path kValidation = testing::utf8Path(PLOVERIX_VALIDATION_DIR);

std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
    fields.push_back(field);
  }
  return fields;
}

// The reference values by "set,analysis,method,option,name,index".
std::map<std::string, double> readReference() {
  std::map<std::string, double> values;
  std::ifstream in(kValidation / "kit-reference.csv");
  EXPECT_TRUE(in);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t last = line.rfind(',');
    if (last == std::string::npos) continue;
    try {
      values[line.substr(0, last)] = std::stod(line.substr(last + 1));
    } catch (const std::exception&) {
      // the header
    }
  }
  return values;
}

// The 2 x 2 tables of `set` as a study file: controls (d, c) then cases
// (b, a), so that each study's ORG is metafor's ad / bc.
std::string studyFile(const std::string& set) {
  std::ifstream in(kValidation / "kit-tables.csv");
  EXPECT_TRUE(in);
  std::string text, line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = csvFields(line);
    if (f.size() != 6 || f[0] != set) continue;
    text += "s";
    text += f[1];
    for (const std::size_t i : {5u, 4u, 3u, 2u}) {
      text += ' ';
      text += f[i];
    }
    text += '\n';
  }
  return text;
}

Result runMeta(const Scratch& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "meta");
  return runProgram(dir.path(), args);
}

Json runJson(const Scratch& dir, std::vector<std::string> args) {
  args.push_back("--format");
  args.push_back("json");
  const Result r = runMeta(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? Json::parse(r.out) : Json();
}

TEST(KitCommand, EveryAdditionAgreesWithMetafor) {
  const std::map<std::string, double> ref = readReference();
  struct Case {
    std::string set;
    std::vector<std::string> args;
    std::string pointer;    // into the JSON output
    std::string reference;  // key of kit-reference.csv
    double tolerance;       // absolute
  };
  const Case cases[] = {
      // REML at its global maximum: lau1992's first 21 studies have tau2 = 0.012548, not 0.
      {"lau1992_21", {"--tau2", "REML"}, "/random/tau2", "lau1992_21,pool,REML,,tau2,0", 1e-8},
      {"lau1992_21", {"--tau2", "REML"}, "/random/ln_org", "lau1992_21,pool,REML,,estimate,0", 1e-7},
      {"anand1999_4", {"--tau2", "REML"}, "/random/tau2", "anand1999_4,pool,REML,,tau2,0", 1e-7},
      {"lau1992_21", {"--fixed", "MH"}, "/fixed_mh/ln_org", "lau1992_21,mh,MH,,estimate,0", 1e-9},
      {"lau1992_21", {"--fixed", "MH"}, "/fixed_mh/se", "lau1992_21,mh,MH,,se,0", 1e-9},
      {"lau1992_21", {"--fixed", "MH"}, "/fixed_mh/I2", "lau1992_21,mh,MH,,I2,0", 1e-7},
      {"lau1992", {"--tau2", "REML", "--trim-fill"}, "/trim_fill/k0", "lau1992,trimfill,REML,L0,k0,0", 0},
      {"lau1992", {"--tau2", "REML", "--trim-fill", "L0"}, "/trim_fill/adjusted/random/ln_org",
       "lau1992,trimfill,REML,L0,adjusted,0", 1e-7},
      // (nielweise2007 has a study without events in either arm, which the
      // command refuses: it carries no information on the odds ratio.)
      {"lau1992", {"--trim-fill", "R0"}, "/trim_fill/k0", "lau1992,trimfill,DL,R0,k0,0", 0},
      {"lau1992", {"--credibility"}, "/credibility/fixed/log10_p", "lau1992,credibility_fixed,,,log10_p,0", 1e-7},
      {"lau1992", {"--plausible-or", "1.5"}, "/credibility/fixed/priors/4/log10_fprp",
       "lau1992,credibility_fixed,,,log10_fprp,4", 1e-7},
      {"lau1992", {"--credibility"}, "/credibility/random/log10_abf", "lau1992,credibility_random,,,log10_abf,0",
       1e-7},
      {"lau1992_21", {"--hksj-adhoc"}, "/random/se", "lau1992_21,pool,DL,adhoc,se,0", 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set + " " + c.pointer);
    Scratch dir;
    writeFile(dir / "studies.txt", studyFile(c.set));
    std::vector<std::string> args = c.args;
    // The reference replaces zero cells by 0.5 (kit.R's yv.zero.cells).
    args.insert(args.end(), {"-G", "2", "-K", "2", "--zero-replace", "0.5", "studies.txt"});
    const Json out = runJson(dir, args);
    ASSERT_TRUE(ref.count(c.reference)) << c.reference;
    ASSERT_TRUE(out.contains(Json::json_pointer(c.pointer))) << c.pointer;
    EXPECT_NEAR(out.at(Json::json_pointer(c.pointer)).get<double>(), ref.at(c.reference), c.tolerance);
  }
}

// CASP8 under every model at once: each row's Mantel-Haenszel pool is the
// one metafor's rma.mh gives, and the codominant set is two of those rows.
TEST(KitCommand, ModelTableHoldsEveryModel) {
  const std::map<std::string, double> ref = readReference();
  Scratch dir;
  std::filesystem::copy_file(kData / "casp8.txt", dir / "casp8.txt");
  const Json all = runJson(dir, {"--model", "all", "--fixed", "MH", "casp8.txt"});
  const Json& models = all.at("model_set").at("models");
  ASSERT_EQ(models.size(), 7u);
  const char* names[] = {"allelic", "dominant", "recessive", "overdominant", "homozygote", "heterozygote"};
  for (std::size_t m = 0; m < 6; ++m) {
    SCOPED_TRACE(names[m]);
    EXPECT_EQ(models[m].at("model"), names[m]);
    EXPECT_NEAR(models[m].at("fixed_mh").at("ln_org").get<double>(),
                ref.at("casp8," + std::string(names[m]) + "_mh,MH,,estimate,0"), 1e-9);
    EXPECT_EQ(models[m].at("counts").at("studies"), 4);
  }
  EXPECT_EQ(models[6].at("model"), "org");
  EXPECT_EQ(models[6].at("random").at("org"), all.at("random").at("org"));
  const Json codominant = runJson(dir, {"--model", "codominant", "casp8.txt"});
  ASSERT_EQ(codominant.at("model_set").at("models").size(), 2u);
  EXPECT_EQ(codominant.at("model_set").at("models")[0].at("model"), "homozygote");

  const Result text = runMeta(dir, {"--model", "all", "casp8.txt"});
  EXPECT_NE(text.out.find("Every genetic model and ORG"), std::string::npos);
  for (const std::string& line : linesOf(text.out)) EXPECT_LE(line.size(), 80u) << line;
}

// One row, one pool: a row of --model all reports the studies and subjects
// of the pool whose estimate it shows, in text, CSV and JSON. Study C's
// controls and cases carry no aa genotype, so its recessive and homozygote
// 2 x 2 tables have no exposed subject: the Mantel-Haenszel pools leave it
// out, the inverse-variance ones keep it (0.5 added to its zero cells).
TEST(KitCommand, ModelRowsCountTheirOwnPool) {
  const std::string kModels[] = {"allelic", "dominant", "recessive", "overdominant", "homozygote", "heterozygote",
                                 "org"};
  Scratch dir;
  writeFile(dir / "studies.txt", "A 60 30 10 50 35 15\nB 50 40 10 40 45 15\nC 120 80 0 110 90 0\n");
  struct Case {
    std::string fixed;  // --fixed
    std::size_t row;    // in kEveryModel order, then ORG
    std::string pool;   // the text's Pool column
    int k;
    double subjects;
    double cases;
  };
  const Case cases[] = {
      {"MH", 2, "MH", 2, 400, 200},    // recessive: C left out
      {"IV", 2, "FE", 3, 800, 400},    // the same row under inverse variance
      {"MH", 4, "MH", 2, 250, 120},    // homozygote: C left out, and the heterozygotes
      {"MH", 0, "MH", 3, 1600, 800},   // allelic: alleles, two per subject
      {"MH", 1, "MH", 3, 800, 400},    // dominant: every study
      {"MH", 6, "FE", 3, 800, 400},    // ORG: no Mantel-Haenszel pool
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--fixed " + c.fixed + ", row " + std::to_string(c.row));
    const std::vector<std::string> args = {"--model", "all", "--fixed", c.fixed, "studies.txt"};
    const Json json = runJson(dir, args);
    const Json& row = json.at("model_set").at("models").at(c.row);
    const std::string key = c.pool == "MH" ? "fixed_mh" : c.pool == "FE" ? "fixed" : "random";
    EXPECT_EQ(row.at("pool"), key);
    const Json& counts = c.pool == "MH" ? row.at("fixed_mh").at("counts") : row.at("counts");
    EXPECT_EQ(counts.at("studies"), c.k);
    EXPECT_EQ(counts.at("subjects"), c.subjects);
    EXPECT_EQ(counts.at("cases"), c.cases);
    if (c.pool == "MH") {
      EXPECT_EQ(row.at("fixed_mh").at("k"), c.k);
    }

    // Text: the row's k, n and Pool.
    const Result text = runMeta(dir, args);
    ASSERT_EQ(text.status, 0) << text.err;
    const std::string model = kModels[c.row];
    const std::string name = c.row < 6 ? char(model[0] - 'a' + 'A') + model.substr(1) : "ORG";
    bool found = false;
    for (const std::string& line : linesOf(text.out)) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.empty() || w.front() != name || w.back() != c.pool) continue;
      found = true;
      // Model, a contrast of one or three words, k, n.
      const std::size_t at = std::find(w.begin(), w.end(), std::to_string(c.k)) - w.begin();
      ASSERT_LT(at + 1, w.size()) << line;
      EXPECT_LE(at, 4u) << line;
      EXPECT_EQ(std::stod(w[at + 1]), c.subjects) << line;
    }
    EXPECT_TRUE(found) << text.out;

    // CSV: the one chosen row of the model carries the pool's k and counts.
    std::vector<std::string> csvArgs = args;
    csvArgs.insert(csvArgs.end() - 1, {"--format", "csv"});
    const Result csv = runMeta(dir, csvArgs);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> lines = linesOf(csv.out);
    const std::vector<std::string> header = csvFields(lines.at(0));
    const auto column = [&](const std::string& n) {
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), n) - header.begin());
    };
    int chosen = 0;
    for (const std::string& line : lines) {
      const std::vector<std::string> f = csvFields(line);
      if (f.size() != header.size() || f[column("model")] != model || f[column("chosen")] != "TRUE") continue;
      ++chosen;
      EXPECT_EQ(f[column("type")], c.pool == "MH" ? "model_set_fixed_mh" : "model_set_fixed") << line;
      EXPECT_EQ(f[column("k")], std::to_string(c.k)) << line;
      EXPECT_EQ(std::stod(f[column("subjects")]), c.subjects) << line;
      EXPECT_EQ(std::stod(f[column("cases")]), c.cases) << line;
    }
    EXPECT_EQ(chosen, 1);
  }
}

// Results that carry no information are said as such, in text and JSON.
TEST(KitCommand, DegenerateResultsAreSaidAsSuch) {
  Scratch dir;
  writeFile(dir / "same.txt", "a 10 20 30 40 50 60\nb 10 20 30 40 50 60\nc 10 20 30 40 50 60\n");
  writeFile(dir / "one.txt", "a 10 20 30 40 50 60\n");
  const Json same = runJson(dir, {"--hksj", "same.txt"});
  EXPECT_TRUE(same.at("random").at("p").is_null());
  EXPECT_EQ(same.at("random").at("hksj_zero_variance"), true);
  EXPECT_EQ(same.at("warnings").size(), 1u);
  const Result text = runMeta(dir, {"--hksj", "same.txt"});
  EXPECT_NE(text.err.find("warning: every study has the same estimate"), std::string::npos) << text.err;
  const Json adhoc = runJson(dir, {"--hksj-adhoc", "same.txt"});
  EXPECT_FALSE(adhoc.at("random").at("p").is_null());
  EXPECT_EQ(adhoc.at("random").at("hksj_truncated"), true);

  const Json one = runJson(dir, {"one.txt"});
  EXPECT_EQ(one.at("heterogeneity").at("estimable"), false);
  EXPECT_EQ(one.at("counts").at("subjects"), 210);
  const Result oneText = runMeta(dir, {"one.txt"});
  EXPECT_NE(oneText.out.find("Heterogeneity: not estimable from a single study"), std::string::npos);
  EXPECT_EQ(oneText.out.find("Q = 0.00"), std::string::npos);
}

TEST(KitCommand, BadValuesAndUnfitFilesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--fixed", "XX", "casp8.txt"}, 2, "--fixed: expected IV or MH, found 'XX'"},
      {{"--trim-fill", "L1", "casp8.txt"}, 2, "--trim-fill: expected L0 or R0, found 'L1'"},
      {{"--plausible-or", "1", "casp8.txt"}, 2, "--plausible-or: expected an odds ratio above 0 other than 1"},
      {{"--model", "codominance", "casp8.txt"}, 2, "codominant or all, found 'codominance'"},
      {{"--fixed", "MH", "casp8.txt"}, 65, "--fixed MH"},
      {{"--model", "all", "-K", "2", "two.txt"}, 65, "--model codominant or all"},
      {{"-K", "2", "--trim-fill=L0", "two.txt"}, 65, "--trim-fill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Scratch dir;
    std::filesystem::copy_file(kData / "casp8.txt", dir / "casp8.txt");
    writeFile(dir / "two.txt", "a 10 20 30 40\nb 20 10 30 40\n");
    const Result r = runMeta(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace ploverix::cli
