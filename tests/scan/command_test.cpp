// `ploverix scan` end to end on studies simulated by plink1.9: each row
// against `ploverix meta` on that marker's tables, swapped alleles, allele
// exclusions, unsorted inputs, restrictions and the located errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/runner.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif
#include "scan/internal.h"

namespace {

using ploverix::cli::testing::linesOf;
using ploverix::cli::testing::readFile;
using ploverix::cli::testing::Result;
using ploverix::cli::testing::runProgram;
using ploverix::cli::testing::Scratch;
using ploverix::cli::testing::writeFile;

const std::string kData = PLOVERIX_SCAN_DATA;

std::vector<std::string> fieldsOf(const std::string& line, char separator = '\t') {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// The output TSV as rows of named fields.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return i;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
};

Table tableOf(const std::string& text) {
  Table table;
  const std::vector<std::string> lines = linesOf(text);
  if (lines.empty()) return table;
  table.header = fieldsOf(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) table.rows.push_back(fieldsOf(lines[i]));
  return table;
}

// A study's GENO rows by marker: A1, A2, AFF and UNAFF counts n11/n12/n22.
struct Geno {
  std::string a1, a2;
  double aff[3], unaff[3];
};

std::map<std::string, Geno> genoRows(const std::string& path) {
  std::map<std::string, Geno> rows;
  ploverix::scan::detail::LineReader reader(path);
  std::string_view line;
  while (reader.next(line)) {
    std::istringstream in{std::string(line)};
    std::string chr, snp, a1, a2, test, aff, unaff;
    in >> chr >> snp >> a1 >> a2 >> test >> aff >> unaff;
    if (test != "GENO") continue;
    Geno g{a1, a2, {}, {}};
    EXPECT_TRUE(ploverix::scan::detail::parseTriple(aff, g.aff));
    EXPECT_TRUE(ploverix::scan::detail::parseTriple(unaff, g.unaff));
    rows[snp] = g;
  }
  return rows;
}

std::string fmtCount(double x) {
  std::ostringstream out;
  out << x;
  return out.str();
}

// The marker's study line for `meta`: controls then cases, by copies of a1.
std::string studyLine(const Geno& g, const std::string& a1) {
  const bool same = g.a1 == a1;
  const double* u = g.unaff;
  const double* a = g.aff;
  std::vector<double> counts = same ? std::vector<double>{u[2], u[1], u[0], a[2], a[1], a[0]}
                                    : std::vector<double>{u[0], u[1], u[2], a[0], a[1], a[2]};
  std::string line;
  for (const double c : counts) line += fmtCount(c) + " ";
  return line + "\n";
}

double number(const std::string& text) { return text == "NA" ? std::nan("") : std::stod(text); }

class ScanCommand : public ::testing::Test {
 protected:
  Scratch scratch;
  Result scan(std::vector<std::string> args) {
    args.insert(args.begin(), "scan");
    return runProgram(scratch.path(), args);
  }
  std::string path(const std::string& name) const { return kData + "/" + name; }
};

// Under each estimator and each zero rule, the rule being the one `meta` takes
// by the same option (markers with a zero cell are all compared).
TEST_F(ScanCommand, EveryRowEqualsMetaOnThatMarkersTables) {
  const std::vector<std::vector<std::string>> settings = {
      {"--tau2", "DL"}, {"--tau2", "REML"}, {"--tau2", "DL", "--zero-add", "0.5"},
      {"--tau2", "PM", "--zero-replace", "0.5"}, {"--tau2", "DL", "--zero-add-all", "1"}};
  for (const std::vector<std::string>& options : settings) {
    const std::string tau2 = options[1];
    SCOPED_TRACE(options.size() > 2 ? options[2] : tau2);
    std::vector<std::string> args = {"--map", path("map.bim"), "--per-study", "-o", "out.tsv",
                                     path("study1.model"), path("study2-partial.model"), path("study3.model.gz")};
    args.insert(args.begin(), options.begin(), options.end());
    const Result r = scan(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Table table = tableOf(readFile(scratch / "out.tsv"));
    ASSERT_EQ(table.rows.size(), 200u);
    const std::vector<std::map<std::string, Geno>> studies = {
        genoRows(path("study1.model")), genoRows(path("study2-partial.model")), genoRows(path("study3.model.gz"))};
    // A sample of markers: every seventh (every 21st where each run costs ten
    // times as much), and every disease marker.
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      const std::vector<std::string>& row = table.rows[i];
      const std::string& marker = row[table.column("marker")];
      std::string file;
      std::string direction;
      for (const auto& study : studies) {
        const auto found = study.find(marker);
        direction += found == study.end() ? '?' : '.';
        if (found != study.end()) file += studyLine(found->second, row[table.column("a1")]);
      }
      const bool zeroCell = (" " + file).find(" 0 ") != std::string::npos;
      if (i % (7 * PLOVERIX_SAMPLE_DIVISOR) != 0 && marker.rfind("disease", 0) != 0 && !(zeroCell && options.size() > 2)) continue;
      SCOPED_TRACE(marker);
      writeFile(scratch / "marker.txt", file);
      std::vector<std::string> metaArgs = {"meta", "--format", "json", "marker.txt"};
      metaArgs.insert(metaArgs.end(), options.begin(), options.end());
      const Result meta = runProgram(scratch.path(), metaArgs);
      ASSERT_EQ(meta.status, 0) << meta.err;
      const nlohmann::json j = nlohmann::json::parse(meta.out);
      EXPECT_EQ(std::stoul(row[table.column("k")]), j["k"].get<std::size_t>());
      for (const std::string model : {"fixed", "random"}) {
        EXPECT_EQ(number(row[table.column("ln_org_" + model)]), j[model]["ln_org"].get<double>());
        EXPECT_EQ(number(row[table.column("se_" + model)]), j[model]["se"].get<double>());
        EXPECT_EQ(number(row[table.column("org_" + model)]), j[model]["org"].get<double>());
        EXPECT_EQ(number(row[table.column("lower_" + model)]), j[model]["lower"].get<double>());
        EXPECT_EQ(number(row[table.column("upper_" + model)]), j[model]["upper"].get<double>());
        EXPECT_EQ(number(row[table.column("p_" + model)]), j[model]["p"].get<double>());
      }
      EXPECT_EQ(number(row[table.column("tau2")]), j["random"]["tau2"].get<double>());
      EXPECT_EQ(number(row[table.column("Q")]), j["heterogeneity"]["Q"].get<double>());
      EXPECT_EQ(number(row[table.column("p_Q")]), j["heterogeneity"]["p"].get<double>());
      EXPECT_EQ(number(row[table.column("I2")]), j["heterogeneity"]["I2"].get<double>());
      // The direction string has a sign where meta has a study, '?' elsewhere.
      const std::string& signs = row[table.column("direction")];
      ASSERT_EQ(signs.size(), 3u);
      std::size_t next = 0;
      const char* labels[] = {"study1", "study2-partial", "study3"};
      for (std::size_t s = 0; s < 3; ++s) {
        if (direction[s] == '?') {
          EXPECT_EQ(signs[s], '?');
          EXPECT_EQ(row[table.column(std::string("ln_org_") + labels[s])], "NA");
          continue;
        }
        const double lnOrg = j["studies"][next++]["ln_org"].get<double>();
        EXPECT_EQ(number(row[table.column(std::string("ln_org_") + labels[s])]), lnOrg);
        EXPECT_EQ(signs[s], lnOrg > 0 ? '+' : '-');
      }
    }
  }
}

TEST_F(ScanCommand, AStudyWithEveryAlleleSwappedGivesTheSameRows) {
  const Result plain = scan({"--map", path("map.bim"), "-o", "plain.tsv", path("study1.model"), path("study2.model"),
                             path("study3.model.gz")});
  const Result swapped = scan({"--map", path("map.bim"), "-o", "swapped.tsv", path("study1.model"),
                               path("study2-swapped.model"), path("study3.model.gz")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_EQ(readFile(scratch / "plain.tsv"), readFile(scratch / "swapped.tsv"));
  EXPECT_NE(plain.err, swapped.err);  // the numbers of swapped records differ
}

// The summary's count after `label`, e.g. "allele_mismatch    5".
std::size_t countIn(const std::string& summary, const std::string& label) {
  const std::size_t at = summary.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no '" << label << "' in\n" << summary;
    return 0;
  }
  return std::stoul(summary.substr(summary.find_first_not_of(' ', at + label.size())));
}

TEST_F(ScanCommand, AmbiguousAndMismatchedAllelesAreCountedAndListed) {
  // null_0..9: A/T in both studies; null_10..14: A/G against A/C.
  struct Case {
    const char* rule;
    std::size_t ambiguousDropped, ambiguousKept, pooled, tooFew;
  };
  for (const Case c : {Case{"keep", 0, 20, 200, 0}, Case{"drop", 20, 0, 190, 10}}) {
    SCOPED_TRACE(c.rule);
    const Result r = scan({"--ambiguous", c.rule, "--exclusions", "excluded.tsv", "-o", "out.tsv",
                           path("acgt1.tsv"), path("acgt2.tsv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countIn(r.err, "allele_mismatch"), 5u);
    EXPECT_EQ(countIn(r.err, "ambiguous_dropped"), c.ambiguousDropped);
    EXPECT_EQ(countIn(r.err, "Markers pooled"), c.pooled);
    EXPECT_EQ(countIn(r.err, "Skipped"), c.tooFew);
    EXPECT_NE(r.err.find(std::to_string(c.ambiguousKept) + " ambiguous (A/T, C/G) kept"), std::string::npos) << r.err;
    const Table excluded = tableOf(readFile(scratch / "excluded.tsv"));
    std::map<std::string, std::size_t> reasons;
    for (const auto& row : excluded.rows) ++reasons[row[excluded.column("reason")]];
    EXPECT_EQ(reasons["allele_mismatch"], 5u);
    EXPECT_EQ(reasons["ambiguous_dropped"], c.ambiguousDropped);
    EXPECT_EQ(reasons["too_few_studies"], c.tooFew);
    // A mismatched study leaves the marker to the reference study alone.
    const Table out = tableOf(readFile(scratch / "out.tsv"));
    for (const auto& row : out.rows) {
      if (row[0] == "null_12") {
        EXPECT_EQ(row[out.column("direction")].substr(1), "?");
      }
    }
  }
}

TEST_F(ScanCommand, AnUnsortedStudyIsSortedOnDiskWithTheSameResult) {
  const Result sorted = scan({"-o", "sorted.tsv", path("acgt1.tsv"), path("acgt2.tsv"), "--labels", "a,b"});
  const Result unsorted =
      scan({"-o", "unsorted.tsv.gz", "--temp-dir", ".", path("acgt1.tsv"), path("acgt2-unsorted.tsv"), "--labels", "a,b"});
  ASSERT_EQ(sorted.status, 0) << sorted.err;
  ASSERT_EQ(unsorted.status, 0) << unsorted.err;
  EXPECT_NE(unsorted.err.find("Sorted on disk   b"), std::string::npos) << unsorted.err;
  std::string text;
  ploverix::scan::detail::LineReader reader((scratch / "unsorted.tsv.gz").string());
  for (std::string_view line; reader.next(line);) text += std::string(line) + "\n";
  EXPECT_EQ(text, readFile(scratch / "sorted.tsv"));
  // Nothing is left behind: the runs, the staged output.
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"sorted.tsv", "unsorted.tsv.gz"}));
  // Two unsorted studies (the second a copy under another name): each sorted
  // once, the pooled rows as with sorted ones.
  std::filesystem::copy_file(path("acgt2-unsorted.tsv"), scratch / "copy-unsorted.tsv");
  std::filesystem::copy_file(path("acgt2.tsv"), scratch / "copy.tsv");
  const Result two = scan({"--temp-dir", ".", path("acgt2-unsorted.tsv"), "copy-unsorted.tsv",
                           "--labels", "b,c", "--per-study"});
  const Result twoSorted = scan({path("acgt2.tsv"), "copy.tsv", "--labels", "b,c", "--per-study"});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_NE(two.err.find("Sorted on disk   b c\n"), std::string::npos) << two.err;
  EXPECT_EQ(two.out, twoSorted.out);
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"copy-unsorted.tsv", "copy.tsv", "sorted.tsv", "unsorted.tsv.gz"}));
}

// Studies of 40,000 markers on three chromosomes (about ten batches of the
// merge), made here: .model files whose markers the map places (it lacks
// every 997th), some missing from a study, some repeated, some with their
// alleles swapped or ambiguous.
class ScanOutOfOrder : public ScanCommand {
 protected:
  // About ten batches of the merge (a third of that under a sanitizer or
  // Wine, where each run costs several times as much: every case still runs).
  static constexpr std::size_t kMarkers = 40000 / PLOVERIX_SAMPLE_DIVISOR;
  // Each study's GENO rows in genome order.
  std::vector<std::vector<std::string>> studies() const {
    std::vector<std::vector<std::string>> rows(4);
    std::uint64_t state = 12345;
    const auto next = [&state](std::uint64_t n) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % n;
    };
    for (std::size_t i = 0; i < kMarkers; ++i) {
      const std::size_t chr = 1 + i * 3 / kMarkers;
      for (std::size_t s = 0; s < 4; ++s) {
        if (next(10) == 0) continue;
        const char* alleles[] = {"A G", "G A", "A T", "C T"};
        const std::string row = fmt::format("{} m{:06} {} GENO {}/{}/{} {}/{}/{}\n", chr, i, alleles[next(4)], 20 + next(200),
                                            100 + next(300), 100 + next(300), 20 + next(200), 100 + next(300), 100 + next(300));
        rows[s].push_back(row);
        if (next(500) == 0) rows[s].push_back(row);
      }
    }
    return rows;
  }
  void writeStudy(const std::string& name, const std::vector<std::string>& rows) {
    ploverix::scan::detail::OutputFile out((scratch / name).string(), scratch.path().string());
    out.write("CHR SNP A1 A2 TEST AFF UNAFF\n");
    for (const std::string& row : rows) out.write(row);
    out.finish();
    out.commit();
  }
  void writeMap() {
    std::string map;
    for (std::size_t i = 0; i < kMarkers; ++i) {
      if (i % 997 != 5) map += fmt::format("{} m{:06} 0 {} A G\n", 1 + i * 3 / kMarkers, i, 1000 + 10 * i);
    }
    writeFile(scratch / "map.bim", map);
  }
};

// A study found out of order, early or late, by a near or a far misplaced
// marker, one or several such studies, gzipped, with a map or without, in a
// region, into a gzipped output: the run goes back only to a checkpoint
// before the misplaced records, and every output is the same bytes as from
// the studies sorted (the summary too, but for the line naming the studies
// sorted on disk).
TEST_F(ScanOutOfOrder, GivesTheOutputsOfTheStudiesSorted) {
  using Rows = std::vector<std::string>;
  const auto swapAt = [](double at) {
    return [at](Rows& rows) {
      const std::size_t i = std::min(rows.size() - 2, static_cast<std::size_t>(at * static_cast<double>(rows.size())));
      std::swap(rows[i], rows[i + 1]);
    };
  };
  const auto move = [](double from, double to) {
    return [from, to](Rows& rows) {
      const auto at = [&rows](double f) { return static_cast<std::ptrdiff_t>(f * static_cast<double>(rows.size() - 1)); };
      const std::string row = rows[static_cast<std::size_t>(at(from))];
      rows.erase(rows.begin() + at(from));
      rows.insert(rows.begin() + at(to), row);
    };
  };
  using Change = std::function<void(Rows&)>;
  struct Case {
    const char* name;
    std::map<std::size_t, Change> changes;  // by study
    std::vector<std::string> options;
    bool gzip = false;
    bool fifo = false;   // the studies out of order from FIFOs
    std::map<std::size_t, Change> both = {};  // made to the sorted studies too
    int status = 0;
  };
  // A GENO row's counts spoilt, late in a study: the same located error.
  const auto spoil = [](Rows& rows) {
    std::string& row = rows[rows.size() * 9 / 10];
    row.replace(row.rfind(' '), std::string::npos, " 1/x/2\n");
  };
  const std::vector<std::string> map = {"--map", "map.bim"};
  // Most of chromosome 2 (positions 1000 + 10 i, its markers i from a third to
  // two thirds of kMarkers): 140000-300000 for 40,000 markers.
  const std::string region =
      fmt::format("2:{}-{}", 1000 + 10 * (kMarkers * 139 / 400), 1000 + 10 * (kMarkers * 299 / 400));
  const std::vector<Case> cases = {
      {"the first two swapped", {{1, swapAt(0)}}, map},
      {"two in the middle swapped", {{1, swapAt(0.5)}}, map},
      {"the last two swapped", {{3, swapAt(1)}}, map},
      {"the first moved to the end", {{2, move(0, 1)}}, map},
      {"the last moved to the start", {{0, move(1, 0)}}, map},
      {"one moved from a tenth to nine tenths", {{1, move(0.1, 0.9)}}, map},
      {"three studies", {{0, swapAt(0.5)}, {2, swapAt(1)}, {3, move(0.3, 0.6)}}, map},
      {"gzipped", {{1, swapAt(0.7)}, {3, move(0.2, 0.4)}}, map, true},
      {"without a map", {{1, swapAt(0.5)}, {2, move(0.1, 0.8)}}, {}},
      {"in a region", {{1, swapAt(0.5)}, {2, move(0.4, 0.6)}}, {"--map", "map.bim", "--region", region, "--chr", "3"}},
      {"into a gzipped output", {{1, swapAt(0.5)}, {2, move(0.1, 0.8)}}, {"--map", "map.bim", "-o", "out.tsv.gz"}},
      {"an error late in another study", {{1, swapAt(0.5)}, {2, move(0.1, 0.8)}}, map, false, false, {{3, spoil}}, 65},
      {"an error late in a gzipped one", {{1, move(0.1, 0.8)}}, map, true, false, {{0, spoil}}, 65},
#ifndef _WIN32
      {"from FIFOs", {{1, swapAt(0.5)}, {2, move(0.1, 0.8)}}, map, false, true},
#endif
  };
  writeMap();
  const std::vector<Rows> rows = studies();
  for (std::size_t s = 0; s < rows.size(); ++s) {
    writeStudy(fmt::format("sorted{}.model", s + 1), rows[s]);
    writeStudy(fmt::format("sorted{}.model.gz", s + 1), rows[s]);
  }
  const auto run = [&](const std::vector<std::string>& files, const std::vector<std::string>& options, int status) {
    const bool gz = std::find(options.begin(), options.end(), "out.tsv.gz") != options.end();
    std::vector<std::string> args = {"--exclusions", "out.exc", "--qq", "qq.svg", "--manhattan", "m.svg",
                                     "--labels", "a,b,c,d", "--temp-dir", "."};
    if (!gz) args.insert(args.end(), {"-o", "out.tsv"});
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    std::vector<std::jthread> writers;
    for (const std::string& file : files) {
      if (!file.ends_with(".fifo")) continue;
#ifndef _WIN32
      ::mkfifo((scratch / file).c_str(), 0600);
      writers.emplace_back([this, file] {
        std::ofstream(scratch / file, std::ios::binary) << readFile(scratch / (file.substr(0, file.size() - 5) + ".model"));
      });
#endif
    }
    const Result r = scan(args);
    EXPECT_EQ(r.status, status) << r.err;
    writers.clear();
    for (const std::string& file : files)
      if (file.ends_with(".fifo")) std::filesystem::remove(scratch / file);
    std::string text;
    if (r.status != 0) return std::vector<std::string>(7, r.err);
    if (gz) {
      ploverix::scan::detail::LineReader reader((scratch / "out.tsv.gz").string());
      for (std::string_view line; reader.next(line);) text.append(line).append("\n");
    }
    std::string summary;
    for (const std::string& line : linesOf(r.err))
      if (!line.starts_with("Sorted on disk")) summary += line + "\n";
    return std::vector<std::string>{gz ? readFile(scratch / "out.tsv.gz") : readFile(scratch / "out.tsv"), text,
                                    readFile(scratch / "out.exc"), readFile(scratch / "qq.svg"),
                                    readFile(scratch / "m.svg"), summary, r.err};
  };
  for (const Case& c : cases) {
    std::vector<std::string> sortedFiles, files;
    for (std::size_t s = 0; s < rows.size(); ++s) {
      const std::string suffix = c.gzip ? ".model.gz" : ".model";
      Rows changed = rows[s];
      if (c.both.contains(s)) {
        c.both.at(s)(changed);
        sortedFiles.push_back(fmt::format("spoilt{}{}", s + 1, suffix));
        writeStudy(sortedFiles.back(), changed);
      } else {
        sortedFiles.push_back(fmt::format("sorted{}{}", s + 1, suffix));
      }
      if (!c.changes.contains(s)) {
        files.push_back(sortedFiles.back());
        continue;
      }
      c.changes.at(s)(changed);
      files.push_back(fmt::format("unsorted{}{}", s + 1, suffix));
      writeStudy(files.back(), changed);
      if (c.fifo) files.back() = fmt::format("unsorted{}.fifo", s + 1);
    }
    const std::vector<std::string> expected = run(sortedFiles, c.options, c.status);
    const std::vector<std::string> got = run(files, c.options, c.status);
    if (c.status != 0) {
      EXPECT_EQ(got[6], expected[6]) << c.name;
      EXPECT_NE(got[6].find(".model"), std::string::npos) << c.name << got[6];
      continue;
    }
    const char* parts[] = {"the output", "its text", "the exclusions", "the QQ plot", "the Manhattan plot", "the summary"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(expected[i] == got[i]) << c.name << ": " << parts[i] << " differs";
    EXPECT_NE(expected[5].find("Markers pooled"), std::string::npos) << c.name << expected[6];
    EXPECT_NE(got[6].find("Sorted on disk"), std::string::npos) << c.name << got[6];
  }
  // Nothing of the runs left behind but their outputs.
  for (const std::string& entry : scratch.entries()) {
    EXPECT_TRUE(entry.find("ploverix-scan") == std::string::npos && !entry.starts_with(".")) << entry;
  }
}

#ifndef _WIN32
// An unsorted study from a FIFO or a pipe (a shell's <(...)) is read once,
// copied into the temporary folder and sorted from the copy: the rows of the
// sorted study, nothing left behind, and never a wait for a second writer
// (each run is bounded by timeout(1)).
TEST_F(ScanCommand, AnUnsortedStudyFromAFifoOrAPipeIsSortedFromOneRead) {
  if (std::system("command -v bash >/dev/null && command -v timeout >/dev/null && command -v mkfifo >/dev/null") != 0) {
    GTEST_SKIP() << "needs bash, timeout and mkfifo";
  }
  const Result sorted = scan({"-o", "sorted.tsv", path("acgt1.tsv"), path("acgt2.tsv"), "--labels", "a,b"});
  ASSERT_EQ(sorted.status, 0) << sorted.err;
  // Built by appending (GCC 12 warns falsely about "literal" + std::string&&, its bug 105329).
  const auto quoted = [](const std::string& text) { return std::string("'").append(text).append("'"); };
  const std::string run = std::string("cd ").append(quoted(scratch.path().string())).append(" && ");
  const std::string scanCommand =
      std::string("timeout 60 ").append(quoted(PLOVERIX_BINARY)).append(" scan --temp-dir . --labels a,b -o ");
  const std::string unsorted = quoted(path("acgt2-unsorted.tsv"));
  const std::string fifo = run + "mkfifo study.fifo && { cat " + unsorted + " > study.fifo & } && " + scanCommand +
                           "fifo.tsv '" + path("acgt1.tsv") + "' study.fifo 2> fifo.err; echo $? > fifo.status; rm study.fifo";
  const std::string pipe = run + scanCommand + "pipe.tsv '" + path("acgt1.tsv") + "' <(cat " + unsorted +
                           ") 2> pipe.err; echo $? > pipe.status";
  for (const auto& [name, command] : {std::pair{"fifo", fifo}, std::pair{"pipe", pipe}}) {
    ASSERT_EQ(std::system(std::string("bash -c \"").append(command).append("\"").c_str()), 0) << command;
    const std::string n = name;
    EXPECT_EQ(readFile(scratch / (n + ".status")), "0\n") << readFile(scratch / (n + ".err"));
    EXPECT_NE(readFile(scratch / (n + ".err")).find("Sorted on disk   b\n"), std::string::npos) << readFile(scratch / (n + ".err"));
    EXPECT_EQ(readFile(scratch / (n + ".tsv")), readFile(scratch / "sorted.tsv")) << name;
  }
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"fifo.err", "fifo.status", "fifo.tsv", "pipe.err",
                                                         "pipe.status", "pipe.tsv", "sorted.tsv"}));
}
#endif

// Names a text format would misread survive the sort on disk: a marker
// named like a comment, quotes, a chromosome whose canonical spelling
// would change again ("chrchrA" is "chrA").
TEST_F(ScanCommand, TheSortOnDiskKeepsEveryNameAndChromosome) {
  const std::string header = " CHR SNP A1 A2 TEST AFF UNAFF CHISQ DF P\n";
  const std::string rows[] = {"1 \"q\" A G GENO 10/20/30 30/20/12 NA NA NA\n", "1 #rs0 A G GENO 10/20/30 30/20/11 NA NA NA\n",
                              "chrchrA #rs1 A G GENO 10/20/31 30/20/10 NA NA NA\n", "chrchrA rs2 A G GENO 11/20/30 30/20/10 NA NA NA\n",
                              "X rs3 A G GENO 12/20/30 30/20/10 NA NA NA\n"};
  writeFile(scratch / "sorted.model", header + rows[0] + rows[1] + rows[4] + rows[2] + rows[3]);
  writeFile(scratch / "unsorted.model", header + rows[3] + rows[2] + rows[4] + rows[0] + rows[1]);
  writeFile(scratch / "other.model", header + rows[0] + rows[1] + rows[4] + rows[2] + rows[3]);
  const Result a = scan({"--labels", "a,b", "sorted.model", "other.model"});
  const Result b = scan({"--labels", "a,b", "--temp-dir", ".", "unsorted.model", "other.model"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.err.find("Sorted on disk   a\n"), std::string::npos) << b.err;
  EXPECT_EQ(b.out, a.out);
  const Table t = tableOf(b.out);
  ASSERT_EQ(t.rows.size(), 5u) << b.out;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"\"q\"", "1"}, {"#rs0", "1"}, {"rs3", "X"}, {"#rs1", "chrA"}, {"rs2", "chrA"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(t.rows[i][0], expected[i].first);
    EXPECT_EQ(t.rows[i][1], expected[i].second);
  }
}

// The map places a .model marker; a row naming another chromosome for it
// (by any spelling of a different code) leaves that study's record out,
// counted and listed at the map's place, while a spelling of the same
// chromosome (23 for X, chr1 for 1) is no conflict.
TEST_F(ScanCommand, AMapAndAStudyThatDisagreeOnAChromosomeLeaveTheRecordOut) {
  const std::string header = " CHR SNP A1 A2 TEST AFF UNAFF CHISQ DF P\n";
  writeFile(scratch / "map.bim", "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\tA\tG\nX\trs3\t0\t50\tA\tG\n");
  writeFile(scratch / "a.model", header + "1 rs1 A G GENO 10/20/30 30/20/12 NA NA NA\n"
                                          "1 rs2 A G GENO 10/20/30 30/20/11 NA NA NA\n"
                                          "23 rs3 A G GENO 12/20/30 30/20/10 NA NA NA\n");
  writeFile(scratch / "b.model", header + "chr1 rs1 A G GENO 11/20/30 30/20/12 NA NA NA\n"
                                          "2 rs2 A G GENO 10/21/30 30/20/11 NA NA NA\n"
                                          "X rs3 A G GENO 12/20/31 30/20/10 NA NA NA\n");
  const Result r = scan({"--map", "map.bim", "--exclusions", "excluded.tsv", "-o", "out.tsv", "a.model", "b.model"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("chromosome_conflict 1\n"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(scratch / "excluded.tsv"), "marker\tchr\tpos\tstudy\treason\nrs2\t1\t200\tb\tchromosome_conflict\n");
  const Table out = tableOf(readFile(scratch / "out.tsv"));
  ASSERT_EQ(out.rows.size(), 3u);
  EXPECT_EQ(out.rows[1][out.column("direction")], "-?");
  EXPECT_EQ(out.rows[0][out.column("k")], "2");
  EXPECT_EQ(out.rows[2][out.column("k")], "2");
}

// PLINK's chromosome 0 (a marker placed nowhere) comes after every other
// chromosome, as PLINK sorts it: a study in that order streams, and one with
// 0 first is sorted on disk into it.
TEST_F(ScanCommand, ChromosomeZeroComesLast) {
  const std::string header = "marker\tchr\tpos\ta1\ta2\tctrl0\tctrl1\tctrl2\tcase0\tcase1\tcase2\n";
  const std::string one = "m1\t1\t5\tA\tG\t10\t20\t30\t30\t20\t10\n";
  const std::string contig = "m2\tscaffold_7\t5\tA\tG\t10\t20\t30\t30\t20\t11\n";
  const std::string zero = "m0\t0\t0\tA\tG\t10\t20\t30\t30\t20\t12\n";
  writeFile(scratch / "plink.tsv", header + one + contig + zero);
  writeFile(scratch / "zerofirst.tsv", header + zero + one + contig);
  for (const auto& [file, sortedOnDisk] : {std::pair{"plink.tsv", false}, std::pair{"zerofirst.tsv", true}}) {
    const Result r = scan({"--temp-dir", ".", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Sorted on disk") != std::string::npos, sortedOnDisk) << file << r.err;
    const Table t = tableOf(r.out);
    ASSERT_EQ(t.rows.size(), 3u) << r.out;
    EXPECT_EQ(t.rows[0][0] + t.rows[1][0] + t.rows[2][0], "m1m2m0") << file;
  }
}

// More studies than reading threads: the pool reads them all in turn, in
// smaller blocks and batches, with the same rows on one worker thread as on
// four, a study sorted on disk among them, and an error late in one study
// located as with one study.
TEST_F(ScanCommand, ManyStudiesShareThePoolOfReadingThreads) {
  const std::string header = "marker\tchr\tpos\ta1\ta2\tctrl0\tctrl1\tctrl2\tcase0\tcase1\tcase2\n";
  constexpr int kStudies = 100;
  constexpr int kMarkers = 2000;
  std::vector<std::string> files;
  for (int s = 0; s < kStudies; ++s) {
    std::string text = header;
    for (int m = 0; m < kMarkers; ++m) {
      if ((m + s) % 7 == 0) continue;  // the study lacks the marker
      text += fmt::format("m{}\t{}\t{}\tA\tG\t{}\t{}\t{}\t{}\t{}\t{}\n", m, 1 + m / 500, m, 50 + s, 40 + m % 13, 10 + (s + m) % 5,
                          45 + m % 11, 40 + s % 9, 15 + m % 3);
    }
    if (s == 57) {  // one study's last two markers swapped
      const std::size_t last = text.rfind('\n', text.size() - 2);
      const std::size_t before = text.rfind('\n', last - 1);
      text = text.substr(0, before + 1) + text.substr(last + 1) + text.substr(before + 1, last - before);
    }
    files.push_back(fmt::format("s{}.tsv", s));
    writeFile(scratch / files.back(), text);
  }
  std::vector<std::string> args = {"--temp-dir", "."};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<std::string> one = args;
  one.insert(one.begin(), {"-j", "1"});
  std::vector<std::string> four = args;
  four.insert(four.begin(), {"-j", "4"});
  const Result a = scan(one);
  const Result b = scan(four);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.err.find("Sorted on disk   s57\n"), std::string::npos) << a.err;
  const Table t = tableOf(a.out);
  ASSERT_EQ(t.rows.size(), static_cast<std::size_t>(kMarkers));
  for (const auto& row : t.rows) {
    const int m = std::stoi(row[0].substr(1));
    std::string direction = row[t.column("direction")];
    std::size_t lacking = 0;
    for (int s = 0; s < kStudies; ++s) {
      const bool lacks = (m + s) % 7 == 0;
      lacking += lacks;
      ASSERT_EQ(direction[static_cast<std::size_t>(s)] == '?', lacks) << row[0] << " study " << s;
    }
    ASSERT_EQ(row[t.column("k")], std::to_string(kStudies - static_cast<int>(lacking))) << row[0];
  }
  // A malformed line near the end of study 90 stops the run at it.
  std::string bad = readFile(scratch / "s90.tsv");
  bad.insert(bad.rfind('\n', bad.size() - 2) + 1, "m9999\t4\t9999\tA\tG\t1\t2\tx\t4\t5\t6\n");
  writeFile(scratch / "s90.tsv", bad);
  const Result c = scan(args);
  EXPECT_EQ(c.status, 65);
  EXPECT_NE(c.err.find(fmt::format("s90.tsv:{}:22: expected a count", std::count(bad.begin(), bad.end(), '\n') - 1)),
            std::string::npos)
      << c.err;
}

// Text that would act on a terminal or reorder what it shows never reaches
// one raw: a label given with such a character is refused, a file's name
// (which cannot be) labels its study with the character as <U+XXXX>, and
// a message shows a found text so.
TEST_F(ScanCommand, HiddenCharactersInLabelsAndMessagesAreShownOrRefused) {
  const std::string header = "marker\tchr\tpos\ta1\ta2\tctrl0\tctrl1\tctrl2\tcase0\tcase1\tcase2\n";
  writeFile(scratch / "a.tsv", header + "m1\t1\t5\tA\tG\t10\t20\t30\t30\t20\t10\n");
  writeFile(scratch / "bad.tsv", header + "m1\t1\t5\tA\tG\t10\t20\t3\x1b[2J\t30\t20\t10\n");
  const Result refused = scan({"--labels", "a\xE2\x80\xAE", "a.tsv"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("the label of study 1 holds bidirectional control character U+202E at its character 2"),
            std::string::npos)
      << refused.err;
  const Result located = scan({"bad.tsv"});
  EXPECT_EQ(located.status, 65);
  EXPECT_NE(located.err.find("bad.tsv:2:18: expected a count (a finite number of at least 0), found '3<U+001B>[2J'"),
            std::string::npos)
      << located.err;
#ifndef _WIN32
  writeFile(scratch / "s\x1b[31m.tsv", readFile(scratch / "a.tsv"));
  const Result named = scan({"--per-study", "s\x1b[31m.tsv"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.err.find('\x1b'), std::string::npos);
  EXPECT_NE(named.err.find("s<U+001B>[31m"), std::string::npos) << named.err;
  EXPECT_NE(named.out.find("\tln_org_s<U+001B>[31m\t"), std::string::npos) << named.out;
#endif
}

// A marker repeated in a study keeps its first record; each repeat is
// counted and listed, in a sorted study and in one sorted on disk alike.
TEST_F(ScanCommand, RepeatsOfAMarkerInAStudyAreCountedAndListed) {
  const std::string header = "marker\tchr\tpos\ta1\ta2\tctrl0\tctrl1\tctrl2\tcase0\tcase1\tcase2\n";
  const std::string m1 = "m1\t1\t5\tA\tG\t10\t20\t30\t30\t20\t10\n";
  const std::string m1Other = "m1\t1\t5\tA\tG\t1\t2\t3\t4\t5\t6\n";
  const std::string m2 = "m2\t1\t6\tA\tG\t10\t20\t30\t30\t20\t11\n";
  writeFile(scratch / "a.tsv", header + m1 + m1Other + m1Other + m2);
  writeFile(scratch / "b.tsv", header + m2 + m1 + m2);
  writeFile(scratch / "c.tsv", header + m1 + m2);
  const Result r = scan({"--temp-dir", ".", "--exclusions", "ex.tsv", "--per-study", "a.tsv", "b.tsv", "c.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  a              4 records\n  b              3 records\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  duplicate          3\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Sorted on disk   b\n"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(scratch / "ex.tsv"), "marker\tchr\tpos\tstudy\treason\nm1\t1\t5\ta\tduplicate\nm1\t1\t5\ta\tduplicate\n"
                                          "m2\t1\t6\tb\tduplicate\n");
  // The first record of each is the one pooled: a's m1 as c's.
  const Table t = tableOf(r.out);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][t.column("ln_org_a")], t.rows[0][t.column("ln_org_c")]);
}

TEST_F(ScanCommand, RestrictionsSelectMarkersAndMinStudiesSkipsThem) {
  struct Case {
    std::vector<std::string> options;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {{"--region", "1:5-14"}, 10},
      {{"--region", "chr1:5-14", "--region", "1:200-300"}, 11},
      {{"--chr", "2"}, 0},
      {{"--chr", "1"}, 200},
      {{"--min-studies", "3"}, 190},  // null_20..29 are missing in one study
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    for (const std::string f : {"study1.model", "study2-partial.model", "study3.model.gz"}) args.push_back(path(f));
    args.insert(args.end(), {"--map", path("map.bim")});
    const Result r = scan(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out).size(), c.rows + 1) << c.options[0];
  }
}

TEST_F(ScanCommand, WithoutAMapModelMarkersSortByNameOnDisk) {
  const Result r = scan({path("study1.model"), path("study2.model"), "--temp-dir", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(r.out);
  ASSERT_EQ(t.rows.size(), 200u);
  EXPECT_EQ(t.rows[0][0], "disease_0");
  EXPECT_EQ(t.rows[0][2], "NA");
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{});
}

// Studies, map, outputs and the folder for sorting with blanks and letters
// beyond ASCII in their names: read and written under those names on every
// system (wide names on Windows), the labels taken from the file names.
TEST_F(ScanCommand, NamesWithBlanksAndLettersBeyondAscii) {
  const std::filesystem::path folder = std::filesystem::path(scratch.path()) / u8"\u00c9tudes \u00fc";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(path("study1.model"), folder / u8"\u00e9tude un.model");
  std::filesystem::copy_file(path("study3.model.gz"), folder / u8"\u00e9tude trois.model.gz");
  const std::string dir = "\u00c9tudes \u00fc/";
  const Result r = scan({"--per-study", "--temp-dir", dir, "-o", dir + "r\u00e9sultats.tsv.gz", "--manhattan",
                         dir + "manh\u00e4ttan.svg", dir + "\u00e9tude un.model", dir + "\u00e9tude trois.model.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\u00e9tude trois"), std::string::npos) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(ploverix::cli::testing::utf8Text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"manh\u00e4ttan.svg", "r\u00e9sultats.tsv.gz",
                                             "\u00e9tude trois.model.gz", "\u00e9tude un.model"}));
  const Result missing = scan({"-o", "out.tsv", dir + "absent \u00e9.model"});
  EXPECT_EQ(missing.status, 66) << missing.err;
  EXPECT_NE(missing.err.find(dir + "absent \u00e9.model: cannot open"), std::string::npos) << missing.err;
}

TEST_F(ScanCommand, ErrorsAreLocatedAndLeaveNoOutput) {
  writeFile(scratch / "bad.tsv",
            "marker\tchr\tpos\ta1\ta2\tctrl0\tctrl1\tctrl2\tcase0\tcase1\tcase2\nm1\t1\t5\tA\tG\t1\t2\t3\t4\t5\t6\n"
            "m2\t1\t6\tA\tG\t1\t2\t-3\t4\t5\t6\n");
  writeFile(scratch / "noheader.tsv", "m1\t1\t5\tA\tG\t1\t2\t3\t4\t5\t6\n");
  writeFile(scratch / "nochr.model", " CHR SNP A1 A2 TEST AFF UNAFF CHISQ DF P\n"
                                     "  rs2 A G GENO 12/40/100 30/60/90 1 2 0.5\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-o", "out.tsv", "bad.tsv"}, 65, "bad.tsv:3:16: expected a count (a finite number of at least 0), found '-3'"},
      {{"-o", "out.tsv", "nochr.model"}, 65,
       "ploverix: nochr.model:2:42: expected 10 fields, as the header has, found 9 (a field is missing)\n"},
      {{"-o", "out.tsv", "noheader.tsv"}, 65, "noheader.tsv:1:1: expected a column named 'marker' in the header, found none"},
      {{"-o", "out.tsv", "missing.model"}, 66, "missing.model: cannot open"},
      {{"-o", "no/such/dir/out.tsv", path("acgt1.tsv")}, 74, "cannot create"},
      {{"--ambiguous", "maybe", path("acgt1.tsv")}, 2, "--ambiguous"},
      {{"--region", "1:9-2", path("acgt1.tsv")}, 2, "START <= END"},
      {{"--labels", "a,b", path("acgt1.tsv")}, 2, "2 labels for 1 files"},
      {{path("acgt1.tsv"), path("acgt2.tsv"), "--labels", "a,a"}, 2, "studies 1 and 2 are both labelled 'a'"},
      {{"--columns", "a,b", path("acgt1.tsv")}, 2, "expected 11 comma-separated names"},
      {{}, 2, "FILE is required"},
      {{"--bogus", path("acgt1.tsv")}, 2, "ploverix scan: unknown option '--bogus'"},
      // Option values are read as meta reads them: decimal numbers alone, no
      // empty paths, no '-' where standard output cannot serve.
      {{"--level", "0x5F", path("acgt1.tsv")}, 2, "expected a percentage above 0 and below 100, found '0x5F'"},
      {{"--level", " 95", path("acgt1.tsv")}, 2, "found ' 95'"},
      {{"--min-studies", "0x2", path("acgt1.tsv")}, 2, "expected a whole number of at least 1, found '0x2'"},
      {{"--threads", "0", path("acgt1.tsv")}, 2, "expected a whole number from 1 to 1024, found '0'"},
      {{"--zero-add", "inf", path("acgt1.tsv")}, 2, "expected a finite number of at least 0, found 'inf'"},
      {{"--zero-add", "0.5", "--zero-replace", "0.5", path("acgt1.tsv")}, 2, "excludes"},
      {{"-o", "", path("acgt1.tsv")}, 2, "expected a file name, found an empty one"},
      {{"--manhattan", "-", path("acgt1.tsv")}, 2, "'-' (standard output) cannot take a figure"},
      {{"--exclusions", "-", path("acgt1.tsv")}, 2, "cannot take the list of exclusions"},
  };
  for (const Case& c : cases) {
    const Result r = scan(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"bad.tsv", "nochr.model", "noheader.tsv"})) << r.err;
  }
}

// Each study counts once: the same file by another path, through a link, or
// a copy with the same name and bytes in another folder is refused before
// anything is read or written, whatever --labels say.
TEST_F(ScanCommand, AStudyGivenTwiceIsAUsageError) {
  std::filesystem::create_directory(scratch / "copy");
  std::filesystem::copy_file(path("acgt1.tsv"), scratch / "copy" / "acgt1.tsv");
  std::filesystem::copy_file(path("acgt2.tsv"), scratch / "copy" / "acgt2.tsv");
  std::filesystem::copy_file(path("acgt2.tsv"), scratch / "acgt2.tsv");
  std::filesystem::copy_file(path("acgt1.tsv"), scratch / "acgt1.tsv");
  std::ofstream(scratch / "acgt2.tsv", std::ios::app) << "# one line more\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
  };
  std::vector<Case> cases = {
      {{path("acgt1.tsv"), path("acgt1.tsv"), "--labels", "a,b"}, "studies 1 and 2 are the same file"},
      {{path("acgt2.tsv"), path("acgt1.tsv"), kData + "/../data/acgt1.tsv", "--labels", "a,b,c"},
       "studies 2 and 3 are the same file"},
      {{path("acgt1.tsv"), "copy/acgt1.tsv", "--labels", "a,b"}, "studies 1 and 2 are the same study (the same name and content)"},
      {{path("acgt2.tsv"), "acgt2.tsv", "--labels", "a,b"}, ""},  // the same name, other bytes
  };
#ifndef _WIN32
  std::filesystem::create_symlink(std::filesystem::absolute(scratch / "acgt1.tsv"), scratch / "link.tsv");
  cases.push_back({{"acgt1.tsv", "link.tsv"}, "studies 1 and 2 are the same file ('acgt1.tsv' and 'link.tsv')"});
#endif
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", "out.tsv"});
    const Result r = scan(args);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      std::filesystem::remove(scratch / "out.tsv");
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(scratch / "out.tsv"));
  }
}

// A range of positions on .model files without a map, whose markers have
// none, would match nothing: a usage error that says what to give.
TEST_F(ScanCommand, ARegionWithoutPositionsAsksForTheMap) {
  const Result r = scan({"-o", "out.tsv", "--region", "1:1-1000000000", path("study1.model"), path("study2.model")});
  EXPECT_EQ(r.status, 2) << r.err;
  // The file's name as the system spells it (Z:/... under Wine) between the two.
  EXPECT_EQ(r.err.rfind("ploverix scan: --region 1:1-1000000000 needs positions, which the .model file '", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("study1.model' lacks: give --map FILE.bim (or --chr 1 for the whole chromosome)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(scratch / "out.tsv"));
  const Result whole = scan({"--chr", "1", path("study1.model"), path("study2.model"), "--temp-dir", "."});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(linesOf(whole.out).size(), 201u);
}

// "--" ends the options: a study file named like an option follows it.
TEST_F(ScanCommand, DoubleDashEndsTheOptions) {
  std::filesystem::copy_file(path("acgt1.tsv"), scratch / "-study.tsv");
  const Result r = scan({"-o", "out.tsv", "--", "-study.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(scratch / "out.tsv"), scan({path("acgt1.tsv")}).out);
}

// An output that is an input or another output is refused before anything
// is read, and nothing is written.
TEST_F(ScanCommand, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  const std::string study = readFile(path("acgt1.tsv"));
  writeFile(scratch / "s.tsv", study);
  writeFile(scratch / "m.bim", readFile(path("map.bim")));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {{"-o", "s.tsv", "s.tsv"}, "--output 's.tsv' is the same file as the study file 's.tsv'"},
      {{"-o", "./s.tsv", "s.tsv"}, "--output './s.tsv' is the same file as the study file 's.tsv'"},
      {{"--exclusions", "m.bim", "--map", "m.bim", "s.tsv"}, "--exclusions 'm.bim' is the same file as --map 'm.bim'"},
      {{"-o", "a.svg", "--qq", "a.svg", "s.tsv"}, "--qq 'a.svg' is the same file as --output 'a.svg'"},
      {{"--manhattan", "b.svg", "--qq", "b.svg", "s.tsv"}, "--qq 'b.svg' is the same file as --manhattan 'b.svg'"},
  };
#ifndef _WIN32
  std::filesystem::create_symlink("s.tsv", scratch / "link.tsv");
  std::filesystem::create_hard_link(scratch / "s.tsv", scratch / "hard.tsv");
  cases.push_back({{"-o", "link.tsv", "s.tsv"}, "--output 'link.tsv' is the same file as the study file 's.tsv'"});
  cases.push_back({{"--qq", "hard.tsv", "s.tsv"}, "--qq 'hard.tsv' is the same file as the study file 's.tsv'"});
#endif
  const std::vector<std::string> before = scratch.entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = scan(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ploverix scan: " + c.message + "\nTry 'ploverix scan --help' for more information.\n");
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_EQ(readFile(scratch / "s.tsv"), study);
  }
#ifndef _WIN32
  // Two outputs to the null device lose nothing.
  EXPECT_EQ(scan({"-o", "/dev/null", "--qq", "/dev/null", "s.tsv"}).status, 0);
#endif
}

#ifndef _WIN32
// An output through a symbolic link is written to the link's target, the
// link kept.
TEST_F(ScanCommand, AnOutputThroughALinkIsWrittenToItsTarget) {
  writeFile(scratch / "target.tsv", "old");
  std::filesystem::create_symlink("target.tsv", scratch / "link.tsv");
  ASSERT_EQ(scan({"-o", "link.tsv", path("acgt1.tsv")}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(scratch / "link.tsv"));
  EXPECT_EQ(readFile(scratch / "target.tsv"), scan({path("acgt1.tsv")}).out);
}

// Rows meant for a standard output that was closed at the start are a failed
// write, not a success that wrote them nowhere.
TEST_F(ScanCommand, StandardOutputClosedAtStartIsAFailedWrite) {
  const Scratch logs;
  const pid_t pid = ploverix::cli::testing::startProgram(scratch.path(), {"scan", path("acgt1.tsv")}, -1, logs / "err");
  EXPECT_EQ(ploverix::cli::testing::statusOf(pid), 74);
  EXPECT_EQ(readFile(logs / "err"), "ploverix: standard output: cannot write: it was closed when the program started\n");
}

// Outside the tests labelled threaded (^ScanCommand.): the thread sanitizer
// holds a signal until the write it interrupts returns, which here it never
// does.
class ScanInterrupt : public ScanCommand {};

// An interrupt while the outputs are staged (the rows' standard output, a
// pipe of one page that nobody reads, holds the run before anything is put in
// place): 128 + the signal, the old output intact, no staged file left.
TEST_F(ScanInterrupt, RemovesTheStagedFiles) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const Scratch dir;
    writeFile(dir / "qq.svg", "old");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    const Scratch logs;
    const pid_t pid = ploverix::cli::testing::startProgram(
        dir.path(), {"scan", "--temp-dir", ".", "--qq", "qq.svg", path("acgt1.tsv")}, pipeFds[1], logs / "err");
    ::close(pipeFds[1]);
    const auto staged = [&dir] {
      std::size_t count = 0;
      for (const std::string& name : dir.entries()) count += name.find(".tmp") != std::string::npos;
      return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (staged() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(staged(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, signal);
    EXPECT_EQ(ploverix::cli::testing::statusOf(pid), 128 + signal) << readFile(logs / "err");
    ::close(pipeFds[0]);
    EXPECT_EQ(readFile(dir / "qq.svg"), "old");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"qq.svg"}));
  }
}
#endif

TEST_F(ScanCommand, OtherColumnNamesAreReadWithColumns) {
  std::string text = readFile(path("acgt1.tsv"));
  text.replace(0, text.find('\n'), "id\tchrom\tbp\teffect\tother\tu0\tu1\tu2\ta0\tcases1\tcases2");
  writeFile(scratch / "renamed.tsv", text);
  const Result renamed = scan({"--columns", "id,chrom,bp,effect,other,u0,u1,u2,a0,cases1,cases2", "renamed.tsv"});
  const Result plain = scan({path("acgt1.tsv")});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, plain.out);
}

TEST_F(ScanCommand, HelpListsTheOptionsWithinEightyColumns) {
  const Result r = scan({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const std::string& line : linesOf(r.out)) EXPECT_LE(ploverix::cli::testing::columns(line), 80u) << line;
  for (const char* option : {"--map", "--ambiguous", "--min-studies", "--manhattan", "--qq", "--region", "--chr"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  const Result top = runProgram(scratch.path(), {"--help"});
  EXPECT_NE(top.out.find("scan"), std::string::npos);
}

}  // namespace
