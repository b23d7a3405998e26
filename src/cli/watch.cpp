// The study file's bytes watched as they arrive (see InputWatch in internal.h).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/internal.h"

namespace ploverix::cli {

void InputWatch::see(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte == '\n') {
      ++line_;
      column_ = 0;
      bytes_ = 0;
      continue;
    }
    if ((byte & 0xC0) != 0x80) ++column_;  // a character starts here
    if (byte == 0) throw InputError(name_, line(), column_, "a field or a separator", "control character 0x00");
    if (++bytes_ > kLongestLine) {
      throw InputError(name_, line(), 0, fmt::format("a line of at most {} bytes", kLongestLine), "a longer one");
    }
  }
}

int InputWatch::line() const {
  return line_ > std::numeric_limits<int>::max() ? 0 : static_cast<int>(line_);
}

}  // namespace ploverix::cli
