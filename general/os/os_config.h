// The engine's key=value configuration file, read once per process on the first lookup.
#pragma once

// Names the file itself; 1000 when a path was set already or it is 1024 characters or more.
// Effective only before the first lookup.
int OS_ConfigSetPath(const char* path);
int OS_ConfigLoad();
const char* OS_ConfigGetString(const char* key, const char* defaultValue);
double OS_ConfigGetDouble(const char* key, double defaultValue);
bool OS_ConfigGetBool(const char* key, bool defaultValue);
// 1 with the entry at index (file order), 0 past the last one.
int OS_ConfigGetEntry(int index, const char** key, const char** value);
