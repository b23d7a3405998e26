// Feeds arbitrary bytes to the scan's study readers (.model or TSV, chosen by
// the header line) and reads every record twice: with the widest search for
// GENO rows this processor has and with the byte-by-byte one. Both readings
// must give the same records and end the same way (at the end, or with the
// same located error); a crash, a sanitizer report, another exception or two
// different readings is a fault. The first byte picks the line ends (as
// given, or every LF made CR LF) and whether the bytes are repeated until
// the file passes the reader's 256 KB buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scan/internal.h"

namespace {

using namespace ploverix::scan;
using namespace ploverix::scan::detail;

struct Reading {
  std::vector<Record> records;
  std::string error;  // empty when the file was read to its end
};

bool same(const Record& a, const Record& b) {
  return a.name == b.name && a.chr == b.chr && a.rank == b.rank && a.pos == b.pos && a.a1 == b.a1 && a.a2 == b.a2 &&
         a.counts == b.counts;
}

Reading readAll(const std::string& path, std::size_t width) {
  limitSearchWidth(width);
  Reading reading;
  const std::vector<Region> regions;
  try {
    const auto source = openStudy(path, nullptr, TsvColumns{}, regions);
    for (Record record; source->next(record);) {
      if (reading.records.size() < 100000) reading.records.push_back(record);
    }
  } catch (const ScanError& error) {
    reading.error = error.what();
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 1) {
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    text = crlf;
  }
  if ((mode & 2) && !text.empty()) {
    const std::string once = text;
    while (text.size() < (300 << 10)) text += once;
  }
  static const std::string path = "/tmp/ploverix-fuzz-scan-" + std::to_string(::getpid()) + ".txt";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  const Reading wide = readAll(path, 64);
  const Reading narrow = readAll(path, 1);
  limitSearchWidth(64);
  if (wide.error != narrow.error || wide.records.size() != narrow.records.size()) std::abort();
  for (std::size_t i = 0; i < wide.records.size(); ++i) {
    if (!same(wide.records[i], narrow.records[i])) std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
