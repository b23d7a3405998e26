// Lines of a study or map file, through zlib (which reads plain files as
// they are). A memory map of plain files, tried, saved no measurable time and
// would end the run with SIGBUS when another process cut the file short.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kLongestLine = 1 << 24;

#if defined(__x86_64__) && defined(__GNUC__)
// findWord's search 32 bytes at a time, on processors with AVX2 (nearly every
// x86-64 of the last decade): the same masks as the 16-byte search below,
// twice as wide. Stops at the word (returned) or where fewer than 32 + w - 1
// bytes are left (`p` then points there, and nullptr is returned).
[[gnu::target("avx2")]] const char* findWordWide(const char*& p, const char* stop, std::string_view word,
                                                 std::size_t& lineEnds, const char*& lineStart) {
  const std::size_t w = word.size();
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i first = _mm256_set1_epi8(word.front());
  const __m256i last = _mm256_set1_epi8(word.back());
  for (; static_cast<std::size_t>(stop - p) >= 32 + w - 1; p += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i lastBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + w - 1));
    const auto ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, newline)));
    auto starts = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(bytes, first), _mm256_cmpeq_epi8(lastBytes, last))));
    while (starts && std::string_view(p + std::countr_zero(starts), w) != word) starts &= starts - 1;
    const std::uint32_t before =
        starts ? ends & static_cast<std::uint32_t>((std::uint64_t{1} << std::countr_zero(starts)) - 1) : ends;
    if (before) lineStart = p + (31 - std::countl_zero(before)) + 1;
    lineEnds += static_cast<std::size_t>(std::popcount(before));
    if (starts) return p + std::countr_zero(starts);
  }
  return nullptr;
}

bool wideVectors() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}
#endif

// Where the first `word` lies in [from, stop), the line ends before it
// counted into `lineEnds` and the byte after the last of them kept in
// `lineStart`; nullptr when none lies there (then all of them counted).
const char* findWord(const char* from, const char* stop, std::string_view word, std::size_t& lineEnds,
                     const char*& lineStart) {
  const std::size_t w = word.size();
  const char* p = from;
#if defined(__x86_64__) && defined(__GNUC__)
  if (wideVectors()) {
    if (const char* found = findWordWide(p, stop, word, lineEnds, lineStart)) return found;
  }
#endif
#ifdef __SSE2__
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

LineReader::LineReader(const std::string& path) : path_(path) {
  buffer_.resize(kBufferSize);
  data_ = buffer_.data();
  errno = 0;
  file_ = openGzip(path, "rb");
  if (!file_) {
    throw ScanError(ScanError::Kind::Input,
                    fmt::format("{}: cannot open: {}", path, errno ? std::strerror(errno) : "out of memory"));
  }
  gzbuffer(static_cast<gzFile>(file_), 1 << 18);
}

LineReader::~LineReader() {
  if (file_) gzclose_r(static_cast<gzFile>(file_));
}

void LineReader::checkLength(std::size_t unread) const {
  if (unread >= kLongestLine) {
    throw ScanError(ScanError::Kind::Data, fmt::format("{}:{}: expected a line of at most {} bytes, found a longer one",
                                                       path_, line_ + 1, kLongestLine));
  }
}

bool LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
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
  end_ += static_cast<std::size_t>(got);
  return got > 0;
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    const char* start = data_ + begin_;
    const void* newline = begin_ < end_ ? std::memchr(start, '\n', end_ - begin_) : nullptr;
    if (newline) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
      begin_ += length + 1;
      if (length > 0 && start[length - 1] == '\r') --length;
      line = std::string_view(start, length);
      ++line_;
      return true;
    }
    if (eof_ || !fill()) {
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
