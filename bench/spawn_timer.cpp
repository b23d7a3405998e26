// Times whole runs of programs: starts each program RUNS times in its DIR with
// standard input from its STDIN and output to /dev/null, and prints, one line
// per program, the median and the fastest wall-clock time and the median
// processor time (user and system, of the program alone) in microseconds.
// With several programs (separated by "--") the runs are interleaved, one of
// each in turn, so that a change in the machine's load touches all of them
// alike. Used by run_whole.sh and everyday.sh to set an everyday run beside
// the start-up of a trivial program, measured the same way.
//
//   spawn_timer RUNS DIR STDIN PROGRAM [ARGS...] [-- DIR STDIN PROGRAM [ARGS...]]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string dir;
  std::string stdinPath;
  std::vector<char*> argv;  // program and arguments, null-terminated
  std::vector<double> times;
  std::vector<double> cpuTimes;
};

struct Timing {
  double wall;  // microseconds from the start to the end of waiting
  double cpu;   // microseconds of user and system time the program took
};

double microseconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

Timing runOnce(const Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, command.stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (::chdir(command.dir.c_str()) != 0) {
    std::fprintf(stderr, "spawn_timer: no directory %s\n", command.dir.c_str());
    std::exit(2);
  }
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ) != 0) {
    std::fprintf(stderr, "spawn_timer: cannot start %s\n", command.argv[0]);
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return {std::chrono::duration<double, std::micro>(end - start).count(),
          microseconds(usage.ru_utime) + microseconds(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: spawn_timer RUNS DIR STDIN PROGRAM [ARGS...] [-- DIR STDIN PROGRAM [ARGS...]]...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  if (runs < 1) {
    std::fprintf(stderr, "spawn_timer: bad run count\n");
    return 2;
  }
  std::vector<Command> commands;
  for (int k = 2; k < argc;) {
    if (argc - k < 3) {
      std::fprintf(stderr, "spawn_timer: each program needs DIR STDIN PROGRAM\n");
      return 2;
    }
    Command command;
    char* dir = ::realpath(argv[k], nullptr);
    if (dir == nullptr) {
      std::fprintf(stderr, "spawn_timer: no directory %s\n", argv[k]);
      return 2;
    }
    command.dir = dir;
    std::free(dir);
    command.stdinPath = argv[k + 1];
    // The standard input is opened after the change of directory: make it absolute.
    if (command.stdinPath.front() != '/') command.stdinPath = command.dir + "/" + command.stdinPath;
    k += 2;
    while (k < argc && std::strcmp(argv[k], "--") != 0) command.argv.push_back(argv[k++]);
    if (k < argc) ++k;
    command.argv.push_back(nullptr);
    commands.push_back(std::move(command));
  }
  for (int r = 0; r < runs; ++r) {
    for (Command& command : commands) {
      const Timing t = runOnce(command);
      command.times.push_back(t.wall);
      command.cpuTimes.push_back(t.cpu);
    }
  }
  for (Command& command : commands) {
    std::sort(command.times.begin(), command.times.end());
    std::sort(command.cpuTimes.begin(), command.cpuTimes.end());
    std::printf("%.0f %.0f %.0f\n", command.times[command.times.size() / 2], command.times.front(),
                command.cpuTimes[command.cpuTimes.size() / 2]);
  }
  return 0;
}
