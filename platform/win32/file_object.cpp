/*
 * Implements file reads and writes on a POSIX descriptor, at the file pointer or at a given
 * offset. The four transfer methods differ only in the system call they pass to a shared loop,
 * which joins short transfers into one result. The object owns the descriptor and closes it when
 * destroyed.
 */
#include "win32/file_object.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Repeats a read or write call until `size` bytes moved, the end of the file, or an error.
template <typename Transfer>
BOOL Loop(DWORD size, DWORD* done, Transfer transfer) {
  DWORD total = 0;
  while (total < size) {
    // `total` tells the callback where to go on: if 4 of 10 bytes moved, the next call asks for 6
    // at offset 4.
    ssize_t n = transfer(total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes moved before the error are still reported.
      if (done) *done = total;
      return Kr4FailWithErrno();
    }
    // The end of the file is a success with a short count, possibly 0.
    if (n == 0) break;
    total += DWORD(n);
  }
  if (done) *done = total;
  return TRUE;
}

}  // namespace

BOOL Kr4FailWithErrno() {
  // Call this straight after the failure, before anything else changes errno.
  SetLastError(Kr4ErrorFromErrno(errno));
  return FALSE;
}

Kr4FileObject::~Kr4FileObject() { close(fd_); }

BOOL Kr4FileObject::Read(void* buffer, DWORD size, DWORD* done) {
  char* bytes = static_cast<char*>(buffer);
  return Loop(size, done, [&](DWORD at) { return read(fd_, bytes + at, size - at); });
}

BOOL Kr4FileObject::Write(const void* buffer, DWORD size, DWORD* done) {
  const char* bytes = static_cast<const char*>(buffer);
  return Loop(size, done, [&](DWORD at) { return write(fd_, bytes + at, size - at); });
}

BOOL Kr4FileObject::ReadAt(off_t offset, void* buffer, DWORD size, DWORD* done) {
  char* bytes = static_cast<char*>(buffer);
  return Loop(size, done, [&](DWORD at) { return pread(fd_, bytes + at, size - at, offset + at); });
}

BOOL Kr4FileObject::WriteAt(off_t offset, const void* buffer, DWORD size, DWORD* done) {
  const char* bytes = static_cast<const char*>(buffer);
  return Loop(size, done,
              [&](DWORD at) { return pwrite(fd_, bytes + at, size - at, offset + at); });
}
