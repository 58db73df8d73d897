// The clipboard (CF_DIB round trip, one holder at a time) and bitmap resources.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "gui_helpers.h"
#include "win32/error.h"
#include "win32/module.h"

namespace {

// A 5 x 3 8-bit BMP with four colours, compiled in as a library's resource would be.
const BYTE kLogo[] = {
    0x42, 0x4D, 0x5E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00, 0x00, 0x28, 0x00,
    0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF,
    0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,
    0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x03, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00};
// Registered during static initialisation, before any test runs; kLogo has static storage, so its
// bytes stay valid until the matching destructor at exit.
const Kr4BitmapResource kLogoResource(227, kLogo, sizeof kLogo);

// A CF_DIB block: header and rows of a small 24-bit picture.
std::vector<BYTE> SomeDib() {
  // Four pixels of 3 bytes make 12 bytes a row, already a multiple of 4, so two rows need no
  // padding and come to 24 bytes.
  BITMAPINFOHEADER h{sizeof h, 4, 2, 1, 24, BI_RGB, 24, 0, 0, 0, 0};
  std::vector<BYTE> dib(sizeof h + 24);
  std::memcpy(dib.data(), &h, sizeof h);
  // 11 is odd, so the 24 consecutive products differ even after being cut to a byte (40 * 11 = 440
  // gives 184); a shifted or swapped byte therefore shows in the comparison.
  for (size_t i = sizeof h; i < dib.size(); ++i) dib[i] = BYTE(i * 11);
  return dib;
}

TEST(GuiClipboard, DibRoundTrip) {
  const std::vector<BYTE> dib = SomeDib();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  ASSERT_NE(memory, 0u);
  std::memcpy(GlobalLock(memory), dib.data(), dib.size());
  // FALSE together with NO_ERROR means that the lock count reached zero; FALSE with another error
  // would be a failed unlock.
  EXPECT_FALSE(GlobalUnlock(memory));
  EXPECT_EQ(GetLastError(), NO_ERROR);
  // A refused handle still belongs to the caller, which is why the same memory can be offered
  // again below.
  EXPECT_EQ(SetClipboardData(CF_DIB, memory), 0u) << "the clipboard is not open";
  ASSERT_TRUE(OpenClipboard(0));
  ASSERT_TRUE(EmptyClipboard());
  // From here the clipboard owns the memory, so the test must not free it; EmptyClipboard does
  // that below.
  EXPECT_EQ(SetClipboardData(CF_DIB, memory), memory);
  ASSERT_TRUE(CloseClipboard());

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  ASSERT_TRUE(OpenClipboard(0));
  HANDLE got = GetClipboardData(CF_DIB);
  ASSERT_NE(got, 0u);
  ASSERT_EQ(GlobalSize(got), dib.size());
  const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(got));
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + dib.size()), dib);
  GlobalUnlock(got);
  EXPECT_EQ(GetClipboardData(CF_TEXT), 0u);
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(GlobalSize(memory), 0u) << "emptying frees the clipboard's memory";
  EXPECT_TRUE(CloseClipboard());
}

TEST(GuiClipboard, HeldByOneThreadRefusesAnother) {
  ASSERT_TRUE(OpenClipboard(0));
  BOOL opened = TRUE;
  DWORD error = 0;
  // The last error is kept per thread, so it has to be read inside the lambda; the join makes both
  // captured variables ready to read.
  std::thread([&] {
    opened = OpenClipboard(0);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseClipboard());
  // Opens and closes on the same thread, so the clipboard is free again for the last check, which
  // expects nothing left to close.
  std::thread([&] { opened = OpenClipboard(0) && CloseClipboard(); }).join();
  EXPECT_TRUE(opened);
  EXPECT_FALSE(CloseClipboard()) << "closed already";
}

TEST(GuiResources, BitmapLoadsWithItsGeometryAndColours) {
  HINSTANCE self = GetModuleHandleA(nullptr);
  HBITMAP logo =
      HBITMAP(LoadImageA(self, MAKEINTRESOURCEA(227), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(logo, 0u);
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectA(logo, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidth, 5);
  EXPECT_EQ(ds.dsBm.bmHeight, 3);
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 8);
  EXPECT_EQ(ds.dsBmih.biClrUsed, 4u);
  HDC dc = CreateCompatibleDC(0);
  SelectObject(dc, logo);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));  // the bottom-up rows read top first
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 1, 2), RGB(255, 0, 0));
  // The DC goes first because the bitmap is still selected into it.
  DeleteDC(dc);
  DeleteObject(logo);

  // Loaded without LR_CREATEDIBSECTION, the same 8-bit resource comes back with 32 bits a pixel.
  HBITMAP compatible = LoadBitmapA(self, MAKEINTRESOURCEA(227));
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(compatible, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 32);
  DeleteObject(compatible);
  EXPECT_EQ(LoadImageA(self, MAKEINTRESOURCEA(228), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
