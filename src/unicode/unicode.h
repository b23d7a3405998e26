// Characters of UTF-8 text and the room they take: columns of a terminal
// (East Asian wide and full-width characters two, combining marks and format
// characters none, the rest one), as the text report and the figures need.
// Standard library only; never throws.
#pragma once

#include <cstddef>
#include <string_view>

namespace ploverix::unicode {

// The code point starting at text[i], advancing i past it (at least one
// byte). A malformed or truncated sequence gives U+FFFD and advances one byte.
// Expects i < text.size().
char32_t next(std::string_view text, std::size_t& i);

// East Asian Width W or F (CJK ideographs, kana, Hangul, full-width forms,
// wide emoji).
bool wide(char32_t c);

// A combining mark or format character: drawn on or within its neighbours.
bool zeroWidth(char32_t c);

// Terminal columns of a code point: 0, 1 or 2 (control characters 0).
int columns(char32_t c);

// Terminal columns of UTF-8 text: the sum over its code points.
std::size_t displayWidth(std::string_view text);

// The longest prefix of `text`, cut at a code point boundary, that takes at
// most `width` columns.
std::string_view prefixWithin(std::string_view text, std::size_t width);

}  // namespace ploverix::unicode
