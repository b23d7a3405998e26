// Sorting an unsorted study once on disk: sorted runs, then a merge of them.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "scan/internal.h"

namespace ploverix::scan::detail {

namespace {

// The merge of sorted run files.
class RunMerge : public RecordSource {
 public:
  RunMerge(const std::deque<std::string>& paths, std::size_t notInMap) : notInMap_(notInMap) {
    for (const std::string& path : paths) {
      runs_.push_back(openStudy(path, nullptr, TsvColumns{}, noRegions_));
      heads_.emplace_back();
      live_.push_back(runs_.back()->next(heads_.back()));
    }
  }

  bool next(Record& record) override {
    // A handful of runs: a linear search for the smallest head is enough.
    // Ties go to the earlier run, which holds the earlier lines of the file.
    std::size_t best = runs_.size();
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (live_[i] && (best == runs_.size() || compareMarkers(heads_[i], heads_[best]) < 0)) best = i;
    }
    if (best == runs_.size()) return false;
    swap(record, heads_[best]);
    live_[best] = runs_[best]->next(heads_[best]);
    return true;
  }

  std::size_t notInMap() const override { return notInMap_; }

 private:
  std::size_t notInMap_;
  std::vector<Region> noRegions_;
  std::vector<std::unique_ptr<RecordSource>> runs_;
  std::vector<Record> heads_;
  std::vector<char> live_;
};

std::string runPath(const std::string& tempDir, std::size_t index) {
  namespace fs = std::filesystem;
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::error_code error;
  fs::path dir = tempDir.empty() ? fs::temp_directory_path(error) : nativePath(tempDir);
  if (error) dir = ".";
  return utf8Path(dir / fmt::format("ploverix-scan-{:016x}-{}.tsv", random(), index));
}

}  // namespace

namespace {

void removeRuns(const std::deque<std::string>& paths, const std::vector<platform::RemovalTicket*>& tickets) {
  std::error_code ignored;
  for (platform::RemovalTicket* ticket : tickets) platform::keepOnInterrupt(ticket);
  for (const std::string& path : paths) std::filesystem::remove(nativePath(path), ignored);
}

}  // namespace

SortedRuns::~SortedRuns() { removeRuns(paths_, tickets_); }

std::unique_ptr<RecordSource> SortedRuns::open() const {
  return std::make_unique<RunMerge>(paths_, notInMap_);
}

std::unique_ptr<SortedRuns> sortOnDisk(std::unique_ptr<RecordSource> source, const std::string& tempDir) {
  std::deque<std::string> paths;
  std::vector<platform::RemovalTicket*> tickets;
  std::vector<Record> run;
  run.reserve(kSortRun);
  bool more = true;
  try {
    while (more) {
      run.clear();
      Record record;
      while (run.size() < kSortRun && (more = source->next(record))) run.push_back(std::move(record));
      if (run.empty()) break;
      std::stable_sort(run.begin(), run.end(),
                       [](const Record& a, const Record& b) { return compareMarkers(a, b) < 0; });
      paths.push_back(runPath(tempDir, paths.size()));
      tickets.push_back(nullptr);  // room first: a ticket is never lost
      tickets.back() = platform::removeOnInterrupt(paths.back().c_str());
      RunWriter writer(paths.back());
      for (const Record& r : run) writer.write(r);
      writer.close();
    }
  } catch (...) {
    removeRuns(paths, tickets);
    throw;
  }
  return std::make_unique<SortedRuns>(std::move(paths), std::move(tickets), source->notInMap());
}

}  // namespace ploverix::scan::detail
