// Pooling: every estimate solves the equation that defines it (checked with a
// plain generalized Q written here), the degenerate sets (one study, equal
// estimates, a dominant study) and the errors.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <gtest/gtest.h>

#include "analysis/analysis.h"

namespace ploverix::analysis {
namespace {

// Checks poolStudies against separate long-double formulas. On random sets of several sizes and
// spreads, each tau2 estimator must satisfy the equation that defines it, the Q-profile limits
// must meet chi-squared quantiles, and the random-effects mean, its SE and interval (plain or
// HKSJ) and the prediction interval must all follow from the returned tau2. Fixed inputs then pin
// down one study, identical estimates, a study that dominates the weights, an REML case that is
// hard to solve, and the exceptions raised for input that cannot be pooled.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tau2 estimators that every test loops over.
constexpr Tau2Method kMethods[] = {Tau2Method::DerSimonianLaird,
                                   Tau2Method::RestrictedMaximumLikelihood,
                                   Tau2Method::PauleMandel};

struct Data {
  std::vector<double> y;
  std::vector<double> se;
};

// sum w (y - mean)^2 with w = 1 / (se^2 + tau2), in long double.
long double generalizedQ(const Data& d, long double tau2) {
  long double sw = 0, swy = 0;
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    // se is widened to long double before squaring, so se * se neither loses precision nor leaves
    // the double range.
    const long double w = 1 / (static_cast<long double>(d.se[i]) * d.se[i] + tau2);
    sw += w;
    swy += w * d.y[i];
  }
  // This is the weighted mean at this tau2; at tau2 = 0 the result is Cochran's Q.
  const long double mean = swy / sw;
  long double q = 0;
  for (std::size_t i = 0; i < d.y.size(); ++i)
    q += (d.y[i] - mean) * (d.y[i] - mean) / (static_cast<long double>(d.se[i]) * d.se[i] + tau2);
  return q;
}

// The derivative of the restricted log-likelihood in tau2, times 2:
// sum w^2 (y - mean)^2 - (sum w - sum w^2 / sum w).
long double remlScore(const Data& d, long double tau2) {
  // Each weight is recomputed in the second loop rather than stored. At an interior REML maximum
  // the score is zero. A value at or below zero at tau2 = 0 means the likelihood does not rise as
  // tau2 grows, so the estimate stays at 0.
  long double sw = 0, sw2 = 0, swy = 0;
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    const long double w = 1 / (static_cast<long double>(d.se[i]) * d.se[i] + tau2);
    sw += w;
    sw2 += w * w;
    swy += w * d.y[i];
  }
  const long double mean = swy / sw;
  long double s = 0;
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    const long double w = 1 / (static_cast<long double>(d.se[i]) * d.se[i] + tau2);
    s += w * w * (d.y[i] - mean) * (d.y[i] - mean);
  }
  return s - (sw - sw2 / sw);
}

// True effects are drawn from N(0.3, spread), and each observed estimate adds sampling error N(0,
// se) with se uniform in [0.05, 0.6).
Data randomData(std::mt19937_64& rng, std::size_t k, double spread) {
  std::normal_distribution<double> effect(0.3, spread);
  std::uniform_real_distribution<double> se(0.05, 0.6);
  Data d;
  for (std::size_t i = 0; i < k; ++i) {
    d.se.push_back(se(rng));
    d.y.push_back(effect(rng) + std::normal_distribution<double>(0, d.se.back())(rng));
  }
  return d;
}

TEST(PoolStudies, EstimatesSolveTheirDefiningEquations) {
  // A fixed seed makes every data set, and so every failure, reproducible.
  std::mt19937_64 rng(2026);
  for (std::size_t k : {2u, 3u, 5u, 12u, 40u}) {
    for (double spread : {0.0, 0.2, 1.0}) {
      const Data d = randomData(rng, k, spread);
      const double df = static_cast<double>(k - 1);
      const long double q0 = generalizedQ(d, 0);
      for (Tau2Method method : kMethods) {
        for (bool hksj : {false, true}) {
          const std::string row = std::string(methodName(method)) + (hksj ? " hksj" : "") +
                                  " k=" + std::to_string(k) + " spread " + std::to_string(spread);
          const MetaResult r = poolStudies(d.y, d.se, {method, hksj, 95});
          const double tau2 = r.tau2;
          ASSERT_GE(tau2, 0) << row;
          switch (method) {
            case Tau2Method::DerSimonianLaird: {
              // The closed DL form: w = 1/se^2, and sw2 sums 1/se^4 = w^2, so the denominator is
              // sum w - sum w^2 / sum w; a negative result is truncated to 0.
              long double sw = 0, sw2 = 0;
              for (double s : d.se) {
                sw += 1 / (static_cast<long double>(s) * s);
                sw2 += 1 / (static_cast<long double>(s) * s * s * s);
              }
              const long double dl = (q0 - df) / (sw - sw2 / sw);
              EXPECT_NEAR(tau2, std::max(0.0, static_cast<double>(dl)), 1e-12 * (1 + tau2)) << row;
              break;
            }
            case Tau2Method::PauleMandel:
              // PM is 0 when Q at zero is at most df; otherwise its tau2 must bring the
              // generalized Q down to df.
              if (q0 <= df) EXPECT_EQ(tau2, 0) << row;
              else EXPECT_NEAR(static_cast<double>(generalizedQ(d, tau2)), df, 1e-9 * df) << row;
              break;
            case Tau2Method::RestrictedMaximumLikelihood:
              // A zero REML estimate needs a non-positive score at zero; a positive one must be a
              // root of the score, scaled by the score at zero.
              if (tau2 == 0) EXPECT_LE(remlScore(d, 0), 0) << row;
              else EXPECT_NEAR(static_cast<double>(remlScore(d, tau2)), 0, 1e-8 * (1 + std::fabs(static_cast<double>(remlScore(d, 0))))) << row;
              break;
          }

          // Q-profile limits: the generalized Q meets the chi-squared quantiles.
          const boost::math::chi_squared chi2(df);
          // hi is the upper 2.5% point and lo the lower. Q falls as tau2 grows, so the lower limit
          // solves Q = hi, the upper limit solves Q = lo, and a limit is 0 when Q at zero is
          // already below its target.
          const double hi = boost::math::quantile(boost::math::complement(chi2, 0.025));
          const double lo = boost::math::quantile(chi2, 0.025);
          if (q0 < hi) EXPECT_EQ(r.tau2Lower, 0) << row;
          else EXPECT_NEAR(static_cast<double>(generalizedQ(d, r.tau2Lower)) / hi, 1, 1e-10) << row;
          if (q0 < lo) EXPECT_EQ(r.tau2Upper, 0) << row;
          else EXPECT_NEAR(static_cast<double>(generalizedQ(d, r.tau2Upper)) / lo, 1, 1e-10) << row;
          EXPECT_LE(r.tau2Lower, r.tau2Upper) << row;
          // The reported Q is the one at tau2 = 0.
          EXPECT_NEAR(r.heterogeneity.Q, static_cast<double>(q0), 1e-12 * (1 + q0)) << row;

          // The random-effects mean and its interval.
          long double sw = 0, swy = 0;
          for (std::size_t i = 0; i < k; ++i) {
            const long double w = 1 / (static_cast<long double>(d.se[i]) * d.se[i] + tau2);
            sw += w;
            swy += w * d.y[i];
          }
          const double mean = static_cast<double>(swy / sw);
          EXPECT_NEAR(r.random.estimate, mean, 1e-12) << row;
          // The ordinary SE is 1 / sqrt(sum w) at the fitted tau2.
          const double ordinarySe = static_cast<double>(1 / std::sqrt(sw));
          double se = ordinarySe;
          // This is the 97.5% normal quantile, matching level 95.
          double crit = 1.959963984540054;
          if (hksj) {
            // HKSJ: SE^2 = Q(tau2) / (df * sum w) with a t(df) critical value; this test expects
            // the formula without any truncation.
            se = std::sqrt(static_cast<double>(generalizedQ(d, tau2)) / (df * static_cast<double>(sw)));
            crit = boost::math::quantile(boost::math::complement(boost::math::students_t(df), 0.025));
          }
          EXPECT_NEAR(r.random.se / se, 1, 1e-10) << row;
          EXPECT_NEAR(r.random.upper - r.random.estimate, crit * se, 1e-10) << row;
          EXPECT_NEAR(r.random.estimate - r.random.lower, crit * se, 1e-10) << row;
          // Normal intervals report infinite degrees of freedom.
          EXPECT_EQ(r.random.df, hksj ? df : kInf) << row;

          // The prediction interval: t(k - 2) and the ordinary SE, also under hksj.
          ASSERT_EQ(r.prediction.has_value(), k >= 3) << row;
          if (k >= 3) {
            const double t = boost::math::quantile(
                boost::math::complement(boost::math::students_t(df - 1), 0.025));
            EXPECT_NEAR(r.prediction->upper - mean, t * std::sqrt(tau2 + ordinarySe * ordinarySe), 1e-10) << row;
            EXPECT_NEAR(mean - r.prediction->lower, t * std::sqrt(tau2 + ordinarySe * ordinarySe), 1e-10) << row;
          }
        }
      }
    }
  }
}

// Weight 1 / 0.2^2 = 100. There is no spread to estimate, so the tau2 and I2 limits are NaN and no
// prediction interval is given.
TEST(PoolStudies, OneStudyIsItsOwnPooledEstimate) {
  const std::vector<double> y{0.4}, se{0.2};
  for (Tau2Method method : kMethods) {
    const MetaResult r = poolStudies(y, se, {method, false, 95});
    for (const PooledEstimate* p : {&r.fixed, &r.random}) {
      EXPECT_DOUBLE_EQ(p->estimate, 0.4);
      EXPECT_DOUBLE_EQ(p->se, 0.2);
      EXPECT_EQ(p->weights, std::vector<double>{100});
    }
    EXPECT_EQ(r.tau2, 0);
    EXPECT_EQ(r.heterogeneity.Q, 0);
    EXPECT_EQ(r.heterogeneity.df, 0);
    EXPECT_EQ(r.heterogeneity.p, 1);
    EXPECT_EQ(r.heterogeneity.I2, 0);
    EXPECT_EQ(r.heterogeneity.H2, 1);
    EXPECT_TRUE(std::isnan(r.tau2Lower) && std::isnan(r.tau2Upper));
    EXPECT_TRUE(std::isnan(r.heterogeneity.I2Lower) && std::isnan(r.heterogeneity.I2Upper));
    EXPECT_FALSE(r.prediction.has_value());
    // HKSJ has no degrees of freedom left.
    const MetaResult h = poolStudies(y, se, {method, true, 95});
    EXPECT_TRUE(std::isnan(h.random.se) && std::isnan(h.random.lower) && std::isnan(h.random.p));
    // The fixed-effect interval does not depend on the HKSJ setting.
    EXPECT_DOUBLE_EQ(h.fixed.upper, r.fixed.upper);
  }
}

// The loose 1e-25 bound allows for a weighted mean that differs from 0.25 by rounding; with tau2 =
// 0 the random weights must equal the fixed ones.
TEST(PoolStudies, EqualEstimatesHaveNoHeterogeneity) {
  const std::vector<double> y{0.25, 0.25, 0.25, 0.25}, se{0.1, 0.3, 0.2, 0.5};
  for (Tau2Method method : kMethods) {
    const MetaResult r = poolStudies(y, se, {method, false, 95});
    EXPECT_EQ(r.tau2, 0) << methodName(method);
    EXPECT_EQ(r.tau2Lower, 0) << methodName(method);
    EXPECT_EQ(r.tau2Upper, 0) << methodName(method);
    EXPECT_NEAR(r.heterogeneity.Q, 0, 1e-25) << methodName(method);
    EXPECT_EQ(r.heterogeneity.I2, 0) << methodName(method);
    EXPECT_DOUBLE_EQ(r.random.estimate, 0.25) << methodName(method);
    EXPECT_DOUBLE_EQ(r.random.se, r.fixed.se) << methodName(method);
    EXPECT_EQ(r.random.weights, r.fixed.weights) << methodName(method);
  }
}

TEST(PoolStudies, ADominantStudyLeavesTheOthersTheirWeight) {
  // A variance of 1e-12 beside ones of 1: sum w - sum w^2 / sum w must keep the
  // others' contribution (about 3) instead of cancelling it to rounding noise.
  const std::vector<double> y{0.0, 1.0, -1.0, 2.0}, se{1e-6, 1.0, 1.0, 1.0};
  const MetaResult r = poolStudies(y, se, {Tau2Method::DerSimonianLaird, false, 95});
  const double q = r.heterogeneity.Q;
  // trace = 2 sum_{i<j} w_i w_j / sum w with w = (1e12, 1, 1, 1).
  const long double sw = 1e12L + 3;
  // There are three pairs of 1e12 with 1, giving 3e12, and three pairs of ones, giving 3, so trace
  // = 2(3e12 + 3)/(1e12 + 3), about 6; with df = 3, tau2 = (Q - 3)/trace.
  const long double trace = 2 * (1e12L * 3 + 3) / sw;
  EXPECT_NEAR(r.tau2, static_cast<double>((q - 3) / trace), 1e-12);
  // The typical within-study variance is df / trace, here about 0.5.
  EXPECT_NEAR(r.heterogeneity.typicalVariance, static_cast<double>(3 / trace), 1e-12);
}

TEST(PoolStudies, RemlConvergesWhereFisherScoringOscillates) {
  // Two precise studies beside two vague ones: Fisher scoring from the usual
  // start swings ever wider about the root. metafor 3.8 stops with "Fisher
  // scoring algorithm did not converge" and, with
  //   rma(yi, sei = sei, method = "REML",
  //       control = list(stepadj = 0.5, maxiter = 10000, threshold = 1e-14))
  // gives tau2 = 0.16226894643390805.
  const std::vector<double> y{-1.4, 0.7, -0.5, -1.7}, se{0.1, 1, 1, 0.1};
  // Only the ratio is checked, to 1e-9 relative.
  const MetaResult r = poolStudies(y, se, {Tau2Method::RestrictedMaximumLikelihood, false, 95});
  EXPECT_NEAR(r.tau2 / 0.16226894643390805, 1, 1e-9);
}

TEST(PoolStudies, RejectsWhatCannotBePooled) {
  struct Case {
    std::string name;
    std::vector<double> y;
    std::vector<double> se;
    std::size_t study;
    NotPoolable::Reason reason;
  };
  using R = NotPoolable::Reason;
  // Each case has exactly one bad study, and the error must name its index and reason. An SE of
  // 1e-200 squares to 1e-400, below the double range, and 1e200 squares above it, so a finite
  // positive SE alone is not enough.
  const Case cases[] = {
      {"NaN estimate", {0.1, kNaN}, {0.1, 0.1}, 1, R::NonFiniteEstimate},
      {"infinite estimate", {-kInf, 0.2}, {0.1, 0.1}, 0, R::NonFiniteEstimate},
      {"zero SE", {0.1, 0.2, 0.3}, {0.1, 0.1, 0}, 2, R::BadStandardError},
      {"negative SE", {0.1, 0.2}, {-0.1, 0.1}, 0, R::BadStandardError},
      {"NaN SE", {0.1, 0.2}, {0.1, kNaN}, 1, R::BadStandardError},
      {"infinite SE", {0.1, 0.2}, {kInf, 0.1}, 0, R::BadStandardError},
      {"SE whose square underflows", {0.1, 0.2}, {0.1, 1e-200}, 1, R::BadStandardError},
      {"SE whose square overflows", {0.1, 0.2}, {1e200, 0.1}, 0, R::BadStandardError},
  };
  for (const Case& c : cases) {
    try {
      poolStudies(c.y, c.se, {});
      // Reached only if nothing was thrown; an exception of another type escapes the catch and
      // also fails the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const NotPoolable& e) {
      EXPECT_EQ(e.studyIndex, c.study) << c.name;
      EXPECT_EQ(e.reason, c.reason) << c.name;
    }
  }
  const std::vector<double> none;
  // Empty input throws TooFewStudies; unequal lengths and the levels 0, 100, -1 and NaN throw
  // InvalidArgument.
  EXPECT_THROW(poolStudies(none, none, {}), TooFewStudies);
  const std::vector<double> two{0.1, 0.2}, one{0.1};
  EXPECT_THROW(poolStudies(two, one, {}), InvalidArgument);
  for (double level : {0.0, 100.0, kNaN, -1.0})
    EXPECT_THROW(poolStudies(two, two, {Tau2Method::DerSimonianLaird, false, level}),
                 InvalidArgument)
        << "level " << level;
}

}  // namespace
}  // namespace ploverix::analysis
