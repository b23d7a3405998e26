// The pooled p-values tallied for lambda and the QQ plot, and the markers
// gridded for the Manhattan plot, both in bounded memory.
#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/distributions/normal.hpp>

#include "scan/internal.h"

namespace ploverix::scan::detail {

namespace {

constexpr std::size_t kLinearBins = std::size_t{1} << 20;
constexpr double kLogStep = 0.002;
constexpr double kLogTop = 30;
constexpr std::size_t kSmallest = 2000;
constexpr std::size_t kMaxCells = 4096;
constexpr double kLevel = 0.05;
constexpr double kHighFrom = 256 * kLevel;

// The 1-df chi-squared statistic whose upper tail is p: the square of the
// normal quantile at 1 - p / 2.
double chiSquaredOf(double p) {
  const boost::math::normal normal;
  const double z = boost::math::quantile(boost::math::complement(normal, std::clamp(p, 1e-300, 1.0) / 2));
  return z * z;
}

// The bin of p in [0, 1].
std::size_t linearBin(double p) { return std::min(kLinearBins - 1, static_cast<std::size_t>(p * kLinearBins)); }

}  // namespace

PValueTally::PValueTally() : linear_(kLinearBins), logBins_(static_cast<std::size_t>(kLogTop / kLogStep) + 1) {}

void PValueTally::prefetch(double p) const {
#if defined(__GNUC__)
  if (!std::isnan(p)) __builtin_prefetch(&linear_[linearBin(std::clamp(p, 0.0, 1.0))], 1);
#else
  (void)p;
#endif
}

void PValueTally::add(double p) {
  if (std::isnan(p)) return;
  p = std::clamp(p, 0.0, 1.0);
  ++count_;
  ++linear_[linearBin(p)];
  const double minusLog = p > 0 ? -std::log10(p) : kLogTop;
  ++logBins_[std::min(logBins_.size() - 1, static_cast<std::size_t>(minusLog / kLogStep))];
  if (smallest_.size() < kSmallest) {
    smallest_.push_back(p);
    std::push_heap(smallest_.begin(), smallest_.end());
  } else if (p < smallest_.front()) {
    std::pop_heap(smallest_.begin(), smallest_.end());
    smallest_.back() = p;
    std::push_heap(smallest_.begin(), smallest_.end());
  }
}

double PValueTally::lambda() const {
  if (count_ == 0) return std::numeric_limits<double>::quiet_NaN();
  // The median p, interpolated within its bin of width 2^-20 (the chi-squared
  // statistic is monotone in p, so its median is the statistic of this p).
  const double half = static_cast<double>(count_) / 2;
  double below = 0;
  for (std::size_t b = 0; b < kLinearBins; ++b) {
    if (below + linear_[b] >= half && linear_[b] > 0) {
      const double p = (static_cast<double>(b) + (half - below) / linear_[b]) / kLinearBins;
      return chiSquaredOf(p) / 0.4549364231195724;
    }
    below += linear_[b];
  }
  return chiSquaredOf(1) / 0.4549364231195724;
}

plot::QqData PValueTally::qq(const std::string& title) const {
  plot::QqData data;
  data.markers = count_;
  data.lambda = lambda();
  data.title = title;
  const double n = static_cast<double>(count_);
  auto expected = [n](double rank) { return -std::log10((rank - 0.5) / n); };
  // The exact smallest p-values, ranks 1, 2, ...
  std::vector<double> smallest = smallest_;
  std::sort(smallest.begin(), smallest.end());
  for (std::size_t i = 0; i < smallest.size(); ++i) {
    data.points.push_back({expected(static_cast<double>(i) + 1), smallest[i] > 0 ? -std::log10(smallest[i]) : kLogTop});
  }
  // The rest from the histogram, from the most significant bin down: each bin
  // as its first and last rank at the bin's middle.
  double rank = 0;
  for (std::size_t b = logBins_.size(); b-- > 0;) {
    if (logBins_[b] == 0) continue;
    const double first = rank + 1;
    rank += static_cast<double>(logBins_[b]);
    if (rank <= static_cast<double>(smallest.size())) continue;
    const double observed = (static_cast<double>(b) + 0.5) * kLogStep;
    data.points.push_back({expected(std::max(first, static_cast<double>(smallest.size()) + 1)), observed});
    data.points.push_back({expected(rank), observed});
  }
  return data;
}

void ManhattanGrid::add(const std::string& chr, double x, double minusLog10P) {
  if (chromosomes_.empty() || chromosomes_.back().name != chr) {
    auto known = std::find_if(chromosomes_.begin(), chromosomes_.end(), [&](const Chromosome& c) { return c.name == chr; });
    if (known == chromosomes_.end()) {
      chromosomes_.emplace_back();
      chromosomes_.back().name = chr;
    } else {
      std::rotate(known, known + 1, chromosomes_.end());  // keep the current one last
    }
  }
  Chromosome& c = chromosomes_.back();
  c.length = std::max(c.length, x);
  while (x / c.cellWidth >= static_cast<double>(kMaxCells)) {
    // Twice as wide: cells 2i and 2i + 1 become cell i.
    std::vector<std::array<std::uint64_t, 4>> merged((c.cells.size() + 1) / 2);
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      for (int w = 0; w < 4; ++w) merged[i / 2][w] |= c.cells[i][w];
    }
    c.cells = std::move(merged);
    c.cellWidth *= 2;
    c.highSeen.clear();
    for (const auto& [hx, hy] : c.high) c.highSeen.push_back(static_cast<std::uint64_t>(hx / c.cellWidth) << 16 | static_cast<std::uint64_t>(hy * 10));
    std::sort(c.highSeen.begin(), c.highSeen.end());
  }
  const auto cell = static_cast<std::size_t>(x / c.cellWidth);
  if (minusLog10P < kHighFrom) {
    if (cell >= c.cells.size()) c.cells.resize(cell + 1);
    const auto level = static_cast<std::size_t>(std::max(0.0, minusLog10P) / kLevel);
    c.cells[cell][level / 64] |= std::uint64_t{1} << (level % 64);
    return;
  }
  const std::uint64_t key = static_cast<std::uint64_t>(cell) << 16 | static_cast<std::uint64_t>(std::min(minusLog10P, 6000.0) * 10);
  const auto at = std::lower_bound(c.highSeen.begin(), c.highSeen.end(), key);
  if (at != c.highSeen.end() && *at == key) return;
  c.highSeen.insert(at, key);
  c.high.emplace_back(x, minusLog10P);
}

plot::ManhattanData ManhattanGrid::data(const std::string& title) const {
  plot::ManhattanData data;
  data.title = title;
  // Genome order: the chromosomes as the scan met them may have been rotated.
  std::vector<const Chromosome*> order;
  for (const Chromosome& c : chromosomes_) order.push_back(&c);
  std::sort(order.begin(), order.end(), [](const Chromosome* a, const Chromosome* b) {
    const int ra = chromosomeRank(a->name);
    const int rb = chromosomeRank(b->name);
    return ra != rb ? ra < rb : a->name < b->name;
  });
  for (const Chromosome* c : order) {
    const std::size_t index = data.chromosomes.size();
    data.chromosomes.push_back({c->name, c->length});
    for (std::size_t cell = 0; cell < c->cells.size(); ++cell) {
      for (std::size_t level = 0; level < 256; ++level) {
        if (c->cells[cell][level / 64] >> (level % 64) & 1) {
          data.points.push_back({index, (static_cast<double>(cell) + 0.5) * c->cellWidth, (static_cast<double>(level) + 0.5) * kLevel});
        }
      }
    }
    for (const auto& [x, y] : c->high) data.points.push_back({index, x, y});
  }
  return data;
}

}  // namespace ploverix::scan::detail
