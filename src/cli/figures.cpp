// The figures of a `meta` run, drawn from its report: the studies and their
// pooled result, and what the checks add to the forest plot.
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/format.h"
#include "cli/internal.h"
#include "plot/plot.h"

namespace ploverix::cli {

namespace {

plot::ForestExtras::Diamond randomDiamond(std::string label, const analysis::MetaResult& r) {
  return plot::ForestExtras::Diamond{std::move(label), r.random.estimate, r.random.lower, r.random.upper};
}

// A dagger after the studies whose controls deviate, and its note.
void markDeviating(plot::ForestExtras& extras, const CheckResults& c) {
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

void addSubgroups(plot::ForestExtras& extras, const analysis::SubgroupAnalysis& s) {
  for (std::size_t g = 0; g < s.names.size(); ++g)
    extras.diamonds.push_back(randomDiamond(fmt::format("{} (k = {})", s.names[g], s.fits[g].k), s.fits[g]));
  if (s.names.size() >= 2)
    extras.notes.push_back(fmt::format("Subgroup differences (random effects): Q = {:.2f}, df = {}, p {}",
                                       s.random.Q, s.random.df, format::pRelation(s.random.p)));
}

}  // namespace

PlotInput plotInput(const MetaReport& report) {
  const std::optional<analysis::TrimFill>& trimFill = report.checks.trimFill;
  PlotInput input{{}, {}, report.pooled, {}};
  for (std::size_t i = 0; i < report.studyCount(); ++i) {
    input.labels.push_back(report.label(i));
    input.studies.push_back(report.study(i));
  }
  if (trimFill) input.filled = trimFill->filled;
  return input;
}

plot::ForestExtras forestExtras(const MetaReport& report) {
  const CheckResults& c = report.checks;
  plot::ForestExtras extras;
  if (!c.hwe.empty()) markDeviating(extras, c);
  if (c.withoutDeviating && c.hweKept.size() < report.studyCount())
    extras.diamonds.push_back(randomDiamond("Random effects without \u2020", *c.withoutDeviating));
  if (c.subgroups) addSubgroups(extras, *c.subgroups);
  if (c.modelPooled) {
    const analysis::MetaResult& m = *c.modelPooled;
    extras.notes.push_back(fmt::format("{} model odds ratio (random effects): {:.2f} [{:.2f}, {:.2f}]",
                                       format::capitalised(analysis::modelName(*c.options.model)),
                                       std::exp(m.random.estimate), std::exp(m.random.lower),
                                       std::exp(m.random.upper)));
  }
  if (c.egger)
    extras.notes.push_back(fmt::format("Egger's test: intercept {:.3f}, t = {:.2f}, df = {}, p {}", c.egger->intercept,
                                       c.egger->t, c.egger->df, format::pRelation(c.egger->p)));
  if (c.begg)
    extras.notes.push_back(fmt::format("Begg's test: Kendall's tau = {:.3f}, p {}{}", c.begg->tau,
                                       format::pRelation(c.begg->p), c.begg->exact ? " (exact)" : ""));
  return extras;
}

}  // namespace ploverix::cli
