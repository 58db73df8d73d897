/*
 * Maps names to live objects so that creating a name twice gives handles to one object. The table
 * holds weak references: an object lives as long as something else holds it, and its name is then
 * free again. All kinds share the one table, so the kind is checked after the lookup.
 */
#include "win32/named_objects.h"

#include <map>
#include <mutex>
#include <string>

#include "win32/error.h"
#include "win32/strings.h"

namespace {

struct Names {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Kr4Object>> objects;
};

// Never destroyed, so the table stays usable while static destructors run at exit.
Names& TheNames() {
  static Names& names = *new Names;
  return names;
}

// The named object, or a new one under that name.
std::shared_ptr<Kr4Object> FindOrMake(const std::string& name,
                                      const std::function<std::shared_ptr<Kr4Object>()>& make,
                                      bool* existed) {
  Names& names = TheNames();
  // Held across `make` too, so two threads cannot both create the name; `make` must not come back
  // here for a named object.
  std::lock_guard<std::mutex> hold(names.lock);
  std::weak_ptr<Kr4Object>& slot = names.objects[name];
  std::shared_ptr<Kr4Object> object = slot.lock();
  *existed = object != nullptr;
  if (!object) {
    object = make();
    slot = object;
  }
  // A new object survives this sweep because `object` holds it. If `make` gave null, its empty
  // slot goes as well, and `slot` must not be used afterwards.
  for (auto it = names.objects.begin(); it != names.objects.end();)  // forget ended objects
    it = it->second.expired() ? names.objects.erase(it) : std::next(it);
  return object;
}

}  // namespace

HANDLE Kr4CreateNamedHandle(const char* name,
                            const std::function<std::shared_ptr<Kr4Object>()>& make,
                            bool (*isKind)(const Kr4Object&)) {
  bool existed = false;
  std::shared_ptr<Kr4Object> object = name && *name ? FindOrMake(name, make, &existed) : make();
  if (!object) return 0;  // `make` has set the error
  if (!isKind(*object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  HANDLE handle = Kr4CreateHandle(std::move(object));
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE Kr4CreateNamedHandle(const char16_t* name,
                            const std::function<std::shared_ptr<Kr4Object>()>& make,
                            bool (*isKind)(const Kr4Object&)) {
  if (name == nullptr) return Kr4CreateNamedHandle(static_cast<const char*>(nullptr), make, isKind);
  return Kr4CreateNamedHandle(Kr4Utf16ToUtf8(name).c_str(), make, isKind);
}
