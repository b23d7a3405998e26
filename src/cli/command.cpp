// The one place where the command line runs its pipeline and where errors
// become messages and exit statuses: arguments -> request -> read ->
// analyse -> render -> staged files, committed together.
#include <cstdio>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "analysis/analysis.h"
#include "cli/cli.h"
#include "cli/internal.h"
#include "plot/plot.h"
#include "scan/scan.h"

namespace ploverix::cli {

namespace {

void runStudy(const StudyRequest& request) {
  const int K = request.genotypes;
  analysis::Table table;
  table.genotypes = K;
  for (std::size_t i = 0; i < request.counts.size(); ++i) {
    table.counts.push_back(readCount(request.counts[i], static_cast<int>(i) + 1));
  }
  const std::size_t n = table.counts.size();
  // Two counts per group (allele counts) typed without -K 2.
  const std::string alleles = K != 2 && n % 2 == 0 && n >= 4 ? "allele counts? give -K 2" : "";
  if (n < 2 * static_cast<std::size_t>(K)) {
    throw InputError("counts", 0, 0, fmt::format("at least {} counts (2 groups of {} genotypes)", 2 * K, K),
                     std::to_string(n), alleles);
  }
  if (n % static_cast<std::size_t>(K) != 0) {
    throw InputError("counts", 0, 0, fmt::format("a multiple of {} counts ({} genotypes per group)", K, K),
                     std::to_string(n), alleles);
  }
  table.groups = static_cast<int>(n / static_cast<std::size_t>(K));
  StudyReport report;
  report.groups = table.groups;
  report.genotypes = K;
  report.zero = request.zero;
  report.level = request.level;
  if (const std::string why = noInformation(table); !why.empty())
    throw StudyError(fmt::format("the table {}, so it carries no information on ORG whatever zero correction is made",
                                 why));
  report.estimate = analysis::estimateStudy(analysis::applyZeroRule(table, orgZeroRule(request.zero)), 0,
                                            request.level);
  writeStandardOutput(renderStudy(report, request.format));
}

// A figure that could not be drawn: reported after every other output is
// written, with the status of an unforeseen failure.
struct FigureNotDrawn : std::exception {
  std::string text;
  explicit FigureNotDrawn(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// Every output, standard output among them, is written whole before any
// staged file is renamed into place, so that a run that cannot write one of
// them leaves all the targets as they were. The results are rendered as they
// are written, piece by piece, to their staged file, device or standard
// output; the figures are staged first, and written in place (a device) only
// once the results are out.
void commit(const MetaReport& report, const MetaRequest& request) {
  const OutputPaths& paths = request.outputs;
  const std::vector<FigureFile> figures = drawFigures(report, request);
  removeStagedOnInterrupt();
  std::deque<StagedFile> files;
  for (const FigureFile& figure : figures)
    if (figure.error.empty()) files.emplace_back(figure.path, figure.content);
  std::optional<StagedFile> results;
  if (paths.results.empty()) {
    Sink sink([](std::string_view piece) { writeStandardOutput(piece); });
    renderMeta(report, request.format, sink);
  } else {
    results.emplace(paths.results, StagedFile::Mode::Stream);
    Sink sink([&results](std::string_view piece) { results->write(piece); });
    renderMeta(report, request.format, sink);
    results->finish();
  }
  for (StagedFile& file : files) file.writeInPlace();
  for (StagedFile& file : files) file.commit();
  if (results) results->commit();
  for (const FigureFile& figure : figures)
    if (!figure.error.empty()) throw FigureNotDrawn(figure.error);
}

// The studies go from the reader straight into the report, a window of lines
// at a time, so that the file is never held whole.
void runMeta(const MetaRequest& request) {
  checkOutputPaths("ploverix meta", request.input, request.outputs);
  const std::string source = inputName(request.input);
  MetaReport report = startMeta(source, request.analysis, request.shape.genotypes);
  {
    const InputFile input(request.input);
    LineSource lines(input.descriptor(), source);
    const bool orderValue = request.columns.orderBy.has_value();
    const StudyFile file = readStudyFile(lines, request.shape, request.columns, [&](StudyLine&& study) {
      addStudy(report, std::move(study), orderValue);
    });
    report.checks.orderColumn = file.orderColumn;
    report.groupColumns = file.groupColumns;
    report.dropped = file.dropped;
    report.notes = file.notes;
    report.genotypes = file.genotypes;
    report.groups = file.groups;
  }
  finishMeta(report, request.analysis);
  for (const std::string& warning : report.checks.warnings)
    std::fprintf(stderr, "ploverix: warning: %s\n", warning.c_str());
  commit(report, request);
}

void report(const std::string& prefix, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", prefix.c_str(), message.c_str());
  std::fflush(stderr);
}

std::string zeroPairMessage(const analysis::ZeroPairTotal& error) {
  return fmt::format("the table has no {} pairs, so its ORG is {}; try --zero-add 0.5",
                     error.concordant == 0 ? "concordant" : "discordant",
                     error.concordant == 0 ? (error.discordant == 0 ? "undefined" : "0") : "infinite");
}

}  // namespace

void renderMeta(const MetaReport& report, Format format, Sink& sink) {
  switch (format) {
    case Format::Csv:
      metaCsv(report, sink);
      break;
    case Format::Json:
      metaJson(report, sink);
      break;
    case Format::Text:
      metaText(report, sink);
      break;
  }
  sink.flush();
}

std::string renderMeta(const MetaReport& report, Format format) {
  Sink sink;
  renderMeta(report, format, sink);
  return std::move(sink.text);
}

std::string renderStudy(const StudyReport& report, Format format) {
  switch (format) {
    case Format::Csv:
      return studyCsv(report);
    case Format::Json:
      return studyJson(report);
    case Format::Text:
      break;
  }
  return studyText(report);
}

int run(int argc, const char* const* argv) {
  if (argc > 1 && std::string_view(argv[1]) == "scan") return scan::runCommand(argc - 1, argv + 1);
  try {
    const Invocation invocation = parseArguments(argc, argv);
    switch (invocation.kind) {
      case Invocation::Kind::Help:
      case Invocation::Kind::Version:
        writeStandardOutput(invocation.text);
        break;
      case Invocation::Kind::Study:
        runStudy(invocation.study);
        break;
      case Invocation::Kind::Meta:
        runMeta(invocation.meta);
        break;
    }
    return kExitOk;
  } catch (const UsageError& error) {
    report(error.command, error.what());
    std::fprintf(stderr, "Try '%s --help' for more information.\n", error.command.c_str());
    return kExitUsage;
  } catch (const InputError& error) {
    report("ploverix", error.what());
    return kExitData;
  } catch (const StudyError& error) {
    report("ploverix", error.what());
    return kExitData;
  } catch (const analysis::ZeroPairTotal& error) {
    report("ploverix", zeroPairMessage(error));
    return kExitData;
  } catch (const analysis::NoConvergence& error) {
    report("ploverix", std::string(error.what()) + "; try another --tau2 estimator");
    return kExitData;
  } catch (const analysis::AnalysisError& error) {
    report("ploverix", error.what());
    return kExitData;
  } catch (const FileError& error) {
    report("ploverix", error.what());
    return error.kind == FileError::Kind::Input ? kExitNoInput : kExitOutput;
  } catch (const FigureNotDrawn& error) {
    report("ploverix", error.what());
    return kExitInternal;
  } catch (const std::bad_alloc&) {
    report("ploverix", "out of memory");
    return kExitInternal;
  } catch (const std::exception& error) {
    report("ploverix", std::string("internal error: ") + error.what());
    return kExitInternal;
  }
}

}  // namespace ploverix::cli
