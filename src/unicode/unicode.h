// Characters of UTF-8 text and the room they take: columns of a terminal
// (East Asian wide and full-width characters two, combining marks and format
// characters none, the rest one), as the text report and the figures need.
// Standard library only; never throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

// Characters that make text show something other than what it holds: the
// C0 and C1 controls and DEL (a terminal takes ESC and CSI, U+009B, as the
// start of a command), the line and paragraph separators U+2028 and U+2029,
// and the bidirectional embeddings, overrides and isolates U+202A to U+202E
// and U+2066 to U+2069 (which reorder the characters after them). The
// marks U+200E, U+200F and U+061C, which only set the direction of the
// characters beside them, are not among them. Tab is: callers that take a
// tab as a separator check for it first.
// Returns what such a character is called in a message ("control character",
// "bidirectional control character", "line separator"), or an empty view.
std::string_view hiddenControl(char32_t c);

// Where the first character of `text` that hiddenControl names starts.
struct HiddenControl {
  std::size_t offset = 0;  // in bytes
  std::size_t column = 1;  // in code points, from 1
  char32_t character = 0;
};

// The first such character in UTF-8 `text` (malformed bytes are not one:
// checking UTF-8 is the reader's task), or nothing. For names a reader takes
// in (labels, marker and chromosome names), to be refused with their place.
std::optional<HiddenControl> findHiddenControl(std::string_view text);

// "U+009B": a code point as messages show it (at least four hex digits).
std::string codePoint(char32_t c);

// `text` with each character hiddenControl names written as "<U+001B>", for
// names that cannot be refused (a file's) wherever a report or a message
// shows them. Malformed bytes are left as they are.
std::string visible(std::string_view text);

}  // namespace ploverix::unicode
