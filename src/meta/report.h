// Internal to the meta-analysis: the report on the console and in the file.
#pragma once

#include <cstdint>

#include "meta/meta.h"

namespace ploverix::meta {

// The console's title, table header and one line per study from
// `secondReadBack` (ORG, lower and upper limit of studies 1..m). Throws
// textio::IoError.
void writeConsoleStudyTable(std::int32_t m, const float secondReadBack[][3]);

// The rest of the console report (heterogeneity and both models), then the
// file version of the whole report, which rewrites "outputORG.txt" on unit 3.
// Throws textio::IoError.
void writeReportRest(std::int32_t m, const float secondReadBack[][3], const PooledStudies& pooled);

}  // namespace ploverix::meta
