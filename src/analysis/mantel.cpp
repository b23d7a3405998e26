// Mantel-Haenszel pooling of 2 x 2 tables with the Robins-Breslow-Greenland
// variance, and Cochran's Q of the tables around it.

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

using internal::kInfinity;
using internal::kNaN;

void checkTables(std::span<const TwoByTwo> tables, const MantelHaenszelOptions& options) {
  internal::checkLevel(options.level);
  if (!(std::isfinite(options.zeroAdd) && options.zeroAdd >= 0))
    throw InvalidArgument("the zero addition must be a finite number, not negative");
  if (tables.empty()) throw TooFewStudies(0);
  for (const TwoByTwo& t : tables)
    for (double x : {t.caseExposed, t.caseUnexposed, t.controlExposed, t.controlUnexposed})
      if (!(std::isfinite(x) && x >= 0))
        throw InvalidArgument("a 2 x 2 count is negative or not a finite number");
}

// No information on the odds ratio: a margin of the table is 0.
bool uninformative(const TwoByTwo& t) {
  return t.caseExposed + t.caseUnexposed == 0 || t.controlExposed + t.controlUnexposed == 0 ||
         t.caseExposed + t.controlExposed == 0 || t.caseUnexposed + t.controlUnexposed == 0;
}

bool hasZeroCell(const TwoByTwo& t) {
  return t.caseExposed == 0 || t.caseUnexposed == 0 || t.controlExposed == 0 ||
         t.controlUnexposed == 0;
}

// Cochran's Q of the tables' Woolf ln OR around `centre`, over the included
// tables whose cells are all positive.
void cochranQ(const std::vector<TwoByTwo>& used, double centre, MantelHaenszel& m) {
  double q = 0, n = 0;
  for (const TwoByTwo& t : used) {
    if (hasZeroCell(t)) continue;
    const double y = std::log(t.caseExposed) - std::log(t.caseUnexposed) -
                     std::log(t.controlExposed) + std::log(t.controlUnexposed);
    const double v =
        1 / t.caseExposed + 1 / t.caseUnexposed + 1 / t.controlExposed + 1 / t.controlUnexposed;
    q += (y - centre) * (y - centre) / v;
    ++n;
  }
  m.df = n - 1;
  if (!(m.df > 0)) {
    m.Q = m.pQ = m.I2 = m.H2 = kNaN;
    return;
  }
  m.Q = q;
  m.pQ = internal::chiSquaredUpper(q, m.df);
  m.I2 = std::max(0.0, 100 * (q - m.df) / q);
  m.H2 = q / m.df;
}

}  // namespace

MantelHaenszel mantelHaenszel(std::span<const TwoByTwo> tables,
                              const MantelHaenszelOptions& options) {
  checkTables(tables, options);
  MantelHaenszel m;
  m.k = tables.size();
  m.excluded.assign(m.k, false);
  m.corrected.assign(m.k, false);
  std::vector<TwoByTwo> used;
  std::vector<std::size_t> index;
  m.counts.cases = m.counts.controls = 0;
  for (std::size_t i = 0; i < m.k; ++i) {
    TwoByTwo t = tables[i];
    if (uninformative(t)) {
      m.excluded[i] = true;
      continue;
    }
    m.counts.cases += t.caseExposed + t.caseUnexposed;
    m.counts.controls += t.controlExposed + t.controlUnexposed;
    if (hasZeroCell(t) && options.zeroAdd > 0) {
      m.corrected[i] = true;
      for (double* c : {&t.caseExposed, &t.caseUnexposed, &t.controlExposed, &t.controlUnexposed})
        *c += options.zeroAdd;
    }
    used.push_back(t);
    index.push_back(i);
  }
  // Sums of R = a d / n, S = b c / n and of the RBG products with P = (a + d)
  // / n and Q = (b + c) / n.
  double sR = 0, sS = 0, sPR = 0, sPSQR = 0, sQS = 0;
  std::vector<double> s(used.size());
  for (std::size_t j = 0; j < used.size(); ++j) {
    const TwoByTwo& t = used[j];
    const double n = t.caseExposed + t.caseUnexposed + t.controlExposed + t.controlUnexposed;
    // a (d / n): d / n <= 1, so counts near the top of the double range
    // cannot overflow in the product.
    const double r = t.caseExposed * (t.controlUnexposed / n);
    s[j] = t.caseUnexposed * (t.controlExposed / n);
    const double p = (t.caseExposed + t.controlUnexposed) / n;
    const double q = (t.caseUnexposed + t.controlExposed) / n;
    sR += r;
    sS += s[j];
    sPR += p * r;
    sPSQR += p * s[j] + q * r;
    sQS += q * s[j];
  }
  if (!(sR > 0 && sS > 0))
    throw NoInformation("no table carries information on the Mantel-Haenszel odds ratio");
  m.counts.studies = used.size();
  m.counts.subjects = m.counts.cases + m.counts.controls;

  PooledEstimate& f = m.fixed;
  f.estimate = std::log(sR) - std::log(sS);
  f.se = std::sqrt(sPR / (2 * sR * sR) + sPSQR / (2 * sR * sS) + sQS / (2 * sS * sS));
  const double crit = internal::normalCritical(options.level);
  f.lower = f.estimate - crit * f.se;
  f.upper = f.estimate + crit * f.se;
  f.statistic = f.estimate / f.se;
  f.df = kInfinity;
  f.p = internal::twoSidedP(f.statistic, f.df);
  f.weights.assign(m.k, 0.0);
  for (std::size_t j = 0; j < used.size(); ++j) f.weights[index[j]] = 100 * s[j] / sS;
  cochranQ(used, f.estimate, m);
  return m;
}

}  // namespace ploverix::analysis
