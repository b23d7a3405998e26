// Every genetic model and the model-free ORG pooled side by side, the table
// genetic meta-analyses print.

#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {

// Random effects are picked when either test fires, Q's p-value below qP or I2 above i2: with qP =
// 0.1, a p of 0.03 picks random even at I2 = 20. An unestimable heterogeneity, as for a single
// study, always keeps fixed effects.
bool chooseRandom(const MetaResult& fit, const EffectsChoice& rule) {
  if (!fit.heterogeneity.estimable) return false;
  return fit.heterogeneity.p < rule.qP || fit.heterogeneity.I2 > rule.i2;
}

namespace {

// The rows of poolEveryModel: `modelZero` corrects the models' 2 x 2 tables,
// `orgZero` the ORG tables.
std::vector<ModelPool> poolRows(std::span<const Table> tables, const MetaOptions& options, const ZeroRule& orgZero,
                                const ZeroRule& modelZero, const EffectsChoice& choice) {
  // The level is checked before groupSizes validates any table, so a bad level is the error
  // reported first.
  internal::checkLevel(options.level);
  std::vector<GroupSizes> sizes;
  sizes.reserve(tables.size());
  for (const Table& t : tables) sizes.push_back(groupSizes(t));
  std::vector<ModelPool> rows;
  std::vector<double> y(tables.size()), se(tables.size());
  std::vector<TwoByTwo> cells(tables.size());
  // The y, se and cells buffers are overwritten for each model, so the rows come out in
  // kEveryModel order.
  for (GeneticModel model : kEveryModel) {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const ModelOddsRatio o = modelOddsRatio(tables[i], model, options.level, modelZero);
      y[i] = o.lnOr;
      se[i] = o.seLnOr;
      cells[i] = modelTable(tables[i], model);
    }
    ModelPool row;
    row.model = model;
    // Every model is pooled with the same group sizes, taken from the full genotype tables.
    row.fit = poolStudies(y, se, options, sizes);
    row.randomChosen = chooseRandom(row.fit, choice);
    // Only NoInformation is caught, which mantelHaenszel throws when no table gives both sums R
    // and S above 0; any other error still leaves poolRows.
    try {
      // The Mantel-Haenszel fit adds 0.5 to the zero cells of its informative tables, whatever
      // modelZero says.
      row.mantelHaenszel = mantelHaenszel(cells, MantelHaenszelOptions{options.level, 0.5});
    } catch (const NoInformation&) {
      // Left empty: e.g. the recessive model where no study has a mutant homozygote.
    }
    rows.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The ORG row applies orgZero to the whole table before estimating, reusing the buffers the
    // last model filled.
    const StudyEstimate e = estimateStudy(applyZeroRule(tables[i], orgZero), 0, options.level);
    y[i] = e.lnOrg;
    se[i] = e.seLnOrg;
  }
  // The ORG row is appended last, and its model field is left at its default.
  ModelPool org;
  org.fit = poolStudies(y, se, options, sizes);
  org.randomChosen = chooseRandom(org.fit, choice);
  rows.push_back(std::move(org));
  return rows;
}

}  // namespace

std::vector<ModelPool> poolEveryModel(std::span<const Table> tables, const MetaOptions& options,
                                      double zeroAdd, const EffectsChoice& choice) {
  // With this overload, zeroAdd replaces the ORG zeros and each model adds 0.5 only where a cell
  // is zero.
  return poolRows(tables, options, ZeroRule{ZeroRule::Kind::Replace, zeroAdd},
                  ZeroRule{ZeroRule::Kind::AddIfZero, 0.5}, choice);
}

std::vector<ModelPool> poolEveryModel(std::span<const Table> tables, const MetaOptions& options,
                                      const ZeroRule& orgZero, const ZeroRule& modelZero,
                                      const EffectsChoice& choice) {
  return poolRows(tables, options, orgZero, modelZero, choice);
}

}  // namespace ploverix::analysis
