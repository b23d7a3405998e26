// Decoding UTF-8, malformed sequences included, and the columns of code points.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "unicode/unicode.h"

namespace ploverix::unicode {
namespace {

// Each case is decoded one code point at a time. The expected counts give one U+FFFD for each byte
// of every malformed sequence shown: the two-byte overlong gives 2, and the cut-short sequence
// also gives 2, not 1 for the whole sequence.
TEST(Unicode, DecodesAndReplacesMalformedSequences) {
  const struct {
    std::string text;
    std::u32string expected;
  } cases[] = {
      {"a\xC3\xA9", U"a\u00e9"},
      {"\xE6\x9D\x8E", U"\u674e"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xFF", U"\uFFFD"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},          // an overlong '/'
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xE6\x9D", U"\uFFFD\uFFFD"},          // cut short
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    std::u32string decoded;
    // next moves i past the bytes it consumed. The loop ends only because each call moves i
    // forward by at least one byte.
    for (std::size_t i = 0; i < c.text.size();) decoded += next(c.text, i);
    EXPECT_EQ(decoded, c.expected) << c.text;
  }
}

// Combining marks, zero-width space and the control U+0001 take 0 columns. CJK, Hangul, fullwidth
// forms and the emoji take 2. Halfwidth katakana and the soft hyphen take 1.
TEST(Unicode, Columns) {
  const struct {
    char32_t c;
    int columns;
  } cases[] = {{U'a', 1}, {U'\u00e9', 1}, {U'\u0301', 0}, {U'\u200b', 0}, {U'\u674e', 2}, {U'\uac00', 2},
               {U'\uff21', 2}, {U'\uff76', 1}, {U'\U0001F600', 2}, {U'\U00020000', 2}, {U'\x01', 0}, {U'\u00ad', 1}};
  for (const auto& c : cases) EXPECT_EQ(columns(c.c), c.columns) << static_cast<unsigned>(c.c);
  // U+674E counts 2 columns, the space 1 and "2010" 4, for a total of 7.
  EXPECT_EQ(displayWidth("\u674e 2010"), 7u);
  // The first U+674E fills 2 of the 3 columns, and the second would make 4, so the prefix stops
  // after one.
  EXPECT_EQ(prefixWithin("\u674e\u674e", 3), "\u674e");
  // The combining accent adds 0 columns, so it stays with its "e" within a 1-column prefix.
  EXPECT_EQ(prefixWithin("e\u0301x", 1), "e\u0301");
}

// The characters a reader refuses in names (labels, markers, chromosomes),
// found with their place; the direction marks right-to-left text needs pass.
TEST(Unicode, FindsHiddenControls) {
  // offset is the byte index where the character starts. column is its 1-based position counted in
  // code points, not display columns: after U+674E, which is 2 columns wide, U+202A is at column 2
  // and byte 3.
  const struct {
    std::string text;
    std::size_t offset;  // npos: none found
    std::size_t column;
    char32_t c;
    std::string_view name;
  } cases[] = {
      {"rs123", std::string::npos, 0, 0, ""},
      {"\xE2\x80\x8F\xD8\xB9 \xE2\x80\x8E\xD8\x9C", std::string::npos, 0, 0, ""},  // RLM, LRM, ALM
      {"\xE6\x9D\x8E\xC3\xA9", std::string::npos, 0, 0, ""},
      {"chr\x1B[31m1", 3, 4, 0x1B, "control character"},
      {"a\tb", 1, 2, U'\t', "control character"},
      {"x\x7F", 1, 2, 0x7F, "control character"},
      {"\xC3\xA9\xC2\x9B" "2J", 2, 2, 0x9B, "control character"},
      {"\xC2\x85", 0, 1, 0x85, "control character"},
      {"\xC2\x9F\xC2\xA0", 0, 1, 0x9F, "control character"},
      {"ab\xE2\x80\xA8", 2, 3, 0x2028, "line separator"},
      {"\xE2\x80\xA9", 0, 1, 0x2029, "paragraph separator"},
      {"\xE6\x9D\x8E\xE2\x80\xAA", 3, 2, 0x202A, "bidirectional control character"},
      {"1002\xE2\x80\xAE" "1", 4, 5, 0x202E, "bidirectional control character"},
      {"\xE2\x81\xA6", 0, 1, 0x2066, "bidirectional control character"},
      {"\xE2\x81\xA9x", 0, 1, 0x2069, "bidirectional control character"},
      {"\xE2\x81\xAA", std::string::npos, 0, 0, ""},  // U+206A, deprecated but inert
      {"\xFF\xC2", std::string::npos, 0, 0, ""},      // malformed bytes are the reader's to refuse
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<HiddenControl> found = findHiddenControl(c.text);
    ASSERT_EQ(found.has_value(), c.offset != std::string::npos);
    if (!found) continue;
    EXPECT_EQ(found->offset, c.offset);
    EXPECT_EQ(found->column, c.column);
    EXPECT_EQ(found->character, c.c);
    // hiddenControl gives the category name that a report would use for the character found.
    EXPECT_EQ(hiddenControl(found->character), c.name);
  }
  // The code point is written in uppercase hex with at least four digits, and with more when it
  // needs them, as in 1F600.
  EXPECT_EQ(codePoint(0x9B), "U+009B");
  EXPECT_EQ(codePoint(0x202E), "U+202E");
  EXPECT_EQ(codePoint(0x1F600), "U+1F600");
  EXPECT_EQ(codePoint(0), "U+0000");

  // Ordinary text, including printable non-ASCII, passes through unchanged. Each hidden control,
  // including tab, becomes <U+XXXX>, while a malformed byte such as \xFF is copied as it is.
  EXPECT_EQ(visible("plain \xE6\x9D\x8E.txt"), "plain \xE6\x9D\x8E.txt");
  EXPECT_EQ(visible("a\x1B[2Jb\xE2\x80\xAE" "c\xC2\x9B"), "a<U+001B>[2Jb<U+202E>c<U+009B>");
  EXPECT_EQ(visible("\t\xFF"), "<U+0009>\xFF");
}

}  // namespace
}  // namespace ploverix::unicode
