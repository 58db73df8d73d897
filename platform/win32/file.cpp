/*
 * Implements the Windows file calls on Linux descriptors and on device objects behind the same
 * handles. Opening sends device paths to the registered namespaces and all others to open(). Reads
 * and writes look up the object and either use the offset in an OVERLAPPED or go through the
 * object's plain call. Every operation finishes before it returns, so an OVERLAPPED is already
 * complete by then. Size and seek calls accept only real files.
 */
#include "win32/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "win32/device_namespace.h"
#include "win32/file_object.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace {

// Only the separators change: "data\a.txt" becomes "data/a.txt".
std::string LinuxPath(const char* path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool OpenFlags(DWORD access, DWORD disposition, int* flags) {
  // GENERIC_ALL counts as both read and write. Access with none of these bits opens read-only,
  // because Linux has no mode without either.
  bool read = access & (GENERIC_READ | GENERIC_ALL), write = access & (GENERIC_WRITE | GENERIC_ALL);
  *flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  switch (disposition) {
    case CREATE_NEW:
      *flags |= O_CREAT | O_EXCL;
      return true;
    case CREATE_ALWAYS:
      *flags |= O_CREAT | O_TRUNC;
      return true;
    case OPEN_EXISTING:
      return true;
    case OPEN_ALWAYS:
      *flags |= O_CREAT;
      return true;
    case TRUNCATE_EXISTING:
      *flags |= O_TRUNC;
      // Truncating needs write access, so a read-only request is refused as an invalid parameter
      // before the file is touched.
      return write;
    default:
      return false;
  }
}

HANDLE OpenFile(const char* path, DWORD access, DWORD disposition) {
  int flags;
  if (!OpenFlags(access, disposition, &flags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string linuxPath = LinuxPath(path);
  // This has to be asked before open(), which may create the file. Only these two dispositions
  // report whether it was there.
  bool existed = (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) &&
                 ::access(linuxPath.c_str(), F_OK) == 0;
  int fd = open(linuxPath.c_str(), flags, 0666);
  if (fd < 0) {
    Kr4FailWithErrno();
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  // Linux opens a folder read-only without complaint, so it is caught here. Opening one for
  // writing already fails with EISDIR, which maps to the same error.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {  // Windows does not open folders as files
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = Kr4CreateHandle(std::make_shared<Kr4FileObject>(fd));
  if (handle == 0) return INVALID_HANDLE_VALUE;
  // Success sets the error too, since callers tell a new file from an existing one by it.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Ends an I/O call that had an OVERLAPPED: it is complete already.
BOOL Complete(BOOL ok, DWORD done, LPDWORD count, LPOVERLAPPED overlapped) {
  // The count is stored on failure as well, so the caller does not read a stale number.
  if (count) *count = done;
  if (ok && overlapped) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = done;
    // The event is signaled last, so a thread woken by it finds the result fields filled in.
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }
  return ok;
}

off_t OverlappedOffset(const OVERLAPPED& overlapped) {
  // The high half is widened before the shift: OffsetHigh 1 and Offset 16 give 4294967312.
  return off_t((uint64_t(overlapped.OffsetHigh) << 32) | overlapped.Offset);
}

// One ReadFile or WriteFile: files with an OVERLAPPED move data at its offset,
// everything else goes through the object.
template <typename Buffer>
BOOL Transfer(HANDLE handle, Buffer buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped,
              BOOL (Kr4FileObject::*atOffset)(off_t, Buffer, DWORD, DWORD*),
              BOOL (Kr4Object::*plain)(Buffer, DWORD, DWORD*)) {
  // The shared pointer keeps the object alive until the transfer ends, even if another thread
  // closes the handle meanwhile.
  std::shared_ptr<Kr4Object> object = Kr4ObjectFromHandle(handle);
  if (!object) return FALSE;
  // A null buffer is accepted for a transfer of zero bytes.
  if (buffer == nullptr && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD count = 0;
  // Null for devices and other objects. For those an OVERLAPPED does not choose a position and
  // only receives the result.
  auto file = std::dynamic_pointer_cast<Kr4FileObject>(object);
  BOOL ok = file && overlapped
                ? (file.get()->*atOffset)(OverlappedOffset(*overlapped), buffer, size, &count)
                : (object.get()->*plain)(buffer, size, &count);
  return Complete(ok, count, done, overlapped);
}

// Moves the file pointer; false with the error set.
bool Seek(HANDLE handle, LONGLONG distance, DWORD method, LONGLONG* position) {
  std::shared_ptr<Kr4FileObject> file = Kr4ObjectAs<Kr4FileObject>(handle);
  if (!file) return false;
  LONGLONG base = 0;
  struct stat info;
  if (method == FILE_CURRENT) {
    // Pipes and similar descriptors have no position, so this gives -1 and is reported from errno
    // below.
    base = lseek(file->Fd(), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    base = fstat(file->Fd(), &info) == 0 ? info.st_size : -1;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (base < 0) return Kr4FailWithErrno();
  // Comparing with -base avoids forming a sum that might overflow. At base 100, a distance of -100
  // reaches the start and -101 is refused.
  if (distance < -base) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  // The same precaution at the upper end: the sum is formed only once it is known to fit in 64
  // bits.
  if (distance > std::numeric_limits<LONGLONG>::max() - base) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  off_t result = lseek(file->Fd(), off_t(base + distance), SEEK_SET);
  if (result < 0) return Kr4FailWithErrno();
  *position = result;
  return true;
}

bool FileSize(HANDLE handle, LONGLONG* size) {
  std::shared_ptr<Kr4FileObject> file = Kr4ObjectAs<Kr4FileObject>(handle);
  if (!file) return false;
  struct stat info;
  if (fstat(file->Fd(), &info) != 0) return Kr4FailWithErrno();
  *size = info.st_size;
  return true;
}

}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (path == nullptr || *path == '\0') {
    // A null path is a bad parameter, while an empty one is a path that cannot be found.
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!Kr4IsDevicePath(path)) return OpenFile(path, access, disposition);
  std::shared_ptr<Kr4Object> device = Kr4OpenDevice(path, access, share, flags);
  // If no device was opened, the error set by Kr4OpenDevice is left for the caller.
  HANDLE handle = device ? Kr4CreateHandle(std::move(device)) : 0;
  if (handle == 0) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  std::string narrow = path ? Kr4Utf16ToUtf8(path) : std::string();
  // A null path is passed on as null, not as the empty string, so that it gets its own error.
  return CreateFileA(path ? narrow.c_str() : nullptr, access, share, security, disposition, flags,
                     templateFile);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  return Transfer(handle, buffer, size, done, overlapped, &Kr4FileObject::ReadAt, &Kr4Object::Read);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  return Transfer(handle, buffer, size, done, overlapped, &Kr4FileObject::WriteAt,
                  &Kr4Object::Write);
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
  std::shared_ptr<Kr4Object> object = Kr4ObjectFromHandle(handle);
  if (!object) return FALSE;
  DWORD count = 0;
  // The object decides what the code means. Plain files and devices take the same route here.
  BOOL ok = object->IoControl(code, in, inSize, out, outSize, &count);
  return Complete(ok, count, returned, overlapped);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  // With a high part the two halves form one signed 64-bit distance. High -1 and low -10 combine
  // to -10, and the unsigned casts stop the low half's sign from spoiling the high bits. Without a
  // high part, the 32-bit distance keeps its own sign.
  LONGLONG move = distanceHigh
                      ? LONGLONG((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                      : distance;
  LONGLONG position = 0;
  if (!Seek(handle, move, method, &position)) return INVALID_SET_FILE_POINTER;
  // The old high part was input and is now replaced by that of the new position: 5368709120 is
  // stored as high 1 and returned as low 1073741824.
  if (distanceHigh) *distanceHigh = LONG(position >> 32);
  // A position whose low part looks like the failure value is told apart by the error.
  SetLastError(ERROR_SUCCESS);
  return DWORD(position);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method) {
  LONGLONG position = 0;
  if (!Seek(handle, distance.QuadPart, method, &position)) return FALSE;
  // The caller may pass null if only the move matters.
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  LONGLONG size = 0;
  if (!FileSize(handle, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = DWORD(uint64_t(size) >> 32);
  // A size whose low half equals INVALID_FILE_SIZE is still valid, and the cleared error is what
  // tells it from a failure.
  SetLastError(ERROR_SUCCESS);
  return DWORD(size);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  LONGLONG bytes = 0;
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!FileSize(handle, &bytes)) return FALSE;
  size->QuadPart = bytes;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  std::shared_ptr<Kr4FileObject> file = Kr4ObjectAs<Kr4FileObject>(handle);
  if (!file) return FALSE;
  // The current file pointer becomes the new end, so callers seek first. A position past the old
  // end makes the file longer, and the added part reads as zeros.
  off_t position = lseek(file->Fd(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->Fd(), position) != 0) return Kr4FailWithErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  std::shared_ptr<Kr4FileObject> file = Kr4ObjectAs<Kr4FileObject>(handle);
  if (!file) return FALSE;
  // fsync reports EINVAL for descriptors that cannot be synchronised, such as pipes. That counts
  // as success because there is nothing to flush.
  return fsync(file->Fd()) == 0 || errno == EINVAL ? TRUE : Kr4FailWithErrno();
}

BOOL DeleteFileA(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // unlink removes the name only. Descriptors already open on the file keep working until they are
  // closed.
  return unlink(LinuxPath(path).c_str()) == 0 ? TRUE : Kr4FailWithErrno();
}

BOOL DeleteFileW(LPCWSTR path) {
  // Null goes through DeleteFileA as well, so the error is set in one place. The converted string
  // lives until that call returns.
  return path ? DeleteFileA(Kr4Utf16ToUtf8(path).c_str()) : DeleteFileA(nullptr);
}
