/*
 * Loads shared libraries by name and looks up their symbols on top of Win32-style module calls.
 * OS_LibraryLoad hands the name to Load, which picks the folders, and LoadForms tries the plain
 * name and then the ".dll" form. Failed loads and lookups are logged and answered with
 * OS_ERR_LIBRARY.
 */
#include "general/os/os_library.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/os/os_config.h"
#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "win32/error.h"
#include "win32/module.h"

namespace {

constexpr size_t kMaxLibraryPath = 260;

// The name, then with ".dll" appended: the loader maps both to its file names.
HMODULE LoadForms(const std::string& path) {
  // Room for ".dll" is required up front, so a path of more than 256 characters fails before
  // either form is tried.
  if (path.size() + 4 > kMaxLibraryPath) return nullptr;
  if (HMODULE module = LoadLibraryA(path.c_str())) return module;
  return LoadLibraryA((path + ".dll").c_str());
}

std::vector<std::string> PathFolders(const char* list) {
  std::vector<std::string> folders;
  for (const char* p = list; *p;) {
    size_t length = strcspn(p, ";");
    if (length) folders.emplace_back(p, length);
    p += length + (p[length] ? 1 : 0);
  }
  return folders;
}

HMODULE Load(const char* name) {
  // A name that carries its own path skips the configured folders. Reading name[1] needs a
  // non-empty name, which OS_LibraryLoad checks.
  if (name[0] == '/' || name[0] == '\\' || name[1] == ':') return LoadForms(name);
  if (const char* path = OS_ConfigGetString("path", nullptr)) {
    for (const std::string& folder : PathFolders(path)) {
      if (HMODULE module = LoadForms(folder + "/" + name)) return module;
    }
    // A configured "path" is the whole search: the executable's folder and the loader's order are
    // not tried after it.
    return nullptr;
  }
  char buffer[kMaxLibraryPath];
  if (OS_ModulePath(buffer, sizeof buffer, name)) {
    if (HMODULE module = LoadForms(buffer)) return module;
  }
  // Built-in modules and the library path, which a Windows search order would cover.
  return LoadLibraryA(name);
}

}  // namespace

int OS_LibraryLoad(const char* name, OS_Library* handle) {
  HMODULE module = name && *name ? Load(name) : nullptr;
  if (handle) *handle = module;
  if (module) return OS_OK;
  OS_DebugError(nullptr, __FILE__, __LINE__, "Load library failed: %s (%d)", name ? name : "",
                int(GetLastError()));
  OS_DebugError("SCG", __FILE__, __LINE__, "Load library failed: %s", name ? name : "");
  return OS_ERR_LIBRARY;
}

int OS_LibraryUnload(OS_Library handle) {
  if (handle) FreeLibrary(static_cast<HMODULE>(handle));
  return OS_OK;
}

int OS_LibraryGetSymbol(OS_Library handle, const char* name, void** address) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle), name);
  *address = reinterpret_cast<void*>(symbol);
  if (symbol) return OS_OK;
  OS_DebugError(nullptr, __FILE__, __LINE__, "Get proc failed: %s", name);
  return OS_ERR_LIBRARY;
}

OS_Library OS_GetModuleHandle() { return GetModuleHandleA(nullptr); }

char* OS_ModulePath(char* buffer, size_t size, const char* name) {
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A length equal to the buffer size means the path was cut short.
  if (length == 0 || length >= sizeof path) return nullptr;
  const char* slash = strrchr(path, '/');
  size_t folder = slash ? size_t(slash - path) + 1 : 0;
  // For "/opt/kr/app" the folder takes 8 characters, so "ve" needs 8 + 2 + 1 = 11 bytes.
  if (folder + strlen(name) + 1 > size) return nullptr;
  memcpy(buffer, path, folder);
  strcpy(buffer + folder, name);
  return buffer;
}
