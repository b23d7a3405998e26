// The commands' options: the option table, the GNU-style help built from it,
// and the resolution of what was parsed into one request per command, every
// implied option decided and every enumeration parsed here and nowhere else.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "analysis/analysis.h"
#include "arguments/arguments.h"
#include "cli/cli.h"
#include "cli/format.h"
#include "cli/internal.h"
#include "plot/plot.h"

#ifndef PLOVERIX_VERSION
// Used only when the build does not define PLOVERIX_VERSION; `--version` then prints "ploverix
// unknown".
#define PLOVERIX_VERSION "unknown"
#endif

namespace ploverix::cli {

namespace {

// The total line width handed to format::appendWrapped for every wrapped paragraph line of the
// help, whatever its indent.
constexpr std::size_t kHelpWidth = 80;

// ---------------------------------------------------------------------------
// Help in the GNU layout, from the options the command defines, so an option
// added to a command appears in its help without further work.

// Appends paragraphs: each line of `text` is wrapped, except lines that start
// with a blank (lists, examples), which stand as they are.
void wrapInto(std::string& out, std::string_view text, std::size_t indent, std::size_t column) {
  // Works line by line. The first line starts at `column`, because the caller has already written
  // text up to there. Each later line is first padded with `indent` blanks, so continuation lines
  // of an option's description line up under its first line. For example, "a\n  b" with indent 26
  // gives "a" wrapped from column 26, then 26 blanks and "  b" as it stands.
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // Empty lines keep the blank line between paragraphs ("\n\n" in the descriptions). Blank-led
    // lines keep their own layout after the indent, so examples and lists are never rewrapped.
    if (line.empty() || line.front() == ' ') {
      out.append(line);
      out += '\n';
    } else {
      format::appendWrapped(out, line, kHelpWidth, indent, column);
    }
    // Only a text without a final newline stops here on its last line. A text ending in '\n' makes
    // one more pass with an empty line, which adds an indented blank line.
    if (end == text.size()) break;
    start = end + 1;
    column = indent;
    if (!out.empty()) out.append(indent, ' ');
  }
}

// The option column of one option: "  -K, --genotypes=N" or "      --hksj".
std::string optionColumn(const CLI::Option& option) {
  // Four blanks stand in for a missing short name, so that long names line up with those following
  // "-K, ". For example, short "K", long "genotypes" and type name "N" give "  -K, --genotypes=N"
  // (19 characters).
  std::string text = "  ";
  const auto& shorts = option.get_snames();
  const auto& longs = option.get_lnames();
  text += shorts.empty() ? "    " : "-" + shorts.front() + (longs.empty() ? "  " : ", ");
  if (!longs.empty()) text += "--" + longs.front();
  const std::string value = option.get_type_name();
  // Flags expect at most 0 values, so their type name is not shown. Options declared with
  // expected(0, 1), such as --subgroup, still show "=[COLUMN]".
  if (!value.empty() && option.get_expected_max() != 0) text += (longs.empty() ? " " : "=") + value;
  return text;
}

// Builds the usage line, then the command's description wrapped from column 0, then one entry per
// named option in CLI11's order of registration, then the footer as written. The footer is not
// wrapped, since it carries its own line breaks and indentation.
std::string helpOf(const CLI::App& app, const std::string& usage) {
  std::string out = "Usage: " + usage + "\n";
  wrapInto(out, app.get_description(), 0, 0);
  std::string options;
  constexpr std::size_t kDescriptionColumn = 26;
  for (const CLI::Option* option : app.get_options()) {
    // Purely positional arguments (FILE, COUNT) are left out because the usage line already names
    // them.
    if (option->get_positional() && !option->nonpositional()) continue;
    std::string column = optionColumn(*option);
    options += column;
    // An option column of 24 characters or more puts its description on the next line at column
    // 26. A shorter one is padded to column 26. For example, "  -K, --genotypes=N" (19) gets 7
    // blanks, while "      --exclude-hwe-deviating" (29) breaks.
    if (column.size() + 2 > kDescriptionColumn) {
      options += '\n';
      options.append(kDescriptionColumn, ' ');
    } else {
      options.append(kDescriptionColumn - column.size(), ' ');
    }
    // Indent and start column are both 26, so every line of a description sits in the same column.
    wrapInto(options, option->get_description(), kDescriptionColumn, kDescriptionColumn);
  }
  out += "\nOptions:\n" + options;
  out += app.get_footer();
  return out;
}

// Appended to the footers of the program, study and meta help, so each of the three lists the same
// exit statuses.
constexpr const char* kExitStatuses =
    "\nExit status:\n"
    "   0  success\n"
    "   2  usage error: an unknown command or option, a bad option value, an\n"
    "      output file that is the input or another output\n"
    "  65  data error: a malformed study file or count, a study that cannot be\n"
    "      pooled, an estimate that does not converge, a file that does not fit\n"
    "      a check (--hwe, --model) or has too few studies for it\n"
    "  66  the input file cannot be opened or read\n"
    "  70  out of memory, or an internal error (please report it)\n"
    "  74  an output file or standard output cannot be written (or standard\n"
    "      output was closed); no output file is then changed\n"
    " 129, 130, 143  ended by SIGHUP, SIGINT, SIGTERM; no output file is changed\n";

// ---------------------------------------------------------------------------
// Option values.

using arguments::check;
using arguments::decimal;

// The values of an option, each with its meaning: the validator and the
// resolution read the same table.
const std::map<std::string, Format> kFormats = {{"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}};
// The validators and resolveMeta read the same maps, so a name the validator accepted is always
// found by resolveMeta's `.at()`. The validators' error texts list the names by hand, so a new
// entry needs its name added there too.
const std::map<std::string, analysis::Tau2Method> kTau2Methods = {
    {"DL", analysis::Tau2Method::DerSimonianLaird},
    {"REML", analysis::Tau2Method::RestrictedMaximumLikelihood},
    {"PM", analysis::Tau2Method::PauleMandel}};

// Each validator lambda returns an empty string to accept the value and otherwise returns the
// message shown to the user.
const CLI::Validator kFormat = check([](const std::string& text) -> std::string {
  if (kFormats.count(text) != 0) return {};
  return "expected text, csv or json, found '" + text + "'";
});

const CLI::Validator kTau2 = check([](const std::string& text) -> std::string {
  if (kTau2Methods.count(text) != 0) return {};
  return "expected DL, REML or PM, found '" + text + "'";
});

// Accepts the single models that analysis::parseModel recognizes, plus "codominant" and "all".
// resolveKit turns those two into model sets.
const CLI::Validator kModel = check([](const std::string& text) -> std::string {
  if (analysis::parseModel(text) || text == "codominant" || text == "all") return {};
  return "expected allelic, dominant, recessive, overdominant, homozygote, heterozygote, codominant or all, "
         "found '" + text + "'";
});

// ---------------------------------------------------------------------------
// The commands' options as parsed, before they are resolved.

struct CommonSettings {
  // The defaults here are the ones the help texts state: 3 genotypes, a 95 percent level and text
  // output.
  int genotypes = 3;
  // Kept so resolveTable can tell an explicit -K from the default. `genotypes` holds 3 in both
  // cases.
  CLI::Option* genotypesOption = nullptr;
  arguments::ZeroOptions zero;  // at most one of the three rules
  // In percent, as given on the command line, for example 95 rather than 0.95.
  double level = 95;
  std::string format = "text";
};

// Holds the meta command's options as CLI11 parsed them, mostly as raw text. resolveMeta turns
// them into a MetaRequest after the validators have already accepted each text.
struct MetaSettings {
  CommonSettings common;
  std::string file;
  // Stays empty when -G is not given, and is passed on empty in StudyShape.
  std::optional<int> groups;
  std::string tau2 = "DL";
  bool hksj = false;
  OutputPaths outputs;
  CheckOptions checks;
  // Empty when --model is absent; resolveMeta parses it only when it is not empty.
  std::string model;
  std::string orderBy;
  // The genetic meta-analyst's additions.
  std::string fixedMethod = "IV";
  // The reading of the table (addTableOptions).
  struct {
    // One selector per --group occurrence, in the order given (controls first). A single selector
    // is rejected in resolveTable.
    std::vector<std::string> groups;
    std::string label;
    // Empty both when --subgroup is absent and when it is given without a value. resolveTable
    // tells the two apart with meta.count("--subgroup").
    std::string subgroup;
    // Empty means the header is detected automatically; otherwise "yes" or "no", as the validator
    // allows.
    std::string header;
    bool dropIncomplete = false;
  } table;
  std::string trimFill;  // empty: not asked for
  // Turns on --hksj as well, in resolveKit.
  bool hksjAdhoc = false;
  // The figures.
  std::string xlim;
  // The raw comma list. resolveFigures parses it with positiveList only after the validator has
  // accepted the same text.
  std::string at;
  // "file" is the default; resolveFigures maps it through the final fallthrough branch.
  std::string sort = "file";
  // Copied whole into the request by resolveFigures before xlim, at and sort are overwritten
  // there.
  FigureSettings figures;
};

// The zero rules, one option each.
void addZeroOptions(CLI::App& command, CommonSettings& settings) {
  // The three zero rules are registered by arguments::addZeroOptions with this shared explanation.
  // arguments::zeroRule later reduces them to one rule.
  arguments::addZeroOptions(command, settings.zero,
                            "add X to every cell of a table that has a zero cell, before the statistics (0.5 is "
                            "usual); without a zero rule, ORG tables are taken as they are and a genetic model's "
                            "2 x 2 table with a zero cell gets 0.5 added to each cell");
}

// Shared by study and meta, so both accept -K, the zero rules, --level and --format with the same
// defaults and checks. The order of these calls is the order of their lines in the help.
void addCommonOptions(CLI::App& command, CommonSettings& settings) {
  settings.genotypesOption =
      command.add_option("-K,--genotypes", settings.genotypes, "genotypes per group, the wild type first (default 3)")
          ->type_name("N")
          ->check(arguments::wholeNumber(2));
  addZeroOptions(command, settings);
  command.add_option("--level", settings.level, "confidence level of the intervals in percent (default 95)")
      ->type_name("PERCENT")
      ->check(arguments::level());
  command.add_option("--format", settings.format, "output format: text, csv or json (default text)")
      ->type_name("FORMAT")
      ->check(kFormat);
}

// The usage, purpose and footer of each command.
constexpr const char* kProgramUsage = "ploverix [OPTION]... COMMAND [ARGUMENT]...";
// helpOf receives this usage or kMetaUsage, according to the subcommand whose help was asked for.
constexpr const char* kStudyUsage = "ploverix study [OPTION]... COUNT...";
constexpr const char* kMetaUsage = "ploverix meta [OPTION]... FILE";

// Where the packages put the web page (cmake/web-install.cmake).
#if defined(_WIN32)
#define PLOVERIX_WEB_PAGE "web\\index.html in the folder of ploverix.exe"
#else
// A string literal, because kWebPage pastes it between other literals by adjacent-literal
// concatenation.
#define PLOVERIX_WEB_PAGE \
  "/usr/share/ploverix/web/index.html (from the .deb; otherwise\n" \
  "  share/ploverix/web/index.html under the prefix ploverix was installed to)"
#endif

// Where the installed web page is, for the help.
constexpr const char* kWebPage =
    "\nThe same analysis as a web page, offline in a browser, which sends nothing\n"
    "anywhere (paste or open a study file, tick the checks). Open in a browser:\n"
    "  " PLOVERIX_WEB_PAGE "\n";

// The description is wrapped by helpOf, but its command list stays as written because each entry
// starts with a blank. The footer joins the example, the web page note and the exit statuses.
void describeProgram(CLI::App& app) {
  app.description(
      "Statistics of genetic association studies: the generalized odds ratio (ORG) and Goodman-Kruskal "
      "gamma of genotype tables across ordered groups, and their meta-analysis. Without arguments, "
      "ploverix starts its console dialogue.\n\nCommands:\n  study   analyse one table given on the "
      "command line\n  meta    pool the studies of a study file\n  scan    pool many markers across studies (PLINK "
      ".model or TSV files)");
  app.footer(std::string("\nRun 'ploverix COMMAND --help' for the options of a command.\n\nExample:\n"
                         "  ploverix meta --tau2 REML --forest forest.svg studies.txt\n") +
             kWebPage + kExitStatuses);
}

// The footer example has 6 counts and K is 3 by default, so it describes 2 groups: controls 120 80
// 20 and cases 90 95 35.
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

// The indented example lines in the description survive wrapping because wrapInto copies blank-led
// lines unchanged.
void describeMeta(CLI::App& meta) {
  meta.description(
      "Pool the studies of FILE (- reads standard input) by fixed and random effects on the log ORG "
      "scale, with heterogeneity statistics, their Q-profile intervals and a prediction interval.\n\n"
      "FILE holds one study per line: an optional label (in double quotes if it has blanks), then G x K "
      "counts, group by group, genotype fastest. Fields are separated by blanks, tabs, commas or "
      "semicolons (CSV quoting as RFC 4180; a separator ending a line and a line of empty fields are "
      "ignored); # starts a comment. The first line is a header when none of its count fields is a number "
      "and a study when all are; a first line that mixes them is an error (--header yes|no decides). "
      "NA, . and an empty field are missing counts: a study with one is an error unless --drop-incomplete "
      "leaves it out. A malformed line stops the run with its line and column.\n\n"
      "With a header, --group names each group's columns (controls first), --label the labels' column: "
      "for R's write.csv(dat.frank2008)\n"
      "    ploverix meta --group ct. --group bc. --label study frank2008.csv\n"
      "The report names the columns of each group. An empty first header field marks R's row names, "
      "which are skipped.\n\n"
      "Zero cells: --zero-add X adds X to every cell of a table with a zero cell, --zero-add-all X to "
      "every cell of every table, --zero-replace X replaces the zero cells; the rule applies to the ORG "
      "tables and to the genetic models' 2 x 2 tables. A table with a group without subjects or every "
      "subject in one genotype is refused whatever the rule.\n\n"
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

// Declared ahead because addMetaOptions and addCheckOptions attach it to --forest and --funnel
// before its definition with the figure options.
CLI::Validator figurePath();

// Registers the meta command's basic options. Their order here is their order in the help, with
// the common options placed after -G.
void addMetaOptions(CLI::App& meta, MetaSettings& s) {
  // The one required positional argument. It is left out of the option list by helpOf; "-" stands
  // for standard input.
  meta.add_option("FILE", s.file)->required()->check(arguments::path(true));
  meta.add_option("-G,--groups", s.groups,
                   "groups per study, the control group first (default: the counts of the first study divided by K)")
      ->type_name("N")
      ->check(arguments::wholeNumber(2));
  addCommonOptions(meta, s.common);
  meta.add_option("--tau2", s.tau2,
                   "estimator of the between-study variance tau^2: DL (DerSimonian-Laird), REML (restricted "
                   "maximum likelihood) or PM (Paule-Mandel) (default DL)")
      ->type_name("METHOD")
      ->check(kTau2);
  meta.add_flag("--hksj", s.hksj,
                 "Hartung-Knapp-Sidik-Jonkman variance and t on k-1 df for the random-effects interval");
  // "-" is kept as text here; resolveMeta clears it so that an empty results path means standard
  // output.
  meta.add_option("-o,--output", s.outputs.results, "write the results to FILE instead of standard output (- is standard output)")
      ->type_name("FILE")
      ->check(arguments::path(true));
  // Checked by figurePath. resolveFigures derives the leave-one-out and cumulative file names from
  // this path.
  meta.add_option("--forest", s.outputs.forest,
                   "draw a forest plot into FILE (.svg, .pdf or .png); with --leave-one-out or --cumulative also "
                   "FILE-leave-one-out.EXT or FILE-cumulative.EXT (FILE without its extension)")
      ->type_name("FILE")
      ->check(figurePath());
}

// The implications stated in the help (--hwe-mid-p and --exclude-hwe-deviating imply --hwe) are
// not declared to CLI11; resolveMeta applies them.
void addCheckOptions(CLI::App& meta, MetaSettings& s) {
  CheckOptions& checks = s.checks;
  meta.add_flag("--hwe", checks.hwe,
                 "Hardy-Weinberg equilibrium of each study's controls (3 genotypes): the exact test "
                 "(Wigginton, Cutler and Abecasis 2005), the chi-squared test on 1 df and the minor allele "
                 "frequency; flags p < 0.05 (exact test)");
  meta.add_flag("--hwe-mid-p", checks.hweMidP, "flag by the exact test's mid-p value instead (implies --hwe)");
  meta.add_flag("--exclude-hwe-deviating", checks.excludeHweDeviating,
                 "pool again without the flagged studies and report both (implies --hwe)");
  meta.add_option("--model", s.model,
                   "odds ratio of a classical genetic model, per study and pooled, beside ORG (2 groups, 3 "
                   "genotypes AA Aa aa): allelic (a vs A), dominant (Aa+aa vs AA), recessive (aa vs AA+Aa), "
                   "overdominant (Aa vs AA+aa), homozygote (aa vs AA) or heterozygote (Aa vs AA); a 2 x 2 "
                   "table with a zero cell gets 0.5 added to each cell. codominant: the heterozygote and "
                   "homozygote contrasts in one table; all: every model and ORG in one table (pooled OR, "
                   "CI, p, I^2, studies, subjects, and fixed or random effects as chosen: random when the "
                   "Q test's p < 0.10 or I^2 > 50%)")
      ->type_name("MODEL")
      ->check(kModel);
  meta.add_flag("--leave-one-out", checks.leaveOneOut, "pool again with each study left out in turn");
  // Kept so --order-by can be tied to it with needs(). --order-by without --cumulative is then a
  // parse error.
  CLI::Option* cumulative = meta.add_flag(
      "--cumulative", checks.cumulative, "pool cumulatively, adding one study at a time in file order (or by --order-by)");
  meta.add_option("--order-by", s.orderBy,
                   "order --cumulative by the numeric column COLUMN (a header field's name or a field number "
                   "from 1), ascending; equal values keep the file order")
      ->type_name("COLUMN")
      ->check(check([](const std::string& text) -> std::string {
        return text.empty() ? "expected a column name or number, found an empty one" : "";
      }))
      ->needs(cumulative);
  // With expected(0, 1) the option works either as a flag or with a value, and a value must be
  // attached with '=', as the help says.
  meta.add_option("--subgroup", s.table.subgroup,
                   "pool each subgroup and test the differences between subgroups (Q between, df, p): the "
                   "subgroup is a second label field on every line, or with --group the header's column "
                   "COLUMN (give it as --subgroup=COLUMN)")
      ->type_name("[COLUMN]")
      ->expected(0, 1);
  meta.add_flag("--egger", checks.egger,
                 "Egger's regression test for funnel-plot asymmetry (intercept, t on k-2 df; at least 3 studies, "
                 "a warning below 10)");
  meta.add_flag("--begg", checks.begg,
                 "Begg's rank correlation test (Kendall's tau; exact p below 50 studies without ties; at least 3 "
                 "studies, a warning below 10)");
  meta.add_option("--funnel", s.outputs.funnel,
                   "draw a funnel plot into FILE (.svg, .pdf or .png): ln ORG against its SE with the "
                   "pseudo-confidence region around the fixed-effects estimate")
      ->type_name("FILE")
      ->check(figurePath());

}

// ---------------------------------------------------------------------------
// How the study file's columns are read: named columns, the header, missing
// counts.

void addTableOptions(CLI::App& meta, MetaSettings& s) {
  auto& table = s.table;
  // Shared by --group and --label, so an empty selector or column name fails at parse time.
  auto notEmpty = check([](const std::string& text) -> std::string {
    return text.empty() ? "expected a column name, found an empty one" : "";
  });
  // With allow_extra_args(false) each --group takes one argument, so a following FILE is not
  // swallowed. take_all keeps every occurrence rather than the last, so repeating --group lists
  // the groups in order.
  CLI::Option* group =
      meta.add_option("--group", table.groups,
                      "the header's columns of one group, repeated for each group in severity order, controls "
                      "first: a comma list of names, or a name prefix (the columns in file order); with "
                      "--group, other columns are ignored and K is the columns per group")
          ->type_name("SELECTOR")
          ->check(notEmpty)
          ->allow_extra_args(false)
          ->take_all();
  // needs(group) makes --label without any --group a parse error.
  meta.add_option("--label", table.label, "with --group: the header's column of the study labels")
      ->type_name("COLUMN")
      ->check(notEmpty)
      ->needs(group);
  // Left empty when absent; resolveTable then leaves columns.header at its default.
  meta.add_option("--header", table.header,
                   "yes: the first line is a header; no: it is a study (default: a header when none of its "
                   "count fields is a number)")
      ->type_name("yes|no")
      ->check(check([](const std::string& text) -> std::string {
        return text == "yes" || text == "no" ? "" : "expected yes or no, found '" + text + "'";
      }));
  meta.add_flag("--drop-incomplete", table.dropIncomplete,
                 "leave out the studies with a missing count (NA, . or an empty field) and list them, "
                 "instead of stopping the run");
}

// The table options resolved into the reader's columns.
void resolveTable(const MetaSettings& s, const CLI::App& meta, MetaRequest& request) {
  // Copies the column selectors and settles the cases CLI11 cannot express. Its
  // CLI::ValidationError throws reach parseArguments as parse errors and become usage errors.
  StudyColumns& columns = request.columns;
  columns.groups = s.table.groups;
  if (!s.table.label.empty()) columns.label = s.table.label;
  // The count, not the string, decides: a bare --subgroup leaves the string empty just as its
  // absence does. Both the reader's columns and the analysis's checks are switched on together.
  if (meta.count("--subgroup") > 0) {
    columns.subgroups = request.analysis.checks.subgroups = true;
    if (!s.table.subgroup.empty()) {
      // A named subgroup column only makes sense among named columns, so it requires --group.
      // Conversely, with --group the subgroup has to be named.
      if (s.table.groups.empty())
        throw CLI::ValidationError("--subgroup=COLUMN", "a named subgroup column needs --group");
      columns.subgroup = s.table.subgroup;
    } else if (!s.table.groups.empty()) {
      throw CLI::ValidationError("--subgroup", "with --group, name the subgroups' column: --subgroup=COLUMN");
    }
  }
  if (!s.table.header.empty()) columns.header = s.table.header == "yes";
  columns.dropIncomplete = s.table.dropIncomplete;
  // No --group at all is fine (no named columns); exactly one cannot hold both controls and cases.
  if (s.table.groups.size() == 1)
    throw CLI::ValidationError("--group", "expected at least 2 groups (--group for each, controls first), found 1");
  // The reader is told whether K came from the user, because `genotypes` holds 3 either way.
  request.shape.genotypesGiven = s.common.genotypesOption->count() > 0;
}

// Only "MH" changes anything: resolveKit compares fixedMethod with "MH".
const CLI::Validator kFixedMethod = check([](const std::string& text) -> std::string {
  if (text == "IV" || text == "MH") return {};
  return "expected IV or MH, found '" + text + "'";
});

const CLI::Validator kTrimFill = check([](const std::string& text) -> std::string {
  if (text == "L0" || text == "R0") return {};
  return "expected L0 or R0, found '" + text + "'";
});

// For example, "1.5" and "0.67" pass, while "1", "0", negative values and non-finite values are
// refused.
const CLI::Validator kPlausibleOr = check([](const std::string& text) -> std::string {
  const std::optional<double> value = decimal(text);
  if (value && std::isfinite(*value) && *value > 0 && *value != 1) return {};
  return "expected an odds ratio above 0 other than 1, found '" + text + "'";
});

// Mantel-Haenszel, trim-and-fill, the credibility of a finding and the
// truncated HKSJ variance.
void addKitOptions(CLI::App& meta, MetaSettings& s) {
  meta.add_option("--fixed", s.fixedMethod,
                   "fixed-effect method for 2 x 2 tables: IV (inverse variance) or MH (Mantel-Haenszel with the "
                   "Robins-Breslow-Greenland variance, 0.5 added to the cells of a table with a zero cell), for "
                   "--model and for studies given as 2 x 2 (-G 2 -K 2) (default IV)")
      ->type_name("METHOD")
      ->check(kFixedMethod);
  // resolveKit chooses R0 only for the exact text "R0", so a bare --trim-fill resolves to L0. A
  // value must be attached with '=' because of expected(0, 1).
  meta.add_option("--trim-fill", s.trimFill,
                   "trim-and-fill (Duval and Tweedie) around the random-effects estimate with the estimator L0 "
                   "or R0 (default L0), the side chosen by the sign of Egger's slope; lists the filled studies "
                   "and the adjusted estimates, and draws them hollow in the funnel plot (at least 3 studies; give "
                   "the estimator as --trim-fill=R0)")
      ->type_name("L0|R0")
      ->expected(0, 1)
      ->default_str("L0")
      ->check(kTrimFill);
  meta.add_flag("--credibility", s.checks.credibility,
                 "credibility of the pooled estimates: the false-positive report probability (Wacholder 2004) "
                 "and the Bayesian false-discovery probability (Wakefield 2007) at prior probabilities 0.25, "
                 "0.1, 0.01, 0.001 and 0.0001, and the power to detect the plausible OR");
  // Stored straight into the checks; resolveKit switches on --credibility when this option
  // appears.
  meta.add_option("--plausible-or", s.checks.plausibleOr,
                   "the plausible odds ratio of --credibility (default 1.5; implies --credibility)")
      ->type_name("X")
      ->check(kPlausibleOr);
  meta.add_flag("--hksj-adhoc", s.hksjAdhoc,
                 "with HKSJ, never let its variance fall below the ordinary one, so the interval is never "
                 "narrower than the normal one (implies --hksj)");
}

// The kit's options resolved into the analysis settings.
void resolveKit(const MetaSettings& s, AnalysisSettings& analysis, const CLI::App& meta) {
  // Runs after resolveMeta has copied s.checks and set the pooling. Its assignments must come
  // after those, or the copy would erase them.
  CheckOptions& checks = analysis.checks;
  if (s.model == "codominant") checks.modelSet = CheckOptions::ModelSet::Codominant;
  if (s.model == "all") checks.modelSet = CheckOptions::ModelSet::All;
  checks.mantelHaenszel = s.fixedMethod == "MH";
  // Trim-and-fill is set only when the option appears, so its absence leaves the checks' own
  // value.
  if (meta.count("--trim-fill") > 0)
    checks.trimFill = s.trimFill == "R0" ? analysis::TrimFillEstimator::R0 : analysis::TrimFillEstimator::L0;
  if (meta.count("--plausible-or") > 0) checks.credibility = true;
  // Also sets hksj, overriding the --hksj value resolveMeta stored just before.
  if (s.hksjAdhoc) analysis.pooling.hksj = analysis.pooling.hksjAdhoc = true;
}


// ---------------------------------------------------------------------------
// The figures: their formats, axis, labels, order and resolution.

// A figure's file: .svg, .pdf or .png (any case), the last two only where
// the build can write them.
CLI::Validator figurePath() {
  // The checks run in order: empty, "-", the extension through figureFormat, the device fallback,
  // then whether this build can encode the format. For example, "plot.PNG" passes only where
  // canEncode(Png) holds.
  return check([](const std::string& text) -> std::string {
    if (text.empty()) return "expected a file name, found an empty one";
    if (text == "-") return "expected a file name; '-' (standard output) cannot take a figure";
    std::optional<plot::ImageFormat> format = figureFormat(text);
    // A device or pipe (/dev/null, a named pipe) takes SVG without a name for it.
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing. Such a path is
    // none of the three file types, so it gets no fallback format.
    const std::filesystem::file_status status = std::filesystem::status(text, error);
    if (!format && !error &&
        (std::filesystem::is_character_file(status) || std::filesystem::is_fifo(status) ||
         std::filesystem::is_block_file(status)))
      format = plot::ImageFormat::Svg;
    if (!format) return "expected a file name ending in .svg, .pdf or .png, found '" + text + "'";
    if (!plot::canEncode(*format))
      return "this build of ploverix writes SVG figures only (it has no cairo); use .svg for '" + text + "'";
    return {};
  });
}

// Decimal numbers > 0 separated by commas; nullopt for anything else.
std::optional<std::vector<double>> positiveList(const std::string& text) {
  // For example, "0.5,2" gives {0.5, 2}. Each piece between commas, including an empty piece after
  // a trailing comma, goes through decimal, and one bad piece rejects the whole list.
  std::vector<double> values;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Clamping npos to the size makes the last piece run to the end and moves `start` past the
    // size, which ends the loop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::optional<double> value = decimal(text.substr(start, comma - start));
    // Written as !(x > 0) so that a NaN, which fails every comparison, is rejected too.
    if (!value || !(*value > 0)) return std::nullopt;
    values.push_back(*value);
    start = comma + 1;
  }
  return values;
}

void addFigureOptions(CLI::App& meta, MetaSettings& s) {
  // Exactly two values, strictly increasing: "0.2,5" passes, "5,0.2" and "1,1" do not.
  meta.add_option("--xlim", s.xlim, "the ORG axis of the figures from LO to HI (0 < LO < HI); marks beyond end in arrows")
      ->type_name("LO,HI")
      ->check(check([](const std::string& text) -> std::string {
        const auto values = positiveList(text);
        if (values && values->size() == 2 && (*values)[0] < (*values)[1]) return {};
        return "expected two numbers LO,HI with 0 < LO < HI, found '" + text + "'";
      }));
  // At least two positive values, in any order.
  meta.add_option("--at", s.at, "ticks of the ORG axis at these values (each > 0); without --xlim the axis runs from the smallest to the largest")
      ->type_name("T1,T2,...")
      ->check(check([](const std::string& text) -> std::string {
        const auto values = positiveList(text);
        if (values && values->size() >= 2) return {};
        return "expected at least two numbers above 0 separated by commas, found '" + text + "'";
      }));
  meta.add_option("--xlabel", s.figures.xlabel, "the title of the ORG axis (default: Generalized odds ratio (log scale))")
      ->type_name("TEXT");
  meta.add_option("--title", s.figures.title, "a title above each figure")->type_name("TEXT");
  meta.add_option("--sort", s.sort,
                   "the order of the studies in the forest plot: file, effect (increasing ORG), weight (decreasing "
                   "fixed-effects weight) or label (default file)")
      ->type_name("ORDER")
      ->check(check([](const std::string& text) -> std::string {
        if (text == "file" || text == "effect" || text == "weight" || text == "label") return {};
        return "expected file, effect, weight or label, found '" + text + "'";
      }));
  // Bounds are inclusive: 30 and 2400 are both accepted.
  meta.add_option("--dpi", s.figures.dpi, "the resolution of PNG figures in dots per inch, 30 to 2400 (default 300)")
      ->type_name("N")
      ->check(check([](const std::string& text) -> std::string {
        const std::optional<double> value = decimal(text);
        if (value && *value >= 30 && *value <= 2400) return {};
        return "expected a resolution from 30 to 2400, found '" + text + "'";
      }));
}

// FILE-SUFFIX.EXT for FILE.EXT.
std::string besidePath(const std::string& path, const std::string& suffix) {
  // Inserts the suffix before the last dot, for example "forest.svg" with "-cumulative" gives
  // "forest-cumulative.svg", and "a.b.svg" gives "a.b-cumulative.svg".
  const std::size_t dot = path.rfind('.');
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// Axis values beyond what an axis can show are drawn at its limit: a warning
// for each, rather than a figure that quietly differs from the option.
void warnBeyondAxis(const std::string& option, const std::vector<double>& values, std::vector<std::string>& warnings) {
  // Values inside the plot's limits produce nothing. Each value outside produces one warning
  // naming the limit it is drawn at.
  for (const double value : values) {
    if (value >= plot::kSmallestAxisValue && value <= plot::kLargestAxisValue) continue;
    const double limit = value < plot::kSmallestAxisValue ? plot::kSmallestAxisValue : plot::kLargestAxisValue;
    warnings.push_back(fmt::format("{}: {:g} lies beyond the axis's range ({:g} to {:g}); it is drawn at {:g}", option,
                                   value, plot::kSmallestAxisValue, plot::kLargestAxisValue, limit));
  }
}

// Runs after resolveMeta has copied s.outputs into the request. Run earlier, its derived forest
// paths would be overwritten by that copy.
void resolveFigures(const MetaSettings& s, MetaRequest& request) {
  FigureSettings& f = request.figures;
  f = s.figures;
  if (!s.xlim.empty()) {
    // Dereferenced without a check because the --xlim validator accepted this same text, which
    // guarantees two values.
    const std::vector<double> values = *positiveList(s.xlim);
    f.xlim = std::make_pair(values[0], values[1]);
    warnBeyondAxis("--xlim", values, request.warnings);
  }
  if (!s.at.empty()) {
    f.at = *positiveList(s.at);
    warnBeyondAxis("--at", f.at, request.warnings);
  }
  // The validator admits only the four names, so only "file" reaches the final branch.
  f.sort = s.sort == "effect"   ? FigureSettings::Sort::Effect
           : s.sort == "weight" ? FigureSettings::Sort::Weight
           : s.sort == "label"  ? FigureSettings::Sort::Label
                                : FigureSettings::Sort::File;
  OutputPaths& o = request.outputs;
  // The extra forest file names exist only when a forest is asked for and the matching pass is
  // requested.
  if (!o.forest.empty() && s.checks.leaveOneOut) o.leaveOneOutForest = besidePath(o.forest, "-leave-one-out");
  if (!o.forest.empty() && s.checks.cumulative) o.cumulativeForest = besidePath(o.forest, "-cumulative");
}

// ---------------------------------------------------------------------------
// The option table and the resolution of what it parsed.

// The program's options and commands, and the settings parsing fills.
struct OptionTable {
  // The options hold references to the fields below and the subcommand pointers point into `app`.
  // A table must therefore stay where it was built for as long as it parses, and must not be
  // copied or moved.
  CLI::App app;
  bool version = false;
  CLI::App* study = nullptr;
  CommonSettings studyCommon;
  std::vector<std::string> counts;
  CLI::App* meta = nullptr;
  MetaSettings metaSettings;

  // allow_extras on the program and on each command lets unclaimed arguments through parsing, so
  // refuseExtras can report them with the program's own messages. The order of the add calls is
  // the order of the option lists in the help.
  OptionTable() {
    app.name("ploverix");
    app.allow_extras();
    app.set_help_flag("-h,--help", "print this help and exit");
    describeProgram(app);
    app.add_flag("--version", version, "print the version and exit");
    study = app.add_subcommand("study");
    study->allow_extras();
    describeStudy(*study);
    addCommonOptions(*study, studyCommon);
    // Required, so "ploverix study" without counts fails at parse time.
    study->add_option("COUNT", counts)->required();
    meta = app.add_subcommand("meta");
    meta->allow_extras();
    describeMeta(*meta);
    addMetaOptions(*meta, metaSettings);
    addCheckOptions(*meta, metaSettings);
    addKitOptions(*meta, metaSettings);
    addFigureOptions(*meta, metaSettings);
    addTableOptions(*meta, metaSettings);
  }
};

// Each setting is resolved from the parsed options, in an order that matters. The checks are
// copied first, resolveKit then overrides parts of them, the HWE implication follows, then the
// table, format, outputs and figures.
MetaRequest resolveMeta(const MetaSettings& s, const CLI::App& meta) {
  MetaRequest request;
  request.input = s.file;
  request.shape = StudyShape{s.common.genotypes, s.groups};
  if (!s.orderBy.empty()) request.columns.orderBy = s.orderBy;
  AnalysisSettings& analysis = request.analysis;
  analysis.zero = arguments::zeroRule(s.common.zero);
  // Cannot throw for a name the kTau2 validator accepted, since both read kTau2Methods.
  analysis.pooling.tau2 = kTau2Methods.at(s.tau2);
  analysis.pooling.hksj = s.hksj;
  analysis.pooling.level = s.common.level;
  analysis.checks = s.checks;
  if (!s.model.empty()) analysis.checks.model = analysis::parseModel(s.model);
  resolveKit(s, analysis, meta);
  // --hwe-mid-p and --exclude-hwe-deviating need the HWE tests, so either one switches them on.
  if (s.checks.hweMidP || s.checks.excludeHweDeviating) analysis.checks.hwe = true;
  resolveTable(s, meta, request);
  request.format = kFormats.at(s.common.format);
  request.outputs = s.outputs;
  // "-" is recorded as an empty results path, the same as no --output.
  if (request.outputs.results == "-") request.outputs.results.clear();
  resolveFigures(s, request);
  return request;
}

// The counts stay text here; only the common settings are resolved.
StudyRequest resolveStudy(const CommonSettings& s, const std::vector<std::string>& counts) {
  return StudyRequest{counts, s.genotypes, arguments::zeroRule(s.zero), s.level, kFormats.at(s.format)};
}

// Arguments nobody took: CLI11's own message for them is not the usual one.
void refuseExtras(const CLI::App& app) {
  // CLI11 keeps the "--" that ends the options among the arguments it left.
  std::vector<std::string> extras = app.remaining(true);
  // Once "--" is removed, an invocation whose only leftover is "--" counts as having none.
  extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
  if (extras.empty()) return;
  const std::string& extra = extras.front();
  // Only the first leftover is reported. A dash followed by a digit is taken as a value rather
  // than an option: "--foo" gives "unknown option", while "-3" falls through to the later
  // messages.
  if (extra.size() > 1 && extra[0] == '-' && !(extra[1] >= '0' && extra[1] <= '9')) {
    throw CLI::ParseError(fmt::format("unknown option '{}'", extra), CLI::ExitCodes::ExtrasError);
  }
  // With no command chosen, a leftover word was meant as the command.
  if (app.get_subcommands().empty()) {
    throw CLI::ParseError(fmt::format("'{}' is not a command; the commands are study, meta and scan", extra),
                          CLI::ExitCodes::ExtrasError);
  }
  throw CLI::ParseError(fmt::format("unexpected argument '{}'", extra), CLI::ExitCodes::ExtrasError);
}

// CLI11 signals -h or --help by throwing CallForHelp. The help shown is that of the chosen
// command: study gets kStudyUsage and any other command kMetaUsage.
Invocation interpret(OptionTable& table, int argc, const char* const* argv) {
  CLI::App& app = table.app;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const auto chosen = app.get_subcommands();
    if (chosen.empty()) return Invocation{Invocation::Kind::Help, helpOf(app, kProgramUsage), {}, {}};
    return Invocation{Invocation::Kind::Help,
                      helpOf(*chosen.front(), chosen.front() == table.study ? kStudyUsage : kMetaUsage), {}, {}};
  }
  // Checked before --version, so "ploverix --version junk" is a usage error rather than a version
  // line.
  refuseExtras(app);
  if (table.version) return Invocation{Invocation::Kind::Version, "ploverix " PLOVERIX_VERSION "\n", {}, {}};
  if (app.get_subcommands().empty()) throw CLI::RequiredError("a command (study or meta)");
  // Only study and meta are registered, so a chosen command that is not study is meta.
  if (table.study->parsed())
    return Invocation{Invocation::Kind::Study, {}, resolveStudy(table.studyCommon, table.counts), {}};
  return Invocation{Invocation::Kind::Meta, {}, {}, resolveMeta(table.metaSettings, *table.meta)};
}

}  // namespace

// The table lives in this frame for the whole parse and resolution. Every CLI::ParseError,
// including the ValidationError and RequiredError thrown by the resolve steps and refuseExtras,
// becomes a UsageError that names the command.
Invocation parseArguments(int argc, const char* const* argv) {
  OptionTable table;
  try {
    return interpret(table, argc, argv);
  } catch (const CLI::ParseError& error) {
    std::string command = "ploverix";
    // The name of the last chosen subcommand wins; "ploverix" stays when none was chosen.
    for (const CLI::App* chosen : table.app.get_subcommands()) command = "ploverix " + chosen->get_name();
    throw UsageError(std::move(command), error.what());
  }
}

}  // namespace ploverix::cli
