// The analysis command line: `ploverix study` and `ploverix meta`, the strict
// reader of study files with located errors, and the text, CSV and JSON
// writers. Errors are typed values until `run`, which alone turns them into a
// message on standard error and an exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"

namespace ploverix::cli {

// Exit statuses of the command line (listed in `ploverix --help`).
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 2,      // unknown command or option, a bad option value
  kExitData = 65,      // a malformed study file or count, a study that cannot be pooled
  kExitNoInput = 66,   // the input file cannot be opened or read
  kExitInternal = 70,  // an error the program did not foresee (a bug)
  kExitOutput = 74,    // an output file or standard output cannot be written
};

// Tells the command line that standard output was closed when the program
// started (and is now the null device): results meant for it are then a
// failed write, status 74, not output thrown away. Call before run().
void standardOutputWasClosed() noexcept;

// Runs the command line on the program's arguments (argv[0] is the program;
// at least one argument follows). Writes results to standard output or the
// files named by options, messages to standard error. Returns the exit status;
// never throws.
int run(int argc, const char* const* argv);

// ---------------------------------------------------------------------------
// Study files.

// A located error in a study file or in the counts of `ploverix study`.
// message() is "WHERE:LINE:COL: expected EXPECTED, found FOUND" (and a hint in
// parentheses when one helps); line and column count from 1, columns in
// characters (UTF-8 code points, a tab is one).
struct InputError : std::exception {
  std::string where;     // the file name, "(standard input)" or "argument"
  std::int64_t line = 0;  // 0: the error has no line (the whole input)
  std::int64_t column = 0;     // 0: no column
  std::string expected;  // e.g. "6 counts"
  std::string found;     // e.g. "7"
  std::string hint;      // may be empty
  std::string text;      // the whole message, built by the constructor

  InputError(std::string where, std::int64_t line, std::int64_t column, std::string expected, std::string found,
             std::string hint = {});
  const char* what() const noexcept override { return text.c_str(); }
};

// One study of a file: its label (empty when the line has none), the line it
// stands on and its counts, row-major with the genotype fastest.
struct StudyLine {
  std::string label;
  std::int64_t line = 0;
  std::vector<double> counts;
  std::string subgroup;   // with StudyColumns::subgroups: the second label field
  double orderValue = 0;  // with StudyColumns::orderBy: the value in that column
  // The first missing count (NA, . or an empty field): its column and the
  // name of that column; 0 when every count is there.
  std::int64_t missingColumn = 0;
  std::string missingName;
};

// A study left out for a missing count (--drop-incomplete).
struct DroppedStudy {
  std::string label;   // may be empty
  std::int64_t line = 0;
  std::string column;  // the column of its first missing count
};

struct StudyFile {
  int groups = 0;     // G
  int genotypes = 0;  // K
  std::vector<StudyLine> studies;
  // With StudyColumns::orderBy: the ordering column as people read it, the
  // header's name for it or "column N".
  std::string orderColumn;
  // Per group, control group first: the columns its counts came from, as the
  // header names them ("field N" without a header), for the first study.
  std::vector<std::vector<std::string>> groupColumns;
  std::vector<DroppedStudy> dropped;  // --drop-incomplete, in file order
  std::vector<std::string> notes;     // how the file was read, worth a word (R's row names)
};

// The shape the reader enforces: K genotypes (>= 2), and G groups (>= 2) when
// given, otherwise the first study's number of counts divided by K.
struct StudyShape {
  int genotypes = 3;
  std::optional<int> groups;
  bool genotypesGiven = false;  // -K was given (named groups otherwise fix K)
};

// The columns beyond the label and counts that a run asks for.
struct StudyColumns {
  // Every line has a study label and then a subgroup label before its counts.
  bool subgroups = false;
  // One more column holds a number to order the studies by (a year, say): the
  // header field of that name, or field N (from 1) for a whole number N. Every
  // study line then has exactly the fields of the header (or of the first
  // study line), so a line that lacks its label cannot shift a count into the
  // ordering column; that column is taken out before the label and counts
  // are read.
  std::optional<std::string> orderBy;
  // Named columns (the file then needs a header): each group's columns,
  // control group first, as selectors: a comma list of header names or a
  // prefix of names (the columns in file order). Other columns are ignored.
  std::vector<std::string> groups;
  std::optional<std::string> label;     // the label column's name (with groups)
  std::optional<std::string> subgroup;  // the subgroup column's name (with groups)
  // Whether the first line is a header; unset: decided by its count fields.
  std::optional<bool> header;
  // Studies with a missing count are left out (listed in StudyFile::dropped)
  // rather than an error.
  bool dropIncomplete = false;
};

// Reads a whole study file held in `text` (named `where` in errors). One study
// per non-empty line; `#` starts a comment; fields separated by blanks, tabs,
// commas or semicolons, two commas or semicolons in a row enclosing an empty
// field (empty fields a trailing separator leaves, and lines of empty fields,
// are ignored). The first line is a header when none of its count fields is
// a number, a study when all are, and an error when it mixes them or its
// counts read like genotype codes (StudyColumns::header decides instead); an
// empty first header field over lines of as many fields is R's column of row
// names, dropped from every line (with a note in StudyFile::notes). A study
// is an optional label (a field that is not a number, double quotes allow
// blanks, "" a quote) before exactly G x K finite non-negative decimal counts
// of at most 2^53, or with StudyColumns::groups the header's named columns.
// NA, . and empty fields are missing counts: an error, or with
// StudyColumns::dropIncomplete the study goes to StudyFile::dropped. The text
// must be UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF); a byte-order mark and CR LF line ends are accepted. Throws
// InputError at the first fault, so that nothing is computed from a faulty
// file; at least one study is required.
// With `columns`, the lines also hold a subgroup label and an ordering value
// (see StudyColumns).
StudyFile readStudyFile(std::string_view text, std::string_view where, const StudyShape& shape,
                        const StudyColumns& columns = {});

// Converts one count as typed on the command line (argument `position`, from
// 1) with the rules of the study file. Throws InputError.
double readCount(std::string_view text, int position);

// ---------------------------------------------------------------------------
// The meta-analysis pipeline: arguments -> MetaRequest (resolved once) ->
// readStudyFile -> analyseMeta -> MetaReport (one value) -> renderMeta and the
// figures -> the staged output files, committed together.

enum class Format { Text, Csv, Json };

// The genetic-association checks a `meta` run asks for, every implied option
// already decided (hweMidP and excludeHweDeviating imply hwe).
struct CheckOptions {
  bool hwe = false;                  // Hardy-Weinberg tests of the controls (K = 3)
  bool hweMidP = false;              // flag deviation by the exact test's mid-p value
  bool excludeHweDeviating = false;  // pool again without the flagged studies
  std::optional<analysis::GeneticModel> model;  // G = 2, K = 3
  bool leaveOneOut = false;
  bool cumulative = false;  // in file order, or by the file's ordering column
  bool subgroups = false;   // the file's second label field names the subgroup
  bool egger = false;
  bool begg = false;
  // The table of several genetic models side by side (G = 2, K = 3): the
  // codominant pair (heterozygote and homozygote), or every model and ORG.
  enum class ModelSet { None, Codominant, All };
  ModelSet modelSet = ModelSet::None;
  // Mantel-Haenszel fixed effect beside inverse variance, for every 2 x 2
  // table: the genetic models' and the studies' own under G = 2, K = 2.
  bool mantelHaenszel = false;
  std::optional<analysis::TrimFillEstimator> trimFill;  // trim-and-fill around the random effects
  bool credibility = false;  // FPRP, BFDP and power of the pooled estimates
  double plausibleOr = 1.5;
};

// What the analysis of a file uses, and nothing else.
struct AnalysisSettings {
  // The correction of zero cells; unset: none for ORG, 0.5 added to the four
  // cells of a genetic model's 2 x 2 table with a zero cell.
  std::optional<analysis::ZeroRule> zero;
  analysis::MetaOptions pooling;  // tau2 estimator, HKSJ, level
  CheckOptions checks;
};

// Where a run's results go: every path in one place; empty: not written
// (for `results`: standard output).
struct OutputPaths {
  std::string results;
  std::string forest;  // .svg, .pdf or .png
  std::string funnel;
  // With --forest and --leave-one-out or --cumulative: the forest's name
  // with -leave-one-out or -cumulative before its extension.
  std::string leaveOneOutForest;
  std::string cumulativeForest;
};

// How the figures are drawn: the axis, the labels, the order of the rows and
// a PNG's resolution.
struct FigureSettings {
  std::optional<std::pair<double, double>> xlim;  // ORG, 0 < lower < upper
  std::vector<double> at;                         // ticks, each > 0
  std::string xlabel;
  std::string title;
  enum class Sort { File, Effect, Weight, Label };
  Sort sort = Sort::File;
  double dpi = 300;
};

// A `meta` run as its arguments ask for it.
struct MetaRequest {
  std::string input;  // a path, or "-" for standard input
  StudyShape shape;
  StudyColumns columns;
  AnalysisSettings analysis;
  Format format = Format::Text;
  OutputPaths outputs;
  FigureSettings figures;
  // What the options ask for that a run does otherwise (an axis value
  // beyond what a figure shows), said on standard error before the run.
  std::vector<std::string> warnings;
};

// The checks' results, each present when asked for.
struct CheckResults {
  CheckOptions options;
  std::vector<analysis::HardyWeinberg> hwe;  // per study
  // Without the studies whose controls deviate: their indices kept, and the
  // pooled result (none when every study deviates).
  std::vector<std::size_t> hweKept;
  std::optional<analysis::MetaResult> withoutDeviating;
  std::vector<analysis::ModelOddsRatio> modelStudies;  // per study
  std::optional<analysis::MetaResult> modelPooled;
  // Leave-one-out and cumulative rows are not kept: k rows of k studies each
  // would take O(k^2) time to make before anything is written. The
  // renderers and figures make them as they write them (SensitivityRows);
  // the report keeps only the cumulative order.
  std::vector<std::size_t> order;   // the cumulative order (study indices)
  std::vector<double> orderValues;  // per study, with an ordering column
  std::string orderColumn;          // its name; empty: file order
  std::vector<std::string> subgroupOf;            // per study
  std::optional<analysis::SubgroupAnalysis> subgroups;
  std::optional<analysis::EggerTest> egger;
  std::optional<analysis::BeggTest> begg;
  // --fixed MH: of the studies' own 2 x 2 tables (G = 2, K = 2), and of the
  // single --model's tables.
  std::optional<analysis::MantelHaenszel> mantelHaenszel;
  std::optional<analysis::MantelHaenszel> modelMantelHaenszel;
  std::vector<analysis::ModelPool> modelSet;  // the rows of --model codominant or all
  std::optional<analysis::TrimFill> trimFill;
  // Of the fixed- and the random-effects estimates; the random one is absent
  // when it has no finite positive standard error (one study or a zero HKSJ
  // variance).
  std::optional<analysis::Credibility> credibilityFixed;
  std::optional<analysis::Credibility> credibilityRandom;
  std::vector<std::string> warnings;  // also printed on standard error
};

// Everything a meta-analysis run reports, in file order per study: the run's
// settings, each study's label, line and counts (kept compactly: a million
// studies of 2 x 3 take about 100 bytes each; a study's estimate is computed
// again from its counts when it is written), the studies' ln ORG and SE as
// plain arrays (which pooling and the checks take), the pooled result and
// every requested check. Renderers and figures only read it.
struct MetaReport {
  std::string source;  // the file name or "(standard input)"
  int groups = 0;
  int genotypes = 0;
  std::optional<analysis::ZeroRule> zero;  // as asked for (AnalysisSettings::zero)
  std::vector<std::vector<std::string>> groupColumns;  // StudyFile::groupColumns
  std::vector<DroppedStudy> dropped;
  // StudyFile::notes: documented forms read as documented, told in the
  // report (text and JSON) but no warning, since they change no result.
  std::vector<std::string> notes;
  analysis::MetaOptions options;
  // Filled a study at a time: deques grow without the copies and spare
  // capacity of a vector that doubles.
  std::deque<char> labelText;              // the labels as read, end to end
  std::deque<std::uint64_t> labelEnds;     // label i ends at labelEnds[i] in labelText
  std::deque<std::int64_t> lines;
  std::deque<double> counts;  // each study's G x K counts as read, before any zero addition
  std::vector<analysis::GroupSizes> sizes;  // each study's cases and controls
  std::vector<double> lnOrg;    // study(i).lnOrg
  std::vector<double> seLnOrg;  // study(i).seLnOrg
  analysis::MetaResult pooled;
  CheckResults checks;

  std::size_t studyCount() const { return lines.size(); }
  // Study i's label, "Study N" (N = i + 1) for a line without one.
  std::string label(std::size_t i) const;
  // Study i's table as read.
  analysis::Table table(std::size_t i) const;
  // Study i's estimate (analysis::estimateStudy with the report's zero
  // addition and level; the same bits every time).
  analysis::StudyEstimate study(std::size_t i) const;
};

// A study that cannot be estimated or pooled, named by its file, line and
// label ("FILE:LINE: study 'LABEL' has no ...").
struct StudyError : std::exception {
  std::string text;
  explicit StudyError(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// Estimates each study of `file` (on several threads for a large file),
// pools them and runs the requested checks. Throws StudyError for the first
// study in file order that cannot be estimated or pooled;
// analysis::WrongTableShape when a check needs K = 3 (--hwe, --model) or
// G = 2 (--model) and the file has another shape; analysis::NotEnoughStudies
// (--leave-one-out below 2 studies, --egger and --begg below 3); and the
// other errors of analysis.
MetaReport analyseMeta(StudyFile file, std::string source, const AnalysisSettings& settings);

// One study of `ploverix study`.
struct StudyReport {
  int groups = 0;
  int genotypes = 0;
  std::optional<analysis::ZeroRule> zero;
  double level = 95;
  analysis::StudyEstimate estimate;
};

// The zero rules of a run: the ORG tables' (none unless asked for) and the
// genetic models' 2 x 2 tables' (0.5 added to a table with a zero cell unless
// another rule is asked for).
analysis::ZeroRule orgZeroRule(const std::optional<analysis::ZeroRule>& asked);
analysis::ZeroRule modelZeroRule(const std::optional<analysis::ZeroRule>& asked);
// The rule as reports name it: "0.5 added to every cell of tables with a zero
// cell", "none".
std::string zeroRuleText(const analysis::ZeroRule& rule);
// Its option: "--zero-add", "--zero-add-all" or "--zero-replace".
std::string zeroRuleOption(const analysis::ZeroRule& rule);

// The renderers give the whole output (text: aligned columns within 80
// characters naming every method; CSV: one header row and one row per study
// with the pooled rows after them; JSON: one object with a final newline).
std::string renderMeta(const MetaReport& report, Format format);
std::string renderStudy(const StudyReport& report, Format format);

// ---------------------------------------------------------------------------
// A `meta` run on a study file held in memory (the web page's engine): the
// same options, reader, analysis and renderers as `ploverix meta`.

// Every output of one run, each rendered whole. On failure `status` is the
// exit status `ploverix meta` ends with and `error` what it prints on standard
// error (one or more lines); for a located fault in the file, `line` and
// `column` say where (from 1; 0: none).
struct MetaOutputs {
  int status = kExitOk;
  std::string error;
  int line = 0;
  std::int64_t column = 0;
  std::string text, csv, json;     // the report in each format
  std::string forest, funnel;      // the SVG figures
  std::vector<std::string> warnings;
};

// Runs `ploverix meta OPTIONS -` with the file `text` (named `where` in the
// report and in messages) as its input. Output paths among the options are
// ignored: every format and both figures are returned. Never throws.
MetaOutputs runMetaOnText(const std::vector<std::string>& options, std::string_view text,
                          const std::string& where);

}  // namespace ploverix::cli
