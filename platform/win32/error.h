// Per-thread last-error value and the error codes this platform layer sets.
#pragma once

#include "win32/types.h"

// The codes are unsigned to match DWORD. Registry calls return LONG, so comparisons that check
// signedness need a cast.
#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
// The text conversions set this when a buffer of nonzero length is too short. A length of zero is
// a size query and does not fail this way.
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_BAD_EXE_FORMAT 193u
// Set when a seek would land before the start of the file, in which case the file pointer stays
// where it was.
#define ERROR_NEGATIVE_SEEK 131u
// Not always a failure: CreateFile leaves this code beside a valid handle when OPEN_ALWAYS or
// CREATE_ALWAYS found the file already there.
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_NOACCESS 998u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
// Also the fallback for errno values without a mapping of their own.
#define ERROR_GEN_FAILURE 31u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_TIMEOUT 1460u

DWORD GetLastError();
void SetLastError(DWORD error);

// Maps an errno value to the nearest error code above (ERROR_GEN_FAILURE otherwise).
DWORD Kr4ErrorFromErrno(int err);
