// The genetic-association checks of `meta`: each option's computation on the
// studies of the file, with the shape and size each one needs.
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/analysis.h"
#include "cli/cli.h"
#include "cli/internal.h"
#include "plot/plot.h"

namespace ploverix::cli {

namespace {

// The 10 studies below which the funnel-plot tests are usually not advised.
constexpr std::size_t kFewForBiasTests = 10;

void needShape(const char* check, const StudyFile& file, int groups, int genotypes) {
  if ((groups > 0 && file.groups != groups) || (genotypes > 0 && file.genotypes != genotypes))
    throw analysis::WrongTableShape(check, file.groups, file.genotypes, groups, genotypes);
}

std::string pNote(double p) {
  if (std::isnan(p)) return "NA";
  if (p < 1e-4) return "< 0.0001";
  return fmt::format("= {:.4f}", p);
}

}  // namespace

plot::ForestExtras forestExtras(const MetaReport& report) {
  const CheckResults& c = report.checks;
  plot::ForestExtras extras;
  const auto randomDiamond = [](std::string label, const analysis::MetaResult& r) {
    return plot::ForestExtras::Diamond{std::move(label), r.random.estimate, r.random.lower, r.random.upper};
  };
  if (!c.hwe.empty()) {
    bool any = false;
    for (const analysis::HardyWeinberg& h : c.hwe) {
      extras.marks.push_back(h.deviates ? " \u2020" : "");
      any = any || h.deviates;
    }
    if (any) {
      extras.notes.push_back(std::string("\u2020 controls deviate from Hardy-Weinberg equilibrium (exact test") +
                             (c.options.hweMidP ? ", mid-p" : "") + ", p < 0.05)");
    }
  }
  if (c.withoutDeviating && c.hweKept.size() < report.studies.size())
    extras.diamonds.push_back(randomDiamond("Random effects without \u2020", *c.withoutDeviating));
  if (c.subgroups) {
    const analysis::SubgroupAnalysis& s = *c.subgroups;
    for (std::size_t g = 0; g < s.names.size(); ++g)
      extras.diamonds.push_back(randomDiamond(fmt::format("{} (k = {})", s.names[g], s.fits[g].k), s.fits[g]));
    if (s.names.size() >= 2)
      extras.notes.push_back(fmt::format("Subgroup differences (random effects): Q = {:.2f}, df = {}, p {}",
                                         s.random.Q, s.random.df, pNote(s.random.p)));
  }
  if (c.modelPooled) {
    const analysis::MetaResult& m = *c.modelPooled;
    std::string name = analysis::modelName(*c.options.model);
    name.front() = static_cast<char>(name.front() - 'a' + 'A');
    extras.notes.push_back(fmt::format("{} model odds ratio (random effects): {:.2f} [{:.2f}, {:.2f}]", name,
                                       std::exp(m.random.estimate),
                                       std::exp(m.random.lower), std::exp(m.random.upper)));
  }
  if (c.egger)
    extras.notes.push_back(fmt::format("Egger's test: intercept {:.3f}, t = {:.2f}, df = {}, p {}", c.egger->intercept,
                                       c.egger->t, c.egger->df, pNote(c.egger->p)));
  if (c.begg)
    extras.notes.push_back(fmt::format("Begg's test: Kendall's tau = {:.3f}, p {}{}", c.begg->tau, pNote(c.begg->p),
                                       c.begg->exact ? " (exact)" : ""));
  return extras;
}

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
