// The classical genetic models: 2 x 2 tables drawn from a controls/cases by
// three-genotype table, and their odds ratios.

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <boost/math/distributions/normal.hpp>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {

const char* modelName(GeneticModel model) {
  switch (model) {
    case GeneticModel::Allelic:
      return "allelic";
    case GeneticModel::Dominant:
      return "dominant";
    case GeneticModel::Recessive:
      return "recessive";
    case GeneticModel::Homozygote:
      return "homozygote";
    case GeneticModel::Heterozygote:
      return "heterozygote";
  }
  return "unknown";
}

std::optional<GeneticModel> parseModel(const std::string& name) {
  for (GeneticModel m : {GeneticModel::Allelic, GeneticModel::Dominant, GeneticModel::Recessive,
                         GeneticModel::Homozygote, GeneticModel::Heterozygote})
    if (name == modelName(m)) return m;
  return std::nullopt;
}

ModelOddsRatio modelOddsRatio(const Table& table, GeneticModel model, double level) {
  internal::checkLevel(level);
  validateTable(table);
  if (table.groups != 2 || table.genotypes != 3)
    throw WrongTableShape(std::string("the ") + modelName(model) + " model", table.groups,
                          table.genotypes, 2, 3);
  // Exposed and unexposed counts of one group (row).
  auto split = [&](int row) -> std::pair<double, double> {
    const double AA = table.count(row, 0), Aa = table.count(row, 1), aa = table.count(row, 2);
    switch (model) {
      case GeneticModel::Allelic:
        return {2 * aa + Aa, 2 * AA + Aa};
      case GeneticModel::Dominant:
        return {Aa + aa, AA};
      case GeneticModel::Recessive:
        return {aa, AA + Aa};
      case GeneticModel::Homozygote:
        return {aa, AA};
      case GeneticModel::Heterozygote:
        return {Aa, AA};
    }
    return {0, 0};
  };
  ModelOddsRatio r;
  std::tie(r.controlExposed, r.controlUnexposed) = split(0);
  std::tie(r.caseExposed, r.caseUnexposed) = split(1);
  double* cells[] = {&r.caseExposed, &r.caseUnexposed, &r.controlExposed, &r.controlUnexposed};
  for (double* c : cells)
    if (*c == 0) r.corrected = true;
  if (r.corrected)
    for (double* c : cells) *c += 0.5;

  r.oddsRatio = (r.caseExposed * r.controlUnexposed) / (r.caseUnexposed * r.controlExposed);
  r.lnOr = std::log(r.caseExposed) - std::log(r.caseUnexposed) - std::log(r.controlExposed) +
           std::log(r.controlUnexposed);
  r.seLnOr = std::sqrt(1 / r.caseExposed + 1 / r.caseUnexposed + 1 / r.controlExposed +
                       1 / r.controlUnexposed);
  const double crit = boost::math::quantile(
      boost::math::complement(boost::math::normal(), (1 - level / 100) / 2));
  r.lower = std::exp(r.lnOr - crit * r.seLnOr);
  r.upper = std::exp(r.lnOr + crit * r.seLnOr);
  return r;
}

}  // namespace ploverix::analysis
