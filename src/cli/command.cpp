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

// The outputs of a run, rendered whole before the first file is touched.
struct Rendered {
  std::string results;
  std::vector<FigureFile> figures;
};

Rendered render(const MetaReport& report, const MetaRequest& request) {
  return Rendered{renderMeta(report, request.format), drawFigures(report, request)};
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
// them leaves all the targets as they were.
void commit(const Rendered& rendered, const OutputPaths& paths) {
  removeStagedOnInterrupt();
  std::deque<StagedFile> files;
  for (const FigureFile& figure : rendered.figures)
    if (figure.error.empty()) files.emplace_back(figure.path, figure.content);
  if (!paths.results.empty()) files.emplace_back(paths.results, rendered.results);
  for (StagedFile& file : files) file.writeInPlace();
  if (paths.results.empty()) writeStandardOutput(rendered.results);
  for (StagedFile& file : files) file.commit();
  for (const FigureFile& figure : rendered.figures)
    if (!figure.error.empty()) throw FigureNotDrawn(figure.error);
}

void runMeta(const MetaRequest& request) {
  checkOutputPaths("ploverix meta", request.input, request.outputs);
  const std::string source = inputName(request.input);
  StudyFile file = readStudyFile(readInput(request.input), source, request.shape, request.columns);
  const MetaReport report = analyseMeta(std::move(file), source, request.analysis);
  for (const std::string& warning : report.checks.warnings)
    std::fprintf(stderr, "ploverix: warning: %s\n", warning.c_str());
  commit(render(report, request), request.outputs);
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

std::string renderMeta(const MetaReport& report, Format format) {
  switch (format) {
    case Format::Csv:
      return metaCsv(report);
    case Format::Json:
      return metaJson(report);
    case Format::Text:
      break;
  }
  return metaText(report);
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
