/*
 * Keeps a process-wide table of bitmaps and strings by module and id, and answers the Win32
 * loading calls from it. Kr4BitmapResource and Kr4StringResource add their entry when constructed
 * and remove it when destroyed, so a static object ties a resource to the lifetime of its module.
 * The table stores pointers only, so the data must stay in place while registered. One lock guards
 * both maps, and bitmaps are decoded after it is released.
 */
#include "gui/resources.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "gui/internal/bmp.h"
#include "win32/error.h"
#include "win32/module.h"

namespace {

struct Bytes {
  const BYTE* data;
  SIZE_T size;
};

struct Resources {
  std::mutex lock;
  std::map<std::pair<HINSTANCE, WORD>, Bytes> bitmaps;
  std::map<std::pair<HINSTANCE, UINT>, const char*> strings;
};

Resources& TheResources() {
  // Made on first use, so static constructors in any file can register whatever their order, and
  // never destroyed, so static destructors can still remove their entries.
  static Resources& resources = *new Resources;
  return resources;
}

HBITMAP FromFile(LPCSTR path, bool compatible) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return gui::BitmapFromBmp(bytes.data(), bytes.size(), compatible);
}

}  // namespace

BOOL Kr4RegisterBitmapResource(HINSTANCE module, WORD id, const BYTE* bmp, SIZE_T size) {
  if (bmp == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(TheResources().lock);
  // Registering the same module and id again replaces the earlier entry.
  TheResources().bitmaps[{module, id}] = Bytes{bmp, size};
  return TRUE;
}

BOOL Kr4UnregisterBitmapResource(HINSTANCE module, WORD id) {
  std::lock_guard<std::mutex> hold(TheResources().lock);
  if (TheResources().bitmaps.erase({module, id})) return TRUE;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return FALSE;
}

Kr4BitmapResource::Kr4BitmapResource(WORD id, const BYTE* bmp, SIZE_T size) : id_(id) {
  // The module is the one whose image contains the bitmap's bytes, so they must be static data,
  // not heap memory. The reference count is left alone so that a registration does not keep its
  // module loaded.
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(bmp), &module_))
    Kr4RegisterBitmapResource(module_, id, bmp, size);
}

Kr4BitmapResource::~Kr4BitmapResource() {
  if (module_) Kr4UnregisterBitmapResource(module_, id_);
}

Kr4StringResource::Kr4StringResource(UINT id, const char* text) : id_(id) {
  // Here the object's own address picks the module, so the object must be static; one on the heap
  // or stack belongs to no module and registers nothing.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(this), &module_))
    return;
  std::lock_guard<std::mutex> hold(TheResources().lock);
  TheResources().strings[{module_, id}] = text;
}

Kr4StringResource::~Kr4StringResource() {
  std::lock_guard<std::mutex> hold(TheResources().lock);
  if (module_) TheResources().strings.erase({module_, id_});
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
  std::lock_guard<std::mutex> hold(TheResources().lock);
  auto entry = TheResources().strings.find({module, id});
  if (entry == TheResources().strings.end() || !buffer || size <= 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // Leaves room for the terminator: "Cancel" into a buffer of 5 gives "Canc" and returns 4.
  const int length = std::min<int>(std::strlen(entry->second), size - 1);
  std::memcpy(buffer, entry->second, length);
  buffer[length] = '\0';
  return length;
}

HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags) {
  // Only bitmaps at their natural size are served; asking for another size fails instead of
  // scaling.
  if (type != IMAGE_BITMAP || width != 0 || height != 0 || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool compatible = !(flags & LR_CREATEDIBSECTION);
  if (flags & LR_LOADFROMFILE) return FromFile(name, compatible);
  Bytes found{};
  {
    std::lock_guard<std::mutex> hold(TheResources().lock);
    // Resources are known by number only, so a textual name ends as not found.
    auto entry =
        IS_INTRESOURCE(name)
            ? TheResources().bitmaps.find({module, WORD(reinterpret_cast<ULONG_PTR>(name))})
            : TheResources().bitmaps.end();
    if (entry == TheResources().bitmaps.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    // Only the pointer and size are copied, so the entry's bytes must outlast the decoding below,
    // which runs without the lock.
    found = entry->second;
  }
  return gui::BitmapFromBmp(found.data, found.size, compatible);
}

HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name) {
  // With no flags set, this looks only at registered bitmaps and asks for a compatible one.
  return LoadImageA(module, name, IMAGE_BITMAP, 0, 0, 0);
}
