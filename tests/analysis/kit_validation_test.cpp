// Holds REML at its global maximum, HKSJ with the ad hoc truncation,
// Mantel-Haenszel, trim-and-fill, FPRP and BFDP and every genetic model of
// CASP8 to the reference values that docs/validation/kit.R computed with R's
// metafor (rma, rma.mh, trimfill), a brute-force search of the restricted
// likelihood and the published formulas of FPRP and BFDP, on eleven metadat
// 2 x 2 data sets and CASP8 (dat.frank2008).
//
// Relative difference at most 1e-8 for tau2 (1e-6 against the brute-force
// search, which finds tau2 to about 1e-8), 1e-7 for everything else; an
// absolute 1e-10 where the reference is 0.
//
// With PLOVERIX_KIT_VALIDATION_REPORT=FILE set, the test writes the summary
// table of docs/validation.md (largest difference per analysis and set).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "reference_csv.h"

namespace ploverix::analysis::kit_validation_test {
namespace {

// Runs every analysis of the library on each 2 x 2 set and on the CASP8 tables, and files each
// resulting number in a flat map under a text key built from analysis, method, option, name and
// index. The test then reads the reference CSV row by row, builds the same key, looks up the
// program value and checks the relative difference against a tolerance chosen by name. The add
// helpers and the reference rows must spell keys identically, because a key with no program value
// stops the test. While comparing, the test keeps the largest difference per summary row and set,
// and writes the optional report after the loop.
const std::string kDir = PLOVERIX_VALIDATION_DIR;

using testing::readCsv;
using Values = std::map<std::string, double>;

// Joins the parts with bars, so ("pool", "REML", "", "tau2", 0) becomes "pool|REML||tau2|0"; an
// empty option leaves two adjacent bars, which the reference rows must match.
std::string key(const std::string& analysis, const std::string& method, const std::string& option,
                const std::string& name, std::size_t index) {
  return analysis + "|" + method + "|" + option + "|" + name + "|" + std::to_string(index);
}

// Any name other than REML or PM is expected to be DL; an unknown name records a failure and still
// falls back to DerSimonian-Laird, so the caller goes on.
Tau2Method methodOf(const std::string& name) {
  if (name == "REML") return Tau2Method::RestrictedMaximumLikelihood;
  if (name == "PM") return Tau2Method::PauleMandel;
  EXPECT_EQ(name, "DL");
  return Tau2Method::DerSimonianLaird;
}

// The 2 x 2 studies of each set as the command line reads them (-G 2 -K 2):
// controls then cases, unexposed then exposed.
std::map<std::string, std::vector<Table>> readTwoByTwoSets() {
  // std::map keeps the sets in name order, which also fixes the order in which they are computed.
  std::map<std::string, std::vector<Table>> sets;
  for (const auto& f : readCsv(kDir + "/kit-tables.csv")) {
    // This is an EXPECT, so a short row still reaches the at() calls below, and at() throws
    // std::out_of_range when a field is missing.
    EXPECT_EQ(f.size(), 6u);  // set, study, a, b, c, d
    const double a = std::stod(f.at(2)), b = std::stod(f.at(3)), c = std::stod(f.at(4)),
                 d = std::stod(f.at(5));
    // The counts go in the reverse of the CSV order (d, c, b, a) to give the layout described
    // above.
    sets[f.at(0)].push_back(Table{2, 2, {d, c, b, a}});
  }
  return sets;
}

std::vector<Table> readCasp8() {
  std::vector<Table> tables;
  for (const auto& f : readCsv(kDir + "/genetic-tables.csv")) {
    // The genetic file is shared with other data sets, so only casp8 rows are kept; the ninth
    // field holds the 2 x 3 counts separated by whitespace, read until the stream fails.
    if (f.at(0) != "casp8") continue;
    Table t{2, 3, {}};
    std::istringstream counts(f.at(8));
    for (double x; counts >> x;) t.counts.push_back(x);
    tables.push_back(t);
  }
  return tables;
}

// Records the random-effects result. For REML it also stores the log-likelihood and stores tau2 a
// second time as brute_tau2, so the same program value is compared with metafor's REML and with
// the brute-force search, and the search is given the looser tolerance.
void addPooled(Values& v, const std::string& analysis, const std::string& method,
               const std::string& option, const MetaResult& r) {
  v[key(analysis, method, option, "estimate", 0)] = r.random.estimate;
  v[key(analysis, method, option, "se", 0)] = r.random.se;
  v[key(analysis, method, option, "lower", 0)] = r.random.lower;
  v[key(analysis, method, option, "upper", 0)] = r.random.upper;
  v[key(analysis, method, option, "p", 0)] = r.random.p;
  v[key(analysis, method, option, "tau2", 0)] = r.tau2;
  if (method == "REML") {
    v[key(analysis, method, option, "loglik", 0)] = r.logLikelihood;
    v[key(analysis, method, option, "brute_tau2", 0)] = r.tau2;
  }
}

// Uses method "MH" and an empty option; the p-value of Q goes under "Q_p", and the study weights
// get one entry each, indexed from 0.
void addMantelHaenszel(Values& v, const std::string& analysis, const MantelHaenszel& m) {
  const PooledEstimate& f = m.fixed;
  const std::pair<const char*, double> values[] = {
      {"estimate", f.estimate}, {"se", f.se}, {"lower", f.lower}, {"upper", f.upper},
      {"p", f.p},               {"Q", m.Q},   {"Q_p", m.pQ},      {"I2", m.I2},
      {"H2", m.H2}};
  for (const auto& [name, value] : values) v[key(analysis, "MH", "", name, 0)] = value;
  for (std::size_t i = 0; i < f.weights.size(); ++i)
    v[key(analysis, "MH", "", "weight", i)] = f.weights[i];
}

void addCredibility(Values& v, const std::string& analysis, const PooledEstimate& p) {
  // Default credibility options. Method and option stay empty, so only the analysis name separates
  // the fixed input from the random one; each table row i supplies FPRP and BFDP at index i.
  const Credibility c = credibility(p.estimate, p.se, {});
  v[key(analysis, "", "", "log10_p", 0)] = c.log10P;
  v[key(analysis, "", "", "power", 0)] = c.power;
  v[key(analysis, "", "", "log10_power_at_p", 0)] = c.log10PowerAtP;
  v[key(analysis, "", "", "log10_abf", 0)] = c.log10Abf;
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    v[key(analysis, "", "", "log10_fprp", i)] = c.rows[i].log10Fprp;
    v[key(analysis, "", "", "log10_bfdp", i)] = c.rows[i].log10Bfdp;
  }
}

void addTrimFill(Values& v, std::span<const double> y, std::span<const double> se) {
  // Six fits: every pairing of EE, DL and REML with the L0 and R0 estimators.
  for (const std::string method : {"EE", "DL", "REML"})
    for (TrimFillEstimator estimator : {TrimFillEstimator::L0, TrimFillEstimator::R0}) {
      TrimFillOptions o;
      o.estimator = estimator;
      // EE turns random effects off; its tau2 method is then set to DL, and its adjusted_tau2 is
      // recorded as 0.
      o.randomEffects = method != "EE";
      o.meta.tau2 = method == "EE" ? Tau2Method::DerSimonianLaird : methodOf(method);
      const TrimFill t = trimAndFill(y, se, o);
      const std::string option = estimator == TrimFillEstimator::L0 ? "L0" : "R0";
      // Takes the adjusted estimate that matches the kind of fit requested.
      const PooledEstimate& adjusted = o.randomEffects ? t.adjusted.random : t.adjusted.fixed;
      v[key("trimfill", method, option, "k0", 0)] = static_cast<double>(t.k0);
      // The bool is stored as 1 or 0.
      v[key("trimfill", method, option, "side_right", 0)] = t.side == FunnelSide::Right;
      v[key("trimfill", method, option, "se_k0", 0)] = t.seK0;
      v[key("trimfill", method, option, "adjusted", 0)] = adjusted.estimate;
      v[key("trimfill", method, option, "adjusted_se", 0)] = adjusted.se;
      v[key("trimfill", method, option, "adjusted_tau2", 0)] = o.randomEffects ? t.adjusted.tau2 : 0;
      // One entry per filled study, giving its log odds ratio.
      for (std::size_t i = 0; i < t.filled.size(); ++i)
        v[key("trimfill", method, option, "filled", i)] = t.filled[i].lnOrg;
    }
}

// Turns each table into a log odds ratio, its SE and its cells, then fills one map with every
// analysis that the reference holds for a 2 x 2 set.
Values computeTwoByTwo(const std::vector<Table>& tables) {
  Values v;
  std::vector<double> y, se;
  std::vector<TwoByTwo> cells;
  for (const Table& t : tables) {
    const StudyEstimate e = estimateStudy(t, 0.5, 95);
    y.push_back(e.lnOrg);
    se.push_back(e.seLnOrg);
    cells.push_back(twoByTwo(t));
  }
  for (const std::string method : {"DL", "REML", "PM"})
    addPooled(v, "pool", method, "", poolStudies(y, se, {methodOf(method), false, 95}));
  // DL with HKSJ (the second field) plus the ad hoc truncation, filed under option "adhoc" beside
  // the plain DL row.
  MetaOptions adhoc{Tau2Method::DerSimonianLaird, true, 95};
  adhoc.hksjAdhoc = true;
  addPooled(v, "pool", "DL", "adhoc", poolStudies(y, se, adhoc));
  addMantelHaenszel(v, "mh", mantelHaenszel(cells, {}));
  addTrimFill(v, y, se);
  // The credibility inputs come from a fit with default options.
  const MetaResult dl = poolStudies(y, se, {});
  addCredibility(v, "credibility_fixed", dl.fixed);
  addCredibility(v, "credibility_random", dl.random);
  return v;
}

// Pools every genetic model under each tau2 method. Mantel-Haenszel and credibility are recorded
// only on the DL pass, so each of them appears once per model.
Values computeCasp8(const std::vector<Table>& tables) {
  Values v;
  for (const std::string method : {"DL", "REML", "PM"}) {
    const std::vector<ModelPool> rows = poolEveryModel(tables, {methodOf(method), false, 95}, 0);
    // One row per entry of kEveryModel plus one more; rows without a model are skipped below.
    EXPECT_EQ(rows.size(), std::size(kEveryModel) + 1);
    for (const ModelPool& row : rows) {
      if (!row.model) continue;
      // The model name serves as the analysis, with the suffixes "_mh" and
      // "_credibility_fixed/random" for the other analyses; the report code removes these again.
      const std::string model = modelName(*row.model);
      addPooled(v, model, method, "", row.fit);
      if (method != "DL") continue;
      EXPECT_TRUE(row.mantelHaenszel.has_value()) << model;
      if (row.mantelHaenszel) addMantelHaenszel(v, model + "_mh", *row.mantelHaenszel);
      addCredibility(v, model + "_credibility_fixed", row.fit.fixed);
      addCredibility(v, model + "_credibility_random", row.fit.random);
    }
  }
  return v;
}

// A zero reference gets an absolute 1e-10, because difference() then returns |actual|. Otherwise
// the bound is relative: an expected tau2 of 0.05 allows |actual - 0.05| up to 5e-10.
double tolerance(const std::string& name, double expected) {
  if (expected == 0) return 1e-10;
  if (name == "tau2" || name == "adjusted_tau2") return 1e-8;
  if (name == "brute_tau2") return 1e-6;
  return 1e-7;
}

double difference(double actual, double expected) {
  // Exact equality also makes equal infinities agree; a NaN on either side gives NaN, which fails
  // EXPECT_LE.
  if (actual == expected) return 0;
  return expected == 0 ? std::fabs(actual) : std::fabs(actual - expected) / std::fabs(expected);
}

TEST(KitValidation, EveryNumberAgreesWithMetaforAndThePublishedFormulas) {
  std::map<std::string, Values> results;
  for (const auto& [set, tables] : readTwoByTwoSets()) results[set] = computeTwoByTwo(tables);
  results["casp8"] = computeCasp8(readCasp8());
  // The 2 x 2 sets plus casp8 must give at least nine entries, so a missing or empty tables file
  // fails here.
  ASSERT_GE(results.size(), 9u);

  std::map<std::string, std::map<std::string, double>> worst;
  std::map<std::string, std::map<std::string, std::string>> reml;  // set -> column -> text
  std::size_t compared = 0;
  for (const auto& f : readCsv(kDir + "/kit-reference.csv")) {
    ASSERT_EQ(f.size(), 7u);  // set, analysis, method, option, name, index, value
    const std::string& set = f[0];
    // The key is rebuilt from the reference columns exactly as the add helpers build it.
    const std::string k = key(f[1], f[2], f[3], f[4], std::stoul(f[5]));
    const double expected = std::stod(f[6]);
    // ASSERT ends the whole test at the first unknown set or key, so a reference number is never
    // silently skipped.
    ASSERT_TRUE(results.count(set)) << set;
    const auto it = results[set].find(k);
    ASSERT_NE(it, results[set].end()) << "no program value for " << set << " " << k;
    const double d = difference(it->second, expected);
    EXPECT_LE(d, tolerance(f[4], expected))
        << set << " " << k << ": program " << it->second << ", reference " << expected;
    std::string analysis = f[1];
    // For casp8 the analysis holds a model name. A known suffix is reduced to itself without its
    // underscore (suffix + 1), so "<model>_mh" becomes "mh". Any other model name goes into one
    // "pool (every model)" row.
    for (const char* suffix : {"_mh", "_credibility_fixed", "_credibility_random"})
      if (set == "casp8" && analysis.find(suffix) != std::string::npos) analysis = suffix + 1;
    if (set == "casp8" && analysis == f[1]) analysis = "pool (every model)";
    // brute_tau2 rows get their own summary row in every set.
    if (f[4] == "brute_tau2") analysis = "REML against the brute-force search";
    // Collects the second report table: the formatted reference tau2, the brute-force value and
    // the program value, which is the same for both because addPooled stores it twice, plus the
    // relative difference against metafor.
    if (f[1] == "pool" && f[2] == "REML" && (f[4] == "tau2" || f[4] == "brute_tau2")) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.10g", expected);
      reml[set][f[4]] = cell;
      std::snprintf(cell, sizeof cell, "%.10g", it->second);
      reml[set]["program"] = cell;
      if (f[4] == "tau2") {
        std::snprintf(cell, sizeof cell, "%.0e", d);
        reml[set]["difference"] = cell;
      }
    }
    // operator[] creates a 0 entry on first use, so the maximum starts from zero.
    double& w = worst[analysis][set];
    w = std::max(w, d);
    ++compared;
  }
  EXPECT_GT(compared, 1000u);  // the whole file was read

  // Both tables follow map order. Only rows with analysis "pool" fill reml, so casp8 has no row in
  // the second table.
  if (const char* path = std::getenv("PLOVERIX_KIT_VALIDATION_REPORT")) {
    std::ofstream out(path);
    out << "| analysis | set | largest difference |\n|---|---|---:|\n";
    for (const auto& [analysis, bySet] : worst)
      for (const auto& [set, diff] : bySet) {
        char line[200];
        std::snprintf(line, sizeof line, "| %s | %s | %.1e |\n", analysis.c_str(), set.c_str(),
                      diff);
        out << line;
      }
    out << "\n| set | REML tau2, program | metafor | brute force | difference |\n"
           "|---|---:|---:|---:|---:|\n";
    // operator[] on c inserts empty text for a column that was never filled, which is why the loop
    // binds a non-const reference.
    for (auto& [set, c] : reml)
      out << "| " << set << " | " << c["program"] << " | " << c["tau2"] << " | "
          << c["brute_tau2"] << " | " << c["difference"] << " |\n";
  }
}

}  // namespace
}  // namespace ploverix::analysis::kit_validation_test
