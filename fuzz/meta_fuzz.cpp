// Feeds arbitrary bytes to a whole `meta` run held in memory: the reader, the
// analysis, every renderer and both figures (forest and funnel). The first
// byte chooses the options from a table (estimators, checks, sensitivity,
// models, figure controls); the rest is the study file. Every outcome is
// either a complete run or the documented failure of a usage error or a
// malformed or unpoolable file; a crash, a sanitizer report, an abort, or an
// internal error (status 70) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace {

using namespace ploverix::cli;

const std::vector<std::vector<std::string>> kOptionSets = {
    {},
    {"--tau2", "REML", "--hksj"},
    {"--tau2", "PM", "--level", "90", "--leave-one-out", "--cumulative"},
    {"--hwe", "--egger", "--begg"},
    {"-K", "2"},
    {"--model", "all", "--fixed", "MH"},
    {"--subgroup", "--trim-fill"},
    {"--zero-add", "0.5", "--xlim", "0.5,2", "--at", "0.5,1,2", "--sort", "effect", "--title", "T"},
    {"--zero-add-all", "0.5", "--credibility", "--hksj", "--level", "99.9"},
    {"--zero-replace", "0.25", "--tau2", "REML", "--sort", "weight"},
    {"-K", "2", "-G", "2", "--fixed", "MH", "--leave-one-out"},
    {"--drop-incomplete", "--order-by", "year", "--cumulative"},
};

void check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string>& options = kOptionSets[data[0] % kOptionSets.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const MetaOutputs out = runMetaOnText(options, text, "fuzz.txt");
  if (out.status == kExitOk) {
    check(!out.text.empty() && !out.csv.empty() && !out.json.empty());
    check(out.forest.rfind("<?xml", 0) == 0 && out.funnel.rfind("<?xml", 0) == 0);
  } else {
    check(out.status == kExitUsage || out.status == kExitData);
    check(!out.error.empty());
  }
  return 0;
}
