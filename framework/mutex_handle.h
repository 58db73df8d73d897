// Win32 mutex and event handles of a component. The mutexes are recursive: a
// thread that owns one may take it again and releases it as often.
#pragma once

#include "win32/types.h"

class CMutexHandle {
 public:
  CMutexHandle();  // unnamed, not owned
  ~CMutexHandle() { Close(); }
  CMutexHandle(const CMutexHandle&) = delete;
  CMutexHandle& operator=(const CMutexHandle&) = delete;

  void Lock();                    // waits without time-out
  bool Wait(DWORD milliseconds);  // true when acquired within the time
  void Unlock();
  void Close();

 private:
  HANDLE handle_;
};

// Holds a mutex from construction to destruction.
class CMutexLock {
 public:
  explicit CMutexLock(CMutexHandle& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~CMutexLock() { mutex_.Unlock(); }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

 private:
  CMutexHandle& mutex_;
};

// An unnamed event, initially not signalled; closed on destruction.
class CEventHandle {
 public:
  explicit CEventHandle(bool manualReset);
  ~CEventHandle();
  CEventHandle(const CEventHandle&) = delete;
  CEventHandle& operator=(const CEventHandle&) = delete;

  HANDLE Handle() const { return handle_; }
  void Set();
  void Reset();
  bool Wait(DWORD milliseconds);

 private:
  HANDLE handle_;
};
