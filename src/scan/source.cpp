// Reading the studies: the .model and TSV records, and the map.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "scan/internal.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ploverix::scan::detail {

namespace {

std::string_view withoutPrefix(std::string_view name) {
  if (name.size() > 3 && (name.substr(0, 3) == "chr" || name.substr(0, 3) == "Chr" || name.substr(0, 3) == "CHR")) {
    name.remove_prefix(3);
  }
  return name;
}

[[noreturn]] void malformed(const std::string& where, const std::string& expected, std::string_view found) {
  std::string shown(found.substr(0, 60));
  if (found.size() > 60) shown += "...";
  throw ScanError(ScanError::Kind::Data,
                  fmt::format("{}: expected {}, found {}", where, expected, found.empty() ? "nothing" : "'" + shown + "'"));
}

#ifdef __SSE2__
// Bit i set where p[i] is a blank or a tab, for the 64 bytes from p.
std::uint64_t blankBits(const char* p) {
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab))));
    bits |= static_cast<std::uint64_t>(blank) << (16 * k);
  }
  return bits;
}

// The same for the last bytes of a line (fewer than 64), the rest as blanks.
std::uint64_t blankBitsOfTail(std::string_view tail) {
  char padded[64];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, tail.data(), tail.size());
  return blankBits(padded);
}
#endif

// Splits on runs of blanks and tabs (.model and .bim) or on single tabs (TSV);
// blank-separated fields after the first `most` are not looked at.
void splitFields(std::string_view line, bool tabsOnly, std::vector<std::string_view>& fields,
                 std::size_t most = SIZE_MAX) {
  fields.clear();
  if (tabsOnly) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) return;
      start = tab + 1;
    }
  }
#ifdef __SSE2__
  // 64 bytes at a time: a bit per blank byte (bytes past the line's end count
  // as blank); a field starts at a non-blank byte after a blank one (or the
  // line's start) and ends at the next blank, so starts and ends alternate.
  const std::size_t n = line.size();
  bool inField = false;  // a field began at `start` and has not ended
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; i += 64) {
    const std::uint64_t blank = i + 64 <= n ? blankBits(line.data() + i) : blankBitsOfTail(line.substr(i));
    const std::uint64_t before = ~blank << 1 | (inField ? 1u : 0u);  // whether the byte before is in a field
    std::uint64_t starts = ~blank & ~before;
    std::uint64_t ends = blank & before;
    for (;;) {
      if (!inField) {
        if (!starts) break;
        start = i + static_cast<std::size_t>(std::countr_zero(starts));
        starts &= starts - 1;
        inField = true;
      }
      if (!ends) break;
      const std::size_t end = i + static_cast<std::size_t>(std::countr_zero(ends));
      ends &= ends - 1;
      inField = false;
      fields.push_back(line.substr(start, end - start));
      if (fields.size() == most) return;
    }
  }
  if (inField) fields.push_back(line.substr(start));
#else
  std::size_t start = 0;
  bool inField = false;  // line[i - 1] belongs to a field, which began at `start`
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool blank = line[i] == ' ' || line[i] == '\t';
    if (!blank && !inField) {
      start = i;
    } else if (blank && inField) {
      fields.push_back(line.substr(start, i - start));
      if (fields.size() == most) return;
    }
    inField = !blank;
  }
  if (inField && fields.size() < most) fields.push_back(line.substr(start));
#endif
}

bool parseCount(std::string_view text, double& out) {
  if (text.empty()) return false;
  // Whole counts of up to 15 digits (nearly all of them) are read here: any
  // such number is below 2^53, so the double holds it exactly, as from_chars
  // would give it.
  if (text.size() <= 15) {
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
    if (i == text.size()) {
      out = static_cast<double>(whole);
      return true;
    }
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= 0 && out <= 1e15;
}

bool parsePosition(std::string_view text, std::int64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool inRegions(const std::vector<Region>& regions, const std::string& chr, std::int64_t pos) {
  if (regions.empty()) return true;
  for (const Region& region : regions) {
    if (region.chromosome == chr && (pos < 0 ? region.start == 0 && region.end == INT64_MAX
                                             : pos >= region.start && pos <= region.end)) {
      return true;
    }
  }
  return false;
}

std::size_t columnOf(const std::vector<std::string_view>& header, std::string_view name) {
  const auto found = std::find(header.begin(), header.end(), name);
  return found == header.end() ? std::string::npos : static_cast<std::size_t>(found - header.begin());
}

// A PLINK 1.9 .model file: the GENO rows, AFF and UNAFF as n11/n12/n22 of A1.
class ModelSource : public RecordSource {
 public:
  ModelSource(std::unique_ptr<LineReader> reader, const std::vector<std::string_view>& header, const MarkerMap* map,
              const std::vector<Region>& regions)
      : reader_(std::move(reader)), map_(map), regions_(regions) {
    const char* names[] = {"CHR", "SNP", "A1", "A2", "TEST", "AFF", "UNAFF"};
    for (std::size_t i = 0; i < 7; ++i) {
      column_[i] = columnOf(header, names[i]);
      if (column_[i] == std::string::npos) malformed(where(), std::string("the column ") + names[i], "none");
      width_ = std::max(width_, column_[i] + 1);
    }
  }

  bool next(Record& record) override {
    std::string_view line;
    // Four rows in five are other tests (TREND, ALLELIC, DOM, REC), which are
    // not read: a line without the letters GENO anywhere cannot be a GENO
    // row (most lines are passed over so); the others are judged by their TEST field.
    while (reader_->nextWith("GENO", line)) {
      splitFields(line, false, fields_, width_);
      if (fields_.size() <= column_[4] || fields_[column_[4]] != "GENO") continue;
      if (fields_.size() < width_) malformed(where(), fmt::format("at least {} fields", width_), line);
      if (!fill(record)) continue;
      return true;
    }
    return false;
  }

  // Where the last line came from, for messages: "FILE:LINE".
  std::string where() const { return fmt::format("{}:{}", reader_->path(), reader_->lineNumber()); }
  std::size_t notInMap() const override { return notInMap_; }

 private:
  bool fill(Record& record) {
    record.name.assign(fields_[column_[1]]);
    if (map_) {
      const MarkerMap::Place place = map_->find(record.name, cursor_);
      if (!place.chr) {
        ++notInMap_;
        return false;
      }
      record.chr = *place.chr;
      record.rank = place.rank;
      record.pos = place.pos;
    } else {
      record.chr = chromosomeName(fields_[column_[0]]);
      record.rank = chromosomeRank(record.chr);
      record.pos = -1;
    }
    if (!inRegions(regions_, record.chr, record.pos)) return false;
    record.a1.assign(fields_[column_[2]]);
    record.a2.assign(fields_[column_[3]]);
    double cases[3];
    double controls[3];
    if (!parseTriple(fields_[column_[5]], cases)) malformed(where(), "AFF counts n11/n12/n22", fields_[column_[5]]);
    if (!parseTriple(fields_[column_[6]], controls)) {
      malformed(where(), "UNAFF counts n11/n12/n22", fields_[column_[6]]);
    }
    // n11 counts A1/A1 genotypes: two copies of a1.
    record.counts = {controls[2], controls[1], controls[0], cases[2], cases[1], cases[0]};
    return true;
  }

  std::unique_ptr<LineReader> reader_;
  const MarkerMap* map_;
  const std::vector<Region>& regions_;
  std::size_t notInMap_ = 0;
  std::size_t cursor_ = 0;
  std::size_t column_[7]{};
  std::size_t width_ = 0;
  std::vector<std::string_view> fields_;
};

// The tab-separated form, its columns found by their header names.
class TsvSource : public RecordSource {
 public:
  TsvSource(std::unique_ptr<LineReader> reader, const std::vector<std::string_view>& header,
            const TsvColumns& columns, const std::vector<Region>& regions)
      : reader_(std::move(reader)), regions_(regions) {
    for (std::size_t i = 0; i < 11; ++i) {
      column_[i] = columnOf(header, columns.names[i]);
      if (column_[i] == std::string::npos) {
        malformed(fmt::format("{}:1", reader_->path()), "a column named '" + columns.names[i] + "'",
                  "a header without it");
      }
      width_ = std::max(width_, column_[i] + 1);
    }
  }

  bool next(Record& record) override {
    std::string_view line;
    while (reader_->next(line)) {
      if (line.empty() || line.front() == '#') continue;
      splitFields(line, true, fields_);
      if (fields_.size() < width_) malformed(where(), fmt::format("at least {} tab-separated fields", width_), line);
      record.name.assign(fields_[column_[0]]);
      record.chr = chromosomeName(fields_[column_[1]]);
      record.rank = chromosomeRank(record.chr);
      const std::string_view pos = fields_[column_[2]];
      record.pos = -1;
      if (pos != "NA" && pos != "." && !parsePosition(pos, record.pos)) malformed(where(), "a position", pos);
      if (record.name.empty()) malformed(where(), "a marker name", "an empty field");
      if (!inRegions(regions_, record.chr, record.pos)) continue;
      record.a1.assign(fields_[column_[3]]);
      record.a2.assign(fields_[column_[4]]);
      for (std::size_t i = 0; i < 6; ++i) {
        if (!parseCount(fields_[column_[5 + i]], record.counts[i])) {
          malformed(where(), "a count (a finite number of at least 0)", fields_[column_[5 + i]]);
        }
      }
      return true;
    }
    return false;
  }

  // Where the last line came from, for messages: "FILE:LINE".
  std::string where() const { return fmt::format("{}:{}", reader_->path(), reader_->lineNumber()); }

 private:
  std::unique_ptr<LineReader> reader_;
  const std::vector<Region>& regions_;
  std::size_t column_[11]{};
  std::size_t width_ = 0;
  std::vector<std::string_view> fields_;
};

}  // namespace

int chromosomeRank(std::string_view name) {
  name = withoutPrefix(name);
  if (name == "X") return 23;
  if (name == "Y") return 24;
  if (name == "XY") return 25;
  if (name == "MT" || name == "M") return 26;
  int number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error == std::errc() && end == name.data() + name.size() && number >= 0 && number <= 26) return number;
  return 1000;
}

std::string chromosomeName(std::string_view name) {
  name = withoutPrefix(name);
  static const char* const kNamed[] = {"X", "Y", "XY", "MT"};
  const int rank = chromosomeRank(name);
  if (rank >= 23 && rank <= 26) return kNamed[rank - 23];
  if (rank < 23) return std::to_string(rank);
  return std::string(name);
}

bool parseTriple(std::string_view text, double* out) {
  // Three whole counts of 1 to 15 digits (as PLINK writes them) in one pass;
  // anything else is left to the general reading below.
  const char* p = text.data();
  const char* const end = p + text.size();
  for (int n = 0; n < 3; ++n) {
    const char* const start = p;
    std::uint64_t whole = 0;
    for (unsigned digit; p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
      whole = whole * 10 + digit;
    }
    if (p == start || p - start > 15 || (n < 2 ? p == end || *p != '/' : p != end)) break;
    out[n] = static_cast<double>(whole);
    if (n == 2) return true;
    ++p;
  }
  for (int i = 0; i < 3; ++i) {
    const std::size_t slash = i < 2 ? text.find('/') : text.size();
    if (slash == std::string_view::npos) return false;
    if (!parseCount(text.substr(0, slash), out[i])) return false;
    text.remove_prefix(i < 2 ? slash + 1 : slash);
  }
  return true;
}

void MarkerMap::add(std::string_view name, std::string_view chr, std::int64_t pos) {
  // A map lists a chromosome's markers together: the last name's index, kept.
  if (chromosomes_.empty() || chr != lastChr_) {
    const std::string canonical = chromosomeName(chr);
    lastIndex_ = static_cast<std::size_t>(std::find(chromosomes_.begin(), chromosomes_.end(), canonical) - chromosomes_.begin());
    if (lastIndex_ == chromosomes_.size()) {
      if (lastIndex_ > 65535) throw ScanError(ScanError::Kind::Data, "the map names more than 65535 chromosomes");
      chromosomes_.push_back(canonical);
      ranks_.push_back(chromosomeRank(canonical));
    }
    lastChr_.assign(chr);
  }
  const std::size_t index = lastIndex_;
  entries_.push_back(Entry{std::hash<std::string_view>{}(name), pos, static_cast<std::uint32_t>(names_.size()),
                           static_cast<std::uint16_t>(name.size()), static_cast<std::uint16_t>(index)});
  if (names_.size() + name.size() > UINT32_MAX) throw ScanError(ScanError::Kind::Data, "the map's names pass 4 GB");
  names_.append(name);
}

void MarkerMap::seal() {
  if (entries_.size() > UINT32_MAX) throw ScanError(ScanError::Kind::Data, "the map has more than 2^32 markers");
  // Sorted as (hash, entry) pairs side by side in memory: no reach into the
  // entries per comparison, and equal hashes stay in file order. The hashes
  // are spread evenly, so their top bits deal the pairs into buckets of about
  // 16 in order, each then sorted by insertion (by std::sort when crowded, as
  // by a name on many lines): the order of one std::sort, in a third of its
  // time for a million markers, all of it spent before any study is read.
  using Key = std::pair<std::uint64_t, std::uint32_t>;
  const std::size_t n = entries_.size();
  std::vector<Key> keys(n);
  const int bits = std::clamp(static_cast<int>(std::bit_width(n)) - 4, 1, 16);
  std::vector<std::uint32_t> bucketEnd((std::size_t{1} << bits) + 1);
  // The hashes are std::hash's, as wide as std::size_t (32 bits in WebAssembly).
  const auto bucketOf = [bits](std::uint64_t hash) {
    return static_cast<std::size_t>(hash >> (std::numeric_limits<std::size_t>::digits - bits));
  };
  for (const Entry& e : entries_) ++bucketEnd[bucketOf(e.hash) + 1];
  for (std::size_t b = 1; b < bucketEnd.size(); ++b) bucketEnd[b] += bucketEnd[b - 1];
  {
    std::vector<std::uint32_t> next(bucketEnd.begin(), bucketEnd.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      keys[next[bucketOf(entries_[i].hash)]++] = {entries_[i].hash, static_cast<std::uint32_t>(i)};
    }
  }
  for (std::size_t b = 0; b + 1 < bucketEnd.size(); ++b) {
    const auto first = keys.begin() + bucketEnd[b];
    const auto last = keys.begin() + bucketEnd[b + 1];
    if (last - first > 64) {
      // A crowded bucket: a name on many lines, or few markers.
      std::sort(first, last);
      continue;
    }
    for (auto it = first; it != last; ++it) {
      const Key key = *it;
      auto hole = it;
      for (; hole != first && key < *(hole - 1); --hole) *hole = *(hole - 1);
      *hole = key;
    }
  }
  index_.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) index_[i] = keys[i].second;
  // An entry whose name a later line repeats is never the one found: the
  // cursor must not stop at it either.
  superseded_.assign(entries_.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size() && keys[j].first == keys[i].first; ++j) {
      if (nameOf(entries_[keys[i].second]) == nameOf(entries_[keys[j].second])) {
        superseded_[keys[i].second] = true;
        break;
      }
    }
  }
}

MarkerMap::Place MarkerMap::find(std::string_view name, std::size_t& cursor) const {
  const Entry* found = nullptr;
  if (cursor < entries_.size() && !superseded_[cursor] && nameOf(entries_[cursor]) == name) {
    found = &entries_[cursor];
  } else {
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    auto it = std::lower_bound(index_.begin(), index_.end(), hash,
                               [this](std::uint32_t e, std::uint64_t h) { return entries_[e].hash < h; });
    // The last line of a name wins, as a later line of a .bim would.
    for (; it != index_.end() && entries_[*it].hash == hash; ++it) {
      if (nameOf(entries_[*it]) == name) found = &entries_[*it];
    }
    if (!found) return {};
  }
  cursor = static_cast<std::size_t>(found - entries_.data()) + 1;
  return Place{&chromosomes_[found->chr], ranks_[found->chr], found->pos};
}

MarkerMap readMap(const std::string& path) {
  LineReader reader(path);
  MarkerMap map;
  std::vector<std::string_view> fields;
  std::string_view line;
  while (reader.next(line)) {
    splitFields(line, false, fields);
    if (fields.empty()) continue;
    const auto where = [&] { return fmt::format("{}:{}", path, reader.lineNumber()); };
    if (fields.size() < 4) malformed(where(), "a .bim line (chromosome, marker, cM, position, alleles)", line);
    std::int64_t pos = 0;
    if (!parsePosition(fields[3], pos)) malformed(where(), "a position", fields[3]);
    if (fields[1].size() > 65535) malformed(where(), "a marker name of at most 65535 bytes", fields[1].substr(0, 20));
    map.add(fields[1], fields[0], pos);
  }
  map.seal();
  return map;
}

std::unique_ptr<RecordSource> openStudy(const std::string& path, const MarkerMap* map, const TsvColumns& columns,
                                        const std::vector<Region>& regions) {
  auto reader = std::make_unique<LineReader>(path);
  std::string_view line;
  while (reader->next(line) && line.empty()) {
  }
  if (line.empty()) malformed(fmt::format("{}:{}", path, reader->lineNumber()), "a header line", "an empty file");
  // The header line's views die at the next read: keep a copy.
  const std::string headerLine(line.substr(line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0));
  std::vector<std::string_view> header;
  splitFields(headerLine, false, header);
  const bool model = std::find(header.begin(), header.end(), "TEST") != header.end() &&
                     std::find(header.begin(), header.end(), "UNAFF") != header.end();
  if (model) return std::make_unique<ModelSource>(std::move(reader), header, map, regions);
  splitFields(headerLine, true, header);
  return std::make_unique<TsvSource>(std::move(reader), header, columns, regions);
}

RunWriter::RunWriter(const std::string& path) : path_(path) {
  file_ = openFile(path, "wb");
  if (!file_) {
    throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot create: {}", path, std::strerror(errno)));
  }
  std::fputs("marker\tchr\tpos\ta1\ta2\tctrl0\tctrl1\tctrl2\tcase0\tcase1\tcase2\n", file_);
}

RunWriter::~RunWriter() {
  if (file_) std::fclose(file_);
}

void RunWriter::write(const Record& r) {
  const std::string pos = r.pos < 0 ? std::string("NA") : std::to_string(r.pos);
  fmt::print(file_, "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", r.name, r.chr, pos, r.a1, r.a2, r.counts[0],
             r.counts[1], r.counts[2], r.counts[3], r.counts[4], r.counts[5]);
}

void RunWriter::close() {
  const bool failed = std::ferror(file_) != 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (failed || closed != 0) {
    throw ScanError(ScanError::Kind::Output, fmt::format("{}: cannot write: {}", path_, std::strerror(errno)));
  }
}

}  // namespace ploverix::scan::detail
