// The registry's keys and values in memory. Names compare without regard to
// ASCII case and keep the case they were created with; values keep their
// creation order, subkeys enumerate in name order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace kr4::registry {

struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
bool SameName(std::string_view a, std::string_view b);

struct Value {
  std::string name;  // "" is the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
  std::map<std::string, std::unique_ptr<Key>, NameLess> children;
  std::vector<Value> values;

  Key* Child(std::string_view name) const;
  Key& AddChild(std::string_view name);  // existing one when present
  Value* FindValue(std::string_view name);
  // Sets or replaces a value; true when something changed.
  bool SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::string_view name);
};

// The three root keys, in the order of kRootNames.
enum Root { kClassesRoot, kLocalMachine, kCurrentUser, kRootCount };
inline constexpr const char* kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE",
                                                       "HKEY_CURRENT_USER"};

struct Hive {
  Key roots[kRootCount];
};

// A key's path below its root, one name per level.
using KeyPath = std::vector<std::string>;

Key* Find(Hive& hive, Root root, const KeyPath& path);

}  // namespace kr4::registry
