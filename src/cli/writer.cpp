// The text, CSV and JSON writers. Each takes one report and writes it whole;
// a new section (a sensitivity analysis, a bias test) is one more function
// called from writeMeta and one more member of MetaReport.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/internal.h"

namespace ploverix::cli {

namespace {

using analysis::MetaResult;
using analysis::PooledEstimate;
using analysis::StudyEstimate;
using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Numbers as people read them.

// A value with `decimals` decimals, "NA" when it is not a number.
std::string fixed(double value, int decimals) {
  // NaN and infinities get fixed words, so every text column spells them the same way. For
  // example, fixed(1.23456, 3) gives "1.235" and fixed(NaN, 2) gives "NA".
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  return fmt::format("{:.{}f}", value, decimals);
}

// An ORG or a limit: three decimals, or four significant digits for values
// far from 1 in either direction.
std::string ratio(double value) {
  // Non-finite values go through fixed, which turns them into "NA", "Inf" or "-Inf" whatever the
  // number of decimals.
  if (std::isnan(value) || std::isinf(value)) return fixed(value, 0);
  // Values of magnitude below 0.01 or at or above 10000 switch to scientific notation with three
  // decimals. For example, 0.005 gives "5.000e-03" and 25000 gives "2.500e+04". Zero is excluded
  // from this rule, so it prints as "0.000" and not "0.000e+00".
  if (value != 0 && (std::fabs(value) < 0.01 || std::fabs(value) >= 1e4)) return fmt::format("{:.3e}", value);
  // Everything between 0.01 and 10000 gets three decimals: 1.5 becomes "1.500" and 0.01 becomes
  // "0.010".
  return fixed(value, 3);
}

// Four decimals, so 0.03 gives "0.0300". NaN gives "NA". Anything below 1e-4 collapses to
// "<0.0001", and pClause detects that case by its leading '<'.
std::string pValue(double p) {
  if (std::isnan(p)) return "NA";
  if (p < 1e-4) return "<0.0001";
  return fmt::format("{:.4f}", p);
}

// "p = 0.1234" in running text, or "p < 0.0001" where the value is that small.
std::string pClause(double p) {
  const std::string value = pValue(p);
  // Splits "<0.0001" into its sign and its number so that the clause reads "p < 0.0001". Every
  // other result, including "NA", gets the prefix "p = ".
  return value.front() == '<' ? "p " + value.substr(0, 1) + " " + value.substr(1) : "p = " + value;
}

// A count total: whole numbers as such, others with two decimals.
std::string total(double value) {
  // Whole values print without decimals, so 12.0 gives "12". The 1e15 bound sends very large
  // values, where every double is whole, to the two-decimal path. A fractional count such as 12.5
  // gives "12.50".
  if (value == std::floor(value) && std::fabs(value) < 1e15) return fmt::format("{:.0f}", value);
  return fixed(value, 2);
}

// One decimal and a percent sign: 42.123 gives "42.1%". NaN gives a plain "NA" with no percent
// sign.
std::string percent(double value) { return std::isnan(value) ? "NA" : fmt::format("{:.1f}%", value); }

// Brackets two limits that are already formatted: interval("0.812", "1.530") gives "[0.812,
// 1.530]".
std::string interval(const std::string& lower, const std::string& upper) { return "[" + lower + ", " + upper + "]"; }

// The level as people write it: 95, 99.5.
std::string levelText(double level) { return fmt::format("{}%", level); }

// Cuts a label to `width` code points, marking the cut with "~".
std::string fitLabel(const std::string& label, std::size_t width) {
  // Width is measured in code points by displayWidth, so a label that already fits is returned
  // unchanged.
  if (displayWidth(label) <= width) return label;
  std::string cut;
  std::size_t shown = 0;
  // The loop stops one code point short of `width` to leave room for the "~". With width 10,
  // "Smith et al. 2010" keeps "Smith et " and returns "Smith et ~", which is exactly 10 wide.
  for (std::size_t i = 0; i < label.size() && shown + 1 < width;) {
    std::size_t length = 1;
    while (i + length < label.size() && (static_cast<unsigned char>(label[i + length]) & 0xC0) == 0x80) ++length;
    cut.append(label, i, length);
    i += length;
    ++shown;
  }
  return cut + "~";
}

// An aligned table: the first column left-aligned, the others right-aligned,
// two blanks between columns.
class Table {
 public:
  // The header is stored as row 0, so it is measured and printed with the same column widths as
  // the data rows.
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  // Writes the table, cutting the first column so that a line fits in
  // `maxWidth` characters when it can.
  void write(std::ostream& out, std::size_t maxWidth) const {
    // The column count comes from the header. Each width is the widest cell of that column across
    // the header and all rows.
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
    std::size_t others = 0;
    // Each column after the first costs its own width plus the two blanks that separate it from
    // the column before.
    for (std::size_t c = 1; c < widths.size(); ++c) others += widths[c] + 2;
    constexpr std::size_t kNarrowestLabel = 10;
    // Only the label column shrinks. With maxWidth 80, other columns totalling 60 and a 30-wide
    // label, the label column becomes 20. With the others at 75 it stays at the floor of 10, and
    // the line runs past 80. The min keeps the unsigned subtraction from wrapping when the others
    // alone exceed maxWidth.
    if (widths[0] + others > maxWidth) widths[0] = std::max(kNarrowestLabel, maxWidth - std::min(maxWidth, others));
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        // Only first-column cells are cut. A cut label is exactly widths[0] code points wide, so
        // its padding comes out as zero.
        const std::string cell = c == 0 ? fitLabel(row[c], widths[0]) : row[c];
        // Padding is counted in code points, so a label with multibyte letters lines up with an
        // ASCII one.
        const std::string pad(widths[c] - displayWidth(cell), ' ');
        if (c == 0) {
          line += cell + pad;
        } else {
          // Right alignment: the two-blank separator comes first, then the padding, then the cell.
          line += "  " + pad + cell;
        }
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// Writes `text` wrapped at `width` columns, continuation lines indented by
// `indent` blanks.
void writeWrapped(std::ostream& out, const std::string& text, std::size_t width, std::size_t indent) {
  // column counts only what this call writes. Callers that print a prefix first must therefore
  // pass a width reduced by that prefix.
  std::size_t column = 0;
  std::size_t start = 0;
  bool firstWord = true;
  while (start < text.size()) {
    // Words are split on single blanks. Consecutive blanks produce empty words, which the check
    // below skips so they never print.
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // The first word never breaks the line, and a word wider than the width prints whole on a line
    // of its own. Example: width 10 and "aaaa bbbb cccc". After "aaaa bbbb" the column is 9, and 9
    // + 1 + 4 > 10, so "cccc" goes on a new line after `indent` blanks.
    if (!firstWord && column + 1 + displayWidth(word) > width) {
      out << '\n' << std::string(indent, ' ');
      // The continuation indent counts toward the width of the new line.
      column = indent;
    } else if (!firstWord) {
      out << ' ';
      ++column;
    }
    out << word;
    column += displayWidth(word);
    firstWord = false;
  }
  // The output always ends with a newline, even when the text was empty or all blanks.
  out << '\n';
}

// Declared here because methodsText, just below, appends the checks' sentences whose function is
// defined later in the file.
std::string checksMethodsText(const MetaReport& report);

// "Q = ..., df = ..., p = ..., I^2 = ..., tau^2 = ..." of a pooling.
std::string heterogeneitySummary(const MetaResult& m) {
  // Used by the text sections that summarise a pooled subset: Q with two decimals, df as a whole
  // number, the p clause, I^2 as a percent and tau^2 with four decimals.
  return "Q = " + fixed(m.heterogeneity.Q, 2) + ", df = " + fixed(m.heterogeneity.df, 0) + ", " +
         pClause(m.heterogeneity.p) + ", I^2 = " + percent(m.heterogeneity.I2) + ", tau^2 = " + fixed(m.tau2, 4);
}

// The sentence naming every method the report used.
std::string methodsText(const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  std::string text = "Methods: per study, ORG = C/D (concordant over discordant pairs) with the "
                     "asymptotic SE of Goodman-Kruskal gamma";
  // A zeroAdd of zero or less leaves out the clause, matching the heading line of writeMetaText.
  if (report.zeroAdd > 0) text += fmt::format(", {} added to zero counts", report.zeroAdd);
  text += fmt::format("; inverse-variance fixed effects; random effects with tau^2 by {}",
                      analysis::methodName(pooled.method));
  if (pooled.hksj) {
    // HKSJ uses k - 1 degrees of freedom, so eight studies give t on 7 df.
    text += fmt::format(" and the Hartung-Knapp-Sidik-Jonkman variance with t on {} df", pooled.k - 1);
  }
  // The sentence about the tau^2, I^2 and H^2 intervals needs at least two studies.
  if (pooled.k >= 2) text += "; Q-profile intervals for tau^2, I^2 and H^2";
  if (pooled.prediction) {
    // The prediction interval uses k - 2 degrees of freedom, for example 6 with eight studies. The
    // clause appears only when pooled.prediction holds a value.
    text += fmt::format("; prediction interval from t on {} df (Higgins, Thompson and Spiegelhalter 2009)",
                        pooled.k - 2);
  }
  text += ".";
  // checksMethodsText starts each of its sentences with a blank, so its output joins straight
  // after this period.
  text += checksMethodsText(report);
  return text;
}

// ---------------------------------------------------------------------------
// The genetic-association checks, in each format.

using analysis::BetweenTest;
using analysis::HardyWeinberg;
using analysis::ModelOddsRatio;

// "2 x 2 contrast" of each model, as the reports name it.
std::string contrastOf(analysis::GeneticModel model) {
  // Maps each genetic model to the 2 x 2 contrast shown in the text heading and in the JSON
  // "contrast" key.
  switch (model) {
    case analysis::GeneticModel::Allelic:
      return "a vs A alleles";
    case analysis::GeneticModel::Dominant:
      return "Aa+aa vs AA";
    case analysis::GeneticModel::Recessive:
      return "aa vs AA+Aa";
    case analysis::GeneticModel::Homozygote:
      return "aa vs AA";
    case analysis::GeneticModel::Heterozygote:
      return "Aa vs AA";
    case analysis::GeneticModel::Overdominant:
      return "Aa vs AA+aa";
  }
  // Reached only for a value outside the listed enumerators. The text heading then shows empty
  // parentheses.
  return "";
}

std::string randomName(const MetaResult& pooled) {
  // A short model label for the section headings: the method code from analysis::methodCode,
  // followed by ", HKSJ" when that variance was used.
  return "random effects, " + std::string(analysis::methodCode(pooled.method)) + (pooled.hksj ? ", HKSJ" : "");
}

std::string capitalised(std::string text) {
  // Upper-cases only an ASCII lowercase first byte. A non-ASCII first letter is left as it is.
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
  return text;
}

// A row of a sensitivity table: ORG and interval of the random effects, k,
// Q, I2 and tau2.
std::vector<std::string> fitRow(std::string name, const MetaResult& r) {
  // Exponentiates the random-effects estimate and limits from the log scale; k, p and the
  // heterogeneity values are printed as stored. The column order matches fitHeader.
  return {std::move(name),
          std::to_string(r.k),
          ratio(std::exp(r.random.estimate)),
          interval(ratio(std::exp(r.random.lower)), ratio(std::exp(r.random.upper))),
          pValue(r.random.p),
          fixed(r.heterogeneity.Q, 2),
          percent(r.heterogeneity.I2),
          fixed(r.tau2, 4)};
}

// Header for fitRow: eight columns, the first named by the caller and the interval column titled
// with the confidence level.
std::vector<std::string> fitHeader(std::string first, const std::string& ci) {
  return {std::move(first), "k", "ORG", ci, "p", "Q", "I^2", "tau^2"};
}

// One clause for a between-subgroup Q test, used for both the random-effects and the fixed-effects
// line.
std::string betweenText(const BetweenTest& t) {
  return "Q = " + fixed(t.Q, 2) + ", df = " + fixed(t.df, 0) + ", " + pClause(t.p);
}

// Writes the check sections in a fixed order: HWE table, HWE exclusion, genetic model,
// leave-one-out, cumulative, subgroups, then the funnel-plot tests. A section is skipped when its
// results are empty or absent, and each section ends with a blank line.
void writeChecksText(std::ostream& out, const MetaReport& report) {
  constexpr std::size_t kWidth = 80;
  const CheckResults& c = report.checks;
  const MetaResult& pooled = report.pooled;
  const std::string ci = levelText(pooled.level) + " CI";

  if (!c.hwe.empty()) {
    // The mid-p option adds a "p mid" column and changes how the heading words the deviation rule.
    const bool mid = c.options.hweMidP;
    writeWrapped(out,
                 std::string("Hardy-Weinberg equilibrium of the controls (exact and chi-squared tests") +
                     (mid ? "; deviation judged by the exact test's mid-p value)" : ")"),
                 kWidth, 2);
    std::vector<std::string> header = {"Study", "n", "MAF", "Chi^2", "p chi^2", "p exact"};
    if (mid) header.push_back("p mid");
    header.push_back("p < 0.05");
    Table table(header);
    // c.hwe runs parallel to report.labels, with one entry per study in file order.
    for (std::size_t i = 0; i < c.hwe.size(); ++i) {
      const HardyWeinberg& h = c.hwe[i];
      std::vector<std::string> row = {report.labels[i], total(h.n), fixed(h.maf, 4), fixed(h.chi2, 3), pValue(h.pChi2),
                                      pValue(h.pExact)};
      if (mid) row.push_back(pValue(h.pMid));
      row.push_back(h.deviates ? "deviates" : "");
      table.add(row);
    }
    table.write(out, kWidth);
    out << '\n';
  }

  // Comparing the kept list with all the studies decides whether anything was excluded.
  if (c.options.excludeHweDeviating && c.hweKept.size() == report.studies.size()) {
    out << "No study's controls deviate from Hardy-Weinberg equilibrium: nothing to exclude.\n\n";
  } else if (c.options.excludeHweDeviating) {
    // The count is the number of studies minus the number kept: 10 studies with 8 kept gives "the
    // 2 studies". The names come from each study's deviates flag.
    const std::size_t omitted = report.studies.size() - c.hweKept.size();
    std::string names;
    for (std::size_t i = 0; i < c.hwe.size(); ++i)
      if (c.hwe[i].deviates) names += (names.empty() ? "" : ", ") + report.labels[i];
    writeWrapped(out,
                 fmt::format("Without the {} {} whose controls deviate from Hardy-Weinberg equilibrium{}", omitted,
                             omitted == 1 ? "study" : "studies", names.empty() ? "" : " (" + names + ")"),
                 kWidth, 2);
    // An empty withoutDeviating means no study was left to pool.
    if (!c.withoutDeviating) {
      out << "  nothing left to pool\n\n";
    } else {
      const MetaResult& w = *c.withoutDeviating;
      Table table({"Model", "k", "ORG", ci, "p"});
      // Adds a five-column row for one estimate of a given fit. k is taken from that fit, so the
      // "without" rows show the reduced count.
      auto row = [&](std::string name, const MetaResult& r, const PooledEstimate& e) {
        table.add({std::move(name), std::to_string(r.k), ratio(std::exp(e.estimate)),
                   interval(ratio(std::exp(e.lower)), ratio(std::exp(e.upper))), pValue(e.p)});
      };
      // Rows alternate between all studies and the reduced set, so each model's two estimates sit
      // next to each other.
      row("Fixed effects, all studies", pooled, pooled.fixed);
      row("Fixed effects, without", w, w.fixed);
      row("Random effects, all studies", pooled, pooled.random);
      row("Random effects, without", w, w.random);
      table.write(out, kWidth);
      // The two blanks are written before writeWrapped, which counts from zero, so it gets kWidth
      // - 2 and the lines stay within 80 columns.
      out << "  ";
      writeWrapped(out,
                   "Without them: " + heterogeneitySummary(w),
                   kWidth - 2, 4);
      out << '\n';
    }
  }

  if (c.options.model) {
    const analysis::GeneticModel model = *c.options.model;
    writeWrapped(out,
                 fmt::format("{} model ({}): odds ratio of cases against controls beside ORG",
                             capitalised(analysis::modelName(model)), contrastOf(model)),
                 kWidth, 2);
    Table table({"Study", "OR", ci, "ORG", ci});
    bool anyCorrected = false;
    for (std::size_t i = 0; i < c.modelStudies.size(); ++i) {
      const ModelOddsRatio& m = c.modelStudies[i];
      const StudyEstimate& s = report.studies[i];
      anyCorrected = anyCorrected || m.corrected;
      // A " +" suffix marks a study whose 2 x 2 table was corrected. The footnote below is written
      // only if at least one study has the mark.
      table.add({report.labels[i] + (m.corrected ? " +" : ""), ratio(m.oddsRatio),
                 interval(ratio(m.lower), ratio(m.upper)), ratio(s.org), interval(ratio(s.lower), ratio(s.upper))});
    }
    // Dereferenced without a check: this section relies on modelPooled being set whenever a
    // genetic model was chosen.
    const MetaResult& mp = *c.modelPooled;
    auto pooledRow = [&](std::string name, const PooledEstimate& model, const PooledEstimate& org) {
      table.add({std::move(name), ratio(std::exp(model.estimate)),
                 interval(ratio(std::exp(model.lower)), ratio(std::exp(model.upper))), ratio(std::exp(org.estimate)),
                 interval(ratio(std::exp(org.lower)), ratio(std::exp(org.upper)))});
    };
    pooledRow("Fixed effects", mp.fixed, pooled.fixed);
    // The random-effects row is labelled with the model pooling's own method code and HKSJ flag.
    pooledRow("Random effects (" + std::string(analysis::methodCode(mp.method)) + (mp.hksj ? ", HKSJ" : "") + ")", mp.random, pooled.random);
    table.write(out, kWidth);
    out << "  ";
    writeWrapped(out,
                 "OR heterogeneity: " + heterogeneitySummary(mp),
                 kWidth - 2, 4);
    if (anyCorrected) {
      out << "  ";
      // A continuation indent of 5 lines the wrapped text up after the "  +: " that starts the
      // footnote.
      writeWrapped(out, "+: a zero cell in the study's 2 x 2 table, so 0.5 was added to each of its four cells.",
                   kWidth - 2, 5);
    }
    out << '\n';
  }

  if (!c.leaveOneOut.empty()) {
    // Row i omits study i, so c.leaveOneOut is indexed like report.labels.
    out << "Leave-one-out (" << randomName(pooled) << ")\n";
    Table table(fitHeader("Omitted", ci));
    for (std::size_t i = 0; i < c.leaveOneOut.size(); ++i) table.add(fitRow(report.labels[i], c.leaveOneOut[i]));
    table.write(out, kWidth);
    out << '\n';
  }

  if (!c.cumulative.empty()) {
    out << "Cumulative (" << randomName(pooled) << "), "
        << (c.orderColumn.empty() ? std::string("in file order") : "by " + c.orderColumn) << '\n';
    std::vector<std::string> header = fitHeader("Added", ci);
    // The ordering value becomes the second column, right after "Added", in the header and in
    // every row.
    if (!c.orderColumn.empty()) header.insert(header.begin() + 1, c.orderColumn);
    Table table(header);
    for (std::size_t j = 0; j < c.cumulative.size(); ++j) {
      // c.order maps cumulative step j to a study index. labels and orderValues are indexed by
      // study, not by step.
      const std::size_t study = c.order[j];
      std::vector<std::string> row = fitRow(report.labels[study], c.cumulative[j]);
      if (!c.orderColumn.empty()) row.insert(row.begin() + 1, fmt::format("{}", c.orderValues[study]));
      table.add(row);
    }
    table.write(out, kWidth);
    out << '\n';
  }

  if (c.subgroups) {
    const analysis::SubgroupAnalysis& s = *c.subgroups;
    out << "Subgroups (" << randomName(pooled) << ", tau^2 within each subgroup)\n";
    Table table(fitHeader("Subgroup", ci));
    for (std::size_t g = 0; g < s.names.size(); ++g) table.add(fitRow(s.names[g], s.fits[g]));
    table.write(out, kWidth);
    // A single subgroup leaves no difference to test, so only the table is written.
    if (s.names.size() < 2) {
      out << "  A single subgroup: no test of differences between subgroups\n\n";
    } else {
      // The fixed-effects test line is indented so its values sit under those of the
      // random-effects line.
      out << "  Test of subgroup differences: " << betweenText(s.random) << " (random effects)\n"
          << "                                " << betweenText(s.fixed) << " (fixed effects)\n\n";
    }
  }

  if (c.egger || c.begg) {
    out << "Funnel-plot asymmetry (small-study effects)\n";
    // Indented paragraphs: the wrapper counts columns from its first word.
    const auto paragraph = [&](const std::string& text) {
      out << "  ";
      writeWrapped(out, text, kWidth - 2, 4);
    };
    if (c.egger) {
      const analysis::EggerTest& e = *c.egger;
      paragraph("Egger's test: intercept = " + fixed(e.intercept, 3) + " (SE " + fixed(e.se, 3) +
                "), t = " + fixed(e.t, 2) + ", df = " + fixed(e.df, 0) + ", " + pClause(e.p));
    }
    if (c.begg) {
      const analysis::BeggTest& b = *c.begg;
      paragraph("Begg's test: Kendall's tau = " + fixed(b.tau, 3) + ", " + pClause(b.p) +
                (b.exact ? " (exact)" : " (normal approximation" + std::string(b.ties ? ", ties corrected)" : ")")));
    }
    // Warnings are printed only inside this section, so they appear only when Egger's or Begg's
    // test ran.
    for (const std::string& warning : c.warnings) paragraph("Warning: " + warning);
    out << '\n';
  }
}

// The sentence naming the checks' methods, appended to the methods line.
std::string checksMethodsText(const MetaReport& report) {
  const CheckResults& c = report.checks;
  std::string text;
  // Every sentence here begins with a blank, because methodsText appends this whole string right
  // after its own period.
  if (!c.hwe.empty())
    text += " Hardy-Weinberg: exact test of Wigginton, Cutler and Abecasis (2005)" +
            std::string(c.options.hweMidP ? " with its mid-p value (Graffelman and Moreno 2013)" : "") +
            " and Pearson's chi-squared test on 1 df, deviation at p < 0.05; MAF: minor allele frequency.";
  if (c.options.model)
    text += " Genetic-model odds ratios with Woolf's standard error, 0.5 added to each cell of a 2 x 2 table with "
            "a zero cell.";
  // One shared sentence covers any of the three subset analyses.
  if (!c.leaveOneOut.empty() || !c.cumulative.empty() || c.subgroups)
    text += " Leave-one-out, cumulative and subgroup results are random-effects pools of those studies.";
  if (c.subgroups)
    text += " Subgroup differences: Cochran's Q between the subgroups' pooled estimates on (subgroups - 1) df.";
  // The df stated here, k - 2, must agree with the df the Egger result carries, which the reports
  // print separately.
  if (c.egger) text += " Egger's test: least squares of ln ORG / SE on 1 / SE, t on k - 2 df.";
  if (c.begg)
    text += " Begg's test: Kendall's tau between the standardised effects and their variances.";
  return text;
}

// Fills the "Test" column. A NaN statistic gives "NA". An infinite df stands for the normal
// distribution and prints, for example, "z = 1.96". A finite df prints, for example, "t = 2.31 (df
// 7)".
std::string statistic(const PooledEstimate& estimate) {
  if (std::isnan(estimate.statistic)) return "NA";
  if (std::isinf(estimate.df)) return "z = " + fixed(estimate.statistic, 2);
  return fmt::format("t = {} (df {})", fixed(estimate.statistic, 2), estimate.df);
}

// Layout of the text report: heading and design line, study table, model table, heterogeneity
// block, the check sections, and the methods paragraph last.
void writeMetaText(std::ostream& out, const MetaReport& report) {
  constexpr std::size_t kWidth = 80;
  const MetaResult& pooled = report.pooled;
  const std::string ci = levelText(pooled.level) + " CI";
  writeWrapped(out, fmt::format("Meta-analysis of {} {} from {}", pooled.k, pooled.k == 1 ? "study" : "studies",
                                report.source),
               kWidth, 2);
  out << report.groups << " groups x " << report.genotypes << " genotypes";
  if (report.zeroAdd > 0) out << ", " << report.zeroAdd << " added to zero counts";
  out << '\n';
  out << '\n';

  Table studies({"Study", "n", "ORG", ci, "p", "W fixed", "W random"});
  for (std::size_t i = 0; i < report.studies.size(); ++i) {
    const StudyEstimate& s = report.studies[i];
    // Weights are read by study index from both poolings and printed as percentages.
    studies.add({report.labels[i], total(s.n), ratio(s.org), interval(ratio(s.lower), ratio(s.upper)), pValue(s.p),
                 percent(pooled.fixed.weights[i]), percent(pooled.random.weights[i])});
  }
  studies.write(out, kWidth);
  out << '\n';

  Table models({"Model", "ORG", ci, "Test", "p"});
  auto row = [](std::string name, const PooledEstimate& e) {
    return std::vector<std::string>{std::move(name), ratio(std::exp(e.estimate)),
                                    interval(ratio(std::exp(e.lower)), ratio(std::exp(e.upper))), statistic(e),
                                    pValue(e.p)};
  };
  models.add(row("Fixed effects", pooled.fixed));
  models.add(row("Random effects (" + std::string(analysis::methodCode(pooled.method)) + (pooled.hksj ? ", HKSJ" : "") + ")",
                 pooled.random));
  // The prediction row has only an interval. Its ORG, Test and p cells stay empty, and Table trims
  // the trailing blanks.
  if (pooled.prediction) {
    models.add({"Prediction interval", "",
                interval(ratio(std::exp(pooled.prediction->lower)), ratio(std::exp(pooled.prediction->upper))), "",
                ""});
  }
  models.write(out, kWidth);
  out << '\n';

  const analysis::Heterogeneity& h = pooled.heterogeneity;
  // df is streamed as stored, not through fixed, unlike the other numbers on this line.
  out << "Heterogeneity: Q = " << fixed(h.Q, 2) << ", df = " << h.df << ", " << pClause(h.p) << '\n';
  out << "  I^2 = " << percent(h.I2) << ' ' << interval(percent(h.I2Lower), percent(h.I2Upper))
      << "   H^2 = " << fixed(h.H2, 2) << ' ' << interval(fixed(h.H2Lower, 2), fixed(h.H2Upper, 2)) << '\n';
  out << "  tau^2 = " << fixed(pooled.tau2, 4) << ' '
      << interval(fixed(pooled.tau2Lower, 4), fixed(pooled.tau2Upper, 4)) << "   tau = " << fixed(pooled.tau, 4)
      << ' ' << interval(fixed(std::sqrt(pooled.tau2Lower), 4), fixed(std::sqrt(pooled.tau2Upper), 4)) << '\n';
  out << '\n';
  writeChecksText(out, report);
  // The methods paragraph is not indented (indent 0), and it closes with the note defining the CI
  // level and the W columns.
  writeWrapped(out, methodsText(report) + " Intervals are " + ci + "s; W: weights in percent.", kWidth, 0);
}

// ---------------------------------------------------------------------------
// CSV: RFC 4180 with a header row; missing values are NA, which R's read.csv
// and pandas' read_csv both read as missing without options.

std::string csvNumber(double value) {
  // fmt's "{}" prints the shortest decimal that reads back as the same double, so no precision is
  // lost in the CSV.
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  return fmt::format("{}", value);
}

// Always quotes, and doubles each inner quote: a"b becomes "a""b". Commas and line breaks in a
// label therefore stay inside a single field.
std::string csvText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The 17 common columns. Every row writer below emits exactly 17 cells before the extras, using NA
// for columns that do not apply to its row type.
constexpr std::string_view kCsvHeader =
    "type,label,line,n,C,D,gamma,se_gamma,org,lower,upper,ln_org,se_ln_org,z,p,weight_fixed,weight_random";

// A line of zero or less becomes NA. The single-study CSV in writeStudy relies on this by passing
// 0.
void writeCsvStudy(std::ostream& out, std::string_view label, int line, const StudyEstimate& s, double weightFixed,
                   double weightRandom, std::string_view extras = {}) {
  out << "study," << csvText(label) << ',' << (line > 0 ? std::to_string(line) : "NA");
  for (const double value : {s.n, s.concordant, s.discordant, s.gamma, s.seGamma, s.org, s.lower, s.upper, s.lnOrg,
                             s.seLnOrg, s.z, s.p, weightFixed, weightRandom}) {
    out << ',' << csvNumber(value);
  }
  out << extras << '\n';
}

// A pooled row: its own model's weight column holds 100 (percent), the
// other model's NA.
void writeCsvPooled(std::ostream& out, std::string_view type, std::string_view label, const PooledEstimate& e,
                    bool fixedModel, std::string_view extras = {}) {
  // The six NAs cover line, n, C, D, gamma and se_gamma.
  out << type << ',' << csvText(label) << ",NA,NA,NA,NA,NA,NA";
  for (const double value : {std::exp(e.estimate), std::exp(e.lower), std::exp(e.upper), e.estimate, e.se,
                             e.statistic, e.p, fixedModel ? 100.0 : NAN, fixedModel ? NAN : 100.0}) {
    out << ',' << csvNumber(value);
  }
  out << extras << '\n';
}

// The columns the checks add to the CSV, each group only when its option was
// given: the subgroup, the ordering value, the Hardy-Weinberg tests, the
// genetic-model odds ratio, the statistics of a pooled subset, and those of
// a test.
class CsvExtras {
 public:
  // Column groups are appended in a fixed order, and header() and cells() walk the same list, so
  // header and rows stay aligned. Which groups appear depends on the options and on whether HWE or
  // ordering results exist.
  explicit CsvExtras(const MetaReport& report) {
    const CheckResults& c = report.checks;
    const CheckOptions& o = c.options;
    if (o.subgroups) add({"subgroup"});
    if (!c.orderColumn.empty()) add({"order_value"});
    if (!c.hwe.empty())
      add({"hwe_n", "hwe_maf", "hwe_chi2", "hwe_p_chi2", "hwe_p_exact", "hwe_p_mid", "hwe_deviates"});
    if (o.model) add({"model_or", "model_lower", "model_upper", "model_ln_or", "model_se_ln_or", "model_corrected"});
    if (o.model || o.excludeHweDeviating || o.leaveOneOut || o.cumulative || o.subgroups)
      add({"k", "Q", "Q_df", "Q_p", "I2", "tau2"});
    if (o.egger || o.begg || o.subgroups) add({"estimate", "se", "statistic", "df"});
  }

  // ",name,..." for the header.
  std::string header() const {
    std::string text;
    for (const std::string& name : names_) text += "," + name;
    return text;
  }

  // ",value,..." in column order; NA for a column not in `values`.
  std::string cells(const std::vector<std::pair<std::string, std::string>>& values = {}) const {
    std::string text;
    for (const std::string& name : names_) {
      std::string cell = "NA";
      // A linear search for each column. If a key appears twice the last one wins, and a key that
      // names no column is dropped.
      for (const auto& [key, value] : values)
        if (key == name) cell = value;
      text += "," + cell;
    }
    return text;
  }

 private:
  // Appends the names in the order given, which fixes their column order.
  void add(std::initializer_list<const char*> names) { names_.insert(names_.end(), names.begin(), names.end()); }
  std::vector<std::string> names_;
};

using CsvValues = std::vector<std::pair<std::string, std::string>>;

// The heterogeneity cells shared by every pooled-subset row: leave-one-out, cumulative, subgroup,
// exclusion and genetic-model rows.
CsvValues fitValues(const MetaResult& r) {
  const analysis::Heterogeneity& h = r.heterogeneity;
  return {{"k", std::to_string(r.k)}, {"Q", csvNumber(h.Q)},  {"Q_df", csvNumber(h.df)},
          {"Q_p", csvNumber(h.p)},    {"I2", csvNumber(h.I2)}, {"tau2", csvNumber(r.tau2)}};
}

// Takes `a` by value so the caller's list is left unchanged, then appends `b` after it.
CsvValues concat(CsvValues a, const CsvValues& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A pooled subset's row: the random-effects estimate in the ORG columns (the
// odds ratio for a genetic model), no weights.
void writeCsvFit(std::ostream& out, std::string_view type, std::string_view label, int line, const PooledEstimate& e,
                 const std::string& extras) {
  // The five NAs cover n, C, D, gamma and se_gamma. The line is kept so that leave-one-out and
  // cumulative rows can point at the study they concern.
  out << type << ',' << csvText(label) << ',' << (line > 0 ? std::to_string(line) : "NA") << ",NA,NA,NA,NA,NA";
  for (const double value : {std::exp(e.estimate), std::exp(e.lower), std::exp(e.upper), e.estimate, e.se,
                             e.statistic, e.p}) {
    out << ',' << csvNumber(value);
  }
  // A subset carries no weights, so both weight columns are NA.
  out << ",NA,NA" << extras << '\n';
}

// A test's row: only the p column of the common ones.
void writeCsvTest(std::ostream& out, std::string_view type, std::string_view label, double p,
                  const std::string& extras) {
  // Twelve NAs run from line through z, so p lands in its common column. The weight columns stay
  // NA.
  out << type << ',' << csvText(label) << ",NA,NA,NA,NA,NA,NA,NA,NA,NA,NA,NA,NA," << csvNumber(p) << ",NA,NA"
      << extras << '\n';
}

void writeChecksCsv(std::ostream& out, const MetaReport& report, const CsvExtras& extras) {
  const CheckResults& c = report.checks;
  const MetaResult& pooled = report.pooled;
  const std::string method = std::string(analysis::methodName(pooled.method)) +
                             (pooled.hksj ? ", Hartung-Knapp-Sidik-Jonkman" : "");
  if (c.withoutDeviating) {
    const MetaResult& w = *c.withoutDeviating;
    writeCsvFit(out, "hwe_excluded_fixed", "Fixed effects without the studies deviating from HWE", 0, w.fixed,
                extras.cells(fitValues(w)));
    writeCsvFit(out, "hwe_excluded_random", "Random effects (" + method + ") without the studies deviating from HWE",
                0, w.random, extras.cells(fitValues(w)));
  }
  if (c.modelPooled) {
    const MetaResult& m = *c.modelPooled;
    const std::string name = capitalised(analysis::modelName(*c.options.model)) + " model";
    writeCsvFit(out, "model_fixed", name + ", fixed effects", 0, m.fixed, extras.cells(fitValues(m)));
    writeCsvFit(out, "model_random", name + ", random effects (" + method + ")", 0, m.random,
                extras.cells(fitValues(m)));
  }
  for (std::size_t i = 0; i < c.leaveOneOut.size(); ++i) {
    // Each leave-one-out row carries the source line of the omitted study.
    writeCsvFit(out, "leave_one_out", report.labels[i], report.lines[i], c.leaveOneOut[i].random,
                extras.cells(fitValues(c.leaveOneOut[i])));
  }
  for (std::size_t j = 0; j < c.cumulative.size(); ++j) {
    const std::size_t study = c.order[j];
    CsvValues values = fitValues(c.cumulative[j]);
    // orderValues is indexed by study, so the step's study index picks the value.
    if (!c.orderColumn.empty()) values.emplace_back("order_value", csvNumber(c.orderValues[study]));
    writeCsvFit(out, "cumulative", report.labels[study], report.lines[study], c.cumulative[j].random,
                extras.cells(values));
  }
  if (c.subgroups) {
    const analysis::SubgroupAnalysis& s = *c.subgroups;
    for (std::size_t g = 0; g < s.names.size(); ++g) {
      writeCsvFit(out, "subgroup", s.names[g], 0, s.fits[g].random,
                  extras.cells(concat(fitValues(s.fits[g]), {{"subgroup", csvText(s.names[g])}})));
    }
    const auto test = [&](std::string_view type, std::string_view label, const BetweenTest& t) {
      // A between-subgroup test puts Q in statistic together with its df, and its p in the common
      // p column.
      writeCsvTest(out, type, label, t.p, extras.cells({{"statistic", csvNumber(t.Q)}, {"df", csvNumber(t.df)}}));
    };
    test("subgroup_test", "Test of subgroup differences (random effects)", s.random);
    test("subgroup_test_fixed", "Test of subgroup differences (fixed effects)", s.fixed);
  }
  if (c.egger) {
    const analysis::EggerTest& e = *c.egger;
    writeCsvTest(out, "egger", "Egger's regression test (intercept)", e.p,
                 extras.cells({{"estimate", csvNumber(e.intercept)},
                               {"se", csvNumber(e.se)},
                               {"statistic", csvNumber(e.t)},
                               {"df", csvNumber(e.df)}}));
  }
  if (c.begg) {
    const analysis::BeggTest& b = *c.begg;
    writeCsvTest(out, "begg", b.exact ? "Begg's rank correlation test (Kendall's tau, exact p)"
                                      : "Begg's rank correlation test (Kendall's tau, normal approximation)",
                 b.p, extras.cells({{"estimate", csvNumber(b.tau)}, {"statistic", csvNumber(b.score)}}));
  }
}

// The per-study extra cells.
std::string studyExtras(const MetaReport& report, const CsvExtras& extras, std::size_t i) {
  const CheckResults& c = report.checks;
  CsvValues values;
  // Each group is filled only when its per-study data exist. Names with no matching header column
  // are dropped by cells().
  if (!c.subgroupOf.empty()) values.emplace_back("subgroup", csvText(c.subgroupOf[i]));
  if (!c.orderValues.empty()) values.emplace_back("order_value", csvNumber(c.orderValues[i]));
  if (!c.hwe.empty()) {
    const HardyWeinberg& h = c.hwe[i];
    values.insert(values.end(), {{"hwe_n", csvNumber(h.n)},
                                 {"hwe_maf", csvNumber(h.maf)},
                                 {"hwe_chi2", csvNumber(h.chi2)},
                                 {"hwe_p_chi2", csvNumber(h.pChi2)},
                                 {"hwe_p_exact", csvNumber(h.pExact)},
                                 {"hwe_p_mid", csvNumber(h.pMid)},
                                 {"hwe_deviates", h.deviates ? "TRUE" : "FALSE"}});
  }
  if (!c.modelStudies.empty()) {
    const ModelOddsRatio& m = c.modelStudies[i];
    values.insert(values.end(), {{"model_or", csvNumber(m.oddsRatio)},
                                 {"model_lower", csvNumber(m.lower)},
                                 {"model_upper", csvNumber(m.upper)},
                                 {"model_ln_or", csvNumber(m.lnOr)},
                                 {"model_se_ln_or", csvNumber(m.seLnOr)},
                                 {"model_corrected", m.corrected ? "TRUE" : "FALSE"}});
  }
  return extras.cells(values);
}

void writeMetaCsv(std::ostream& out, const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  // Built once, so every row written below agrees with the header line.
  const CsvExtras extras(report);
  // All-NA extras, reused for the pooled rows, which carry no per-study or check values.
  const std::string none = extras.cells();
  out << kCsvHeader << extras.header() << '\n';
  for (std::size_t i = 0; i < report.studies.size(); ++i) {
    writeCsvStudy(out, report.labels[i], report.lines[i], report.studies[i], pooled.fixed.weights[i],
                  pooled.random.weights[i], studyExtras(report, extras, i));
  }
  writeCsvPooled(out, "fixed", "Fixed effects", pooled.fixed, true, none);
  writeCsvPooled(out, "random",
                 std::string("Random effects (") + analysis::methodName(pooled.method) +
                     (pooled.hksj ? ", Hartung-Knapp-Sidik-Jonkman" : "") + ")",
                 pooled.random, false, none);
  if (pooled.prediction) {
    // Seven NAs cover line through org so that the limits land in lower and upper. Six more fill
    // ln_org through weight_random.
    out << "prediction," << csvText("Prediction interval") << ",NA,NA,NA,NA,NA,NA,NA,"
        << csvNumber(std::exp(pooled.prediction->lower)) << ',' << csvNumber(std::exp(pooled.prediction->upper))
        << ",NA,NA,NA,NA,NA,NA" << none << "\n";
  }
  // The check rows follow the fixed, random and prediction rows.
  writeChecksCsv(out, report, extras);
}

// ---------------------------------------------------------------------------
// JSON: NaN and infinities become null.

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Study keys in output order. ordered_json keeps insertion order, so this order is also the order
// in the file.
Json studyObject(std::string_view label, const StudyEstimate& s) {
  Json object;
  object["label"] = label;
  object["n"] = number(s.n);
  object["C"] = number(s.concordant);
  object["D"] = number(s.discordant);
  object["gamma"] = number(s.gamma);
  object["se_gamma"] = number(s.seGamma);
  object["org"] = number(s.org);
  object["lower"] = number(s.lower);
  object["upper"] = number(s.upper);
  object["ln_org"] = number(s.lnOrg);
  object["se_ln_org"] = number(s.seLnOrg);
  object["z"] = number(s.z);
  object["p"] = number(s.p);
  return object;
}

Json pooledObject(const PooledEstimate& e) {
  Json object;
  object["org"] = number(std::exp(e.estimate));
  object["lower"] = number(std::exp(e.lower));
  object["upper"] = number(std::exp(e.upper));
  object["se"] = number(e.se);
  // "z" holds the statistic whether it is a z or a t; the "df" key tells the two apart.
  object["z"] = number(e.statistic);
  object["p"] = number(e.p);
  object["ln_org"] = number(e.estimate);
  object["df"] = number(e.df);  // null: the normal distribution
  return object;
}

// A pooled subset as the sensitivity arrays list it: the random-effects
// estimate with its heterogeneity.
Json fitObject(const MetaResult& r) {
  Json object;
  object["k"] = r.k;
  object["org"] = number(std::exp(r.random.estimate));
  object["lower"] = number(std::exp(r.random.lower));
  object["upper"] = number(std::exp(r.random.upper));
  object["ln_org"] = number(r.random.estimate);
  object["se"] = number(r.random.se);
  object["p"] = number(r.random.p);
  object["Q"] = number(r.heterogeneity.Q);
  object["Q_df"] = number(r.heterogeneity.df);
  object["Q_p"] = number(r.heterogeneity.p);
  object["I2"] = number(r.heterogeneity.I2);
  object["H2"] = number(r.heterogeneity.H2);
  object["tau2"] = number(r.tau2);
  return object;
}

// A pooled result with the keys of the top-level "fixed", "random" and
// "heterogeneity".
Json pooledResult(const MetaResult& r) {
  // Mirrors the layout of the top-level fixed, random and heterogeneity keys, but without the
  // method names, the tau limits, the iterations or the H2 limits.
  Json object;
  object["k"] = r.k;
  object["fixed"] = pooledObject(r.fixed);
  Json random = pooledObject(r.random);
  random["method"] = analysis::methodCode(r.method);
  random["tau2"] = number(r.tau2);
  random["tau"] = number(r.tau);
  random["tau2_lower"] = number(r.tau2Lower);
  random["tau2_upper"] = number(r.tau2Upper);
  // The prediction limits are null when no prediction interval was computed.
  random["prediction_lower"] = r.prediction ? number(std::exp(r.prediction->lower)) : Json(nullptr);
  random["prediction_upper"] = r.prediction ? number(std::exp(r.prediction->upper)) : Json(nullptr);
  random["hksj"] = r.hksj;
  object["random"] = std::move(random);
  const analysis::Heterogeneity& h = r.heterogeneity;
  object["heterogeneity"] = Json{{"Q", number(h.Q)},       {"df", number(h.df)},       {"p", number(h.p)},
                                 {"I2", number(h.I2)},     {"I2_lower", number(h.I2Lower)},
                                 {"I2_upper", number(h.I2Upper)}, {"H2", number(h.H2)}};
  return object;
}

// Copies every key of `from` into `into`, after the keys it has.
void merge(Json& into, const Json& from) {
  // With ordered_json, a key already present keeps its place and takes the new value, and new keys
  // go at the end.
  for (auto item = from.begin(); item != from.end(); ++item) into[item.key()] = item.value();
}

Json betweenObject(const BetweenTest& t) { return Json{{"Q", number(t.Q)}, {"df", number(t.df)}, {"p", number(t.p)}}; }

// The per-study keys of the checks.
void addStudyChecksJson(Json& study, const MetaReport& report, std::size_t i) {
  const CheckResults& c = report.checks;
  if (!c.subgroupOf.empty()) study["subgroup"] = c.subgroupOf[i];
  if (!c.orderValues.empty()) study["order_value"] = number(c.orderValues[i]);
  if (!c.hwe.empty()) {
    const HardyWeinberg& h = c.hwe[i];
    study["hwe"] = Json{{"p_exact", number(h.pExact)}, {"p_chi2", number(h.pChi2)}, {"maf", number(h.maf)},
                        {"deviates", h.deviates},      {"p_mid", number(h.pMid)},   {"chi2", number(h.chi2)},
                        {"n", number(h.n)}};
  }
  if (!c.modelStudies.empty()) {
    const ModelOddsRatio& m = c.modelStudies[i];
    study["model_or"] = number(m.oddsRatio);
    study["model_lower"] = number(m.lower);
    study["model_upper"] = number(m.upper);
    study["model_ln_or"] = number(m.lnOr);
    study["model_se_ln_or"] = number(m.seLnOr);
    study["model_corrected"] = m.corrected;
    // The four counts of the model's 2 x 2 table are written as stored, without the null mapping
    // of number().
    study["model_table"] = Json{{"cases_exposed", m.caseExposed},
                                {"cases_unexposed", m.caseUnexposed},
                                {"controls_exposed", m.controlExposed},
                                {"controls_unexposed", m.controlUnexposed}};
  }
}

// The top-level keys of the checks.
void addChecksJson(Json& root, const MetaReport& report) {
  const CheckResults& c = report.checks;
  const CheckOptions& o = c.options;
  if (!c.hwe.empty()) {
    root["hwe_test"] = Json{{"exact", "Wigginton, Cutler and Abecasis (2005)"},
                            {"mid_p", o.hweMidP},
                            {"chi2", "Pearson, 1 df"},
                            {"alpha", 0.05}};
  }
  if (o.excludeHweDeviating) {
    Json omitted = Json::array();
    for (std::size_t i = 0; i < c.hwe.size(); ++i)
      if (c.hwe[i].deviates) omitted.push_back(report.labels[i]);
    // With nothing left to pool, the object reports only k = 0 and the omitted labels.
    Json without = c.withoutDeviating ? pooledResult(*c.withoutDeviating) : Json{{"k", 0}};
    without["omitted"] = std::move(omitted);
    root["without_hwe_deviating"] = std::move(without);
  }
  if (o.model) {
    Json model;
    model["name"] = analysis::modelName(*o.model);
    model["contrast"] = contrastOf(*o.model);
    // Dereferenced without a check, relying on modelPooled being set whenever a model was chosen.
    // Only fixed, random and heterogeneity are copied, not k.
    const Json pooledModel = pooledResult(*c.modelPooled);
    model["fixed"] = pooledModel["fixed"];
    model["random"] = pooledModel["random"];
    model["heterogeneity"] = pooledModel["heterogeneity"];
    Json corrected = Json::array();
    for (std::size_t i = 0; i < c.modelStudies.size(); ++i)
      if (c.modelStudies[i].corrected) corrected.push_back(report.labels[i]);
    model["zero_cell_correction"] = 0.5;
    model["corrected"] = std::move(corrected);
    root["model"] = std::move(model);
  }
  // Keyed on the option rather than on the results, so the array is written, possibly empty,
  // whenever leave-one-out was asked for.
  if (o.leaveOneOut) {
    Json list = Json::array();
    for (std::size_t i = 0; i < c.leaveOneOut.size(); ++i) {
      Json entry{{"omitted", report.labels[i]}};
      merge(entry, fitObject(c.leaveOneOut[i]));
      list.push_back(std::move(entry));
    }
    root["leave_one_out"] = std::move(list);
  }
  if (o.cumulative) {
    Json list = Json::array();
    for (std::size_t j = 0; j < c.cumulative.size(); ++j) {
      const std::size_t study = c.order[j];
      Json entry{{"added", report.labels[study]}};
      if (!c.orderColumn.empty()) entry["order_value"] = number(c.orderValues[study]);
      merge(entry, fitObject(c.cumulative[j]));
      list.push_back(std::move(entry));
    }
    root["cumulative"] = std::move(list);
    // cumulative_order is "file" when no order column was given.
    root["cumulative_order"] = c.orderColumn.empty() ? Json("file") : Json(c.orderColumn);
  }
  if (c.subgroups) {
    const analysis::SubgroupAnalysis& s = *c.subgroups;
    Json list = Json::array();
    for (std::size_t g = 0; g < s.names.size(); ++g) {
      Json entry{{"name", s.names[g]}};
      merge(entry, fitObject(s.fits[g]));
      Json studies = Json::array();
      // members[g] holds the study indices of subgroup g, which are translated to labels here.
      for (const std::size_t i : s.members[g]) studies.push_back(report.labels[i]);
      entry["studies"] = std::move(studies);
      list.push_back(std::move(entry));
    }
    root["subgroups"] = std::move(list);
    Json test = betweenObject(s.random);
    test["method"] = "Q between the subgroups' random-effects estimates, tau2 within each subgroup";
    test["fixed"] = betweenObject(s.fixed);
    root["subgroup_test"] = std::move(test);
  }
  if (c.egger) {
    const analysis::EggerTest& e = *c.egger;
    root["egger"] = Json{{"intercept", number(e.intercept)}, {"se", number(e.se)},     {"t", number(e.t)},
                         {"df", number(e.df)},               {"p", number(e.p)},       {"slope", number(e.slope)},
                         {"slope_se", number(e.slopeSe)}};
  }
  if (c.begg) {
    const analysis::BeggTest& b = *c.begg;
    root["begg"] = Json{{"tau", number(b.tau)}, {"p", number(b.p)}, {"S", number(b.score)}, {"exact", b.exact},
                        {"ties", b.ties}};
  }
  // The warnings array is present, even when empty, whenever either funnel-plot test was asked
  // for.
  if (o.egger || o.begg) {
    Json warnings = Json::array();
    for (const std::string& w : c.warnings) warnings.push_back(w);
    root["warnings"] = std::move(warnings);
  }
}

void writeMetaJson(std::ostream& out, const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  Json root;
  Json studies = Json::array();
  for (std::size_t i = 0; i < report.studies.size(); ++i) {
    Json study = studyObject(report.labels[i], report.studies[i]);
    study["weight_fixed"] = number(pooled.fixed.weights[i]);
    study["weight_random"] = number(pooled.random.weights[i]);
    // The line is written as stored, whereas the CSV turns 0 into NA.
    study["line"] = report.lines[i];
    addStudyChecksJson(study, report, i);
    studies.push_back(std::move(study));
  }
  root["studies"] = std::move(studies);

  Json fixedEffects = pooledObject(pooled.fixed);
  fixedEffects["method"] = "inverse variance";
  root["fixed"] = std::move(fixedEffects);

  Json random;
  random["method"] = analysis::methodCode(pooled.method);
  const Json randomPooled = pooledObject(pooled.random);
  // The random estimate's keys are copied after "method", so method comes first in the top-level
  // object.
  for (auto item = randomPooled.begin(); item != randomPooled.end(); ++item) random[item.key()] = item.value();
  random["tau2"] = number(pooled.tau2);
  random["tau"] = number(pooled.tau);
  random["tau2_lower"] = number(pooled.tau2Lower);
  random["tau2_upper"] = number(pooled.tau2Upper);
  random["prediction_lower"] = pooled.prediction ? number(std::exp(pooled.prediction->lower)) : Json(nullptr);
  random["prediction_upper"] = pooled.prediction ? number(std::exp(pooled.prediction->upper)) : Json(nullptr);
  random["hksj"] = pooled.hksj;
  random["method_name"] = analysis::methodName(pooled.method);
  // The tau limits are the square roots of the tau^2 limits, as in the text report.
  random["tau_lower"] = number(std::sqrt(pooled.tau2Lower));
  random["tau_upper"] = number(std::sqrt(pooled.tau2Upper));
  random["iterations"] = pooled.iterations;
  root["random"] = std::move(random);

  const analysis::Heterogeneity& h = pooled.heterogeneity;
  root["heterogeneity"] = Json{{"Q", number(h.Q)},           {"df", number(h.df)},
                               {"p", number(h.p)},           {"I2", number(h.I2)},
                               {"I2_lower", number(h.I2Lower)}, {"I2_upper", number(h.I2Upper)},
                               {"H2", number(h.H2)},         {"H2_lower", number(h.H2Lower)},
                               {"H2_upper", number(h.H2Upper)}};
  root["level"] = pooled.level;
  root["k"] = pooled.k;
  root["groups"] = report.groups;
  root["genotypes"] = report.genotypes;
  root["zero_add"] = report.zeroAdd;
  root["source"] = report.source;
  // The same sentence that closes the text report, without the note on intervals and weights.
  root["methods"] = methodsText(report);
  addChecksJson(root, report);
  // dump(2) pretty-prints with a two-blank indent, and the newline ends the output.
  out << root.dump(2) << '\n';
}

// ---------------------------------------------------------------------------
// One study.

void writeStudyText(std::ostream& out, const StudyReport& report) {
  const StudyEstimate& s = report.estimate;
  const std::string ci = levelText(report.level) + " CI";
  // Header of the single-study report: the design, the total n, and the zero-count addition when
  // it is positive.
  out << fmt::format("Study of {} groups x {} genotypes, n = {}{}\n\n", report.groups, report.genotypes, total(s.n),
                     report.zeroAdd > 0 ? fmt::format(" ({} added to zero counts)", report.zeroAdd) : "");
  Table table({"Statistic", "Value", ci});
  table.add({"Concordant pairs C", total(s.concordant), ""});
  table.add({"Discordant pairs D", total(s.discordant), ""});
  table.add({"Gamma", fixed(s.gamma, 6), ""});
  table.add({"SE(gamma)", fixed(s.seGamma, 6), ""});
  // Only the ORG row has an interval. It uses six fixed decimals, not the switching rule of
  // ratio().
  table.add({"ORG", fixed(s.org, 6), interval(fixed(s.lower, 6), fixed(s.upper, 6))});
  table.add({"ln ORG", fixed(s.lnOrg, 6), ""});
  table.add({"SE(ln ORG)", fixed(s.seLnOrg, 6), ""});
  table.add({"z", fixed(s.z, 4), ""});
  table.add({"p", pValue(s.p), ""});
  table.write(out, 80);
  out << '\n';
  // The methods note here is written in full, because a single study has no pooling and no checks.
  writeWrapped(out,
               "Methods: ORG = C/D (concordant over discordant pairs of subjects from different groups) with "
               "the asymptotic SE of Goodman-Kruskal gamma; limits exp(ln ORG -/+ z SE(ln ORG)); z and p test "
               "ORG = 1.",
               80, 0);
}

}  // namespace

// Counts the bytes that are not UTF-8 continuation bytes, which is the number of code points. So
// "é", stored as two bytes, counts as 1, and wide or combining characters also count as one column
// each.
std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Dispatches on the format. A value outside the three enumerators writes nothing.
void writeMeta(std::ostream& out, const MetaReport& report, Format format) {
  switch (format) {
    case Format::Text:
      writeMetaText(out, report);
      return;
    case Format::Csv:
      writeMetaCsv(out, report);
      return;
    case Format::Json:
      writeMetaJson(out, report);
      return;
  }
}

void writeStudy(std::ostream& out, const StudyReport& report, Format format) {
  switch (format) {
    case Format::Text:
      writeStudyText(out, report);
      return;
    case Format::Csv:
      out << kCsvHeader << '\n';
      // A single study has no label, no source line and no weights, so those cells come out as an
      // empty quoted field, NA, NA and NA.
      writeCsvStudy(out, "", 0, report.estimate, NAN, NAN);
      return;
    case Format::Json: {
      // JSON for one study: studyObject's keys with an empty label, followed by the level, design
      // and zero-count settings.
      Json study = studyObject("", report.estimate);
      study["level"] = report.level;
      study["groups"] = report.groups;
      study["genotypes"] = report.genotypes;
      study["zero_add"] = report.zeroAdd;
      out << study.dump(2) << '\n';
      return;
    }
  }
}

}  // namespace ploverix::cli
