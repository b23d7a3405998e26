// Double-precision statistics of genetic association studies for the command
// line: exact concordant and discordant pair totals, Goodman-Kruskal gamma and
// the generalized odds ratio (ORG) of one study with their standard errors and
// limits, and the fixed- and random-effects pooling of many studies with the
// heterogeneity statistics and their intervals; then the genetic
// meta-analyst's checks: Hardy-Weinberg, every genetic model, Mantel-Haenszel,
// sensitivity, small-study bias, trim-and-fill and the credibility of a finding.
//
// Plain functions over plain structs; no I/O, no global state. Nothing here
// shares code with the console dialogue's single-precision engine.
//
// Conventions for the whole header:
// - A confidence `level` is given in percent, 0 < level < 100 (95 means 95%).
// - Pooled values are on the natural-log scale (ln ORG); the caller
//   exponentiates them (std::exp) for the ORG scale. Per-study results carry
//   both scales.
// - A value that is not defined for the data at hand (the Q-profile limits or
//   the HKSJ interval of a single study) is a quiet NaN; the documentation of
//   each field says when.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploverix::analysis {

// ---------------------------------------------------------------------------
// Errors. Every function here throws only these (and std::bad_alloc).

// Base of every error of this library; what() is a one-line English message
// without the program's name.
class AnalysisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A table that cannot be analysed at all.
class InvalidTable : public AnalysisError {
 public:
  enum class Reason {
    NoGroups,        // groups < 1
    NoGenotypes,     // genotypes < 1
    SizeMismatch,    // counts.size() != groups * genotypes
    NegativeCount,   // a count below 0 (the counts are frequencies)
    NonFiniteCount,  // a NaN or infinite count
    TotalsTooLarge,  // C or D beyond the range of a double (counts of 1e150 and more)
  };
  InvalidTable(Reason reason, std::size_t cell);
  Reason reason;
  std::size_t cell;  // row-major index of the offending count; 0 for the shape reasons
};

// An argument out of its domain: a level outside (0, 100), a negative or
// non-finite zeroAdd.
class InvalidArgument : public AnalysisError {
 public:
  using AnalysisError::AnalysisError;
};

// A study whose C or D is 0 (after the zero addition): its ORG is 0, infinite
// or undefined, so it has no log-scale estimate or limits. The command line
// names the study and suggests a zero addition (--zero-add 0.5).
class ZeroPairTotal : public AnalysisError {
 public:
  ZeroPairTotal(double concordant, double discordant);
  double concordant;  // C
  double discordant;  // D
};

// A study that cannot enter the pooling: its ln ORG is not finite or its
// standard error is not finite and positive.
class NotPoolable : public AnalysisError {
 public:
  enum class Reason {
    NonFiniteEstimate,  // ln ORG is NaN or infinite
    BadStandardError,   // SE is NaN, infinite, zero or negative
  };
  NotPoolable(std::size_t studyIndex, Reason reason);
  std::size_t studyIndex;  // 0-based position in the spans given to poolStudies
  Reason reason;
};

// A Mantel-Haenszel pooling in which no table carries information on the
// odds ratio (every table without a case or without an exposed subject, or
// the sums of a d / n or of b c / n are 0).
class NoInformation : public AnalysisError {
 public:
  using AnalysisError::AnalysisError;
};

// Pooling asked for with no study.
class TooFewStudies : public AnalysisError {
 public:
  explicit TooFewStudies(std::size_t k);
  std::size_t k;
};

enum class Tau2Method { DerSimonianLaird, RestrictedMaximumLikelihood, PauleMandel };

// An iterative estimate (REML, a Q-profile bound, Paule-Mandel) that did not
// converge within its iteration limit.
class NoConvergence : public AnalysisError {
 public:
  NoConvergence(std::string what, int iterations);
  int iterations;
};

// ---------------------------------------------------------------------------
// One study.

// One study's genotype counts: `groups` rows (the control group first, then by
// increasing severity) of `genotypes` counts (the wild-type homozygote first,
// then towards the most mutant genotype), row-major, genotype fastest:
// counts[i * genotypes + j]. Counts need not be whole numbers.
struct Table {
  int groups = 0;
  int genotypes = 0;
  std::vector<double> counts;

  double count(int i, int j) const { return counts[static_cast<std::size_t>(i) * genotypes + j]; }
};

// C = sum of n(i,k) n(j,l) over pairs of cells with i < j and k < l (the later
// group has the higher genotype); D = the same over i < j and k > l.
struct PairTotals {
  double concordant = 0;
  double discordant = 0;
  // True when C and D are the correctly rounded values of the exact totals:
  // every count is a whole number or a binary fraction (a multiple of 2^-m,
  // m <= 20: halves, quarters, ...) and the total is at most 2^(53 - m).
  bool exact = false;
};

// Throws InvalidTable unless groups >= 1, genotypes >= 1, counts.size() ==
// groups * genotypes and every count is finite and >= 0.
void validateTable(const Table& table);

// Returns a copy of `table` in which every count equal to 0 is replaced by
// zeroAdd (other counts unchanged; zeroAdd = 0 changes nothing).
// Throws InvalidTable, or InvalidArgument for a negative or non-finite zeroAdd.
Table addToZeroCells(const Table& table, double zeroAdd);

// How zero cells are corrected before the statistics. AddIfZero adds `value`
// to every cell of a table that has a zero cell (the usual continuity
// correction); AddAll adds it to every cell of every table; Replace puts it in
// place of each zero cell and leaves the other cells as they are. A value of
// 0 changes nothing.
struct ZeroRule {
  enum class Kind { AddIfZero, AddAll, Replace };
  Kind kind = Kind::AddIfZero;
  double value = 0;
};

// `table` corrected by `rule`. Throws InvalidTable, or InvalidArgument for a
// negative or non-finite value.
Table applyZeroRule(const Table& table, const ZeroRule& rule);

// C and D in O(groups * genotypes) time (running column sums, not the four
// nested loops) and O(genotypes) extra memory. Whole or binary-fraction counts
// (see PairTotals::exact) give the exact totals, accumulated in 128-bit
// integers and rounded once to double; other counts are accumulated in long
// double (relative error a few units of 2^-64, far below double's).
// Throws InvalidTable.
PairTotals pairTotals(const Table& table);

// Everything the command line reports of one study, at confidence `level`.
struct StudyEstimate {
  double n = 0;           // total count after the zero addition
  double concordant = 0;  // C
  double discordant = 0;  // D
  double gamma = 0;       // (C - D) / (C + D)
  double seGamma = 0;     // asymptotic SE of gamma (Goodman-Kruskal, Agresti's ASE1)
  double org = 0;         // C / D = (1 + gamma) / (1 - gamma)
  double lnOrg = 0;       // ln C - ln D
  double seLnOrg = 0;     // 2 seGamma / (1 - gamma^2)
  double lower = 0;       // ORG scale: exp(lnOrg -+ z_{1-a/2} seLnOrg)
  double upper = 0;
  double z = 0;           // lnOrg / seLnOrg
  double p = 0;           // two-sided normal p-value for ORG = 1
};

// The whole single-study computation: zero addition (zeroAdd to zero cells
// only), pair totals, gamma, ORG, the SEs, the limits at `level`, z and p.
// Throws InvalidTable (also TotalsTooLarge), InvalidArgument (level, zeroAdd)
// and ZeroPairTotal when C or D is 0 after the zero addition (a single group or
// genotype included; also a C or D below the smallest double).
StudyEstimate estimateStudy(const Table& table, double zeroAdd, double level);

// ln ORG and its SE alone, the same numbers as estimateStudy's, with the same
// checks and errors (less the level's): what a scan's studies need.
struct LogOrg {
  double lnOrg = 0;
  double seLnOrg = 0;
};
LogOrg estimateLogOrg(const Table& table, double zeroAdd);

// ---------------------------------------------------------------------------
// Pooling on the log scale. y = ln ORG, v = SE^2 of each study.

struct MetaOptions {
  Tau2Method tau2 = Tau2Method::DerSimonianLaird;
  bool hksj = false;  // Hartung-Knapp-Sidik-Jonkman variance and t(k-1) for the random effects
  double level = 95;  // percent
  // With hksj: the HKSJ variance is never below the ordinary one (metafor's
  // "adhoc" truncation), so the interval is never narrower than the normal one.
  bool hksjAdhoc = false;
  // The Q-profile limits of tau2 (and of I2 and H2) and the prediction
  // interval: root searches and quantiles that a caller reporting neither (a
  // scan's million markers) can leave out. False leaves those limits NaN and
  // `prediction` empty; every other number is the same either way.
  bool secondaryIntervals = true;
  // Each study's share of the fixed and random weights (PooledEstimate::weights);
  // false leaves them empty, sparing a caller that shows none two allocations.
  bool studyWeights = true;
};

// One study's people: the control group (row 0 of its table) and the cases
// (every other row).
struct GroupSizes {
  double cases = 0;
  double controls = 0;
};

// Row sums of `table`. Throws InvalidTable.
GroupSizes groupSizes(const Table& table);

// The numbers behind a pooled result, as journals' tables show them.
// Subjects, cases and controls are NaN when the caller gave no GroupSizes.
struct PoolCounts {
  std::size_t studies = 0;
  double subjects = std::numeric_limits<double>::quiet_NaN();  // cases + controls
  double cases = std::numeric_limits<double>::quiet_NaN();
  double controls = std::numeric_limits<double>::quiet_NaN();
};

// A pooled mean on the log scale.
struct PooledEstimate {
  double estimate = 0;  // weighted mean of y (ln ORG)
  // Its standard error: the HKSJ one for random effects under hksj, which is
  // NaN for k = 1 and 0 when every estimate is equal (statistic then +-inf or NaN).
  double se = 0;
  double lower = 0;     // confidence limits, log scale
  double upper = 0;
  double statistic = 0;  // estimate / se: z, or t under hksj
  double p = 0;          // two-sided, for ln ORG = 0
  double df = 0;         // degrees of freedom of the t reference; +infinity for the normal
  std::vector<double> weights;  // per study, percent of the total weight, in input order
  // HKSJ only. zeroVariance: every estimate equals the mean (to within 8
  // units of rounding of the largest |estimate|), so the HKSJ
  // variance is 0; se is 0, the limits equal the estimate, and statistic and p
  // are NaN (no test: three equal studies are not certainty). truncated: the
  // adhoc rule replaced the HKSJ variance by the larger ordinary one.
  bool zeroVariance = false;
  bool truncated = false;
};

// A single study has no heterogeneity to estimate: `estimable` is false and
// the values are those metafor reports (Q = 0, df = 0, p = 1, I2 = 0, H2 = 1),
// which a report must not print as a finding; no Q-profile limits (NaN).
struct Heterogeneity {
  double Q = 0;        // Cochran's Q (inverse-variance weights)
  double df = 0;       // k - 1
  double p = 0;        // upper chi-squared(df) tail of Q
  double I2 = 0;       // percent: 100 tau2 / (tau2 + typicalVariance)
  double I2Lower = 0;  // from the Q-profile limits of tau2
  double I2Upper = 0;
  double H2 = 0;       // tau2 / typicalVariance + 1
  double H2Lower = 0;
  double H2Upper = 0;
  // s2 = (k - 1) / (sum w - sum w^2 / sum w), the typical within-study
  // variance; NaN when k = 1. For DerSimonian-Laird I2 equals 100 (Q - df) / Q
  // floored at 0 and H2 equals Q / df floored at 1.
  double typicalVariance = 0;
  bool estimable = true;  // false for k = 1
  // The Q-profile limits are those of the generalized-Q (Paule-Mandel type)
  // estimator. The I2 and H2 of another estimator (DerSimonian-Laird, REML)
  // can lie outside them; this flag says so, and a report explains it rather
  // than print an interval that seems to exclude its own point estimate.
  bool pointOutsideInterval = false;
};

struct MetaResult {
  std::size_t k = 0;
  double level = 95;  // percent
  PooledEstimate fixed;   // inverse-variance weights 1 / v, normal reference
  PooledEstimate random;  // weights 1 / (v + tau2)
  Tau2Method method = Tau2Method::DerSimonianLaird;
  bool hksj = false;
  double tau2 = 0;       // between-study variance, truncated at 0; 0 when k = 1
  double tau = 0;        // sqrt(tau2)
  double tau2Lower = 0;  // Q-profile confidence limits of tau2 (tau: their square roots);
  double tau2Upper = 0;  // NaN when k = 1
  // Prediction interval of a new study's ln ORG, k >= 3 only:
  // estimate -+ t_{k-2, 1-a/2} sqrt(tau2 + se^2), with the ordinary (not the
  // HKSJ) standard error of the random-effects mean also under hksj.
  struct Interval {
    double lower = 0;
    double upper = 0;
  };
  std::optional<Interval> prediction;
  Heterogeneity heterogeneity;
  int iterations = 0;  // REML: evaluations of its score (scan and roots); 0 otherwise
  PoolCounts counts;
  // REML only (NaN or empty otherwise): the restricted log-likelihood at tau2
  // (metafor's logLik: with the constants and + ln(k) / 2), and the highest
  // other local maximum of the restricted likelihood on tau2 >= 0, if any.
  double logLikelihood = std::numeric_limits<double>::quiet_NaN();
  struct OtherMaximum {
    double tau2 = 0;
    double logLikelihoodGap = 0;  // logLikelihood minus its log-likelihood, >= 0
  };
  std::optional<OtherMaximum> otherMaximum;
  // otherMaximum lies within kCloseMaxima of the maximum: the data hardly
  // prefer one tau2 to the other, and a report should say so.
  bool closeMaxima = false;
};

// Log-likelihood gap below which two maxima are "close": half the 95%
// quantile of chi-squared(1), so the other peak lies inside the
// likelihood-ratio confidence region of tau2.
inline constexpr double kCloseMaxima = 1.920729410347062;

// Pools k = lnOrg.size() studies. Cheap enough (O(k) per pass; REML and the
// Q-profile limits take a few dozen passes) to call on every subset of a
// meta-analysis: leave-one-out, cumulative, subgroups call it on copies of the
// selected entries.
// `sizes` is empty or gives each study's cases and controls for
// MetaResult::counts.
// Throws TooFewStudies (k = 0), NotPoolable, InvalidArgument (level, or spans
// of different lengths), NoConvergence.
MetaResult poolStudies(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                       const MetaOptions& options, std::span<const GroupSizes> sizes = {});

// An estimate of tau2 with what the estimator knows about it.
struct Tau2Fit {
  double tau2 = 0;
  int iterations = 0;  // REML: evaluations of its score (scan and roots); 0 otherwise
  double logLikelihood = std::numeric_limits<double>::quiet_NaN();  // REML only
  std::optional<MetaResult::OtherMaximum> otherMaximum;            // REML only
};

// The estimator alone, for y with sampling variances v (not SEs); tau2 = 0
// for fewer than two studies. Expects spans of equal length, every y finite
// and every v finite and > 0 (poolStudies checks). Throws NoConvergence.
// - REML: the global maximum of the restricted likelihood on tau2 >= 0. Every
//   stationary point lies below (k R^2 + max v) / (k - 1), R the range of y; a
//   geometric scan of that interval (neighbours at most 14% apart, at most 160
//   points) brackets each sign change of the score,
//   TOMS 748 finds each root, and the highest local maximum (0 included when
//   the score there is not positive) wins.
// - Paule-Mandel: the root of Q(tau2) = k - 1, unique because the generalized
//   Q strictly decreases (dQ/dtau2 = -sum w^2 (y - mean)^2); 0 when Q(0) <= k - 1.
Tau2Fit fitTau2(std::span<const double> y, std::span<const double> v, Tau2Method method);

// fitTau2(y, v, method).tau2.
double estimateTau2(std::span<const double> y, std::span<const double> v, Tau2Method method);

// Short English name of an estimator, e.g. "DerSimonian-Laird",
// "restricted maximum likelihood", "Paule-Mandel".
const char* methodName(Tau2Method method);

// The estimator's abbreviation as the command line spells it: "DL", "REML", "PM".
const char* methodCode(Tau2Method method);

// ===========================================================================
// What genetic-association meta-analysts check next: Hardy-Weinberg
// equilibrium of the controls, the classical genetic models, sensitivity
// (leave-one-out, cumulative, subgroups) and small-study bias (Egger, Begg).
// Tables for these have three genotypes (wild-type homozygote, heterozygote,
// mutant homozygote) and, for the genetic models, two groups (controls first).

// A table of the wrong shape for a check that needs a fixed number of groups
// or genotypes. The command line refuses such tables before calling.
class WrongTableShape : public AnalysisError {
 public:
  WrongTableShape(std::string check, int groups, int genotypes, int neededGroups,
                  int neededGenotypes);
  int groups;           // the table's
  int genotypes;
  int neededGroups;     // 0 when any number is accepted
  int neededGenotypes;  // 0 when any number is accepted
};

// A test or sensitivity analysis asked for with fewer studies than it needs.
class NotEnoughStudies : public AnalysisError {
 public:
  NotEnoughStudies(std::string check, std::size_t k, std::size_t needed);
  std::size_t k;
  std::size_t needed;
};

// ---------------------------------------------------------------------------
// Hardy-Weinberg equilibrium of one group's genotype counts.

struct HardyWeinberg {
  double n = 0;    // individuals
  double maf = 0;  // minor allele frequency, in [0, 0.5]; NaN when n = 0
  // Pearson's chi-squared with 1 df against the expected counts n p^2, 2npq,
  // n q^2 (no continuity correction). NaN when the group is not testable.
  double chi2 = 0;
  double pChi2 = 0;
  // The exact test of Wigginton, Cutler and Abecasis (2005): the conditional
  // probability, given n and the allele counts, of every heterozygote count
  // at most as probable as the observed one (ties within a relative 1e-7).
  // NaN unless every count is a whole number (at most 2^53) and n > 0; 0 when
  // the observed sample is less probable than 1e-300 times the most probable.
  double pExact = 0;
  // The mid-p value: pExact minus half the probability of the observed
  // sample (Graffelman and Moreno 2013). NaN when pExact is.
  double pMid = 0;
  bool midP = false;  // whether `deviates` judged the mid-p value
  // p < 0.05 for the exact test (its mid-p value when midP); for the
  // chi-squared test when the exact test is not defined (fractional counts).
  bool deviates = false;
  // False when no test exists: no individual, or only one allele present
  // (every test's statistic and p-value are then NaN, and deviates false).
  bool testable = true;
};

// Tests the genotype counts of one group: common homozygote, heterozygote,
// rare homozygote (either homozygote may be the rarer one). Expects finite
// counts >= 0 (throws InvalidArgument otherwise). O(number of minor alleles).
HardyWeinberg testHardyWeinberg(double homozygote1, double heterozygote, double homozygote2,
                                bool midP);

// The control group (row 0) of a table with 3 genotypes. Throws InvalidTable
// and WrongTableShape (genotypes != 3).
HardyWeinberg testHardyWeinberg(const Table& table, bool midP);

// ---------------------------------------------------------------------------
// The classical genetic models: the odds ratio of a 2 x 2 table drawn from a
// two-group (controls, cases), three-genotype (AA wild type, Aa, aa) table.
// Exposed against unexposed, cases against controls:
//   allelic       a alleles (2 aa + Aa) against A alleles (2 AA + Aa)
//   dominant      Aa + aa against AA
//   recessive     aa against AA + Aa
//   homozygote    aa against AA (heterozygotes left out)
//   heterozygote  Aa against AA (mutant homozygotes left out)
//   overdominant  Aa against AA + aa
// The homozygote and heterozygote models together are the codominant model
// (aa vs AA and Aa vs AA, shown side by side).
enum class GeneticModel { Allelic, Dominant, Recessive, Homozygote, Heterozygote, Overdominant };

// Every model, in the order reports list them: allelic, dominant, recessive,
// overdominant, then the codominant pair homozygote, heterozygote.
inline constexpr GeneticModel kEveryModel[] = {
    GeneticModel::Allelic,      GeneticModel::Dominant,   GeneticModel::Recessive,
    GeneticModel::Overdominant, GeneticModel::Homozygote, GeneticModel::Heterozygote};

// Lower-case name as written on the command line: "allelic", "dominant", ...
const char* modelName(GeneticModel model);

// The model's contrast as reports name it: "a vs A", "Aa+aa vs AA", "aa vs
// AA+Aa", "aa vs AA", "Aa vs AA", "Aa vs AA+aa".
const char* modelContrast(GeneticModel model);

// True for the two halves of the codominant model (homozygote, heterozygote).
bool isCodominant(GeneticModel model);

// The model named as on the command line; nothing for any other text.
std::optional<GeneticModel> parseModel(const std::string& name);

struct ModelOddsRatio {
  // The 2 x 2 table after the correction: cases exposed, cases unexposed,
  // controls exposed, controls unexposed.
  double caseExposed = 0;
  double caseUnexposed = 0;
  double controlExposed = 0;
  double controlUnexposed = 0;
  bool corrected = false;  // a cell was 0, so 0.5 was added to all four
  double oddsRatio = 0;    // (caseExposed controlUnexposed) / (caseUnexposed controlExposed)
  double lnOr = 0;
  double seLnOr = 0;  // Woolf: sqrt of the sum of the reciprocal cells
  double lower = 0;   // odds-ratio scale, at `level`
  double upper = 0;
};

// The odds ratio of `model` for a table with 2 groups and 3 genotypes. A
// 2 x 2 table with a zero cell gets 0.5 added to each of its four cells.
// Throws InvalidTable, WrongTableShape, InvalidArgument (level).
ModelOddsRatio modelOddsRatio(const Table& table, GeneticModel model, double level);
// The same with the 2 x 2 table corrected by `zero` (`corrected` then says
// whether the rule changed a cell).
ModelOddsRatio modelOddsRatio(const Table& table, GeneticModel model, double level, const ZeroRule& zero);

// A 2 x 2 table of counts, cases and controls by exposure.
struct TwoByTwo {
  double caseExposed = 0;       // a
  double caseUnexposed = 0;     // b
  double controlExposed = 0;    // c
  double controlUnexposed = 0;  // d
};

// The uncorrected 2 x 2 table of `model` drawn from a 2-group, 3-genotype
// table. Throws InvalidTable, WrongTableShape.
TwoByTwo modelTable(const Table& table, GeneticModel model);

// A study given as 2 x 2 (controls then cases; unexposed then exposed, so
// that its ORG is this table's odds ratio). Throws InvalidTable,
// WrongTableShape.
TwoByTwo twoByTwo(const Table& table);

// ---------------------------------------------------------------------------
// Mantel-Haenszel fixed effect for 2 x 2 tables (Mantel and Haenszel 1959),
// with the variance of Robins, Breslow and Greenland (1986).

struct MantelHaenszelOptions {
  double level = 95;     // percent
  double zeroAdd = 0.5;  // added to the four cells of a table with a zero cell (0: none)
};

struct MantelHaenszel {
  std::size_t k = 0;  // tables given
  // Per table, in input order. excluded: no information on the odds ratio (no
  // case, no control, no exposed or no unexposed subject), left out entirely.
  // corrected: a zero cell, so zeroAdd was added to its four cells.
  std::vector<bool> excluded;
  std::vector<bool> corrected;
  // ln OR_MH = ln(sum a d / n) - ln(sum b c / n), its RBG standard error,
  // normal limits, z and p. weights: each table's b c / n in percent of the
  // sum (0 for an excluded table).
  PooledEstimate fixed;
  // Cochran's Q of the tables' ln OR (Woolf variances, corrected tables)
  // around the MH estimate, df = included tables - 1, its p-value, and
  // I2 = 100 (Q - df) / Q floored at 0 and H2 = Q / df (not floored), as
  // metafor's rma.mh reports them.
  // NaN for df = 0.
  double Q = 0;
  double df = 0;
  double pQ = 0;
  double I2 = 0;
  double H2 = 0;
  // Of the included tables: cases = sum a + b, controls = sum c + d, before
  // any zero addition (alleles, not people, under the allelic model).
  PoolCounts counts;
};

// Throws TooFewStudies (no table), InvalidArgument (a negative or non-finite
// cell, a level outside (0, 100), a negative or non-finite zeroAdd) and
// NoInformation (every table excluded, or sum a d / n or sum b c / n is 0: an
// odds ratio of 0 or infinity).
MantelHaenszel mantelHaenszel(std::span<const TwoByTwo> tables,
                              const MantelHaenszelOptions& options);

// ---------------------------------------------------------------------------
// Every genetic model and the model-free ORG side by side.

// How a row of the model table chooses between fixed and random effects, as
// genetic meta-analyses report it: random effects when the heterogeneity
// test's p is below qP or I2 exceeds i2 (percent); fixed effects otherwise.
struct EffectsChoice {
  double qP = 0.10;
  double i2 = 50;
};

struct ModelPool {
  std::optional<GeneticModel> model;  // empty for the model-free ORG row
  // Inverse-variance pooling of the per-study ln OR (Woolf SE, 0.5 added to
  // the cells of a table with a zero cell) or of ln ORG; counts filled.
  MetaResult fit;
  // Mantel-Haenszel pooling of the model's tables; empty for the ORG row and
  // when no table carries information (NoInformation).
  std::optional<MantelHaenszel> mantelHaenszel;
  bool randomChosen = false;  // the EffectsChoice rule applied to `fit`
};

// One row per model in kEveryModel order, then the ORG row (estimateStudy with
// zeroAdd). Tables: 2 groups by 3 genotypes. Throws WrongTableShape,
// InvalidTable, ZeroPairTotal (ORG), and what poolStudies and mantelHaenszel
// throw.
std::vector<ModelPool> poolEveryModel(std::span<const Table> tables, const MetaOptions& options,
                                      double zeroAdd, const EffectsChoice& choice = {});
// The same with `orgZero` correcting the ORG tables and `modelZero` the
// models' 2 x 2 tables.
std::vector<ModelPool> poolEveryModel(std::span<const Table> tables, const MetaOptions& options,
                                      const ZeroRule& orgZero, const ZeroRule& modelZero,
                                      const EffectsChoice& choice = {});

// Whether `rule` picks random effects for a pooled result.
bool chooseRandom(const MetaResult& fit, const EffectsChoice& rule);

// ---------------------------------------------------------------------------
// Trim-and-fill (Duval and Tweedie 2000), as metafor's trimfill computes it.

enum class TrimFillEstimator { L0, R0 };
enum class FunnelSide { Left, Right };  // the side on which studies are missing

struct TrimFillOptions {
  TrimFillEstimator estimator = TrimFillEstimator::L0;
  // Empty: chosen as metafor does, by the sign of the slope of y on sqrt(v)
  // (a positive slope means studies are missing on the left).
  std::optional<FunnelSide> side;
  // The estimate the algorithm trims around: random effects with
  // meta.tau2, or fixed effects.
  bool randomEffects = true;
  MetaOptions meta;  // also for the pooling of the filled set
};

struct FilledStudy {
  double lnOrg = 0;
  double seLnOrg = 0;
  std::size_t mirrorOf = 0;  // index of the study it mirrors
};

struct TrimFill {
  TrimFillEstimator estimator = TrimFillEstimator::L0;
  FunnelSide side = FunnelSide::Left;
  bool sideEstimated = false;  // side came from the regression, not the options
  std::size_t k0 = 0;          // studies estimated missing
  double seK0 = 0;             // its standard error
  double pK0 = 0;              // R0 only: P(k0 >= observed) under no asymmetry; NaN for L0
  int iterations = 0;
  // The k0 mirror images 2 beta - y of the studies farthest out on the side
  // opposite the missing one (beta the trimmed estimate), in metafor's order:
  // from the least to the most extreme study mirrored.
  std::vector<FilledStudy> filled;
  // poolStudies of the studies followed by the filled ones (the input's
  // result when k0 = 0); adjusted.counts.studies = k + k0.
  MetaResult adjusted;
};

// Throws NotEnoughStudies (k < 3), NotPoolable, InvalidArgument, NoConvergence
// (no fixed k0 within 100 iterations).
TrimFill trimAndFill(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                     const TrimFillOptions& options);

// ---------------------------------------------------------------------------
// Credibility of a significant finding: the false-positive report
// probability (Wacholder et al. 2004) and the Bayesian false-discovery
// probability (Wakefield 2007), from a pooled ln OR and its SE (normal
// approximation, z = estimate / se), on the log scale throughout so that
// p-values far below the smallest double keep their meaning.

struct CredibilityOptions {
  double plausibleOr = 1.5;  // the alternative: OR (or 1 / OR), > 0 and != 1
  double level = 95;         // percent, for the power
  std::vector<double> priors = {0.25, 0.1, 0.01, 0.001, 0.0001};  // each in (0, 1)
};

struct PriorCredibility {
  double prior = 0;  // prior probability that the association is true
  // FPRP = a (1 - prior) / (a (1 - prior) + power(a) prior) with a the
  // observed two-sided p and power(a) the power at level a to detect the
  // plausible OR. log10Fprp keeps its value where fprp underflows to 0.
  double fprp = 0;
  double log10Fprp = 0;
  // BFDP = ABF PO / (ABF PO + 1), PO = (1 - prior) / prior, ABF Wakefield's
  // approximate Bayes factor of no association against association.
  double bfdp = 0;
  double log10Bfdp = 0;
};

struct Credibility {
  double z = 0;
  double log10P = 0;        // log10 of the two-sided p
  double power = 0;         // at the level of the options, to detect the plausible OR
  double powerAtP = 0;      // at level p (the power in the FPRP)
  double log10PowerAtP = 0;
  // Wakefield's prior on ln OR: N(0, W) with W = (ln plausibleOr / 1.96)^2.
  double priorVariance = 0;
  double log10Abf = 0;  // log10 of the approximate Bayes factor (H0 over H1)
  std::vector<PriorCredibility> rows;  // one per prior, in the order given
};

// Throws InvalidArgument (se not finite and positive, a non-finite estimate,
// a plausible OR <= 0 or = 1, a prior outside (0, 1), a level outside (0, 100)).
Credibility credibility(double lnOr, double se, const CredibilityOptions& options);

// ---------------------------------------------------------------------------
// Sensitivity. Each pools subsets with poolStudies and `options`, so the
// random effects use the chosen tau2 estimator (and HKSJ when asked for; a
// subset of a single study keeps the normal interval of its estimate, as
// HKSJ has no degrees of freedom there). `sizes` is empty or gives each
// study's cases and controls, for the counts of every pooled subset.

// Entry i pools every study but study i. Throws NotEnoughStudies (k < 2) and
// whatever poolStudies throws. The entries of leaveOneOut and cumulative have
// empty weights (a row reports its pooled result, not each study's share).
std::vector<MetaResult> leaveOneOut(std::span<const double> lnOrg,
                                    std::span<const double> seLnOrg, const MetaOptions& options,
                                    std::span<const GroupSizes> sizes = {});

// Entry j pools the studies order[0..j]. `order` is a permutation of
// 0..k-1 (InvalidArgument otherwise). Throws what poolStudies throws.
std::vector<MetaResult> cumulative(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                                   std::span<const std::size_t> order, const MetaOptions& options,
                                   std::span<const GroupSizes> sizes = {});

// The rows of leaveOneOut and cumulative one at a time, for a caller that
// writes k rows as they are made rather than keeping them: the same bits,
// each row in O(k) time and without copying the studies (the set keeps the
// variances and, for an order other than the file's, the studies in that
// order). The spans must outlive the set. Rows may be made on several
// threads at once.
class SensitivityPools {
 public:
  // `order` as cumulative takes it; empty: the file's order. Throws what
  // poolStudies throws for the whole set and InvalidArgument for an order
  // that is not a permutation.
  SensitivityPools(std::span<const double> lnOrg, std::span<const double> seLnOrg, const MetaOptions& options,
                   std::span<const GroupSizes> sizes = {}, std::span<const std::size_t> order = {});
  std::size_t size() const { return y_.size(); }
  // leaveOneOut's entry `left`; throws NotEnoughStudies (k < 2),
  // InvalidArgument (left >= k) and what poolStudies throws.
  MetaResult leaveOneOut(std::size_t left) const;
  // cumulative's entry `j`; throws InvalidArgument (j >= k) and what
  // poolStudies throws.
  MetaResult cumulative(std::size_t j) const;

 private:
  MetaResult pool(std::span<const double> y, std::span<const double> v, std::span<const GroupSizes> sizes,
                  std::size_t omit) const;
  MetaOptions options_;
  std::span<const double> y_;
  std::span<const GroupSizes> sizes_;
  std::vector<double> v_;
  // In the cumulative order, when it is not the file's.
  std::vector<double> orderedY_, orderedV_;
  std::vector<GroupSizes> orderedSizes_;
};

// The permutation that sorts `keys` ascending; equal keys keep their order.
// Throws InvalidArgument for a NaN key.
std::vector<std::size_t> orderBy(std::span<const double> keys);

// A test that the pooled means of several sets of studies agree: Q between,
// its df (sets - 1) and the upper chi-squared(df) tail. NaN when df = 0 or
// a set's mean has no finite standard error.
struct BetweenTest {
  double Q = 0;
  double df = 0;
  double p = 0;
};

struct SubgroupAnalysis {
  std::vector<std::string> names;               // in order of first appearance
  std::vector<std::vector<std::size_t>> members;  // study indices of each subgroup, input order
  std::vector<MetaResult> fits;                 // one poolStudies result per subgroup
  // Q between the subgroups' random-effects means, each with its own tau2
  // (and its HKSJ standard error under hksj).
  BetweenTest random;
  // Q between the subgroups' fixed-effects means (in exact arithmetic, Q of
  // all studies minus the sum of the Q within the subgroups).
  BetweenTest fixed;
};

// Pools each subgroup (subgroup[i] names study i's) and tests the
// differences. Throws InvalidArgument (spans of different lengths) and what
// poolStudies throws.
SubgroupAnalysis analyseSubgroups(std::span<const double> lnOrg, std::span<const double> seLnOrg,
                                  std::span<const std::string> subgroup,
                                  const MetaOptions& options,
                                  std::span<const GroupSizes> sizes = {});

// ---------------------------------------------------------------------------
// Small-study bias (funnel-plot asymmetry).

// Egger's regression test: ordinary least squares of y / se on 1 / se; the
// intercept measures the asymmetry, t = intercept / se with k - 2 df, p
// two-sided. `slope` is the effect as the standard error tends to 0. NaN when
// every se is the same (the regression is not defined).
struct EggerTest {
  double intercept = 0;
  double se = 0;
  double t = 0;
  double df = 0;
  double p = 0;
  double slope = 0;
  double slopeSe = 0;
};

// Throws NotEnoughStudies (k < 3), NotPoolable.
EggerTest eggerTest(std::span<const double> lnOrg, std::span<const double> seLnOrg);

// Begg and Mazumdar's rank correlation test: Kendall's tau (tau-b when there
// are ties) between the standardised effects (y - fixed mean) / sqrt(v - 1 /
// sum w) and the variances v. The p-value is two-sided: exact (the
// permutation distribution of the concordant pairs) when k < 50 and nothing
// is tied, otherwise from the normal approximation with the tie-corrected
// variance of the score S.
struct BeggTest {
  double tau = 0;
  double score = 0;  // S = concordant - discordant pairs
  double p = 0;
  bool exact = false;
  bool ties = false;
};

// Throws NotEnoughStudies (k < 3), NotPoolable.
BeggTest beggTest(std::span<const double> lnOrg, std::span<const double> seLnOrg);

}  // namespace ploverix::analysis
