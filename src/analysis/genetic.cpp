// The classical genetic models: 2 x 2 tables drawn from a controls/cases by
// three-genotype table, and their odds ratios.

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

// Exposed and unexposed counts of one group (row) under `model`.
std::pair<double, double> split(const Table& table, int row, GeneticModel model) {
  // Columns 0, 1 and 2 hold AA, Aa and aa. The allelic model counts alleles, not people: AA 10, Aa
  // 6, aa 2 give 2*2+6 = 10 exposed (a) and 2*10+6 = 26 unexposed (A).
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
    case GeneticModel::Overdominant:
      return {Aa, AA + aa};
  }
  // Only a value outside the listed models gets here, and it yields an empty pair.
  return {0, 0};
}

}  // namespace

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
    case GeneticModel::Overdominant:
      return "overdominant";
  }
  return "unknown";
}

const char* modelContrast(GeneticModel model) {
  switch (model) {
    case GeneticModel::Allelic:
      return "a vs A";
    case GeneticModel::Dominant:
      return "Aa+aa vs AA";
    case GeneticModel::Recessive:
      return "aa vs AA+Aa";
    case GeneticModel::Homozygote:
      return "aa vs AA";
    case GeneticModel::Heterozygote:
      return "Aa vs AA";
    case GeneticModel::Overdominant:
      return "Aa vs AA+aa";
  }
  return "";
}

bool isCodominant(GeneticModel model) {
  // These two are the contrasts of aa and of Aa, each against AA alone.
  return model == GeneticModel::Homozygote || model == GeneticModel::Heterozygote;
}

std::optional<GeneticModel> parseModel(const std::string& name) {
  // Matches the exact lower-case strings modelName returns, so "Allelic" or an unknown name gives
  // nullopt.
  for (GeneticModel m : kEveryModel)
    if (name == modelName(m)) return m;
  return std::nullopt;
}

TwoByTwo modelTable(const Table& table, GeneticModel model) {
  validateTable(table);
  // validateTable runs first, so a malformed table raises InvalidTable before any shape error.
  if (table.groups != 2 || table.genotypes != 3)
    throw WrongTableShape(std::string("the ") + modelName(model) + " model", table.groups,
                          table.genotypes, 2, 3);
  TwoByTwo t;
  // Row 0 is the control group and row 1 the case group.
  std::tie(t.controlExposed, t.controlUnexposed) = split(table, 0, model);
  std::tie(t.caseExposed, t.caseUnexposed) = split(table, 1, model);
  return t;
}

TwoByTwo twoByTwo(const Table& table) {
  validateTable(table);
  if (table.groups != 2 || table.genotypes != 2)
    throw WrongTableShape("a 2 x 2 odds ratio", table.groups, table.genotypes, 2, 2);
  return TwoByTwo{table.count(1, 1), table.count(1, 0), table.count(0, 1), table.count(0, 0)};
}

ModelOddsRatio modelOddsRatio(const Table& table, GeneticModel model, double level) {
  // The default adds 0.5 only when the rule's AddIfZero kind finds a zero count.
  return modelOddsRatio(table, model, level, ZeroRule{ZeroRule::Kind::AddIfZero, 0.5});
}

ModelOddsRatio modelOddsRatio(const Table& table, GeneticModel model, double level, const ZeroRule& zero) {
  internal::checkLevel(level);
  const TwoByTwo t = modelTable(table, model);
  // Packed row-major as cases then controls, exposed first; counts[0..3] are read back in the same
  // order below.
  const Table corrected = applyZeroRule(
      Table{2, 2, {t.caseExposed, t.caseUnexposed, t.controlExposed, t.controlUnexposed}}, zero);
  ModelOddsRatio r;
  r.caseExposed = corrected.counts[0];
  r.caseUnexposed = corrected.counts[1];
  r.controlExposed = corrected.counts[2];
  r.controlUnexposed = corrected.counts[3];
  // True only when the zero rule changed at least one count, since the vectors are compared
  // element by element.
  r.corrected = corrected.counts != std::vector<double>{t.caseExposed, t.caseUnexposed, t.controlExposed,
                                                        t.controlUnexposed};

  r.oddsRatio = (r.caseExposed * r.controlUnexposed) / (r.caseUnexposed * r.controlExposed);
  // Taken as a sum of logs rather than the log of oddsRatio. Cases 10 and 20, controls 5 and 40
  // give OR = 400 / 100 = 4, lnOr = ln 4, and seLnOr = sqrt(0.1 + 0.05 + 0.2 + 0.025) =
  // sqrt(0.375), about 0.612.
  r.lnOr = std::log(r.caseExposed) - std::log(r.caseUnexposed) - std::log(r.controlExposed) +
           std::log(r.controlUnexposed);
  r.seLnOr = std::sqrt(1 / r.caseExposed + 1 / r.caseUnexposed + 1 / r.controlExposed +
                       1 / r.controlUnexposed);
  const double crit = internal::normalCritical(level);
  // A Wald interval on the log scale, then exponentiated, so it is asymmetric around the odds
  // ratio: at the 95 level the critical value is about 1.96.
  r.lower = std::exp(r.lnOr - crit * r.seLnOr);
  r.upper = std::exp(r.lnOr + crit * r.seLnOr);
  return r;
}

}  // namespace ploverix::analysis
