// The genetic-association checks of `meta`: each option's computation on the
// studies of the report, with the shape and size each one needs.
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/analysis.h"
#include "cli/cli.h"
#include "cli/internal.h"

namespace ploverix::cli {

namespace {

// The 10 studies below which the funnel-plot tests are usually not advised.
constexpr std::size_t kFewForBiasTests = 10;

void needShape(const char* check, const MetaReport& report, int groups, int genotypes) {
  if ((groups > 0 && report.groups != groups) || (genotypes > 0 && report.genotypes != genotypes))
    throw analysis::WrongTableShape(check, report.groups, report.genotypes, groups, genotypes);
}

// Every refusal comes before any work, so a run fails for its first reason.
void refuseUnfit(const MetaReport& report, const CheckOptions& options) {
  const std::size_t k = report.studies.size();
  if (options.model) needShape("--model (the genetic models)", report, 2, 3);
  if (options.hwe) needShape("--hwe (the Hardy-Weinberg test of the controls)", report, 0, 3);
  if (options.leaveOneOut && k < 2) throw analysis::NotEnoughStudies("--leave-one-out", k, 2);
  if (options.egger && k < 3) throw analysis::NotEnoughStudies("--egger (Egger's test)", k, 3);
  if (options.begg && k < 3) throw analysis::NotEnoughStudies("--begg (Begg's test)", k, 3);
}

void testEquilibrium(const MetaReport& report, CheckResults& out, const CheckOptions& options) {
  for (const analysis::Table& table : report.tables)
    out.hwe.push_back(analysis::testHardyWeinberg(table, options.hweMidP));
  if (!options.excludeHweDeviating) return;
  std::vector<double> keptY, keptSe;
  for (std::size_t i = 0; i < report.tables.size(); ++i) {
    if (out.hwe[i].deviates) continue;
    out.hweKept.push_back(i);
    keptY.push_back(report.lnOrg[i]);
    keptSe.push_back(report.seLnOrg[i]);
  }
  if (!out.hweKept.empty()) out.withoutDeviating = analysis::poolStudies(keptY, keptSe, report.options);
}

void compareModel(const MetaReport& report, CheckResults& out, analysis::GeneticModel model) {
  std::vector<double> modelY, modelSe;
  for (const analysis::Table& table : report.tables) {
    out.modelStudies.push_back(analysis::modelOddsRatio(table, model, report.options.level));
    modelY.push_back(out.modelStudies.back().lnOr);
    modelSe.push_back(out.modelStudies.back().seLnOr);
  }
  out.modelPooled = analysis::poolStudies(modelY, modelSe, report.options);
}

void poolCumulatively(const MetaReport& report, CheckResults& out, const StudyFile& file) {
  out.orderColumn = file.orderColumn;
  if (!file.orderColumn.empty()) {
    for (const StudyLine& line : file.studies) out.orderValues.push_back(line.orderValue);
    out.order = analysis::orderBy(out.orderValues);
  } else {
    out.order.resize(report.studies.size());
    std::iota(out.order.begin(), out.order.end(), std::size_t{0});
  }
  out.cumulative = analysis::cumulative(report.lnOrg, report.seLnOrg, out.order, report.options);
}

void testAsymmetry(const MetaReport& report, CheckResults& out, const CheckOptions& options) {
  const std::size_t k = report.studies.size();
  if (k < kFewForBiasTests) {
    out.warnings.push_back(fmt::format(
        "only {} studies: tests for funnel-plot asymmetry have little power below {} studies", k,
        kFewForBiasTests));
  }
  if (options.egger) out.egger = analysis::eggerTest(report.lnOrg, report.seLnOrg);
  if (options.begg) out.begg = analysis::beggTest(report.lnOrg, report.seLnOrg);
}

}  // namespace

void runChecks(MetaReport& report, const StudyFile& file, const CheckOptions& options) {
  CheckResults& out = report.checks;
  out.options = options;
  refuseUnfit(report, options);
  if (options.hwe) testEquilibrium(report, out, options);
  if (options.model) compareModel(report, out, *options.model);
  if (options.leaveOneOut) out.leaveOneOut = analysis::leaveOneOut(report.lnOrg, report.seLnOrg, report.options);
  if (options.cumulative) poolCumulatively(report, out, file);
  if (options.subgroups) {
    for (const StudyLine& line : file.studies) out.subgroupOf.push_back(line.subgroup);
    out.subgroups = analysis::analyseSubgroups(report.lnOrg, report.seLnOrg, out.subgroupOf, report.options);
  }
  if (options.egger || options.begg) testAsymmetry(report, out, options);
}

}  // namespace ploverix::cli
