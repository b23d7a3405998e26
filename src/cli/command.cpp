// The commands and their options, the GNU-style help built from the option
// table, and the one place where errors become messages and exit statuses.
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "analysis/analysis.h"
#include "cli/cli.h"
#include "cli/internal.h"
#include "plot/plot.h"
#include "scan/scan.h"

#ifndef PLOVERIX_VERSION
#define PLOVERIX_VERSION "unknown"
#endif

namespace ploverix::cli {

namespace {

constexpr std::size_t kHelpWidth = 80;

// ---------------------------------------------------------------------------
// Help in the GNU layout, from the options the command defines, so an option
// added to a command appears in its help without further work.

// Appends `text` wrapped at kHelpWidth, every line indented by `indent`, the
// first line starting at `column` (column >= indent) of a line already begun.
void wrapLine(std::string& out, std::string_view text, std::size_t indent, std::size_t column) {
  bool firstWord = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!firstWord && column + 1 + displayWidth(word) > kHelpWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (!firstWord) {
      out += ' ';
      ++column;
    }
    out += word;
    column += displayWidth(word);
    firstWord = false;
  }
  out += '\n';
}

// Appends paragraphs: each line of `text` is wrapped, except lines that start
// with a blank (lists, examples), which stand as they are.
void wrapInto(std::string& out, std::string_view text, std::size_t indent, std::size_t column) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.empty() || line.front() == ' ') {
      out.append(line);
      out += '\n';
    } else {
      wrapLine(out, line, indent, column);
    }
    if (end == text.size()) break;
    start = end + 1;
    column = indent;
    if (!out.empty()) out.append(indent, ' ');
  }
}

// The option column of one option: "  -K, --genotypes=N" or "      --hksj".
std::string optionColumn(const CLI::Option& option) {
  std::string text = "  ";
  const auto& shorts = option.get_snames();
  const auto& longs = option.get_lnames();
  text += shorts.empty() ? "    " : "-" + shorts.front() + (longs.empty() ? "  " : ", ");
  if (!longs.empty()) text += "--" + longs.front();
  const std::string value = option.get_type_name();
  if (!value.empty() && option.get_expected_max() != 0) text += (longs.empty() ? " " : "=") + value;
  return text;
}

std::string helpOf(const CLI::App& app, const std::string& usage) {
  std::string out = "Usage: " + usage + "\n";
  wrapInto(out, app.get_description(), 0, 0);
  std::string options;
  constexpr std::size_t kDescriptionColumn = 26;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() && !option->nonpositional()) continue;
    std::string column = optionColumn(*option);
    options += column;
    if (column.size() + 2 > kDescriptionColumn) {
      options += '\n';
      options.append(kDescriptionColumn, ' ');
    } else {
      options.append(kDescriptionColumn - column.size(), ' ');
    }
    wrapInto(options, option->get_description(), kDescriptionColumn, kDescriptionColumn);
  }
  out += "\nOptions:\n" + options;
  out += app.get_footer();
  return out;
}

constexpr const char* kExitStatuses =
    "\nExit status:\n"
    "   0  success\n"
    "   2  usage error: an unknown command or option, a bad option value\n"
    "  65  data error: a malformed study file or count, a study that cannot be\n"
    "      pooled, an estimate that does not converge, a file that does not fit\n"
    "      a check (--hwe, --model) or has too few studies for it\n"
    "  66  the input file cannot be opened or read\n"
    "  70  internal error (please report it)\n"
    "  74  an output file or standard output cannot be written\n";

// ---------------------------------------------------------------------------
// Option values.

// A validator with a message of ours, and no text added to the help.
CLI::Validator check(std::function<std::string(const std::string&)> test) {
  return CLI::Validator(std::move(test), "");
}

std::optional<double> decimal(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CLI::Validator wholeNumberAtLeast(int least) {
  return check([least](const std::string& text) -> std::string {
    const std::optional<double> value = decimal(text);
    if (!value || *value != std::floor(*value) || *value < least || *value > 1e6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return fmt::format("expected a whole number of at least {}, found '{}'", least, text);
    }
    return {};
  });
}

const CLI::Validator kZeroAdd = check([](const std::string& text) -> std::string {
  const std::optional<double> value = decimal(text);
  if (!value || !std::isfinite(*value) || *value < 0) {
    return "expected a finite number of at least 0, found '" + text + "'";
  }
  return {};
});

const CLI::Validator kLevel = check([](const std::string& text) -> std::string {
  const std::optional<double> value = decimal(text);
  if (!value || !(*value > 0 && *value < 100)) {
    return "expected a percentage above 0 and below 100, found '" + text + "'";
  }
  return {};
});

Format formatOf(const std::string& name) {
  if (name == "csv") return Format::Csv;
  if (name == "json") return Format::Json;
  return Format::Text;
}

const CLI::Validator kFormat = check([](const std::string& text) -> std::string {
  if (text == "text" || text == "csv" || text == "json") return {};
  return "expected text, csv or json, found '" + text + "'";
});

const CLI::Validator kModel = check([](const std::string& text) -> std::string {
  if (analysis::parseModel(text)) return {};
  return "expected allelic, dominant, recessive, homozygote or heterozygote, found '" + text + "'";
});

const CLI::Validator kTau2 = check([](const std::string& text) -> std::string {
  if (text == "DL" || text == "REML" || text == "PM") return {};
  return "expected DL, REML or PM, found '" + text + "'";
});

analysis::Tau2Method tau2Of(const std::string& name) {
  if (name == "REML") return analysis::Tau2Method::RestrictedMaximumLikelihood;
  if (name == "PM") return analysis::Tau2Method::PauleMandel;
  return analysis::Tau2Method::DerSimonianLaird;
}

// ---------------------------------------------------------------------------
// The commands' settings, filled by the option table.

struct CommonSettings {
  int genotypes = 3;
  double zeroAdd = 0;
  double level = 95;
  std::string format = "text";
};

struct StudySettings {
  CommonSettings common;
  std::vector<std::string> counts;
};

struct MetaSettings {
  CommonSettings common;
  std::string file;
  std::optional<int> groups;
  std::string tau2 = "DL";
  bool hksj = false;
  std::string output;
  std::string forest;
  CheckOptions checks;
  std::string model;
  std::string orderBy;
};

void addCommonOptions(CLI::App& command, CommonSettings& settings) {
  command.add_option("-K,--genotypes", settings.genotypes, "genotypes per group, the wild type first (default 3)")
      ->type_name("N")
      ->check(wholeNumberAtLeast(2));
  command.add_option("--zero-add", settings.zeroAdd,
                     "add X to every zero count before the statistics (default 0; 0.5 is usual)")
      ->type_name("X")
      ->check(kZeroAdd);
  command.add_option("--level", settings.level, "confidence level of the intervals in percent (default 95)")
      ->type_name("PERCENT")
      ->check(kLevel);
  command.add_option("--format", settings.format, "output format: text, csv or json (default text)")
      ->type_name("FORMAT")
      ->check(kFormat);
}

// The usage, purpose and footer of each command.
constexpr const char* kProgramUsage = "ploverix [OPTION]... COMMAND [ARGUMENT]...";
constexpr const char* kStudyUsage = "ploverix study [OPTION]... COUNT...";
constexpr const char* kMetaUsage = "ploverix meta [OPTION]... FILE";

void describeProgram(CLI::App& app) {
  app.description(
      "Statistics of genetic association studies: the generalized odds ratio (ORG) and Goodman-Kruskal "
      "gamma of genotype tables across ordered groups, and their meta-analysis. Without arguments, "
      "ploverix starts its console dialogue.\n\nCommands:\n  study   analyse one table given on the "
      "command line\n  meta    pool the studies of a study file\n  scan    pool many markers across studies (PLINK "
      ".model or TSV files)");
  app.footer(std::string("\nRun 'ploverix COMMAND --help' for the options of a command.\n\nExample:\n"
                         "  ploverix meta --tau2 REML --forest forest.svg studies.txt\n") +
             kExitStatuses);
}

void describeStudy(CLI::App& study) {
  study.description(
      "Analyse one genotype table: the counts of the control group first, then of each group by "
      "increasing severity, the genotype fastest (wild type first). The number of groups is the "
      "number of counts divided by K. Prints C and D, gamma and its standard error, and the ORG "
      "with its confidence interval, z and p.");
  study.footer(std::string("\nExample (a case-control study, genotypes AA Aa aa):\n"
                           "  ploverix study 120 80 20  90 95 35\n") +
               kExitStatuses);
}

void describeMeta(CLI::App& meta) {
  meta.description(
      "Pool the studies of FILE (- reads standard input) by fixed and random effects on the log ORG "
      "scale, with heterogeneity statistics, their Q-profile intervals and a prediction interval.\n\n"
      "FILE holds one study per line: an optional label (in double quotes if it has blanks), then G x K "
      "counts, group by group, genotype fastest. Fields are separated by blanks, tabs, commas or "
      "semicolons; # starts a comment; a first line whose first field is not a number is a header, "
      "unless counts alone follow that field. "
      "A malformed line stops the run with its line and column.\n\n"
      "With --subgroup every line has two labels before its counts, the study's and its subgroup's. "
      "With --order-by COLUMN one more numeric column (a year, say) orders --cumulative: COLUMN is "
      "the header's name for it or its field number from 1, and every line has the same fields as "
      "the header (or as the first study), for example\n"
      "    study      region  year  AA  Aa  aa   AA  Aa  aa\n"
      "    \"Lee 2004\" Asian   2004  80  45  10   70  52  18\n\n"
      "--hwe, --exclude-hwe-deviating and --model need 3 genotypes (wild type, heterozygote, "
      "mutant homozygote); --model needs 2 groups (controls, cases). Leave-one-out, cumulative "
      "and subgroup pooling use random effects with the chosen --tau2 (and --hksj).");
  meta.footer(std::string("\nExample:\n"
                          "  ploverix meta --tau2 REML --hksj --forest forest.svg studies.txt\n"
                          "  ploverix meta --format csv --output results.csv - < studies.txt\n"
                          "  ploverix meta --hwe --model dominant --leave-one-out --egger --begg \\\n"
                          "      --funnel funnel.svg studies.txt\n"
                          "  ploverix meta --subgroup --cumulative --order-by year studies.txt\n") +
              kExitStatuses);
}

// ---------------------------------------------------------------------------
// The commands' work.

void analyseOneStudy(const StudySettings& settings) {
  const int K = settings.common.genotypes;
  analysis::Table table;
  table.genotypes = K;
  for (std::size_t i = 0; i < settings.counts.size(); ++i) {
    table.counts.push_back(readCount(settings.counts[i], static_cast<int>(i) + 1));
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
  report.zeroAdd = settings.common.zeroAdd;
  report.level = settings.common.level;
  report.estimate = analysis::estimateStudy(table, settings.common.zeroAdd, settings.common.level);
  std::ostringstream out;
  writeStudy(out, report, formatOf(settings.common.format));
  writeStandardOutput(out.str());
}

// A study that cannot be pooled, named by its line and label.
struct StudyError : std::exception {
  std::string text;
  explicit StudyError(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

std::string studyName(const MetaReport& report, std::size_t index) {
  return fmt::format("{}:{}: study '{}'", report.source, report.lines[index], report.labels[index]);
}

void poolFile(const MetaSettings& settings) {
  const std::string source = inputName(settings.file);
  const std::string text = readInput(settings.file);
  StudyColumns columns;
  columns.subgroups = settings.checks.subgroups;
  if (!settings.orderBy.empty()) columns.orderBy = settings.orderBy;
  StudyFile file =
      readStudyFile(text, source, StudyShape{settings.common.genotypes, settings.groups}, columns);

  MetaReport report;
  report.source = source;
  report.groups = file.groups;
  report.genotypes = file.genotypes;
  report.zeroAdd = settings.common.zeroAdd;
  report.options.tau2 = tau2Of(settings.tau2);
  report.options.hksj = settings.hksj;
  report.options.level = settings.common.level;
  const std::size_t k = file.studies.size();
  for (std::size_t i = 0; i < k; ++i) {
    const StudyLine& line = file.studies[i];
    report.labels.push_back(line.label.empty() ? fmt::format("Study {}", i + 1) : line.label);
    report.lines.push_back(line.line);
  }
  // The studies in chunks, on several threads for large tables; the first
  // study that cannot be estimated, in file order, is the one reported.
  report.studies.resize(k);
  struct Failure {
    std::size_t study;
    std::string message;
  };
  const std::size_t cells = static_cast<std::size_t>(file.groups) * static_cast<std::size_t>(file.genotypes);
  std::vector<std::optional<Failure>> failures(chunkCount(k, k * cells * sizeof(double)));
  std::vector<std::exception_ptr> unforeseen(failures.size());
  // The Hardy-Weinberg tests and the genetic models read the counts again later.
  const bool countsNeeded = settings.checks.hwe || settings.checks.hweMidP || settings.checks.excludeHweDeviating ||
                            !settings.model.empty();
  forEachChunk(failures.size(), [&](std::size_t c) {
    try {
      for (std::size_t i = k * c / failures.size(); i < k * (c + 1) / failures.size(); ++i) {
        std::vector<double>& counts = file.studies[i].counts;
        const analysis::Table table{file.groups, file.genotypes,
                                    countsNeeded ? std::vector<double>(counts) : std::move(counts)};
        try {
          report.studies[i] = analysis::estimateStudy(table, settings.common.zeroAdd, settings.common.level);
        } catch (const analysis::ZeroPairTotal& error) {
          const bool noConcordant = error.concordant == 0;
          failures[c] = Failure{
              i, fmt::format("has no {} pairs ({} = 0), so its ORG is {} and has no log-scale estimate; "
                             "try --zero-add 0.5",
                             noConcordant ? "concordant" : "discordant", noConcordant ? "C" : "D",
                             noConcordant && error.discordant == 0 ? "undefined" : (noConcordant ? "0" : "infinite"))};
          return;
        } catch (const analysis::AnalysisError& error) {
          failures[c] = Failure{i, std::string("cannot be analysed: ") + error.what()};
          return;
        }
      }
    } catch (...) {
      unforeseen[c] = std::current_exception();
    }
  });
  for (std::size_t c = 0; c < failures.size(); ++c) {
    if (unforeseen[c]) std::rethrow_exception(unforeseen[c]);
    if (!failures[c]) continue;
    throw StudyError(studyName(report, failures[c]->study) + " " + failures[c]->message);
  }
  std::vector<double> lnOrg;
  std::vector<double> seLnOrg;
  for (const analysis::StudyEstimate& study : report.studies) {
    lnOrg.push_back(study.lnOrg);
    seLnOrg.push_back(study.seLnOrg);
  }
  try {
    report.pooled = analysis::poolStudies(lnOrg, seLnOrg, report.options);
  } catch (const analysis::NotPoolable& error) {
    throw StudyError(fmt::format("{} cannot be pooled: its {} is not finite and positive; try --zero-add 0.5",
                                 studyName(report, error.studyIndex),
                                 error.reason == analysis::NotPoolable::Reason::NonFiniteEstimate
                                     ? "ln ORG"
                                     : "standard error"));
  }

  CheckOptions checks = settings.checks;
  if (!settings.model.empty()) checks.model = analysis::parseModel(settings.model);
  if (checks.hweMidP || checks.excludeHweDeviating) checks.hwe = true;
  runChecks(file, report, checks);
  for (const std::string& warning : report.checks.warnings) std::fprintf(stderr, "ploverix: warning: %s\n", warning.c_str());

  // Everything is computed and rendered before the first file is touched.
  std::ostringstream out;
  writeMeta(out, report, formatOf(settings.common.format));
  std::string forest;
  if (!settings.forest.empty()) {
    plot::ForestData data{report.labels, report.studies, report.pooled};
    forest = plot::forestPlot(data, forestExtras(report));
  }
  std::string funnel;
  if (!checks.funnel.empty()) {
    std::vector<double> lnOrg, se;
    for (const analysis::StudyEstimate& s : report.studies) {
      lnOrg.push_back(s.lnOrg);
      se.push_back(s.seLnOrg);
    }
    funnel = plot::funnelPlot(plot::FunnelData{report.labels, lnOrg, se, report.pooled});
  }
  const std::string results = out.str();
  const bool toFile = !settings.output.empty() && settings.output != "-";
  std::optional<StagedFile> forestFile;
  std::optional<StagedFile> funnelFile;
  std::optional<StagedFile> outputFile;
  if (!settings.forest.empty()) forestFile.emplace(settings.forest, forest);
  if (!checks.funnel.empty()) funnelFile.emplace(checks.funnel, funnel);
  if (toFile) outputFile.emplace(settings.output, results);
  if (forestFile) forestFile->commit();
  if (funnelFile) funnelFile->commit();
  if (outputFile) outputFile->commit();
  if (!toFile) writeStandardOutput(results);
}

void report(const std::string& prefix, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", prefix.c_str(), message.c_str());
  std::fflush(stderr);
}

}  // namespace

int run(int argc, const char* const* argv) {
  if (argc > 1 && std::string_view(argv[1]) == "scan") return scan::runCommand(argc - 1, argv + 1);
  CLI::App app;
  app.name("ploverix");
  app.allow_extras();
  app.set_help_flag("-h,--help", "print this help and exit");
  describeProgram(app);
  bool version = false;
  app.add_flag("--version", version, "print the version and exit");

  StudySettings studySettings;
  CLI::App* study = app.add_subcommand("study");
  study->allow_extras();
  describeStudy(*study);
  addCommonOptions(*study, studySettings.common);
  study->add_option("COUNT", studySettings.counts)->required();

  MetaSettings metaSettings;
  CLI::App* meta = app.add_subcommand("meta");
  meta->allow_extras();
  describeMeta(*meta);
  meta->add_option("FILE", metaSettings.file)->required();
  meta->add_option("-G,--groups", metaSettings.groups,
                   "groups per study, the control group first (default: the counts of the first study divided by K)")
      ->type_name("N")
      ->check(wholeNumberAtLeast(2));
  addCommonOptions(*meta, metaSettings.common);
  meta->add_option("--tau2", metaSettings.tau2,
                   "estimator of the between-study variance tau^2: DL (DerSimonian-Laird), REML (restricted "
                   "maximum likelihood) or PM (Paule-Mandel) (default DL)")
      ->type_name("METHOD")
      ->check(kTau2);
  meta->add_flag("--hksj", metaSettings.hksj,
                 "Hartung-Knapp-Sidik-Jonkman variance and t on k-1 df for the random-effects interval");
  meta->add_option("-o,--output", metaSettings.output, "write the results to FILE instead of standard output")
      ->type_name("FILE");
  meta->add_option("--forest", metaSettings.forest, "draw a forest plot into FILE (SVG)")->type_name("FILE");
  CheckOptions& checks = metaSettings.checks;
  meta->add_flag("--hwe", checks.hwe,
                 "Hardy-Weinberg equilibrium of each study's controls (3 genotypes): the exact test "
                 "(Wigginton, Cutler and Abecasis 2005), the chi-squared test on 1 df and the minor allele "
                 "frequency; flags p < 0.05 (exact test)");
  meta->add_flag("--hwe-mid-p", checks.hweMidP, "flag by the exact test's mid-p value instead (implies --hwe)");
  meta->add_flag("--exclude-hwe-deviating", checks.excludeHweDeviating,
                 "pool again without the flagged studies and report both (implies --hwe)");
  meta->add_option("--model", metaSettings.model,
                   "odds ratio of a classical genetic model, per study and pooled, beside ORG (2 groups, 3 "
                   "genotypes AA Aa aa): allelic (a vs A), dominant (Aa+aa vs AA), recessive (aa vs AA+Aa), "
                   "homozygote (aa vs AA) or heterozygote (Aa vs AA); a 2 x 2 table with a zero cell gets "
                   "0.5 added to each cell")
      ->type_name("MODEL")
      ->check(kModel);
  meta->add_flag("--leave-one-out", checks.leaveOneOut, "pool again with each study left out in turn");
  CLI::Option* cumulative = meta->add_flag(
      "--cumulative", checks.cumulative, "pool cumulatively, adding one study at a time in file order (or by --order-by)");
  meta->add_option("--order-by", metaSettings.orderBy,
                   "order --cumulative by the numeric column COLUMN (a header field's name or a field number "
                   "from 1), ascending; equal values keep the file order")
      ->type_name("COLUMN")
      ->needs(cumulative);
  meta->add_flag("--subgroup", checks.subgroups,
                 "pool each subgroup, named by a second label field on every line, and test the differences "
                 "between subgroups (Q between, df, p)");
  meta->add_flag("--egger", checks.egger,
                 "Egger's regression test for funnel-plot asymmetry (intercept, t on k-2 df; at least 3 studies, "
                 "a warning below 10)");
  meta->add_flag("--begg", checks.begg,
                 "Begg's rank correlation test (Kendall's tau; exact p below 50 studies without ties; at least 3 "
                 "studies, a warning below 10)");
  meta->add_option("--funnel", checks.funnel,
                   "draw a funnel plot into FILE (SVG): ln ORG against its SE with the pseudo-confidence region "
                   "around the fixed-effects estimate")
      ->type_name("FILE");

  // Which command a usage error belongs to, for the hint that follows it.
  std::string command = "ploverix";
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      const auto chosen = app.get_subcommands();
      if (chosen.empty()) {
        writeStandardOutput(helpOf(app, kProgramUsage));
      } else {
        writeStandardOutput(helpOf(*chosen.front(), chosen.front() == study ? kStudyUsage : kMetaUsage));
      }
      return kExitOk;
    }
    if (!app.get_subcommands().empty()) command += " " + app.get_subcommands().front()->get_name();
    // Arguments nobody took: CLI11's own message for them is not the usual one.
    if (const std::vector<std::string> extras = app.remaining(true); !extras.empty()) {
      const std::string& extra = extras.front();
      if (extra.size() > 1 && extra[0] == '-' && !(extra[1] >= '0' && extra[1] <= '9')) {
        throw CLI::ParseError(fmt::format("unknown option '{}'", extra), CLI::ExitCodes::ExtrasError);
      }
      if (app.get_subcommands().empty()) {
        throw CLI::ParseError(fmt::format("'{}' is not a command; the commands are study, meta and scan", extra),
                              CLI::ExitCodes::ExtrasError);
      }
      throw CLI::ParseError(fmt::format("unexpected argument '{}'", extra), CLI::ExitCodes::ExtrasError);
    }
    if (version) {
      writeStandardOutput("ploverix " PLOVERIX_VERSION "\n");
      return kExitOk;
    }
    if (app.get_subcommands().empty()) throw CLI::RequiredError("a command (study or meta)");
    if (study->parsed()) analyseOneStudy(studySettings);
    if (meta->parsed()) poolFile(metaSettings);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    for (const CLI::App* chosen : app.get_subcommands()) command = "ploverix " + chosen->get_name();
    report(command, error.what());
    std::fprintf(stderr, "Try '%s --help' for more information.\n", command.c_str());
    return kExitUsage;
  } catch (const InputError& error) {
    report("ploverix", error.what());
    return kExitData;
  } catch (const StudyError& error) {
    report("ploverix", error.what());
    return kExitData;
  } catch (const analysis::ZeroPairTotal& error) {
    report("ploverix", fmt::format("the table has no {} pairs, so its ORG is {}; try --zero-add 0.5",
                                   error.concordant == 0 ? "concordant" : "discordant",
                                   error.concordant == 0 ? (error.discordant == 0 ? "undefined" : "0") : "infinite"));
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
  } catch (const std::bad_alloc&) {
    report("ploverix", "out of memory");
    return kExitInternal;
  } catch (const std::exception& error) {
    report("ploverix", std::string("internal error: ") + error.what());
    return kExitInternal;
  }
}

}  // namespace ploverix::cli
