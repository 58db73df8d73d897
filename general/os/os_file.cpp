/*
 * Opens, measures and deletes files, and converts between local paths and file URLs. Text results
 * go into the caller's buffer through CopyInto, which writes the whole string or answers NULL, so
 * NULL can mean a short buffer as well as a failed conversion. The log folder is worked out from
 * the environment again on each request and created if need be.
 */
#include "general/os/os_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "general/os/os_error.h"
#include "general/os/os_text.h"

namespace {

char* CopyInto(const std::string& text, char* buffer, size_t size) {
  // The terminator counts: five characters need a size of six.
  if (text.size() + 1 > size) return nullptr;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

bool KeptInUrl(unsigned char c) { return isalnum(c) || strchr("/:@=$-_.+!*'(),", c); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(tolower(c));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The log folder, made on first use; empty when there is none.
std::string LogFolder() {
  std::string folder;
  if (const char* dir = getenv("KR4_LOG_DIR"); dir && *dir) {
    folder = dir;
  } else if (const char* state = getenv("XDG_STATE_HOME"); state && *state) {
    folder = std::string(state) + "/kr4";
  } else if (const char* home = getenv("HOME"); home && *home) {
    folder = std::string(home) + "/.local/state/kr4";
  } else {
    return {};
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // create_directories answers false for a folder that already exists, so a second look decides.
  return std::filesystem::is_directory(folder, error) ? folder : std::string();
}

}  // namespace

// Linux names are bytes: no wide/narrow pair of attempts is needed.
FILE* OS_FileOpen(const char* name, const char* mode) {
  return name && mode ? fopen(name, mode) : nullptr;
}

int OS_FileSize(const char* name, uint32_t* size) {
  if (!OS_IsValidUtf8(name)) return OS_ERR_MEMORY;
  struct stat info;
  // ENOTDIR means that a part of the path is not a folder, which counts as not found too.
  if (stat(name, &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? OS_ERR_FILE_NOT_FOUND : OS_ERR_IO;
  *size = uint32_t(info.st_size);
  return OS_OK;
}

int OS_FileDelete(const char* name) {
  if (!OS_IsValidUtf8(name)) return OS_ERR_MEMORY;
  unlink(name);
  return OS_OK;
}

char* OS_FullPath(const char* name, char* buffer, size_t size) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(name, error);
  if (error) return nullptr;
  return CopyInto(path.lexically_normal().string(), buffer, size);
}

char* OS_PathToFileURL(const char* path, char* buffer, size_t size) {
  // A colon marks a URL, which is copied unchanged, except when it comes second, as in "c:\a", or
  // when the path starts with a backslash.
  const bool isUrl = strchr(path, ':') && path[0] != '\\' && path[1] != ':';
  if (!*path || isUrl) return CopyInto(path, buffer, size);
  std::string local;
  if (path[0] == '/' || path[0] == '\\') {
    local = path + 1;
  } else {
    char full[4096];
    if (!OS_FullPath(path, full, sizeof full)) return nullptr;
    local = full + 1;  // absolute: starts with "/"
  }
  std::string url = local.rfind("\\\\", 0) == 0 ? "file:" : "file:/";
  for (unsigned char c : local) {
    if (c == '\\') c = '/';
    if (KeptInUrl(c)) {
      url += char(c);
    } else {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return CopyInto(url, buffer, size);
}

// "file:///a" and "file:/a" give "/a": paths stay absolute with "/" separators.
char* OS_FileURLToPath(const char* url, char* buffer, size_t size) {
  if (strncmp(url, "file:", 5) != 0) return nullptr;
  const char* p = url + 5;
  if (strncmp(p, "///", 3) == 0) p += 2;
  std::string path;
  for (; *p; ++p) {
    // A doubled percent sign stands for one, "%41" gives "A", and a percent sign without two hex
    // digits after it is copied as it is.
    if (p[0] == '%' && p[1] == '%') {
      path += '%';
      ++p;
    } else if (p[0] == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
      path += char(HexValue(p[1]) * 16 + HexValue(p[2]));
      p += 2;
    } else {
      path += *p;
    }
  }
  return CopyInto(path, buffer, size);
}

char* OS_LogPath(char* buffer, size_t size, const char* name) {
  std::string folder = LogFolder();
  if (folder.empty()) return nullptr;
  return CopyInto(folder + "/" + name, buffer, size);
}
