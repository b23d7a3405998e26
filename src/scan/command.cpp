// The `scan` command: its options, its help, and the one place where the
// scan's errors become messages and exit statuses.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "arguments/arguments.h"
#include "platform/platform.h"
#include "scan/internal.h"
#include "unicode/unicode.h"

namespace ploverix::scan {

namespace {

// The command line's exit statuses (as `ploverix --help` lists them).
constexpr int kExitOk = 0;
// The values match those of sysexits.h (65 data error, 66 no input, 70 internal software error, 74
// I/O error); runCommand picks one per kind of failure, and kHelp's exit-status table lists the
// same numbers, so a change here must be made there too.
constexpr int kExitUsage = 2;
constexpr int kExitData = 65;
constexpr int kExitNoInput = 66;
constexpr int kExitInternal = 70;
constexpr int kExitOutput = 74;

// Printed verbatim by runCommand, never generated: its option list and exit table have to be kept
// in step with defineOptions and the constants above by hand.
constexpr const char* kHelp = R"(Usage: ploverix scan [OPTION]... FILE...
Pool genotype counts of many markers across studies (one FILE per study):
each marker's studies aligned on its alleles, each study's ORG computed and
the ORGs pooled by fixed and random effects as 'ploverix meta' does. Writes
one TSV row per marker in genome order and a summary on standard error.

FILE is a PLINK 1.9 .model file (its GENO rows: AFF and UNAFF counts
n11/n12/n22 of A1) or a tab-separated table with the header columns marker,
chr, pos, a1, a2, ctrl0, ctrl1, ctrl2, case0, case1, case2 (counts of
genotypes with 0, 1 and 2 copies of a1); either may be gzipped. Inputs in
genome order stream in bounded memory; others are sorted once on disk.

Options:
  -o, --output=FILE       write the TSV to FILE (gzipped when FILE ends in .gz)
                          instead of standard output
      --map=FILE.bim      chromosomes and positions of .model markers (without
                          it they sort by name within their chromosome)
      --labels=L1,L2,...  study labels (default: the file names)
      --columns=NAMES     the 11 TSV column names to read instead (by commas)
      --ambiguous=RULE    keep or drop a study's A/T and C/G markers (default
                          keep)
      --min-studies=N     skip markers with fewer than N studies (default 1)
      --zero-add=X        add X to every cell of a table that has a zero cell
                          (default: none; 0.5 is usual)
      --zero-add-all=X    add X to every cell of every table
      --zero-replace=X    replace each zero cell by X
      --tau2=METHOD       DL, REML or PM (default DL)
      --hksj              Hartung-Knapp-Sidik-Jonkman random-effects interval
      --level=PERCENT     confidence level (default 95)
      --chr=LIST          only these chromosomes (comma-separated)
      --region=CHR:A-B    only positions A to B of CHR (repeatable)
      --per-study         add each study's ln ORG and SE to every row
      --exclusions=FILE   list every left-out study record and skipped marker
      --manhattan=FILE    draw a Manhattan plot (SVG) of the fixed-effects p
      --qq=FILE           draw a QQ plot (SVG) with the genomic inflation lambda
      --temp-dir=DIR      where unsorted inputs are sorted and studies from
                          pipes copied (default: the system's temporary folder)
  -j, --threads=N         threads for the statistics (default: one per
                          processor; the studies are read by up to 32 more)
  -h, --help              print this help and exit

The reference alleles of a marker are those of the first study that carries
it; a study with a1 and a2 swapped has its genotypes reversed, one with
other alleles is left out for that marker. ORG > 1: cases carry more a1.

Example:
  ploverix scan --map all.bim --manhattan m.svg --qq q.svg -o scan.tsv.gz \
      s1.model s2.model.gz s3.model
  parallel ploverix scan --chr {} -o chr{}.tsv s*.model ::: {1..22}

Exit status:
   0  success
   2  usage error: an unknown option, a bad option value
  65  data error: a malformed line of a study or map file
  66  an input file cannot be opened or read
  70  out of memory, or an internal error (please report it)
  74  an output or temporary file cannot be written
)";

// Splits at every comma and keeps empty pieces: "a,,b" gives {"a", "", "b"}, "a," gives {"a", ""}
// and "" gives {""}; resolve relies on this to count --columns names exactly and to catch empty
// --chr names.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Accepts only text that std::from_chars reads to its very end as a non-negative int64: "12"
// passes, while "", "12x", "+5", "-3" and numbers beyond int64 (result_out_of_range) fail.
bool parseWhole(const std::string& text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Splits at the last colon, so "chr1:100-200" gives the name of "chr1" and positions 100 to 200;
// text without a colon names the whole chromosome and leaves start and end as Region's defaults. A
// range without a dash, a bad number or START above END throws, and so does an empty canonical
// name.
Region parseRegion(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  Region region;
  region.chromosome = detail::chromosomeName(text.substr(0, colon));
  if (colon != std::string::npos) {
    const std::string range = text.substr(colon + 1);
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos || !parseWhole(range.substr(0, dash), region.start) ||
        !parseWhole(range.substr(dash + 1), region.end) || region.start > region.end) {
      throw CLI::ValidationError("--region", "expected CHR:START-END with START <= END, found '" + text + "'");
    }
  }
  if (region.chromosome.empty()) throw CLI::ValidationError("--region", "expected CHR:START-END, found '" + text + "'");
  return region;
}

// Raw option values as CLI11 stores them; text that needs splitting or mapping to an enum waits
// here until resolve turns it into ScanOptions. The defaults "keep" and "DL" are the ones kHelp
// states.
struct Settings {
  ScanOptions options;
  std::string labels;
  std::string columns;
  std::string ambiguous = "keep";
  std::string tau2 = "DL";
  std::string chr;
  std::vector<std::string> regions;
  arguments::ZeroOptions zero;
  bool help = false;
};

// Binds every option to a field of s, so s must outlive the parse. CLI11's own help flag is
// removed and replaced by a plain flag, so that runCommand prints kHelp itself, even after a parse
// error.
void defineOptions(CLI::App& app, Settings& s) {
  ScanOptions& o = s.options;
  app.set_help_flag();
  app.add_flag("-h,--help", s.help);
  app.add_option("FILE", o.files)->required()->check(arguments::path(true));
  app.add_option("-o,--output", o.output)->check(arguments::path(true));
  app.add_option("--map", o.map)->check(arguments::path(true));
  app.add_option("--labels", s.labels);
  app.add_option("--columns", s.columns);
  app.add_option("--ambiguous", s.ambiguous)->check(CLI::IsMember({"keep", "drop"}));
  app.add_option("--min-studies", o.minStudies)->check(arguments::wholeNumber(1));
  arguments::addZeroOptions(app, s.zero, "");
  app.add_option("--tau2", s.tau2)->check(CLI::IsMember({"DL", "REML", "PM"}));
  app.add_flag("--hksj", o.meta.hksj);
  app.add_option("--level", o.meta.level)->check(arguments::level());
  app.add_option("--chr", s.chr);
  // Each --region takes exactly one value; several regions need the option repeated.
  app.add_option("--region", s.regions)->allow_extra_args(false);
  app.add_flag("--per-study", o.perStudy);
  app.add_option("--exclusions", o.exclusions)->check(arguments::path(false, "the list of exclusions"));
  app.add_option("--manhattan", o.manhattan)->check(arguments::path(false, "a figure"));
  app.add_option("--qq", o.qq)->check(arguments::path(false, "a figure"));
  app.add_option("--temp-dir", o.tempDir)->check(arguments::path(true));
  app.add_option("-j,--threads", o.threads)->check(arguments::wholeNumber(1, 1024));
}

// The settings resolved into the run's options. Throws CLI::ValidationError.
ScanOptions resolve(Settings& s) {
  // Starts from the fields CLI11 filled directly and overlays the ones that need work; the number
  // of --labels is not checked here.
  ScanOptions o = s.options;
  if (!s.labels.empty()) o.labels = splitList(s.labels);
  if (!s.columns.empty()) {
    const std::vector<std::string> names = splitList(s.columns);
    if (names.size() != 11) {
      throw CLI::ValidationError("--columns", fmt::format("expected 11 comma-separated names, found {}", names.size()));
    }
    // Exactly 11 names were checked above, and std::copy writes them in order from the first
    // column name.
    std::copy(names.begin(), names.end(), o.columns.names.begin());
  }
  o.ambiguous = s.ambiguous == "drop" ? Ambiguous::Drop : Ambiguous::Keep;
  o.zero = arguments::zeroRule(s.zero);
  // Any text other than REML or PM falls to DerSimonian-Laird; the IsMember check limits it to DL,
  // REML or PM.
  o.meta.tau2 = s.tau2 == "REML" ? analysis::Tau2Method::RestrictedMaximumLikelihood
                                 : (s.tau2 == "PM" ? analysis::Tau2Method::PauleMandel
                                                   : analysis::Tau2Method::DerSimonianLaird);
  // Each --chr name becomes a Region with only its chromosome set; "1,,2" is refused because
  // splitList keeps the empty middle piece.
  if (!s.chr.empty()) {
    for (const std::string& name : splitList(s.chr)) {
      if (name.empty()) throw CLI::ValidationError("--chr", "expected chromosome names, found an empty one");
      o.regions.push_back(Region{detail::chromosomeName(name)});
    }
  }
  // --region entries follow the --chr ones in the same o.regions list.
  for (const std::string& text : s.regions) o.regions.push_back(parseRegion(text));
  return o;
}

// Shared by the bad_alloc handler and by the system_error handler for a thread that cannot start.
constexpr const char* kOutOfMemory =
    "out of memory (fewer threads need less: try -j 1; unsorted studies are sorted on disk in --temp-dir, which "
    "needs room for them)";

// Every message of the scan goes out here: a file's name or a found text
// that holds a control or bidirectional character shows it as <U+XXXX>.
void report(const std::string& message, const char* prefix = "ploverix") {
  std::fprintf(stderr, "%s: %s\n", prefix, unicode::visible(message).c_str());
  std::fflush(stderr);
}

}  // namespace

// Two try blocks split the run: parsing and resolving errors all end in status 2 with a hint (or
// the help, if asked for), and errors of the scan itself are mapped to a status by their type and
// kind.
int runCommand(int argc, const char* const* argv, bool standardOutputClosed) {
  CLI::App app;
  app.name("ploverix scan");
  // Unknown arguments are collected instead of refused, so that the check below can give the usual
  // "unknown option" message.
  app.allow_extras();
  Settings settings;
  defineOptions(app, settings);
  ScanOptions options;
  try {
    app.parse(argc, argv);
    if (settings.help) {
      std::fputs(kHelp, stdout);
      // The help counts as printed only if the flush succeeds and stdout shows no error; otherwise
      // the status is 74, as for any unwritable output.
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitOutput;
    }
    // Arguments nobody took: CLI11's own message for them is not the usual
    // one, and it keeps among them the "--" that ends the options.
    std::vector<std::string> extras = app.remaining(true);
    extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
    if (!extras.empty()) {
      // Thrown as a ParseError so that the handler below reports it like any other usage error.
      throw CLI::ParseError(fmt::format("unknown option '{}'", extras.front()), CLI::ExitCodes::ExtrasError);
    }
    options = resolve(settings);
    options.standardOutputClosed = standardOutputClosed;
  } catch (const CLI::ParseError& error) {
    // If the help flag was set before the parse failed, the help still goes out and the status is
    // 0.
    if (settings.help) {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    report(error.what(), "ploverix scan");
    std::fputs("Try 'ploverix scan --help' for more information.\n", stderr);
    return kExitUsage;
  }
  try {
    // Staged outputs and sorted runs go when an interrupt ends the run.
    platform::removeFilesOnInterrupt();
    // Reading threads and one per processor: small stacks and one pool of the
    // allocator keep the address space near the memory in use.
    platform::limitThreadMemory(std::size_t{1} << 20, 1);
    // The summary goes to standard error only after runScan returns, so a failed run prints none.
    const ScanSummary summary = runScan(options);
    std::fputs(formatSummary(summary).c_str(), stderr);
    return kExitOk;
  } catch (const ScanError& error) {
    // A usage error found by the scan itself, such as an output that is also an input, gets the
    // same hint and status as a parse error.
    if (error.kind == ScanError::Kind::Usage) {
      report(error.what(), "ploverix scan");
      std::fputs("Try 'ploverix scan --help' for more information.\n", stderr);
      return kExitUsage;
    }
    report(error.what());
    // A kind not listed in the switch returns kExitInternal.
    switch (error.kind) {
      case ScanError::Kind::Input: return kExitNoInput;
      case ScanError::Kind::Data: return kExitData;
      case ScanError::Kind::Output: return kExitOutput;
      case ScanError::Kind::Usage: return kExitUsage;
    }
    return kExitInternal;
  } catch (const analysis::AnalysisError& error) {
    report(error.what());
    return kExitData;
  } catch (const std::bad_alloc&) {
    report(kOutOfMemory);
    return kExitInternal;
  } catch (const std::system_error& error) {
    // A thread that cannot start for want of memory (or of the room for its stack).
    if (error.code() == std::errc::resource_unavailable_try_again || error.code() == std::errc::not_enough_memory) {
      report(kOutOfMemory);
    } else {
      report(std::string("internal error: ") + error.what());
    }
    return kExitInternal;
  } catch (const std::exception& error) {
    report(std::string("internal error: ") + error.what());
    return kExitInternal;
  }
}

}  // namespace ploverix::scan
