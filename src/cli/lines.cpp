// The lines of a study file, read by chunks: a window of whole lines at a
// time, so that the memory of a read does not grow with the file, and a NUL
// byte or an endless line ends the read as soon as it arrives.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/internal.h"

namespace ploverix::cli {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The number of characters (UTF-8 code points) in `bytes`.
std::int64_t characters(std::string_view bytes) {
  return std::count_if(bytes.begin(), bytes.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

LineSource::LineSource(std::string_view text, std::string where) : where_(std::move(where)), text_(text) {
  if (text_.starts_with(kByteOrderMark)) text_.remove_prefix(kByteOrderMark.size());
  check(text_);
}

bool LineSource::next(std::vector<std::string_view>& lines, std::int64_t& first) {
  lines.clear();
  first = lines_ + 1;
  if (descriptor_ < 0) {
    if (handedText_) {
      if (fault_) throw *fault_;
      return false;
    }
    handedText_ = true;
    split(fault_ ? text_.substr(0, lineStart_) : text_, lines, !fault_);
    if (lines.empty() && fault_) throw *fault_;
  } else {
    if (fault_) throw *fault_;
    fill();
    std::string_view window(buffer_.data(), complete_);
    split(window, lines, ended_ && !fault_);
    if (lines.empty() && fault_) throw *fault_;
  }
  lines_ += static_cast<std::int64_t>(lines.size());
  return !lines.empty();
}

// Splits `text` at its line ends (a CR before LF belongs to the line end);
// `last`: the text after the last line end is a line too.
void LineSource::split(std::string_view text, std::vector<std::string_view>& lines, bool last) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (!last) break;
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
}

// Drops the lines handed out, then reads until the buffer holds a window's
// worth of whole lines, the input ends, or a fault is met (which stops the
// read: the lines before the faulty one are still handed out).
void LineSource::fill() {
  buffer_.erase(0, complete_);
  complete_ = 0;
  scanned_ = 0;
  const auto lastEnd = [this] {
    const std::size_t at = buffer_.rfind('\n');
    return at == std::string::npos ? 0 : at + 1;
  };
  lineEnds_ = 0;
  while (!ended_ && !fault_) {
    complete_ = lastEnd();
    if (complete_ >= kWindow) return;
    const std::size_t used = buffer_.size();
    buffer_.resize(used + kChunk);
    std::size_t got = 0;
    try {
      got = read_(buffer_.data() + used, kChunk);
    } catch (...) {
      buffer_.resize(used);
      throw;
    }
    buffer_.resize(used + got);
    if (got == 0) ended_ = true;
    if (!markChecked_) {
      if (buffer_.size() < kByteOrderMark.size() && !ended_) continue;  // too few bytes to tell yet
      if (std::string_view(buffer_).starts_with(kByteOrderMark)) buffer_.erase(0, kByteOrderMark.size());
      markChecked_ = true;
    }
    check(buffer_);
  }
  complete_ = fault_ ? lineStart_ : buffer_.size();
}

// Looks at the bytes of `bytes` (the window or the text) beyond the last look
// for a NUL byte and for a line beyond kLongestLine, noting the first as the
// fault.
void LineSource::check(std::string_view bytes) {
  if (scanned_ == 0) lineStart_ = 0;
  for (std::size_t i = scanned_; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      lineStart_ = i + 1;
      ++lineEnds_;
      continue;
    }
    if (c == '\0') {
      const std::int64_t column = characters(bytes.substr(lineStart_, i + 1 - lineStart_));
      fault_.emplace(where_, lines_ + lineEnds_ + 1, column, "a field or a separator", "control character 0x00");
      break;
    }
    if (i - lineStart_ >= kLongestLine) {
      fault_.emplace(where_, lines_ + lineEnds_ + 1, 0, fmt::format("a line of at most {} bytes", kLongestLine),
                     "a longer one");
      break;
    }
  }
  scanned_ = bytes.size();
}

}  // namespace ploverix::cli
