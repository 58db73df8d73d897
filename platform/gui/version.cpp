// Version strings: a library registers them under its file's path; the version block a
// caller gets is the pairs as "name\0value\0" runs ending in an empty name.
#include <cstring>
#include <map>
#include <mutex>

#include "gui/resources.h"
#include "win32/error.h"
#include "win32/module.h"

namespace {

// Keeps version strings in one process-wide table instead of reading them from files. A
// Kr4VersionResource registers its pairs under the path of the module that contains the object;
// the size call and the copy call look that path up, and VerQueryValueA then walks the caller's
// copy. A caller asks for the size, supplies a buffer at least that large, fills it and queries
// it. One mutex guards the table, and queries need no lock since they don't touch it.
constexpr char kStringBlock[] = "\\StringFileInfo\\040904E4\\";

struct Versions {
  std::mutex lock;
  std::map<std::string, std::string> blocks;  // by module path
};

// The table is allocated once and not deleted, so a resource object destroyed during static
// teardown still finds the mutex and the map alive.
Versions& TheVersions() {
  static Versions& versions = *new Versions;
  return versions;
}

bool BlockOf(LPCSTR path, std::string* block) {
  std::lock_guard<std::mutex> hold(TheVersions().lock);
  auto found = path ? TheVersions().blocks.find(path) : TheVersions().blocks.end();
  if (found == TheVersions().blocks.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  *block = found->second;
  return true;
}

}  // namespace

// The module is found from the object's own address, so the object must lie inside the library's
// image, as a static does. If a lookup fails, path_ stays empty and the destructor erases nothing.
Kr4VersionResource::Kr4VersionResource(const char* const (*pairs)[2], int count) {
  HMODULE module = nullptr;
  char path[1024];
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(this), &module) ||
      !GetModuleFileNameA(module, path, sizeof path))
    return;
  std::string block;
  // One pair "A", "1" becomes A\0 1\0 \0, five bytes; the last zero is the empty name that ends
  // VerQueryValueA's walk.
  for (int i = 0; i < count; ++i)
    block.append(pairs[i][0]).append(1, '\0').append(pairs[i][1]).append(1, '\0');
  block.append(1, '\0');
  path_ = path;
  std::lock_guard<std::mutex> hold(TheVersions().lock);
  TheVersions().blocks[path_] = block;
}

Kr4VersionResource::~Kr4VersionResource() {
  std::lock_guard<std::mutex> hold(TheVersions().lock);
  if (!path_.empty()) TheVersions().blocks.erase(path_);
}

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  if (handle) *handle = 0;
  std::string block;
  return BlockOf(path, &block) ? DWORD(block.size()) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD size, LPVOID data) {
  std::string block;
  if (data == nullptr || !BlockOf(path, &block)) return FALSE;
  if (size < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
  if (!block || !subBlock || !value ||
      std::strncmp(subBlock, kStringBlock, sizeof kStringBlock - 1))
    return FALSE;
  const char* wanted = subBlock + sizeof kStringBlock - 1;
  for (const char* name = static_cast<const char*>(block); *name;) {
    const char* text = name + std::strlen(name) + 1;
    if (std::strcmp(name, wanted) == 0) {
      *value = const_cast<char*>(text);
      // The length counts the terminating zero. The returned pointer leads into the caller's block
      // and lasts as long as that buffer.
      if (length) *length = UINT(std::strlen(text) + 1);
      return TRUE;
    }
    name = text + std::strlen(text) + 1;
  }
  return FALSE;
}
