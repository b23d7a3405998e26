// Runs the ploverix binary in a scratch directory for the command-line tests,
// on POSIX (fork, exec, wait) and on Windows (CreateProcessW, also under
// Wine). Paths and arguments are UTF-8 strings on both.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ploverix::cli::testing {

// A path from UTF-8 text (std::filesystem would read a std::string in the
// ANSI code page on Windows). A POSIX absolute path, as CMake gives one to a
// Windows build made on Linux and run under Wine, is taken on Wine's drive Z:.
inline std::filesystem::path utf8Path(const std::string& text) {
  std::u8string name(text.begin(), text.end());
#ifdef _WIN32
  if (!name.empty() && name.front() == u8'/') name = u8"Z:" + name;
#endif
  return std::filesystem::path(name);
}

// A path as UTF-8 text.
inline std::string utf8Text(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A fresh directory, removed with everything in it at the end of the test.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("ploverix-cli-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / utf8Path(name); }

  // The names of the directory's entries (UTF-8), sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(utf8Text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

#ifdef PLOVERIX_CLI_DATA
// A fresh directory holding a copy of the CASP8 study file (casp8.txt).
struct Casp8 : Scratch {
  Casp8() { std::filesystem::copy_file(utf8Path(PLOVERIX_CLI_DATA) / "casp8.txt", *this / "casp8.txt"); }
};
#endif

struct Result {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

#ifdef _WIN32

inline std::wstring wide(const std::string& text) { return utf8Path(text).wstring(); }

// One argument as the C runtime's parser reads it back: in quotes, a quote
// escaped, and the backslashes before a quote (or the closing one) doubled.
inline std::wstring quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

// Runs `program` with `args` in `dir`, the standard descriptors on the three
// files; returns the exit status.
inline int runProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const std::filesystem::path& in,
                      const std::filesystem::path& out, const std::filesystem::path& err) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handles[3] = {
      ::CreateFileW(in.c_str(), GENERIC_READ, share, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
      ::CreateFileW(out.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
      ::CreateFileW(err.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  std::wstring commandLine = quoted(wide(program));
  for (const std::string& arg : args) commandLine += L" " + quoted(wide(arg));
  PROCESS_INFORMATION process{};
  const std::wstring directory = dir.wstring();
  const BOOL started = ::CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        directory.c_str(), &startup, &process);
  DWORD status = 250;
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  for (HANDLE handle : handles) ::CloseHandle(handle);
  return static_cast<int>(status);
}

#else

// In a forked child: runs `program ARGS...` in `dir` (exit 250 when `dir`
// cannot be entered, 251 when the program cannot be run).
[[noreturn]] inline void execIn(const std::filesystem::path& dir, const std::string& program,
                                const std::vector<std::string>& args) {
  if (::chdir(dir.c_str()) != 0) ::_exit(250);
  std::vector<std::string> copies(args);
  copies.insert(copies.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(251);
}

// The exit status of a started child, 128 + the signal that ended it.
inline int statusOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int runProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const std::filesystem::path& in,
                      const std::filesystem::path& out, const std::filesystem::path& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int inFd = ::open(in.c_str(), O_RDONLY);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    execIn(dir, program, args);
  }
  return statusOf(pid);
}

// Starts `ploverix ARGS...` in `dir` without waiting: standard output on
// `outFd` (closed when -1), standard error to `errPath`, and an address
// space of at most `addressSpace` bytes. Returns the child's pid.
inline pid_t startProgram(const std::filesystem::path& dir, const std::vector<std::string>& args, int outFd,
                          const std::filesystem::path& errPath, rlim_t addressSpace = RLIM_INFINITY) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{addressSpace, addressSpace};
    if (addressSpace != RLIM_INFINITY) ::setrlimit(RLIMIT_AS, &limit);
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(errFd, 2);
    if (outFd >= 0) {
      ::dup2(outFd, 1);
    } else {
      ::close(1);
    }
    execIn(dir, PLOVERIX_BINARY, args);
  }
  return pid;
}

#endif

// Runs `ploverix ARGS...` in `dir` with `input` on standard input; standard
// output goes to `stdoutPath` when it is given (then Result::out is empty).
inline Result runProgram(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& stdoutPath = "") {
  Scratch capture;
  writeFile(capture / "in", input);
  const std::filesystem::path out = stdoutPath.empty() ? capture / "out" : utf8Path(stdoutPath);
  Result result;
  result.status = runProcess(PLOVERIX_BINARY, args, dir, capture / "in", out, capture / "err");
  if (stdoutPath.empty()) result.out = readFile(out);
  result.err = readFile(capture / "err");
  return result;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The number of characters (UTF-8 code points) of a line.
inline std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace ploverix::cli::testing
