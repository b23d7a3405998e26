// Decoding UTF-8, malformed sequences included, and the columns of code points.
#include <string>

#include <gtest/gtest.h>

#include "unicode/unicode.h"

namespace ploverix::unicode {
namespace {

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
    for (std::size_t i = 0; i < c.text.size();) decoded += next(c.text, i);
    EXPECT_EQ(decoded, c.expected) << c.text;
  }
}

TEST(Unicode, Columns) {
  const struct {
    char32_t c;
    int columns;
  } cases[] = {{U'a', 1}, {U'\u00e9', 1}, {U'\u0301', 0}, {U'\u200b', 0}, {U'\u674e', 2}, {U'\uac00', 2},
               {U'\uff21', 2}, {U'\uff76', 1}, {U'\U0001F600', 2}, {U'\U00020000', 2}, {U'\x01', 0}, {U'\u00ad', 1}};
  for (const auto& c : cases) EXPECT_EQ(columns(c.c), c.columns) << static_cast<unsigned>(c.c);
  EXPECT_EQ(displayWidth("\u674e 2010"), 7u);
  EXPECT_EQ(prefixWithin("\u674e\u674e", 3), "\u674e");
  EXPECT_EQ(prefixWithin("e\u0301x", 1), "e\u0301");
}

}  // namespace
}  // namespace ploverix::unicode
