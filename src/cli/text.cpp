// The text renderer: aligned tables within 80 characters that name every
// method. One function per concept (a study row, a pooled estimate, a
// heterogeneity summary, a pooled subset's row) and one per section.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/format.h"
#include "cli/internal.h"
#include "cli/table.h"

namespace ploverix::cli {

namespace {

using analysis::MetaResult;
using analysis::PooledEstimate;
using analysis::StudyEstimate;
using namespace format;

constexpr std::size_t kWidth = 80;

// What a table calls after each line: hand the sink's text on.
std::function<void()> spillOf(Sink& sink) {
  return [&sink] { sink.spill(); };
}

// A paragraph indented by two blanks, its continuation lines by four.
void paragraph(std::string& out, const std::string& text) {
  out += "  ";
  appendWrapped(out, text, kWidth - 2, 4);
}

// ---------------------------------------------------------------------------
// Concepts.

std::string ciHeader(double level) { return levelText(level) + " CI"; }

// A pooled estimate on the ORG scale: the ORG and its interval.
std::vector<Cell> estimateCells(const PooledEstimate& e) {
  // Estimates and limits are pooled on the log scale, so each is exponentiated before it is
  // formatted; the interval goes through intervalCell so that its limits share the ratio column's
  // one format.
  return {ratioCell(std::exp(e.estimate)), intervalCell(std::exp(e.lower), std::exp(e.upper))};
}

// The test of a pooled estimate: "z = 1.23" or "t = 1.23 (df 3)".
std::string statistic(const PooledEstimate& estimate) {
  // A missing statistic yields "NA" rather than a test that reads as if it had a value.
  if (std::isnan(estimate.statistic)) return "NA";
  // An infinite df marks a normal-theory test, written as z; any finite df gives a t test with its
  // df, as in "t = 2.10 (df 4)".
  if (std::isinf(estimate.df)) return "z = " + fixed(estimate.statistic, 2);
  return fmt::format("t = {} (df {})", fixed(estimate.statistic, 2), estimate.df);
}

std::string randomLabel(const MetaResult& pooled) { return "Random effects (" + randomCode(pooled) + ")"; }

// "random effects, DL, HKSJ" in a section's title.
std::string randomEffectsPhrase(const MetaResult& pooled) { return "random effects, " + randomCode(pooled); }

// "Q = ..., df = ..., p = ..., I^2 = ..., tau^2 = ..." of a pooling.
std::string heterogeneitySummary(const MetaResult& m) {
  // The heterogeneity df is written with no decimals, and tau^2 with four.
  return "Q = " + fixed(m.heterogeneity.Q, 2) + ", df = " + fixed(m.heterogeneity.df, 0) + ", " +
         pClause(m.heterogeneity.p) + ", I^2 = " + percent(m.heterogeneity.I2) + ", tau^2 = " + fixed(m.tau2, 4);
}

// "Pooled: 5 studies, 1200 subjects (500 cases, 700 controls)".
std::string countsText(const analysis::PoolCounts& c) {
  // Exactly one study takes the singular, as in "1 study".
  std::string text = fmt::format("{} {}", c.studies, c.studies == 1 ? "study" : "studies");
  // A NaN subject total leaves only the study count, with no subjects, cases or controls.
  if (!std::isnan(c.subjects))
    text += fmt::format(", {} subjects ({} cases, {} controls)", total(c.subjects), total(c.cases),
                        total(c.controls));
  return text;
}

// The counts of a Mantel-Haenszel pool shown beside an inverse-variance one,
// said when they differ (tables without information left out, alleles
// counted): "Pooled (MH): 3 studies, ...".
void mantelHaenszelCounts(std::string& out, std::string_view lead, const analysis::PoolCounts& mh,
                          const analysis::PoolCounts& pooled) {
  // NaN never equals itself, so two NaN counts are treated as the same here; otherwise a pool
  // without subject totals would always print a second counts line.
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  // Only the study, subject and case counts are compared. When all three agree, the MH counts
  // repeat the inverse-variance ones and nothing is written.
  if (mh.studies == pooled.studies && same(mh.subjects, pooled.subjects) && same(mh.cases, pooled.cases)) return;
  paragraph(out, std::string(lead) + countsText(mh));
}

// The heterogeneity of the main pooling with every interval, three lines.
void heterogeneityBlock(std::string& out, const MetaResult& pooled) {
  // Whether heterogeneity was estimable decides between a single-line note and the full three-line
  // block.
  const analysis::Heterogeneity& h = pooled.heterogeneity;
  if (!h.estimable) {
    out += "Heterogeneity: not estimable from a single study\n\n";
    return;
  }
  // The df as a stream writes a double ("%g").
  out += fmt::format("Heterogeneity: Q = {}, df = {:g}, {}\n", fixed(h.Q, 2), h.df, pClause(h.p));
  // Each point estimate is followed by its interval on the same scale: I^2 in percent, H^2 with
  // two decimals and tau^2 with four.
  out += fmt::format("  I^2 = {} {}   H^2 = {} {}\n", percent(h.I2), interval(percent(h.I2Lower), percent(h.I2Upper)),
                     fixed(h.H2, 2), interval(fixed(h.H2Lower, 2), fixed(h.H2Upper, 2)));
  // The interval for tau is derived as the square roots of tau^2's limits, not stored separately.
  // The block ends with a blank line.
  out += fmt::format("  tau^2 = {} {}   tau = {} {}\n\n", fixed(pooled.tau2, 4),
                     interval(fixed(pooled.tau2Lower, 4), fixed(pooled.tau2Upper, 4)), fixed(pooled.tau, 4),
                     interval(fixed(std::sqrt(pooled.tau2Lower), 4), fixed(std::sqrt(pooled.tau2Upper), 4)));
  if (h.pointOutsideInterval) {
    // The blank line just written is removed so that the note sits directly under the tau line;
    // the newline added afterwards restores the section's closing blank line.
    out.pop_back();
    paragraph(out, fmt::format("The I^2 and H^2 of {} lie outside their intervals, which are the Q-profile "
                               "intervals of the generalized-Q (Paule-Mandel) estimator; with another estimator "
                               "the point need not lie inside them.",
                               analysis::methodCode(pooled.method)));
    out += '\n';
  }
}

// A pooled subset's row of a sensitivity table: the random-effects ORG with
// its interval and p, k, Q, I2 and tau2.
TextTable::Row fitRow(std::string name, const MetaResult& r) {
  // The cells follow fitHeader's order: name, k, ORG, interval, p, Q, I^2, tau^2. Q and tau^2 go
  // through statisticCell, so each column can switch to scientific notation as a whole.
  TextTable::Row row = {std::move(name), std::to_string(r.k)};
  for (Cell& cell : estimateCells(r.random)) row.push_back(std::move(cell));
  row.insert(row.end(), {pValue(r.random.p), statisticCell(r.heterogeneity.Q, 2), percent(r.heterogeneity.I2),
                         statisticCell(r.tau2, 4)});
  return row;
}

TextTable::Row fitHeader(std::string first, double level) {
  // The first column's title is the caller's (Omitted, Added, Subgroup), and the rest are shared
  // by every sensitivity table.
  return {std::move(first), "k", "ORG", ciHeader(level), "p", "Q", "I^2", "tau^2"};
}

std::string betweenText(const analysis::BetweenTest& t) {
  // The between-subgroups test is formatted like heterogeneitySummary's first part, with df
  // printed without decimals.
  return "Q = " + fixed(t.Q, 2) + ", df = " + fixed(t.df, 0) + ", " + pClause(t.p);
}

// ---------------------------------------------------------------------------
// The main sections.

void writeStudies(Sink& sink, const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  // The header has seven columns, and the generated rows below must supply the same seven in the
  // same order.
  TextTable studies({"Study", "n", "ORG", ciHeader(pooled.level), "p", "W fixed", "W random"});
  // generate keeps this lambda and write calls it twice, once to measure and once to write. The
  // captured references therefore have to stay valid until write returns, which they do here.
  studies.generate(report.studyCount(), [&report, &pooled](std::size_t i) -> TextTable::Row {
    const StudyEstimate& s = report.study(i);
    // Weights are indexed by the study's position, so pooled.fixed.weights and
    // pooled.random.weights must be in study order.
    return {report.label(i), countCell(s.n), ratioCell(s.org), intervalCell(s.lower, s.upper), pValue(s.p),
            percent(pooled.fixed.weights[i]), percent(pooled.random.weights[i])};
  });
  // Passing the sink's spill lets a table of many studies be handed on line by line instead of
  // piling up in sink.text.
  studies.write(sink.text, spillOf(sink));
  sink.text += '\n';
}

void writePooled(std::string& out, const MetaResult& pooled, const CheckResults& checks) {
  // Rows are added one by one, so this table holds all its cells. It has at most four rows.
  TextTable models({"Model", "ORG", ciHeader(pooled.level), "Test", "p"});
  const auto row = [&](std::string name, const PooledEstimate& e) {
    std::vector<Cell> cells = estimateCells(e);
    // estimateCells yields the ORG cell and the interval cell, which take the second and third
    // columns; the test and p are plain texts.
    models.add({std::move(name), cells[0], cells[1], statistic(e), pValue(e.p)});
  };
  row("Fixed effects", pooled.fixed);
  // The MH row appears only when a Mantel-Haenszel pool was computed, and it sits between the
  // inverse-variance fixed row and the random row.
  if (checks.mantelHaenszel) row("Fixed effects (MH)", checks.mantelHaenszel->fixed);
  row(randomLabel(pooled), pooled.random);
  if (pooled.prediction) {
    // A prediction interval has no point estimate, test or p, so those cells are left empty and
    // only the interval column is filled.
    models.add({"Prediction interval", "", intervalCell(std::exp(pooled.prediction->lower), std::exp(pooled.prediction->upper)),
                "", ""});
  }
  models.write(out);
  // The counts of the main pool are written under the table, followed by the MH counts only when
  // they differ.
  paragraph(out, "Pooled: " + countsText(pooled.counts));
  if (checks.mantelHaenszel) mantelHaenszelCounts(out, "Pooled (MH): ", checks.mantelHaenszel->counts, pooled.counts);
  out += '\n';
}

// ---------------------------------------------------------------------------
// The checks' sections.

void writeEquilibrium(Sink& sink, const MetaReport& report) {
  std::string& out = sink.text;
  const CheckResults& c = report.checks;
  // The same flag governs both the header and each generated row, so the optional mid-p column
  // stays aligned.
  const bool mid = c.options.hweMidP;
  // The title's closing parenthesis comes either after the mid-p remark or right after "tests", so
  // exactly one is written.
  appendWrapped(out,
                std::string("Hardy-Weinberg equilibrium of the controls (exact and chi-squared tests") +
                    (mid ? "; deviation judged by the exact test's mid-p value)" : ")"),
                kWidth, 2);
  TextTable::Row header = {"Study", "n", "MAF", "Chi^2", "p chi^2", "p exact"};
  if (mid) header.push_back("p mid");
  header.push_back("p < 0.05");
  TextTable table(header);
  table.generate(c.hwe.size(), [&report, &c, mid](std::size_t i) {
    const analysis::HardyWeinberg& h = c.hwe[i];
    TextTable::Row row = {report.label(i),  countCell(h.n), statisticCell(h.maf, 4), statisticCell(h.chi2, 3),
                          pValue(h.pChi2), pValue(h.pExact)};
    if (mid) row.push_back(pValue(h.pMid));
    // A deviating study is marked "deviates", a testable one that does not deviate is left blank,
    // and one that cannot be tested says so.
    row.push_back(h.deviates ? "deviates" : h.testable ? "" : "not testable");
    return row;
  });
  table.write(out, spillOf(sink));
  out += '\n';
}

void writeWithoutDeviating(std::string& out, const MetaReport& report) {
  const CheckResults& c = report.checks;
  const MetaResult& pooled = report.pooled;
  // When every study is kept, no study deviates, and the section is reduced to one line.
  if (c.hweKept.size() == report.studyCount()) {
    out += "No study's controls deviate from Hardy-Weinberg equilibrium: nothing to exclude.\n\n";
    return;
  }
  // The omitted count comes from the kept list, while the names below come from each study's
  // deviates flag.
  const std::size_t omitted = report.studyCount() - c.hweKept.size();
  std::string names;
  for (std::size_t i = 0; i < c.hwe.size(); ++i)
    if (c.hwe[i].deviates) names += (names.empty() ? "" : ", ") + report.label(i);
  // When no name was collected, the parenthesised list is left out entirely instead of printing
  // "()".
  appendWrapped(out,
                fmt::format("Without the {} {} whose controls deviate from Hardy-Weinberg equilibrium{}", omitted,
                            omitted == 1 ? "study" : "studies", names.empty() ? "" : " (" + names + ")"),
                kWidth, 2);
  // With no pool left after the exclusion, the section ends after its title.
  if (!c.withoutDeviating) {
    out += "  nothing left to pool\n\n";
    return;
  }
  const MetaResult& w = *c.withoutDeviating;
  TextTable table({"Model", "k", "ORG", ciHeader(pooled.level), "p"});
  // Each row's k is that of the pool the estimate comes from, so the "without" rows show the
  // smaller study count.
  const auto row = [&](std::string name, const MetaResult& r, const PooledEstimate& e) {
    std::vector<Cell> cells = estimateCells(e);
    table.add({std::move(name), std::to_string(r.k), cells[0], cells[1], pValue(e.p)});
  };
  row("Fixed effects, all studies", pooled, pooled.fixed);
  row("Fixed effects, without", w, w.fixed);
  row("Random effects, all studies", pooled, pooled.random);
  row("Random effects, without", w, w.random);
  table.write(out);
  paragraph(out, "Without them: " + heterogeneitySummary(w));
  out += '\n';
}

void writeModel(Sink& sink, const MetaReport& report) {
  std::string& out = sink.text;
  const CheckResults& c = report.checks;
  const MetaResult& pooled = report.pooled;
  // Dereferenced unchecked: writeChecks calls this only when options.model is set. modelPooled
  // below is dereferenced in the same way and must be present whenever a model is chosen.
  const analysis::GeneticModel model = *c.options.model;
  appendWrapped(out,
                fmt::format("{} model ({}): odds ratio of cases against controls beside ORG",
                            capitalised(analysis::modelName(model)), contrastOf(model)),
                kWidth, 2);
  const std::string ci = ciHeader(pooled.level);
  TextTable table({"Study", "OR", ci, "ORG", ci});
  // This is computed before any row is written so that the "+" footnote is added only when at
  // least one label carries the mark.
  const bool anyCorrected = std::any_of(c.modelStudies.begin(), c.modelStudies.end(),
                                        [](const analysis::ModelOddsRatio& m) { return m.corrected; });
  table.generate(c.modelStudies.size(), [&report, &c](std::size_t i) -> TextTable::Row {
    const analysis::ModelOddsRatio& m = c.modelStudies[i];
    const StudyEstimate& s = report.study(i);
    // A study whose model table had a zero cell gets " +" after its label, which the footnote
    // explains.
    return {report.label(i) + (m.corrected ? " +" : ""), ratioCell(m.oddsRatio), intervalCell(m.lower, m.upper),
            ratioCell(s.org), intervalCell(s.lower, s.upper)};
  });
  const MetaResult& mp = *c.modelPooled;
  // Each pooled row sets a genetic-model odds-ratio estimate beside an ORG estimate, filling the
  // five columns.
  const auto pooledRow = [&](std::string name, const PooledEstimate& odds, const PooledEstimate& org) {
    TextTable::Row row = {std::move(name)};
    for (Cell& cell : estimateCells(odds)) row.push_back(std::move(cell));
    for (Cell& cell : estimateCells(org)) row.push_back(std::move(cell));
    table.add(std::move(row));
  };
  pooledRow("Fixed effects", mp.fixed, pooled.fixed);
  // The MH odds ratio is paired with the inverse-variance fixed ORG, since the ORG side has no
  // Mantel-Haenszel counterpart here.
  if (c.modelMantelHaenszel) pooledRow("Fixed effects (MH)", c.modelMantelHaenszel->fixed, pooled.fixed);
  pooledRow(randomLabel(mp), mp.random, pooled.random);
  table.write(out, spillOf(sink));
  paragraph(out, "OR heterogeneity: " + heterogeneitySummary(mp));
  paragraph(out, "OR pooled over " + countsText(mp.counts));
  if (c.modelMantelHaenszel)
    mantelHaenszelCounts(out, "OR pooled (MH) over ", c.modelMantelHaenszel->counts, mp.counts);
  if (anyCorrected) {
    // The two blanks plus a continuation indent of 5 place wrapped lines under the text that
    // follows "+: ".
    out += "  ";
    appendWrapped(out,
                  fmt::format("+: a zero cell in the study's 2 x 2 table; zero cells: {}.",
                              zeroRuleText(modelZeroRule(report.zero))),
                  kWidth - 2, 5);
  }
  out += '\n';
}

void writeLeaveOneOut(Sink& sink, const MetaReport& report) {
  std::string& out = sink.text;
  out += "Leave-one-out (" + randomEffectsPhrase(report.pooled) + ")\n";
  TextTable table(fitHeader("Omitted", report.pooled.level));
  // The table's two passes (measure, then write) make each row twice: rows
  // without the limits of tau2 the table does not show cost a fraction.
  SensitivityRows rows(report, SensitivityRows::Kind::LeaveOneOut, false);
  // Row i of the leave-one-out fits is the pool without study i, so it is labelled with study i's
  // label.
  table.generate(rows.size(), [&report, &rows](std::size_t i) { return fitRow(report.label(i), rows[i]); });
  table.write(out, spillOf(sink));
  out += '\n';
}

void writeCumulative(Sink& sink, const MetaReport& report) {
  std::string& out = sink.text;
  const CheckResults& c = report.checks;
  out += "Cumulative (" + randomEffectsPhrase(report.pooled) + "), " +
         (c.orderColumn.empty() ? std::string("in file order") : "by " + c.orderColumn) + '\n';
  TextTable::Row header = fitHeader("Added", report.pooled.level);
  // The order column is inserted at position 1 in both the header and each row, keeping the two
  // aligned.
  if (!c.orderColumn.empty()) header.insert(header.begin() + 1, Cell(c.orderColumn));
  TextTable table(header);
  SensitivityRows rows(report, SensitivityRows::Kind::Cumulative, false);
  table.generate(rows.size(), [&report, &c, &rows](std::size_t j) {
    // c.order maps cumulative step j to a study index: row j is the pool after that study was
    // added. The label and order value are looked up by study, not by j.
    const std::size_t study = c.order[j];
    TextTable::Row row = fitRow(report.label(study), rows[j]);
    if (!c.orderColumn.empty()) row.insert(row.begin() + 1, Cell(fmt::format("{}", c.orderValues[study])));
    return row;
  });
  table.write(out, spillOf(sink));
  out += '\n';
}

void writeSubgroups(std::string& out, const MetaReport& report) {
  const analysis::SubgroupAnalysis& s = *report.checks.subgroups;
  out += "Subgroups (" + randomEffectsPhrase(report.pooled) + ", tau^2 within each subgroup)\n";
  TextTable table(fitHeader("Subgroup", report.pooled.level));
  // There are few subgroups, so their rows are added directly instead of being generated.
  for (std::size_t g = 0; g < s.names.size(); ++g) table.add(fitRow(s.names[g], s.fits[g]));
  table.write(out);
  // A difference test needs at least two subgroups.
  if (s.names.size() < 2) {
    out += "  A single subgroup: no test of differences between subgroups\n\n";
  } else {
    // The fixed-effects test is indented so that its "Q =" lines up under the random-effects one
    // above.
    out += "  Test of subgroup differences: " + betweenText(s.random) + " (random effects)\n" +
           "                                " + betweenText(s.fixed) + " (fixed effects)\n\n";
  }
}

void writeAsymmetry(std::string& out, const MetaReport& report) {
  const CheckResults& c = report.checks;
  out += "Funnel-plot asymmetry (small-study effects)\n";
  if (c.egger) {
    const analysis::EggerTest& e = *c.egger;
    paragraph(out, "Egger's test: intercept = " + fixed(e.intercept, 3) + " (SE " + fixed(e.se, 3) +
                       "), t = " + fixed(e.t, 2) + ", df = " + fixed(e.df, 0) + ", " + pClause(e.p));
  }
  if (c.begg) {
    const analysis::BeggTest& b = *c.begg;
    paragraph(out, "Begg's test: Kendall's tau = " + fixed(b.tau, 3) + ", " + pClause(b.p) +
                       (b.exact ? " (exact)" : " (normal approximation" + std::string(b.ties ? ", ties corrected)" : ")")));
  }
  // The checks' warnings go into this section; writeChecks calls writeWarnings only when this
  // section is absent, so they are printed once.
  for (const std::string& warning : c.warnings) paragraph(out, "Warning: " + warning);
  out += '\n';
}

// The estimate a row of the model table reports: random effects when the
// heterogeneity rule chose them, else fixed effects (Mantel-Haenszel under
// --fixed MH when the model's tables carry information).
const PooledEstimate& chosenEstimate(const analysis::ModelPool& row, bool mantelHaenszel) {
  // A row chosen as random effects always reports the random estimate, even under --fixed MH.
  if (row.randomChosen) return row.fit.random;
  // An MH estimate is used only when requested and available for this model; otherwise the
  // inverse-variance fixed estimate is used.
  if (mantelHaenszel && row.mantelHaenszel) return row.mantelHaenszel->fixed;
  return row.fit.fixed;
}

std::string chosenCode(const analysis::ModelPool& row, bool mantelHaenszel) {
  if (row.randomChosen) return "RE";
  // The code follows the same three-way choice as chosenEstimate, so the Pool column names the
  // estimate actually shown.
  return mantelHaenszel && row.mantelHaenszel ? "MH" : "FE";
}

// The counts of the pool whose estimate the row reports: a Mantel-Haenszel
// pool leaves out the tables without information, and counts alleles under
// the allelic model.
const analysis::PoolCounts& chosenCounts(const analysis::ModelPool& row, bool mantelHaenszel) {
  // This mirrors chosenEstimate's choice, so that k and n describe the same pool as the OR beside
  // them.
  if (!row.randomChosen && mantelHaenszel && row.mantelHaenszel) return row.mantelHaenszel->counts;
  return row.fit.counts;
}

void writeModelSet(std::string& out, const MetaReport& report) {
  const CheckResults& c = report.checks;
  // A model set other than All gives the codominant title; the rows come from c.modelSet either
  // way.
  const bool all = c.options.modelSet == CheckOptions::ModelSet::All;
  appendWrapped(out,
                std::string(all ? "Every genetic model and ORG" : "Codominant model") +
                    " (random effects, " + randomCode(report.pooled) +
                    ", when the Q test's p < 0.10 or I^2 > 50%; fixed effects otherwise)",
                kWidth, 2);
  TextTable table({"Model", "Contrast", "k", "n", "OR", ciHeader(report.pooled.level), "p", "I^2", "Pool"});
  for (const analysis::ModelPool& row : c.modelSet) {
    const PooledEstimate& e = chosenEstimate(row, c.options.mantelHaenszel);
    const analysis::PoolCounts& counts = chosenCounts(row, c.options.mantelHaenszel);
    std::vector<Cell> cells = estimateCells(e);
    // A row without a genetic model is the model-free ORG pool.
    table.add({row.model ? capitalised(analysis::modelName(*row.model)) : "ORG",
               row.model ? std::string(analysis::modelContrast(*row.model)) : "model-free",
               std::to_string(counts.studies), countCell(counts.subjects), cells[0], cells[1], pValue(e.p),
               percent(row.fit.heterogeneity.I2), chosenCode(row, c.options.mantelHaenszel)});
  }
  table.write(out);
  paragraph(out, "k, n: the studies and subjects of the row's pool (alleles in an MH row of the allelic model); "
                 "Pool: RE random effects, FE fixed effects (inverse variance), MH fixed effects (Mantel-Haenszel, "
                 "without the studies whose tables carry no information); I^2 of the inverse-variance pooling.");
  out += '\n';
}

void writeTrimFill(std::string& out, const MetaReport& report) {
  const analysis::TrimFill& t = *report.checks.trimFill;
  const MetaResult& pooled = report.pooled;
  // The estimator, side and count of filled studies all go in one wrapped title, as in "... 2
  // studies filled on the left (side from Egger's slope)".
  appendWrapped(out, fmt::format("Trim-and-fill ({}, around the random effects, {}): {} {} filled on the {}{}",
                     t.estimator == analysis::TrimFillEstimator::L0 ? "L0" : "R0", randomCode(pooled), t.k0,
                     t.k0 == 1 ? "study" : "studies", t.side == analysis::FunnelSide::Left ? "left" : "right",
                     t.sideEstimated ? " (side from Egger's slope)" : ""), kWidth, 2);
  // With no study filled, only the adjusted pool is written.
  if (!t.filled.empty()) {
    TextTable filled({"Filled study", "ORG", ciHeader(pooled.level)});
    for (const analysis::FilledStudy& f : t.filled) {
      // A mirror image has the standard error, so the interval's half width, of its study.
      const double half = std::log(report.study(f.mirrorOf).upper) - report.study(f.mirrorOf).lnOrg;
      filled.add({"mirror of " + report.label(f.mirrorOf), ratioCell(std::exp(f.lnOrg)),
                  intervalCell(std::exp(f.lnOrg - half), std::exp(f.lnOrg + half))});
    }
    filled.write(out);
  }
  const MetaResult& a = t.adjusted;
  // Every adjusted row shows the adjusted pool's k.
  TextTable adjusted({"Adjusted", "k", "ORG", ciHeader(pooled.level), "p"});
  const auto row = [&](std::string name, const PooledEstimate& e) {
    std::vector<Cell> cells = estimateCells(e);
    adjusted.add({std::move(name), std::to_string(a.k), cells[0], cells[1], pValue(e.p)});
  };
  row("Fixed effects", a.fixed);
  row(randomLabel(a), a.random);
  adjusted.write(out);
  paragraph(out, "Adjusted heterogeneity: " + heterogeneitySummary(a));
  out += '\n';
}

// A probability that may lie far below the smallest double: four decimals,
// or in a column with one below 1e-4 three significant digits, from its
// log10 since the value itself may underflow.
Cell probability(double value, double log10Value) {
  // A NaN log gives a plain "NA" with no alternative, so it reads the same in either format.
  if (std::isnan(log10Value)) return "NA";
  // The mantissa 10^(log10Value - floor) lies in [1, 10), so nothing underflows. For a log10 of
  // -4.3, floor gives -5 and the mantissa is about 5.01, giving "5.01e-05".
  const double exponent = std::floor(log10Value);
  return {fixed(value, 4),
          fmt::format("{:.2f}e{:03}", std::pow(10.0, log10Value - exponent), static_cast<long long>(exponent)),
          !(value >= 1e-4)};
}

void credibilityTable(std::string& out, const char* name, const analysis::Credibility& cr, double level) {
  paragraph(out, fmt::format("{}: power {} to detect the plausible OR at two-sided alpha {:g}; log10 p = {}", name,
                             percent(100 * cr.power), (100 - level) / 100, fixed(cr.log10P, 2)));
  // The leading blanks in the header and row labels indent this table under its paragraph.
  TextTable table({"  Prior", "FPRP", "BFDP"});
  for (const analysis::PriorCredibility& r : cr.rows)
    table.add({fmt::format("  {:g}", r.prior), probability(r.fprp, r.log10Fprp), probability(r.bfdp, r.log10Bfdp)});
  table.write(out);
}

void writeCredibility(std::string& out, const MetaReport& report) {
  const CheckResults& c = report.checks;
  out += fmt::format("Credibility of the pooled estimates (plausible OR {:g})\n", c.options.plausibleOr);
  // writeChecks calls this only when credibilityFixed is set, which this dereference relies on.
  // The random-effects table is optional.
  credibilityTable(out, "Fixed effects", *c.credibilityFixed, report.pooled.level);
  if (c.credibilityRandom)
    credibilityTable(out, "Random effects", *c.credibilityRandom, report.pooled.level);
  else
    paragraph(out, "Random effects: no finite standard error, so no credibility");
  out += '\n';
}

void writeWarnings(std::string& out, const CheckResults& c) {
  for (const std::string& warning : c.warnings) paragraph(out, "Warning: " + warning);
  out += '\n';
}

void writeChecks(Sink& sink, const MetaReport& report) {
  std::string& out = sink.text;
  // Sections follow a fixed order. The ones that may list every study take the sink so that they
  // can spill; the rest append to its text.
  const CheckResults& c = report.checks;
  if (!c.hwe.empty()) writeEquilibrium(sink, report);
  if (c.options.excludeHweDeviating) writeWithoutDeviating(out, report);
  if (c.options.model) writeModel(sink, report);
  if (c.options.leaveOneOut) writeLeaveOneOut(sink, report);
  if (c.options.cumulative) writeCumulative(sink, report);
  if (c.subgroups) writeSubgroups(out, report);
  if (!c.modelSet.empty()) writeModelSet(out, report);
  if (c.trimFill) writeTrimFill(out, report);
  if (c.credibilityFixed) writeCredibility(out, report);
  // Warnings are written inside the asymmetry section when it exists, or on their own otherwise,
  // never both.
  if (c.egger || c.begg)
    writeAsymmetry(out, report);
  else if (!c.warnings.empty())
    writeWarnings(out, c);
}

// Which columns formed each group, so that a reversed mapping shows; how the
// file was read where that is worth a note; and the studies left out for a
// missing count.
void writeColumns(std::string& out, const MetaReport& report) {
  std::string text = "Columns:";
  for (std::size_t g = 0; g < report.groupColumns.size(); ++g) {
    // Group 0 is the controls. With two groups, group 1 is the cases; with more, groups are
    // numbered from 1, so three give controls, group 2, group 3.
    const std::string group = g == 0 ? "controls" : report.groups == 2 ? "cases" : fmt::format("group {}", g + 1);
    std::string names;
    for (const std::string& name : report.groupColumns[g]) names += (names.empty() ? "" : ", ") + name;
    // Each group after the first is preceded by ";", as in "Columns: controls = a, b; cases = c,
    // d".
    text += fmt::format("{} {} = {}", g == 0 ? "" : ";", group, names);
  }
  appendWrapped(out, text, kWidth, 2);
  for (const std::string& note : report.notes) appendWrapped(out, "Note: " + note, kWidth, 2);
  // Without dropped studies, the column line and any notes are the whole block.
  if (report.dropped.empty()) return;
  const std::size_t n = report.dropped.size();
  std::string dropped = fmt::format("Left out for a missing count (--drop-incomplete), {}:",
                                    n == 1 ? std::string("1 study") : fmt::format("{} studies", n));
  for (std::size_t i = 0; i < n; ++i) {
    const DroppedStudy& d = report.dropped[i];
    // Each dropped study is quoted by label, or called unlabelled, with its line and column, and
    // the entries are separated by commas.
    dropped += fmt::format("{} {} (line {}, {})", i == 0 ? "" : ",",
                           d.label.empty() ? std::string("unlabelled") : fmt::format("'{}'", d.label), d.line, d.column);
  }
  appendWrapped(out, dropped, kWidth, 2);
}

}  // namespace

void metaText(const MetaReport& report, Sink& sink) {
  const MetaResult& pooled = report.pooled;
  // The width is given to the sink before anything is written.
  sink.wrapLines(kWidth);
  std::string& out = sink.text;
  appendWrapped(out, fmt::format("Meta-analysis of {} {} from {}", pooled.k, pooled.k == 1 ? "study" : "studies",
                                 report.source),
                kWidth, 2);
  // A zero-cell rule, when set, is named with both its text and its option, even when its value is
  // zero.
  out += fmt::format("{} groups x {} genotypes", report.groups, report.genotypes);
  if (report.zero)
    out += fmt::format(", zero cells: {} ({})", zeroRuleText(*report.zero), zeroRuleOption(*report.zero));
  out += "\n";
  writeColumns(out, report);
  out += "\n";
  // The study table comes first, then the pooled models, heterogeneity and checks, and finally the
  // methods paragraph.
  writeStudies(sink, report);
  writePooled(out, pooled, report.checks);
  heterogeneityBlock(out, pooled);
  writeChecks(sink, report);
  // The methods sentence is wrapped with no indent, and the interval level and weight units are
  // appended to it.
  appendWrapped(out, methodsText(report) + " Intervals are " + ciHeader(pooled.level) + "s; W: weights in percent.",
                kWidth, 0);
}

std::string studyText(const StudyReport& report) {
  const StudyEstimate& s = report.estimate;
  // Unlike metaText, the zero-cell rule is mentioned only when it adds a positive value.
  std::string out = fmt::format("Study of {} groups x {} genotypes, n = {}{}\n\n", report.groups, report.genotypes,
                                total(s.n),
                                report.zero && report.zero->value > 0
                                    ? fmt::format(" (zero cells: {})", zeroRuleText(*report.zero))
                                    : "");
  // Every row here is a plain text, so columns keep their usual format; only the ORG row fills the
  // interval column.
  TextTable table({"Statistic", "Value", ciHeader(report.level)});
  table.add({"Concordant pairs C", total(s.concordant), ""});
  table.add({"Discordant pairs D", total(s.discordant), ""});
  table.add({"Gamma", fixed(s.gamma, 6), ""});
  table.add({"SE(gamma)", fixed(s.seGamma, 6), ""});
  table.add({"ORG", fixed(s.org, 6), interval(fixed(s.lower, 6), fixed(s.upper, 6))});
  table.add({"ln ORG", fixed(s.lnOrg, 6), ""});
  table.add({"SE(ln ORG)", fixed(s.seLnOrg, 6), ""});
  table.add({"z", fixed(s.z, 4), ""});
  table.add({"p", pValue(s.p), ""});
  table.write(out);
  out += '\n';
  appendWrapped(out,
                "Methods: ORG = C/D (concordant over discordant pairs of subjects from different groups) with "
                "the asymptotic SE of Goodman-Kruskal gamma; limits exp(ln ORG -/+ z SE(ln ORG)); z and p test "
                "ORG = 1.",
                kWidth, 0);
  return withinWidth(out, kWidth);
}

namespace {

// The sentence naming the checks' methods, appended to the methods line.
std::string checksMethodsText(const CheckResults& c, const std::optional<analysis::ZeroRule>& zero) {
  std::string text;
  // Each clause starts with a space and ends its own sentence, so they can follow the main methods
  // sentence in any combination.
  if (!c.hwe.empty())
    text += " Hardy-Weinberg: exact test of Wigginton, Cutler and Abecasis (2005)" +
            std::string(c.options.hweMidP ? " with its mid-p value (Graffelman and Moreno 2013)" : "") +
            " and Pearson's chi-squared test on 1 df, deviation at p < 0.05; MAF: minor allele frequency.";
  if (c.options.model)
    text += fmt::format(" Genetic-model odds ratios with Woolf's standard error, zero cells: {}.",
                        zeroRuleText(modelZeroRule(zero)));
  // A single sentence covers any of the three sensitivity analyses that ran.
  if (c.options.leaveOneOut || c.options.cumulative || c.subgroups)
    text += " Leave-one-out, cumulative and subgroup results are random-effects pools of those studies.";
  if (c.subgroups)
    text += " Subgroup differences: Cochran's Q between the subgroups' pooled estimates on (subgroups - 1) df.";
  if (c.options.mantelHaenszel)
    text += " Mantel-Haenszel fixed effect with the Robins-Breslow-Greenland variance, 0.5 added to each cell of a "
            "2 x 2 table with a zero cell, tables without information left out.";
  if (!c.modelSet.empty())
    text += " Model table: random effects when Cochran's Q has p < 0.10 or I^2 > 50%, fixed effects otherwise.";
  if (c.trimFill)
    text += " Trim-and-fill: Duval and Tweedie (2000), the missing side from the sign of the slope of ln ORG on SE.";
  if (c.credibilityFixed)
    text += " Credibility: false-positive report probability (Wacholder et al. 2004) and Bayesian false-discovery "
            "probability (Wakefield 2007) from the Wald z of each pooled estimate.";
  if (c.egger) text += " Egger's test: least squares of ln ORG / SE on 1 / SE, t on k - 2 df.";
  if (c.begg) text += " Begg's test: Kendall's tau between the standardised effects and their variances.";
  return text;
}

}  // namespace

std::string methodsText(const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  std::string text = "Methods: per study, ORG = C/D (concordant over discordant pairs) with the "
                     "asymptotic SE of Goodman-Kruskal gamma";
  if (report.zero && report.zero->value > 0) text += fmt::format(", zero cells: {}", zeroRuleText(*report.zero));
  text += fmt::format("; inverse-variance fixed effects; random effects with tau^2 by {}",
                      analysis::methodName(pooled.method));
  if (pooled.hksj) {
    // The HKSJ variance uses t on k - 1 df; the ad hoc variant adds its floor clause.
    text += fmt::format(" and the Hartung-Knapp-Sidik-Jonkman variance with t on {} df", pooled.k - 1);
    if (report.options.hksjAdhoc) text += ", never below the ordinary variance";
  }
  // The Q-profile clause appears only with at least two studies.
  if (pooled.k >= 2) text += "; Q-profile intervals for tau^2, I^2 and H^2";
  if (pooled.prediction) {
    // The prediction interval's t uses k - 2 df.
    text += fmt::format("; prediction interval from t on {} df (Higgins, Thompson and Spiegelhalter 2009)",
                        pooled.k - 2);
  }
  // The pooling sentence is closed with a period before the checks' sentences are appended.
  return text + "." + checksMethodsText(report.checks, report.zero);
}

}  // namespace ploverix::cli
