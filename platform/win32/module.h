// Loadable modules over dlopen, found by their Windows names.
//
// Name rule: "name.dll" or "name" is looked for as "libname.so", then "name.so"
// (also in lower case), first in the folder of the module that calls LoadLibrary,
// then in the executable's folder, then on the library path. (The caller is known by
// its return address: a wrapper that tail-calls LoadLibrary passes on its caller's.) A name with
// another extension ("x.cpe", "libx.so.1") is looked for as it is; a name with a folder
// ('/' or '\\') is looked for in that folder only.
//
// Built-in modules: code of ours can stand in for a system library. A name
// registered with Kr4RegisterBuiltinModule ("setupapi.dll" and "setupapi" are one
// name, case does not matter) is found before any file, and GetProcAddress asks its
// lookup function.
#pragma once

#include "win32/types.h"

// void (*)() so that casting to the real type draws no -Wcast-function-type warning.
typedef void (*FARPROC)();

HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// A null module means the executable. Paths are Linux paths ('/' separators).
// A buffer too small receives the truncated path, the result is the buffer size and
// the error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// The module of that name if it is already loaded (no reference taken); null names
// the executable.
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u
// With FROM_ADDRESS, nameOrAddress is an address inside the wanted module (how a
// shared library finds its own file). Modules found so are never unloaded.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module);

typedef FARPROC (*Kr4BuiltinLookup)(LPCSTR procName);
// Registers (or replaces) a built-in module; false for an empty name or null lookup.
BOOL Kr4RegisterBuiltinModule(LPCSTR name, Kr4BuiltinLookup lookup);
// Later GetProcAddress calls on handles already given out then fail.
BOOL Kr4UnregisterBuiltinModule(LPCSTR name);
