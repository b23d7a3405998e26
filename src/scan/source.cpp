// Reading the studies: the .model and TSV records, and the map.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "arguments/arguments.h"
#include "scan/internal.h"
#include "unicode/unicode.h"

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

// How a found text is shown in a message: quoted, cut after 60 bytes (at a
// character's start); "nothing" when empty.
std::string shown(std::string_view found) {
  if (found.empty()) return "nothing";
  std::size_t cut = std::min<std::size_t>(found.size(), 60);
  while (cut < found.size() && cut > 0 && (static_cast<unsigned char>(found[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(found.substr(0, cut)) + (cut < found.size() ? "...'" : "'");
}

[[noreturn]] void malformed(const std::string& where, const std::string& expected, std::string_view found) {
  throw ScanError(ScanError::Kind::Data, fmt::format("{}: expected {}, found {}", where, expected, shown(found)));
}

// "FILE:LINE:COL" of the byte `at` of the reader's last line, `line`
// (columns count characters from 1; `at` may be the line's end).
std::string located(const LineReader& reader, std::string_view line, const char* at) {
  std::size_t column = 1;
  for (const char* p = line.data(); p < at; ++p) column += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
  return fmt::format("{}:{}:{}", reader.path(), reader.lineNumber(), column);
}

// The located error of a line with a field too many or too few: at the
// first extra field, or just after the last one.
[[noreturn]] void wrongFieldCount(const LineReader& reader, std::string_view line,
                                  const std::vector<std::string_view>& fields, std::size_t expected,
                                  const char* separated) {
  const bool extra = fields.size() > expected;
  const char* at = extra ? fields[expected].data() : (fields.empty() ? line.data() : fields.back().data() + fields.back().size());
  throw ScanError(ScanError::Kind::Data,
                  fmt::format("{}: expected {} {}fields, as the header has, found {}{}", located(reader, line, at),
                              expected, separated, fields.size(), extra ? "" : " (a field is missing)"));
}

// Whether a line holds only printable ASCII, blanks and tabs: the lines of
// nearly every file, whose names need no look beyond their length. SSE2 16
// bytes at a time (a byte from 0x80 is negative as a signed one, so one
// comparison finds it and the controls below 0x20 together).
bool plainLine(std::string_view line) {
  const char* const p = line.data();
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i del = _mm_set1_epi8(0x7F);
  __m128i odd = _mm_setzero_si128();
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i below = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmplt_epi8(bytes, space));
    odd = _mm_or_si128(odd, _mm_or_si128(below, _mm_cmpeq_epi8(bytes, del)));
  }
  if (_mm_movemask_epi8(odd) != 0) return false;
#endif
  unsigned outside = 0;
  for (; i < line.size(); ++i) {
    const unsigned c = static_cast<unsigned char>(p[i]);
    outside |= static_cast<unsigned>(c - 0x20u >= 0x5Fu) & static_cast<unsigned>(c != '\t');
  }
  return outside == 0;
}

// A name field of a line and what it is (with its article), for checkNames.
struct Name {
  std::string_view field;
  const char* what;
};

// Refuses a marker name, chromosome code or allele longer than kLongestName
// bytes, or holding a character that would make it show as something other
// than it is (a control character, a bidirectional control, a line
// separator), at the field's or the character's column. The characters are
// looked at only in a line that is not plain.
void checkNames(const LineReader& reader, std::string_view line, std::initializer_list<Name> names) {
  const bool plain = plainLine(line);
  for (const Name& name : names) {
    if (name.field.size() > kLongestName) {
      throw ScanError(ScanError::Kind::Data,
                      fmt::format("{}: expected {} of at most {} bytes, found one of {} bytes",
                                  located(reader, line, name.field.data()), name.what, kLongestName, name.field.size()));
    }
    if (plain) continue;
    const std::optional<unicode::HiddenControl> hidden = unicode::findHiddenControl(name.field);
    if (!hidden) continue;
    throw ScanError(ScanError::Kind::Data,
                    fmt::format("{}: expected {} of characters that show as themselves, found {} {}",
                                located(reader, line, name.field.data() + hidden->offset), name.what,
                                unicode::hiddenControl(hidden->character), unicode::codePoint(hidden->character)));
  }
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

// A file read to its end without a line of `what` ("a header", "a marker"):
// an empty file said so in a sentence, a file of blank lines for what it holds.
[[noreturn]] void throwEmpty(const LineReader& reader, const char* what) {
  if (reader.lineNumber() == 0) {
    throw ScanError(ScanError::Kind::Data, fmt::format("{}: the file is empty (expected {} line)", reader.path(), what));
  }
  throw ScanError(ScanError::Kind::Data, fmt::format("{}: the file holds only blank lines ({}; expected {} line)",
                                                     reader.path(), reader.lineNumber(), what));
}

// The header line (the reader's last line) lacks the column `name`.
[[noreturn]] void missingColumn(const LineReader& reader, const std::string& name) {
  throw ScanError(ScanError::Kind::Data, fmt::format("{}:{}:1: expected a column named '{}' in the header, found none",
                                                     reader.path(), reader.lineNumber(), name));
}

// Whether a row's chromosome code names the map's chromosome (canonical).
bool sameChromosome(std::string_view code, const std::string& canonical) {
  if (code == canonical) return true;
  return chromosomeName(code) == canonical;
}

// What a count field should have held, by what was wrong with it: the
// reading of a count is the one every command shares.
const char* countExpected(arguments::CountFault fault) {
  switch (fault) {
    case arguments::CountFault::TooLarge: return "a count of at most 2^53 (9007199254740992)";
    case arguments::CountFault::OutOfRange: return "a count within the range of a double";
    case arguments::CountFault::None:
    case arguments::CountFault::Negative:
    case arguments::CountFault::Malformed: break;
  }
  return "a count (a finite number of at least 0)";
}

// The tests of a PLINK 1.9 .model file besides GENO: their rows are passed over.
bool otherModelTest(std::string_view test) {
  return test == "TREND" || test == "ALLELIC" || test == "DOM" || test == "REC";
}

// A PLINK 1.9 .model file: the GENO rows, AFF and UNAFF as n11/n12/n22 of A1.
class ModelSource : public RecordSource {
 public:
  ModelSource(std::unique_ptr<LineReader> reader, const std::vector<std::string_view>& header, const MarkerMap* map,
              const std::vector<Region>& regions, std::size_t notInMap)
      : reader_(std::move(reader)), map_(map), regions_(regions), fieldCount_(header.size()), notInMap_(notInMap) {
    const char* names[] = {"CHR", "SNP", "A1", "A2", "TEST", "AFF", "UNAFF"};
    for (std::size_t i = 0; i < 7; ++i) {
      column_[i] = columnOf(header, names[i]);
      if (column_[i] == std::string::npos) missingColumn(*reader_, names[i]);
    }
  }

  bool next(Record& record) override {
    std::string_view line;
    // Four rows in five are other tests (TREND, ALLELIC, DOM, REC), which are
    // not read: a line without the letters GENO anywhere is not a GENO row
    // (most lines are passed over so). A line with them has the header's
    // fields, and its TEST field names GENO (it is read) or another test (it
    // is passed over); anything else is an error.
    while (reader_->nextWith("GENO", line)) {
      splitFields(line, false, fields_);
      if (fields_.size() != fieldCount_) wrongFieldCount(*reader_, line, fields_, fieldCount_, "");
      const std::string_view test = fields_[column_[4]];
      if (test != "GENO") {
        if (otherModelTest(test)) continue;
        throw ScanError(ScanError::Kind::Data,
                        fmt::format("{}: expected GENO, TREND, ALLELIC, DOM or REC in the TEST column, found {}",
                                    located(*reader_, line, test.data()), shown(test)));
      }
      if (fill(line, record)) return true;
    }
    return false;
  }

  std::size_t notInMap() const override { return notInMap_; }

 private:
  // The record of a GENO row; false when it lies outside the map or the
  // regions (its counts are checked all the same).
  bool fill(std::string_view line, Record& record) {
    double cases[3];
    double controls[3];
    for (const auto& [field, out, name] : {std::tuple{column_[5], cases, "AFF"}, std::tuple{column_[6], controls, "UNAFF"}}) {
      if (!parseTriple(fields_[field], out)) {
        throw ScanError(ScanError::Kind::Data,
                        fmt::format("{}: expected {} counts n11/n12/n22 (whole numbers), found {}",
                                    located(*reader_, line, fields_[field].data()), name, shown(fields_[field])));
      }
    }
    record.origin = {reader_->lineOffset(), reader_->lineNumber(), notInMap_};
    const std::string_view chr = fields_[column_[0]];
    checkNames(*reader_, line,
               {{fields_[column_[1]], "a marker name"}, {chr, "a chromosome code"}, {fields_[column_[2]], "an allele"},
                {fields_[column_[3]], "an allele"}});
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
      // The map places the marker; a row that puts it on another chromosome
      // is left out of it (counted and listed), not moved without a word.
      record.conflict = !sameChromosome(chr, record.chr);
    } else {
      record.chr = chromosomeName(chr);
      record.rank = chromosomeRank(record.chr);
      record.pos = -1;
      record.conflict = false;
    }
    if (!inRegions(regions_, record.chr, record.pos)) return false;
    record.a1.assign(fields_[column_[2]]);
    record.a2.assign(fields_[column_[3]]);
    // n11 counts A1/A1 genotypes: two copies of a1.
    record.counts = {controls[2], controls[1], controls[0], cases[2], cases[1], cases[0]};
    return true;
  }

  std::unique_ptr<LineReader> reader_;
  const MarkerMap* map_;
  const std::vector<Region>& regions_;
  std::size_t fieldCount_;  // the header's
  std::size_t notInMap_;
  std::size_t cursor_ = 0;
  std::size_t column_[7]{};
  std::vector<std::string_view> fields_;
};

// The tab-separated form, its columns found by their header names.
class TsvSource : public RecordSource {
 public:
  TsvSource(std::unique_ptr<LineReader> reader, const std::vector<std::string_view>& header,
            const TsvColumns& columns, const std::vector<Region>& regions)
      : reader_(std::move(reader)), regions_(regions), fieldCount_(header.size()) {
    for (std::size_t i = 0; i < 11; ++i) {
      column_[i] = columnOf(header, columns.names[i]);
      if (column_[i] == std::string::npos) missingColumn(*reader_, columns.names[i]);
    }
  }

  // Every row is checked whole before the regions choose among them.
  bool next(Record& record) override {
    std::string_view line;
    while (reader_->next(line)) {
      if (line.empty() || line.front() == '#') continue;
      splitFields(line, true, fields_);
      if (fields_.size() != fieldCount_) wrongFieldCount(*reader_, line, fields_, fieldCount_, "tab-separated ");
      const auto field = [&](std::size_t i) { return fields_[column_[i]]; };
      const auto fail = [&](std::size_t i, const char* expected) {
        throw ScanError(ScanError::Kind::Data, fmt::format("{}: expected {}, found {}", located(*reader_, line, field(i).data()),
                                                           expected, field(i).empty() ? "an empty field" : shown(field(i))));
      };
      if (field(0).empty()) fail(0, "a marker name");
      if (field(1).empty()) fail(1, "a chromosome");
      const std::string_view pos = field(2);
      record.pos = -1;
      if (pos != "NA" && pos != "." && !parsePosition(pos, record.pos)) fail(2, "a position (a whole number, NA or .)");
      if (field(3).empty()) fail(3, "an allele (0 or . when missing)");
      if (field(4).empty()) fail(4, "an allele (0 or . when missing)");
      checkNames(*reader_, line,
                 {{field(0), "a marker name"}, {field(1), "a chromosome code"}, {field(3), "an allele"}, {field(4), "an allele"}});
      for (std::size_t i = 0; i < 6; ++i) {
        const arguments::CountFault fault = arguments::readCount(field(5 + i), record.counts[i]);
        if (fault != arguments::CountFault::None) fail(5 + i, countExpected(fault));
      }
      record.chr = chromosomeName(field(1));
      record.rank = chromosomeRank(record.chr);
      if (!inRegions(regions_, record.chr, record.pos)) continue;
      record.origin = {reader_->lineOffset(), reader_->lineNumber(), 0};
      record.name.assign(field(0));
      record.a1.assign(field(3));
      record.a2.assign(field(4));
      record.conflict = false;
      return true;
    }
    return false;
  }

 private:
  std::unique_ptr<LineReader> reader_;
  const std::vector<Region>& regions_;
  std::size_t fieldCount_;  // the header's
  std::size_t column_[11]{};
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
  if (error == std::errc() && end == name.data() + name.size() && number >= 1 && number <= 26) return number;
  // PLINK's code for a marker not placed on any chromosome comes last, as
  // PLINK sorts it.
  if (error == std::errc() && end == name.data() + name.size() && number == 0) return kUnplacedRank;
  return 1000;
}

std::string chromosomeName(std::string_view name) {
  name = withoutPrefix(name);
  static const char* const kNamed[] = {"X", "Y", "XY", "MT"};
  const int rank = chromosomeRank(name);
  if (rank >= 23 && rank <= 26) return kNamed[rank - 23];
  if (rank < 23) return std::to_string(rank);
  if (rank == kUnplacedRank) return "0";
  return std::string(name);
}

bool parseTriple(std::string_view text, double* out) {
  // Three whole counts of 1 to 16 digits, as PLINK writes them, in one pass:
  // each at most 2^53, so held exactly (the bound every command reads counts to).
  const char* p = text.data();
  const char* const end = p + text.size();
  for (int n = 0; n < 3; ++n) {
    const char* const start = p;
    std::uint64_t whole = 0;
    for (unsigned digit; p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
      whole = whole * 10 + digit;
    }
    if (p == start || p - start > 16 || (n < 2 ? p == end || *p != '/' : p != end)) return false;
    if (whole > (std::uint64_t{1} << 53)) return false;
    out[n] = static_cast<double>(whole);
    ++p;
  }
  return true;
}

void MarkerMap::add(std::string_view name, std::string_view chr, std::int64_t pos) {
  // A map lists a chromosome's markers together: the last name's index, kept.
  if (chromosomes_.empty() || chr != lastChr_) {
    const std::string canonical = chromosomeName(chr);
    // Found by a hash: an assembly may have tens of thousands of contigs.
    const auto [found, added] = chromosomeIndex_.try_emplace(canonical, chromosomes_.size());
    lastIndex_ = found->second;
    if (added) {
      if (lastIndex_ > 65535) {
        chromosomeIndex_.erase(found);
        throw ScanError(ScanError::Kind::Data, "the map names more than 65536 chromosomes");
      }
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
  bool any = false;
  while (reader.next(line)) {
    splitFields(line, false, fields);
    if (fields.empty()) continue;
    any = true;
    if (fields.size() != 6) {
      const bool extra = fields.size() > 6;
      const char* at = extra ? fields[6].data() : fields.back().data() + fields.back().size();
      throw ScanError(ScanError::Kind::Data,
                      fmt::format("{}: expected 6 fields (chromosome, marker, cM, position, allele 1, allele 2), "
                                  "found {}",
                                  located(reader, line, at), fields.size()));
    }
    std::int64_t pos = 0;
    if (!parsePosition(fields[3], pos)) {
      malformed(located(reader, line, fields[3].data()), "a position (a whole number)", fields[3]);
    }
    checkNames(reader, line, {{fields[0], "a chromosome code"}, {fields[1], "a marker name"}});
    try {
      map.add(fields[1], fields[0], pos);
    } catch (const ScanError& error) {
      // The map's own limits (its chromosomes, its size), at the line that passed them.
      throw ScanError(error.kind, fmt::format("{}: {}", located(reader, line, fields[0].data()), error.what()));
    }
  }
  if (!any) throwEmpty(reader, "a marker");
  map.seal();
  return map;
}

std::unique_ptr<RecordSource> openStudy(const std::string& file, const MarkerMap* map, const TsvColumns& columns,
                                        const std::vector<Region>& regions, const std::string& shownAs,
                                        std::size_t buffer, const Record::Origin* from) {
  auto reader = std::make_unique<LineReader>(file, shownAs, buffer);
  const std::string& path = reader->path();
  std::string_view line;
  while (reader->next(line) && line.empty()) {
  }
  if (line.empty()) throwEmpty(*reader, "a header");
  // The header line's views die at the next read: keep a copy.
  const std::string headerLine(line.substr(line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0));
  std::vector<std::string_view> header;
  splitFields(headerLine, false, header);
  const bool model = std::find(header.begin(), header.end(), "TEST") != header.end() &&
                     std::find(header.begin(), header.end(), "UNAFF") != header.end();
  if (model && !map) {
    // Without a map a .model marker has no position: a range of positions
    // would match none of them, whatever it covers.
    for (const Region& region : regions) {
      if (region.start != 0 || region.end != INT64_MAX) {
        throw ScanError(ScanError::Kind::Usage,
                        fmt::format("--region {}:{}-{} needs positions, which the .model file '{}' lacks: give --map "
                                    "FILE.bim (or --chr {} for the whole chromosome)",
                                    region.chromosome, region.start, region.end, path, region.chromosome));
      }
    }
  }
  // The header read and its columns found as at the first opening, the
  // reading goes on from the record's line.
  LineReader& lines = *reader;
  std::unique_ptr<RecordSource> source;
  if (model) {
    source = std::make_unique<ModelSource>(std::move(reader), header, map, regions,
                                           from ? static_cast<std::size_t>(from->notInMap) : 0);
  } else {
    splitFields(headerLine, true, header);
    source = std::make_unique<TsvSource>(std::move(reader), header, columns, regions);
  }
  if (from) lines.seek(from->offset, static_cast<std::size_t>(from->line - 1));
  return source;
}

}  // namespace ploverix::scan::detail
