// Decoding UTF-8 and the widths of code points, from the generated tables.
#include "unicode/unicode.h"

#include <algorithm>

#include "unicode/tables.h"

namespace ploverix::unicode {

namespace {

template <std::size_t N>
bool inRanges(const std::array<tables::Range, N>& ranges, char32_t c) {
  // Binary search needs `ranges` sorted by `first`: upper_bound finds the first range starting
  // after c, so only the range before it can hold c, and `last` is inclusive.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t value, const tables::Range& r) { return value < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

}  // namespace

char32_t next(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // The length a lead byte announces, its payload bits and the smallest code
  // point that needs that length (shorter encodings are malformed).
  std::size_t length = 0;
  char32_t c = 0;
  char32_t smallest = 0;
  // Leads 0x80 to 0xC1 and 0xF5 to 0xFF set no length, so they fall to U+FFFD below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, smallest = 0x10000;
  }
  // A sequence cut short by the end of the text is malformed too.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    c = c << 6 | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
  // surrogates.
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    // Advancing a single byte lets the next call resynchronise on the byte after the bad lead.
    ++i;
    return 0xFFFD;
  }
  i += length;
  return c;
}

bool wide(char32_t c) { return inRanges(tables::kWide, c); }

bool zeroWidth(char32_t c) { return inRanges(tables::kZeroWidth, c); }

int columns(char32_t c) {
  // C0 and C1 controls and DEL take no column, whatever the tables say.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (zeroWidth(c)) return 0;
  return wide(c) ? 2 : 1;
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) width += static_cast<std::size_t>(columns(next(text, i)));
  return width;
}

std::string_view prefixWithin(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    const auto w = static_cast<std::size_t>(columns(next(text, j)));
    // Stops at the first code point that would overflow, so zero-width marks after the last
    // fitting character are still kept.
    if (used + w > width) break;
    used += w;
    i = j;
  }
  return text.substr(0, i);
}

std::string_view hiddenControl(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "control character";
  if (c == 0x2028) return "line separator";
  if (c == 0x2029) return "paragraph separator";
  if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return "bidirectional control character";
  return {};
}

std::optional<HiddenControl> findHiddenControl(std::string_view text) {
  std::size_t column = 1;
  // Each call to next counts one column, so every malformed byte counts as its own column.
  for (std::size_t i = 0; i < text.size(); ++column) {
    const std::size_t start = i;
    const char32_t c = next(text, i);
    if (!hiddenControl(c).empty()) return HiddenControl{start, column, c};
  }
  return std::nullopt;
}

std::string codePoint(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // Pads to four digits: 0x1B gives "001B", 0x1F600 gives "1F600".
  for (; c != 0 || digits.size() < 4; c >>= 4) digits.insert(digits.begin(), kDigits[c & 15]);
  return "U+" + digits;
}

std::string visible(std::string_view text) {
  std::string shown;
  std::size_t copied = 0;  // text[0, copied) is in `shown`
  while (const std::optional<HiddenControl> found = findHiddenControl(text.substr(copied))) {
    // The offset found is relative to the remainder searched, so it is shifted by what was already
    // copied.
    const std::size_t at = copied + found->offset;
    shown.append(text.substr(copied, at - copied));
    shown += "<" + codePoint(found->character) + ">";
    std::size_t past = at;
    // Skips all the bytes of the hidden character, which is at least one.
    next(text, past);
    copied = past;
  }
  shown.append(text.substr(copied));
  return shown;
}

}  // namespace ploverix::unicode
