// How far the single-precision pair totals carry: for square tables of small
// whole counts, the program's C, D, gamma and ORG beside the exact values
// (C and D in integer arithmetic, gamma and ORG from them in long double).
// The figures of the README's "Precision" section come from it.
//
//   precision_survey MAX [associated] [SIZE...]
//
// Counts are 1..MAX drawn by the fixed mixer (seed 1). "associated" adds 4 to
// the cells where a group in the later half meets a genotype in the higher
// half, or an earlier group a lower genotype, so that the true ORG is about 1.5.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/stats/mixer.h"
#include "stats/stats.h"

namespace {

using ploverix::stats::GenotypeTable;
using ploverix::testsupport::Mixer;

GenotypeTable table;  // static: about 160 KB

void survey(int size, int maxCount, bool associated) {
  Mixer mixer{1};
  table.groups = size;
  table.genotypes = size;
  std::vector<std::vector<std::int64_t>> n(size, std::vector<std::int64_t>(size));
  std::int64_t total = 0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const bool raised = associated && ((2 * i >= size) == (2 * j >= size));
      n[i][j] = 1 + mixer.below(maxCount) + (raised ? 4 : 0);
      table.counts[i][j] = static_cast<float>(n[i][j]);
      total += n[i][j];
    }
  }
  // later[i][l]: the counts of genotype l in the groups after i.
  std::vector<std::vector<std::int64_t>> later(size + 1, std::vector<std::int64_t>(size, 0));
  for (int i = size - 1; i >= 0; --i) {
    for (int l = 0; l < size; ++l) later[i][l] = later[i + 1][l] + n[i][l];
  }
  std::int64_t c = 0, d = 0;
  for (int i = 0; i < size; ++i) {
    std::vector<std::int64_t> below(size + 1, 0);  // below[k]: later counts of genotypes < k
    for (int l = 0; l < size; ++l) below[l + 1] = below[l] + later[i + 1][l];
    for (int k = 0; k < size; ++k) {
      c += n[i][k] * (below[size] - below[k + 1]);
      d += n[i][k] * below[k];
    }
  }
  const long double exactGamma = static_cast<long double>(c - d) / static_cast<long double>(c + d);
  const long double exactOrg = static_cast<long double>(c) / static_cast<long double>(d);
  const auto totals = ploverix::stats::computePairTotals(table);
  const auto result = ploverix::stats::computeGammaAndOrg(totals);
  std::printf("%3d x %-3d %8lld  %13lld %13.0f %6.4f  %13lld %13.0f %6.4f  %9.6Lf %9.6f  %8.6Lf %8.6f\n",
              size, size, static_cast<long long>(total), static_cast<long long>(c),
              static_cast<double>(totals.concordant),
              static_cast<double>(totals.concordant) / static_cast<double>(c),
              static_cast<long long>(d), static_cast<double>(totals.discordant),
              static_cast<double>(totals.discordant) / static_cast<double>(d), exactGamma,
              static_cast<double>(result.gamma), exactOrg, static_cast<double>(result.org));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: precision_survey MAX [associated] [SIZE...]\n");
    return 2;
  }
  const int maxCount = std::atoi(argv[1]);
  int next = 2;
  const bool associated = argc > next && std::strcmp(argv[next], "associated") == 0;
  if (associated) ++next;
  std::vector<int> sizes;
  for (; next < argc; ++next) sizes.push_back(std::atoi(argv[next]));
  if (sizes.empty()) sizes = {20, 40, 50, 60, 80, 100, 120, 150, 200};
  std::printf("  table     total   C exact       C float       ratio   D exact       D float       "
              "ratio   gamma     (float)   ORG      (float)\n");
  for (int size : sizes) {
    if (size < 1 || size > ploverix::stats::kMaxGroups || maxCount < 1) {
      std::fprintf(stderr, "precision_survey: sizes 1..200, MAX at least 1\n");
      return 2;
    }
    survey(size, maxCount, associated);
  }
  return 0;
}
