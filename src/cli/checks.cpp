// The genetic-association checks of `meta`: each option's computation on the
// studies of the file, with the shape and size each one needs.
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/analysis.h"
#include "cli/cli.h"

namespace ploverix::cli {

namespace {

// The 10 studies below which the funnel-plot tests are usually not advised.
constexpr std::size_t kFewForBiasTests = 10;

void needShape(const char* check, const StudyFile& file, int groups, int genotypes) {
  if ((groups > 0 && file.groups != groups) || (genotypes > 0 && file.genotypes != genotypes))
    throw analysis::WrongTableShape(check, file.groups, file.genotypes, groups, genotypes);
}

}  // namespace

void runChecks(const StudyFile& file, MetaReport& report, const CheckOptions& options) {
  CheckResults& out = report.checks;
  out.options = options;
  const analysis::MetaOptions& meta = report.options;
  const std::size_t k = report.studies.size();
  std::vector<double> y, se;
  for (const analysis::StudyEstimate& e : report.studies) {
    y.push_back(e.lnOrg);
    se.push_back(e.seLnOrg);
  }

  // Every refusal comes before any work, so a run fails for its first reason.
  if (options.model) needShape("--model (the genetic models)", file, 2, 3);
  if (options.hwe || options.excludeHweDeviating)
    needShape("--hwe (the Hardy-Weinberg test of the controls)", file, 0, 3);
  if (options.leaveOneOut && k < 2) throw analysis::NotEnoughStudies("--leave-one-out", k, 2);
  if (options.egger && k < 3) throw analysis::NotEnoughStudies("--egger (Egger's test)", k, 3);
  if (options.begg && k < 3) throw analysis::NotEnoughStudies("--begg (Begg's test)", k, 3);

  if (options.hwe || options.excludeHweDeviating) {
    for (const StudyLine& line : file.studies) {
      const analysis::Table table{file.groups, file.genotypes, line.counts};
      out.hwe.push_back(analysis::testHardyWeinberg(table, options.hweMidP));
    }
  }
  if (options.excludeHweDeviating) {
    std::vector<double> keptY, keptSe;
    for (std::size_t i = 0; i < k; ++i) {
      if (out.hwe[i].deviates) continue;
      out.hweKept.push_back(i);
      keptY.push_back(y[i]);
      keptSe.push_back(se[i]);
    }
    if (!out.hweKept.empty()) out.withoutDeviating = analysis::poolStudies(keptY, keptSe, meta);
  }
  if (options.model) {
    std::vector<double> modelY, modelSe;
    for (const StudyLine& line : file.studies) {
      const analysis::Table table{file.groups, file.genotypes, line.counts};
      out.modelStudies.push_back(analysis::modelOddsRatio(table, *options.model, meta.level));
      modelY.push_back(out.modelStudies.back().lnOr);
      modelSe.push_back(out.modelStudies.back().seLnOr);
    }
    out.modelPooled = analysis::poolStudies(modelY, modelSe, meta);
  }
  if (options.leaveOneOut) out.leaveOneOut = analysis::leaveOneOut(y, se, meta);
  if (options.cumulative) {
    out.orderColumn = file.orderColumn;
    if (!file.orderColumn.empty()) {
      for (const StudyLine& line : file.studies) out.orderValues.push_back(line.orderValue);
      out.order = analysis::orderBy(out.orderValues);
    } else {
      out.order.resize(k);
      std::iota(out.order.begin(), out.order.end(), std::size_t{0});
    }
    out.cumulative = analysis::cumulative(y, se, out.order, meta);
  }
  if (options.subgroups) {
    for (const StudyLine& line : file.studies) out.subgroupOf.push_back(line.subgroup);
    out.subgroups = analysis::analyseSubgroups(y, se, out.subgroupOf, meta);
  }
  if ((options.egger || options.begg) && k < kFewForBiasTests) {
    out.warnings.push_back(fmt::format(
        "only {} studies: tests for funnel-plot asymmetry have little power below {} studies", k,
        kFewForBiasTests));
  }
  if (options.egger) out.egger = analysis::eggerTest(y, se);
  if (options.begg) out.begg = analysis::beggTest(y, se);
}

}  // namespace ploverix::cli
