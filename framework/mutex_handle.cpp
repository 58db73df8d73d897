/*
 * Makes the mutex and event calls straight on kernel handles; Close clears the mutex handle, so
 * the destructor can run it again after an explicit Close without closing twice.
 */
#include "framework/mutex_handle.h"

#include "win32/windows.h"

CMutexHandle::CMutexHandle() : handle_(CreateMutexA(nullptr, FALSE, nullptr)) {}

void CMutexHandle::Lock() { WaitForSingleObject(handle_, INFINITE); }

bool CMutexHandle::Wait(DWORD milliseconds) {
  DWORD result = WaitForSingleObject(handle_, milliseconds);
  // WAIT_ABANDONED also gives ownership, so a true result must be followed by Unlock in both
  // cases.
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void CMutexHandle::Unlock() { ReleaseMutex(handle_); }

void CMutexHandle::Close() {
  if (handle_) CloseHandle(handle_);
  handle_ = 0;
}

CEventHandle::CEventHandle(bool manualReset)
    : handle_(CreateEventA(nullptr, manualReset, FALSE, nullptr)) {}

CEventHandle::~CEventHandle() {
  if (handle_) CloseHandle(handle_);
}

void CEventHandle::Set() { SetEvent(handle_); }
void CEventHandle::Reset() { ResetEvent(handle_); }
bool CEventHandle::Wait(DWORD milliseconds) {
  return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0;
}
