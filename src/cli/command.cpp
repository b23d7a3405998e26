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

void runMeta(const MetaRequest& request) {
  checkOutputPaths("ploverix meta", request.input, request.outputs);
  for (const std::string& warning : request.warnings) std::fprintf(stderr, "ploverix: warning: %s\n", warning.c_str());
  const std::string source = inputName(request.input);
  const MetaReport report = [&] {
    const InputFile input(request.input);
    LineSource lines(input.descriptor(), source);
    return analyseLines(lines, request);
  }();
  for (const std::string& warning : report.checks.warnings)
    std::fprintf(stderr, "ploverix: warning: %s\n", warning.c_str());
  commit(report, request);
}

}  // namespace

int run(int argc, const char* const* argv) {
  if (argc > 1 && std::string_view(argv[1]) == "scan") return scan::runCommand(argc - 1, argv + 1, standardOutputClosedAtStart());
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
