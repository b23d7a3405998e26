// Holds the genetic-association checks to the reference values that
// docs/validation/genetic.R computed with R's metafor and vcdExtra on the CASP8
// data and on 30 and 60 simulated studies: Hardy-Weinberg tests, the five
// genetic-model odds ratios and their pooling, leave-one-out, cumulative and
// subgroup pooling with the tests between subgroups, Egger's and Begg's tests.
// Relative difference at most 1e-6; where the reference is 0, or a tau2 or I2
// below 1e-6 (truncated at 0), an absolute one of 1e-9.
//
// With PLOVERIX_GENETIC_VALIDATION_REPORT=FILE set, the test also writes the
// summary table of docs/validation.md (largest difference per analysis and
// study set: relative, absolute where the tolerance is) to FILE.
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

namespace ploverix::analysis {
namespace {

const std::string kDir = PLOVERIX_VALIDATION_DIR;

using testing::readCsv;
using testing::splitCsv;

struct StudySet {
  std::vector<std::string> labels;
  std::vector<std::string> subgroups;
  std::vector<double> years;  // empty when the set has none
  std::vector<Table> tables;
  double level = 95;
};

std::map<std::string, StudySet> readTables() {
  std::map<std::string, StudySet> sets;
  for (const auto& f : readCsv(kDir + "/genetic-tables.csv")) {
    // set, study, label, subgroup, year, groups, genotypes, level, counts
    EXPECT_EQ(f.size(), 9u);
    StudySet& s = sets[f.at(0)];
    EXPECT_EQ(static_cast<std::size_t>(std::stoi(f.at(1))), s.tables.size());
    s.labels.push_back(f.at(2));
    s.subgroups.push_back(f.at(3));
    if (!f.at(4).empty()) s.years.push_back(std::stod(f.at(4)));
    Table t;
    t.groups = std::stoi(f.at(5));
    t.genotypes = std::stoi(f.at(6));
    s.level = std::stod(f.at(7));
    std::istringstream counts(f.at(8));
    for (double x; counts >> x;) t.counts.push_back(x);
    s.tables.push_back(t);
  }
  return sets;
}

Tau2Method methodOf(const std::string& name) {
  if (name == "REML") return Tau2Method::RestrictedMaximumLikelihood;
  if (name == "PM") return Tau2Method::PauleMandel;
  EXPECT_EQ(name, "DL");
  return Tau2Method::DerSimonianLaird;
}

// The random-effects summary that leave1out, cumul and the subgroup fits report.
bool fitValue(const MetaResult& r, const std::string& name, double* out) {
  const std::map<std::string, double> values = {
      {"estimate", r.random.estimate}, {"se", r.random.se},       {"lower", r.random.lower},
      {"upper", r.random.upper},       {"p", r.random.p},         {"Q", r.heterogeneity.Q},
      {"Q_p", r.heterogeneity.p},      {"tau2", r.tau2},          {"I2", r.heterogeneity.I2},
      {"H2", r.heterogeneity.H2},
  };
  const auto it = values.find(name);
  if (it == values.end()) return false;
  *out = it->second;
  return true;
}

bool pooledValue(const MetaResult& r, const std::string& name, double* out) {
  const std::map<std::string, double> values = {
      {"fixed_est", r.fixed.estimate},   {"fixed_se", r.fixed.se},
      {"fixed_lower", r.fixed.lower},    {"fixed_upper", r.fixed.upper},
      {"fixed_p", r.fixed.p},            {"random_est", r.random.estimate},
      {"random_se", r.random.se},        {"random_lower", r.random.lower},
      {"random_upper", r.random.upper},  {"random_p", r.random.p},
      {"tau2", r.tau2},                  {"Q", r.heterogeneity.Q},
      {"I2", r.heterogeneity.I2},
  };
  const auto it = values.find(name);
  if (it == values.end()) return false;
  *out = it->second;
  return true;
}

bool betweenValue(const BetweenTest& t, const std::string& name, double* out) {
  if (name == "Q") *out = t.Q;
  else if (name == "df") *out = t.df;
  else if (name == "p") *out = t.p;
  else return false;
  return true;
}

// tau2 and I2 are truncated at 0, where R's iterations stop a few units of
// 1e-15 away from it: below 1e-6 they compare absolutely. Everything else,
// tiny p-values included, compares relatively.
bool absolute(const std::string& name, double expected) {
  return expected == 0 || ((name == "tau2" || name == "I2") && std::fabs(expected) < 1e-6);
}

// The difference that the tolerance applies to.
double difference(const std::string& name, double actual, double expected) {
  return absolute(name, expected) ? std::fabs(actual - expected)
                                  : std::fabs(actual - expected) / std::fabs(expected);
}

bool close(const std::string& name, double actual, double expected) {
  return difference(name, actual, expected) <= (absolute(name, expected) ? 1e-9 : 1e-6);
}

// Everything the program computes for one study set, computed once.
struct Results {
  std::vector<double> y, se;
  std::vector<std::size_t> order;  // of the cumulative pooling
  std::map<std::string, std::vector<MetaResult>> leaveOneOut, cumulative;
  std::map<std::string, SubgroupAnalysis> subgroups;
  std::map<std::string, std::vector<ModelOddsRatio>> models;
  std::map<std::string, MetaResult> modelPooled;
  EggerTest egger;
  BeggTest begg;
};

Results compute(const StudySet& s) {
  Results r;
  for (const Table& t : s.tables) {
    const StudyEstimate e = estimateStudy(t, 0, s.level);
    r.y.push_back(e.lnOrg);
    r.se.push_back(e.seLnOrg);
  }
  std::vector<std::size_t> order(s.tables.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!s.years.empty()) order = orderBy(s.years);
  r.order = order;
  for (const char* method : {"DL", "REML", "PM"})
    for (bool hksj : {false, true}) {
      const std::string key = std::string(method) + (hksj ? "/1" : "/0");
      const MetaOptions options{methodOf(method), hksj, s.level};
      r.leaveOneOut[key] = leaveOneOut(r.y, r.se, options);
      r.cumulative[key] = cumulative(r.y, r.se, order, options);
      r.subgroups[key] = analyseSubgroups(r.y, r.se, s.subgroups, options);
    }
  for (GeneticModel m : {GeneticModel::Allelic, GeneticModel::Dominant, GeneticModel::Recessive,
                         GeneticModel::Homozygote, GeneticModel::Heterozygote}) {
    std::vector<double> y, se;
    auto& ors = r.models[modelName(m)];
    for (const Table& t : s.tables) {
      ors.push_back(modelOddsRatio(t, m, s.level));
      y.push_back(ors.back().lnOr);
      se.push_back(ors.back().seLnOr);
    }
    for (const char* method : {"DL", "REML", "PM"})
      r.modelPooled[std::string(modelName(m)) + "/" + method] =
          poolStudies(y, se, MetaOptions{methodOf(method), false, s.level});
  }
  r.egger = eggerTest(r.y, r.se);
  r.begg = beggTest(r.y, r.se);
  return r;
}

TEST(GeneticValidation, EveryNumberAgreesWithMetafor) {
  const std::map<std::string, StudySet> sets = readTables();
  ASSERT_FALSE(sets.empty());
  std::map<std::string, Results> results;
  for (const auto& [name, set] : sets) results[name] = compute(set);

  // Largest difference per (analysis, set), and the CASP8 rows side by side, for the report.
  std::map<std::string, std::map<std::string, double>> worst;
  std::ostringstream casp8;
  for (const auto& f : readCsv(kDir + "/genetic-reference.csv")) {
    // set, analysis, tau2_method, hksj, name, index, value
    ASSERT_EQ(f.size(), 7u);
    const std::string &set = f[0], &analysis = f[1], &method = f[2], &name = f[4];
    const std::string key = method + "/" + f[3];
    const int index = std::stoi(f[5]);
    const double expected = std::stod(f[6]);
    const std::string row = set + " " + analysis + " " + method + (f[3] == "1" ? " hksj " : " ") +
                            name + "[" + f[5] + "]";
    ASSERT_TRUE(results.count(set)) << row;
    const Results& r = results.at(set);
    const auto at = [&](const auto& v) -> const auto& {
      EXPECT_GE(index, 0) << row;
      EXPECT_LT(static_cast<std::size_t>(index), v.size()) << row;
      return v.at(static_cast<std::size_t>(index));
    };

    double actual = 0;
    bool known = true;
    if (analysis == "hwe") {
      const HardyWeinberg h = testHardyWeinberg(at(sets.at(set).tables), false);
      const std::map<std::string, double> v = {{"p_exact", h.pExact}, {"p_mid", h.pMid},
                                               {"chi2", h.chi2},       {"p_chi2", h.pChi2},
                                               {"maf", h.maf}};
      known = v.count(name) > 0;
      if (known) actual = v.at(name);
    } else if (analysis == "leave_one_out") {
      known = fitValue(at(r.leaveOneOut.at(key)), name, &actual);
    } else if (analysis == "cumulative") {
      known = fitValue(at(r.cumulative.at(key)), name, &actual);
    } else if (analysis == "subgroups") {
      known = fitValue(at(r.subgroups.at(key).fits), name, &actual);
    } else if (analysis == "subgroup_test") {
      known = betweenValue(r.subgroups.at(key).random, name, &actual);
    } else if (analysis == "subgroup_test_fixed") {
      known = betweenValue(r.subgroups.at("DL/0").fixed, name, &actual);
    } else if (analysis == "egger") {
      const EggerTest& e = r.egger;
      const std::map<std::string, double> v = {{"intercept", e.intercept}, {"se", e.se},
                                               {"t", e.t},                 {"df", e.df},
                                               {"p", e.p},                 {"slope", e.slope},
                                               {"slope_se", e.slopeSe}};
      known = v.count(name) > 0;
      if (known) actual = v.at(name);
    } else if (analysis == "begg") {
      known = name == "tau" || name == "p";
      actual = name == "tau" ? r.begg.tau : r.begg.p;
    } else if (analysis.rfind("model_", 0) == 0) {
      const std::string model = analysis.substr(6);
      ASSERT_TRUE(r.models.count(model)) << row;
      if (index >= 0) {
        const ModelOddsRatio& m = at(r.models.at(model));
        if (name == "ln_or") actual = m.lnOr;
        else if (name == "se_ln_or") actual = m.seLnOr;
        else if (name == "corrected") actual = m.corrected ? 1 : 0;
        else known = false;
      } else {
        known = pooledValue(r.modelPooled.at(model + "/" + method), name, &actual);
      }
    } else {
      known = false;
    }
    ASSERT_TRUE(known) << "no program value for " << row;
    EXPECT_TRUE(close(name, actual, expected))
        << row << ": program " << actual << ", reference " << expected;
    if (set == "casp8" && (method.empty() || method == "DL") && f[3] != "1") {
      char line[256];
      // What the row's index names: a study, the study added, a subgroup.
      std::string what;
      if (analysis == "subgroups") {
        what = at(r.subgroups.at(key).names);
      } else if (analysis == "cumulative") {
        what = sets.at(set).labels.at(at(r.order));
      } else if (index >= 0) {
        what = at(sets.at(set).labels);
      }
      std::snprintf(line, sizeof line, "| %s | %s | %s | %.10g | %.10g | %.0e |\n", analysis.c_str(), name.c_str(),
                    what.c_str(), actual, expected, difference(name, actual, expected));
      casp8 << line;
    }
    double& w = worst[analysis.rfind("model_", 0) == 0 ? std::string("genetic models") : analysis][set];
    w = std::max(w, difference(name, actual, expected));
  }

  if (const char* path = std::getenv("PLOVERIX_GENETIC_VALIDATION_REPORT")) {
    std::ofstream out(path);
    out << "| analysis | set | largest difference |\n|---|---|---:|\n";
    for (const auto& [analysis, bySet] : worst)
      for (const auto& [set, diff] : bySet) {
        char line[160];
        std::snprintf(line, sizeof line, "| %s | %s | %.1e |\n", analysis.c_str(), set.c_str(),
                      diff);
        out << line;
      }
    out << "\n| analysis | quantity | study | program | reference | difference |\n|---|---|---|---:|---:|---:|\n"
        << casp8.str();
  }
}

}  // namespace
}  // namespace ploverix::analysis
