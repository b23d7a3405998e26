// The figures of a `meta` run, drawn from its report: the studies and their
// pooled result, and what the checks add to the forest plot.
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/format.h"
#include "cli/internal.h"
#include "plot/plot.h"

namespace ploverix::cli {

namespace {

// Passes the random-effects estimate and limits as MetaResult holds them, without the std::exp
// that the model note in forestExtras applies to the same fields.
plot::ForestExtras::Diamond randomDiamond(std::string label, const analysis::MetaResult& r) {
  return plot::ForestExtras::Diamond{std::move(label), r.random.estimate, r.random.lower, r.random.upper};
}

// A dagger after the studies whose controls deviate, and its note.
void markDeviating(plot::ForestExtras& extras, const CheckResults& c) {
  // Pushes one mark per entry of c.hwe, in that order, with an empty string where the controls do
  // not deviate, so the marks line up by position with the Hardy-Weinberg results.
  bool any = false;
  for (const analysis::HardyWeinberg& h : c.hwe) {
    extras.marks.push_back(h.deviates ? " \u2020" : "");
    any = any || h.deviates;
  }
  // The note is added once, and only when at least one study was marked; it names the mid-p
  // variant when the run's options asked for it.
  if (any) {
    extras.notes.push_back(std::string("\u2020 controls deviate from Hardy-Weinberg equilibrium (exact test") +
                           (c.options.hweMidP ? ", mid-p" : "") + ", p < 0.05)");
  }
}

// With fewer than two subgroup names no note is added.
void addSubgroups(plot::ForestExtras& extras, const analysis::SubgroupAnalysis& s) {
  if (s.names.size() >= 2)
    extras.notes.push_back(fmt::format("Subgroup differences (random effects): Q = {:.2f}, df = {}, p {}",
                                       s.random.Q, s.random.df, format::pRelation(s.random.p)));
}

}  // namespace

// Labels and estimates are copied into the result's vectors, but pooled, filled and subgroups
// refer into report, so report must outlive the returned PlotInput.
PlotInput plotInput(const MetaReport& report) {
  const std::optional<analysis::TrimFill>& trimFill = report.checks.trimFill;
  PlotInput input{{}, {}, report.pooled, {}};
  for (std::size_t i = 0; i < report.studyCount(); ++i) {
    input.labels.push_back(report.label(i));
    input.studies.push_back(report.study(i));
  }
  // Without a trim-and-fill result, filled stays an empty span; with one, it views the filled
  // studies in place.
  if (trimFill) input.filled = trimFill->filled;
  if (report.checks.subgroups) input.subgroups = &*report.checks.subgroups;
  return input;
}

plot::ForestExtras forestExtras(const MetaReport& report) {
  const CheckResults& c = report.checks;
  plot::ForestExtras extras;
  // Without Hardy-Weinberg results the plot gets no marks and no dagger note.
  if (!c.hwe.empty()) markDeviating(extras, c);
  // The extra diamond is drawn only when that pool exists and fewer studies were kept than the
  // report holds; if every study was kept, it would only repeat the main pool.
  if (c.withoutDeviating && c.hweKept.size() < report.studyCount())
    extras.diamonds.push_back(randomDiamond("Random effects without \u2020", *c.withoutDeviating));
  if (c.subgroups) addSubgroups(extras, *c.subgroups);
  // The model's pooled values are exponentiated for the note, so a stored estimate of 0.405 reads
  // as an odds ratio of 1.50.
  if (c.modelPooled) {
    const analysis::MetaResult& m = *c.modelPooled;
    extras.notes.push_back(fmt::format("{} model odds ratio (random effects): {:.2f} [{:.2f}, {:.2f}]",
                                       format::capitalised(analysis::modelName(*c.options.model)),
                                       std::exp(m.random.estimate), std::exp(m.random.lower),
                                       std::exp(m.random.upper)));
  }
  if (c.egger)
    extras.notes.push_back(fmt::format("Egger's test: intercept {:.3f}, t = {:.2f}, df = {}, p {}", c.egger->intercept,
                                       c.egger->t, c.egger->df, format::pRelation(c.egger->p)));
  // Appends " (exact)" only when the Begg result says its p was exact.
  if (c.begg)
    extras.notes.push_back(fmt::format("Begg's test: Kendall's tau = {:.3f}, p {}{}", c.begg->tau,
                                       format::pRelation(c.begg->p), c.begg->exact ? " (exact)" : ""));
  return extras;
}

// Takes the last dot, and rejects it when a '/' follows it: "out.d/forest" has its dot in a
// directory name and yields nullopt, as does a name with no dot.
std::optional<plot::ImageFormat> figureFormat(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return std::nullopt;
  std::string extension;
  // Lowers ASCII letters only, so "Forest.PNG" matches png.
  for (const char c : path.substr(dot + 1)) extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == "svg") return plot::ImageFormat::Svg;
  if (extension == "pdf") return plot::ImageFormat::Pdf;
  if (extension == "png") return plot::ImageFormat::Png;
  return std::nullopt;
}

namespace {

plot::FigureOptions figureOptions(const FigureSettings& f) {
  plot::FigureOptions o;
  o.xlim = f.xlim;
  o.at = f.at;
  o.xlabel = f.xlabel;
  o.title = f.title;
  // The cast maps the setting onto plot's Sort by its underlying value.
  o.sort = static_cast<plot::FigureOptions::Sort>(f.sort);
  return o;
}

// The rows of the leave-one-out and cumulative panels, every one at once (a
// figure draws them all), without the limits of tau2 that a panel does not show.
std::vector<analysis::MetaResult> allRows(const MetaReport& report, SensitivityRows::Kind kind) {
  // Built with secondary false, so the rows skip the tau2 limits and prediction interval that a
  // panel does not show; reading the rows in order pools each one once.
  SensitivityRows rows(report, kind, false);
  std::vector<analysis::MetaResult> all;
  all.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) all.push_back(rows[i]);
  return all;
}

plot::Figure leaveOneOutFigure(const MetaReport& report, const plot::FigureOptions& options) {
  std::vector<std::string> labels;
  // One label per study, in the report's order.
  for (std::size_t i = 0; i < report.studyCount(); ++i) labels.push_back("Omitting " + report.label(i));
  return plot::sensitivityPlot({"Leave-one-out", labels, allRows(report, SensitivityRows::Kind::LeaveOneOut), report.pooled},
                               options);
}

plot::Figure cumulativeFigure(const MetaReport& report, const plot::FigureOptions& options) {
  const CheckResults& c = report.checks;
  std::vector<std::string> labels;
  // Labels follow c.order; an ordering value is appended only when an ordering column is named and
  // the index has a value, with {:g} giving "(2004)" for 2004 and "(0.5)" for 0.5.
  for (const std::size_t i : c.order) {
    std::string label = "+ " + report.label(i);
    if (!c.orderColumn.empty() && i < c.orderValues.size()) label += fmt::format(" ({:g})", c.orderValues[i]);
    labels.push_back(std::move(label));
  }
  const std::string title = c.orderColumn.empty() ? "Cumulative meta-analysis (file order)"
                                                  : "Cumulative meta-analysis (by " + c.orderColumn + ")";
  return plot::sensitivityPlot({title, labels, allRows(report, SensitivityRows::Kind::Cumulative), report.pooled},
                               options);
}

// A RenderError becomes the file's error with empty content; any other exception passes to the
// caller.
FigureFile encodeFigure(const std::string& path, const plot::Figure& figure, double dpi) {
  FigureFile file{path, {}, {}};
  try {
    // A name without a figure's extension is a device or pipe (see the options): SVG.
    file.content = figure.encode(figureFormat(path).value_or(plot::ImageFormat::Svg), dpi);
  } catch (const plot::RenderError& error) {
    file.error = fmt::format("cannot draw '{}': {}", path, error.what());
  }
  return file;
}

}  // namespace

// Each figure needs a non-empty path, the two panels also their check switched on; files come in
// the order forest, leave-one-out, cumulative, funnel. The temporary PlotInput behind each view
// lives until the end of its full expression, which covers the plot call.
std::vector<FigureFile> drawFigures(const MetaReport& report, const MetaRequest& request) {
  const OutputPaths& paths = request.outputs;
  const plot::FigureOptions options = figureOptions(request.figures);
  const double dpi = request.figures.dpi;
  std::vector<FigureFile> files;
  if (!paths.forest.empty())
    files.push_back(encodeFigure(paths.forest, plot::forestPlot(plotInput(report).view(), forestExtras(report), options), dpi));
  if (!paths.leaveOneOutForest.empty() && report.checks.options.leaveOneOut)
    files.push_back(encodeFigure(paths.leaveOneOutForest, leaveOneOutFigure(report, options), dpi));
  if (!paths.cumulativeForest.empty() && report.checks.options.cumulative)
    files.push_back(encodeFigure(paths.cumulativeForest, cumulativeFigure(report, options), dpi));
  if (!paths.funnel.empty()) files.push_back(encodeFigure(paths.funnel, plot::funnelPlot(plotInput(report).view(), options), dpi));
  return files;
}

}  // namespace ploverix::cli
