// Opening "\\.\" and "\\?\" paths through the registered device namespaces (internal).
#pragma once

#include "win32/file.h"

bool Kr4IsDevicePath(const char* path);
// The device object, or null with the error set (ERROR_FILE_NOT_FOUND when no
// namespace claims the path).
std::shared_ptr<Kr4Object> Kr4OpenDevice(const char* path, DWORD access, DWORD share, DWORD flags);
