// The analysis step of `meta`: each study estimated (in chunks, on threads
// for a large file), the studies pooled, then the checks.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/analysis.h"
#include "cli/cli.h"
#include "cli/internal.h"

namespace ploverix::cli {

namespace {

// Builds the "FILE:LINE: study 'LABEL'" prefix of a study's messages from the line it stood on,
// with label() giving "Study N" to a line without a label.
std::string studyName(const MetaReport& report, std::size_t index) {
  return fmt::format("{}:{}: study '{}'", report.source, report.lines[index], report.label(index));
}

// Why a study has no log-scale estimate, as the message says it.
std::string zeroPairText(const analysis::ZeroPairTotal& error) {
  // C = 0 names the concordant pairs and D = 0 the discordant ones. ORG is undefined only when
  // both are zero, 0 when only C is, and infinite when only D is: C = 0, D = 4 gives "has no
  // concordant pairs (C = 0), so its ORG is 0".
  const bool noConcordant = error.concordant == 0;
  return fmt::format(
      "has no {} pairs ({} = 0), so its ORG is {} and has no log-scale estimate; try --zero-add 0.5",
      noConcordant ? "concordant" : "discordant", noConcordant ? "C" : "D",
      noConcordant && error.discordant == 0 ? "undefined" : (noConcordant ? "0" : "infinite"));
}

}  // namespace

// Returns the first reason the table says nothing, or an empty string when it says something. An
// empty group is named first, in group order. Otherwise fewer than two genotypes with a nonzero
// total over all groups are refused: {5,0,0; 3,0,0} has both groups filled but only genotype 1
// occupied.
std::string noInformation(const analysis::Table& table) {
  const int G = table.groups;
  const int K = table.genotypes;
  std::vector<double> genotypeTotals(static_cast<std::size_t>(K), 0.0);
  for (int g = 0; g < G; ++g) {
    double subjects = 0;
    for (int k = 0; k < K; ++k) {
      subjects += table.count(g, k);
      genotypeTotals[static_cast<std::size_t>(k)] += table.count(g, k);
    }
    if (subjects == 0) {
      // Group 1 is the controls; in a two-group table group 2 is also called the cases.
      return g == 0 ? std::string("has no controls")
                    : fmt::format("has no subjects in group {}{}", g + 1, G == 2 ? " (the cases)" : "");
    }
  }
  int occupied = 0;
  for (const double total : genotypeTotals) occupied += total > 0 ? 1 : 0;
  if (occupied < 2) return "has all its subjects in one genotype";
  return {};
}

namespace {

// Fills report.lnOrg and report.seLnOrg; the first study that cannot be
// estimated, in file order, is the one reported.
void estimateStudies(MetaReport& report, const analysis::ZeroRule& zero, double level) {
  // Chunk c takes studies k*c/n up to k*(c+1)/n, for n chunks: for k = 10 and n = 3 that is 0–2,
  // 3–5 and 6–9. Each study falls in exactly one chunk, so each thread writes only its own rows of
  // lnOrg and seLnOrg and its own failure slot.
  const std::size_t k = report.studyCount();
  struct Failure {
    std::size_t study;
    std::string message;
  };
  std::vector<std::optional<Failure>> failures(chunkCount(k, report.counts.size() * sizeof(double)));
  std::vector<std::exception_ptr> unforeseen(failures.size());
  // Sized before the threads start, since the chunks write by index and must not grow the vectors.
  report.lnOrg.resize(k);
  report.seLnOrg.resize(k);
  forEachChunk(failures.size(), [&](std::size_t c) {
    try {
      for (std::size_t i = k * c / failures.size(); i < k * (c + 1) / failures.size(); ++i) {
        const analysis::Table table = report.table(i);
        // Tested before the zero rule is applied, since no added constant gives such a table
        // information.
        if (std::string why = noInformation(table); !why.empty()) {
          failures[c] = Failure{i, why + ", so it carries no information on ORG whatever zero correction is made"};
          // A chunk stops at its first failure, so its slot holds the earliest failing study of
          // its range.
          return;
        }
        try {
          const analysis::StudyEstimate estimate =
              analysis::estimateStudy(analysis::applyZeroRule(table, zero), 0, level);
          report.lnOrg[i] = estimate.lnOrg;
          report.seLnOrg[i] = estimate.seLnOrg;
        } catch (const analysis::ZeroPairTotal& error) {
          failures[c] = Failure{i, zeroPairText(error)};
          return;
        } catch (const analysis::AnalysisError& error) {
          failures[c] = Failure{i, std::string("cannot be analysed: ") + error.what()};
          return;
        }
      }
    } catch (...) {
      // Kept per chunk instead of being left to forEachChunk, so that an unforeseen error is
      // weighed in the same chunk order as the located failures.
      unforeseen[c] = std::current_exception();
    }
  });
  // Chunks are read in order and each covers later studies than the one before it. The first slot
  // found therefore belongs to the earliest failing study in file order, whatever order the
  // threads finished in.
  for (std::size_t c = 0; c < failures.size(); ++c) {
    if (unforeseen[c]) std::rethrow_exception(unforeseen[c]);
    if (failures[c]) throw StudyError(studyName(report, failures[c]->study) + " " + failures[c]->message);
  }
}

// Turns the pooling's refusal into a StudyError naming the study by its index. A non-finite
// estimate is called "ln ORG" and any other reason "standard error".
void pool(MetaReport& report) {
  try {
    report.pooled = analysis::poolStudies(report.lnOrg, report.seLnOrg, report.options, report.sizes);
  } catch (const analysis::NotPoolable& error) {
    throw StudyError(fmt::format("{} cannot be pooled: its {} is not finite and positive; try --zero-add 0.5",
                                 studyName(report, error.studyIndex),
                                 error.reason == analysis::NotPoolable::Reason::NonFiniteEstimate
                                     ? "ln ORG"
                                     : "standard error"));
  }
}

}  // namespace

analysis::ZeroRule orgZeroRule(const std::optional<analysis::ZeroRule>& asked) {
  // The default adds 0, which changes no cell and which zeroRuleText reports as "none".
  return asked.value_or(analysis::ZeroRule{analysis::ZeroRule::Kind::AddIfZero, 0});
}

analysis::ZeroRule modelZeroRule(const std::optional<analysis::ZeroRule>& asked) {
  return asked.value_or(analysis::ZeroRule{analysis::ZeroRule::Kind::AddIfZero, 0.5});
}

std::string zeroRuleText(const analysis::ZeroRule& rule) {
  // A value of 0 reads "none" whatever the kind. Otherwise {:g} prints the value short: Replace
  // with 0.5 gives "zero cells replaced by 0.5".
  if (rule.value == 0) return "none";
  switch (rule.kind) {
    case analysis::ZeroRule::Kind::AddIfZero:
      return fmt::format("{:g} added to every cell of a table with a zero cell", rule.value);
    case analysis::ZeroRule::Kind::AddAll:
      return fmt::format("{:g} added to every cell of every table", rule.value);
    case analysis::ZeroRule::Kind::Replace:
      // Replace leaves the switch, so that the return after it covers Replace.
      break;
  }
  return fmt::format("zero cells replaced by {:g}", rule.value);
}

std::string zeroRuleOption(const analysis::ZeroRule& rule) {
  switch (rule.kind) {
    case analysis::ZeroRule::Kind::AddIfZero:
      return "--zero-add";
    case analysis::ZeroRule::Kind::AddAll:
      return "--zero-add-all";
    case analysis::ZeroRule::Kind::Replace:
      break;
  }
  return "--zero-replace";
}

std::string MetaReport::label(std::size_t i) const {
  // Labels lie end to end, and label i spans labelEnds[i-1] to labelEnds[i]. For labels "A", ""
  // and "Bc" the text is "ABc" and the ends are {1, 1, 3}: label(1) has an empty span and reads
  // "Study 2", and label(2) is "Bc".
  const std::uint64_t start = i == 0 ? 0 : labelEnds[i - 1];
  if (labelEnds[i] == start) return fmt::format("Study {}", i + 1);
  return std::string(labelText.begin() + static_cast<std::ptrdiff_t>(start),
                     labelText.begin() + static_cast<std::ptrdiff_t>(labelEnds[i]));
}

analysis::Table MetaReport::table(std::size_t i) const {
  // Each study holds G x K counts in a row, so study i starts at i*G*K: in a 2 x 3 file study 2
  // starts at 12. groups and genotypes must be set, as finishMeta does, before this is called.
  const std::size_t cells = static_cast<std::size_t>(groups) * static_cast<std::size_t>(genotypes);
  const auto first = counts.begin() + static_cast<std::ptrdiff_t>(i * cells);
  return analysis::Table{groups, genotypes, std::vector<double>(first, first + static_cast<std::ptrdiff_t>(cells))};
}

analysis::StudyEstimate MetaReport::study(std::size_t i) const {
  // Uses the same zero rule and level that finishMeta gave estimateStudies, since startMeta copied
  // both from the settings. What is written therefore matches lnOrg and seLnOrg.
  return analysis::estimateStudy(analysis::applyZeroRule(table(i), orgZeroRule(zero)), 0, options.level);
}

// The first of three calls in order: startMeta, then addStudy for each study, then finishMeta.
MetaReport startMeta(std::string source, const AnalysisSettings& settings) {
  MetaReport report;
  report.source = std::move(source);
  report.zero = settings.zero;
  report.options = settings.pooling;
  report.checks.options = settings.checks;
  return report;
}

void addStudy(MetaReport& report, StudyLine&& line, bool orderValue) {
  // The end offset is pushed after the label is appended, so an empty label leaves its end equal
  // to the previous one.
  report.labelText.insert(report.labelText.end(), line.label.begin(), line.label.end());
  report.labelEnds.push_back(report.labelText.size());
  report.lines.push_back(line.line);
  report.counts.insert(report.counts.end(), line.counts.begin(), line.counts.end());
  // Subgroups are kept only when that check is asked for, and ordering values only with an
  // ordering column. Each list is therefore either empty or holds one entry per study.
  if (report.checks.options.subgroups) report.checks.subgroupOf.push_back(std::move(line.subgroup));
  if (orderValue) report.checks.orderValues.push_back(line.orderValue);
}

void finishMeta(MetaReport& report, StudyFile file, const AnalysisSettings& settings) {
  // Named columns (--group) fix K from the header, so the shape is the file's.
  report.groups = file.groups;
  report.genotypes = file.genotypes;
  // Moved in before runChecks, whose cumulative order tests it.
  report.checks.orderColumn = std::move(file.orderColumn);
  report.groupColumns = std::move(file.groupColumns);
  report.dropped = std::move(file.dropped);
  report.notes = std::move(file.notes);
  // Sizes come first because pooling and the checks take them. The estimates come next, pooling
  // reads lnOrg and seLnOrg, and the checks read the pooled result.
  report.sizes.resize(report.studyCount());
  for (std::size_t i = 0; i < report.studyCount(); ++i) report.sizes[i] = analysis::groupSizes(report.table(i));
  estimateStudies(report, orgZeroRule(settings.zero), settings.pooling.level);
  pool(report);
  runChecks(report, settings.checks);
}

MetaReport analyseMeta(StudyFile file, std::string source, const AnalysisSettings& settings) {
  MetaReport report = startMeta(std::move(source), settings);
  // Decided once for the file, so either every study gives an ordering value or none does.
  const bool orderValue = !file.orderColumn.empty();
  for (StudyLine& line : file.studies) addStudy(report, std::move(line), orderValue);
  // Drops the moved-from lines before the estimation begins.
  file.studies = {};
  finishMeta(report, std::move(file), settings);
  return report;
}

}  // namespace ploverix::cli
