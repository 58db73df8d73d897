// DIB sections of every depth and orientation, blitted 1:1 and stretched x2 into windows,
// judged by ImageMagick reading the same bitmaps as BMP files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "gui_helpers.h"
#include "win32/file.h"

namespace {

// Builds six small bitmaps in memory, puts them through the layer's blits and checks the pixels
// that come out. MakeSource creates one bitmap with a known pattern and keeps its header and
// colour table beside it, so the same bytes can be blitted and also written out as a BMP file.
// CheckAgainstImageMagick stacks the six in one window, reads the window back and has ImageMagick
// compare it with its own rendering of the files. The remaining tests check clipping to the client
// area and what GetObjectA reports for each bitmap.
constexpr int kWidth = 13;  // odd: 24-bit and 8-bit rows carry padding
constexpr int kHeight = 7;

struct Dib {
  const char* name;
  WORD bits;
  bool topDown;
  bool onSection;  // bits in a file mapping rather than memory of their own
};

// Every depth appears in both orientations, once on a file mapping and once in its own memory. The
// order also fixes the slot each bitmap takes in the window, and the name becomes part of its BMP
// file name.
const Dib kDibs[] = {
    {"8bitBottomUp", 8, false, false},   {"8bitTopDown", 8, true, true},
    {"24bitBottomUp", 24, false, true},  {"24bitTopDown", 24, true, false},
    {"32bitBottomUp", 32, false, false}, {"32bitTopDown", 32, true, true},
};

// A pattern no orientation or channel mix-up leaves unchanged.
BYTE Level(int x, int y, int channel) { return BYTE(x * 19 + y * 37 + channel * 71); }

// Nothing here frees itself: whoever calls MakeSource deletes the bitmap and closes the section if
// there is one. The bits pointer belongs to the bitmap and must not be used after the bitmap is
// deleted.
struct Source {
  std::vector<BYTE> info;  // BITMAPINFO with its colour table
  HANDLE section = 0;
  HBITMAP bitmap = 0;
  void* bits = nullptr;
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

Source MakeSource(const Dib& dib) {
  Source s;
  const int colors = dib.bits == 8 ? 256 : 0;
  s.info.assign(sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD), 0);
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER),
                     kWidth,
                     dib.topDown ? -kHeight : kHeight,
                     1,
                     dib.bits,
                     BI_RGB,
                     0,
                     0,
                     0,
                     0,
                     0};
  std::memcpy(s.info.data(), &h, sizeof h);
  // Rows are rounded up to whole 32-bit words. At 13 pixels, 8 bits give 16 bytes, 24 bits give 40
  // (39 used) and 32 bits give 52.
  const int stride = ((kWidth * dib.bits + 31) / 32) * 4;
  // The pixels start 4096 bytes into the mapping, so the mapping is made that much larger than the
  // rows and the same offset goes to CreateDIBSection.
  if (dib.onSection)
    s.section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                   4096 + stride * kHeight, nullptr);
  s.bitmap =
      CreateDIBSection(0, s.Info(), DIB_RGB_COLORS, &s.bits, s.section, dib.onSection ? 4096 : 0);
  if (s.bitmap == 0) return s;
  HDC dc = CreateCompatibleDC(0);
  HGDIOBJ old = SelectObject(dc, s.bitmap);
  if (colors) {  // the table set after creation is the one that counts
    std::vector<RGBQUAD> table(colors);
    // RGBQUAD holds blue, green, red in that order, and the casts wrap at 256: entry 100 is blue
    // 100, green 155, red 188 (700 - 512).
    for (int i = 0; i < colors; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
    EXPECT_EQ(SetDIBColorTable(dc, 0, colors, table.data()), UINT(colors));
    // The BMP file is written from this copy, so it must carry the same table as the bitmap; at
    // creation the copy was still all zero.
    std::memcpy(s.info.data() + sizeof h, table.data(), colors * sizeof(RGBQUAD));
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  // Row 0 is the first in memory: the top of a top-down picture but the bottom of a bottom-up one.
  // At 8 bits the inner loop runs once and the byte is a colour table index; at 32 bits the fourth
  // byte stays 0.
  for (int row = 0; row < kHeight; ++row) {  // rows as stored
    BYTE* p = static_cast<BYTE*>(s.bits) + row * stride;
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < dib.bits / 8; ++c)
        p[x * dib.bits / 8 + c] = c == 3 ? 0 : Level(x, row, c);
  }
  return s;
}

// Draws every source into one window (stacked, scaled by `scale`) and checks that the
// window equals ImageMagick's reading of the sources, scaled with -sample.
void CheckAgainstImageMagick(int scale) {
  if (!gui_test::HaveTool("convert") || !gui_test::HaveTool("compare"))
    GTEST_SKIP() << "ImageMagick is not installed";
  gui_test::TempDir dir;
  // Each bitmap gets a strip of its own: at scale 2 a strip is 14 pixels high, the window is 26 by
  // 84, and the third bitmap starts at y 28.
  const int slot = kHeight * scale;
  HWND window = gui_test::MakeWindow(30, 40, kWidth * scale, slot * int(std::size(kDibs)));
  ASSERT_NE(window, 0u);
  HDC target = GetDC(window);
  HDC memory = CreateCompatibleDC(target);
  std::string inputs;
  for (size_t i = 0; i < std::size(kDibs); ++i) {
    SCOPED_TRACE(kDibs[i].name);
    Source s = MakeSource(kDibs[i]);
    ASSERT_NE(s.bitmap, 0u);
    HGDIOBJ old = SelectObject(memory, s.bitmap);
    const int y = int(i) * slot;
    EXPECT_TRUE(scale == 1 ? BitBlt(target, 0, y, kWidth, kHeight, memory, 0, 0, SRCCOPY)
                           : StretchBlt(target, 0, y, kWidth * scale, slot, memory, 0, 0, kWidth,
                                        kHeight, SRCCOPY));
    const std::string path = dir.Path(std::string(kDibs[i].name) + ".bmp");
    // The file must be written before DeleteObject below, which ends the life of the bits.
    std::ofstream(path, std::ios::binary) << gui_test::BmpFile(s.Info(), s.bits);
    inputs += " " + path;
    // The bitmap has to leave the DC before it can be deleted, and it is deleted before its
    // mapping's handle is closed.
    SelectObject(memory, old);
    DeleteObject(s.bitmap);
    if (s.section) CloseHandle(s.section);
  }
  DeleteDC(memory);
  ReleaseDC(window, target);
  Kr4Pixels drawn;
  ASSERT_TRUE(Kr4ReadWindow(window, &drawn));
  ASSERT_TRUE(Kr4WritePng(dir.Path("window.png").c_str(), drawn));
  std::string log;
  // Each input is scaled first, then -append stacks them downwards in command-line order, which
  // matches the strips because the loop added the paths in drawing order.
  ASSERT_TRUE(gui_test::Run("convert" + inputs + " -sample " + std::to_string(scale * 100) +
                                "% -append -alpha off " + dir.Path("expected.png"),
                            &log))
      << log;
  log.clear();
  // The result of Run is ignored because compare also exits with a non-zero status when the
  // pictures merely differ; the count it prints is the verdict.
  gui_test::Run(
      "compare -metric AE " + dir.Path("window.png") + " " + dir.Path("expected.png") + " null:",
      &log);
  EXPECT_EQ(log, "0") << "pixels that differ from ImageMagick's";
  DestroyWindow(window);
}

TEST(GuiPixels, BitBltMatchesImageMagick) { CheckAgainstImageMagick(1); }

TEST(GuiPixels, StretchBltTwiceMatchesImageMagickSample) { CheckAgainstImageMagick(2); }

TEST(GuiPixels, WindowDrawingStaysInsideItsClientArea) {
  HDC screen = GetDC(0);
  RECT all{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // Blackening the whole screen first means that any white pixel counted later comes from the
  // window's own fill.
  FillRect(screen, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(0, screen);
  HWND window = gui_test::MakeWindow(500, 300, 40, 30);
  HDC dc = GetDC(window);
  // Reaches past the 40 by 30 client area on all four sides, so a missing clip on any of them
  // would raise the count.
  RECT huge{-100, -100, 1000, 1000};
  FillRect(dc, &huge, HBRUSH(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(window, dc);
  Kr4Pixels desktop = Kr4ReadDesktop();
  int white = 0;
  for (uint32_t p : desktop.bgrx) white += p == 0xFFFFFFu;
  EXPECT_EQ(white, 40 * 30);
  // The count alone would also accept a white area of the right size in the wrong place; this pins
  // the window's top left pixel, at row 300, column 500.
  EXPECT_EQ(desktop.bgrx[size_t(300) * desktop.width + 500], 0xFFFFFFu);
  DestroyWindow(window);
}

TEST(GuiPixels, DibSectionDescribesItself) {
  for (const Dib& dib : kDibs) {
    SCOPED_TRACE(dib.name);
    Source s = MakeSource(dib);
    DIBSECTION ds{};
    // The size passed selects the answer: a whole DIBSECTION here, only the leading BITMAP in the
    // second call below.
    ASSERT_EQ(GetObjectA(s.bitmap, sizeof ds, &ds), int(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmWidth, kWidth);
    EXPECT_EQ(ds.dsBm.bmHeight, kHeight);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, dib.bits);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, ((kWidth * dib.bits + 31) / 32) * 4);
    EXPECT_EQ(ds.dsBm.bmBits, s.bits);
    EXPECT_EQ(ds.dshSection, s.section);
    // The orientation shows only here, as the sign of biHeight; bmHeight above is positive for
    // both.
    EXPECT_EQ(ds.dsBmih.biHeight, dib.topDown ? -kHeight : kHeight);
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(s.bitmap, sizeof bm, &bm), int(sizeof bm));
    DeleteObject(s.bitmap);
    if (s.section) CloseHandle(s.section);
  }
}

}  // namespace
