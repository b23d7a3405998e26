// Times Begg's rank correlation test on k studies: `begg_bench K SEED`.
// Standard errors are drawn to two decimals, so that many are tied, as
// rounded published values are; prints k, the seconds of one beggTest, tau
// and p.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/analysis.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: begg_bench K SEED\n");
    return 2;
  }
  const std::size_t k = std::strtoull(argv[1], nullptr, 10);
  std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
  std::normal_distribution<double> effect(0, 0.3);
  std::uniform_int_distribution<int> hundredths(5, 60);
  std::vector<double> y(k), se(k);
  for (std::size_t i = 0; i < k; ++i) {
    se[i] = hundredths(rng) / 100.0;
    y[i] = effect(rng) + 0.5 * se[i];
  }
  const auto start = std::chrono::steady_clock::now();
  const ploverix::analysis::BeggTest b = ploverix::analysis::beggTest(y, se);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("k = %zu: %.3f s, tau = %.17g, p = %.17g\n", k, took.count(), b.tau, b.p);
  return 0;
}
