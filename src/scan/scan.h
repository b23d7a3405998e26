// Genome-wide meta-analysis of per-study genotype counts: `ploverix scan`.
//
// Each study is one file of per-marker genotype counts of controls and cases:
// a PLINK 1.9 `.model` file (only its GENO rows are read) or a tab-separated
// table with a header (see TsvColumns), either of them gzipped or not. The
// studies are merged marker by marker in genome order, their alleles aligned
// to the first study that carries the marker, each study's ORG computed and
// the ORGs pooled by src/analysis exactly as `ploverix meta` does; one row per
// marker goes to a TSV, and a summary, a Manhattan and a QQ plot follow.
//
// Conventions for the whole header:
// - Genome order: chromosomes 1..22, X (23), Y (24), XY (25), MT (26), then
//   any other name in byte order, then PLINK's 0 (a marker placed on no
//   chromosome, last as PLINK sorts it); within a chromosome by position,
//   then by marker name. A "chr" prefix is ignored. A marker without a position
//   (a .model file without --map) sorts by name within its chromosome.
// - A marker is the same in two studies when its name, chromosome and
//   position agree.
// - Marker names, alleles and chromosome codes are at most kLongestName
//   bytes and hold no character that shows as something other than it is
//   (C0 and C1 controls, bidirectional controls, line separators): a data
//   error at its place otherwise. Alleles of bases (A, C, G, T, N and their
//   strings) are compared without regard to case, other codes as written
//   (D and d are two alleles); a row shows the reference study's spelling.
// - Tables are oriented on the reference allele pair (a1, a2): genotypes by
//   the number of a1 alleles (a2/a2, a1/a2, a1/a1), controls first, so an ORG
//   above 1 means the cases carry more a1 alleles.
// - Memory is bounded by the number of studies, not of markers, when every
//   input is sorted (about 250 KB a study); the studies are read by at most
//   32 threads however many they are. An unsorted input is sorted once on
//   disk (in runs of kSortRun markers, merged four at a time until four are
//   left: a study holds at most four files open) in the temporary folder,
//   and a study from a pipe or FIFO is copied there first; the run then
//   goes back to a checkpoint before the study's misplaced markers (not to
//   its start), with outputs byte for byte those of the studies sorted. A
//   marker repeated in a study keeps its first record; the repeats are
//   counted (Exclusion::Duplicate), never held. The pooled markers' p-values
//   and places wait in a file beside the staged output (24 bytes a marker)
//   until lambda and the figures are made from them at the end.
// - Each study is given once: the same file twice is a usage error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace ploverix::scan {

// ---------------------------------------------------------------------------
// Errors. runScan throws only these, the analysis errors it does not handle
// per marker, and std::bad_alloc.

class ScanError : public std::runtime_error {
 public:
  enum class Kind {
    Input,   // an input or map file cannot be opened or read (also a corrupt gzip stream)
    Data,    // a malformed line: what() is "FILE:LINE[:COL]: expected ..., found ..."
    Output,  // an output or temporary file cannot be written
    Usage,   // settings that contradict each other or the inputs (e.g. --labels count)
  };
  ScanError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
  Kind kind;
};

// ---------------------------------------------------------------------------
// Settings.

// The header names of the tab-separated form, in this order: marker,
// chromosome, position, allele a1, allele a2, the controls' counts of 0, 1
// and 2 a1 alleles, the cases' counts of 0, 1 and 2 a1 alleles. Other columns
// are ignored; the order of the columns in a file does not matter.
struct TsvColumns {
  std::array<std::string, 11> names = {"marker", "chr",   "pos",   "a1",    "a2",   "ctrl0",
                                       "ctrl1",  "ctrl2", "case0", "case1", "case2"};
};

enum class Ambiguous { Keep, Drop };

// A part of the genome a run is restricted to: one chromosome, and positions
// from `start` to `end` inclusive (a whole chromosome: 0 to INT64_MAX).
struct Region {
  std::string chromosome;
  std::int64_t start = 0;
  std::int64_t end = INT64_MAX;
};

struct ScanOptions {
  std::vector<std::string> files;   // one per study, at least one
  std::vector<std::string> labels;  // empty: the file names without folder and extensions
  std::string map;                  // a PLINK .bim giving .model markers their chromosome and position
  TsvColumns columns;
  Ambiguous ambiguous = Ambiguous::Keep;
  std::size_t minStudies = 1;  // markers in fewer studies are skipped (and counted)
  std::optional<analysis::ZeroRule> zero;  // as `meta`'s zero options; none: tables as read
  analysis::MetaOptions meta;  // estimator, HKSJ, level
  std::vector<Region> regions;  // empty: the whole genome; otherwise markers in any of them
  std::string output = "-";     // the TSV; "-" standard output; a name ending in .gz is gzipped
  bool perStudy = false;        // also each study's ln ORG and SE per marker
  std::string exclusions;       // a TSV listing every exclusion; empty: none
  std::string manhattan;        // SVG files; empty: none
  std::string qq;
  std::string tempDir;  // for sorting unsorted inputs; empty: the system's
  unsigned threads = 0;  // 0: one per processor
  bool standardOutputClosed = false;  // when the program started: "-" cannot be written
};

// The longest marker name, allele and chromosome code read, in bytes: a
// longer one is a data error at its place.
inline constexpr std::size_t kLongestName = 1000;

// Markers per sorted run when an input is sorted on disk.
inline constexpr std::size_t kSortRun = 200000;

// ---------------------------------------------------------------------------
// The run.

// Why a study's record of a marker was left out of that marker's pooling.
enum class Exclusion {
  AlleleMismatch,   // its alleles are not the reference pair (nor the pair swapped)
  AmbiguousDropped, // an A/T or C/G pair under Ambiguous::Drop
  MissingAllele,    // an allele coded 0 or . (a monomorphic marker in PLINK)
  NoPairs,          // C or D is 0 after the zero rule (try --zero-add 0.5)
  NotPoolable,      // no finite ln ORG or positive SE
  Duplicate,        // a second record of the same marker in one study
  NotInMap,         // a .model marker that the --map file lacks
  ChromosomeConflict,  // a .model row whose CHR is not the chromosome the --map file gives its marker
};
inline constexpr std::size_t kExclusionKinds = 8;

// Short name of an exclusion as written in the summary and the exclusions file.
const char* exclusionName(Exclusion reason);

struct ScanSummary {
  std::size_t studies = 0;
  std::vector<std::string> labels;
  std::vector<std::size_t> records;  // per study: GENO rows or TSV rows read in the regions
  std::size_t markers = 0;           // distinct markers met
  std::size_t pooled = 0;            // rows written
  std::size_t tooFewStudies = 0;     // skipped by minStudies (after exclusions)
  std::size_t failed = 0;            // the estimator did not converge
  std::size_t ambiguousKept = 0;     // study records with an A/T or C/G pair that were used
  std::size_t swapped = 0;           // study records whose alleles were swapped to the reference
  std::array<std::size_t, kExclusionKinds> excluded{};  // study records, by reason
  std::vector<std::string> sortedOnDisk;  // the labels of the studies that had to be sorted
  // Genomic inflation: the median of the fixed-effects chi-squared
  // statistics (from the pooled p-values) over 0.4549364; NaN when nothing
  // was pooled. Accurate to 1e-5.
  double lambda = 0;
};

// Runs a scan: reads every study, writes the TSV, the exclusions and the
// figures that `options` names (staged beside their targets and renamed at
// the end, so a failed run leaves no half file) and returns the summary.
// Throws ScanError; analysis::InvalidArgument for a bad level or zero rule.
ScanSummary runScan(const ScanOptions& options);

// The summary as people read it: aligned lines ending in newlines.
std::string formatSummary(const ScanSummary& summary);

// The `scan` command: parses the arguments after the word `scan` (argv[0] is
// "scan"), runs it and reports on standard error. Returns the exit status
// (0, 2 usage, 65 data, 66 input, 70 internal, 74 output); never throws.
int runCommand(int argc, const char* const* argv, bool standardOutputClosed = false);

}  // namespace ploverix::scan
