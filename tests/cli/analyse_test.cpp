// The analysis step of `meta` as a library: the report keeps every study's
// counts whatever the checks, and a file large enough for threads gives the
// estimates of the one-study function, the first failing study in file order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "cli/cli.h"

namespace ploverix::cli {
namespace {

// `k` studies of 2 groups x `genotypes` counts; study `zeroAt` (from 0) and
// every later multiple of it have no discordant pairs, unless it is 0.
StudyFile makeFile(int k, int genotypes, int zeroAt = 0) {
  StudyFile file;
  file.groups = 2;
  file.genotypes = genotypes;
  for (int i = 0; i < k; ++i) {
    StudyLine line;
    line.line = i + 2;
    line.label = std::to_string(i + 1);
    line.label.insert(0, 1, 'S');
    const bool zero = zeroAt > 0 && i >= zeroAt && i % zeroAt == 0;
    for (int g = 0; g < 2; ++g) {
      for (int j = 0; j < genotypes; ++j) {
        if (zero) {
          line.counts.push_back(g == 0 ? (j == 0 ? 9 : 0) : (j == genotypes - 1 ? 9 : 0));
        } else {
          line.counts.push_back(1 + (i * (g + 3) + j * 7) % 40);
        }
      }
    }
    file.studies.push_back(line);
  }
  return file;
}

TEST(AnalyseMeta, KeepsEveryStudysCountsWhateverTheChecks) {
  const StudyFile file = makeFile(5, 3);
  const MetaReport report = analyseMeta(file, "f.txt", AnalysisSettings{});
  ASSERT_EQ(report.studyCount(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(report.table(i).counts, file.studies[i].counts);
    EXPECT_EQ(report.lines[i], file.studies[i].line);
    EXPECT_EQ(report.label(i), file.studies[i].label);
    EXPECT_EQ(report.lnOrg[i], report.study(i).lnOrg);
    EXPECT_EQ(report.seLnOrg[i], report.study(i).seLnOrg);
  }
  EXPECT_EQ(report.pooled.k, 5u);
}

TEST(AnalyseMeta, ThreadedEstimatesMatchTheOneStudyFunction) {
  // 600 studies of 2 x 400 counts: about 3.8 MB of counts, cut into chunks.
  const StudyFile file = makeFile(600, 400);
  AnalysisSettings settings;
  settings.zero = analysis::ZeroRule{analysis::ZeroRule::Kind::AddIfZero, 0.5};
  const MetaReport report = analyseMeta(file, "big.txt", settings);
  ASSERT_EQ(report.studyCount(), 600u);
  for (std::size_t i = 0; i < 600; i += 37) {
    const analysis::Table table{2, 400, file.studies[i].counts};
    const analysis::StudyEstimate expected =
        analysis::estimateStudy(analysis::applyZeroRule(table, *settings.zero), 0, 95);
    EXPECT_EQ(report.lnOrg[i], expected.lnOrg) << i;
    EXPECT_EQ(report.seLnOrg[i], expected.seLnOrg) << i;
  }
}

TEST(AnalyseMeta, FirstFailingStudyInFileOrderWhateverTheChunks) {
  // Studies 151, 301 and 451 (from 1) have no discordant pairs.
  try {
    analyseMeta(makeFile(600, 400, 150), "big.txt", AnalysisSettings{});
    ADD_FAILURE() << "no error";
  } catch (const StudyError& error) {
    EXPECT_EQ(std::string(error.what()),
              "big.txt:152: study 'S151' has no discordant pairs (D = 0), so its ORG is infinite and has no "
              "log-scale estimate; try --zero-add 0.5");
  }
}

}  // namespace
}  // namespace ploverix::cli
