// The Reg* functions: handles name a root and a path; every call resolves the
// path in the store's present tree.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "registry/internal/registry_store.h"
#include "registry/registry.h"

using namespace kr4::registry;

namespace {

// A handle stores names rather than a pointer into the tree, because the store may replace its
// whole tree between two calls when the file has changed.
struct OpenKey {
  Root root;
  KeyPath path;
};

// Handles are small numbers, not pointers, so a stale or foreign handle is
// recognised instead of being followed.
std::mutex gHandlesMutex;
std::unordered_map<uintptr_t, OpenKey>& gHandles =
    *new std::unordered_map<uintptr_t, OpenKey>;  // lives to the end
// Starts at 1, so the first handle differs from the null that a failed open leaves behind. Closing
// a handle does not give its number back, so a closed handle is refused instead of naming some
// newer key.
uintptr_t gNextHandle = 1;

bool Predefined(HKEY key, Root& root) {
  if (key == HKEY_CLASSES_ROOT) root = kClassesRoot;
  else if (key == HKEY_LOCAL_MACHINE) root = kLocalMachine;
  else if (key == HKEY_CURRENT_USER) root = kCurrentUser;
  else return false;
  return true;
}

// Hands out a copy, because another thread may close the handle as soon as the mutex is released.
// The copy also lets callers enter the store without holding this mutex. A root key has an empty
// path.
bool Lookup(HKEY key, OpenKey& out) {
  Root root;
  if (Predefined(key, root)) {
    out = OpenKey{root, {}};
    return true;
  }
  std::lock_guard<std::mutex> guard(gHandlesMutex);
  auto it = gHandles.find(reinterpret_cast<uintptr_t>(key));
  if (it == gHandles.end()) return false;
  out = it->second;
  return true;
}

HKEY NewHandle(OpenKey key) {
  std::lock_guard<std::mutex> guard(gHandlesMutex);
  uintptr_t h = gNextHandle++;
  gHandles.emplace(h, std::move(key));
  return reinterpret_cast<HKEY>(h);
}

// Accepts 1 to 255 bytes without control characters; a newline would split the name over two lines
// of the file. The loop needs unsigned char: as signed values, UTF-8 bytes from 0x80 up would
// count as less than 0x20 and be refused.
bool ValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > KR4_REG_MAX_KEY_NAME) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The handle's key followed by the names of subKey ("a\b\c"; null or "" adds none).
LONG Target(HKEY key, LPCSTR subKey, OpenKey& out) {
  if (!Lookup(key, out)) return ERROR_INVALID_HANDLE;
  std::string_view rest = subKey ? subKey : "";
  // With a handle on A and "b\c", cut is 1, so "b" is appended and two characters are dropped; "c"
  // then ends the loop with the path A\b\c. An empty name is refused, so "\a" fails, but a single
  // trailing backslash leaves nothing to read and is accepted.
  while (!rest.empty()) {
    size_t cut = rest.find('\\');
    std::string_view name = rest.substr(0, cut);
    if (!ValidKeyName(name)) return ERROR_INVALID_PARAMETER;
    out.path.emplace_back(name);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  }
  return ERROR_SUCCESS;
}

LONG CopyData(const std::vector<BYTE>& value, LPBYTE data, LPDWORD size) {
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  // The room has to be read before *size is replaced by the size needed. With room for 3 bytes and
  // a value of 4, *size becomes 4 and nothing is copied; a null data pointer asks for the size
  // alone.
  DWORD room = *size;
  *size = DWORD(value.size());
  if (!data) return ERROR_SUCCESS;
  if (room < value.size()) return ERROR_MORE_DATA;
  if (!value.empty()) std::memcpy(data, value.data(), value.size());
  return ERROR_SUCCESS;
}

// Names come back terminated; length counts characters without the terminator.
LONG CopyName(const std::string& value, LPSTR name, LPDWORD length) {
  if (!name || !length) return ERROR_INVALID_PARAMETER;
  // Equality is too short as well, since the terminator needs a place: a name of 14 characters
  // needs *length to be at least 15 and comes back with 14. On failure *length keeps the caller's
  // number.
  if (*length <= value.size()) return ERROR_MORE_DATA;
  std::memcpy(name, value.c_str(), value.size() + 1);
  *length = DWORD(value.size());
  return ERROR_SUCCESS;
}

// Runs read on the key that key + subKey names.
template <typename F>
LONG ReadKey(HKEY key, LPCSTR subKey, F read) {
  OpenKey target;
  LONG rc = Target(key, subKey, target);
  if (rc != ERROR_SUCCESS) return rc;
  // The Key pointer is valid only while the store holds its lock, so read must copy out what it
  // needs and not keep the pointer.
  return ReadHive([&](Hive& hive) -> LONG {
    Key* k = Find(hive, target.root, target.path);
    return k ? read(*k) : LONG(ERROR_FILE_NOT_FOUND);
  });
}

// Like ReadKey, but change also reports through its second argument whether it altered the tree;
// without that the file is not written. It must return an error before touching the tree, because
// ChangeHive then neither saves nor reloads it.
template <typename F>
LONG ChangeKey(HKEY key, LPCSTR subKey, F change) {
  OpenKey target;
  LONG rc = Target(key, subKey, target);
  if (rc != ERROR_SUCCESS) return rc;
  return ChangeHive([&](Hive& hive, bool& changed) -> LONG {
    Key* k = Find(hive, target.root, target.path);
    return k ? change(*k, changed) : LONG(ERROR_FILE_NOT_FOUND);
  });
}

// Removes the last key of key + subKey from its parent; allowed says whether it may go.
template <typename F>
LONG RemoveKey(HKEY key, LPCSTR subKey, F allowed) {
  OpenKey target;
  LONG rc = Target(key, subKey, target);
  if (rc != ERROR_SUCCESS) return rc;
  if (target.path.empty()) return ERROR_ACCESS_DENIED;  // a root key stays
  std::string name = target.path.back();
  // The child is erased from its parent's map, so the search has to stop one key higher. With a
  // null subKey the last name is that of the handle's own key.
  target.path.pop_back();
  return ChangeHive([&](Hive& hive, bool& changed) -> LONG {
    Key* parent = Find(hive, target.root, target.path);
    Key* child = parent ? parent->Child(name) : nullptr;
    if (!child) return ERROR_FILE_NOT_FOUND;
    if (!allowed(*child)) return ERROR_ACCESS_DENIED;
    parent->children.erase(parent->children.find(name));
    changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey target;
  LONG rc = Target(key, subKey, target);
  if (rc == ERROR_SUCCESS)
    rc = ReadHive([&](Hive& hive) -> LONG {
      return Find(hive, target.root, target.path) ? ERROR_SUCCESS : LONG(ERROR_FILE_NOT_FOUND);
    });
  if (rc == ERROR_SUCCESS) *result = NewHandle(std::move(target));
  return rc;
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // Looked up apart from the target, to tell the names that must already exist from those that may
  // be added.
  OpenKey base;
  if (!Lookup(key, base)) return ERROR_INVALID_HANDLE;
  OpenKey target;
  LONG rc = Target(key, subKey, target);
  if (rc != ERROR_SUCCESS) return rc;
  bool created = false;
  rc = ChangeHive([&](Hive& hive, bool& changed) -> LONG {
    // The handle's own key must still be there: creating below a deleted key fails instead of
    // bringing the deleted path back.
    Key* k = Find(hive, base.root, base.path);
    if (!k) return ERROR_FILE_NOT_FOUND;
    // Starts behind the handle's own names. For a handle on A\B and "D\E" the paths have 2 and 4
    // names, so steps 2 and 3 find or add D and E.
    for (size_t i = base.path.size(); i < target.path.size(); ++i) {
      Key* next = k->Child(target.path[i]);
      created = created || !next;
      k = next ? next : &k->AddChild(target.path[i]);
    }
    // Opening a path that exists in full leaves this false and so does not rewrite the file.
    changed = created;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(target));
  return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  Root root;
  if (Predefined(key, root)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(gHandlesMutex);
  return gHandles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS
                                                          : LONG(ERROR_INVALID_HANDLE);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return ReadKey(key, nullptr, [&](Key& k) -> LONG {
    Value* v = k.FindValue(name ? name : "");
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Set before the data is copied, so the caller learns the type even when the buffer is too
    // short.
    if (type) *type = v->type;
    return CopyData(v->data, data, size);
  });
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  // The second null test makes the range empty for a null pointer, which the check above lets
  // through only with size 0; that stores an empty value.
  std::vector<BYTE> bytes(data, data + (data ? size : 0));
  return ChangeKey(key, nullptr, [&](Key& k, bool& changed) -> LONG {
    changed = k.SetValue(name ? name : "", type, std::move(bytes));
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  return ChangeKey(key, nullptr, [&](Key& k, bool& changed) -> LONG {
    changed = k.RemoveValue(name ? name : "");
    return changed ? ERROR_SUCCESS : LONG(ERROR_FILE_NOT_FOUND);
  });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  return RemoveKey(key, subKey, [](const Key& k) { return k.children.empty(); });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  if (subKey && *subKey) return RemoveKey(key, subKey, [](const Key&) { return true; });
  return ChangeKey(key, nullptr, [](Key& k, bool& changed) -> LONG {
    // Has to be worked out before the clearing, after which both containers are empty. Emptying an
    // empty key writes nothing.
    changed = !k.children.empty() || !k.values.empty();
    k.children.clear();
    k.values.clear();
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR, LPDWORD,
                   PFILETIME) {
  return ReadKey(key, nullptr, [&](Key& k) -> LONG {
    if (index >= k.children.size()) return ERROR_NO_MORE_ITEMS;
    // Counts from the first child on each call, so deleting a key moves the later ones down by one
    // index.
    return CopyName(std::next(k.children.begin(), index)->first, name, nameLength);
  });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD size) {
  return ReadKey(key, nullptr, [&](Key& k) -> LONG {
    if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k.values[index];
    // The name goes first: if its buffer is short, type and data stay untouched. On success
    // *nameLength holds the length found, so a caller has to set it to the buffer size again
    // before the next call.
    LONG rc = CopyName(v.name, name, nameLength);
    if (rc != ERROR_SUCCESS) return rc;
    if (type) *type = v.type;
    return CopyData(v.data, data, size);
  });
}

LONG Kr4RegTransaction(const std::function<LONG()>& body) { return Transact(body); }

std::string Kr4RegistryFault() { return Fault(); }

std::string Kr4RegistryPath() { return RegistryFilePath(); }
