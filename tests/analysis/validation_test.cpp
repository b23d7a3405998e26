// Holds the engine to the reference values that docs/validation/reference.R
// computed with R's metafor (rma, confint, predict) and vcdExtra (GKgamma):
// every per-study and pooled number of every study set, estimator and HKSJ
// setting, within a relative difference of 1e-6 (an absolute one of 1e-12 where
// the reference is exactly 0: a tau2 truncated at 0, an I2 of 0).
//
// With PLOVERIX_VALIDATION_REPORT=FILE set, the test also writes the
// side-by-side tables of docs/validation.md to FILE.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "reference_csv.h"

namespace ploverix::analysis::validation_test {
namespace {

const std::string kDir = PLOVERIX_VALIDATION_DIR;

using testing::readCsv;
using testing::splitCsv;

struct Study {
  std::string label;
  Table table;
};

struct StudySet {
  double zeroAdd = 0;
  double level = 95;
  std::vector<Study> studies;
};

std::map<std::string, StudySet> readTables() {
  std::map<std::string, StudySet> sets;
  for (const auto& f : readCsv(kDir + "/tables.csv")) {
    // set, study, label, groups, genotypes, zero_add, level, counts
    StudySet& s = sets[f.at(0)];
    s.zeroAdd = std::stod(f.at(5));
    s.level = std::stod(f.at(6));
    Study study;
    study.label = f.at(2);
    study.table.groups = std::stoi(f.at(3));
    study.table.genotypes = std::stoi(f.at(4));
    std::istringstream counts(f.at(7));
    for (double x; counts >> x;) study.table.counts.push_back(x);
    EXPECT_EQ(static_cast<std::size_t>(std::stoi(f.at(1))), s.studies.size());
    s.studies.push_back(study);
  }
  return sets;
}

// The program's value of a reference quantity: per study (index >= 0) or
// pooled (index -1). Returns false for a name the test does not know.
bool studyValue(const StudyEstimate& e, const std::string& name, double* out) {
  const std::map<std::string, double> values = {
      {"n", e.n},           {"C", e.concordant},        {"D", e.discordant},
      {"gamma", e.gamma},   {"se_gamma", e.seGamma},    {"org", e.org},
      {"ln_org", e.lnOrg},  {"se_ln_org", e.seLnOrg},   {"lower", e.lower},
      {"upper", e.upper},   {"z", e.z},                 {"p", e.p},
  };
  const auto it = values.find(name);
  if (it == values.end()) return false;
  *out = it->second;
  return true;
}

bool pooledValue(const MetaResult& r, const std::string& name, int study, double* out) {
  if (name == "weight_fixed" || name == "weight_random") {
    const auto& w = name == "weight_fixed" ? r.fixed.weights : r.random.weights;
    if (study < 0 || static_cast<std::size_t>(study) >= w.size()) return false;
    *out = w[static_cast<std::size_t>(study)];
    return true;
  }
  const Heterogeneity& h = r.heterogeneity;
  const double nan = std::nan("");
  const std::map<std::string, double> values = {
      {"fixed_est", r.fixed.estimate},
      {"fixed_se", r.fixed.se},
      {"fixed_lower", r.fixed.lower},
      {"fixed_upper", r.fixed.upper},
      {"fixed_z", r.fixed.statistic},
      {"fixed_p", r.fixed.p},
      {"random_est", r.random.estimate},
      {"random_se", r.random.se},
      {"random_lower", r.random.lower},
      {"random_upper", r.random.upper},
      {"random_z", r.random.statistic},
      {"random_p", r.random.p},
      {"tau2", r.tau2},
      {"tau", r.tau},
      {"tau2_lower", r.tau2Lower},
      {"tau2_upper", r.tau2Upper},
      {"Q", h.Q},
      {"df", h.df},
      {"Q_p", h.p},
      {"I2", h.I2},
      {"I2_lower", h.I2Lower},
      {"I2_upper", h.I2Upper},
      {"H2", h.H2},
      {"H2_lower", h.H2Lower},
      {"H2_upper", h.H2Upper},
      {"pi_lower", r.prediction ? r.prediction->lower : nan},
      {"pi_upper", r.prediction ? r.prediction->upper : nan},
  };
  const auto it = values.find(name);
  if (it == values.end() || study != -1) return false;
  *out = it->second;
  return true;
}

// Relative difference at most 1e-6; a reference of exactly 0 (a tau2, its
// limits or an I2 truncated at 0) admits an absolute difference of 1e-12.
// Small p-values (down to 1e-16 here) are held to the relative bound.
bool close(double actual, double expected) {
  const double diff = std::fabs(actual - expected);
  if (expected == 0) return diff <= 1e-12;
  return diff <= 1e-6 * std::fabs(expected);
}

Tau2Method methodOf(const std::string& name) {
  if (name == "REML") return Tau2Method::RestrictedMaximumLikelihood;
  if (name == "PM") return Tau2Method::PauleMandel;
  EXPECT_EQ(name, "DL");
  return Tau2Method::DerSimonianLaird;
}

TEST(Validation, EveryNumberAgreesWithMetaforAndVcdExtra) {
  const std::map<std::string, StudySet> sets = readTables();
  ASSERT_FALSE(sets.empty());

  // Per set: the study estimates; per (set, method, hksj): the pooled result.
  std::map<std::string, std::vector<StudyEstimate>> estimates;
  for (const auto& [name, set] : sets)
    for (const Study& s : set.studies)
      estimates[name].push_back(estimateStudy(s.table, set.zeroAdd, set.level));
  std::map<std::string, MetaResult> pooled;
  auto poolFor = [&](const std::string& set, const std::string& method, bool hksj) {
    const std::string key = set + "/" + method + "/" + (hksj ? "1" : "0");
    if (auto it = pooled.find(key); it != pooled.end()) return it->second;
    std::vector<double> y, se;
    for (const StudyEstimate& e : estimates.at(set)) {
      y.push_back(e.lnOrg);
      se.push_back(e.seLnOrg);
    }
    const MetaOptions options{methodOf(method), hksj, sets.at(set).level};
    return pooled[key] = poolStudies(y, se, options);
  };

  std::ostringstream report;
  std::string section;
  for (const auto& f : readCsv(kDir + "/reference.csv")) {
    // set, tau2_method, hksj, name, study, value
    ASSERT_EQ(f.size(), 6u);
    const std::string& set = f[0];
    const std::string& method = f[1];
    const bool hksj = f[2] == "1";
    const std::string& name = f[3];
    const int study = std::stoi(f[4]);
    const double expected = std::stod(f[5]);
    const std::string row = set + " " + method + (hksj ? " hksj " : " ") + name + "[" + f[4] + "]";
    ASSERT_TRUE(sets.count(set)) << row;

    double actual = 0;
    bool known;
    if (method.empty()) {
      ASSERT_GE(study, 0) << row;
      ASSERT_LT(static_cast<std::size_t>(study), estimates.at(set).size()) << row;
      known = studyValue(estimates.at(set)[static_cast<std::size_t>(study)], name, &actual);
    } else {
      known = pooledValue(poolFor(set, method, hksj), name, study, &actual);
    }
    ASSERT_TRUE(known) << "no program value for " << row;
    EXPECT_TRUE(close(actual, expected))
        << row << ": program " << actual << ", reference " << expected;

    // The side-by-side report shows what HKSJ changes under its own heading only.
    if (hksj && name.rfind("random_", 0) != 0) continue;
    const std::string heading = method.empty()
                                    ? set + ": studies"
                                    : set + ": " + method + (hksj ? ", HKSJ" : ", normal");
    if (heading != section) {
      section = heading;
      report << "\n#### " << heading << "\n\n| quantity | study | program | reference | difference |\n"
             << "|---|---:|---:|---:|---:|\n";
    }
    const double diff = expected == 0 ? std::fabs(actual) : std::fabs(actual / expected - 1);
    char line[256];
    std::snprintf(line, sizeof line, "| %s | %s | %.10g | %.10g | %.0e |\n", name.c_str(),
                  study < 0 ? "" : sets.at(set).studies[static_cast<std::size_t>(study)].label.c_str(),
                  actual, expected, diff);
    report << line;
  }
  if (const char* path = std::getenv("PLOVERIX_VALIDATION_REPORT")) std::ofstream(path) << report.str();
}

}  // namespace
}  // namespace ploverix::analysis::validation_test
