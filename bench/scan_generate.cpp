// Writes the studies of a genome-wide scan benchmark: PLINK 1.9 .model files
// (GENO, TREND, ALLELIC, DOM and REC rows per marker, as `plink --model`
// writes them) and the .bim file that places their markers.
//
//   scan_generate DIR MARKERS STUDIES SEED
//
// Markers spread over chromosomes 1..22 in proportion to their length, in
// genome order. Each marker has an allele frequency; each study draws its
// controls' and cases' genotypes under Hardy-Weinberg equilibrium (one marker
// in a thousand with an odds ratio of 1.3 per allele), and names the allele
// that is rarer in its own data A1, as PLINK does, so studies disagree on A1.
// The same arguments give the same files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Genotype counts (A1A1, A1A2, A2A2 with allele frequency q of A1) of n people.
void draw(std::mt19937_64& random, int n, double q, int out[3]) {
  std::binomial_distribution<int> first(n, q * q);
  out[0] = first(random);
  const double rest = 1 - q * q;
  std::binomial_distribution<int> second(n - out[0], rest > 0 ? std::min(1.0, 2 * q * (1 - q) / rest) : 0);
  out[1] = second(random);
  out[2] = n - out[0] - out[1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: scan_generate DIR MARKERS STUDIES SEED\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long markers = std::atol(argv[2]);
  const int studies = std::atoi(argv[3]);
  std::mt19937_64 random(std::strtoull(argv[4], nullptr, 10));
  // Chromosome lengths in Mb (GRCh37, rounded).
  const double lengths[22] = {249, 243, 198, 191, 181, 171, 159, 146, 141, 136, 135,
                              134, 115, 107, 103, 90,  81,  78,  59,  63,  48,  51};
  double genome = 0;
  for (const double l : lengths) genome += l;

  std::vector<std::FILE*> files;
  std::vector<int> cases, controls;
  for (int s = 0; s < studies; ++s) {
    const std::string path = dir + "/study" + std::to_string(s + 1) + ".model";
    files.push_back(std::fopen(path.c_str(), "w"));
    if (!files.back()) {
      std::perror(path.c_str());
      return 1;
    }
    std::fprintf(files.back(), " CHR         SNP   A1   A2     TEST            AFF          UNAFF        CHISQ   DF            P\n");
    cases.push_back(1000 + static_cast<int>(random() % 3000));
    controls.push_back(1000 + static_cast<int>(random() % 4000));
  }
  std::FILE* bim = std::fopen((dir + "/map.bim").c_str(), "w");
  std::uniform_real_distribution<double> uniform(0, 1);
  long index = 0;
  for (int c = 0; c < 22; ++c) {
    const long here = c == 21 ? markers - index : std::lround(markers * lengths[c] / genome);
    const double step = lengths[c] * 1e6 / static_cast<double>(here + 1);
    for (long m = 0; m < here; ++m, ++index) {
      const long pos = std::lround(step * static_cast<double>(m + 1));
      char name[32];
      std::snprintf(name, sizeof name, "rs%ld", 1000000 + index * 7);
      std::fprintf(bim, "%d\t%s\t0\t%ld\tA\tG\n", c + 1, name, pos);
      const double q = 0.02 + 0.48 * uniform(random);
      const double effect = index % 1000 == 999 ? 1.3 : 1.0;
      const double qCase = q * effect / (1 - q + q * effect);
      for (int s = 0; s < studies; ++s) {
        int a[3];
        int u[3];
        draw(random, cases[s], qCase, a);
        draw(random, controls[s], q, u);
        // PLINK names the rarer allele A1.
        const bool swap = (2 * (a[0] + u[0]) + a[1] + u[1]) > (2 * (a[2] + u[2]) + a[1] + u[1]);
        if (swap) {
          std::swap(a[0], a[2]);
          std::swap(u[0], u[2]);
        }
        const char* a1 = swap ? "G" : "A";
        const char* a2 = swap ? "A" : "G";
        char aff[40], unaff[40];
        std::snprintf(aff, sizeof aff, "%d/%d/%d", a[0], a[1], a[2]);
        std::snprintf(unaff, sizeof unaff, "%d/%d/%d", u[0], u[1], u[2]);
        std::FILE* f = files[s];
        std::fprintf(f, "%4d %11s %4s %4s %8s %14s %14s %12.4g %4d %12.4g\n", c + 1, name, a1, a2, "GENO", aff, unaff,
                     1.234, 2, 0.5394);
        const int aA1 = 2 * a[0] + a[1], uA1 = 2 * u[0] + u[1];
        std::snprintf(aff, sizeof aff, "%d/%d", aA1, 2 * cases[s] - aA1);
        std::snprintf(unaff, sizeof unaff, "%d/%d", uA1, 2 * controls[s] - uA1);
        std::fprintf(f, "%4d %11s %4s %4s %8s %14s %14s %12.4g %4d %12.4g\n", c + 1, name, a1, a2, "TREND", aff, unaff,
                     0.8123, 1, 0.3675);
        std::fprintf(f, "%4d %11s %4s %4s %8s %14s %14s %12.4g %4d %12.4g\n", c + 1, name, a1, a2, "ALLELIC", aff,
                     unaff, 0.8012, 1, 0.3707);
        std::snprintf(aff, sizeof aff, "%d/%d", a[0] + a[1], a[2]);
        std::snprintf(unaff, sizeof unaff, "%d/%d", u[0] + u[1], u[2]);
        std::fprintf(f, "%4d %11s %4s %4s %8s %14s %14s %12.4g %4d %12.4g\n", c + 1, name, a1, a2, "DOM", aff, unaff,
                     0.5511, 1, 0.4579);
        std::snprintf(aff, sizeof aff, "%d/%d", a[0], a[1] + a[2]);
        std::snprintf(unaff, sizeof unaff, "%d/%d", u[0], u[1] + u[2]);
        std::fprintf(f, "%4d %11s %4s %4s %8s %14s %14s %12.4g %4d %12.4g\n", c + 1, name, a1, a2, "REC", aff, unaff,
                     1.021, 1, 0.3122);
      }
    }
  }
  for (std::FILE* f : files) std::fclose(f);
  std::fclose(bim);
  return 0;
}
