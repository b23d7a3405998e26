// The scan's parts: genome order, the readers, the map, the alignment of one
// marker, and the bounded tallies behind lambda and the figures.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "arguments/arguments.h"
#include "scan/internal.h"

namespace {

using namespace ploverix::scan;
using namespace ploverix::scan::detail;

std::filesystem::path scratchFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("ploverix-scan-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name);
}

// `text` in a plain file NAME.txt and a gzipped one NAME.txt.gz, in the scratch folder.
std::pair<std::filesystem::path, std::filesystem::path> plainAndGzipped(const std::string& name, const std::string& text) {
  const std::filesystem::path plain = scratchFile(name + ".txt");
  const std::filesystem::path packed = scratchFile(name + ".txt.gz");
  std::ofstream(plain, std::ios::binary) << text;
  gzFile gz = gzopen(packed.string().c_str(), "wb1");
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  return {plain, packed};
}

TEST(GenomeOrder, ChromosomeNamesAndRanks) {
  struct Row {
    const char* name;
    int rank;
    const char* canonical;
  };
  for (const Row& row : {Row{"1", 1, "1"}, Row{"chr1", 1, "1"}, Row{"22", 22, "22"}, Row{"X", 23, "X"},
                         Row{"23", 23, "X"}, Row{"chrX", 23, "X"}, Row{"Y", 24, "Y"}, Row{"25", 25, "XY"},
                         Row{"M", 26, "MT"}, Row{"26", 26, "MT"}, Row{"0", kUnplacedRank, "0"}, Row{"chr00", kUnplacedRank, "0"},
                         Row{"27", 1000, "27"},
                         Row{"scaffold_7", 1000, "scaffold_7"}, Row{"01", 1, "1"}}) {
    EXPECT_EQ(chromosomeRank(row.name), row.rank) << row.name;
    EXPECT_EQ(chromosomeName(row.name), row.canonical) << row.name;
  }
}

Record at(const std::string& chr, std::int64_t pos, const std::string& name) {
  Record r;
  r.chr = chromosomeName(chr);
  r.rank = chromosomeRank(r.chr);
  r.pos = pos;
  r.name = name;
  return r;
}

TEST(GenomeOrder, MarkersCompareByChromosomePositionAndName) {
  const std::vector<Record> ordered = {at("1", -1, "b"), at("1", 5, "a"), at("1", 5, "b"), at("2", 1, "a"),
                                       at("10", 1, "a"), at("X", 1, "a"), at("MT", 1, "a"), at("contigA", 1, "z"),
                                       at("contigB", 0, "a"), at("0", 0, "a"), at("0", 7, "a")};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(compareMarkers(ordered[i], ordered[j]), expected) << i << " " << j;
    }
  }
}

TEST(Readers, CountTriples) {
  struct Row {
    const char* text;
    bool ok;
    double a = 0, b = 0, c = 0;
  };
  for (const Row& row : {Row{"15/75/110", true, 15, 75, 110}, Row{"0/0/0", true, 0, 0, 0},
                         Row{"1.5/2/3", false}, Row{"1/2", false}, Row{"1/2/3/4", false},
                         Row{"1//3", false}, Row{"-1/2/3", false}, Row{"a/2/3", false}, Row{"", false},
                         Row{"1/2/3 ", false}, Row{"00/01/2", true, 0, 1, 2},
                         Row{"999999999999999/0/12", true, 999999999999999, 0, 12}, Row{"1/0/1e2", false},
                         Row{"1000000000000000/0/0", true, 1e15, 0, 0},
                         Row{"0/9007199254740992/0", true, 0, 9007199254740992.0, 0},
                         Row{"0/9007199254740993/0", false}, Row{"0/0/99999999999999999", false},
                         Row{"1/2/", false}, Row{"/1/2", false}}) {
    double out[3] = {};
    EXPECT_EQ(parseTriple(row.text, out), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(out[0], row.a);
      EXPECT_EQ(out[1], row.b);
      EXPECT_EQ(out[2], row.c);
    }
  }
}

TEST(Readers, LinesPlainAndGzippedWithAnyEnding) {
  // Files are read through a buffer of 1 MB that doubles for a longer line:
  // lines of many lengths (some with CR LF) put line ends, and CR LF pairs,
  // on both sides of its edges; lines of 3 and 9 MB outgrow it once and
  // twice.
  std::vector<std::string> expected{"first", "second", "", std::string(3 << 20, 'x')};
  std::mt19937 random(7);
  for (std::size_t bytes = 0; bytes < (12 << 20);) {
    expected.push_back(std::string(random() % 400, static_cast<char>('a' + random() % 26)));
    bytes += expected.back().size() + 1;
    if (bytes > (6 << 20) && bytes - expected.back().size() - 1 <= (6 << 20)) {
      expected.push_back(std::string(9 << 20, 'z'));
    }
  }
  expected.push_back("last without end");
  std::string text;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    text += expected[i];
    if (i + 1 < expected.size()) text += i % 3 == 0 ? "\r\n" : "\n";
  }
  const auto [plain, packed] = plainAndGzipped("lines", text);
  for (const auto& path : {plain, packed}) {
    LineReader reader(path.string());
    std::vector<std::string> lines;
    for (std::string_view line; reader.next(line);) lines.emplace_back(line);
    EXPECT_TRUE(lines == expected) << path << ": " << lines.size() << " lines read, " << expected.size() << " written";
    EXPECT_EQ(reader.lineNumber(), expected.size());
  }
  std::filesystem::remove(plain);
  std::filesystem::remove(packed);
}

// A reader sent back to a line it gave (as a scan that goes back to a
// checkpoint reads a study again): the same line, numbered alike, and the
// same lines after it, in a plain and a gzipped file, with CR LF and lone
// CR line ends, the line in the buffer or far before or after it, by
// next() and by nextWith().
TEST(Readers, SeekGoesBackToALineGiven) {
  std::string text = "header\n";
  for (std::size_t i = 0; i < 20000; ++i) text += fmt::format("line {}{}", i, i % 7 == 0 ? " GENO\r\n" : (i % 5 == 0 ? "\r" : "\n"));
  const auto [plain, packed] = plainAndGzipped("seek", text);
  for (const auto& path : {plain, packed}) {
    struct Line {
      std::uint64_t offset;
      std::size_t number;
      std::string text;
    };
    std::vector<Line> lines;
    LineReader whole(path.string(), {}, 4096);
    for (std::string_view line; whole.next(line);) lines.push_back({whole.lineOffset(), whole.lineNumber(), std::string(line)});
    for (const std::size_t pick : {1, 2, 700, 19999, 20000}) {
      for (const bool word : {false, true}) {
        SCOPED_TRACE(fmt::format("{}: line {}, {}", path.string(), pick + 1, word ? "nextWith" : "next"));
        LineReader reader(path.string(), {}, 4096);
        std::string_view line;
        ASSERT_TRUE(reader.next(line));
        // Somewhere else first: the seek may go back or forth.
        for (std::size_t i = 0; i < 1500 && reader.next(line); ++i) {
        }
        reader.seek(lines[pick].offset, lines[pick].number - 1);
        for (std::size_t i = pick; i < lines.size(); ++i) {
          if (word && lines[i].text.find("GENO") == std::string::npos) continue;
          ASSERT_TRUE(word ? reader.nextWith("GENO", line) : reader.next(line));
          ASSERT_EQ(line, lines[i].text);
          ASSERT_EQ(reader.lineNumber(), lines[i].number);
          ASSERT_EQ(reader.lineOffset(), lines[i].offset);
        }
        EXPECT_FALSE(word ? reader.nextWith("GENO", line) : reader.next(line));
      }
    }
  }
  std::filesystem::remove(plain);
  std::filesystem::remove(packed);
}

// An output taken back to a length and written on holds the bytes of one
// that never wrote what was taken back: plain and gzipped, the same
// compressed bytes too.
TEST(Outputs, RewindDropsWhatCameAfter) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < 30000; ++i) pieces.push_back(fmt::format("row {}\t{}\n", i, i * 7919 % 10007));
  for (const char* name : {"rewind.tsv", "rewind.tsv.gz"}) {
    for (const std::size_t cut : {0, 1, 12000, 29999}) {
      SCOPED_TRACE(fmt::format("{} cut after {} rows", name, cut));
      const std::filesystem::path a = scratchFile(std::string("a-") + name);
      const std::filesystem::path b = scratchFile(std::string("b-") + name);
      {
        OutputFile direct(a.string(), {});
        OutputFile rewound(b.string(), {});
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          if (i < cut) direct.write(pieces[i]);
          if (i == cut) at = rewound.written();
          rewound.write(pieces[i]);
        }
        rewound.rewind(at);
        EXPECT_EQ(rewound.written(), at);
        for (const std::string& piece : {std::string("after\n"), pieces[0]}) {
          direct.write(piece);
          rewound.write(piece);
        }
        direct.finish();
        rewound.finish();
        direct.commit();
        rewound.commit();
      }
      std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
      const std::string bytesA((std::istreambuf_iterator<char>(x)), {}), bytesB((std::istreambuf_iterator<char>(y)), {});
      EXPECT_TRUE(bytesA == bytesB) << bytesA.size() << " and " << bytesB.size() << " bytes";
      x.close();
      y.close();
      std::filesystem::remove(a);
      std::filesystem::remove(b);
    }
  }
}

TEST(Readers, ACorruptGzipStreamIsAnInputError) {
  const std::filesystem::path packed = scratchFile("corrupt.gz");
  const std::string text(100000, 'y');
  gzFile gz = gzopen(packed.string().c_str(), "wb");
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  std::filesystem::resize_file(packed, std::filesystem::file_size(packed) - 30);
  try {
    LineReader reader(packed.string());
    for (std::string_view line; reader.next(line);) {
    }
    ADD_FAILURE() << "no error for a cut gzip stream";
  } catch (const ScanError& error) {
    EXPECT_EQ(error.kind, ScanError::Kind::Input) << error.what();
  }
  std::filesystem::remove(packed);
}

TEST(Readers, ModelRowsInAnyLayout) {
  // Every width of the search for GENO that this processor has, the widest last.
  for (const std::size_t width : {1, 16, 32, 64}) {
    SCOPED_TRACE(fmt::format("search {} bytes at a time", width));
    limitSearchWidth(width);
    // Rows as PLINK aligns them and as other tools space them: tabs, runs of
    // blanks, blanks before the first field and after the last, names long
    // enough that fields straddle 16-byte blocks, GENO in a marker's name (not
    // a GENO row), other tests, and a last line without its end.
    const std::string text =
        " CHR SNP A1 A2 TEST AFF UNAFF CHISQ DF P\n"
        "   1   rs1    A    G     GENO    1/2/3     4/5/6        1.234    2       0.5394\n"
        "   1   rs1    A    G    TREND      4/8       13/17       0.8123    1       0.3675\n"
        "1\trs2\tC\tT\tGENO\t7/8/9\t10/11/12\tNA\tNA\tNA\n"
        "1 GENO_like_marker_name_longer_than_a_block A G ALLELIC 1/2 3/4 0 1 1\n"
        "\t 2 \t rs_a_rather_long_marker_name_of_forty_bytes   AT   G  \t GENO \t 13/14/15  16/17/18 NA NA NA \t\n"
        "2 rs4 A G DOM 1/2 3/4 0 1 1\n"
        "2 rs5 A G GENO 100000000000000/0/1 5/1000/2 NA NA NA";
    const std::filesystem::path path = scratchFile("layout.model");
    std::ofstream(path, std::ios::binary) << text;
    const std::vector<Region> regions;
    Record record;
    {
      // Closed before the file is written again (Windows keeps an open file).
      const auto source = openStudy(path.string(), nullptr, TsvColumns{}, regions);
      struct Row {
        std::string name, chr, a1, a2;
        std::array<double, 6> counts;  // controls 0, 1, 2 copies of a1, then cases
      };
      const Row expected[] = {{"rs1", "1", "A", "G", {6, 5, 4, 3, 2, 1}},
                              {"rs2", "1", "C", "T", {12, 11, 10, 9, 8, 7}},
                              {"rs_a_rather_long_marker_name_of_forty_bytes", "2", "AT", "G", {18, 17, 16, 15, 14, 13}},
                              {"rs5", "2", "A", "G", {2, 1000, 5, 1, 0, 1e14}}};
      for (const Row& row : expected) {
        ASSERT_TRUE(source->next(record)) << row.name;
        EXPECT_EQ(record.name, row.name);
        EXPECT_EQ(record.chr, row.chr) << row.name;
        EXPECT_EQ(record.a1, row.a1) << row.name;
        EXPECT_EQ(record.a2, row.a2) << row.name;
        EXPECT_EQ(record.counts, row.counts) << row.name;
      }
      EXPECT_FALSE(source->next(record));
    }
    // A bad row is located by its line, counted over the rows passed unread
    // (with CR LF ends, and over a buffer's edge in a large file).
    std::string big = "CHR SNP A1 A2 TEST AFF UNAFF\r\n";
    std::size_t line = 1;
    for (; big.size() < (9 << 20); ++line) big += line % 5 == 1 ? "1 rs A G GENO 1/2/3 4/5/6\r\n" : "1 rs A G TREND 1/2 3/4\r\n";
    big += "1 rs A G GENO 1/2/3 4/x/6\r\n";
    std::ofstream(path, std::ios::binary) << big;
    try {
      const auto bad = openStudy(path.string(), nullptr, TsvColumns{}, regions);
      while (bad->next(record)) {
      }
      ADD_FAILURE() << "no error for a bad count";
    } catch (const ScanError& error) {
      EXPECT_NE(std::string(error.what()).find(fmt::format(":{}:21: expected UNAFF", line + 1)), std::string::npos) << error.what();
    }
    std::filesystem::remove(path);
  }
}

// What a study file gives when read to its end: its records, one line each,
// or the error that ended it.
std::string readStudy(const std::string& name, const std::string& text) {
  const std::filesystem::path path = scratchFile(name);
  std::ofstream(path, std::ios::binary) << text;
  std::string out;
  try {
    static const std::vector<Region> noRegions;  // the source keeps a reference
    const auto source = openStudy(path.string(), nullptr, TsvColumns{}, noRegions);
    for (Record r; source->next(r);) {
      out += fmt::format("{} {} {} {} {} {}\n", r.name, r.chr, r.pos, r.a1, r.a2, fmt::join(r.counts, "/"));
    }
  } catch (const ScanError& error) {
    out = fmt::format("{} {}", static_cast<int>(error.kind), error.what());
    const std::size_t at = out.find(path.string());
    if (at != std::string::npos) out.replace(at, path.string().size(), name);
  }
  std::filesystem::remove(path);
  return out;
}

// A study file's text, and what reading it gives (as readStudy says it).
struct Reading {
  const char* name;
  std::string file;
  std::string text;
  std::string expected;
};

void expectReadings(const std::vector<Reading>& readings) {
  for (const Reading& r : readings) EXPECT_EQ(readStudy(r.file, r.text), r.expected) << r.name;
}

const std::string kModelHeader = " CHR SNP A1 A2 TEST AFF UNAFF CHISQ DF P\n";
const std::string kTsvHeader = "marker\tchr\tpos\ta1\ta2\tctrl0\tctrl1\tctrl2\tcase0\tcase1\tcase2\n";

// Every malformed record is a data error (kind 1, exit status 65) at its
// line and column; the rows around it are read as before.
TEST(Readers, EveryMalformedRecordIsLocated) {
  expectReadings({
      {"a GENO row without its CHR", "s.model", kModelHeader + "  rs2 A G GENO 12/40/100 30/60/90 1 2 0.5\n",
       "1 s.model:2:42: expected 10 fields, as the header has, found 9 (a field is missing)"},
      {"a GENO row with a field too many", "s.model", kModelHeader + "1 rs2 A G GENO 1/2/3 4/5/6 NA NA NA x\n",
       "1 s.model:2:37: expected 10 fields, as the header has, found 11"},
      {"the TEST column out of place", "s.model", kModelHeader + "1 rs2 A G 1/2/3 GENO 4/5/6 NA NA NA\n",
       "1 s.model:2:11: expected GENO, TREND, ALLELIC, DOM or REC in the TEST column, found '1/2/3'"},
      {"a count that is not whole", "s.model", kModelHeader + "1 rs2 A G GENO 1/2.5/3 4/5/6 NA NA NA\n",
       "1 s.model:2:16: expected AFF counts n11/n12/n22 (whole numbers), found '1/2.5/3'"},
      {"two counts where three belong", "s.model", kModelHeader + "1 rs2 A G GENO 1/2/3 4/5 NA NA NA\n",
       "1 s.model:2:22: expected UNAFF counts n11/n12/n22 (whole numbers), found '4/5'"},
      {"an allele missing", "s.model", kModelHeader + "1 rs2 A GENO 1/2/3 4/5/6 NA NA NA\n",
       "1 s.model:2:34: expected 10 fields, as the header has, found 9 (a field is missing)"},
      {"a column named in characters", "s.model", kModelHeader + "1 r\xC3\xA9 A G GENO 1/2/3 4/5/6 NA NA NA\n"
       "1 r\xC3\xA9 A G GENO 1/2/3 4/x/6 NA NA NA\n",
       "1 s.model:3:21: expected UNAFF counts n11/n12/n22 (whole numbers), found '4/x/6'"},
      {"other tests passed over, GENO in a name", "s.model",
       kModelHeader + "1 rsGENO A G TREND 1/2 3/4 0 1 1\n1 rs2 A G GENO 1/2/3 4/5/6 NA NA NA\n1 rs2 A G REC 1/2 3/4 0 1 1\n",
       "rs2 1 -1 A G 6/5/4/3/2/1\n"},
      {"a TSV row without a field", "s.tsv", kTsvHeader + "m1\t1\t5\tA\tG\t1\t2\t3\t4\t5\n",
       "1 s.tsv:2:21: expected 11 tab-separated fields, as the header has, found 10 (a field is missing)"},
      {"a TSV row with a field too many", "s.tsv", kTsvHeader + "m1\t1\t5\tA\tG\t1\t2\t3\t4\t5\t6\t7\n",
       "1 s.tsv:2:24: expected 11 tab-separated fields, as the header has, found 12"},
      {"an empty allele", "s.tsv", kTsvHeader + "m1\t1\t5\t\tG\t1\t2\t3\t4\t5\t6\n",
       "1 s.tsv:2:8: expected an allele (0 or . when missing), found an empty field"},
      {"an empty marker name", "s.tsv", kTsvHeader + "\t1\t5\tA\tG\t1\t2\t3\t4\t5\t6\n",
       "1 s.tsv:2:1: expected a marker name, found an empty field"},
      {"a position that is not a number", "s.tsv", kTsvHeader + "m1\t1\t5x\tA\tG\t1\t2\t3\t4\t5\t6\n",
       "1 s.tsv:2:6: expected a position (a whole number, NA or .), found '5x'"},
      {"a negative count", "s.tsv", kTsvHeader + "m2\t1\t6\tA\tG\t1\t2\t-3\t4\t5\t6\n",
       "1 s.tsv:2:16: expected a count (a finite number of at least 0), found '-3'"},
      {"a TSV of fractional counts, NA positions, comments", "s.tsv",
       kTsvHeader + "# a comment\nm1\tchr2\tNA\tA\t0\t1.5\t2\t3\t4\t5\t6\n\n",
       "m1 2 -1 A 0 1.5/2/3/4/5/6\n"},
  });
}

// Marker names, alleles and chromosome codes show what they hold: a control
// character (C0, DEL, C1), a bidirectional control or a line separator is
// refused at its column, in either form; letters beyond ASCII are read.
TEST(Readers, NamesShowAsThemselves) {
  const std::string tsvRow = "\t1\t5\tA\tG\t1\t2\t3\t4\t5\t6\n";
  expectReadings({
      {"an escape in a .model name", "s.model", kModelHeader + "1 rs\x1b[31m A G GENO 1/2/3 4/5/6 NA NA NA\n",
       "1 s.model:2:5: expected a marker name of characters that show as themselves, found control character U+001B"},
      {"a C1 control (CSI) in a .model chromosome", "s.model", kModelHeader + "c\xC2\x9B" "1 rs2 A G GENO 1/2/3 4/5/6 NA NA NA\n",
       "1 s.model:2:2: expected a chromosome code of characters that show as themselves, found control character U+009B"},
      {"a right-to-left override in a .model allele", "s.model",
       kModelHeader + "1 rs2 A \xE2\x80\xAEG GENO 1/2/3 4/5/6 NA NA NA\n",
       "1 s.model:2:9: expected an allele of characters that show as themselves, found bidirectional control character U+202E"},
      {"DEL in a TSV name", "s.tsv", kTsvHeader + "m\x7f" + tsvRow,
       "1 s.tsv:2:2: expected a marker name of characters that show as themselves, found control character U+007F"},
      {"a line separator in a TSV chromosome", "s.tsv", kTsvHeader + "m1\t1\xE2\x80\xA8\t5\tA\tG\t1\t2\t3\t4\t5\t6\n",
       "1 s.tsv:2:5: expected a chromosome code of characters that show as themselves, found line separator U+2028"},
      {"a bell in a TSV allele", "s.tsv", kTsvHeader + "m1\t1\t5\tA\tG\a\t1\t2\t3\t4\t5\t6\n",
       "1 s.tsv:2:11: expected an allele of characters that show as themselves, found control character U+0007"},
      {"letters beyond ASCII and direction marks are names", "s.tsv",
       kTsvHeader + "r\xC3\xA9\xE2\x80\x8F\tchr\xCE\xB1\t5\tA\tG\t1\t2\t3\t4\t5\t6\n",
       "r\xC3\xA9\xE2\x80\x8F \xCE\xB1 5 A G 1/2/3/4/5/6\n"},
  });
}

// A marker name, allele or chromosome code is at most kLongestName bytes;
// a longer one is an error at its first column (a name of 1 MB would
// otherwise be held by every record and run of the sort).
TEST(Readers, NamesAreBounded) {
  const std::string longest(kLongestName, 'n');
  const std::string longer(kLongestName + 1, 'n');
  expectReadings({
      {"the longest name", "s.model", kModelHeader + "1 " + longest + " A G GENO 1/2/3 4/5/6 NA NA NA\n",
       longest + " 1 -1 A G 6/5/4/3/2/1\n"},
      {"a longer .model name", "s.model", kModelHeader + "1 " + longer + " A G GENO 1/2/3 4/5/6 NA NA NA\n",
       "1 s.model:2:3: expected a marker name of at most 1000 bytes, found one of 1001 bytes"},
      {"a longer .model allele", "s.model", kModelHeader + "1 rs1 " + longer + " G GENO 1/2/3 4/5/6 NA NA NA\n",
       "1 s.model:2:7: expected an allele of at most 1000 bytes, found one of 1001 bytes"},
      {"a longer TSV allele", "s.tsv", kTsvHeader + "m1\t1\t5\tA\t" + longer + "\t1\t2\t3\t4\t5\t6\n",
       "1 s.tsv:2:10: expected an allele of at most 1000 bytes, found one of 1001 bytes"},
      {"a longer TSV chromosome", "s.tsv", kTsvHeader + "m1\t" + longer + "\t5\tA\tG\t1\t2\t3\t4\t5\t6\n",
       "1 s.tsv:2:4: expected a chromosome code of at most 1000 bytes, found one of 1001 bytes"},
  });
}

// A count reads in a study file for the scan as it does for every other
// command: '-0' is negative, whole numbers up to 2^53 are held exactly and
// one more is refused, a '+' and an exponent are read.
TEST(Readers, CountsReadAsEveryCommandReadsThem) {
  struct Row {
    const char* count;
    std::string expected;  // the record's first count, or the message
  };
  const Row rows[] = {
      {"-0", "s.tsv:2:12: expected a count (a finite number of at least 0), found '-0'"},
      {"1000000000000001", "1000000000000001"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", "s.tsv:2:12: expected a count of at most 2^53 (9007199254740992), found '9007199254740993'"},
      {"1e999", "s.tsv:2:12: expected a count within the range of a double, found '1e999'"},
      {"+12", "12"},
      {"1.5e1", "15"},
      {"0x10", "s.tsv:2:12: expected a count (a finite number of at least 0), found '0x10'"},
  };
  for (const Row& row : rows) {
    double value = 0;
    const bool read = ploverix::arguments::readCount(row.count, value) == ploverix::arguments::CountFault::None;
    const std::string got = readStudy("s.tsv", kTsvHeader + "m1\t1\t5\tA\tG\t" + row.count + "\t2\t3\t4\t5\t6\n");
    if (read) {
      EXPECT_EQ(got, fmt::format("m1 1 5 A G {}/2/3/4/5/6\n", value)) << row.count;
      EXPECT_EQ(fmt::format("{}", value), row.expected) << row.count;
    } else {
      EXPECT_EQ(got, "1 " + row.expected) << row.count;
    }
  }
  // .model counts are whole numbers: the same bound of 2^53.
  EXPECT_EQ(readStudy("s.model", kModelHeader + "1 rs1 A G GENO 9007199254740992/0/1 4/5/6 NA NA NA\n"),
            "rs1 1 -1 A G 6/5/4/1/0/9007199254740992\n");
  EXPECT_EQ(readStudy("s.model", kModelHeader + "1 rs1 A G GENO 9007199254740993/0/1 4/5/6 NA NA NA\n"),
            "1 s.model:2:16: expected AFF counts n11/n12/n22 (whole numbers), found '9007199254740993/0/1'");
}

// A file without a header line says so in a sentence: empty, or blank lines
// alone; a header that lacks a column is located at its own line.
TEST(Readers, EmptyFilesAndMissingColumnsAreSaidInWords) {
  expectReadings({
      {"an empty file", "s.model", "", "1 s.model: the file is empty (expected a header line)"},
      {"blank lines alone", "s.tsv", "\n\r\n\n", "1 s.tsv: the file holds only blank lines (3; expected a header line)"},
      {"a header after blank lines without a column", "s.tsv", "\n\nmarker\tchr\n",
       "1 s.tsv:3:1: expected a column named 'pos' in the header, found none"},
      {"a .model header without UNAFF's partner", "s.model", "\n CHR SNP A1 TEST AFF UNAFF\n",
       "1 s.model:2:1: expected a column named 'A2' in the header, found none"},
  });
  const std::filesystem::path bim = scratchFile("empty.bim");
  for (const std::string text : {"", "\n\n"}) {
    std::ofstream(bim, std::ios::binary) << text;
    try {
      readMap(bim.string());
      ADD_FAILURE() << "an empty map is read";
    } catch (const ScanError& error) {
      EXPECT_EQ(error.kind, ScanError::Kind::Data);
      EXPECT_NE(std::string(error.what()).find(text.empty() ? ": the file is empty (expected a marker line)"
                                                            : ": the file holds only blank lines (2; expected a marker line)"),
                std::string::npos)
          << error.what();
    }
  }
  std::filesystem::remove(bim);
}

// LF, CR LF and CR (old Mac OS) line ends, and a mix, give the same records.
TEST(Readers, EveryLineEndGivesTheSameRecords) {
  const std::string model = kModelHeader + "1 rs1 A G GENO 1/2/3 4/5/6 NA NA NA\n1 rs1 A G TREND 1/2 3/4 0 1 1\n"
                            "2 rs2 C T GENO 7/8/9 10/11/12 NA NA NA\n";
  const std::string tsv = kTsvHeader + "m1\t1\t5\tA\tG\t1\t2\t3\t4\t5\t6\nm2\t1\t6\tA\tG\t6\t5\t4\t3\t2\t1\n";
  for (const auto& [name, text] : {std::pair{"s.model", model}, std::pair{"s.tsv", tsv}}) {
    const std::string expected = readStudy(name, text);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2) << expected;
    const auto ends = [&, &text = text](const std::string& end, bool mixed) {
      std::string out;
      bool odd = false;
      for (const char c : text) {
        out += c == '\n' ? (mixed && (odd = !odd) ? std::string("\n") : end) : std::string(1, c);
      }
      return out;
    };
    EXPECT_EQ(readStudy(name, ends("\r\n", false)), expected) << name << " CR LF";
    EXPECT_EQ(readStudy(name, ends("\r", false)), expected) << name << " CR";
    EXPECT_EQ(readStudy(name, ends("\r", true)), expected) << name << " CR and LF";
    EXPECT_EQ(readStudy(name, ends("\r", false).substr(0, text.size() - 1)), expected) << name << " no last end";
  }
  // A .bim with CR ends places its markers.
  const std::filesystem::path bim = scratchFile("cr.bim");
  std::ofstream(bim, std::ios::binary) << "1\trs1\t0\t100\tA\tG\r2\trs2\t0\t7\tC\tT\r";
  const MarkerMap map = readMap(bim.string());
  std::size_t cursor = 0;
  EXPECT_EQ(map.find("rs2", cursor).pos, 7);
  std::filesystem::remove(bim);
}

TEST(Map, EveryMalformedLineIsLocated) {
  std::string manyContigs;  // one more than a map's index holds
  for (int i = 0; i <= 65536; ++i) manyContigs += fmt::format("contig{} rs{} 0 1 A G\n", i, i);
  struct Row {
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"1 rs1 0 100 A\n", "cr.bim:1:14: expected 6 fields (chromosome, marker, cM, position, allele 1, allele 2), found 5"},
      {"1 rs1 0 100 A G\n1 rs2 0 100 A G x\n",
       "cr.bim:2:17: expected 6 fields (chromosome, marker, cM, position, allele 1, allele 2), found 7"},
      {"1 rs1 0 1e5 A G\n", "cr.bim:1:9: expected a position (a whole number), found '1e5'"},
      {manyContigs, "cr.bim:65537:1: the map names more than 65536 chromosomes"},
  };
  const std::filesystem::path bim = scratchFile("cr.bim");
  for (const Row& row : rows) {
    std::ofstream(bim, std::ios::binary) << row.text;
    try {
      readMap(bim.string());
      ADD_FAILURE() << "no error: " << row.text;
    } catch (const ScanError& error) {
      std::string what = error.what();
      what.replace(0, bim.string().size(), "cr.bim");
      EXPECT_EQ(error.kind, ScanError::Kind::Data);
      EXPECT_EQ(what, row.expected);
    }
  }
  std::filesystem::remove(bim);
}

class VectorSource : public RecordSource {
 public:
  explicit VectorSource(std::vector<Record> records) : records_(std::move(records)) {}
  bool next(Record& record) override {
    if (next_ == records_.size()) return false;
    record = records_[next_++];
    return true;
  }

 private:
  std::vector<Record> records_;
  std::size_t next_ = 0;
};

// The sort on disk gives back every record exactly, in genome order (equal
// markers in their order of reading), across runs: names a text format
// would take for comments or quotes, long names, every chromosome code PLINK
// writes and spellings whose canonical form is not stable.
TEST(SortOnDisk, RoundTripsEveryRecordExactly) {
  const std::vector<std::string> chromosomes = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                                "10", "11", "12", "13", "14", "15", "16", "17", "18", "19",
                                                "20", "21", "22", "23", "24", "25", "26", "X",  "Y",  "XY",
                                                "MT", "M", "chrchrA", "chrA", "A", "chr", "Un_gl000220"};
  const std::vector<std::string> names = {"#rs1", "# spaced", "\"quoted\"", "'single'", "a\\b", "",
                                          std::string(70000, 'n'), "NA", ".", "r\xC3\xA9", "rs1"};
  std::vector<Record> records;
  std::mt19937 random(11);
  // Enough records for three runs; a few markers read twice.
  for (std::size_t i = 0; records.size() < 2 * kSortRun + 1000; ++i) {
    Record r;
    r.chr = i % 7 == 0 ? std::string(chromosomes[random() % chromosomes.size()]) : chromosomeName(chromosomes[random() % chromosomes.size()]);
    r.rank = chromosomeRank(r.chr);
    r.pos = i % 5 == 0 ? -1 : static_cast<std::int64_t>(random() % 100);
    r.name = i < 1000 ? names[i % names.size()] : fmt::format("rs{}", random() % 5000);
    r.a1 = i % 3 == 0 ? "#" : "A\"";
    r.a2 = i % 11 == 0 ? "" : "GT";
    r.counts = {static_cast<double>(i), 0.5, 1e15, 3, 1.0 / 3, 0};
    r.conflict = i % 13 == 0;
    records.push_back(r);
    if (i % 1000 == 3) records.push_back(r);
  }
  std::vector<Record> expected = records;
  std::stable_sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) { return compareMarkers(a, b) < 0; });
  const std::filesystem::path dir = scratchFile("sort");
  std::filesystem::create_directory(dir);
  {
    const auto sorted = sortOnDisk(std::make_unique<VectorSource>(records), dir.string());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
    const auto merged = sorted->open();
    std::size_t i = 0;
    for (Record r; merged->next(r); ++i) {
      ASSERT_LT(i, expected.size());
      const Record& e = expected[i];
      ASSERT_TRUE(r.name == e.name && r.chr == e.chr && r.rank == e.rank && r.pos == e.pos && r.a1 == e.a1 &&
                  r.a2 == e.a2 && r.counts == e.counts && r.conflict == e.conflict)
          << "record " << i << ": " << r.name.substr(0, 20) << " " << r.chr << " against " << e.name.substr(0, 20) << " " << e.chr;
    }
    EXPECT_EQ(i, expected.size());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove(dir);
}

// Runs beyond kMergeWidth are merged in passes, neighbours with neighbours,
// until at most kMergeWidth files are left: the records come back in genome
// order, equal markers in their order of reading, whatever the number of runs.
TEST(SortOnDisk, MergesManyRunsInPassesIntoFewFiles) {
  const std::filesystem::path dir = scratchFile("passes");
  std::filesystem::create_directory(dir);
  for (const std::size_t runs : {4, 5, 17, 70}) {
    SCOPED_TRACE(fmt::format("{} runs", runs));
    std::vector<Record> records;
    std::mt19937 random(static_cast<unsigned>(runs));
    for (std::size_t i = 0; i < runs * 10; ++i) {
      records.push_back(at(std::to_string(1 + random() % 3), static_cast<std::int64_t>(random() % 20), "m"));
      records.back().counts[0] = static_cast<double>(i);  // the order of reading
    }
    std::vector<Record> expected = records;
    std::stable_sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) { return compareMarkers(a, b) < 0; });
    const auto sorted = sortOnDisk(std::make_unique<VectorSource>(records), dir.string(), 10);
    EXPECT_LE(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {})), kMergeWidth);
    const auto merged = sorted->open();
    std::size_t i = 0;
    for (Record r; merged->next(r); ++i) {
      ASSERT_LT(i, expected.size());
      ASSERT_EQ(r.counts[0], expected[i].counts[0]) << "record " << i;
    }
    EXPECT_EQ(i, expected.size());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove(dir);
}

// A study sorted on disk read from a marker (as a scan that goes back to a
// checkpoint reads it): the records from the first not before it, equal
// markers in their order of reading though a run's mark falls among them;
// and the least marker among the records from a given one on.
TEST(SortOnDisk, ReadsFromAMarkerAndFindsTheLeastOfTheLateRecords) {
  const std::filesystem::path dir = scratchFile("from");
  std::filesystem::create_directory(dir);
  std::vector<Record> records;
  std::mt19937 random(5);
  for (std::size_t i = 0; i < 150000; ++i) {
    // About 25 records a marker: equal markers straddle the runs' marks.
    records.push_back(at(std::to_string(1 + random() % 3), static_cast<std::int64_t>(random() % 2000), "m"));
    records.back().counts[0] = static_cast<double>(i);  // the order of reading
  }
  std::vector<Record> expected = records;
  std::stable_sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) { return compareMarkers(a, b) < 0; });
  for (const std::size_t runSize : {40000, 25000, 150000}) {
    const std::uint64_t late = runSize == 150000 ? 3 : runSize;  // the records from this one on
    const auto sorted = sortOnDisk(std::make_unique<VectorSource>(records), dir.string(), runSize, late);
    const Record* least = &*std::min_element(records.begin() + static_cast<std::ptrdiff_t>(late), records.end(),
                                             [](const Record& a, const Record& b) { return compareMarkers(a, b) < 0; });
    ASSERT_NE(sorted->least(), nullptr);
    EXPECT_EQ(compareMarkers(*sorted->least(), *least), 0) << runSize;
    const std::vector<Record> froms = {at("1", 0, "m"), at("1", 1999, "m"), at("2", 1000, "m"), at("2", 1000, "n"),
                                       at("3", 1999, "m"), at("3", 5000, "m"), expected[70000]};
    for (const Record& from : froms) {
      SCOPED_TRACE(fmt::format("runs of {}, from {} {}", runSize, from.chr, from.pos));
      const auto begin = std::partition_point(expected.begin(), expected.end(),
                                              [&](const Record& r) { return compareMarkers(r, from) < 0; });
      const auto merged = sorted->open(&from);
      auto e = begin;
      for (Record r; merged->next(r); ++e) {
        ASSERT_NE(e, expected.end());
        ASSERT_EQ(r.counts[0], e->counts[0]) << "record " << (e - expected.begin());
      }
      EXPECT_EQ(e, expected.end());
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove(dir);
}

// A marker's records in a row are handed out once, with the number of the
// others: across the read-ahead's blocks, on the pool or on the caller's thread.
TEST(ReadAhead, FoldsRepeatsOfAMarkerIntoItsFirstRecord) {
  const std::vector<std::pair<std::string, std::uint64_t>> runs = {
      {"a", 5000}, {"b", 1}, {"c", 3}, {"d", 2047}, {"e", 2048}, {"f", 1}, {"g", 4097}, {"h", 1}};
  std::vector<Record> records;
  for (const auto& [name, n] : runs) {
    for (std::uint64_t i = 0; i < n; ++i) {
      records.push_back(at("1", 7, name));
      records.back().counts[0] = static_cast<double>(i);  // the first is kept
    }
  }
  ReaderPool pool(2);
  for (const auto& [threaded, block] : {std::pair{true, 2048}, std::pair{false, 2048}, std::pair{true, 64}}) {
    SCOPED_TRACE(fmt::format("{} records a block, {}", block, threaded ? "on the pool" : "on the caller's thread"));
    const auto ahead = readAhead(std::make_unique<VectorSource>(records), threaded ? &pool : nullptr, block);
    std::uint64_t epoch = 0;
    for (const auto& [name, n] : runs) {
      ahead->setEpoch(++epoch);
      const Record* r = ahead->next();
      ASSERT_NE(r, nullptr) << name;
      EXPECT_EQ(r->name, name);
      EXPECT_EQ(r->repeats, n - 1) << name;
      EXPECT_EQ(r->counts[0], 0) << name;
      ahead->release(epoch);
    }
    EXPECT_EQ(ahead->next(), nullptr);
  }
}

// Many read-aheads on a few threads: each hands out its own records in its
// own order while the others are read, whether it is read to its end, ends
// early (while the pool may be reading it) or fails part way.
TEST(ReadAhead, ManyStudiesTakeTurnsOnAFewThreads) {
  class FailingSource : public VectorSource {
   public:
    FailingSource(std::vector<Record> records, std::size_t failAt) : VectorSource(std::move(records)), left_(failAt) {}
    bool next(Record& record) override {
      if (left_-- == 0) throw ScanError(ScanError::Kind::Data, "failed");
      return VectorSource::next(record);
    }

   private:
    std::size_t left_;
  };
  constexpr std::size_t kStudies = 40;
  ReaderPool pool(3);
  std::vector<std::unique_ptr<ReadAhead>> aheads;
  std::vector<std::size_t> sizes;
  for (std::size_t s = 0; s < kStudies; ++s) {
    std::vector<Record> records;
    for (std::size_t i = 0; i < 300 + 37 * s; ++i) records.push_back(at("1", static_cast<std::int64_t>(i), fmt::format("s{}", s)));
    sizes.push_back(records.size());
    aheads.push_back(readAhead(s % 10 == 9 ? std::make_unique<FailingSource>(std::move(records), 250)
                                           : std::make_unique<VectorSource>(std::move(records)),
                               &pool, 64));
  }
  std::vector<std::size_t> seen(kStudies, 0);
  std::vector<bool> failed(kStudies, false);
  std::uint64_t epoch = 0;
  for (std::size_t round = 0; round < 2000; ++round) {
    ++epoch;
    for (std::size_t s = 0; s < kStudies; ++s) {
      if (!aheads[s] || seen[s] == sizes[s]) continue;
      if (s % 10 == 4 && seen[s] == 100) {  // ends early
        aheads[s].reset();
        continue;
      }
      aheads[s]->setEpoch(epoch);
      aheads[s]->release(epoch);
      try {
        const Record* r = aheads[s]->next();
        ASSERT_NE(r, nullptr) << s;
        ASSERT_EQ(r->name, fmt::format("s{}", s));
        ASSERT_EQ(r->pos, static_cast<std::int64_t>(seen[s]));
        ++seen[s];
      } catch (const ScanError&) {
        // After the records of the blocks read whole before the failure.
        ASSERT_EQ(s % 10, 9u);
        ASSERT_LE(seen[s], 250u);
        ASSERT_GE(seen[s], 250u - 2 * 64);
        failed[s] = true;
        aheads[s].reset();
      }
    }
  }
  for (std::size_t s = 0; s < kStudies; ++s) {
    EXPECT_EQ(failed[s], s % 10 == 9) << s;
    const std::size_t expected = s % 10 == 4 ? 100 : sizes[s];
    if (s % 10 != 9) {
      EXPECT_EQ(seen[s], expected) << s;
    }
    if (aheads[s]) {
      EXPECT_EQ(aheads[s]->next(), nullptr) << s;
    }
  }
}

TEST(Map, FindsMarkersInAndOutOfItsOrder) {
  MarkerMap map;
  map.add("rs1", "1", 100);
  map.add("rs2", "chr1", 200);
  map.add("rs3", "X", 5);
  map.add("rs2", "2", 7);  // a later line of a name wins
  map.seal();
  std::size_t cursor = 0;
  for (const auto& [name, chr, pos] : {std::tuple{"rs1", "1", 100}, std::tuple{"rs3", "X", 5},
                                       std::tuple{"rs2", "2", 7}, std::tuple{"rs1", "1", 100}}) {
    const MarkerMap::Place place = map.find(name, cursor);
    ASSERT_NE(place.chr, nullptr) << name;
    EXPECT_EQ(*place.chr, chr);
    EXPECT_EQ(place.pos, pos);
    EXPECT_EQ(place.rank, chromosomeRank(chr));
  }
  EXPECT_EQ(map.find("rs9", cursor).chr, nullptr);
  // A study in the map's order reaches the earlier rs2 right after rs1: the
  // later line must win there too, or two studies would place one marker apart.
  cursor = 0;
  ASSERT_NE(map.find("rs1", cursor).chr, nullptr);
  const MarkerMap::Place rs2 = map.find("rs2", cursor);
  ASSERT_NE(rs2.chr, nullptr);
  EXPECT_EQ(*rs2.chr, "2");
  EXPECT_EQ(rs2.pos, 7);
}

TEST(Map, FindsEveryMarkerOfALargeMap) {
  // Enough names for the index's buckets to be many, and one name on 3,000
  // lines (one crowded bucket), scattered among the others: looked up out of
  // order, each name finds its last line.
  MarkerMap map;
  std::map<std::string, std::int64_t> last;
  for (std::int64_t i = 0; i < 300000; ++i) {
    const std::string name = i % 100 == 7 ? "rs_repeated" : fmt::format("rs{}", i * 7919 % 1000003);
    map.add(name, "1", i);
    last[name] = i;
  }
  map.seal();
  for (const auto& [name, pos] : last) {
    std::size_t cursor = 0;  // the first entry: a name found through the index
    const MarkerMap::Place place = map.find(name, cursor);
    ASSERT_NE(place.chr, nullptr) << name;
    ASSERT_EQ(place.pos, pos) << name;
  }
  std::size_t cursor = 0;
  EXPECT_EQ(map.find("rs_absent", cursor).chr, nullptr);
}

ScanOptions optionsFor(double zeroAdd = 0) {
  ScanOptions options;
  if (zeroAdd > 0) options.zero = ploverix::analysis::ZeroRule{ploverix::analysis::ZeroRule::Kind::AddIfZero, zeroAdd};
  return options;
}

// The marker points at the records, which must outlive it.
MarkerRecords markerOf(const std::vector<Record>& records) {
  MarkerRecords m;
  for (const Record& r : records) m.records.push_back(&r);
  return m;
}

Record study(const char* a1, const char* a2, std::array<double, 6> counts) {
  Record r = at("1", 10, "m");
  r.a1 = a1;
  r.a2 = a2;
  r.counts = counts;
  return r;
}

TEST(OneMarker, SwappedAllelesReverseTheGenotypes) {
  const std::vector<std::string> labels = {"a", "b"};
  MarkerResult plain, swapped;
  analyseMarker(markerOf({study("A", "G", {50, 40, 10, 30, 45, 25}), study("A", "G", {60, 30, 10, 40, 40, 20})}),
                optionsFor(), labels, plain);
  analyseMarker(markerOf({study("A", "G", {50, 40, 10, 30, 45, 25}), study("G", "A", {10, 30, 60, 20, 40, 40})}),
                optionsFor(), labels, swapped);
  EXPECT_EQ(plain.row, swapped.row);
  EXPECT_EQ(plain.swapped, 0u);
  EXPECT_EQ(swapped.swapped, 1u);
  EXPECT_NE(plain.row.find("\t++\n"), std::string::npos) << plain.row;
}

TEST(OneMarker, ExclusionsByReason) {
  const std::vector<std::string> labels = {"a", "b", "c"};
  struct Case {
    Record second;
    double zeroAdd;
    Exclusion reason;
  };
  const Record reference = study("A", "G", {50, 40, 10, 30, 45, 25});
  for (const Case& c : {Case{study("A", "C", {5, 4, 1, 3, 4, 2}), 0, Exclusion::AlleleMismatch},
                        Case{study("0", "G", {5, 0, 0, 3, 0, 0}), 0, Exclusion::MissingAllele},
                        Case{study("A", "A", {5, 4, 1, 3, 4, 2}), 0, Exclusion::MissingAllele},
                        Case{study("A", "G", {5, 0, 0, 3, 0, 0}), 0, Exclusion::NoPairs},
                        Case{study("A", "G", {5, 0, 0, 3, 0, 0}), 0.5, Exclusion::NoPairs}}) {
    MarkerResult result;
    const std::vector<Record> records = {reference, c.second, reference};
    analyseMarker(markerOf(records), optionsFor(c.zeroAdd), labels, result);
    const bool excluded = !(c.reason == Exclusion::NoPairs && c.zeroAdd > 0);
    EXPECT_EQ(result.excluded[static_cast<std::size_t>(c.reason)], excluded ? 1u : 0u) << exclusionName(c.reason);
    EXPECT_NE(result.row.find(excluded ? "\t+?+\n" : "\t+++\n"), std::string::npos) << result.row;
  }
}

// Bases are one allele whatever their case: a/g is A/G and g/a its swap; a
// and A are two equal alleles; other codes keep their case (D and d, as a
// simulation writes them, are two). The row shows the reference's spelling.
TEST(OneMarker, AllelesMatchWithoutRegardToCase) {
  const std::vector<std::string> labels = {"a", "b"};
  const std::array<double, 6> counts = {50, 40, 10, 30, 45, 25};
  const std::array<double, 6> reversed = {10, 40, 50, 25, 45, 30};
  struct Case {
    Record first, second;
    const char* reason;  // the second's exclusion; nullptr: pooled
    std::size_t swapped;
  };
  MarkerResult upper;
  analyseMarker(markerOf({study("A", "G", counts), study("A", "G", counts)}), optionsFor(), labels, upper);
  for (const Case& c : {Case{study("A", "G", counts), study("a", "g", counts), nullptr, 0},
                        Case{study("A", "G", counts), study("g", "a", reversed), nullptr, 1},
                        Case{study("A", "G", counts), study("G", "a", reversed), nullptr, 1},
                        Case{study("a", "g", counts), study("A", "G", counts), nullptr, 0},
                        Case{study("A", "G", counts), study("a", "A", counts), "missing_allele", 0},
                        Case{study("AT", "G", counts), study("at", "g", counts), nullptr, 0},
                        Case{study("A", "G", counts), study("a", "c", counts), "allele_mismatch", 0},
                        Case{study("A", "G", counts), study("A", "g ", counts), "allele_mismatch", 0},
                        Case{study("D", "d", counts), study("D", "d", counts), nullptr, 0},
                        Case{study("D", "d", counts), study("d", "D", reversed), nullptr, 1},
                        Case{study("D", "G", counts), study("d", "G", counts), "allele_mismatch", 0}}) {
    SCOPED_TRACE(c.second.a1 + "/" + c.second.a2 + " against " + c.first.a1 + "/" + c.first.a2);
    MarkerResult result;
    const ScanOptions options = optionsFor();
    ScanOptions listed = options;
    listed.exclusions = "x.tsv";
    analyseMarker(markerOf({c.first, c.second}), listed, labels, result);
    EXPECT_EQ(result.swapped, c.swapped);
    if (c.reason) {
      EXPECT_EQ(result.exclusions, std::string("m\t1\t10\tb\t") + c.reason + "\n");
      continue;
    }
    EXPECT_EQ(result.exclusions, "");
    // The same row as two studies spelled alike, in the reference's spelling.
    std::string expected = upper.row;
    const std::string spelled = "\tA\tG\t";
    expected.replace(expected.find(spelled), spelled.size(), "\t" + c.first.a1 + "\t" + c.first.a2 + "\t");
    EXPECT_EQ(result.row, expected);
  }
}

// A record that the map placed on another chromosome than its row names is
// left out, by its own reason, and listed at the map's place.
TEST(OneMarker, AChromosomeConflictIsAnExclusion) {
  const std::vector<std::string> labels = {"a", "b"};
  Record conflicting = study("A", "G", {60, 30, 10, 40, 40, 20});
  conflicting.conflict = true;
  ScanOptions options = optionsFor();
  options.exclusions = "x.tsv";
  MarkerResult result;
  analyseMarker(markerOf({study("A", "G", {50, 40, 10, 30, 45, 25}), conflicting}), options, labels, result);
  EXPECT_EQ(result.excluded[static_cast<std::size_t>(Exclusion::ChromosomeConflict)], 1u);
  EXPECT_EQ(result.exclusions, "m\t1\t10\tb\tchromosome_conflict\n");
  EXPECT_NE(result.row.find("\t1\t"), std::string::npos) << result.row;  // k = 1
  EXPECT_TRUE(result.row.ends_with("\t+?\n")) << result.row;
}

TEST(OneMarker, AmbiguousPairs) {
  for (const auto& [a1, a2, ambiguous] : {std::tuple{"A", "T", true}, std::tuple{"t", "a", true},
                                          std::tuple{"C", "G", true}, std::tuple{"A", "G", false},
                                          std::tuple{"AT", "T", false}, std::tuple{"D", "d", false}}) {
    EXPECT_EQ(ambiguousPair(a1, a2), ambiguous) << a1 << a2;
  }
}

TEST(Tallies, LambdaOfUniformAndInflatedStatistics) {
  // p-values of chi-squared statistics at the quantiles of chi2(1), scaled by
  // `inflation`: the median statistic over 0.4549364 is the inflation.
  for (const double inflation : {1.0, 1.2, 0.9}) {
    PValueTally tally;
    const int n = 20001;
    for (int i = 0; i < n; ++i) {
      const double p = (i + 0.5) / n;
      // The chi2(1) statistic whose upper tail erfc(sqrt(x / 2)) is p, by bisection.
      double lo = 0, hi = 40;
      for (int k = 0; k < 200; ++k) {
        const double mid = (lo + hi) / 2;
        (std::erfc(std::sqrt(mid / 2)) > p ? lo : hi) = mid;
      }
      tally.add(std::erfc(std::sqrt(inflation * lo / 2)));
    }
    EXPECT_NEAR(tally.lambda(), inflation, 1e-4) << inflation;
  }
  EXPECT_TRUE(std::isnan(PValueTally().lambda()));
}

TEST(Tallies, QqPointsRunFromTheSmallestP) {
  PValueTally tally;
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (int i = 0; i < 100000; ++i) tally.add(uniform(random));
  tally.add(1e-12);
  const ploverix::plot::QqData qq = tally.qq("t");
  EXPECT_EQ(qq.markers, 100001u);
  ASSERT_FALSE(qq.points.empty());
  EXPECT_NEAR(qq.points.front().observed, 12, 1e-9);
  EXPECT_NEAR(qq.points.front().expected, -std::log10(0.5 / 100001), 1e-9);
  EXPECT_LT(qq.points.size(), 20000u);
  // Uniform p-values lie on the diagonal, within the noise of the largest ones.
  for (std::size_t i = 1; i < qq.points.size(); ++i) EXPECT_NEAR(qq.points[i].observed, qq.points[i].expected, 1.5);
}

TEST(Tallies, TheManhattanGridStaysSmallAndInGenomeOrder) {
  ManhattanGrid grid;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (const char* chr : {"1", "2", "X"}) {
    for (int i = 0; i < 300000; ++i) grid.add(chr, i * 800.0, -std::log10(uniform(random)));
  }
  grid.add("1", 5, 30);  // a chromosome met again keeps its place
  const ploverix::plot::ManhattanData data = grid.data("t");
  ASSERT_EQ(data.chromosomes.size(), 3u);
  EXPECT_EQ(data.chromosomes[0].name, "1");
  EXPECT_EQ(data.chromosomes[2].name, "X");
  EXPECT_EQ(data.chromosomes[1].length, 299999 * 800.0);
  EXPECT_LT(data.points.size(), 3u * 4096 * 256);
  bool high = false;
  for (const auto& p : data.points) high = high || (p.chromosome == 0 && p.minusLog10P == 30);
  EXPECT_TRUE(high);
  const std::string svg = ploverix::plot::manhattanPlot(data);
  EXPECT_LT(svg.size(), 8u << 20);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
}

}  // namespace
