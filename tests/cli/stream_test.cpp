// The command line's streams: the study file read by windows of whole lines
// (the same lines as the text read whole, faults found where they are), and
// the outputs rendered in pieces (the same bytes as rendered whole).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/internal.h"
#include "platform/platform.h"

namespace ploverix::cli {
namespace {

// A file in the test's temporary directory, removed at the end.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string_view content) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            (std::string("ploverix-stream-") + info->name() + "-" + std::to_string(std::random_device{}()) + "-" +
             std::to_string(++serial_));
    std::ofstream(path_, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ~TemporaryFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int serial_ = 0;
  std::filesystem::path path_;
};

struct Line {
  std::int64_t number;
  std::string text;
  bool operator==(const Line&) const = default;
};

// Every line of `source`, checking that the windows number them in a row.
std::vector<Line> drain(LineSource& source) {
  std::vector<Line> all;
  std::vector<std::string_view> lines;
  std::int64_t first = 0;
  while (source.next(lines, first)) {
    EXPECT_EQ(first, static_cast<std::int64_t>(all.size()) + 1);
    for (std::size_t i = 0; i < lines.size(); ++i)
      all.push_back({first + static_cast<std::int64_t>(i), std::string(lines[i])});
  }
  return all;
}

// The lines read from a file, or the InputError that ended the read (its
// text in `error`).
std::vector<Line> readFromFile(std::string_view content, std::string& error) {
  const TemporaryFile file(content);
  platform::Descriptor descriptor = -1;
  EXPECT_EQ(platform::openReadOnly(file.path(), descriptor), 0);
  LineSource source(descriptor, "f.txt");
  std::vector<Line> all;
  std::vector<std::string_view> lines;
  std::int64_t first = 0;
  try {
    while (source.next(lines, first))
      for (std::size_t i = 0; i < lines.size(); ++i)
        all.push_back({first + static_cast<std::int64_t>(i), std::string(lines[i])});
  } catch (const InputError& e) {
    error = e.what();
  }
  platform::closeDescriptor(descriptor);
  return all;
}

// Lines of 0 to 199 bytes, some with CR LF ends, about `bytes` in all: many
// lines cross the boundaries of the reads and of the windows.
std::string manyLines(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text.append(i * 7919 % 200, static_cast<char>('a' + i % 26));
    text += i % 3 == 0 ? "\r\n" : "\n";
  }
  return text;
}

TEST(LineSource, ReadByWindowsGivesTheLinesOfTheWholeText) {
  const std::string cases[] = {
      "",
      "a",
      "a\n",
      "\n\n",
      "a\r\nb\r\n",
      "a\nb",
      "\xEF\xBB\xBF" "S1 1 2\nS2 3 4",
      "\xEF\xBB",
      std::string(LineSource::kLongestLine, 'x') + "\ny",
      manyLines(3 * LineSource::kWindow + 12345),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    LineSource whole(text, "f.txt");
    const std::vector<Line> expected = drain(whole);
    std::string error;
    EXPECT_EQ(readFromFile(text, error), expected);
    EXPECT_EQ(error, "");
  }
}

TEST(LineSource, ANulOrAnOverlongLineEndsTheReadAfterTheLinesBeforeIt) {
  struct Case {
    std::string text;
    std::size_t linesBefore;
    std::string error;
  };
  const std::string window = manyLines(LineSource::kWindow + 100000);
  const auto windowLines = static_cast<std::size_t>(std::count(window.begin(), window.end(), '\n'));
  const Case cases[] = {
      {std::string("a\nb\nc\xC3\xA9\0d\n", 9), 2,
       "f.txt:3:3: expected a field or a separator, found control character 0x00"},
      {std::string(1, '\0') + std::string(LineSource::kWindow, 'x'), 0,
       "f.txt:1:1: expected a field or a separator, found control character 0x00"},
      {"a\n" + std::string(LineSource::kLongestLine + 1, 'x'), 1,
       "f.txt:2: expected a line of at most 1048576 bytes, found a longer one"},
      {window + std::string("z\0", 2), windowLines,
       "f.txt:" + std::to_string(windowLines + 1) + ":2: expected a field or a separator, found control character 0x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_EQ(readFromFile(c.text, error).size(), c.linesBefore);
    EXPECT_EQ(error, c.error);
  }
}

// `k` studies of 2 x 3, every fifth without a label.
StudyFile makeFile(int k) {
  StudyFile file;
  file.groups = 2;
  file.genotypes = 3;
  for (int i = 0; i < k; ++i) {
    StudyLine line;
    line.line = i + 1;
    if (i % 5 != 0) line.label = "S" + std::to_string(i + 1);
    for (int c : {100 + i % 37, 80 + i % 23, 20 + i % 11, 90 + i % 29, 95 + i % 31, 35 + i % 13})
      line.counts.push_back(c);
    file.studies.push_back(std::move(line));
  }
  return file;
}

TEST(RenderMeta, WrittenInPiecesItIsTheWholeText) {
  AnalysisSettings settings;
  settings.checks.hwe = true;
  settings.checks.model = analysis::GeneticModel::Dominant;
  settings.checks.leaveOneOut = true;
  settings.checks.cumulative = true;
  const MetaReport report = analyseMeta(makeFile(1500), "f.txt", settings);
  EXPECT_EQ(report.label(0), "Study 1");
  EXPECT_EQ(report.label(1), "S2");
  for (const Format format : {Format::Text, Format::Csv, Format::Json}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string streamed;
    int pieces = 0;
    Sink sink([&](std::string_view piece) {
      streamed += piece;
      ++pieces;
    });
    renderMeta(report, format, sink);
    const std::string whole = renderMeta(report, format);
    EXPECT_GT(pieces, 3);
    EXPECT_EQ(streamed, whole);
    if (format == Format::Json) {
      // The entries dumped one by one sit in the document exactly as its own
      // dump would place them.
      const auto document = nlohmann::ordered_json::parse(whole);
      EXPECT_EQ(document.dump(2) + '\n', whole);
      EXPECT_EQ(document["studies"].size(), 1500u);
      EXPECT_EQ(document["leave_one_out"][1499]["omitted"], "S1500");
      EXPECT_EQ(document["cumulative"][0]["added"], "Study 1");
    }
  }
}

// Rows made a block at a time on several threads, without copies of their
// studies, have the bits of their studies copied out and pooled, whatever
// order they are asked for in (blocks end at 64 rows; 1,100 studies make the
// blocks' rows be shared among the processors).
TEST(SensitivityRows, AreThoseOfTheAnalysisInAnyOrder) {
  AnalysisSettings settings;
  settings.checks.leaveOneOut = true;
  settings.checks.cumulative = true;
  MetaReport report = analyseMeta(makeFile(1100), "f.txt", settings);
  std::reverse(report.checks.order.begin(), report.checks.order.end());
  analysis::MetaOptions options = report.options;
  options.secondaryIntervals = false;
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < 1100; ++i) asked.push_back(i);
  for (std::size_t i : {1099, 1098, 64, 63, 0, 640, 639}) asked.push_back(i);
  for (const auto kind : {SensitivityRows::Kind::LeaveOneOut, SensitivityRows::Kind::Cumulative}) {
    SensitivityRows rows(report, kind, false);
    ASSERT_EQ(rows.size(), 1100u);
    for (const std::size_t i : asked) {
      SCOPED_TRACE(i);
      // The row's studies copied out and pooled.
      std::vector<double> y, se;
      std::vector<analysis::GroupSizes> sizes;
      for (std::size_t j = 0; j < 1100; ++j) {
        const bool leaveOneOut = kind == SensitivityRows::Kind::LeaveOneOut;
        if (leaveOneOut ? j == i : j > i) continue;
        const std::size_t study = leaveOneOut ? j : report.checks.order[j];
        y.push_back(report.lnOrg[study]);
        se.push_back(report.seLnOrg[study]);
        sizes.push_back(report.sizes[study]);
      }
      const analysis::MetaResult expected = analysis::poolStudies(y, se, options, sizes);
      const analysis::MetaResult& row = rows[i];
      EXPECT_EQ(row.k, expected.k);
      EXPECT_EQ(row.random.estimate, expected.random.estimate);
      EXPECT_EQ(row.random.upper, expected.random.upper);
      EXPECT_EQ(row.tau2, expected.tau2);
      EXPECT_EQ(row.heterogeneity.Q, expected.heterogeneity.Q);
      EXPECT_EQ(row.counts.cases, expected.counts.cases);
    }
  }
}

}  // namespace
}  // namespace ploverix::cli
