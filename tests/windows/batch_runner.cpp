// Runs a Windows program once per folder, all within one Wine session (a
// program started by another Windows program costs a fraction of a fresh
// start of Wine). For the differential test.
//
//   batch_runner PROGRAM LIST
//
// LIST names one folder a line (Windows spelling). In each folder the program
// runs with `dir` as its working directory, `stdin` as its standard input and
// `stdout` and `stderr` as its standard output and error; its exit status is
// written to `status`.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
  result.resize(static_cast<std::size_t>(size) - 1);
  return result;
}

HANDLE openFile(const std::wstring& path, bool forWriting) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: batch_runner PROGRAM LIST\n");
    return 2;
  }
  const std::wstring program = wide(argv[1]);
  std::ifstream list(argv[2]);
  std::string folder;
  while (std::getline(list, folder)) {
    if (!folder.empty() && folder.back() == '\r') folder.pop_back();
    if (folder.empty()) continue;
    const std::wstring base = wide(folder) + L"\\";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = openFile(base + L"stdin", false);
    startup.hStdOutput = openFile(base + L"stdout", true);
    startup.hStdError = openFile(base + L"stderr.raw", true);
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION process{};
    DWORD status = 255;
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       (base + L"dir").c_str(), &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &status);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // As a POSIX shell sees an exit status: its low 8 bits.
    std::ofstream(folder + "\\status", std::ios::binary) << (status & 0xff) << "\n";
  }
  return 0;
}
