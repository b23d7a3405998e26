// How a run ends: its outputs in the format asked for, or the message and
// exit status of the error that stopped it; and a `meta` run on text held in
// memory, which ends the same way.
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/analysis.h"
#include "cli/cli.h"
#include "cli/internal.h"
#include "plot/plot.h"

namespace ploverix::cli {

namespace {

// The clause is chosen by which pair total is zero: concordant 0 and discordant 0 gives
// "undefined", concordant 0 with discordant 5 gives "0", and a nonzero concordant total gives
// "infinite".
std::string zeroPairMessage(const analysis::ZeroPairTotal& error) {
  return fmt::format("the table has no {} pairs, so its ORG is {}; try --zero-add 0.5",
                     error.concordant == 0 ? "concordant" : "discordant",
                     error.concordant == 0 ? (error.discordant == 0 ? "undefined" : "0") : "infinite");
}

Failure failure(int status, std::string_view prefix, std::string_view message) {
  return Failure{status, fmt::format("{}: {}\n", prefix, message)};
}

// Rethrows the exception being handled, so it may only be called inside a catch block. The clauses
// are tried in order, so a derived type must come before any base it derives from, with
// std::exception last as the fallback.
Failure describe() {
  try {
    throw;
  } catch (const UsageError& error) {
    Failure usage = failure(kExitUsage, error.command, error.what());
    // Only usage errors get this second line, which names the same command that prefixed the first
    // line.
    usage.message += fmt::format("Try '{} --help' for more information.\n", error.command);
    return usage;
  } catch (const InputError& error) {
    return failure(kExitData, "ploverix", error.what());
  } catch (const StudyError& error) {
    return failure(kExitData, "ploverix", error.what());
  } catch (const analysis::ZeroPairTotal& error) {
    return failure(kExitData, "ploverix", zeroPairMessage(error));
  } catch (const analysis::NoConvergence& error) {
    return failure(kExitData, "ploverix", std::string(error.what()) += "; try another --tau2 estimator");
  } catch (const analysis::AnalysisError& error) {
    return failure(kExitData, "ploverix", error.what());
  } catch (const FileError& error) {
    // A file error is an input fault or an output fault, and each has its own exit status.
    return failure(error.kind == FileError::Kind::Input ? kExitNoInput : kExitOutput, "ploverix", error.what());
  } catch (const FigureNotDrawn& error) {
    return failure(kExitInternal, "ploverix", error.what());
  } catch (const std::bad_alloc&) {
    return failure(kExitInternal, "ploverix", "out of memory");
  } catch (const std::exception& error) {
    return failure(kExitInternal, "ploverix", std::string("internal error: ") += error.what());
  }
}

// The options as `ploverix meta` takes them, the input being standard input.
MetaRequest metaRequest(const std::vector<std::string>& options) {
  // The vector holds pointers into `options`, which must outlive the parse.
  std::vector<const char*> argv{"ploverix", "meta"};
  for (const std::string& option : options) argv.push_back(option.c_str());
  // The trailing "-" puts the input last, where the command line would put it.
  argv.push_back("-");
  const Invocation invocation = parseArguments(static_cast<int>(argv.size()), argv.data());
  // Help or version options parse without error but give no request, so they are refused as a
  // usage error.
  if (invocation.kind != Invocation::Kind::Meta)
    throw UsageError("ploverix meta", "the options ask for help or the version, not an analysis");
  return invocation.meta;
}

// The outputs of a run that threw (inside the catch block): nothing but how it ended.
MetaOutputs failedRun() noexcept {
  // Calls describeCurrentError, so it must run while an exception is being handled.
  Failure failed = describeCurrentError();
  MetaOutputs outputs;
  outputs.status = failed.status;
  outputs.error = std::move(failed.message);
  return outputs;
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
  // Flushes whichever writer ran, so everything written reaches the sink before it is read.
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
  // Text, and any value the switch does not name, ends up here.
  return studyText(report);
}

MetaReport analyseLines(LineSource& lines, const MetaRequest& request) {
  MetaReport report = startMeta(lines.where(), request.analysis);
  // The same flag is passed with every study to addStudy.
  const bool orderValue = request.columns.orderBy.has_value();
  // Each study goes into the report as soon as it is read; finishMeta gets the rest of the file
  // (notes, dropped studies, columns) only after the last line.
  StudyFile file = readStudyFile(lines, request.shape, request.columns, [&](StudyLine&& study) {
    addStudy(report, std::move(study), orderValue);
  });
  finishMeta(report, std::move(file), request.analysis);
  return report;
}

Failure describeCurrentError() noexcept {
  try {
    return describe();
  } catch (...) {
    // Only a message that could not be built lands here.
    return Failure{kExitInternal, "ploverix: out of memory\n"};
  }
}

MetaOutputs runMetaOnText(const std::vector<std::string>& options, std::string_view text,
                          const std::string& where) {
  MetaOutputs outputs;
  try {
    MetaRequest request = metaRequest(options);
    LineSource lines(text, where);
    const MetaReport report = analyseLines(lines, request);
    outputs.warnings = report.checks.warnings;
    outputs.text = renderMeta(report, Format::Text);
    outputs.csv = renderMeta(report, Format::Csv);
    outputs.json = renderMeta(report, Format::Json);
    // The figures as --forest and --funnel draw them, with the run's figure options.
    request.outputs = OutputPaths{};
    request.outputs.forest = "forest.svg";
    request.outputs.funnel = "funnel.svg";
    for (const FigureFile& figure : drawFigures(report, request)) {
      if (!figure.error.empty()) throw FigureNotDrawn(figure.error);
      (figure.path == request.outputs.forest ? outputs.forest : outputs.funnel) = figure.content;
    }
  } catch (const InputError& error) {
    outputs = failedRun();
    // The location of an input fault is copied after failedRun, which keeps only the status and
    // message.
    outputs.line = error.line;
    outputs.column = error.column;
  } catch (...) {
    outputs = failedRun();
  }
  return outputs;
}

}  // namespace ploverix::cli
