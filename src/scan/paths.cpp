// Paths arrive as UTF-8 on every system; Windows opens files by wide names.
#include <cstdio>
#include <string>

#include <zlib.h>

#include "scan/internal.h"

namespace ploverix::scan::detail {

// The bytes are given to path as a char8_t string, so they are read as UTF-8 rather than in the
// system's narrow encoding.
std::filesystem::path nativePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The reverse of nativePath: the path's UTF-8 bytes copied unchanged into a std::string.
std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::FILE* openFile(const std::string& utf8, const char* mode) {
#ifdef _WIN32
  // Each byte is widened on its own, which suits ASCII modes such as "wb" or "ab".
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(nativePath(utf8).c_str(), wideMode.c_str());
#else
  return std::fopen(utf8.c_str(), mode);
#endif
}

void* openGzip(const std::string& utf8, const char* mode) {
#ifdef _WIN32
  // Opened by its wide name, as in openFile; callers cast the void* back to gzFile.
  return gzopen_w(nativePath(utf8).c_str(), mode);
#else
  return gzopen(utf8.c_str(), mode);
#endif
}

}  // namespace ploverix::scan::detail
