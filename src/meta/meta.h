// Meta-analysis: the study file, the per-study results and their passage
// through "outputORG.txt", the pooled estimates with their heterogeneity, and
// the report on the console and in the file.
//
// State and concurrency: a mode-2 run owns everything it uses. runMetaAnalysis
// allocates its tables (the study counts, 4 bytes per count; the read-backs;
// a working table and workspace of 1.5 MB per thread) when it starts and frees them
// when it returns or throws, and creates the numerical library's state that
// poolStudies receives. Its worker threads are handed the counts (read only),
// the study shape, a working area each and the queue through which they hand
// over results; they touch no unit and no other state, and they are joined
// before runMetaAnalysis returns or throws. The units of textio are used by
// the calling thread alone, so two runs must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "numlib/numlib.h"
#include "stats/stats.h"

namespace ploverix::meta {

inline constexpr int kMaxStudies = 200;

// Every study's counts as read from "ORGgenotypes.txt", never modified after
// the read. count(i, j, s) is group i, genotype j of study s, all 1-based,
// for i <= groups, j <= genotypes and s <= studies given at construction. It
// holds exactly those counts (4 bytes each, at most 32 MB), all 0 at first.
class StudyCounts {
 public:
  // A size below 1 holds nothing. Throws std::bad_alloc when the memory
  // cannot be had.
  StudyCounts(std::int32_t groups, std::int32_t genotypes, std::int32_t studies)
      : groups_(extent(groups)),
        genotypes_(extent(genotypes)),
        counts_(new float[groups_ * genotypes_ * extent(studies)]()) {}

  float& count(int i, int j, int s) { return counts_[index(i, j, s)]; }
  float count(int i, int j, int s) const { return counts_[index(i, j, s)]; }

 private:
  static std::size_t extent(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }
  std::size_t index(int i, int j, int s) const {
    return (static_cast<std::size_t>(s - 1) * groups_ + static_cast<std::size_t>(i - 1)) * genotypes_ +
           static_cast<std::size_t>(j - 1);
  }

  std::size_t groups_;
  std::size_t genotypes_;
  std::unique_ptr<float[]> counts_;
};

// A pooled ORG with its 95% limits.
struct PooledEstimate {
  float org = 0.0f;
  float lower = 0.0f;
  float upper = 0.0f;
};

struct Heterogeneity {
  float Q = 0.0f;       // Cochran's Q
  float pValue = 0.0f;  // 1 - CHIDF(Q, k - 1)
  float I2 = 0.0f;      // I^2 as a percentage
  float tau2 = 0.0f;    // between-study variance
};

struct PooledStudies {
  PooledEstimate fixedEffects;
  PooledEstimate randomEffects;
  Heterogeneity heterogeneity;
};

// m, the number of passes over the studies: k truncated toward zero, or 0 when
// k is below 1 or not a number. Defined for every float (no overflowing
// conversion); a k of 201 or more gives kMaxStudies + 1.
std::int32_t studyPasses(float k);

// True when k truncated toward zero exceeds the studies the tables hold.
bool studiesAboveLimit(float k);

// Pools the first studyPasses(k) entries of `results` (the values as read back
// from the results file) on the log scale: fixed effects, Cochran's Q with its
// p-value, I^2, tau^2 and random effects (DerSimonian-Laird). Overwrites
// `results` with its working values. Calls library.CHIDF once; touches
// nothing but its arguments, so calls on distinct arguments may run at the
// same time. Throws textio::MathError and numlib::LibraryStop (k below 1.5).
PooledStudies poolStudies(stats::StudyResult results[], float k, numlib::Library& library);

// Runs mode 2 after the dialogue's last question: reads "ORGgenotypes.txt",
// analyses every study, writes and reads back "outputORG.txt", pools the
// studies and prints and writes the report. Expects G, K and m within the
// tables' limits (std::length_error before anything is done otherwise).
// Throws textio::IoError, textio::MathError, numlib::LibraryStop, and
// std::bad_alloc when its tables cannot be had (a
// worker that cannot be started or runs out of memory only leaves its share
// of the studies to the others).
void runMetaAnalysis(std::int32_t groups, std::int32_t genotypes, float zeroAdd, float k);

}  // namespace ploverix::meta
