// Shared libraries by their engine names ("ve" is libve.so or ve.so, as LoadLibrary maps it).
#pragma once

#include <cstddef>

typedef void* OS_Library;

// Folders of the configuration key "path" (";"-separated) when it is set, else the
// executable's folder and then the loader's own search order. 0 or 1006.
int OS_LibraryLoad(const char* name, OS_Library* handle);
int OS_LibraryUnload(OS_Library handle);
int OS_LibraryGetSymbol(OS_Library handle, const char* name, void** address);
OS_Library OS_GetModuleHandle();
// The executable's folder with a trailing "/" followed by name; NULL when it does not fit.
char* OS_ModulePath(char* buffer, size_t size, const char* name);
