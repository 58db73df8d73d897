// The files of the MP4 writer: opened by UTF-8 name with C-library mode letters, read and
// written through operating-system handles. Results are 0, or -1 on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

// "r" or "+": read, the file must exist; "w" or "+": write, the file is created or truncated.
// So "r+" and "w+" both truncate. 0 on failure; with size, the file size (low, high words).
HANDLE UT_FileOpen(const char* utf8Name, const char* mode, uint32_t size[2]);
int UT_FileSeek(HANDLE file, uint32_t offsetLow, uint32_t offsetHigh);
int64_t UT_FileTell(HANDLE file);
// One system call each; a short read is not reported.
int UT_FileWrite(HANDLE file, const void* data, uint32_t length);
int UT_FileRead(HANDLE file, void* buffer, uint32_t length);
int UT_FileFlush(HANDLE file);
int UT_FileClose(HANDLE file);
// -1 when url is not a "file:" URL or the path does not fit.
int UT_FileURLToPath(const char* url, char* path, size_t pathSize);
