/*
 * Keeps a process-wide list of device openers and offers each device path to them in order of
 * registration. An opener can return a device, refuse with an error, or pass by leaving the error
 * at success. The first device or error ends the search.
 */
#include "win32/device_namespace.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "win32/error.h"

namespace {

typedef std::pair<Kr4DeviceOpener, void*> Namespace;

struct Namespaces {
  std::mutex lock;
  std::vector<Namespace> list;
};

Namespaces& TheNamespaces() {
  // Allocated once and never destroyed, so static constructors and destructors elsewhere can still
  // register and unregister.
  static Namespaces& namespaces = *new Namespaces;
  return namespaces;
}

}  // namespace

void Kr4RegisterDeviceNamespace(Kr4DeviceOpener opener, void* context) {
  Namespaces& namespaces = TheNamespaces();
  std::lock_guard<std::mutex> hold(namespaces.lock);
  namespaces.list.emplace_back(opener, context);
}

void Kr4UnregisterDeviceNamespace(Kr4DeviceOpener opener, void* context) {
  Namespaces& namespaces = TheNamespaces();
  std::lock_guard<std::mutex> hold(namespaces.lock);
  auto& list = namespaces.list;
  // Opener and context must both match. The same opener registered with another context stays,
  // while duplicates of the pair all go.
  list.erase(std::remove(list.begin(), list.end(), Namespace(opener, context)), list.end());
}

bool Kr4IsDevicePath(const char* path) {
  return strncmp(path, "\\\\.\\", 4) == 0 || strncmp(path, "\\\\?\\", 4) == 0;
}

std::shared_ptr<Kr4Object> Kr4OpenDevice(const char* path, DWORD access, DWORD share, DWORD flags) {
  // The list is copied so that openers run without the lock. An opener that registers or
  // unregisters a namespace would otherwise deadlock.
  std::vector<Namespace> list;
  {
    Namespaces& namespaces = TheNamespaces();
    std::lock_guard<std::mutex> hold(namespaces.lock);
    list = namespaces.list;
  }
  for (const Namespace& space : list) {
    // Reset for each namespace, since success together with a null device means "not mine, try the
    // next".
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<Kr4Object> device =
        space.first(path, access, share, flags, space.second, &error);
    if (device) return device;
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}
