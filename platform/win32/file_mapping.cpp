/*
 * Backs the file-mapping calls with mmap. Creating a mapping maps its whole size once, and the
 * object behind the handle owns that memory. A view is only a pointer into it, so views of one
 * mapping see the same bytes without a further mmap. A process-wide table pairs each view with a
 * shared reference to its mapping, and munmap runs when the last reference, from a handle or a
 * view, is gone.
 */
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "win32/file.h"
#include "win32/file_object.h"
#include "win32/named_objects.h"

namespace {

class MappingObject : public Kr4Object {
 public:
  // Takes over a region returned by mmap; `size` must be the mapped length, because the destructor
  // passes both to munmap.
  MappingObject(void* base, size_t size, bool writable)
      : base_(static_cast<BYTE*>(base)), size_(size), writable_(writable) {}
  ~MappingObject() override { munmap(base_, size_); }

  BYTE* Base() const { return base_; }
  size_t Size() const { return size_; }
  bool Writable() const { return writable_; }

 private:
  BYTE* const base_;
  const size_t size_;
  const bool writable_;
};

// Each view keeps its mapping alive; one address may carry several views.
struct Views {
  std::mutex lock;
  // A multimap, because mapping offset 0 twice gives the same pointer twice: each call adds an
  // entry and each unmap removes one.
  std::multimap<const void*, std::shared_ptr<MappingObject>> byAddress;
};

Views& TheViews() {
  // Never deleted, so views can still be unmapped while static objects are torn down at exit.
  static Views& views = *new Views;
  return views;
}

// Memory for a new mapping: anonymous, or the file (grown to `size` when writable).
std::shared_ptr<MappingObject> MapMemory(HANDLE file, bool writable, uint64_t size) {
  int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  if (file == INVALID_HANDLE_VALUE) {
    // Anonymous memory has no file to take a length from, so size 0 is a parameter error and mmap
    // is not called.
    void* base = size ? mmap(nullptr, size, prot, MAP_SHARED | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
      SetLastError(size ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return std::make_shared<MappingObject>(base, size, writable);
  }
  std::shared_ptr<Kr4FileObject> object = Kr4ObjectAs<Kr4FileObject>(file);
  if (!object) return nullptr;
  struct stat info;
  if (fstat(object->Fd(), &info) != 0) return Kr4FailWithErrno(), nullptr;
  if (size == 0) size = uint64_t(info.st_size);
  if (size == 0) {  // Windows refuses to map an empty file
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Touching pages wholly past the end of a file raises SIGBUS, so the file must cover the
  // mapping. With a 100-byte file and size 4096, a writable mapping grows the file to 4096 bytes
  // and a read-only one fails with ERROR_ACCESS_DENIED. errno is read only when ftruncate has run.
  if (size > uint64_t(info.st_size) && (!writable || ftruncate(object->Fd(), off_t(size)) != 0)) {
    SetLastError(writable ? Kr4ErrorFromErrno(errno) : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The mapping stays valid after the descriptor is closed, so the object keeps no reference to
  // the file.
  void* base = mmap(nullptr, size, prot, MAP_SHARED, object->Fd(), 0);
  if (base == MAP_FAILED) return Kr4FailWithErrno(), nullptr;
  return std::make_shared<MappingObject>(base, size, writable);
}

template <typename Char>
HANDLE CreateMapping(HANDLE file, DWORD protect, DWORD sizeHigh, DWORD sizeLow, const Char* name) {
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint64_t size = (uint64_t(sizeHigh) << 32) | sizeLow;
  return Kr4CreateNamedHandle(
      name,
      [&]() -> std::shared_ptr<Kr4Object> {
        return MapMemory(file, protect == PAGE_READWRITE, size);
      },
      &Kr4IsKind<MappingObject>);
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCSTR name) {
  return CreateMapping(file, protect, sizeHigh, sizeLow, name);
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCWSTR name) {
  return CreateMapping(file, protect, sizeHigh, sizeLow, name);
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  std::shared_ptr<MappingObject> mapping = Kr4ObjectAs<MappingObject>(handle);
  if (!mapping) return nullptr;
  uint64_t offset = (uint64_t(offsetHigh) << 32) | offsetLow;
  // Only writing needs a check, since the memory is always mapped with PROT_READ.
  if ((access & FILE_MAP_WRITE) && !mapping->Writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The offset is tested first so that the subtraction cannot wrap, as offset + bytes could. In a
  // 4096-byte mapping, offset 4000 leaves room for up to 96 bytes.
  if (offset >= mapping->Size() || bytes > mapping->Size() - offset) {
    SetLastError(offset >= mapping->Size() ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Computed before the move below empties `mapping`.
  BYTE* view = mapping->Base() + offset;
  Views& views = TheViews();
  std::lock_guard<std::mutex> hold(views.lock);
  views.byAddress.emplace(view, std::move(mapping));
  return view;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  // Declared before `hold`, so it is destroyed after it and a final munmap does not hold up other
  // threads.
  std::shared_ptr<MappingObject> last;  // released outside the lock
  Views& views = TheViews();
  std::lock_guard<std::mutex> hold(views.lock);
  // Only the exact start of a view is found. Entries with equal addresses belong to the same
  // mapping, so it does not matter which one goes.
  auto found = views.byAddress.find(address);
  if (found == views.byAddress.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  last = std::move(found->second);
  views.byAddress.erase(found);
  return TRUE;
}
