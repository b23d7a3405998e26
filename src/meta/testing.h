// Test-only hooks of the meta-analysis: they make the worker pool meet the
// failures a loaded or starved machine can give it. The program never sets
// them; they are read on the calling thread only, when a per-study loop starts.
#pragma once

#include <cstdint>

namespace ploverix::meta::testing {

struct WorkerFaults {
  int forcedWorkers = 0;     // > 0: start this many workers (at most 16 and m), whatever the work
  int startsAllowed = -1;    // >= 0: this many workers start; the next start fails as if
                             // no thread or memory could be had
  std::int32_t failAt = 0;   // > 0: the analysis of this study throws std::bad_alloc on a worker
};

// Sets the faults for the runs that follow; a default WorkerFaults removes them.
void setWorkerFaults(const WorkerFaults& faults);

int workersForced();
int workerStartsAllowed();
std::int32_t workerFailsAt();

}  // namespace ploverix::meta::testing
