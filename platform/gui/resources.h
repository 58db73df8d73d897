// Bitmap resources. A library registers the BMP files it carries (bytes compiled in)
// under its module handle and an id; LoadImageA finds them by that handle and id.
#pragma once

#include <string>

#include "gui/types.h"
#include "win32/types.h"

// Registers (or replaces) the bitmap; the bytes must stay valid until it is unregistered.
BOOL Kr4RegisterBitmapResource(HINSTANCE module, WORD id, const BYTE* bmp, SIZE_T size);
BOOL Kr4UnregisterBitmapResource(HINSTANCE module, WORD id);

// Registers the bitmap under the module holding the bytes for the object's lifetime:
// a library declares `static const Kr4BitmapResource logo(227, bytes, sizeof bytes);`.
class Kr4BitmapResource {
 public:
  Kr4BitmapResource(WORD id, const BYTE* bmp, SIZE_T size);
  ~Kr4BitmapResource();
  Kr4BitmapResource(const Kr4BitmapResource&) = delete;
  Kr4BitmapResource& operator=(const Kr4BitmapResource&) = delete;

 private:
  HINSTANCE module_ = nullptr;
  WORD id_;
};

// A string resource, registered the same way: `static const Kr4StringResource name(100, "text");`.
class Kr4StringResource {
 public:
  Kr4StringResource(UINT id, const char* text);
  ~Kr4StringResource();
  Kr4StringResource(const Kr4StringResource&) = delete;
  Kr4StringResource& operator=(const Kr4StringResource&) = delete;

 private:
  HINSTANCE module_ = nullptr;
  UINT id_;
};
// Copies the string, cut to size - 1 characters, and returns the length copied; 0 without one.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

#define IMAGE_BITMAP 0u
#define LR_DEFAULTCOLOR 0x0000u
#define LR_LOADFROMFILE 0x0010u
#define LR_CREATEDIBSECTION 0x2000u
// IMAGE_BITMAP only, at its own size (width and height 0): a DIB section of the file's
// depth (8, 24 or 32 bits) with LR_CREATEDIBSECTION, else a 32-bit bitmap. `name` is an
// id (MAKEINTRESOURCEA), or a BMP file's path with LR_LOADFROMFILE.
HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags);
HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name);

// The version resource's strings (block 040904E4), registered under the module holding the
// object: `static const Kr4VersionResource version(kPairs, count);` with {name, value} pairs.
class Kr4VersionResource {
 public:
  Kr4VersionResource(const char* const (*pairs)[2], int count);
  ~Kr4VersionResource();
  Kr4VersionResource(const Kr4VersionResource&) = delete;
  Kr4VersionResource& operator=(const Kr4VersionResource&) = delete;

 private:
  std::string path_;
};
// By the module's file path; 0 for a file without version strings.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
// "\StringFileInfo\040904E4\<name>" only: the value and its length with the terminator.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);
