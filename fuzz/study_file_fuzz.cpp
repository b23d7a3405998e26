// Feeds arbitrary bytes to the study-file reader of the command line. The
// first byte chooses the shape and columns asked for (genotypes, groups,
// subgroup labels, an ordering column, or named groups with missing counts
// dropped); the rest is the file. Every outcome
// is either a file that keeps the reader's promises or a located InputError;
// anything else (a crash, a sanitizer report, another exception) is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.h"

namespace {

using namespace ploverix::cli;

void check(bool promise) {
  if (!promise) std::abort();
}

void checkFile(const StudyFile& file, const StudyShape& shape, const StudyColumns& columns) {
  check(!file.studies.empty());
  check(file.genotypes >= 2 && file.groups >= 2);
  if (columns.groups.empty()) check(file.genotypes == shape.genotypes);
  if (!columns.groups.empty()) check(file.groups == static_cast<int>(columns.groups.size()));
  if (shape.groups) check(file.groups == *shape.groups);
  check(file.groupColumns.size() == static_cast<std::size_t>(file.groups));
  const std::size_t cells = static_cast<std::size_t>(file.groups) * static_cast<std::size_t>(file.genotypes);
  std::int64_t previous = 0;
  for (const StudyLine& study : file.studies) {
    check(study.line > previous);
    previous = study.line;
    check(study.counts.size() == cells);
    for (const double count : study.counts) check(std::isfinite(count) && count >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  StudyShape shape;
  shape.genotypes = 2 + (choice & 3);
  if ((choice & 4) != 0) shape.groups = 2 + ((choice >> 3) & 1);
  StudyColumns columns;
  columns.subgroups = (choice & 16) != 0;
  if ((choice & 32) != 0) columns.orderBy = (choice & 64) != 0 ? "year" : "2";
  if ((choice & 128) != 0) {
    // Named groups: the columns whose names start with "a", then "b".
    columns.groups = {"a", "b"};
    columns.subgroups = false;
    columns.dropIncomplete = (choice & 16) != 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    checkFile(readStudyFile(text, "fuzz.txt", shape, columns), shape, columns);
  } catch (const InputError& error) {
    check(std::string_view(error.what()).rfind("fuzz.txt", 0) == 0);
    check(error.line >= 0 && error.column >= 0);
  }
  return 0;
}
