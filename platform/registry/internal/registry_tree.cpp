/*
 * Looks up and edits keys and values by name, ignoring ASCII case. Ordering and equality share one
 * folding function, so the child map and the value search agree on which names are the same.
 * Children sit behind unique_ptr, so a Key pointer survives the adding of siblings, whereas a
 * Value pointer may dangle once a value is added or removed.
 */
#include "registry/internal/registry_tree.h"

#include <algorithm>

namespace kr4::registry {
namespace {

// Folding to upper case affects order: the underscore sorts after letters, so AB comes before a_b.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

bool NameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Fold(x) < Fold(y); });
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Fold(x) == Fold(y); });
}

Key* Key::Child(std::string_view name) const {
  auto it = children.find(name);
  return it == children.end() ? nullptr : it->second.get();
}

Key& Key::AddChild(std::string_view name) {
  auto it = children.find(name);
  if (it == children.end()) it = children.emplace(std::string(name), std::make_unique<Key>()).first;
  return *it->second;
}

Value* Key::FindValue(std::string_view name) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const Value& v) { return SameName(v.name, name); });
  return it == values.end() ? nullptr : &*it;
}

// A replaced value keeps its position and the spelling of its first name. Identical type and data
// return false.
bool Key::SetValue(std::string_view name, DWORD type, std::vector<BYTE> data) {
  Value* v = FindValue(name);
  if (!v) {
    values.push_back(Value{std::string(name), type, std::move(data)});
    return true;
  }
  if (v->type == type && v->data == data) return false;
  v->type = type;
  v->data = std::move(data);
  return true;
}

bool Key::RemoveValue(std::string_view name) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const Value& v) { return SameName(v.name, name); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

// An empty path gives the root itself. A missing level gives null and creates nothing.
Key* Find(Hive& hive, Root root, const KeyPath& path) {
  Key* key = &hive.roots[root];
  for (const std::string& name : path) {
    key = key->Child(name);
    if (!key) return nullptr;
  }
  return key;
}

}  // namespace kr4::registry
