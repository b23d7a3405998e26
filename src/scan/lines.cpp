// Lines of a study or map file, through zlib (which reads plain files as
// they are). A memory map of plain files, tried, saved no measurable time and
// would end the run with SIGBUS when another process cut the file short.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <zlib.h>

#include "scan/internal.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace ploverix::scan::detail {

namespace {

// A read lands in a buffer small enough to stay in the processor's cache
// until it is searched (kLargeReadBuffer, or less for many studies); zlib's
// own buffers are smaller still, so that it reads into this one directly
// rather than through a copy of its own.
constexpr std::size_t kLongestLine = 1 << 24;

#if defined(__x86_64__) && defined(__GNUC__)
// The wide searches below count the line ends they pass and find the start of
// the line they stop in only when they stop: a line start kept up to date on
// the way costs a branch per block that the processor cannot predict (a line
// is 60 to 100 bytes long). Each stops at the word (returned) or where fewer
// than one block plus w - 1 bytes are left (`p` then points there, and
// nullptr is returned); `lineStart` is set as findWord's below.
using WideSearch = const char* (*)(const char*& p, const char* stop, std::string_view word, std::size_t& lineEnds,
                                   const char*& lineStart);

// 64 bytes at a time, with AVX-512BW's compare masks.
[[gnu::target("avx512bw,popcnt")]] std::uint64_t lineEnds64(const char* p) {
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8('\n'));
}

// The byte after the last line end in [from, to); unchanged `lineStart` when there is none.
[[gnu::target("avx512bw,popcnt")]] void lastLineStart64(const char* from, const char* to, const char*& lineStart) {
  for (; to - from >= 64; to -= 64) {
    if (const std::uint64_t ends = lineEnds64(to - 64)) {
      lineStart = to - 64 + (64 - std::countl_zero(ends));
      return;
    }
  }
  for (; to > from; --to) {
    if (to[-1] == '\n') {
      lineStart = to;
      return;
    }
  }
}

[[gnu::target("avx512bw,popcnt")]] const char* findWord64(const char*& p, const char* stop, std::string_view word,
                                                          std::size_t& lineEnds, const char*& lineStart) {
  const char* const from = p;
  const std::size_t w = word.size();
  for (;;) {
    // The blocks up to one with a candidate: no call inside this loop, which
    // would send the vectors to the stack around it.
    const __m512i newline = _mm512_set1_epi8('\n');
    const __m512i first = _mm512_set1_epi8(word.front());
    const __m512i last = _mm512_set1_epi8(word.back());
    std::uint64_t ends = 0;
    std::uint64_t starts = 0;
    std::size_t passed = 0;
    for (; static_cast<std::size_t>(stop - p) >= 64 + w - 1; p += 64) {
      const __m512i bytes = _mm512_loadu_si512(p);
      ends = _mm512_cmpeq_epi8_mask(bytes, newline);
      starts = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(bytes, first), _mm512_loadu_si512(p + w - 1), last);
      if (starts) break;
      passed += static_cast<std::size_t>(std::popcount(ends));
    }
    lineEnds += passed;
    if (!starts) break;
    while (starts && std::string_view(p + std::countr_zero(starts), w) != word) starts &= starts - 1;
    if (starts) {
      const std::uint64_t before = ends & ((std::uint64_t{1} << std::countr_zero(starts)) - 1);
      lineEnds += static_cast<std::size_t>(std::popcount(before));
      if (before) {
        lineStart = p + (64 - std::countl_zero(before));
      } else {
        lastLineStart64(from, p, lineStart);
      }
      return p + std::countr_zero(starts);
    }
    lineEnds += static_cast<std::size_t>(std::popcount(ends));
    p += 64;
  }
  lastLineStart64(from, p, lineStart);
  return nullptr;
}

// 32 bytes at a time, with AVX2 (nearly every x86-64 of the last decade).
[[gnu::target("avx2,popcnt")]] std::uint32_t lineEnds32(const char* p) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8('\n'))));
}

[[gnu::target("avx2,popcnt")]] void lastLineStart32(const char* from, const char* to, const char*& lineStart) {
  for (; to - from >= 32; to -= 32) {
    if (const std::uint32_t ends = lineEnds32(to - 32)) {
      lineStart = to - 32 + (32 - std::countl_zero(ends));
      return;
    }
  }
  for (; to > from; --to) {
    if (to[-1] == '\n') {
      lineStart = to;
      return;
    }
  }
}

[[gnu::target("avx2,popcnt")]] const char* findWord32(const char*& p, const char* stop, std::string_view word,
                                                      std::size_t& lineEnds, const char*& lineStart) {
  const char* const from = p;
  const std::size_t w = word.size();
  for (;;) {
    // As findWord64.
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i first = _mm256_set1_epi8(word.front());
    const __m256i last = _mm256_set1_epi8(word.back());
    std::uint32_t ends = 0;
    std::uint32_t starts = 0;
    std::size_t passed = 0;
    for (; static_cast<std::size_t>(stop - p) >= 32 + w - 1; p += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i lastBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + w - 1));
      ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, newline)));
      starts = static_cast<std::uint32_t>(_mm256_movemask_epi8(
          _mm256_and_si256(_mm256_cmpeq_epi8(bytes, first), _mm256_cmpeq_epi8(lastBytes, last))));
      if (starts) break;
      passed += static_cast<std::size_t>(std::popcount(ends));
    }
    lineEnds += passed;
    if (!starts) break;
    while (starts && std::string_view(p + std::countr_zero(starts), w) != word) starts &= starts - 1;
    if (starts) {
      const std::uint32_t before = ends & ((std::uint32_t{1} << std::countr_zero(starts)) - 1);
      lineEnds += static_cast<std::size_t>(std::popcount(before));
      if (before) {
        lineStart = p + (32 - std::countl_zero(before));
      } else {
        lastLineStart32(from, p, lineStart);
      }
      return p + std::countr_zero(starts);
    }
    lineEnds += static_cast<std::size_t>(std::popcount(ends));
    p += 32;
  }
  lastLineStart32(from, p, lineStart);
  return nullptr;
}

std::atomic<std::size_t> searchLimit{64};

// The widest search this processor (and its operating system) supports, up
// to the limit; nullptr without AVX2.
WideSearch wideSearch() {
  static const bool has64 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("popcnt");
  static const bool has32 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  const std::size_t limit = searchLimit.load(std::memory_order_relaxed);
  if (has64 && limit >= 64) return &findWord64;
  if (has32 && limit >= 32) return &findWord32;
  return nullptr;
}
#else
std::atomic<std::size_t> searchLimit{64};
#endif

// Where the first `word` lies in [from, stop), the line ends before it
// counted into `lineEnds` and the byte after the last of them kept in
// `lineStart`; nullptr when none lies there (then all of them counted).
const char* findWord(const char* from, const char* stop, std::string_view word, std::size_t& lineEnds,
                     const char*& lineStart) {
  const std::size_t w = word.size();
  const char* p = from;
#if defined(__x86_64__) && defined(__GNUC__)
  if (const WideSearch wide = wideSearch()) {
    if (const char* found = wide(p, stop, word, lineEnds, lineStart)) return found;
  }
#endif
#ifdef __SSE2__
  if (searchLimit.load(std::memory_order_relaxed) >= 16) {
    // 16 bytes at a time: a bit per byte for the line ends and for the places
    // where the word's first and last letters stand at the word's distance;
    // those few places are then compared whole.
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i first = _mm_set1_epi8(word.front());
    const __m128i last = _mm_set1_epi8(word.back());
    for (; static_cast<std::size_t>(stop - p) >= 16 + w - 1; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i lastBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + w - 1));
      const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
      auto starts = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(lastBytes, last))));
      while (starts && std::string_view(p + std::countr_zero(starts), w) != word) starts &= starts - 1;
      // The line ends before the word's start (all of them when there is none).
      unsigned before = starts ? ends & ((1u << std::countr_zero(starts)) - 1) : ends;
      if (before) lineStart = p + (31 - std::countl_zero(before)) + 1;
      for (; before; before &= before - 1) ++lineEnds;  // one or two: no popcount instruction needed
      if (starts) return p + std::countr_zero(starts);
    }
  }
#endif
  for (; p < stop; ++p) {
    if (*p == '\n') {
      ++lineEnds;
      lineStart = p + 1;
    } else if (static_cast<std::size_t>(stop - p) >= w && std::string_view(p, w) == word) {
      return p;
    }
  }
  return nullptr;
}

}  // namespace

void limitSearchWidth(std::size_t bytes) { searchLimit.store(bytes, std::memory_order_relaxed); }

LineReader::LineReader(const std::string& path, const std::string& shownAs, std::size_t buffer)
    : path_(shownAs.empty() ? path : shownAs) {
  buffer_.resize(std::max<std::size_t>(buffer, 4096));
  data_ = buffer_.data();
  errno = 0;
  file_ = openGzip(path, "rb");
  if (!file_) {
    throw ScanError(ScanError::Kind::Input,
                    fmt::format("{}: cannot open: {}", path_, errno ? std::strerror(errno) : "out of memory"));
  }
  gzbuffer(static_cast<gzFile>(file_), static_cast<unsigned>(buffer_.size() / 4));
}

LineReader::~LineReader() {
  if (file_) gzclose_r(static_cast<gzFile>(file_));
}

// The unread bytes from the buffer's start are one unfinished line; past
// kLongestLine it is an error at the column of its first byte beyond.
void LineReader::checkLength(std::size_t unread) const {
  if (unread >= kLongestLine) {
    std::size_t column = 1;
    for (std::size_t i = 0; i < kLongestLine; ++i) column += (static_cast<unsigned char>(buffer_[i]) & 0xC0) != 0x80;
    throw ScanError(ScanError::Kind::Data, fmt::format("{}:{}:{}: expected a line of at most {} bytes, found a longer one",
                                                       path_, line_ + 1, column, kLongestLine));
  }
}

bool LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    bufferOffset_ += begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    checkLength(end_);
    buffer_.resize(buffer_.size() * 2);
    data_ = buffer_.data();
  }
  const int got = gzread(static_cast<gzFile>(file_), buffer_.data() + end_, static_cast<unsigned>(buffer_.size() - end_));
  if (got < 0) {
    int code = 0;
    const char* message = gzerror(static_cast<gzFile>(file_), &code);
    throw ScanError(ScanError::Kind::Input, fmt::format("{}: cannot read: {}", path_,
                                                        code == Z_ERRNO ? std::strerror(errno) : message));
  }
  if (got == 0) {
    // A gzip stream cut short ends like a file, with an error beside it.
    int code = Z_OK;
    const char* message = gzerror(static_cast<gzFile>(file_), &code);
    if (code != Z_OK && code != Z_STREAM_END) {
      throw ScanError(ScanError::Kind::Input, fmt::format("{}: cannot read: {}", path_, message));
    }
    eof_ = true;
  }
  // A file with CR line ends (old Mac OS), or a mix: the first read decides
  // whether lone CRs are looked for at all, so that a file of LF ends is
  // not searched twice.
  const std::size_t from = end_ > 0 && buffer_[end_ - 1] == '\r' ? end_ - 1 : end_;
  end_ += static_cast<std::size_t>(got);
  if (firstRead_) {
    firstRead_ = false;
    returns_ = std::memchr(buffer_.data() + from, '\r', end_ - from) != nullptr;
  }
  if (returns_) endLoneReturns(from);
  return got > 0;
}

// Makes each CR in [from, end_) that no LF follows an LF. A CR last in the
// buffer waits for the next read, which shows what follows it (at the end
// of the file, next() drops it as a line's last byte).
void LineReader::endLoneReturns(std::size_t from) {
  char* const data = buffer_.data();
  for (char* p = data + from; (p = static_cast<char*>(std::memchr(p, '\r', end_ - static_cast<std::size_t>(p - data)))) != nullptr; ++p) {
    if (p + 1 == data + end_) break;
    if (p[1] != '\n') *p = '\n';
  }
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    const char* start = data_ + begin_;
    const void* newline = begin_ < end_ ? std::memchr(start, '\n', end_ - begin_) : nullptr;
    lineOffset_ = bufferOffset_ + begin_;
    if (newline) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
      begin_ += length + 1;
      if (length > 0 && start[length - 1] == '\r') --length;
      line = std::string_view(start, length);
      ++line_;
      return true;
    }
    if (eof_ || !fill()) {
      lineOffset_ = bufferOffset_ + begin_;
      if (begin_ == end_) return false;
      // The last line without its end.
      std::size_t length = end_ - begin_;
      const char* last = data_ + begin_;
      begin_ = end_;
      if (length > 0 && last[length - 1] == '\r') --length;
      line = std::string_view(last, length);
      ++line_;
      return true;
    }
  }
}

void LineReader::seek(std::uint64_t offset, std::size_t line) {
  line_ = line;
  if (offset >= bufferOffset_ && offset <= bufferOffset_ + end_) {
    begin_ = static_cast<std::size_t>(offset - bufferOffset_);
    return;
  }
  // The line ends already found are kept (`returns_`: the first read of the
  // file decided how its lone CRs are taken).
  errno = 0;
  const auto file = static_cast<gzFile>(file_);
  bool moved = false;
  if (offset <= static_cast<std::uint64_t>(std::numeric_limits<z_off_t>::max())) {
    moved = gzseek(file, static_cast<z_off_t>(offset), SEEK_SET) == static_cast<z_off_t>(offset);
  } else if (gzrewind(file) == 0) {
    // Past what zlib's offsets hold (2 GB where a long has 32 bits): the
    // bytes before are read and dropped.
    std::uint64_t left = offset;
    int got = 1;
    while (left > 0 && (got = gzread(file, buffer_.data(), static_cast<unsigned>(std::min<std::uint64_t>(left, buffer_.size())))) > 0) {
      left -= static_cast<std::uint64_t>(got);
    }
    moved = left == 0;
  }
  if (!moved) {
    int code = 0;
    const char* message = gzerror(file, &code);
    throw ScanError(ScanError::Kind::Input, fmt::format("{}: cannot read again from byte {}: {}", path_, offset,
                                                        code == Z_ERRNO || code == Z_OK ? std::strerror(errno) : message));
  }
  bufferOffset_ = offset;
  begin_ = end_ = 0;
  eof_ = false;
}

}  // namespace ploverix::scan::detail

namespace ploverix::scan::detail {

bool LineReader::nextWith(std::string_view word, std::string_view& line) {
  for (;;) {
    const char* start = data_ + begin_;
    std::size_t lineEnds = 0;
    const char* lineStart = start;
    const char* found = begin_ < end_ ? findWord(start, data_ + end_, word, lineEnds, lineStart) : nullptr;
    if (!found && eof_) {
      // The rest holds no word: its lines, the last perhaps without its end, are passed.
      line_ += lineEnds + (data_ + end_ > lineStart ? 1 : 0);
      begin_ = end_;
      return false;
    }
    // The lines before the word's line are passed (without the word, the
    // unfinished last line is kept: the word may begin at its end).
    line_ += lineEnds;
    begin_ += static_cast<std::size_t>(lineStart - start);
    if (found && (eof_ || std::memchr(found, '\n', static_cast<std::size_t>(data_ + end_ - found)))) return next(line);
    fill();  // at the end of the file, eof_ is set
  }
}

}  // namespace ploverix::scan::detail
