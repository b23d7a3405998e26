// The genetic-association checks of `meta`: each option's computation on the
// studies of the report, with the shape and size each one needs.
#include <cmath>
#include <numeric>
#include <span>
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

// A 0 for groups or genotypes means any number. --hwe on a 2 x 2 file skips the group test, fails
// on 2 ≠ 3 genotypes and throws WrongTableShape with both shapes.
void needShape(const char* check, const MetaReport& report, int groups, int genotypes) {
  if ((groups > 0 && report.groups != groups) || (genotypes > 0 && report.genotypes != genotypes))
    throw analysis::WrongTableShape(check, report.groups, report.genotypes, groups, genotypes);
}

// Every refusal comes before any work, so a run fails for its first reason.
void refuseUnfit(const MetaReport& report, const CheckOptions& options) {
  // The tests run in this order, and that order decides which of several faults is reported.
  // --model on a 2 x 2 file of two studies, with --egger, reports the shape.
  const std::size_t k = report.studyCount();
  if (options.model) needShape("--model (the genetic models)", report, 2, 3);
  if (options.hwe) needShape("--hwe (the Hardy-Weinberg test of the controls)", report, 0, 3);
  if (options.leaveOneOut && k < 2) throw analysis::NotEnoughStudies("--leave-one-out", k, 2);
  if (options.egger && k < 3) throw analysis::NotEnoughStudies("--egger (Egger's test)", k, 3);
  if (options.begg && k < 3) throw analysis::NotEnoughStudies("--begg (Begg's test)", k, 3);
  if (options.modelSet != CheckOptions::ModelSet::None)
    needShape("--model codominant or all (the genetic models)", report, 2, 3);
  // With --model or a model set, Mantel-Haenszel runs on the models' 2 x 2 tables, whose shape is
  // tested above. Only alone does it need 2 x 2 studies.
  if (options.mantelHaenszel && !options.model && options.modelSet == CheckOptions::ModelSet::None)
    needShape("--fixed MH (Mantel-Haenszel needs 2 x 2 tables, or --model)", report, 2, 2);
  if (options.trimFill && k < 3) throw analysis::NotEnoughStudies("--trim-fill", k, 3);
}

// What a reader must know of the main pooling before trusting it.
void warnDegenerate(const MetaReport& report, CheckResults& out) {
  const analysis::MetaResult& pooled = report.pooled;
  if (pooled.random.zeroVariance)
    out.warnings.push_back(
        "every study has the same estimate, so the HKSJ variance is 0: the random-effects interval has no "
        "width and no p-value is given (--hksj-adhoc uses the ordinary variance instead)");
  // The second warning needs both the close-maxima flag and the other maximum's values.
  if (pooled.closeMaxima && pooled.otherMaximum)
    out.warnings.push_back(fmt::format(
        "the restricted likelihood has a second maximum at tau^2 = {:.4f}, its log-likelihood only {:.4f} "
        "below the highest: the data hardly prefer one tau^2 to the other",
        pooled.otherMaximum->tau2, pooled.otherMaximum->logLikelihoodGap));
}

analysis::MantelHaenszel mantelHaenszelOf(std::span<const analysis::TwoByTwo> tables, double level) {
  // One place for the options, so the studies' own tables and a model's tables are pooled the same
  // way.
  return analysis::mantelHaenszel(tables, analysis::MantelHaenszelOptions{level, 0.5});
}

// The studies' own 2 x 2 tables pooled by Mantel-Haenszel.
void poolTwoByTwo(const MetaReport& report, CheckResults& out) {
  std::vector<analysis::TwoByTwo> tables;
  // Reached only for 2 x 2 files, where each study's table converts to its own 2 x 2.
  for (std::size_t i = 0; i < report.studyCount(); ++i) tables.push_back(analysis::twoByTwo(report.table(i)));
  out.mantelHaenszel = mantelHaenszelOf(tables, report.options.level);
}

void poolModelSet(const MetaReport& report, CheckResults& out, CheckOptions::ModelSet set) {
  std::vector<analysis::Table> tables;
  for (std::size_t i = 0; i < report.studyCount(); ++i) tables.push_back(report.table(i));
  // Both zero rules go in, the ORG tables' and the models' 2 x 2 tables'. All keeps every row;
  // Codominant keeps only rows whose model is codominant, so a row without a model is dropped.
  for (analysis::ModelPool& row : analysis::poolEveryModel(tables, report.options, orgZeroRule(report.zero),
                                                            modelZeroRule(report.zero))) {
    if (set == CheckOptions::ModelSet::All || (row.model && analysis::isCodominant(*row.model)))
      out.modelSet.push_back(std::move(row));
  }
}

void trimAndFill(const MetaReport& report, CheckResults& out, analysis::TrimFillEstimator estimator) {
  analysis::TrimFillOptions options;
  options.estimator = estimator;
  options.randomEffects = true;
  options.meta = report.options;
  // Works on the studies' ln ORG and SE with the run's pooling options, around the random effects.
  out.trimFill = analysis::trimAndFill(report.lnOrg, report.seLnOrg, options);
}

void judgeCredibility(const MetaReport& report, CheckResults& out, double plausibleOr) {
  analysis::CredibilityOptions options;
  options.plausibleOr = plausibleOr;
  options.level = report.options.level;
  const analysis::PooledEstimate& fixed = report.pooled.fixed;
  const analysis::PooledEstimate& random = report.pooled.random;
  out.credibilityFixed = analysis::credibility(fixed.estimate, fixed.se, options);
  // The fixed estimate is always judged. A NaN, infinite or zero random standard error leaves
  // credibilityRandom empty.
  if (std::isfinite(random.se) && random.se > 0)
    out.credibilityRandom = analysis::credibility(random.estimate, random.se, options);
}

void testEquilibrium(const MetaReport& report, CheckResults& out, const CheckOptions& options) {
  // hwe holds one result per study in study order, so hwe[i] matches study i below.
  for (std::size_t i = 0; i < report.studyCount(); ++i)
    out.hwe.push_back(analysis::testHardyWeinberg(report.table(i), options.hweMidP));
  if (!options.excludeHweDeviating) return;
  std::vector<double> keptY, keptSe;
  // Kept studies keep their order. If studies 1 and 3 of five deviate, hweKept is {0, 2, 4} and
  // their ln ORG, SE and sizes are pooled again.
  for (std::size_t i = 0; i < report.studyCount(); ++i) {
    if (out.hwe[i].deviates) continue;
    out.hweKept.push_back(i);
    keptY.push_back(report.lnOrg[i]);
    keptSe.push_back(report.seLnOrg[i]);
  }
  std::vector<analysis::GroupSizes> keptSizes;
  for (const std::size_t i : out.hweKept) keptSizes.push_back(report.sizes[i]);
  // When every study deviates nothing is pooled, and withoutDeviating stays empty.
  if (!out.hweKept.empty())
    out.withoutDeviating = analysis::poolStudies(keptY, keptSe, report.options, keptSizes);
}

void compareModel(const MetaReport& report, CheckResults& out, analysis::GeneticModel model, bool mantelHaenszel) {
  std::vector<double> modelY, modelSe;
  std::vector<analysis::TwoByTwo> tables;
  for (std::size_t i = 0; i < report.studyCount(); ++i) {
    const analysis::Table table = report.table(i);
    // Each study's model odds ratio uses the models' zero rule. modelY and modelSe are taken from
    // the entry just pushed, and the pooling reuses the studies' own group sizes.
    out.modelStudies.push_back(
        analysis::modelOddsRatio(table, model, report.options.level, modelZeroRule(report.zero)));
    modelY.push_back(out.modelStudies.back().lnOr);
    modelSe.push_back(out.modelStudies.back().seLnOr);
    tables.push_back(analysis::modelTable(table, model));
  }
  out.modelPooled = analysis::poolStudies(modelY, modelSe, report.options, report.sizes);
  if (mantelHaenszel) out.modelMantelHaenszel = mantelHaenszelOf(tables, report.options.level);
}

// In file order, or by the ordering values the reader gave the report. The
// rows are pooled as they are written.
void orderCumulatively(const MetaReport& report, CheckResults& out) {
  if (!out.orderColumn.empty()) {
    // Without an ordering column the order is the file's: for three studies {0, 1, 2}.
    out.order = analysis::orderBy(out.orderValues);
  } else {
    out.order.resize(report.studyCount());
    std::iota(out.order.begin(), out.order.end(), std::size_t{0});
  }
}

void testAsymmetry(const MetaReport& report, CheckResults& out, const CheckOptions& options) {
  const std::size_t k = report.studyCount();
  // The warning is added whenever k < 10, yet the tests still run, since refuseUnfit has already
  // required at least 3 studies.
  if (k < kFewForBiasTests) {
    out.warnings.push_back(fmt::format(
        "only {} studies: tests for funnel-plot asymmetry have little power below {} studies", k,
        kFewForBiasTests));
  }
  if (options.egger) out.egger = analysis::eggerTest(report.lnOrg, report.seLnOrg);
  if (options.begg) out.begg = analysis::beggTest(report.lnOrg, report.seLnOrg);
}

}  // namespace

// Refuses an unfit run before any work, then adds the dropped-studies warning and runs the checks
// in a fixed order. Warnings therefore appear in that order.
void runChecks(MetaReport& report, const CheckOptions& options) {
  CheckResults& out = report.checks;
  out.options = options;
  refuseUnfit(report, options);
  if (!report.dropped.empty()) {
    std::string list;
    for (const DroppedStudy& d : report.dropped) {
      list += fmt::format("{}{} (line {})", list.empty() ? "" : ", ",
                          d.label.empty() ? std::string("unlabelled") : fmt::format("'{}'", d.label), d.line);
    }
    const std::size_t n = report.dropped.size();
    out.warnings.push_back(fmt::format("left out {} with a missing count (--drop-incomplete): {}",
                                       n == 1 ? std::string("1 study") : fmt::format("{} studies", n), list));
  }
  warnDegenerate(report, out);
  if (options.hwe) testEquilibrium(report, out, options);
  if (options.model) compareModel(report, out, *options.model, options.mantelHaenszel);
  // The studies' own tables are pooled only in a 2 x 2 file. With --model, compareModel pools that
  // model's tables instead.
  if (options.mantelHaenszel && report.groups == 2 && report.genotypes == 2) poolTwoByTwo(report, out);
  if (options.modelSet != CheckOptions::ModelSet::None) poolModelSet(report, out, options.modelSet);
  if (options.cumulative) orderCumulatively(report, out);
  if (options.subgroups) {
    out.subgroups =
        analysis::analyseSubgroups(report.lnOrg, report.seLnOrg, out.subgroupOf, report.options, report.sizes);
  }
  if (options.egger || options.begg) testAsymmetry(report, out, options);
  if (options.trimFill) trimAndFill(report, out, *options.trimFill);
  if (options.credibility) judgeCredibility(report, out, options.plausibleOr);
}

}  // namespace ploverix::cli
