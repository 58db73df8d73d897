/*
 * Reads and writes single DWORD values, opening and closing the key on each call; a failed read
 * goes through SetRegistryDword, which stores the default and hands it back.
 */
#include "kalemdec/filter/registry_values.h"

#include "registry/registry.h"

namespace kalemdec {

DWORD GetRegistryDword(const char* key, const char* name, DWORD defaultValue) {
  HKEY opened = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, key, &opened) != ERROR_SUCCESS) return defaultValue;
  // The size limits the read to four bytes: a longer stored value fails the query and is replaced
  // by the default.
  DWORD value = defaultValue, size = sizeof value;
  const LONG read =
      RegQueryValueExA(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(opened);
  if (read != ERROR_SUCCESS) return SetRegistryDword(key, name, defaultValue);
  return value;
}

DWORD SetRegistryDword(const char* key, const char* name, DWORD value) {
  HKEY opened = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, key, &opened) != ERROR_SUCCESS) return value;
  RegSetValueExA(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(opened);
  return value;
}

}  // namespace kalemdec
