// The one handle table of the process: small 32-bit numbers naming objects.
//
// Extension point for other layers: derive from Kr4Object, give an instance to
// Kr4CreateHandle and hand the number out. ReadFile, WriteFile and DeviceIoControl
// on that handle call Read, Write and IoControl; Close runs when the last handle to
// the object is closed. Calls may come from any thread, also while another call on
// the same object runs, and the object lives until the last such call returns.
// (platform/kernel makes its device handles this way; CreateFile reaches it through
// Kr4RegisterDeviceNamespace in win32/file.h.)
#pragma once

#include <memory>

#include "win32/error.h"
#include "win32/types.h"

class Kr4Object : public std::enable_shared_from_this<Kr4Object> {
 public:
  virtual ~Kr4Object() = default;

  // The defaults fail with ERROR_INVALID_FUNCTION. On failure set the error code
  // (SetLastError) and return FALSE.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done);
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done);
  virtual BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* returned);

  // The last handle to this object was closed.
  virtual void Close() {}

 private:
  friend struct Kr4HandleTable;
  int handleCount_ = 0;  // guarded by the table's lock
};

// A new handle for the object (0 with ERROR_NOT_ENOUGH_MEMORY when the table is full
// or the object is null). Values are never 0, INVALID_HANDLE_VALUE or a pseudo handle,
// and are not given out again while the handle is open.
HANDLE Kr4CreateHandle(std::shared_ptr<Kr4Object> object);

// The object behind a handle; null with ERROR_INVALID_HANDLE.
std::shared_ptr<Kr4Object> Kr4ObjectFromHandle(HANDLE handle);

// The object if it is of type T; null with ERROR_INVALID_HANDLE otherwise.
template <typename T>
std::shared_ptr<T> Kr4ObjectAs(HANDLE handle);

BOOL CloseHandle(HANDLE handle);

#define DUPLICATE_CLOSE_SOURCE 0x1u
#define DUPLICATE_SAME_ACCESS 0x2u
// Within this process only: both process handles must be GetCurrentProcess().
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);

// Pseudo handles as on Windows; the thread one names the calling thread.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();

template <typename T>
std::shared_ptr<T> Kr4ObjectAs(HANDLE handle) {
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(Kr4ObjectFromHandle(handle));
  if (!typed) SetLastError(ERROR_INVALID_HANDLE);
  return typed;
}
