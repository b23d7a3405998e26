// Leave-one-out and cumulative rows made as they are written.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "cli/internal.h"

namespace ploverix::cli {
namespace {

// Rows made together: enough to share among the processors, few enough that
// a block of rows of a million studies is made in well under a minute.
constexpr std::size_t kBlockRows = 64;

analysis::MetaOptions rowOptions(const MetaReport& report, bool secondary) {
  analysis::MetaOptions options = report.options;
  options.secondaryIntervals = options.secondaryIntervals && secondary;
  return options;
}

}  // namespace

SensitivityRows::SensitivityRows(const MetaReport& report, Kind kind, bool secondary)
    : kind_(kind),
      pools_(report.lnOrg, report.seLnOrg, rowOptions(report, secondary), report.sizes,
             kind == Kind::Cumulative ? std::span<const std::size_t>(report.checks.order)
                                      : std::span<const std::size_t>()) {}

const analysis::MetaResult& SensitivityRows::operator[](std::size_t i) {
  if (i < first_ || i - first_ >= block_.size()) {
    const std::size_t count = size();
    const std::size_t rows = std::min(kBlockRows, count - std::min(count, i));
    std::vector<analysis::MetaResult> block(rows);
    const std::size_t chunks = chunkCount(rows, rows * count * 2 * sizeof(double));
    forEachChunk(chunks, [&](std::size_t c) {
      for (std::size_t r = c * rows / chunks; r < (c + 1) * rows / chunks; ++r)
        block[r] = kind_ == Kind::LeaveOneOut ? pools_.leaveOneOut(i + r) : pools_.cumulative(i + r);
    });
    block_ = std::move(block);
    first_ = i;
  }
  return block_.at(i - first_);
}

}  // namespace ploverix::cli
