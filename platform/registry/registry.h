// The Windows registry API over one file (see registry_file.h for its format).
//
// The file is named by the environment variable KR4_REGISTRY, read on every call,
// else $XDG_CONFIG_HOME/kr4/registry or ~/.config/kr4/registry. Every change is
// written at once: under an exclusive lock on "<file>.lock", into a temporary
// file "<file>.tmp<pid>" that is synced to disk and replaces the registry by
// rename, so that other processes, and a reader after a crash, see either the
// old or the new registry. A temporary file whose writer died is removed by the
// next change. Kr4RegTransaction makes several changes one. Each call rereads
// the file when another process changed it. Handles name keys by path, so a key
// deleted elsewhere simply stops being found. Access rights, classes, security
// and volatility are accepted and ignored; string data is stored as the bytes
// given (UTF-8).
#pragma once

#include <functional>
#include <string>

#include "win32/error.h"
#include "win32/time.h"
#include "win32/types.h"

struct Kr4RegKey;
typedef Kr4RegKey* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

// Every call can also fail with ERROR_BADDB (the file is not a registry; the
// debugger output names the line), ERROR_ACCESS_DENIED (it may not be read) or,
// when changing it, ERROR_CANTWRITE; a file that cannot be read is never overwritten.
#define ERROR_BADDB 1009u
#define ERROR_CANTWRITE 1013u

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

// Longest key name, in characters.
#define KR4_REG_MAX_KEY_NAME 255

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, void* security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);

// ERROR_MORE_DATA with *size set to the size needed when the buffer is short.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);

// Deletes a key without subkeys (ERROR_ACCESS_DENIED otherwise).
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Deletes subKey with everything below it; without subKey, empties the key itself.
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);

// Names come out in name order, without regard to case; *nameLength counts
// characters without the terminator on success. No last-write times are kept.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD size);

// Runs body as one change of the registry, all or nothing: the file stays locked
// while it runs, the Reg* calls this thread makes inside it see and change one
// tree, and that tree is written once when body returns ERROR_SUCCESS. When body
// fails, nothing it changed is kept and its result comes back; when the write
// fails, ERROR_CANTWRITE. Other threads' calls wait until it ends, so body must
// not wait for them. A transaction begun inside body joins this one.
LONG Kr4RegTransaction(const std::function<LONG()>& body);

// Why the registry file cannot be used, in one line that names it: for a file that is not a
// registry, its first damaged line ("registry FILE: line 7: cannot read \"...\""); for one
// that cannot be read, the system's reason. "" when it can be used (a missing file is an empty
// registry); after a change that could not be written (ERROR_CANTWRITE), the system's reason
// ("registry FILE: cannot write it: Read-only file system"). For the message of a program whose
// Reg* calls failed.
std::string Kr4RegistryFault();
// The registry file this moment's environment names.
std::string Kr4RegistryPath();

#define RegOpenKey RegOpenKeyA
#define RegOpenKeyEx RegOpenKeyExA
#define RegCreateKey RegCreateKeyA
#define RegCreateKeyEx RegCreateKeyExA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteKey RegDeleteKeyA
#define RegDeleteTree RegDeleteTreeA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumValue RegEnumValueA
