// The one place where the command line runs its pipeline and where errors
// become messages and exit statuses: arguments -> request -> read ->
// analyse -> render -> staged files, committed together.
#include <cstdio>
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
  if (n < 2 * static_cast<std::size_t>(K)) {
    throw InputError("counts", 0, 0, fmt::format("at least {} counts (2 groups of {} genotypes)", 2 * K, K),
                     std::to_string(n));
  }
  if (n % static_cast<std::size_t>(K) != 0) {
    throw InputError("counts", 0, 0, fmt::format("a multiple of {} counts ({} genotypes per group)", K, K),
                     std::to_string(n));
  }
  table.groups = static_cast<int>(n / static_cast<std::size_t>(K));
  StudyReport report;
  report.groups = table.groups;
  report.genotypes = K;
  report.zeroAdd = request.zeroAdd;
  report.level = request.level;
  report.estimate = analysis::estimateStudy(table, request.zeroAdd, request.level);
  writeStandardOutput(renderStudy(report, request.format));
}

// The outputs of a run, rendered whole before the first file is touched.
struct Rendered {
  std::string results;
  std::string forest;
  std::string funnel;
};

Rendered render(const MetaReport& report, const MetaRequest& request) {
  Rendered rendered;
  rendered.results = renderMeta(report, request.format);
  if (!request.outputs.forest.empty()) rendered.forest = plot::forestPlot(plotInput(report), forestExtras(report));
  if (!request.outputs.funnel.empty()) rendered.funnel = plot::funnelPlot(plotInput(report));
  return rendered;
}

// Every output, standard output among them, is written whole before any
// staged file is renamed into place, so that a run that cannot write one of
// them leaves all the targets as they were.
void commit(const Rendered& rendered, const OutputPaths& paths) {
  removeStagedOnInterrupt();
  std::optional<StagedFile> forest, funnel, results;
  if (!paths.forest.empty()) forest.emplace(paths.forest, rendered.forest);
  if (!paths.funnel.empty()) funnel.emplace(paths.funnel, rendered.funnel);
  if (!paths.results.empty()) results.emplace(paths.results, rendered.results);
  for (std::optional<StagedFile>* file : {&forest, &funnel, &results})
    if (*file) (*file)->writeInPlace();
  if (paths.results.empty()) writeStandardOutput(rendered.results);
  for (std::optional<StagedFile>* file : {&forest, &funnel, &results})
    if (*file) (*file)->commit();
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

}  // namespace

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
  } catch (...) {
    const Failure failed = describeCurrentError();
    std::fputs(failed.message.c_str(), stderr);
    std::fflush(stderr);
    return failed.status;
  }
}

}  // namespace ploverix::cli
