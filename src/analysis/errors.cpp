/*
 * Turns each analysis failure into a readable message and keeps the failure's raw fields beside
 * it. Every exception constructor builds its text first, from a describe overload or an inline
 * lambda, passes it to AnalysisError, then stores its own fields. Alongside these sit the shared
 * checks on a confidence level and on the group sizes, and the display name and short code of each
 * tau-squared method. Each switch over an enumeration ends in a fallback string that only a value
 * outside the listed enumerators can reach.
 */
#include <string>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

std::string describe(InvalidTable::Reason reason, std::size_t cell) {
  switch (reason) {
    case InvalidTable::Reason::NoGroups:
      return "the table has no group";
    case InvalidTable::Reason::NoGenotypes:
      return "the table has no genotype";
    case InvalidTable::Reason::SizeMismatch:
      return "the number of counts is not groups times genotypes";
    case InvalidTable::Reason::NegativeCount:
      // The cell index is zero-based, so it is shifted by one for the reader: cell 0 reads "count
      // 1".
      return "count " + std::to_string(cell + 1) + " is negative";
    case InvalidTable::Reason::NonFiniteCount:
      return "count " + std::to_string(cell + 1) + " is not a finite number";
    case InvalidTable::Reason::TotalsTooLarge:
      return "the counts are too large: the pair totals exceed the range of a double";
  }
  return "invalid table";
}

std::string describe(double concordant, double discordant) {
  // Both-zero is tested first, so the two branches below each see exactly one zero among the two
  // totals they test.
  if (concordant == 0 && discordant == 0)
    return "no concordant and no discordant pair (C = D = 0): ORG is undefined";
  if (concordant == 0) return "no concordant pair (C = 0): ORG is 0";
  // Reached whenever concordant is not 0.
  return "no discordant pair (D = 0): ORG is infinite";
}

std::string describe(std::size_t studyIndex, NotPoolable::Reason reason) {
  // One-based as well: index 0 reads "study 1".
  std::string what = "study " + std::to_string(studyIndex + 1);
  switch (reason) {
    case NotPoolable::Reason::NonFiniteEstimate:
      return what + " has no finite ln ORG";
    case NotPoolable::Reason::BadStandardError:
      return what + " has no finite positive standard error";
  }
  return what + " cannot be pooled";
}

}  // namespace

InvalidTable::InvalidTable(Reason reason, std::size_t cell)
    : AnalysisError(describe(reason, cell)), reason(reason), cell(cell) {}

ZeroPairTotal::ZeroPairTotal(double concordant, double discordant)
    : AnalysisError(describe(concordant, discordant)),
      concordant(concordant),
      discordant(discordant) {}

NotPoolable::NotPoolable(std::size_t studyIndex, Reason reason)
    : AnalysisError(describe(studyIndex, reason)), studyIndex(studyIndex), reason(reason) {}

TooFewStudies::TooFewStudies(std::size_t k)
    : AnalysisError("no study to pool"), k(k) {}

NoConvergence::NoConvergence(std::string what, int iterations)
    : AnalysisError(what + " did not converge in " + std::to_string(iterations) + " iterations"),
      iterations(iterations) {}

void internal::checkLevel(double level) {
  // Written as a negated range so that NaN, for which both comparisons are false, is also
  // rejected.
  if (!(level > 0 && level < 100))
    throw InvalidArgument("the confidence level must lie strictly between 0 and 100 percent");
}

void internal::checkSizes(std::span<const double> lnOrg, std::span<const GroupSizes> sizes) {
  // An empty span passes whatever the number of studies, so a caller may give no group sizes at
  // all.
  if (!sizes.empty() && sizes.size() != lnOrg.size())
    throw InvalidArgument("the group sizes and the studies differ in number");
}

const char* methodName(Tau2Method method) {
  switch (method) {
    case Tau2Method::DerSimonianLaird:
      return "DerSimonian-Laird";
    case Tau2Method::RestrictedMaximumLikelihood:
      return "restricted maximum likelihood";
    case Tau2Method::PauleMandel:
      return "Paule-Mandel";
  }
  return "unknown";
}

const char* methodCode(Tau2Method method) {
  switch (method) {
    case Tau2Method::DerSimonianLaird:
      return "DL";
    case Tau2Method::RestrictedMaximumLikelihood:
      return "REML";
    case Tau2Method::PauleMandel:
      return "PM";
  }
  return "unknown";
}

WrongTableShape::WrongTableShape(std::string check, int groups, int genotypes, int neededGroups,
                                 int neededGenotypes)
    : AnalysisError([&] {
        std::string need;
        if (neededGroups > 0) need = std::to_string(neededGroups) + " groups";
        if (neededGenotypes > 0)
          need += (need.empty() ? "" : " and ") + std::to_string(neededGenotypes) + " genotypes";
        return check + " needs tables of " + need + ", not " + std::to_string(groups) +
               " groups and " + std::to_string(genotypes) + " genotypes";
      }()),
      groups(groups),
      genotypes(genotypes),
      neededGroups(neededGroups),
      neededGenotypes(neededGenotypes) {}

NotEnoughStudies::NotEnoughStudies(std::string check, std::size_t k, std::size_t needed)
    : AnalysisError(check + " needs at least " + std::to_string(needed) + " studies, not " +
                    std::to_string(k)),
      k(k),
      needed(needed) {}

}  // namespace ploverix::analysis
