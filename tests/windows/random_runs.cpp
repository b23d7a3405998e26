// Writes random dialogue runs for the differential test: one folder per run,
// DIR/NNNN/stdin (what is typed) and, for mode 2, DIR/NNNN/ORGgenotypes.txt.
//
//   random_runs COUNT SEED DIR
//
// Mostly valid mode-1 and mode-2 runs over a spread of table shapes, count
// sizes and zero-add values (more than 65 studies now and then, where the
// p-value takes the normal approximation), with a few that go wrong: a
// letter, a file that ends early, input that stops, another mode. The same
// arguments give the same runs on every machine (a fixed 64-bit mixer).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../stats/mixer.h"

namespace {

using ploverix::testsupport::Mixer;

// A count as typed: whole (most) or with up to three decimals.
std::string count(Mixer& mix, int largest, bool fractional) {
  if (mix.chance(8)) return "0";
  const int whole = mix.below(largest + 1);
  if (!fractional) return std::to_string(whole);
  return std::to_string(whole) + "." + std::to_string(mix.below(1000));
}

std::string zeroAdd(Mixer& mix) {
  const int pick = mix.below(10);
  if (pick < 2) return "0";
  if (pick < 6) return "0.5";
  if (pick < 8) return "1";
  return "0." + std::to_string(1 + mix.below(999));
}

int largestCount(Mixer& mix) {
  static constexpr int kLargest[] = {3, 12, 60, 400, 5000, 100000};
  return kLargest[mix.below(6)];
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Cuts the typed input short at a random line now and then.
std::string maybeCut(Mixer& mix, const std::string& typed) {
  if (!mix.chance(3)) return typed;
  std::size_t at = typed.size() * static_cast<std::size_t>(mix.below(100)) / 100;
  at = typed.rfind('\n', at);
  return at == std::string::npos ? std::string() : typed.substr(0, at + 1);
}

void modeOne(Mixer& mix, const std::filesystem::path& dir) {
  const int groups = 2 + mix.below(4);
  const int genotypes = 2 + mix.below(4);
  const int largest = largestCount(mix);
  const bool fractional = mix.chance(15);
  std::string typed = "1\n" + std::to_string(groups) + "\n" + std::to_string(genotypes) + "\n" +
                      zeroAdd(mix) + "\n";
  for (int c = 0; c < groups * genotypes; ++c) {
    typed += mix.chance(1) ? std::string("x") : count(mix, largest, fractional);
    typed += "\n";
  }
  write(dir / "stdin", maybeCut(mix, typed));
}

void modeTwo(Mixer& mix, const std::filesystem::path& dir) {
  int studies = 2 + mix.below(11);
  if (mix.chance(8)) studies = 66 + mix.below(60);
  const int groups = 2 + mix.below(3);
  const int genotypes = 2 + mix.below(3);
  const int largest = largestCount(mix);
  const bool fractional = mix.chance(15);
  std::string typedStudies = std::to_string(studies);
  if (mix.chance(5)) {
    typedStudies += '.';
    typedStudies += std::to_string(1 + mix.below(9));
  }
  std::string typed = "2\n" + typedStudies + "\n" + std::to_string(groups) + "\n" +
                      std::to_string(genotypes) + "\n" + zeroAdd(mix) + "\n";
  write(dir / "stdin", maybeCut(mix, typed));

  std::string file;
  const bool letter = mix.chance(2);
  const bool early = mix.chance(3);
  const int numbers = studies * groups * genotypes - (early ? 1 + mix.below(3) : 0);
  for (int n = 0; n < numbers; ++n) {
    file += (letter && n == numbers / 2) ? std::string("a") : count(mix, largest, fractional);
    const bool studyEnds = (n + 1) % (groups * genotypes) == 0;
    file += studyEnds ? "\r\n" : (mix.chance(10) ? "," : " ");
  }
  write(dir / "ORGgenotypes.txt", file);
}

void otherMode(Mixer& mix, const std::filesystem::path& dir) {
  static const char* kAnswers[] = {"0\n", "3\n", "-1\n", "q\n", "", "1.9\n2\n2\n0.5\n1\n2\n3\n4\n"};
  write(dir / "stdin", kAnswers[mix.below(6)]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: random_runs COUNT SEED DIR\n");
    return 2;
  }
  const long runs = std::strtol(argv[1], nullptr, 10);
  Mixer mix{std::strtoull(argv[2], nullptr, 10)};
  const std::filesystem::path root = argv[3];
  for (long r = 0; r < runs; ++r) {
    char name[24];
    std::snprintf(name, sizeof name, "%04ld", r);
    const std::filesystem::path dir = root / name;
    std::filesystem::create_directories(dir);
    const int pick = mix.below(100);
    if (pick < 45) {
      modeOne(mix, dir);
    } else if (pick < 95) {
      modeTwo(mix, dir);
    } else {
      otherMode(mix, dir);
    }
  }
  return 0;
}
