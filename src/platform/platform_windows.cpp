// The platform layer on Windows. Files are opened with CreateFileW (so that
// every Windows error is seen and mapped here, not by the C runtime) and then
// given a C runtime descriptor in binary mode; reads and writes go straight
// to the handle behind the descriptor.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L  // newer than MinGW's headers
#endif

namespace ploverix::platform {
namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
  return result;
}

// The errno value of the same meaning as a Windows error; one that no errno
// value describes stays its negated Windows code.
int fromWindows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY_NOT_SUPPORTED:
      return EISDIR;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
      return EIO;
    default:
      return -static_cast<int>(error);
  }
}

HANDLE handleOf(Descriptor descriptor) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

FileKind kindOfHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FileKind::Missing;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(handle, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileKind::Directory;
      }
      return FileKind::Regular;
    }
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
      return FileKind::Special;
    default:
      return ::GetLastError() == NO_ERROR ? FileKind::Special : FileKind::Missing;
  }
}

int openWith(const std::string& path, DWORD access, DWORD disposition, int flags, Descriptor& descriptor) {
  descriptor = -1;
  const std::wstring name = wide(path);
  // Shared for reading and writing like a POSIX open: another program (or a
  // test) may read the file while it is open here.
  HANDLE handle = ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A directory refuses the open with "access denied" on Windows; POSIX
    // says "is a directory", and so do we on both.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesW(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    }
    return fromWindows(error);
  }
  descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return EMFILE;
  }
  return 0;
}

InterruptHandler installedHandler = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  Interrupt interrupt;
  switch (event) {
    case CTRL_C_EVENT: interrupt = Interrupt::ControlC; break;
    case CTRL_BREAK_EVENT: interrupt = Interrupt::ControlBreak; break;
    case CTRL_CLOSE_EVENT: interrupt = Interrupt::WindowClose; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: interrupt = Interrupt::Terminate; break;
    default: return FALSE;
  }
  if (installedHandler == nullptr) exitNow(exitStatusFor(interrupt));
  installedHandler(interrupt);
  // The handler has left the end of the process to the main thread. Windows
  // ends a process whose handler returns from a closed window's event, so
  // this thread waits for the main thread instead.
  waitForever();
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wideArguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wideArguments == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(wideArguments[i], std::wcslen(wideArguments[i])));
  ::LocalFree(wideArguments);
  return arguments;
}

bool prepareStandardDescriptors() noexcept {
  bool safe = true;
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
      const int opened = ::_open("NUL", _O_RDWR | _O_BINARY);
      if (opened < 0) {
        safe = false;
        continue;
      }
      if (opened != fd) {
        if (::_dup2(opened, fd) != 0) safe = false;
        ::_close(opened);
      }
    }
    // Text mode would write CR CR LF for our CR LF and drop CRs on reading.
    ::_setmode(fd, _O_BINARY);
  }
  return safe;
}

bool isOpen(Descriptor descriptor) noexcept {
  const HANDLE handle = handleOf(descriptor);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

FileKind kindOfPath(const std::string& path) noexcept {
  try {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Directory;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::Special : FileKind::Regular;
  } catch (...) {
    return FileKind::Missing;
  }
}

FileKind kindOf(Descriptor descriptor) noexcept { return kindOfHandle(handleOf(descriptor)); }

int openReadWrite(const std::string& path, Descriptor& descriptor) noexcept {
  try {
    return openWith(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, _O_RDWR, descriptor);
  } catch (...) {
    return ENOMEM;
  }
}

int openReadOnly(const std::string& path, Descriptor& descriptor) noexcept {
  try {
    return openWith(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, descriptor);
  } catch (...) {
    return ENOMEM;
  }
}

int createNew(const std::string& path, Descriptor& descriptor) noexcept {
  try {
    return openWith(path, GENERIC_WRITE, CREATE_NEW, _O_WRONLY, descriptor);
  } catch (...) {
    return ENOMEM;
  }
}

int openForWriting(const std::string& path, Descriptor& descriptor) noexcept {
  try {
    return openWith(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY, descriptor);
  } catch (...) {
    return ENOMEM;
  }
}

int closeWritten(Descriptor descriptor) noexcept { return ::_close(descriptor) != 0 ? EIO : 0; }

int renameReplacing(const std::string& from, const std::string& to) noexcept {
  try {
    if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    return fromWindows(::GetLastError());
  } catch (...) {
    return ENOMEM;
  }
}

int removeFileNow(const char* path) noexcept {
  // The interrupt handler runs on a thread of its own here: allocation is safe.
  return removeFile(path);
}

bool identify(const std::string& path, FileIdentity& identity) noexcept {
  try {
    const HANDLE handle = ::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = ::GetFileInformationByHandle(handle, &information);
    ::CloseHandle(handle);
    if (!known) return false;
    identity = FileIdentity{information.dwVolumeSerialNumber,
                            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    return true;
  } catch (...) {
    return false;
  }
}

bool identify(Descriptor descriptor, FileIdentity& identity) noexcept {
  const HANDLE handle = handleOf(descriptor);
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &information)) return false;
  identity = FileIdentity{information.dwVolumeSerialNumber,
                          (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  return true;
}

std::string linkTarget(const std::string& path) {
  // Only a symbolic link (a reparse point) is resolved; any other path stays
  // as given, so that messages and staged names keep the user's spelling.
  const std::wstring widePath = wide(path);
  const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  const HANDLE handle = ::CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;  // a dangling link: written over, as before
  std::wstring target(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, target.data(), static_cast<DWORD>(target.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= target.size()) {
    target.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, target.data(), static_cast<DWORD>(target.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(handle);
  if (length == 0 || length >= target.size()) return path;
  target.resize(length);
  // The final path comes as \\?\C:\dir\file or \\?\UNC\server\share\file.
  if (target.starts_with(L"\\\\?\\UNC\\")) {
    target = std::wstring(L"\\\\").append(target, 8, std::wstring::npos);
  } else if (target.starts_with(L"\\\\?\\")) {
    target = target.substr(4);
  }
  return narrow(target.data(), target.size());
}

int removeFile(const std::string& path) noexcept {
  try {
    return ::DeleteFileW(wide(path).c_str()) ? 0 : fromWindows(::GetLastError());
  } catch (...) {
    return ENOMEM;
  }
}

int copyPermissions(const std::string&, const std::string&) noexcept { return 0; }

std::size_t fileNameStart(std::string_view path) noexcept {
  const std::size_t separator = path.find_last_of("/\\:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

void closeDescriptor(Descriptor descriptor) noexcept { ::_close(descriptor); }

long long readSome(Descriptor descriptor, char* data, std::size_t size, int& error) noexcept {
  const HANDLE handle = handleOf(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    error = EBADF;
    return -1;
  }
  DWORD read = 0;
  const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!::ReadFile(handle, data, wanted, &read, nullptr)) {
    const DWORD failure = ::GetLastError();
    // The writer of a pipe has gone: the end of the input, as on POSIX.
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) return 0;
    error = fromWindows(failure);
    return -1;
  }
  return static_cast<long long>(read);
}

long long writeSome(Descriptor descriptor, const char* data, std::size_t size, int& error) noexcept {
  const HANDLE handle = handleOf(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    error = EBADF;
    return -1;
  }
  DWORD written = 0;
  const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
    error = fromWindows(::GetLastError());
    return -1;
  }
  return static_cast<long long>(written);
}

int writeAll(Descriptor descriptor, const char* data, std::size_t size) noexcept {
  const HANDLE handle = handleOf(descriptor);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) return fromWindows(::GetLastError());
    if (written == 0) return ENOSPC;
    data += written;
    size -= written;
  }
  return 0;
}

int seekBy(Descriptor descriptor, long long offset) noexcept {
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(handleOf(descriptor), distance, nullptr, FILE_CURRENT)) {
    return fromWindows(::GetLastError());
  }
  return 0;
}

int truncateHere(Descriptor descriptor) noexcept {
  if (!::SetEndOfFile(handleOf(descriptor))) return fromWindows(::GetLastError());
  return 0;
}

int absolutePath(std::string_view name, std::string& path) {
  const std::wstring relative = wide(name);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return fromWindows(::GetLastError());
    if (length < full.size()) {
      path = narrow(full.data(), length);
      return 0;
    }
    full.assign(length + 1, L'\0');
  }
}

std::string errorText(int code) {
  if (code >= 0) return std::strerror(code);
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(-code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = length > 0 ? narrow(text, length) : "Windows error " + std::to_string(-code);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

int exitStatusFor(Interrupt interrupt) noexcept {
  // The statuses of the POSIX signals of the same meaning.
  switch (interrupt) {
    case Interrupt::ControlC: return 128 + 2;      // SIGINT
    case Interrupt::ControlBreak: return 128 + 3;  // SIGQUIT
    case Interrupt::WindowClose: return 128 + 1;   // SIGHUP
    case Interrupt::Terminate: return 128 + 15;    // SIGTERM
  }
  return 128 + 15;
}

void installInterruptHandlers(InterruptHandler handler) noexcept {
  installedHandler = handler;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForever() noexcept {
  for (;;) ::Sleep(INFINITE);
}

void exitNow(int status) noexcept {
  // The handler runs on a thread of its own while the main thread may be
  // anywhere: end the process without running anything of it.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}

int captureStack(void** frames, int capacity) noexcept {
  const int count = ::RtlCaptureStackBackTrace(0, static_cast<DWORD>(capacity), frames, nullptr);
  // The walk may run on past the thread's first frame into whatever lies
  // beyond; a null return address marks that end.
  for (int k = 0; k < count; ++k) {
    if (frames[k] == nullptr) return k;
  }
  return count;
}

CodeLocation locate(void* returnAddress) {
  CodeLocation location;
  const auto address = reinterpret_cast<std::uintptr_t>(returnAddress);
  location.offset = address;
  HMODULE module = nullptr;
  // One byte earlier: a return address may lie just past its routine's end.
  if (address == 0 || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                            reinterpret_cast<LPCWSTR>(address - 1), &module)) {
    return location;
  }
  wchar_t file[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(module, file, MAX_PATH);
  if (length > 0) {
    std::size_t start = length;
    while (start > 0 && file[start - 1] != L'\\' && file[start - 1] != L'/') --start;
    location.image = narrow(file + start, length - start);
  }
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  location.offset = address - base;

  // The routine: the exported name at the start of the function that holds
  // the address, from the module's unwind table (every x64 function that
  // calls another has an entry) and its export table (the program exports its
  // symbols). A function without an exported name stays unknown rather than
  // taking the name of the exported one before it.
  DWORD64 imageBase = 0;
  const RUNTIME_FUNCTION* function = ::RtlLookupFunctionEntry(static_cast<DWORD64>(address - 1), &imageBase, nullptr);
  if (function == nullptr) return location;
  const DWORD start = function->BeginAddress;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return location;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
  if (nt->Signature != IMAGE_NT_SIGNATURE) return location;
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress == 0 || entry.Size == 0) return location;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (functions[ordinals[i]] == start) {
      location.routine = reinterpret_cast<const char*>(base + names[i]);
      break;
    }
  }
  return location;
}

void* loadLibrary(const char* name, std::string& error) {
  HMODULE library = ::LoadLibraryA(name);
  if (library == nullptr) error = errorText(-static_cast<int>(::GetLastError()));
  return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) noexcept {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

// Windows reserves a thread's stack as the program's image says, and its
// heap has no per-thread pools to bound.
void limitThreadMemory(std::size_t, int) noexcept {}

}  // namespace ploverix::platform
