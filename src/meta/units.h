// Internal to the meta-analysis: the units and files of mode 2, in one place.
#pragma once

namespace ploverix::meta::internal {

constexpr const char* kStudyFile = "ORGgenotypes.txt";  // the counts, read once
constexpr const char* kResultsFile = "outputORG.txt";   // per-study records, then the report

constexpr int kStudyFileUnit = 10;   // reads the study file, then the first read-back
constexpr int kResultsUnit = 3;      // writes the per-study records, then the report
constexpr int kReportReadUnit = 8;   // the second read-back, for the report's study lines

}  // namespace ploverix::meta::internal
