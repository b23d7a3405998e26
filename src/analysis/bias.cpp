// Small-study bias: Egger's regression test and Begg and Mazumdar's rank
// correlation test.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace ploverix::analysis {
namespace {

using internal::kNaN;

// Below this many studies without ties Begg's test takes the exact
// permutation distribution.
constexpr std::size_t kExactBeggLimit = 50;

void checkStudies(const char* check, std::span<const double> lnOrg,
                  std::span<const double> seLnOrg) {
  if (lnOrg.size() != seLnOrg.size())
    throw InvalidArgument("the estimates and standard errors differ in number");
  if (lnOrg.size() < 3) throw NotEnoughStudies(check, lnOrg.size(), 3);
  for (std::size_t i = 0; i < lnOrg.size(); ++i) {
    if (!std::isfinite(lnOrg[i])) throw NotPoolable(i, NotPoolable::Reason::NonFiniteEstimate);
    const double se = seLnOrg[i];
    if (!(std::isfinite(se) && se > 0 && std::isfinite(se * se) && se * se > 0))
      throw NotPoolable(i, NotPoolable::Reason::BadStandardError);
  }
}

// Sizes of the groups of equal values (groups of one left out).
std::vector<double> tieGroups(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  std::vector<double> sizes;
  for (std::size_t i = 0; i < x.size();) {
    std::size_t j = i + 1;
    while (j < x.size() && x[j] == x[i]) ++j;
    if (j - i > 1) sizes.push_back(static_cast<double>(j - i));
    i = j;
  }
  return sizes;
}

// The pair counts of Kendall's tau between x and y, with no NaN in either.
struct KendallPairs {
  std::uint64_t tiedX = 0;   // pairs with x_i == x_j (whatever y)
  std::uint64_t tiedY = 0;   // pairs with y_i == y_j (whatever x)
  std::int64_t score = 0;    // concordant minus discordant pairs (neither tied)
};

// Pairs i < j with a[i] > a[j] (strictly), while `a` is sorted ascending by
// a bottom-up merge sort: O(n log n).
std::uint64_t countInversions(std::vector<double>& a) {
  std::uint64_t inversions = 0;
  std::vector<double> merged(a.size());
  for (std::size_t width = 1; width < a.size(); width *= 2) {
    for (std::size_t lo = 0; lo < a.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, a.size()), hi = std::min(lo + 2 * width, a.size());
      std::size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) {
        // An element of the right half below a[i] is below every one of a[i..mid).
        if (a[j] < a[i]) {
          inversions += mid - i;
          merged[out++] = a[j++];
        } else {
          merged[out++] = a[i++];
        }
      }
      while (i < mid) merged[out++] = a[i++];
      while (j < hi) merged[out++] = a[j++];
    }
    std::swap(a, merged);
  }
  return inversions;
}

// Pairs within runs of equal values of a sorted sequence, as `equal` sees them.
template <typename Equal>
std::uint64_t tiedPairs(std::size_t n, Equal equal) {
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && equal(i, j)) ++j;
    pairs += static_cast<std::uint64_t>(j - i) * (j - i - 1) / 2;
    i = j;
  }
  return pairs;
}

// Knight's algorithm: sorted by x, then y, the pairs out of order in y are
// exactly the discordant ones (a pair tied in x is sorted by y, a pair tied
// in y is no inversion), and every other pair untied in both is concordant:
//   concordant = pairs - tiedX - tiedY + tiedBoth - discordant.
// The counts are the integers the O(n^2) loop over pairs would count.
KendallPairs kendallPairs(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = x.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]);
  });
  KendallPairs k;
  k.tiedX = tiedPairs(n, [&](std::size_t i, std::size_t j) { return x[order[i]] == x[order[j]]; });
  const std::uint64_t tiedBoth = tiedPairs(n, [&](std::size_t i, std::size_t j) {
    return x[order[i]] == x[order[j]] && y[order[i]] == y[order[j]];
  });
  std::vector<double> ySorted(n);
  for (std::size_t i = 0; i < n; ++i) ySorted[i] = y[order[i]];
  const std::uint64_t discordant = countInversions(ySorted);
  k.tiedY = tiedPairs(n, [&](std::size_t i, std::size_t j) { return ySorted[i] == ySorted[j]; });
  const std::uint64_t pairs = static_cast<std::uint64_t>(n) * (n - 1) / 2;
  const std::uint64_t concordant = pairs - k.tiedX - k.tiedY + tiedBoth - discordant;
  k.score = static_cast<std::int64_t>(concordant) - static_cast<std::int64_t>(discordant);
  return k;
}

// P(T <= q) for T the number of concordant pairs among n untied
// observations under independence: T counts the non-inversions of a uniform
// random permutation, whose distribution obeys
//   P_m(t) = (1/m) sum_{j=0}^{min(t, m-1)} P_{m-1}(t - j)
// (the m-th element adds 0..m-1 inversions, each equally likely). Values at
// t <= q need only earlier values at t <= q, and every step sums positive
// terms, so even a tiny tail keeps its relative accuracy (a running-sum
// difference would cancel). O(n^2 q) for n < 50: a few million operations.
double concordantCdf(std::size_t n, std::size_t q) {
  std::vector<double> p(q + 1, 0.0), next(q + 1, 0.0);
  p[0] = 1;
  for (std::size_t m = 2; m <= n; ++m) {
    for (std::size_t t = 0; t <= q; ++t) {
      double sum = 0;
      for (std::size_t j = 0; j <= std::min(t, m - 1); ++j) sum += p[t - j];
      next[t] = sum / static_cast<double>(m);
    }
    std::swap(p, next);
  }
  double sum = 0;
  for (double x : p) sum += x;
  return std::min(1.0, sum);
}

}  // namespace

EggerTest eggerTest(std::span<const double> lnOrg, std::span<const double> seLnOrg) {
  checkStudies("Egger's test", lnOrg, seLnOrg);
  const std::size_t k = lnOrg.size();
  const double kd = static_cast<double>(k);
  std::vector<double> x(k), z(k);
  double meanX = 0, meanZ = 0;
  for (std::size_t i = 0; i < k; ++i) {
    x[i] = 1 / seLnOrg[i];          // precision
    z[i] = lnOrg[i] / seLnOrg[i];   // standardised effect
    meanX += x[i];
    meanZ += z[i];
  }
  meanX /= kd;
  meanZ /= kd;
  double sxx = 0, sxz = 0;
  for (std::size_t i = 0; i < k; ++i) {
    sxx += (x[i] - meanX) * (x[i] - meanX);
    sxz += (x[i] - meanX) * (z[i] - meanZ);
  }
  EggerTest e;
  e.df = kd - 2;
  if (!(sxx > 0)) {
    e.intercept = e.se = e.t = e.p = e.slope = e.slopeSe = kNaN;
    return e;
  }
  e.slope = sxz / sxx;
  e.intercept = meanZ - e.slope * meanX;
  double ssr = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const double r = z[i] - e.intercept - e.slope * x[i];
    ssr += r * r;
  }
  const double s2 = ssr / e.df;
  e.se = std::sqrt(s2 * (1 / kd + meanX * meanX / sxx));
  e.slopeSe = std::sqrt(s2 / sxx);
  e.t = e.intercept / e.se;
  e.p = internal::twoSidedP(e.t, e.df);
  return e;
}

BeggTest beggTest(std::span<const double> lnOrg, std::span<const double> seLnOrg) {
  checkStudies("Begg's test", lnOrg, seLnOrg);
  const std::size_t k = lnOrg.size();
  std::vector<double> v(k), star(k);
  double sumW = 0, sumWY = 0;
  for (std::size_t i = 0; i < k; ++i) {
    v[i] = seLnOrg[i] * seLnOrg[i];
    sumW += 1 / v[i];
    sumWY += lnOrg[i] / v[i];
  }
  const double mean = sumWY / sumW;
  const double varMean = 1 / sumW;
  // v[i] - varMean > 0: varMean = 1 / sum w < 1 / w_i = v[i] for k >= 2.
  for (std::size_t i = 0; i < k; ++i) star[i] = (lnOrg[i] - mean) / std::sqrt(v[i] - varMean);

  BeggTest b;
  // A standardised effect is NaN when one study outweighs the rest so far
  // that 1 / sum w rounds to its own variance and its effect to the mean:
  // that study has no rank, and the test no value.
  if (std::any_of(star.begin(), star.end(), [](double x) { return std::isnan(x); })) {
    b.tau = b.score = b.p = kNaN;
    return b;
  }
  // Every count is a whole number below 2^53 (k^2 / 2 pairs for k up to about
  // 10^8), so each converts to double exactly, as the pairwise sums did.
  const KendallPairs counts = kendallPairs(star, v);
  const double score = static_cast<double>(counts.score);
  const double tiedX = static_cast<double>(counts.tiedX), tiedY = static_cast<double>(counts.tiedY);
  const double n = static_cast<double>(k);
  const double pairs = n * (n - 1) / 2;
  b.score = score;
  b.tau = score / std::sqrt((pairs - tiedX) * (pairs - tiedY));
  b.ties = tiedX > 0 || tiedY > 0;
  if (!std::isfinite(b.tau)) {
    b.tau = b.p = kNaN;
    return b;
  }
  if (!b.ties && k < kExactBeggLimit) {
    b.exact = true;
    // Concordant pairs q = (pairs + S) / 2, a whole number without ties. The
    // distribution is symmetric about pairs / 2, so the upper tail P(T >= q)
    // is the lower tail P(T <= pairs - q), summed without a subtraction.
    const auto totalPairs = static_cast<std::size_t>(pairs);
    const auto q = static_cast<std::size_t>(std::llround((pairs + score) / 2));
    const double tail = 2 * q > totalPairs ? concordantCdf(k, totalPairs - q) : concordantCdf(k, q);
    b.p = std::min(1.0, 2 * tail);
    return b;
  }
  // Normal approximation with the variance of S corrected for ties.
  const std::vector<double> tx = tieGroups(star), ty = tieGroups(v);
  auto sum = [](const std::vector<double>& t, auto f) {
    double s = 0;
    for (double g : t) s += f(g);
    return s;
  };
  const double v0 = n * (n - 1) * (2 * n + 5);
  const double vt = sum(tx, [](double g) { return g * (g - 1) * (2 * g + 5); });
  const double vu = sum(ty, [](double g) { return g * (g - 1) * (2 * g + 5); });
  const double v1 = sum(tx, [](double g) { return g * (g - 1); }) *
                    sum(ty, [](double g) { return g * (g - 1); });
  const double v2 = sum(tx, [](double g) { return g * (g - 1) * (g - 2); }) *
                    sum(ty, [](double g) { return g * (g - 1) * (g - 2); });
  const double varS = (v0 - vt - vu) / 18 + v1 / (2 * n * (n - 1)) + v2 / (9 * n * (n - 1) * (n - 2));
  const double zStat = score / std::sqrt(varS);
  b.p = internal::twoSidedP(zStat, internal::kInfinity);
  return b;
}

}  // namespace ploverix::analysis
