// The meta-analysis report, on the console and then in "outputORG.txt". The
// two versions carry the same numbers and differ in a few strings and blank
// records, which users' scripts may rely on.
#include "meta/meta.h"
#include "meta/report.h"
#include "meta/units.h"
#include "textio/textio.h"

namespace ploverix::meta {

namespace {

using internal::kResultsFile;
using internal::kResultsUnit;

constexpr int kConsole = textio::kDefaultOutput;

// Writes a record holding one blank character; the console and file versions differ mostly in
// where these records fall.
void blank(int unit) { textio::writeList(unit, {" "}); }

// Rows of `table` are zero-based while studies are numbered from 1, so record s shows row s-1 as
// study number, ORG, lower, upper; m of 0 or less writes nothing.
void writeStudyLines(int unit, std::int32_t m, const float table[][3]) {
  for (std::int32_t s = 1; s <= m; ++s) {
    textio::writeList(unit, {s, table[s - 1][0], table[s - 1][1], table[s - 1][2]});
  }
}

// Each label is 16 characters wide, so the three values line up one under another.
void writeEstimate(int unit, const PooledEstimate& estimate) {
  textio::writeList(unit, {"ORG=            ", estimate.org});
  textio::writeList(unit, {"95% Lower Limit=", estimate.lower});
  textio::writeList(unit, {"95% Upper Limit=", estimate.upper});
}

void writeQ(int unit, const Heterogeneity& h) {
  textio::writeList(unit, {"Q=     ", h.Q, "P-value for Q=", h.pValue});
}

}  // namespace

void writeConsoleStudyTable(std::int32_t m, const float secondReadBack[][3]) {
  textio::writeList(kConsole, {"***GENETIC ASSOCIATION RESULTS***"});
  blank(kConsole);
  textio::writeList(kConsole, {"        Study", " ORG", "           95% LL", "         95% UL"});
  writeStudyLines(kConsole, m, secondReadBack);
}

// The console part comes first and ends with a blank record; the file part then repeats the same
// numbers.
void writeReportRest(std::int32_t m, const float secondReadBack[][3], const PooledStudies& pooled) {
  const Heterogeneity& h = pooled.heterogeneity;

  blank(kConsole);
  blank(kConsole);
  textio::writeList(kConsole, {"***META_ANALYSIS RESULTS***"});
  blank(kConsole);
  textio::writeList(kConsole, {"Heterogeneity metrics"});
  writeQ(kConsole, h);
  textio::writeList(kConsole, {"I^2(%)=", h.I2});
  blank(kConsole);
  textio::writeList(kConsole, {"Fixed Effects model"});
  writeEstimate(kConsole, pooled.fixedEffects);
  blank(kConsole);
  textio::writeList(kConsole, {"Random Effects model"});
  writeEstimate(kConsole, pooled.randomEffects);
  blank(kConsole);

  // The first record cuts off the per-study records the file held.
  textio::openUnknown(kResultsUnit, kResultsFile);
  // The file's header spacing and its hyphenated title differ from the console's, and the study
  // lines come from the values read back from this same file before it was rewritten.
  textio::writeList(kResultsUnit, {"       Study", "  ORG", "           95% LL", "         95% UL"});
  writeStudyLines(kResultsUnit, m, secondReadBack);
  blank(kResultsUnit);
  textio::writeList(kResultsUnit, {"***META-ANALYSIS RESULTS***"});
  blank(kResultsUnit);
  textio::writeList(kResultsUnit, {"Heterogeneity metrics"});
  writeQ(kResultsUnit, h);
  // Only the file has this blank between Q and I^2, and the blanks after each model title.
  blank(kResultsUnit);
  textio::writeList(kResultsUnit, {"I^2(%)=", h.I2});
  blank(kResultsUnit);
  textio::writeList(kResultsUnit, {"Fixed Effects model"});
  blank(kResultsUnit);
  writeEstimate(kResultsUnit, pooled.fixedEffects);
  blank(kResultsUnit);
  textio::writeList(kResultsUnit, {"Random Effects model"});
  blank(kResultsUnit);
  writeEstimate(kResultsUnit, pooled.randomEffects);
  // Unlike the console, the file ends straight after the random-effects upper limit, with no
  // trailing blank record.
  textio::closeUnit(kResultsUnit);
}

}  // namespace ploverix::meta
