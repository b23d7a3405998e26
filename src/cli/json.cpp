// The JSON renderer: one object with a final newline; NaN and infinities
// become null. One function per concept (a study, a pooled estimate, a
// heterogeneity block, a pooled result), so that a pooled result has the same
// keys at the top level, in the subgroups, leave-one-out and cumulative
// entries, without the deviating studies and under a genetic model.
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/format.h"
#include "cli/internal.h"

namespace ploverix::cli {

namespace {

using analysis::MetaResult;
using analysis::PooledEstimate;
using analysis::StudyEstimate;
using Json = nlohmann::ordered_json;

// A document taken apart from its end, one value at a time, when memory ran
// out while it was built: the library's destructor first gathers all the
// children of a value in one new vector, an allocation that fails then and,
// in a destructor, ends the program. Best effort: what cannot be taken
// apart is left to the destructor.
void takeApart(Json& value) noexcept {
  try {
    while (value.is_array() && !value.empty()) {
      takeApart(value.back());
      value.erase(value.size() - 1);
    }
    while (value.is_object() && !value.empty()) {
      auto last = std::prev(value.end());
      takeApart(last.value());
      value.erase(last);
    }
  } catch (...) {
  }
}

// Takes `value` apart when an exception leaves the scope (declared after it,
// so that it runs before the value's destructor).
class TakeApartOnThrow {
 public:
  explicit TakeApartOnThrow(Json& value) : value_(value) {}
  ~TakeApartOnThrow() {
    if (std::uncaught_exceptions() > exceptions_) takeApart(value_);
  }
  TakeApartOnThrow(const TakeApartOnThrow&) = delete;
  TakeApartOnThrow& operator=(const TakeApartOnThrow&) = delete;

 private:
  Json& value_;
  int exceptions_ = std::uncaught_exceptions();
};

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// ---------------------------------------------------------------------------
// Concepts.

Json studyObject(std::string_view label, const StudyEstimate& s) {
  return Json{{"label", label},         {"n", number(s.n)},          {"C", number(s.concordant)},
              {"D", number(s.discordant)}, {"gamma", number(s.gamma)}, {"se_gamma", number(s.seGamma)},
              {"org", number(s.org)},       {"lower", number(s.lower)}, {"upper", number(s.upper)},
              {"ln_org", number(s.lnOrg)},  {"se_ln_org", number(s.seLnOrg)}, {"z", number(s.z)},
              {"p", number(s.p)}};
}

// A pooled estimate on the ORG scale, with its test.
void addEstimate(Json& object, const PooledEstimate& e) {
  object["org"] = number(std::exp(e.estimate));
  object["lower"] = number(std::exp(e.lower));
  object["upper"] = number(std::exp(e.upper));
  object["se"] = number(e.se);
  object["z"] = number(e.statistic);
  object["p"] = number(e.p);
  object["ln_org"] = number(e.estimate);
  object["df"] = number(e.df);  // null: the normal distribution
}

Json fixedJson(const MetaResult& r) {
  Json object;
  addEstimate(object, r.fixed);
  object["method"] = "inverse variance";
  return object;
}

Json randomJson(const MetaResult& r) {
  Json object;
  object["method"] = analysis::methodCode(r.method);
  addEstimate(object, r.random);
  object["tau2"] = number(r.tau2);
  object["tau"] = number(r.tau);
  object["tau2_lower"] = number(r.tau2Lower);
  object["tau2_upper"] = number(r.tau2Upper);
  object["prediction_lower"] = r.prediction ? number(std::exp(r.prediction->lower)) : Json(nullptr);
  object["prediction_upper"] = r.prediction ? number(std::exp(r.prediction->upper)) : Json(nullptr);
  object["hksj"] = r.hksj;
  object["method_name"] = analysis::methodName(r.method);
  object["tau_lower"] = number(std::sqrt(r.tau2Lower));
  object["tau_upper"] = number(std::sqrt(r.tau2Upper));
  object["iterations"] = r.iterations;
  object["hksj_zero_variance"] = r.random.zeroVariance;
  object["hksj_truncated"] = r.random.truncated;
  object["log_likelihood"] = number(r.logLikelihood);
  object["other_maximum"] = r.otherMaximum ? Json{{"tau2", number(r.otherMaximum->tau2)},
                                                  {"log_likelihood_gap", number(r.otherMaximum->logLikelihoodGap)},
                                                  {"close", r.closeMaxima}}
                                           : Json(nullptr);
  return object;
}

Json countsJson(const analysis::PoolCounts& c) {
  return Json{{"studies", c.studies},
              {"subjects", number(c.subjects)},
              {"cases", number(c.cases)},
              {"controls", number(c.controls)}};
}

// A Mantel-Haenszel pooling of 2 x 2 tables, with the labels of the tables
// it left out or corrected.
Json mantelHaenszelJson(const analysis::MantelHaenszel& m, const MetaReport& report) {
  Json object;
  addEstimate(object, m.fixed);
  object["method"] = "Mantel-Haenszel";
  object["Q"] = number(m.Q);
  object["Q_df"] = number(m.df);
  object["Q_p"] = number(m.pQ);
  object["I2"] = number(m.I2);
  object["H2"] = number(m.H2);
  object["k"] = m.counts.studies;  // the tables pooled, those without information left out
  object["counts"] = countsJson(m.counts);
  Json excluded = Json::array(), corrected = Json::array();
  for (std::size_t i = 0; i < m.excluded.size() && i < report.studyCount(); ++i) {
    if (m.excluded[i]) excluded.push_back(report.label(i));
    if (m.corrected[i]) corrected.push_back(report.label(i));
  }
  object["excluded"] = std::move(excluded);
  object["corrected"] = std::move(corrected);
  return object;
}

Json heterogeneityJson(const analysis::Heterogeneity& h) {
  return Json{{"Q", number(h.Q)},           {"df", number(h.df)},           {"p", number(h.p)},
              {"I2", number(h.I2)},         {"I2_lower", number(h.I2Lower)}, {"I2_upper", number(h.I2Upper)},
              {"H2", number(h.H2)},         {"H2_lower", number(h.H2Lower)}, {"H2_upper", number(h.H2Upper)},
              {"estimable", h.estimable},   {"point_outside_interval", h.pointOutsideInterval}};
}

// A pooled result: "fixed", "random" and "heterogeneity", the keys of the
// top level, wherever a pooled result appears.
void addPool(Json& object, const MetaResult& r) {
  object["fixed"] = fixedJson(r);
  object["random"] = randomJson(r);
  object["heterogeneity"] = heterogeneityJson(r.heterogeneity);
  object["counts"] = countsJson(r.counts);
}

// A pooled subset as the sensitivity arrays list it: its size, the
// random-effects estimate and heterogeneity in flat keys (as before the
// nested objects), then the whole pooled result.
Json subsetJson(const MetaResult& r) {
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
  addPool(object, r);
  return object;
}

// `first` (a key and value naming the entry) followed by the keys of `rest`.
Json entry(const char* key, Json value, const Json& rest) {
  Json object{{key, std::move(value)}};
  for (auto item = rest.begin(); item != rest.end(); ++item) object[item.key()] = item.value();
  return object;
}

Json betweenJson(const analysis::BetweenTest& t) {
  return Json{{"Q", number(t.Q)}, {"df", number(t.df)}, {"p", number(t.p)}};
}

// ---------------------------------------------------------------------------
// Per study.

void addStudyChecks(Json& study, const CheckResults& c, std::size_t i) {
  if (!c.subgroupOf.empty()) study["subgroup"] = c.subgroupOf[i];
  if (!c.orderValues.empty()) study["order_value"] = number(c.orderValues[i]);
  if (!c.hwe.empty()) {
    const analysis::HardyWeinberg& h = c.hwe[i];
    study["hwe"] = Json{{"p_exact", number(h.pExact)}, {"p_chi2", number(h.pChi2)}, {"maf", number(h.maf)},
                        {"deviates", h.deviates},      {"p_mid", number(h.pMid)},   {"chi2", number(h.chi2)},
                        {"n", number(h.n)},           {"testable", h.testable}};
  }
  if (!c.modelStudies.empty()) {
    const analysis::ModelOddsRatio& m = c.modelStudies[i];
    study["model_or"] = number(m.oddsRatio);
    study["model_lower"] = number(m.lower);
    study["model_upper"] = number(m.upper);
    study["model_ln_or"] = number(m.lnOr);
    study["model_se_ln_or"] = number(m.seLnOr);
    study["model_corrected"] = m.corrected;
    study["model_table"] = Json{{"cases_exposed", m.caseExposed},
                                {"cases_unexposed", m.caseUnexposed},
                                {"controls_exposed", m.controlExposed},
                                {"controls_unexposed", m.controlUnexposed}};
  }
}

Json studyEntry(const MetaReport& report, std::size_t i) {
  const MetaResult& pooled = report.pooled;
  Json study = studyObject(report.label(i), report.study(i));
  study["weight_fixed"] = number(pooled.fixed.weights[i]);
  study["weight_random"] = number(pooled.random.weights[i]);
  study["line"] = report.lines[i];
  addStudyChecks(study, report.checks, i);
  return study;
}

// ---------------------------------------------------------------------------
// The document as a stream.

// A top-level array with an entry per study (or per pooled subset), made one
// entry at a time as it is written, in place of the empty array that holds
// its key's place in the document.
struct StreamedArray {
  const char* key;
  std::size_t count;
  std::function<Json(std::size_t)> entry;
};

// Writes `root` as dump(2) and a final newline would, each streamed array's
// entries in place of its empty array. A top-level key is the only text that
// follows a line end and two blanks directly with a quote (deeper keys are
// indented further, and a line end within a string is escaped), so the place
// of an array is found without doubt; an entry dumped alone gets the four
// blanks of its depth after each of its line ends.
// The reader lets only UTF-8 labels through, but a file's name need not be
// UTF-8: its other bytes are written as U+FFFD rather than failing the run.
std::string dumped(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

void writeDocument(Sink& out, const Json& root, const std::vector<StreamedArray>& arrays) {
  const std::string text = dumped(root);
  std::size_t from = 0;
  for (const StreamedArray& array : arrays) {
    const std::string marker = fmt::format("\n  \"{}\": []", array.key);
    const std::size_t at = text.find(marker, from);
    if (at == std::string::npos) throw std::logic_error(fmt::format("no key '{}' in the document", array.key));
    out.text.append(text, from, at + marker.size() - 2 - from);
    from = at + marker.size();
    if (array.count == 0) {
      out.text += "[]";
      continue;
    }
    out.text += "[\n";
    for (std::size_t i = 0; i < array.count; ++i) {
      if (i > 0) out.text += ",\n";
      out.text += "    ";
      const std::string entry = dumped(array.entry(i));
      for (const char c : entry) {
        out.text += c;
        if (c == '\n') out.text += "    ";
      }
      out.spill();
    }
    out.text += "\n  ]";
  }
  out.text.append(text, from);
  out.text += '\n';
}

// ---------------------------------------------------------------------------
// The checks' top-level keys.

void addEquilibrium(Json& root, const MetaReport& report) {
  const CheckResults& c = report.checks;
  root["hwe_test"] = Json{{"exact", "Wigginton, Cutler and Abecasis (2005)"},
                          {"mid_p", c.options.hweMidP},
                          {"chi2", "Pearson, 1 df"},
                          {"alpha", 0.05}};
  if (!c.options.excludeHweDeviating) return;
  Json omitted = Json::array();
  const TakeApartOnThrow omittedGuard(omitted);
  for (std::size_t i = 0; i < c.hwe.size(); ++i)
    if (c.hwe[i].deviates) omitted.push_back(report.label(i));
  Json without{{"k", c.withoutDeviating ? c.withoutDeviating->k : 0}};
  if (c.withoutDeviating) addPool(without, *c.withoutDeviating);
  without["omitted"] = std::move(omitted);
  root["without_hwe_deviating"] = std::move(without);
}

void addModel(Json& root, const MetaReport& report) {
  const CheckResults& c = report.checks;
  Json model;
  model["name"] = analysis::modelName(*c.options.model);
  model["contrast"] = format::contrastOf(*c.options.model);
  model["k"] = c.modelPooled->k;
  addPool(model, *c.modelPooled);
  Json corrected = Json::array();
  const TakeApartOnThrow correctedGuard(corrected);
  for (std::size_t i = 0; i < c.modelStudies.size(); ++i)
    if (c.modelStudies[i].corrected) corrected.push_back(report.label(i));
  model["zero_cell_correction"] = modelZeroRule(report.zero).value;
  model["zero_rule"] = zeroRuleOption(modelZeroRule(report.zero));
  model["corrected"] = std::move(corrected);
  if (c.modelMantelHaenszel) model["fixed_mh"] = mantelHaenszelJson(*c.modelMantelHaenszel, report);
  root["model"] = std::move(model);
}

void addModelSet(Json& root, const MetaReport& report) {
  Json list = Json::array();
  for (const analysis::ModelPool& row : report.checks.modelSet) {
    Json object;
    object["model"] = row.model ? Json(analysis::modelName(*row.model)) : Json("org");
    object["contrast"] = row.model ? Json(analysis::modelContrast(*row.model)) : Json("model-free");
    object["k"] = row.fit.k;
    object["chosen"] = row.randomChosen ? "random" : "fixed";
    // The key of the pool whose estimate the row reports (and whose counts).
    const bool mantelHaenszel = !row.randomChosen && report.checks.options.mantelHaenszel && row.mantelHaenszel;
    object["pool"] = row.randomChosen ? "random" : mantelHaenszel ? "fixed_mh" : "fixed";
    addPool(object, row.fit);
    object["fixed_mh"] = row.mantelHaenszel ? mantelHaenszelJson(*row.mantelHaenszel, report) : Json(nullptr);
    list.push_back(std::move(object));
  }
  root["model_set"] = Json{{"set", report.checks.options.modelSet == CheckOptions::ModelSet::All ? "all" : "codominant"},
                           {"rule", "random effects when the Q test's p < 0.10 or I2 > 50"},
                           {"fixed_method", report.checks.options.mantelHaenszel ? "MH" : "IV"},
                           {"models", std::move(list)}};
}

void addTrimFill(Json& root, const MetaReport& report) {
  const analysis::TrimFill& t = *report.checks.trimFill;
  Json filled = Json::array();
  for (const analysis::FilledStudy& f : t.filled)
    filled.push_back(Json{{"mirror_of", report.label(f.mirrorOf)},
                          {"org", number(std::exp(f.lnOrg))},
                          {"ln_org", number(f.lnOrg)},
                          {"se_ln_org", number(f.seLnOrg)}});
  Json adjusted;
  adjusted["k"] = t.adjusted.k;
  addPool(adjusted, t.adjusted);
  root["trim_fill"] = Json{{"estimator", t.estimator == analysis::TrimFillEstimator::L0 ? "L0" : "R0"},
                           {"side", t.side == analysis::FunnelSide::Left ? "left" : "right"},
                           {"side_estimated", t.sideEstimated},
                           {"k0", t.k0},
                           {"se_k0", number(t.seK0)},
                           {"p_k0", number(t.pK0)},
                           {"filled", std::move(filled)},
                           {"adjusted", std::move(adjusted)}};
}

Json credibilityJson(const analysis::Credibility& cr) {
  Json rows = Json::array();
  for (const analysis::PriorCredibility& r : cr.rows)
    rows.push_back(Json{{"prior", r.prior},
                        {"fprp", number(r.fprp)},
                        {"log10_fprp", number(r.log10Fprp)},
                        {"bfdp", number(r.bfdp)},
                        {"log10_bfdp", number(r.log10Bfdp)}});
  return Json{{"z", number(cr.z)},
              {"log10_p", number(cr.log10P)},
              {"power", number(cr.power)},
              {"power_at_p", number(cr.powerAtP)},
              {"log10_power_at_p", number(cr.log10PowerAtP)},
              {"prior_variance", number(cr.priorVariance)},
              {"log10_abf", number(cr.log10Abf)},
              {"priors", std::move(rows)}};
}

void addCredibility(Json& root, const CheckResults& c) {
  root["credibility"] =
      Json{{"plausible_or", c.options.plausibleOr},
           {"fixed", credibilityJson(*c.credibilityFixed)},
           {"random", c.credibilityRandom ? credibilityJson(*c.credibilityRandom) : Json(nullptr)}};
}

// The leave-one-out and cumulative arrays, empty here: their entries are
// made as they are written (subsetArrays).
void addSubsets(Json& root, const MetaReport& report) {
  const CheckResults& c = report.checks;
  if (c.options.leaveOneOut) root["leave_one_out"] = Json::array();
  if (c.options.cumulative) {
    root["cumulative"] = Json::array();
    root["cumulative_order"] = c.orderColumn.empty() ? Json("file") : Json(c.orderColumn);
  }
}

std::vector<StreamedArray> streamedArrays(const MetaReport& report) {
  const CheckResults& c = report.checks;
  std::vector<StreamedArray> arrays;
  arrays.push_back({"studies", report.studyCount(), [&report](std::size_t i) { return studyEntry(report, i); }});
  if (c.options.leaveOneOut) {
    auto rows = std::make_shared<SensitivityRows>(report, SensitivityRows::Kind::LeaveOneOut);
    arrays.push_back({"leave_one_out", rows->size(), [&report, rows](std::size_t i) {
                        return entry("omitted", report.label(i), subsetJson((*rows)[i]));
                      }});
  }
  if (c.options.cumulative) {
    auto rows = std::make_shared<SensitivityRows>(report, SensitivityRows::Kind::Cumulative);
    arrays.push_back({"cumulative", rows->size(), [&report, &c, rows](std::size_t j) {
                        const std::size_t study = c.order[j];
                        Json subset = subsetJson((*rows)[j]);
                        if (!c.orderColumn.empty()) subset = entry("order_value", number(c.orderValues[study]), subset);
                        return entry("added", report.label(study), subset);
                      }});
  }
  return arrays;
}

void addSubgroups(Json& root, const MetaReport& report) {
  const analysis::SubgroupAnalysis& s = *report.checks.subgroups;
  Json list = Json::array();
  const TakeApartOnThrow listGuard(list);
  for (std::size_t g = 0; g < s.names.size(); ++g) {
    Json subgroup = entry("name", s.names[g], subsetJson(s.fits[g]));
    Json studies = Json::array();
    const TakeApartOnThrow studiesGuard(studies);
    for (const std::size_t i : s.members[g]) studies.push_back(report.label(i));
    subgroup["studies"] = std::move(studies);
    list.push_back(std::move(subgroup));
  }
  root["subgroups"] = std::move(list);
  Json test = betweenJson(s.random);
  test["method"] = "Q between the subgroups' random-effects estimates, tau2 within each subgroup";
  test["fixed"] = betweenJson(s.fixed);
  root["subgroup_test"] = std::move(test);
}

void addAsymmetry(Json& root, const CheckResults& c) {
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
}

void addWarnings(Json& root, const CheckResults& c) {
  Json warnings = Json::array();
  for (const std::string& w : c.warnings) warnings.push_back(w);
  root["warnings"] = std::move(warnings);
}

// How the file was read: the zero rule (its option and value; null and 0
// without one), each group's columns, the studies left out and the reader's
// notes (when there are any).
void addReading(Json& root, const MetaReport& report) {
  root["zero_add"] = report.zero ? report.zero->value : 0.0;
  root["zero_rule"] = report.zero ? Json(zeroRuleOption(*report.zero)) : Json(nullptr);
  root["columns"] = report.groupColumns;
  Json dropped = Json::array();
  for (const DroppedStudy& d : report.dropped)
    dropped.push_back(Json{{"label", d.label}, {"line", d.line}, {"missing", d.column}});
  root["dropped"] = std::move(dropped);
  if (!report.notes.empty()) root["notes"] = report.notes;
}

}  // namespace

void metaJson(const MetaReport& report, Sink& out) {
  const MetaResult& pooled = report.pooled;
  const CheckResults& c = report.checks;
  Json root;
  const TakeApartOnThrow rootGuard(root);
  root["studies"] = Json::array();
  addPool(root, pooled);
  root["level"] = pooled.level;
  root["k"] = pooled.k;
  root["groups"] = report.groups;
  root["genotypes"] = report.genotypes;
  addReading(root, report);
  root["source"] = report.source;
  root["methods"] = methodsText(report);
  if (c.options.hwe) addEquilibrium(root, report);
  if (c.options.model) addModel(root, report);
  addSubsets(root, report);
  if (c.subgroups) addSubgroups(root, report);
  if (c.options.egger || c.options.begg) addAsymmetry(root, c);
  if (c.options.egger || c.options.begg || !c.warnings.empty()) addWarnings(root, c);
  if (c.mantelHaenszel) root["fixed_mh"] = mantelHaenszelJson(*c.mantelHaenszel, report);
  if (!c.modelSet.empty()) addModelSet(root, report);
  if (c.trimFill) addTrimFill(root, report);
  if (c.credibilityFixed) addCredibility(root, c);
  writeDocument(out, root, streamedArrays(report));
}

std::string studyJson(const StudyReport& report) {
  Json study = studyObject(std::string_view(), report.estimate);
  study["level"] = report.level;
  study["groups"] = report.groups;
  study["genotypes"] = report.genotypes;
  study["zero_add"] = report.zero ? report.zero->value : 0.0;
  study["zero_rule"] = report.zero ? Json(zeroRuleOption(*report.zero)) : Json(nullptr);
  return study.dump(2) + '\n';
}

}  // namespace ploverix::cli
