// Text: extents against ImageMagick's for the same font file, the opaque box, and glyphs
// that stay inside the text box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "gui_helpers.h"

namespace {

// Measures and draws text through the layer and checks the sizes and pixels. Font creates the
// fonts, and Canvas gives them a bitmap filled with a marker colour, so that whatever was drawn
// can be found by looking for pixels that changed. ImageMagickExtent measures the same string from
// this font file as an independent reference. That comparison relies on the layer opening a face
// with matching metrics for the name Font asks for.
const char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kText[] = "Kalem Video 0123";
// Text and backgrounds in these tests must use other colours, since a pixel drawn in this one
// would count as untouched.
constexpr COLORREF kMarker = RGB(0, 200, 0);

// A 32-bit memory canvas filled with the marker colour, with the font selected.
class Canvas {
 public:
  Canvas(int width, int height, HFONT font) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(0);
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    SelectObject(dc_, bitmap_);
    SelectObject(dc_, font);
    HBRUSH marker = CreateSolidBrush(kMarker);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, marker);
    DeleteObject(marker);
  }
  // Deleting the DC first releases the bitmap from it, so the bitmap can then be deleted. The font
  // belongs to the caller.
  ~Canvas() {
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC Dc() const { return dc_; }
  // The bounding box of the pixels no longer the marker colour (empty when none).
  RECT Changed() const {
    // Starts inside out so that the first changed pixel sets all four sides. With no change it
    // stays that way, left greater than right. Right and bottom are exclusive: a single pixel at
    // (20, 25) gives {20, 25, 21, 26}.
    RECT box{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (GetPixel(dc_, x, y) != kMarker) {
          box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1),
          box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
  }
  // Counts exact matches only, so the blended shades at glyph edges are left out. The right and
  // bottom sides of the rectangle are exclusive.
  int Count(COLORREF color, const RECT& r) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += GetPixel(dc_, x, y) == color;
    return n;
  }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
};

// A negative height asks for that many pixels per em, a positive one for the height of the whole
// cell. The lines flag turns on underline and strike-out together.
HFONT Font(int height, int weight = FW_NORMAL, bool italic = false, bool lines = false) {
  return CreateFontA(height, 0, 0, 0, weight, italic, lines, lines, 0, 3, 2, 2, 49, "Arial");
}

// ImageMagick's width and height of the text at that many pixels per em.
bool ImageMagickExtent(int pixels, SIZE* size) {
  // At a density of 72 one point is one pixel, so the point size equals the pixels per em. The
  // metrics are read from the debug output, and success is judged by whether they can be parsed,
  // not by the result of Run.
  std::string log;
  gui_test::Run(std::string("convert xc: -font ") + kFontFile + " -density 72 -pointsize " +
                    std::to_string(pixels) + " -debug annotate -annotate 0 '" + kText + "' null:",
                &log);
  size_t at = log.find("width: ");
  // The figures are printed as decimals and then cut to whole pixels, so 118.9 becomes 118; the
  // tolerance of 2 in the test leaves room for that.
  double width, height;
  if (at == std::string::npos ||
      std::sscanf(log.c_str() + at, "width: %lf; height: %lf", &width, &height) != 2)
    return false;
  *size = SIZE{LONG(width), LONG(height)};
  return true;
}

TEST(GuiText, ExtentsGrowWithHeightAndMatchImageMagick) {
  if (!gui_test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  SIZE previous{0, 0};
  // The sizes must stay in rising order, because each extent is required to exceed the previous
  // one in both directions.
  for (int pixels : {11, 16, 21, 32, 48}) {
    SCOPED_TRACE(pixels);
    HFONT font = Font(-pixels);
    ASSERT_NE(font, 0u);
    // Only measuring happens here, so the canvas can be far smaller than the text.
    Canvas canvas(8, 8, font);
    SIZE ours{}, theirs{};
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.Dc(), kText, int(std::strlen(kText)), &ours));
    ASSERT_TRUE(ImageMagickExtent(pixels, &theirs));
    EXPECT_GT(ours.cx, previous.cx);
    EXPECT_GT(ours.cy, previous.cy);
    EXPECT_NEAR(ours.cx, theirs.cx, 2);
    EXPECT_NEAR(ours.cy, theirs.cy, 2);
    previous = ours;
    DeleteObject(font);
  }
}

TEST(GuiText, OpaqueFillsExactlyTheExtent) {
  HFONT font = Font(-20);
  Canvas canvas(300, 60, font);
  SIZE extent;
  ASSERT_TRUE(GetTextExtentPoint32A(canvas.Dc(), kText, int(std::strlen(kText)), &extent));
  const RECT box{7, 9, 7 + extent.cx, 9 + extent.cy};
  SetBkColor(canvas.Dc(), RGB(0, 0, 255));
  SetTextColor(canvas.Dc(), RGB(255, 255, 255));
  SetBkMode(canvas.Dc(), TRANSPARENT);  // the option alone fills
  ASSERT_TRUE(ExtTextOutA(canvas.Dc(), 7, 9, ETO_OPAQUE | ETO_CLIPPED, &box, kText,
                          UINT(std::strlen(kText)), nullptr));
  // Equal edges show two things at once: the fill reaches every side of the box, and no glyph
  // pixel lands outside it.
  RECT changed = canvas.Changed();
  EXPECT_EQ(changed.left, box.left);
  EXPECT_EQ(changed.top, box.top);
  EXPECT_EQ(changed.right, box.right);
  EXPECT_EQ(changed.bottom, box.bottom);
  EXPECT_EQ(canvas.Count(kMarker, box), 0);
  // Pure white pixels can only remain if the glyphs were drawn after the blue fill.
  EXPECT_GT(canvas.Count(RGB(255, 255, 255), box), 0);
  DeleteObject(font);
}

TEST(GuiText, GlyphsStayInsideTheTextBox) {
  struct Style {
    const char* name;
    int weight;
    bool italic, lines;
  };
  for (const Style& style :
       {Style{"regular", FW_NORMAL, false, false}, Style{"bold", FW_BOLD, false, false},
        Style{"italic", FW_NORMAL, true, false},
        Style{"underline and strike-out", FW_NORMAL, false, true}}) {
    SCOPED_TRACE(style.name);
    HFONT font = Font(-24, style.weight, style.italic, style.lines);
    Canvas canvas(400, 80, font);
    const char text[] = "jQ|fy_g";  // descenders, ascenders and overhangs
    SIZE extent;
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.Dc(), text, int(std::strlen(text)), &extent));
    SetBkMode(canvas.Dc(), TRANSPARENT);
    SetTextColor(canvas.Dc(), RGB(0, 0, 0));
    // Starting at (20, 20) leaves a margin of marker colour on the left and above, where an
    // overhang would show up.
    ASSERT_TRUE(TextOutA(canvas.Dc(), 20, 20, text, int(std::strlen(text))));
    RECT changed = canvas.Changed();
    // Needed beside the four checks below, which an empty result would pass: its left and top are
    // 400 and 80, its right and bottom 0.
    EXPECT_LT(changed.left, changed.right) << "nothing drawn";
    EXPECT_GE(changed.left, 20);
    EXPECT_GE(changed.top, 20);
    EXPECT_LE(changed.right, 20 + extent.cx);
    EXPECT_LE(changed.bottom, 20 + extent.cy);
    DeleteObject(font);
  }
}

TEST(GuiText, BoldAndCellHeightsDiffer) {
  HFONT regular = Font(-20), bold = Font(-20, FW_BOLD), cell = Font(20);
  Canvas canvas(8, 8, regular);
  SIZE r, b, c;
  GetTextExtentPoint32A(canvas.Dc(), kText, int(std::strlen(kText)), &r);
  SelectObject(canvas.Dc(), bold);
  GetTextExtentPoint32A(canvas.Dc(), kText, int(std::strlen(kText)), &b);
  SelectObject(canvas.Dc(), cell);
  GetTextExtentPoint32A(canvas.Dc(), kText, int(std::strlen(kText)), &c);
  EXPECT_GT(b.cx, r.cx);
  EXPECT_EQ(c.cy, 20);  // a positive height is the cell
  TEXTMETRICA tm;
  ASSERT_TRUE(GetTextMetricsA(canvas.Dc(), &tm));
  EXPECT_EQ(tm.tmHeight, 20);
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, 20);
  // Takes the last test font out of the DC, so none of the three is still selected when it is
  // deleted.
  SelectObject(canvas.Dc(), GetStockObject(SYSTEM_FONT));
  for (HFONT f : {regular, bold, cell}) DeleteObject(f);
}

}  // namespace
