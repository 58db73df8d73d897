/*
 * Reads and writes single DWORD settings, with the read falling back on the write to store a
 * default. Keys are opened but not created, so the key itself must exist beforehand.
 */
#include "dshow/registry_dword.h"

#include "registry/registry.h"

DWORD GetRegistryDword(const char* keyPath, const char* valueName, DWORD defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, keyPath, &key) != ERROR_SUCCESS) return defaultValue;
  // A shorter value overwrites only the low bytes of the default, as the read leaves them.
  DWORD value = defaultValue;
  DWORD size = sizeof value;
  const LONG read =
      RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // Data longer than four bytes also fails the query, and is then replaced by the default.
  if (read != ERROR_SUCCESS) return SetRegistryDword(keyPath, valueName, defaultValue);
  return value;
}

DWORD SetRegistryDword(const char* keyPath, const char* valueName, DWORD value) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, keyPath, &key) != ERROR_SUCCESS) return value;
  RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return value;
}
