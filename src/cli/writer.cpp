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
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  return fmt::format("{:.{}f}", value, decimals);
}

// An ORG or a limit: three decimals, or four significant digits for values
// far from 1 in either direction.
std::string ratio(double value) {
  if (std::isnan(value) || std::isinf(value)) return fixed(value, 0);
  if (value != 0 && (std::fabs(value) < 0.01 || std::fabs(value) >= 1e4)) return fmt::format("{:.3e}", value);
  return fixed(value, 3);
}

std::string pValue(double p) {
  if (std::isnan(p)) return "NA";
  if (p < 1e-4) return "<0.0001";
  return fmt::format("{:.4f}", p);
}

// A count total: whole numbers as such, others with two decimals.
std::string total(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) return fmt::format("{:.0f}", value);
  return fixed(value, 2);
}

std::string percent(double value) { return std::isnan(value) ? "NA" : fmt::format("{:.1f}%", value); }

std::string interval(const std::string& lower, const std::string& upper) { return "[" + lower + ", " + upper + "]"; }

// The level as people write it: 95, 99.5.
std::string levelText(double level) { return fmt::format("{}%", level); }

// Cuts a label to `width` code points, marking the cut with "~".
std::string fitLabel(const std::string& label, std::size_t width) {
  if (displayWidth(label) <= width) return label;
  std::string cut;
  std::size_t shown = 0;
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
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  // Writes the table, cutting the first column so that a line fits in
  // `maxWidth` characters when it can.
  void write(std::ostream& out, std::size_t maxWidth) const {
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
    std::size_t others = 0;
    for (std::size_t c = 1; c < widths.size(); ++c) others += widths[c] + 2;
    constexpr std::size_t kNarrowestLabel = 10;
    if (widths[0] + others > maxWidth) widths[0] = std::max(kNarrowestLabel, maxWidth - std::min(maxWidth, others));
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        const std::string cell = c == 0 ? fitLabel(row[c], widths[0]) : row[c];
        const std::string pad(widths[c] - displayWidth(cell), ' ');
        if (c == 0) {
          line += cell + pad;
        } else {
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
  std::size_t column = 0;
  std::size_t start = 0;
  bool firstWord = true;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!firstWord && column + 1 + displayWidth(word) > width) {
      out << '\n' << std::string(indent, ' ');
      column = indent;
    } else if (!firstWord) {
      out << ' ';
      ++column;
    }
    out << word;
    column += displayWidth(word);
    firstWord = false;
  }
  out << '\n';
}

std::string methodShort(analysis::Tau2Method method) {
  switch (method) {
    case analysis::Tau2Method::DerSimonianLaird:
      return "DL";
    case analysis::Tau2Method::RestrictedMaximumLikelihood:
      return "REML";
    case analysis::Tau2Method::PauleMandel:
      return "PM";
  }
  return "?";
}

// The sentence naming every method the report used.
std::string methodsText(const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  std::string text = "Methods: per study, ORG = C/D (concordant over discordant pairs) with the "
                     "asymptotic SE of Goodman-Kruskal gamma";
  if (report.zeroAdd > 0) text += fmt::format(", {} added to zero counts", report.zeroAdd);
  text += fmt::format("; inverse-variance fixed effects; random effects with tau^2 by {}",
                      analysis::methodName(pooled.method));
  if (pooled.hksj) {
    text += fmt::format(" and the Hartung-Knapp-Sidik-Jonkman variance with t on {} df", pooled.k - 1);
  }
  if (pooled.k >= 2) text += "; Q-profile intervals for tau^2, I^2 and H^2";
  if (pooled.prediction) {
    text += fmt::format("; prediction interval from t on {} df (Higgins, Thompson and Spiegelhalter 2009)",
                        pooled.k - 2);
  }
  text += ".";
  return text;
}

std::string statistic(const PooledEstimate& estimate) {
  if (std::isnan(estimate.statistic)) return "NA";
  if (std::isinf(estimate.df)) return "z = " + fixed(estimate.statistic, 2);
  return fmt::format("t = {} (df {})", fixed(estimate.statistic, 2), estimate.df);
}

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
  models.add(row("Random effects (" + methodShort(pooled.method) + (pooled.hksj ? ", HKSJ" : "") + ")",
                 pooled.random));
  if (pooled.prediction) {
    models.add({"Prediction interval", "",
                interval(ratio(std::exp(pooled.prediction->lower)), ratio(std::exp(pooled.prediction->upper))), "",
                ""});
  }
  models.write(out, kWidth);
  out << '\n';

  const analysis::Heterogeneity& h = pooled.heterogeneity;
  out << "Heterogeneity: Q = " << fixed(h.Q, 2) << ", df = " << h.df << ", p = " << pValue(h.p) << '\n';
  out << "  I^2 = " << percent(h.I2) << ' ' << interval(percent(h.I2Lower), percent(h.I2Upper))
      << "   H^2 = " << fixed(h.H2, 2) << ' ' << interval(fixed(h.H2Lower, 2), fixed(h.H2Upper, 2)) << '\n';
  out << "  tau^2 = " << fixed(pooled.tau2, 4) << ' '
      << interval(fixed(pooled.tau2Lower, 4), fixed(pooled.tau2Upper, 4)) << "   tau = " << fixed(pooled.tau, 4)
      << ' ' << interval(fixed(std::sqrt(pooled.tau2Lower), 4), fixed(std::sqrt(pooled.tau2Upper), 4)) << '\n';
  out << '\n';
  writeWrapped(out, methodsText(report) + " Intervals are " + ci + "s; W: weights in percent.", kWidth, 0);
}

// ---------------------------------------------------------------------------
// CSV: RFC 4180 with a header row; missing values are NA, which R's read.csv
// and pandas' read_csv both read as missing without options.

std::string csvNumber(double value) {
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  return fmt::format("{}", value);
}

std::string csvText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

constexpr std::string_view kCsvHeader =
    "type,label,line,n,C,D,gamma,se_gamma,org,lower,upper,ln_org,se_ln_org,z,p,weight_fixed,weight_random";

void writeCsvStudy(std::ostream& out, std::string_view label, int line, const StudyEstimate& s, double weightFixed,
                   double weightRandom) {
  out << "study," << csvText(label) << ',' << (line > 0 ? std::to_string(line) : "NA");
  for (const double value : {s.n, s.concordant, s.discordant, s.gamma, s.seGamma, s.org, s.lower, s.upper, s.lnOrg,
                             s.seLnOrg, s.z, s.p, weightFixed, weightRandom}) {
    out << ',' << csvNumber(value);
  }
  out << '\n';
}

// A pooled row: its own model's weight column holds 100 (percent), the
// other model's NA.
void writeCsvPooled(std::ostream& out, std::string_view type, std::string_view label, const PooledEstimate& e,
                    bool fixedModel) {
  out << type << ',' << csvText(label) << ",NA,NA,NA,NA,NA,NA";
  for (const double value : {std::exp(e.estimate), std::exp(e.lower), std::exp(e.upper), e.estimate, e.se,
                             e.statistic, e.p, fixedModel ? 100.0 : NAN, fixedModel ? NAN : 100.0}) {
    out << ',' << csvNumber(value);
  }
  out << '\n';
}

void writeMetaCsv(std::ostream& out, const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  out << kCsvHeader << '\n';
  for (std::size_t i = 0; i < report.studies.size(); ++i) {
    writeCsvStudy(out, report.labels[i], report.lines[i], report.studies[i], pooled.fixed.weights[i],
                  pooled.random.weights[i]);
  }
  writeCsvPooled(out, "fixed", "Fixed effects", pooled.fixed, true);
  writeCsvPooled(out, "random",
                 std::string("Random effects (") + analysis::methodName(pooled.method) +
                     (pooled.hksj ? ", Hartung-Knapp-Sidik-Jonkman" : "") + ")",
                 pooled.random, false);
  if (pooled.prediction) {
    out << "prediction," << csvText("Prediction interval") << ",NA,NA,NA,NA,NA,NA,NA,"
        << csvNumber(std::exp(pooled.prediction->lower)) << ',' << csvNumber(std::exp(pooled.prediction->upper))
        << ",NA,NA,NA,NA,NA,NA\n";
  }
}

// ---------------------------------------------------------------------------
// JSON: NaN and infinities become null.

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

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
  object["z"] = number(e.statistic);
  object["p"] = number(e.p);
  object["ln_org"] = number(e.estimate);
  object["df"] = number(e.df);  // null: the normal distribution
  return object;
}

void writeMetaJson(std::ostream& out, const MetaReport& report) {
  const MetaResult& pooled = report.pooled;
  Json root;
  Json studies = Json::array();
  for (std::size_t i = 0; i < report.studies.size(); ++i) {
    Json study = studyObject(report.labels[i], report.studies[i]);
    study["weight_fixed"] = number(pooled.fixed.weights[i]);
    study["weight_random"] = number(pooled.random.weights[i]);
    study["line"] = report.lines[i];
    studies.push_back(std::move(study));
  }
  root["studies"] = std::move(studies);

  Json fixedEffects = pooledObject(pooled.fixed);
  fixedEffects["method"] = "inverse variance";
  root["fixed"] = std::move(fixedEffects);

  Json random;
  random["method"] = methodShort(pooled.method);
  const Json randomPooled = pooledObject(pooled.random);
  for (auto item = randomPooled.begin(); item != randomPooled.end(); ++item) random[item.key()] = item.value();
  random["tau2"] = number(pooled.tau2);
  random["tau"] = number(pooled.tau);
  random["tau2_lower"] = number(pooled.tau2Lower);
  random["tau2_upper"] = number(pooled.tau2Upper);
  random["prediction_lower"] = pooled.prediction ? number(std::exp(pooled.prediction->lower)) : Json(nullptr);
  random["prediction_upper"] = pooled.prediction ? number(std::exp(pooled.prediction->upper)) : Json(nullptr);
  random["hksj"] = pooled.hksj;
  random["method_name"] = analysis::methodName(pooled.method);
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
  root["methods"] = methodsText(report);
  out << root.dump(2) << '\n';
}

// ---------------------------------------------------------------------------
// One study.

void writeStudyText(std::ostream& out, const StudyReport& report) {
  const StudyEstimate& s = report.estimate;
  const std::string ci = levelText(report.level) + " CI";
  out << fmt::format("Study of {} groups x {} genotypes, n = {}{}\n\n", report.groups, report.genotypes, total(s.n),
                     report.zeroAdd > 0 ? fmt::format(" ({} added to zero counts)", report.zeroAdd) : "");
  Table table({"Statistic", "Value", ci});
  table.add({"Concordant pairs C", total(s.concordant), ""});
  table.add({"Discordant pairs D", total(s.discordant), ""});
  table.add({"Gamma", fixed(s.gamma, 6), ""});
  table.add({"SE(gamma)", fixed(s.seGamma, 6), ""});
  table.add({"ORG", fixed(s.org, 6), interval(fixed(s.lower, 6), fixed(s.upper, 6))});
  table.add({"ln ORG", fixed(s.lnOrg, 6), ""});
  table.add({"SE(ln ORG)", fixed(s.seLnOrg, 6), ""});
  table.add({"z", fixed(s.z, 4), ""});
  table.add({"p", pValue(s.p), ""});
  table.write(out, 80);
  out << '\n';
  writeWrapped(out,
               "Methods: ORG = C/D (concordant over discordant pairs of subjects from different groups) with "
               "the asymptotic SE of Goodman-Kruskal gamma; limits exp(ln ORG -/+ z SE(ln ORG)); z and p test "
               "ORG = 1.",
               80, 0);
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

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
      writeCsvStudy(out, "", 0, report.estimate, NAN, NAN);
      return;
    case Format::Json: {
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
