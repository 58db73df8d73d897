// The object behind a file handle (internal).
#pragma once

#include <sys/types.h>

#include "win32/handles.h"

class Kr4FileObject : public Kr4Object {
 public:
  explicit Kr4FileObject(int fd) : fd_(fd) {}
  ~Kr4FileObject() override;

  BOOL Read(void* buffer, DWORD size, DWORD* done) override;
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override;
  // At an offset, leaving the file pointer alone.
  BOOL ReadAt(off_t offset, void* buffer, DWORD size, DWORD* done);
  BOOL WriteAt(off_t offset, const void* buffer, DWORD size, DWORD* done);

  int Fd() const { return fd_; }

 private:
  const int fd_;
};

// Sets the error for errno and returns FALSE.
BOOL Kr4FailWithErrno();
