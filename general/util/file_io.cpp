/*
 * Offers file calls by UTF-8 name on top of the Win32 file functions. UT_FileOpen gives the handle
 * that the other calls work on, and the caller ends its use with UT_FileClose. A failed open
 * returns 0, while the other calls report failure as -1.
 */
#include "general/util/file_io.h"

#include <cstdlib>
#include <cstring>

#include "general/os/os_file.h"
#include "general/os/os_text.h"
#include "win32/file.h"

// Linux names are bytes and sharing is not enforced, so one open by the UTF-16 name does what
// the retries with wider sharing and with the ANSI name would.
HANDLE UT_FileOpen(const char* utf8Name, const char* mode, uint32_t size[2]) {
  if (!utf8Name || !mode) return 0;
  // A plus sign counts for both directions, and a mode with none of r, w and + is refused.
  const bool read = strpbrk(mode, "r+");
  const bool write = strpbrk(mode, "w+");
  if (!read && !write) return 0;
  char16_t* name = OS_Utf8ToUtf16(utf8Name);
  if (!name) return 0;
  const DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
  const DWORD share = (read ? FILE_SHARE_READ : 0) | (write ? FILE_SHARE_WRITE : 0);
  // Write access creates the file or empties an existing one; read access alone needs the file to
  // exist.
  HANDLE file = CreateFileW(name, access, share, nullptr, write ? CREATE_ALWAYS : OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, 0);
  free(name);
  // Callers have one failure value to test, 0, in place of the Win32 one.
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER length{};
  if (size && !GetFileSizeEx(file, &length)) {
    CloseHandle(file);
    return 0;
  }
  if (size) {
    // Low half first: 5368709120 bytes give size[0] = 1073741824 and size[1] = 1.
    size[0] = uint32_t(length.QuadPart);
    size[1] = uint32_t(uint64_t(length.QuadPart) >> 32);
  }
  return file;
}

int UT_FileSeek(HANDLE file, uint32_t offsetLow, uint32_t offsetHigh) {
  LARGE_INTEGER offset;
  // Joined as unsigned, so a low half with its top bit set does not spill into the high half.
  offset.QuadPart = LONGLONG((uint64_t(offsetHigh) << 32) | offsetLow);
  return SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) ? 0 : -1;
}

int64_t UT_FileTell(HANDLE file) {
  LARGE_INTEGER zero{}, position{};
  // A move of zero bytes from the current position reports it without changing it.
  return SetFilePointerEx(file, zero, &position, FILE_CURRENT) ? position.QuadPart : -1;
}

int UT_FileWrite(HANDLE file, const void* data, uint32_t length) {
  DWORD done = 0;
  return WriteFile(file, data, length, &done, nullptr) ? 0 : -1;
}

int UT_FileRead(HANDLE file, void* buffer, uint32_t length) {
  DWORD done = 0;
  return ReadFile(file, buffer, length, &done, nullptr) ? 0 : -1;
}

int UT_FileFlush(HANDLE file) { return FlushFileBuffers(file) ? 0 : -1; }

int UT_FileClose(HANDLE file) { return CloseHandle(file) ? 0 : -1; }

int UT_FileURLToPath(const char* url, char* path, size_t pathSize) {
  return url && OS_FileURLToPath(url, path, pathSize) ? 0 : -1;
}
