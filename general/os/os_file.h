// Files named in UTF-8, file URLs, and the folder for the engine's own logs and dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

FILE* OS_FileOpen(const char* name, const char* mode);
// 0 with the low 32 bits of the size, 1007 no such file, 1001 name not UTF-8, 1005 other.
int OS_FileSize(const char* name, uint32_t* size);
int OS_FileDelete(const char* name);
char* OS_FullPath(const char* name, char* buffer, size_t size);
char* OS_PathToFileURL(const char* path, char* buffer, size_t size);
char* OS_FileURLToPath(const char* url, char* buffer, size_t size);
// $KR4_LOG_DIR, else $XDG_STATE_HOME/kr4, else ~/.local/state/kr4, made on first use,
// followed by "/" and name; NULL when it does not fit or cannot be made.
char* OS_LogPath(char* buffer, size_t size, const char* name);
