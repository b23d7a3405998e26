// The per-study loop of mode 2 under the failures a starved machine gives the
// worker pool: threads that cannot be started and a worker that runs out of
// memory. Whatever happens to the workers, the records, the report and the
// console are those of the loop on the calling thread alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "meta/meta.h"
#include "meta/testing.h"
#include "textio/capture.h"
#include "textio/textio.h"

namespace ploverix::meta {
namespace {

using textio::testing::DescriptorCapture;
using textio::testing::readFile;
using textio::testing::ScratchDirectory;
using textio::testing::writeFile;

// Twenty studies of 20 x 20 small counts: enough work for the pool.
constexpr std::int32_t kGroups = 20;
constexpr std::int32_t kGenotypes = 20;
constexpr float kStudies = 20.0f;

std::string studyFile() {
  std::string text;
  std::uint32_t state = 12345;
  for (int s = 0; s < 20; ++s) {
    for (int cell = 0; cell < kGroups * kGenotypes; ++cell) {
      state = state * 1664525u + 1013904223u;
      text += std::to_string(1 + (state >> 24) % 9) + " ";
    }
    text += "\n";
  }
  return text;
}

struct RunOutput {
  std::string console;
  std::string results;
};

class StudiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    writeFile(dir_.file("ORGgenotypes.txt"), studyFile());
  }
  void TearDown() override {
    testing::setWorkerFaults({});
    textio::closeAllUnits();
    EXPECT_EQ(::chdir(saved_.c_str()), 0);
  }

  RunOutput run(const testing::WorkerFaults& faults) {
    testing::setWorkerFaults(faults);
    ::unlink(dir_.file("outputORG.txt").c_str());
    DescriptorCapture out(1);
    runMetaAnalysis(kGroups, kGenotypes, 0.5f, kStudies);
    textio::closeAllUnits();
    return RunOutput{out.text(), readFile(dir_.file("outputORG.txt"))};
  }

  ScratchDirectory dir_;
  std::string saved_;
};

TEST_F(StudiesTest, WorkersThatFailLeaveTheRunAsOnOneThread) {
  testing::WorkerFaults alone;
  alone.forcedWorkers = 1;  // one worker: the loop runs on the calling thread
  const RunOutput expected = run(alone);
  ASSERT_NE(expected.results.find("Random Effects model"), std::string::npos);

  struct Case {
    const char* name;
    testing::WorkerFaults faults;
  };
  const Case cases[] = {
      {"four workers", {4, -1, 0}},
      {"no worker can be started", {4, 0, 0}},
      {"only one of four starts", {4, 1, 0}},
      {"a worker runs out of memory on the first study", {4, -1, 1}},
      {"a worker runs out of memory on study 7", {4, -1, 7}},
      {"one worker that runs out of memory on the last study", {2, 1, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutput actual = run(c.faults);
    EXPECT_EQ(actual.console, expected.console);
    EXPECT_EQ(actual.results, expected.results);
  }
}

}  // namespace
}  // namespace ploverix::meta
