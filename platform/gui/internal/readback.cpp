// Reading the desktop back, and PNG files of it.
#include "gui/internal/readback.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "gui/internal/desktop.h"
#include "gui/internal/window.h"

namespace {

// The desktop's pixels inside the rectangle (desktop coordinates, inside the bounds).
Kr4Pixels Read(const RECT& area) {
  gui::Desktop& desktop = gui::Desktop::Get();
  const RECT& bounds = desktop.Bounds();
  RECT cut;
  Kr4Pixels pixels;
  // A rectangle wholly off the desktop gives an empty picture, width and height 0, which
  // Kr4WritePng then refuses.
  if (!gui::Intersect(area, bounds, &cut)) return pixels;
  pixels.width = cut.right - cut.left;
  pixels.height = cut.bottom - cut.top;
  pixels.bgrx.resize(size_t(pixels.width) * pixels.height);
  // One hold of the desktop lock spans the whole copy. Kr4ReadWindow has already let go of
  // WindowLock() by now, so the two locks are never nested on this path.
  std::lock_guard<std::mutex> hold(desktop.Lock());
  gui::Surface s = desktop.Pixels();
  // The cut is in desktop coordinates, but the surface starts at the top left of the bounds. With
  // bounds.left -1280 and cut.left -1000, column 0 is read from surface x 280.
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x)
      pixels.bgrx[size_t(y) * pixels.width + x] =
          s.Read(cut.left - bounds.left + x, cut.top - bounds.top + y);
  return pixels;
}

}  // namespace

Kr4Pixels Kr4ReadDesktop() { return Read(gui::Desktop::Get().Bounds()); }

BOOL Kr4ReadMonitor(HMONITOR monitor, Kr4Pixels* pixels) {
  const gui::Monitor* found = gui::FindMonitor(monitor);
  if (!found || pixels == nullptr) return FALSE;
  *pixels = Read(found->rect);
  return TRUE;
}

BOOL Kr4ReadWindow(HWND window, Kr4Pixels* pixels) {
  RECT client;
  {
    std::lock_guard<std::mutex> hold(gui::WindowLock());
    std::shared_ptr<gui::WindowObject> w = gui::FindLocked(window);
    if (!w || pixels == nullptr) return FALSE;
    // ScreenClientRect needs WindowLock(). The pixels come from the desktop itself, so whatever is
    // drawn over the client area is read too, and parts off the desktop are cut away.
    client = gui::ScreenClientRect(*w);
  }
  *pixels = Read(client);
  return TRUE;
}

BOOL Kr4WritePng(const char* path, const Kr4Pixels& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0) return FALSE;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "wb"), &std::fclose);
  if (!file) return FALSE;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(size_t(pixels.width) * 3);  // before setjmp: no destructor is skipped
  // libpng reports an error by jumping back here. The null test comes first because png_jmpbuf
  // needs a valid png, and both pointers are set before setjmp so that they still hold after the
  // jump.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return FALSE;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, png_uint_32(pixels.width), png_uint_32(pixels.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      uint32_t p = pixels.bgrx[size_t(y) * pixels.width + x];
      row[x * 3] = png_byte(p >> 16), row[x * 3 + 1] = png_byte(p >> 8),
              row[x * 3 + 2] = png_byte(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Data may still sit in the stdio buffer, so a full disk can show only at this flush; the close
  // that follows has its result ignored.
  return std::fflush(file.get()) == 0;
}
