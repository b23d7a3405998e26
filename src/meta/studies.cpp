// Mode 2 from the study file to the report: the per-study results pass
// through "outputORG.txt", so the pooling and the report see them with the
// digits that were written, not with the precision they had in memory.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "meta/meta.h"
#include "meta/report.h"
#include "meta/testing.h"
#include "meta/units.h"
#include "numlib/numlib.h"
#include "textio/textio.h"

namespace ploverix::meta {

namespace {

using internal::kReportReadUnit;
using internal::kResultsFile;
using internal::kResultsUnit;
using internal::kStudyFile;
using internal::kStudyFileUnit;

// What every study of the run shares: the shape of its table and the zero add.
struct StudyShape {
  std::int32_t groups;
  std::int32_t genotypes;
  float zeroAdd;
};

// The working table of one thread and the storage of its analyses.
struct StudyArea {
  stats::GenotypeTable table;
  stats::StudyWorkspace workspace;
};

using ReadBackTable = float[kMaxStudies][3];

// Everything one mode-2 run holds, created when the run starts and freed when
// it ends. It comes from the heap, sized for the run's studies, so that the
// program starts without it and a shortage is an out-of-memory report rather
// than a death at start-up.
struct RunTables {
  RunTables(const StudyShape& shape, std::int32_t m)
      : studyCounts(shape.groups, shape.genotypes, m), ownArea(new StudyArea) {}

  // The counts as read (a slash in the file leaves the rest at 0).
  StudyCounts studyCounts;
  // The calling thread's working table.
  std::unique_ptr<StudyArea> ownArea;
  ReadBackTable firstReadBack = {};
  stats::StudyResult poolingInput[kMaxStudies];
  ReadBackTable secondReadBack = {};
};

void readAllCounts(StudyCounts& counts, const StudyShape& shape, std::int32_t m) {
  textio::ListRead read(kStudyFileUnit);
  for (std::int32_t s = 1; s <= m; ++s) {
    for (std::int32_t i = 1; i <= shape.groups; ++i) {
      for (std::int32_t j = 1; j <= shape.genotypes; ++j) read.get(counts.count(i, j, s));
    }
  }
}

// One study through the single-study statistics, on a working copy of its
// counts: the zero-count correction changes the copy, never the study's counts.
stats::StudyResult analyseOneStudy(const StudyCounts& counts, const StudyShape& shape,
                                   std::int32_t s, StudyArea& area) {
  stats::GenotypeTable& table = area.table;
  table.groups = shape.groups;
  table.genotypes = shape.genotypes;
  for (std::int32_t i = 1; i <= shape.groups; ++i) {
    for (std::int32_t j = 1; j <= shape.genotypes; ++j) table.count(i, j) = counts.count(i, j, s);
  }
  return stats::analyseStudy(table, shape.zeroAdd, area.workspace).result;
}

void writeStudyRecord(const stats::StudyResult& result) {
  textio::writeList(kResultsUnit, {result.org, result.lower, result.upper});
}

// Studies first..m one after the other on this thread, each record written
// as soon as its study is done.
void analyseInOrder(const StudyCounts& counts, const StudyShape& shape, std::int32_t first,
                    std::int32_t m, StudyArea& area) {
  for (std::int32_t s = first; s <= m; ++s) writeStudyRecord(analyseOneStudy(counts, shape, s, area));
}

// The studies are independent, so worker threads analyse them at the same
// time, each on its own working table, taking the studies in increasing
// order; this thread writes the records in study order as they become ready.
constexpr int kMaxWorkers = 16;

// Starting and joining threads costs about a tenth of a millisecond; below
// this many G^2 K^2 passes over all the studies (about a millisecond of
// work) the studies are analysed on the calling thread alone.
constexpr double kWorkWorthThreads = 1e6;

struct StudyOutcome {
  stats::StudyResult result;
  bool failed = false;    // the study ended in an exception
  bool finished = false;  // the outcome is in
};

// All that the workers share. They read the counts and the shape, take study
// numbers from `next` and hand outcomes over under the mutex; nothing else.
struct StudyQueue {
  StudyQueue(const StudyCounts& counts, const StudyShape& shape, std::int32_t m,
             std::int32_t failAt)
      : counts(counts), shape(shape), m(m), failAt(failAt) {}

  const StudyCounts& counts;
  StudyShape shape;
  std::int32_t m;
  std::int32_t failAt;                // a study whose analysis throws on a worker (tests)
  std::atomic<std::int32_t> next{1};  // the next study to take
  std::atomic<bool> stop{false};      // take no further study
  std::mutex mutex;
  std::condition_variable outcomeIn;
  StudyOutcome outcomes[kMaxStudies];  // under mutex
};

void analyseInTurn(StudyQueue& queue, StudyArea& area) {
  while (!queue.stop.load()) {
    const std::int32_t s = queue.next.fetch_add(1);
    if (s > queue.m) return;
    StudyOutcome outcome;
    try {
      if (s == queue.failAt) throw std::bad_alloc();
      outcome.result = analyseOneStudy(queue.counts, queue.shape, s, area);
    } catch (...) {
      // Whatever it was, the study is analysed again on the calling thread,
      // which reports it there. Every study before s has been taken already
      // and will come in; none after it is needed.
      outcome.failed = true;
      queue.stop.store(true);
    }
    outcome.finished = true;
    {
      const std::lock_guard<std::mutex> lock(queue.mutex);
      queue.outcomes[s - 1] = outcome;
    }
    queue.outcomeIn.notify_all();
  }
}

// The worker threads of one per-study loop, each with the area it works in;
// they are stopped and joined when the loop ends, also by an error in a write.
// Starting never throws: a thread or an area that cannot be had leaves the
// work to the ones started (or to the calling thread when there are none).
class Workers {
 public:
  Workers(StudyQueue& queue, int wanted) : queue_(queue) {
    const int allowed = testing::workerStartsAllowed();
    for (; count_ < wanted && count_ != allowed; ++count_) {
      try {
        areas_[count_].reset(new StudyArea);
        threads_[count_] = std::thread(analyseInTurn, std::ref(queue_), std::ref(*areas_[count_]));
      } catch (...) {
        areas_[count_].reset();
        break;
      }
    }
  }
  ~Workers() {
    queue_.stop.store(true);
    for (int t = 0; t < count_; ++t) threads_[t].join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  int count() const { return count_; }

 private:
  StudyQueue& queue_;
  std::thread threads_[kMaxWorkers];
  std::unique_ptr<StudyArea> areas_[kMaxWorkers];
  int count_ = 0;
};

int workersWanted(const StudyShape& shape, std::int32_t m) {
  const int forced = testing::workersForced();
  if (forced > 0) return std::min({forced, kMaxWorkers, static_cast<int>(std::max(m, 0))});
  const unsigned cores = std::thread::hardware_concurrency();
  const int wanted = static_cast<int>(std::min<std::int64_t>({cores, kMaxWorkers, m}));
  const double cells = static_cast<double>(shape.groups) * static_cast<double>(shape.genotypes);
  if (static_cast<double>(m) * cells * cells < kWorkWorthThreads) return 1;
  return wanted;
}

void analyseEveryStudy(RunTables& tables, const StudyShape& shape, std::int32_t m) {
  const StudyCounts& counts = tables.studyCounts;
  const int wanted = workersWanted(shape, m);
  if (wanted <= 1) {
    analyseInOrder(counts, shape, 1, m, *tables.ownArea);
    return;
  }
  StudyQueue queue(counts, shape, m, testing::workerFailsAt());
  std::int32_t written = 0;
  {
    Workers workers(queue, wanted);
    if (workers.count() == 0) {
      analyseInOrder(counts, shape, 1, m, *tables.ownArea);
      return;
    }
    for (std::int32_t s = 1; s <= m; ++s) {
      StudyOutcome outcome;
      {
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.outcomeIn.wait(lock, [&] { return queue.outcomes[s - 1].finished; });
        outcome = queue.outcomes[s - 1];
      }
      if (outcome.failed) break;
      writeStudyRecord(outcome.result);
      written = s;
    }
  }
  // A study that failed on a worker is analysed again here, where it fails
  // exactly as the loop on its own fails there (the same error, raised on
  // this thread's stack), after the records of the studies before it.
  analyseInOrder(counts, shape, written + 1, m, *tables.ownArea);
}

void readResultsBack(int unit, ReadBackTable& table, std::int32_t m) {
  textio::ListRead read(unit);
  for (std::int32_t s = 0; s < m; ++s) {
    for (int column = 0; column < 3; ++column) read.get(table[s][column]);
  }
}

}  // namespace

namespace testing {
namespace {
WorkerFaults faults;
}  // namespace

void setWorkerFaults(const WorkerFaults& newFaults) { faults = newFaults; }
int workersForced() { return faults.forcedWorkers; }
int workerStartsAllowed() { return faults.startsAllowed; }
std::int32_t workerFailsAt() { return faults.failAt; }

}  // namespace testing

void runMetaAnalysis(std::int32_t groups, std::int32_t genotypes, float zeroAdd, float k) {
  const std::int32_t m = studyPasses(k);
  if (groups > stats::kMaxGroups || genotypes > stats::kMaxGenotypes || m > kMaxStudies) {
    throw std::length_error("settings above the tables' limits");
  }
  const StudyShape shape{groups, genotypes, zeroAdd};
  const auto tables = std::make_unique<RunTables>(shape, m);
  numlib::Library library;

  textio::openUnknown(kStudyFileUnit, kStudyFile);
  readAllCounts(tables->studyCounts, shape, m);
  textio::openUnknown(kResultsUnit, kResultsFile);
  analyseEveryStudy(*tables, shape, m);
  textio::closeUnit(kStudyFileUnit);
  textio::closeUnit(kResultsUnit);

  textio::openUnknown(kStudyFileUnit, kResultsFile);
  readResultsBack(kStudyFileUnit, tables->firstReadBack, m);
  for (std::int32_t s = 0; s < m; ++s) {
    const float* row = tables->firstReadBack[s];
    tables->poolingInput[s] = {row[0], row[1], row[2]};
  }
  textio::closeUnit(kStudyFileUnit);

  const PooledStudies pooled = poolStudies(tables->poolingInput, k, library);

  // The second read-back feeds the console's study lines; the unit is
  // released right after them, before the rest of the report.
  textio::openUnknown(kReportReadUnit, kResultsFile);
  readResultsBack(kReportReadUnit, tables->secondReadBack, m);
  writeConsoleStudyTable(m, tables->secondReadBack);
  textio::closeUnit(kReportReadUnit);
  writeReportRest(m, tables->secondReadBack, pooled);
}

}  // namespace ploverix::meta
