// The engine's key=value configuration file, read once per process on the first lookup.
#pragma once

#include <cstddef>

// What the table holds: a line past either limit and every line after it are left out,
// with a warning on standard error and the assertion "!failed" in the debug log.
constexpr size_t OS_CONFIG_MAX_ENTRIES = 10000;
constexpr size_t OS_CONFIG_MAX_BYTES = 1 << 20;  // keys and values, a terminator each

// Names the file itself; 1000 when a path was set already or it is 1024 characters or more.
// Effective only before the first lookup.
int OS_ConfigSetPath(const char* path);
int OS_ConfigLoad();
const char* OS_ConfigGetString(const char* key, const char* defaultValue);
double OS_ConfigGetDouble(const char* key, double defaultValue);
bool OS_ConfigGetBool(const char* key, bool defaultValue);
// 1 with the entry at index (file order), 0 past the last one.
int OS_ConfigGetEntry(int index, const char** key, const char** value);
// The key of the first line the load left out, NULL when every line was read; for the
// engine to report in its event log.
const char* OS_ConfigFirstLostKey();
