// The CSV renderer: RFC 4180 with a header row; missing values are NA, which
// R's read.csv and pandas' read_csv both read as missing without options.
// Every cell is filled by its column's name; one function per concept (a
// study row, a pooled estimate, a pooled subset's heterogeneity, a test).
#include <array>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/format.h"
#include "cli/internal.h"

namespace ploverix::cli {

namespace {

using analysis::MetaResult;
using analysis::PooledEstimate;
using analysis::StudyEstimate;
using format::csvNumber;
using format::csvText;

// The columns every output has, then those of the checks.
// An array, not a vector: nothing may allocate before main, where running out
// of memory is the documented message rather than an abort.
constexpr std::array<std::string_view, 17> kBaseColumns = {
    "type", "label", "line",   "n", "C",        "D", "gamma",        "se_gamma",     "org",
    "lower", "upper", "ln_org", "se_ln_org", "z", "p", "weight_fixed", "weight_random"};

// A table's columns, and rows of cells that start as NA and are set by name.
class CsvTable {
 public:
  using Row = std::vector<std::string>;

  // The column list is fixed here once and sets every row's width and cell order. Each option flag
  // appends its group after the base columns. The columns are string_views into kBaseColumns and
  // into string literals, which have static storage, so they stay valid for the table's life.
  explicit CsvTable(const CheckOptions& o, bool orderColumn) : columns_(kBaseColumns.begin(), kBaseColumns.end()) {
    if (o.subgroups) add({"subgroup"});
    if (orderColumn) add({"order_value"});
    if (o.hwe) add({"hwe_n", "hwe_maf", "hwe_chi2", "hwe_p_chi2", "hwe_p_exact", "hwe_p_mid", "hwe_deviates"});
    if (o.model) add({"model_or", "model_lower", "model_upper", "model_ln_or", "model_se_ln_or", "model_corrected"});
    // Added without `once`, so on this path the size-and-heterogeneity columns come in the order
    // k, Q, Q_df, Q_p, I2, tau2.
    if (o.model || o.excludeHweDeviating || o.leaveOneOut || o.cumulative || o.subgroups)
      add({"k", "Q", "Q_df", "Q_p", "I2", "tau2"});
    if (o.egger || o.begg || o.subgroups) add({"estimate", "se", "statistic", "df"});
    // Added whatever the options, so even a table built from CheckOptions{} has these four columns
    // after the base columns.
    add({"studies", "subjects", "cases", "controls"});
    if (o.modelSet != CheckOptions::ModelSet::None) add({"model", "chosen"});
    if (o.trimFill) add({"mirror_of"});
    if (o.credibility) add({"prior", "fprp", "log10_fprp", "bfdp", "log10_bfdp", "power"});
    // With `once`, names already present are skipped. With o.model set, the earlier group already
    // added all six names, so nothing is added here. With only o.trimFill set, this appends Q,
    // Q_df, Q_p, I2, tau2, k in that order, after mirror_of.
    if (o.model || o.modelSet != CheckOptions::ModelSet::None || o.trimFill) add({"Q", "Q_df", "Q_p", "I2", "tau2", "k"}, true);
  }

  // A row of NA with its type and label.
  Row row(std::string_view type, std::string_view label) const {
    // One cell per column, all "NA", so a writer fills only the columns it knows and every other
    // column reads as missing.
    Row cells(columns_.size(), "NA");
    set(cells, "type", std::string(type));
    set(cells, "label", csvText(label));
    return cells;
  }

  // Sets the cell of `column`, which the table must have.
  void set(Row& row, std::string_view column, std::string value) const {
    // A linear search by name, repeated on every set call.
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (columns_[c] == column) {
        row[c] = std::move(value);
        return;
      }
    }
    // A missing column is a programming error, not bad input. Each writer must set only columns
    // that the options made the constructor add, or check with has first.
    throw std::logic_error("no CSV column " + std::string(column));
  }
  // Numbers go through csvNumber, so every numeric cell shares one formatting rule.
  void set(Row& row, std::string_view column, double value) const { set(row, column, csvNumber(value)); }
  bool has(std::string_view column) const {
    // Lets a writer shared across option sets, such as mantelHaenszelRow, skip columns the table
    // may lack instead of throwing.
    return std::find(columns_.begin(), columns_.end(), column) != columns_.end();
  }

  // The header is the column names themselves, joined like a data row.
  void writeHeader(Sink& out) const { writeLine(out, {columns_.begin(), columns_.end()}); }
  void write(Sink& out, const Row& row) const { writeLine(out, {row.begin(), row.end()}); }

 private:
  // With `once`, only the names the table lacks.
  void add(std::initializer_list<std::string_view> names, bool once = false) {
    for (const std::string_view name : names)
      if (!once || std::find(columns_.begin(), columns_.end(), name) == columns_.end()) columns_.push_back(name);
  }
  // Cells are joined with commas exactly as they stand. Any quoting must already be in the cell
  // text, as csvText gives it for labels.
  static void writeLine(Sink& out, const std::vector<std::string_view>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) out.text += ',';
      out.text += cells[c];
    }
    out.text += '\n';
    // spill is called after every complete line, so the sink is only ever handed whole rows.
    out.spill();
  }
  std::vector<std::string_view> columns_;
};

using Row = CsvTable::Row;

// Input lines are numbered from 1. A value of 0 or below means the row comes from no input line
// and reads NA, which is why the pooled writers pass 0.
std::string lineCell(std::int64_t line) { return line > 0 ? std::to_string(line) : "NA"; }

// ---------------------------------------------------------------------------
// Concepts.

void setStudy(const CsvTable& t, Row& row, std::int64_t line, const StudyEstimate& s) {
  // The twelve study numbers below are all set through the double overload of set.
  t.set(row, "line", lineCell(line));
  const std::pair<std::string_view, double> cells[] = {
      {"n", s.n},     {"C", s.concordant}, {"D", s.discordant}, {"gamma", s.gamma},   {"se_gamma", s.seGamma},
      {"org", s.org}, {"lower", s.lower},  {"upper", s.upper},  {"ln_org", s.lnOrg}, {"se_ln_org", s.seLnOrg},
      {"z", s.z},     {"p", s.p}};
  for (const auto& [column, value] : cells) t.set(row, column, value);
}

// A pooled estimate in the study columns: ORG, limits, ln ORG, its SE, the
// test statistic and p.
void setEstimate(const CsvTable& t, Row& row, const PooledEstimate& e) {
  // Pooled estimates are held on the log scale, so the ORG and its limits are exponentiated here.
  // For example, an estimate of 0 with limits -0.2 and 0.3 gives org 1, lower about 0.819 and
  // upper about 1.350. se_ln_org stays on the log scale.
  const std::pair<std::string_view, double> cells[] = {
      {"org", std::exp(e.estimate)}, {"lower", std::exp(e.lower)}, {"upper", std::exp(e.upper)},
      {"ln_org", e.estimate},        {"se_ln_org", e.se},          {"z", e.statistic},
      {"p", e.p}};
  for (const auto& [column, value] : cells) t.set(row, column, value);
}

// A pooled subset's size and heterogeneity.
void setHeterogeneity(const CsvTable& t, Row& row, const MetaResult& r) {
  const analysis::Heterogeneity& h = r.heterogeneity;
  // k is written as an integer string, not through csvNumber. Every column set here must exist, so
  // a fitRow needs one of the options that adds them in the constructor.
  t.set(row, "k", std::to_string(r.k));
  const std::pair<std::string_view, double> cells[] = {
      {"Q", h.Q}, {"Q_df", h.df}, {"Q_p", h.p}, {"I2", h.I2}, {"tau2", r.tau2}};
  // tau2 comes from the result itself rather than from its Heterogeneity record.
  for (const auto& [column, value] : cells) t.set(row, column, value);
}

// The numbers behind a pooled result.
void setCounts(const CsvTable& t, Row& row, const analysis::PoolCounts& c) {
  // The study count is written as an integer string; the other three counts go through the double
  // overload.
  t.set(row, "studies", std::to_string(c.studies));
  t.set(row, "subjects", c.subjects);
  t.set(row, "cases", c.cases);
  t.set(row, "controls", c.controls);
}

// A pooled subset's row: the random-effects estimate (the odds ratio for a
// genetic model) and its heterogeneity.
Row fitRow(const CsvTable& t, std::string_view type, std::string_view label, std::int64_t line, const MetaResult& r,
           const PooledEstimate& e) {
  // Callers pass the fixed or the random member of the same MetaResult as e. k, the heterogeneity
  // and the counts always come from r.
  Row row = t.row(type, label);
  t.set(row, "line", lineCell(line));
  setEstimate(t, row, e);
  setHeterogeneity(t, row, r);
  setCounts(t, row, r.counts);
  return row;
}

// A test's row: its p, statistic and df.
Row testRow(const CsvTable& t, std::string_view type, std::string_view label, double p, double statistic,
            double df) {
  // A test row fills only p, statistic and df; the estimate columns stay NA.
  Row row = t.row(type, label);
  t.set(row, "p", p);
  // statistic and df exist only when Egger, Begg or subgroups are on, and those are the checks
  // that build test rows.
  t.set(row, "statistic", statistic);
  t.set(row, "df", df);
  return row;
}

// The checks' cells of study i.
void setStudyChecks(const CsvTable& t, Row& row, const CheckResults& c, std::size_t i) {
  // Each check vector is either empty, when its check was not run, or indexed like the studies. So
  // i must be a valid index into every non-empty one.
  if (!c.subgroupOf.empty()) t.set(row, "subgroup", csvText(c.subgroupOf[i]));
  if (!c.orderValues.empty()) t.set(row, "order_value", c.orderValues[i]);
  if (!c.hwe.empty()) {
    const analysis::HardyWeinberg& h = c.hwe[i];
    const std::pair<std::string_view, double> cells[] = {{"hwe_n", h.n},           {"hwe_maf", h.maf},
                                                          {"hwe_chi2", h.chi2},     {"hwe_p_chi2", h.pChi2},
                                                          {"hwe_p_exact", h.pExact}, {"hwe_p_mid", h.pMid}};
    for (const auto& [column, value] : cells) t.set(row, column, value);
    // Flags are written as TRUE and FALSE rather than as numbers.
    t.set(row, "hwe_deviates", h.deviates ? "TRUE" : "FALSE");
  }
  if (!c.modelStudies.empty()) {
    const analysis::ModelOddsRatio& m = c.modelStudies[i];
    const std::pair<std::string_view, double> cells[] = {{"model_or", m.oddsRatio},  {"model_lower", m.lower},
                                                          {"model_upper", m.upper},   {"model_ln_or", m.lnOr},
                                                          {"model_se_ln_or", m.seLnOr}};
    for (const auto& [column, value] : cells) t.set(row, column, value);
    t.set(row, "model_corrected", m.corrected ? "TRUE" : "FALSE");
  }
}

// ---------------------------------------------------------------------------
// Sections.

void writeStudies(Sink& out, const CsvTable& t, const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  // One row per study, in report order; the fixed and random weights are indexed by the same i as
  // the studies.
  for (std::size_t i = 0; i < report.studyCount(); ++i) {
    Row row = t.row("study", report.label(i));
    setStudy(t, row, report.lines[i], report.study(i));
    t.set(row, "weight_fixed", pooled.fixed.weights[i]);
    t.set(row, "weight_random", pooled.random.weights[i]);
    setStudyChecks(t, row, report.checks, i);
    t.write(out, row);
  }
}

// The pooled rows: each model's own weight column holds 100 (percent).
// A Mantel-Haenszel row: its estimate, heterogeneity and counts.
Row mantelHaenszelRow(const CsvTable& t, std::string_view type, std::string_view label,
                      const analysis::MantelHaenszel& m) {
  Row row = t.row(type, label);
  // A Mantel-Haenszel row always takes its estimate from the fixed member.
  setEstimate(t, row, m.fixed);
  // Its own size and heterogeneity where the table has their columns: k
  // counts the tables pooled, those without information left out.
  if (t.has("k")) {
    t.set(row, "k", std::to_string(m.counts.studies));
    const std::pair<std::string_view, double> cells[] = {{"Q", m.Q}, {"Q_df", m.df}, {"Q_p", m.pQ}, {"I2", m.I2}};
    for (const auto& [column, value] : cells) t.set(row, column, value);
  }
  setCounts(t, row, m.counts);
  return row;
}

// Row order is fixed effects, the optional Mantel-Haenszel fixed row, random effects, then the
// optional prediction interval.
void writePooled(Sink& out, const CsvTable& t, const MetaResult& pooled, const CheckResults& c) {
  Row fixed = t.row("fixed", "Fixed effects");
  setEstimate(t, fixed, pooled.fixed);
  // Each pooled row fills only its own model's weight column with 100; the other weight column
  // stays NA.
  t.set(fixed, "weight_fixed", 100.0);
  setCounts(t, fixed, pooled.counts);
  t.write(out, fixed);
  if (c.mantelHaenszel)
    t.write(out, mantelHaenszelRow(t, "fixed_mh", "Fixed effects (Mantel-Haenszel)", *c.mantelHaenszel));
  Row random = t.row("random", "Random effects (" + format::randomName(pooled) + ")");
  setEstimate(t, random, pooled.random);
  t.set(random, "weight_random", 100.0);
  setCounts(t, random, pooled.counts);
  t.write(out, random);
  // The prediction row carries only its exponentiated limits; org, p and the rest stay NA.
  if (pooled.prediction) {
    Row prediction = t.row("prediction", "Prediction interval");
    t.set(prediction, "lower", std::exp(pooled.prediction->lower));
    t.set(prediction, "upper", std::exp(pooled.prediction->upper));
    t.write(out, prediction);
  }
}

void writeSubsets(Sink& out, const CsvTable& t, const MetaReport& report) {
  const CheckResults& c = report.checks;
  // The random-effects method name is taken once from the main pooled result and reused in every
  // subset label below.
  const std::string method = format::randomName(report.pooled);
  if (c.withoutDeviating) {
    const MetaResult& w = *c.withoutDeviating;
    t.write(out, fitRow(t, "hwe_excluded_fixed", "Fixed effects without the studies deviating from HWE", 0, w, w.fixed));
    t.write(out, fitRow(t, "hwe_excluded_random",
                        "Random effects (" + method + ") without the studies deviating from HWE", 0, w, w.random));
  }
  if (c.modelPooled) {
    const MetaResult& m = *c.modelPooled;
    const std::string name = format::capitalised(analysis::modelName(*c.options.model)) + " model";
    t.write(out, fitRow(t, "model_fixed", name + ", fixed effects", 0, m, m.fixed));
    if (c.modelMantelHaenszel)
      t.write(out, mantelHaenszelRow(t, "model_fixed_mh", name + ", fixed effects (Mantel-Haenszel)",
                                     *c.modelMantelHaenszel));
    t.write(out, fitRow(t, "model_random", name + ", random effects (" + method + ")", 0, m, m.random));
  }
  if (c.options.leaveOneOut) {
    // Row i carries study i's label and input line, so these rows follow the study order.
    SensitivityRows rows(report, SensitivityRows::Kind::LeaveOneOut);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const MetaResult& r = rows[i];
      t.write(out, fitRow(t, "leave_one_out", report.label(i), report.lines[i], r, r.random));
    }
  }
  // The cumulative rows are built whether or not cumulative output is on; only the loop condition
  // decides whether any row is written.
  SensitivityRows rows(report, SensitivityRows::Kind::Cumulative);
  for (std::size_t j = 0; c.options.cumulative && j < rows.size(); ++j) {
    // Cumulative rows follow c.order, which maps position j to a study index. With order {2, 0,
    // 1}, the first row carries the label and line of study 2.
    const std::size_t study = c.order[j];
    const MetaResult& r = rows[j];
    Row row = fitRow(t, "cumulative", report.label(study), report.lines[study], r, r.random);
    if (!c.orderColumn.empty()) t.set(row, "order_value", c.orderValues[study]);
    t.write(out, row);
  }
}

// The kit's rows: every model's pools, the filled studies and the adjusted
// pools of trim-and-fill, the credibility of each pooled estimate.
void writeKit(Sink& out, const CsvTable& t, const MetaReport& report) {
  const CheckResults& c = report.checks;
  for (const analysis::ModelPool& m : c.modelSet) {
    // A pool without a genetic model is labelled "org".
    const std::string name = m.model ? analysis::modelName(*m.model) : "org";
    // Each model gives two rows from the same fit, fixed first and then random.
    for (const bool random : {false, true}) {
      Row row = fitRow(t, random ? "model_set_random" : "model_set_fixed", name, 0, m.fit,
                       random ? m.fit.random : m.fit.fixed);
      t.set(row, "model", name);
      // Under --fixed MH the Mantel-Haenszel row below is the fixed effects chosen.
      const bool chosen = random ? m.randomChosen : !m.randomChosen && !(c.options.mantelHaenszel && m.mantelHaenszel);
      // With randomChosen false and no Mantel-Haenszel option, the fixed row reads TRUE. With the
      // option on and an MH pool present, the fixed row reads FALSE and the MH row below reads
      // TRUE.
      t.set(row, "chosen", chosen ? "TRUE" : "FALSE");
      t.write(out, row);
    }
    if (m.mantelHaenszel) {
      Row row = mantelHaenszelRow(t, "model_set_fixed_mh", name, *m.mantelHaenszel);
      t.set(row, "model", name);
      // Taken with the rule above, exactly one of each model's rows reads TRUE. That is the random
      // row when randomChosen is set, and otherwise the fixed or the MH row.
      t.set(row, "chosen", !m.randomChosen && c.options.mantelHaenszel ? "TRUE" : "FALSE");
      t.write(out, row);
    }
  }
  if (c.trimFill) {
    for (const analysis::FilledStudy& f : c.trimFill->filled) {
      // Only the ORG, its log, the SE and mirror_of are set for a filled study; the other cells
      // stay NA.
      Row row = t.row("trim_fill_study", "Filled: mirror of " + report.label(f.mirrorOf));
      t.set(row, "org", std::exp(f.lnOrg));
      t.set(row, "ln_org", f.lnOrg);
      t.set(row, "se_ln_org", f.seLnOrg);
      t.set(row, "mirror_of", csvText(report.label(f.mirrorOf)));
      t.write(out, row);
    }
    const MetaResult& a = c.trimFill->adjusted;
    t.write(out, fitRow(t, "trim_fill_fixed", "Trim-and-fill, fixed effects", 0, a, a.fixed));
    t.write(out, fitRow(t, "trim_fill_random", "Trim-and-fill, random effects", 0, a, a.random));
  }
  // Each prior gives one row. power and z belong to the whole estimate and are repeated on every
  // prior's row.
  const auto credibilityRows = [&](std::string_view type, const analysis::Credibility& cr) {
    for (const analysis::PriorCredibility& r : cr.rows) {
      // The label uses csvNumber of the prior, so it matches the prior column's text.
      Row row = t.row(type, "Prior " + csvNumber(r.prior));
      const std::pair<std::string_view, double> cells[] = {
          {"prior", r.prior}, {"fprp", r.fprp}, {"log10_fprp", r.log10Fprp}, {"bfdp", r.bfdp},
          {"log10_bfdp", r.log10Bfdp}, {"power", cr.power}, {"z", cr.z}};
      for (const auto& [column, value] : cells) t.set(row, column, value);
      t.write(out, row);
    }
  };
  if (c.credibilityFixed) credibilityRows("credibility_fixed", *c.credibilityFixed);
  if (c.credibilityRandom) credibilityRows("credibility_random", *c.credibilityRandom);
}

void writeTests(Sink& out, const CsvTable& t, const CheckResults& c) {
  if (c.subgroups) {
    const analysis::SubgroupAnalysis& s = *c.subgroups;
    // One random-effects row per subgroup comes first, then the two tests of differences, random
    // before fixed.
    for (std::size_t g = 0; g < s.names.size(); ++g) {
      Row row = fitRow(t, "subgroup", s.names[g], 0, s.fits[g], s.fits[g].random);
      t.set(row, "subgroup", csvText(s.names[g]));
      t.write(out, row);
    }
    t.write(out, testRow(t, "subgroup_test", "Test of subgroup differences (random effects)", s.random.p,
                         s.random.Q, s.random.df));
    t.write(out, testRow(t, "subgroup_test_fixed", "Test of subgroup differences (fixed effects)", s.fixed.p,
                         s.fixed.Q, s.fixed.df));
  }
  if (c.egger) {
    const analysis::EggerTest& e = *c.egger;
    Row row = testRow(t, "egger", "Egger's regression test (intercept)", e.p, e.t, e.df);
    t.set(row, "estimate", e.intercept);
    t.set(row, "se", e.se);
    t.write(out, row);
  }
  if (c.begg) {
    const analysis::BeggTest& b = *c.begg;
    // No df is passed for Begg's test (NaN). Its Kendall's tau goes in the estimate column and its
    // score in statistic.
    Row row = testRow(t, "begg",
                      b.exact ? "Begg's rank correlation test (Kendall's tau, exact p)"
                              : "Begg's rank correlation test (Kendall's tau, normal approximation)",
                      b.p, b.score, NAN);
    t.set(row, "estimate", b.tau);
    t.write(out, row);
  }
}

}  // namespace

void metaCsv(const MetaReport& report, Sink& out) {
  // The columns come from the check options and from whether an order column exists. That one
  // table then sizes every row in every section.
  const CsvTable table(report.checks.options, !report.checks.orderColumn.empty());
  // Sections are written in a fixed order: header, studies, pooled rows, subsets, tests, then the
  // kit's rows.
  table.writeHeader(out);
  writeStudies(out, table, report);
  writePooled(out, table, report.pooled, report.checks);
  writeSubsets(out, table, report);
  writeTests(out, table, report.checks);
  writeKit(out, table, report);
}

std::string studyCsv(const StudyReport& report) {
  // A single study uses CheckOptions{} and no order column, so it shares the meta table's layout
  // for the same options.
  const CsvTable table(CheckOptions{}, false);
  Sink out;
  table.writeHeader(out);
  Row row = table.row("study", "");
  setStudy(table, row, 0, report.estimate);
  table.write(out, row);
  // Returns the text gathered in this local sink.
  return std::move(out.text);
}

}  // namespace ploverix::cli
