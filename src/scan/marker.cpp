// One marker: alleles aligned to the reference, each study's ORG, the pooling,
// and its row of the output.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "scan/internal.h"

namespace ploverix::scan::detail {

namespace {

// Writes a number as a row shows it at `out` (room for 32 bytes) and returns
// its end: the shortest digits that read back the same, as "{}" gives them;
// NA, Inf and -Inf for the others. The longest is 24 bytes
// (-2.2250738585072014e-308).
char* writeNumber(char* out, double value) {
  if (std::isnan(value)) return std::copy_n("NA", 2, out);
  if (std::isinf(value)) return value > 0 ? std::copy_n("Inf", 3, out) : std::copy_n("-Inf", 4, out);
  return fmt::format_to(out, FMT_COMPILE("{}"), value);
}

void appendNumber(std::string& out, double value) {
  char digits[32];
  out.append(digits, static_cast<std::size_t>(writeNumber(digits, value) - digits));
}

// The pooled columns: estimate, SE, ORG and its limits, p; each after a tab.
char* writePooled(char* out, const analysis::PooledEstimate& pooled) {
  for (const double value : {pooled.estimate, pooled.se, std::exp(pooled.estimate), std::exp(pooled.lower),
                             std::exp(pooled.upper), pooled.p}) {
    *out++ = '\t';
    out = writeNumber(out, value);
  }
  return out;
}

bool missingAllele(const std::string& allele) {
  return allele.empty() || (allele.size() == 1 && (allele[0] == '0' || allele[0] == '.'));
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool nucleotide(char c) {
  const char u = upper(c);
  return u == 'A' || u == 'C' || u == 'G' || u == 'T' || u == 'N';
}

// The same allele: written alike, or bases written in another case (a and
// A, at and AT). Other codes keep their case: D and d of a simulation, or
// of a study's own coding, are two alleles.
bool sameAllele(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!nucleotide(a[i]) || !nucleotide(b[i]) || upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

void appendPlace(std::string& out, const Record& r) {
  out += r.name;
  out += '\t';
  out += r.chr;
  out += '\t';
  if (r.pos < 0) {
    out += "NA";
  } else {
    const fmt::format_int digits(r.pos);
    out.append(digits.data(), digits.size());
  }
}

// One study's estimate of the marker, on the reference's orientation.
struct Used {
  std::size_t study;
  double lnOrg;
  double se;
};

}  // namespace

bool ambiguousPair(std::string_view a1, std::string_view a2) {
  if (a1.size() != 1 || a2.size() != 1) return false;
  const char x = upper(a1[0]);
  const char y = upper(a2[0]);
  return (x == 'A' && y == 'T') || (x == 'T' && y == 'A') || (x == 'C' && y == 'G') || (x == 'G' && y == 'C');
}

std::string resultHeader(const std::vector<std::string>& labels, bool perStudy) {
  std::string header =
      "marker\tchr\tpos\ta1\ta2\tk\tln_org_fixed\tse_fixed\torg_fixed\tlower_fixed\tupper_fixed\tp_fixed"
      "\tln_org_random\tse_random\torg_random\tlower_random\tupper_random\tp_random\ttau2\tQ\tp_Q\tI2\tdirection";
  if (perStudy) {
    for (const std::string& label : labels) header += "\tln_org_" + label + "\tse_" + label;
  }
  return header + "\n";
}

void analyseMarker(const MarkerRecords& marker, const ScanOptions& options, const std::vector<std::string>& labels,
                   MarkerResult& result) {
  // The result's strings keep their room from the last marker.
  result.row.clear();
  result.exclusions.clear();
  result.excluded = {};
  result.ambiguousKept = 0;
  result.swapped = 0;
  result.tooFew = false;
  result.failed = false;
  result.pFixed = std::nan("");
  result.excluded[static_cast<std::size_t>(Exclusion::Duplicate)] = marker.duplicates;
  const std::size_t studies = labels.size();
  const Record* place = nullptr;
  const Record* reference = nullptr;
  // Room per thread, used again by each marker.
  thread_local std::vector<Used> used;
  thread_local std::vector<double> y;
  thread_local std::vector<double> se;
  thread_local analysis::Table table{2, 3, std::vector<double>(6)};
  used.clear();
  auto exclude = [&](std::size_t s, Exclusion reason) {
    ++result.excluded[static_cast<std::size_t>(reason)];
    if (options.exclusions.empty()) return;
    appendPlace(result.exclusions, *marker.records[s]);
    fmt::format_to(std::back_inserter(result.exclusions), "\t{}\t{}\n", labels[s], exclusionName(reason));
  };
  for (std::size_t s = 0; s < studies; ++s) {
    if (!marker.records[s]) continue;
    const Record& r = *marker.records[s];
    if (!place) place = &r;
    if (r.conflict) {
      exclude(s, Exclusion::ChromosomeConflict);
      continue;
    }
    if (missingAllele(r.a1) || missingAllele(r.a2) || sameAllele(r.a1, r.a2)) {
      exclude(s, Exclusion::MissingAllele);
      continue;
    }
    const bool ambiguous = ambiguousPair(r.a1, r.a2);
    if (ambiguous && options.ambiguous == Ambiguous::Drop) {
      exclude(s, Exclusion::AmbiguousDropped);
      continue;
    }
    bool swap = false;
    if (!reference) {
      reference = &r;
    } else if (sameAllele(r.a1, reference->a2) && sameAllele(r.a2, reference->a1)) {
      swap = true;
    } else if (!sameAllele(r.a1, reference->a1) || !sameAllele(r.a2, reference->a2)) {
      exclude(s, Exclusion::AlleleMismatch);
      continue;
    }
    std::copy(r.counts.begin(), r.counts.end(), table.counts.begin());
    if (swap) {
      // Swapped alleles: a1 copies become a2 copies, so each group's genotypes reverse.
      std::swap(table.counts[0], table.counts[2]);
      std::swap(table.counts[3], table.counts[5]);
    }
    analysis::LogOrg estimate;
    try {
      // Not `zero ? applyZeroRule(table) : table`, which would copy the table for every study.
      estimate = options.zero ? analysis::estimateLogOrg(analysis::applyZeroRule(table, *options.zero), 0)
                              : analysis::estimateLogOrg(table, 0);
    } catch (const analysis::ZeroPairTotal&) {
      exclude(s, Exclusion::NoPairs);
      continue;
    }
    if (!std::isfinite(estimate.lnOrg) || !(std::isfinite(estimate.seLnOrg) && estimate.seLnOrg > 0)) {
      exclude(s, Exclusion::NotPoolable);
      continue;
    }
    result.swapped += swap;
    result.ambiguousKept += ambiguous;
    used.push_back(Used{s, estimate.lnOrg, estimate.seLnOrg});
  }
  auto skip = [&](const char* reason) {
    if (options.exclusions.empty() || !place) return;
    appendPlace(result.exclusions, *place);
    fmt::format_to(std::back_inserter(result.exclusions), "\t-\t{}\n", reason);
  };
  if (used.empty() || used.size() < options.minStudies) {
    result.tooFew = true;
    skip("too_few_studies");
    return;
  }
  y.clear();
  se.clear();
  for (const Used& u : used) {
    y.push_back(u.lnOrg);
    se.push_back(u.se);
  }
  // A row reports neither the limits of tau2, nor a prediction interval, nor weights.
  analysis::MetaOptions meta = options.meta;
  meta.secondaryIntervals = false;
  meta.studyWeights = false;
  analysis::MetaResult pooled;
  try {
    pooled = analysis::poolStudies(y, se, meta);
  } catch (const analysis::NoConvergence&) {
    result.failed = true;
    skip("no_convergence");
    return;
  }
  std::string& row = result.row;
  appendPlace(row, *reference);
  row += '\t';
  row += reference->a1;
  row += '\t';
  row += reference->a2;
  row += '\t';
  const fmt::format_int k(used.size());
  row.append(k.data(), k.size());
  // The 16 numbers of every row gathered on the stack and added at once.
  char numbers[16 * 33];
  char* end = writePooled(numbers, pooled.fixed);
  end = writePooled(end, pooled.random);
  for (const double value : {pooled.tau2, pooled.heterogeneity.Q, pooled.heterogeneity.p, pooled.heterogeneity.I2}) {
    *end++ = '\t';
    end = writeNumber(end, value);
  }
  row.append(numbers, static_cast<std::size_t>(end - numbers));
  row += '\t';
  const std::size_t direction = row.size();
  row.append(studies, '?');
  for (const Used& u : used) row[direction + u.study] = u.lnOrg > 0 ? '+' : (u.lnOrg < 0 ? '-' : '0');
  if (options.perStudy) {
    std::size_t next = 0;
    for (std::size_t s = 0; s < studies; ++s) {
      const bool has = next < used.size() && used[next].study == s;
      row += '\t';
      appendNumber(row, has ? used[next].lnOrg : std::nan(""));
      row += '\t';
      appendNumber(row, has ? used[next].se : std::nan(""));
      next += has;
    }
  }
  row += '\n';
  result.pFixed = pooled.fixed.p;
}

}  // namespace ploverix::scan::detail
