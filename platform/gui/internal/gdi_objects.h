// GDI objects and device contexts in the win32 handle table (internal).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "gui/gdi.h"
#include "gui/internal/font.h"
#include "gui/internal/surface.h"
#include "win32/handles.h"

namespace gui {

class GdiObject : public Kr4Object {
 public:
  virtual DWORD Type() const = 0;
  // GetObject's record: bytes written, or with a null buffer the bytes it needs; 0 when
  // the buffer is too small.
  virtual int Describe(int size, void* buffer) const = 0;
  bool stock = false;
};

class BitmapObject : public GdiObject {
 public:
  // 8, 24 or 32 bits, BI_RGB, on the section's view or on memory of its own; null with
  // the error set.
  static std::shared_ptr<BitmapObject> Make(const BITMAPINFO* info, HANDLE section, DWORD offset);
  ~BitmapObject() override;

  DWORD Type() const override { return OBJ_BITMAP; }
  int Describe(int size, void* buffer) const override;
  Surface View() const;
  int Width() const { return header.biWidth; }
  int Height() const { return header.biHeight < 0 ? -header.biHeight : header.biHeight; }
  int Stride() const { return ((header.biWidth * header.biBitCount + 31) / 32) * 4; }

  BITMAPINFOHEADER header{};
  std::vector<RGBQUAD> colors;
  BYTE* bits = nullptr;

 private:
  BitmapObject() = default;
  std::vector<BYTE> own_;
  HANDLE section_ = 0;
  DWORD offset_ = 0;
  void* view_ = nullptr;
};

class BrushObject : public GdiObject {
 public:
  BrushObject(COLORREF color, bool hollow) : color(color), hollow(hollow) {}
  DWORD Type() const override { return OBJ_BRUSH; }
  int Describe(int size, void* buffer) const override;
  const COLORREF color;
  const bool hollow;
};

class FontObject : public GdiObject {
 public:
  FontObject(const LOGFONTA& logical, std::shared_ptr<Face> face)
      : logical(logical), face(std::move(face)) {}
  DWORD Type() const override { return OBJ_FONT; }
  int Describe(int size, void* buffer) const override;
  const LOGFONTA logical;
  const std::shared_ptr<Face> face;
};

class DcObject : public Kr4Object {
 public:
  // A window's (whole: with its frame), the desktop's (window 0) or a memory DC.
  DcObject(HWND window, bool whole, bool memory);

  // Where drawing goes now; false when the DC's window is gone.
  bool Where(Target* target) const;
  bool OnDesktop() const { return !memory; }

  const HWND window;
  const bool whole;
  const bool memory;
  HBITMAP bitmapHandle = 0;
  std::shared_ptr<BitmapObject> bitmap;
  HBRUSH brushHandle = 0;
  std::shared_ptr<BrushObject> brush;
  HFONT fontHandle = 0;
  std::shared_ptr<FontObject> font;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF backColor = RGB(255, 255, 255);
  int backMode = OPAQUE;
};

std::shared_ptr<DcObject> FindDc(HDC dc);
// The desktop's lock when either DC draws on the desktop (not held otherwise).
std::unique_lock<std::mutex> LockPixels(const DcObject& a, const DcObject* b = nullptr);
// Fills the rectangle (the DC's logical coordinates) inside the target's clip.
void FillLogical(const Target& target, const RECT& rect, COLORREF color);
// The colour a brush handle paints: a brush, or a system colour index + 1; false for
// hollow or unknown brushes.
bool BrushColor(HBRUSH brush, COLORREF* color);

}  // namespace gui
