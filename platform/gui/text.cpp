// Fonts and text drawing.
#include <algorithm>
#include <cstring>
#include <utility>

#include "gui/internal/desktop.h"
#include "gui/internal/gdi_objects.h"
#include "win32/error.h"

namespace gui {

namespace {

// Creates fonts, keeps a DC's text settings, and measures and draws text. A font handle is given
// out only once its face has been opened; measuring and drawing then go from the DC to its font
// and on to that face, and fail with ERROR_FILE_NOT_FOUND set when the DC has none. ExtTextOutA
// does the drawing: it measures the text, locks the pixels, fills the background, blends the
// glyphs one by one and adds the lines last. Callers pass logical coordinates, and the helpers add
// the target's origin to reach the surface.
std::shared_ptr<Face> FaceOf(const DcObject& dc) {
  std::shared_ptr<Face> face = dc.font ? dc.font->face : nullptr;
  if (!face) SetLastError(ERROR_FILE_NOT_FOUND);
  return face;
}

// Moves a logical rectangle into the target and cuts it to the clip.
RECT OnSurface(const Target& t, const RECT& r) {
  // With the origin at (100, 50), {5, 5, 25, 15} becomes {105, 55, 125, 65}; a clip ending at x
  // 120 then cuts the right side to 120.
  RECT moved{r.left + t.origin.x, r.top + t.origin.y, r.right + t.origin.x, r.bottom + t.origin.y};
  RECT cut;
  Intersect(moved, t.clip, &cut);
  return cut;
}

// The pen and baseline are logical, while the inside rectangle is already in surface coordinates,
// so the origin is added to each pixel but not to the rectangle.
void DrawGlyph(const Target& t, const Glyph& g, int penX, int baseline, const RECT& inside,
               uint32_t color) {
  for (int row = 0; row < g.rows; ++row) {
    // The glyph's top counts upwards from the baseline: with baseline 30, top 12 and origin y 50,
    // row 0 lands on surface row 68.
    int y = baseline - g.top + row + t.origin.y;
    // Pixels outside the rectangle are dropped one at a time, so a glyph may be cut on any side.
    if (y < inside.top || y >= inside.bottom) continue;
    for (int col = 0; col < g.width; ++col) {
      int x = penX + g.left + col + t.origin.x;
      if (x >= inside.left && x < inside.right)
        t.surface.Blend(x, y, color, g.coverage[size_t(row) * g.width + col]);
    }
  }
}

// Underline and strike-out lines across the text's advance.
void DrawLines(const Target& t, const DcObject& dc, const FontMetrics& m, int x, int baseline,
               int width, const RECT& inside) {
  const LOGFONTA& logical = dc.font->logical;
  // INT32_MIN marks a line the font doesn't ask for. The underline offset goes down from the
  // baseline and the strike-out offset up: with baseline 30 and offsets 2 and 6, the tops are 32
  // and 24.
  for (int top : {logical.lfUnderline ? baseline + m.underlineOffset : INT32_MIN,
                  logical.lfStrikeOut ? baseline - m.strikeOffset : INT32_MIN}) {
    if (top == INT32_MIN) continue;
    RECT line = OnSurface(t, RECT{x, top, x + width, top + m.lineThickness});
    if (Intersect(line, inside, &line)) t.surface.Fill(line, FromColorRef(dc.textColor));
  }
}

}  // namespace

}  // namespace gui

using gui::DcObject;
using gui::FindDc;

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (font == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The face is opened before any handle exists, so a failure here leaves nothing to release.
  std::shared_ptr<gui::Face> face = gui::Face::Open(*font);
  if (!face) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return Kr4CreateHandle(std::make_shared<gui::FontObject>(*font, std::move(face)));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
  // The style flags are compared with 0 before being narrowed, because a plain cast would turn a
  // value such as 256 into 0.
  LOGFONTA font{height,
                width,
                escapement,
                orientation,
                weight,
                BYTE(italic != 0),
                BYTE(underline != 0),
                BYTE(strikeOut != 0),
                BYTE(charSet),
                BYTE(outPrecision),
                BYTE(clipPrecision),
                BYTE(quality),
                BYTE(pitchAndFamily),
                {}};
  // Copies at most LF_FACESIZE - 1 characters into an array that starts as zeros, so a longer name
  // is cut and still ends in a zero. A null name leaves it empty.
  if (face) std::strncpy(font.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&font);
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  std::shared_ptr<gui::Face> face = d ? gui::FaceOf(*d) : nullptr;
  if (!face || metrics == nullptr) return FALSE;
  const gui::FontMetrics& m = face->Metrics();
  // The font pointer needs no check of its own: FaceOf returns a face only when the DC has a font.
  const LOGFONTA& logical = d->font->logical;
  *metrics = TEXTMETRICA{};
  metrics->tmHeight = m.ascent + m.descent;
  metrics->tmAscent = m.ascent;
  metrics->tmDescent = m.descent;
  // What the cell has beyond the em: ascent 19, descent 5 and em 20 give 4.
  metrics->tmInternalLeading = m.ascent + m.descent - m.em;
  metrics->tmAveCharWidth = face->GlyphOf('x').advance;
  metrics->tmMaxCharWidth = m.maxAdvance;
  // A font created with weight 0, meaning no preference, is reported as normal weight.
  metrics->tmWeight = logical.lfWeight ? logical.lfWeight : FW_NORMAL;
  metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
  metrics->tmFirstChar = 32;
  metrics->tmLastChar = 255;
  metrics->tmDefaultChar = '?';
  metrics->tmBreakChar = ' ';
  metrics->tmItalic = logical.lfItalic;
  metrics->tmUnderlined = logical.lfUnderline;
  metrics->tmStruckOut = logical.lfStrikeOut;
  metrics->tmPitchAndFamily = 0x26;  // variable pitch, TrueType, Swiss
  return TRUE;
}

// The colour and mode setters hand back the previous value, so a caller can restore it later. An
// unknown DC gives CLR_INVALID here and 0 for the modes.
COLORREF SetTextColor(HDC dc, COLORREF color) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  return d ? std::exchange(d->textColor, color) : CLR_INVALID;
}
COLORREF GetTextColor(HDC dc) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  return d ? d->textColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC dc, COLORREF color) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  return d ? std::exchange(d->backColor, color) : CLR_INVALID;
}
COLORREF GetBkColor(HDC dc) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  return d ? d->backColor : CLR_INVALID;
}
int SetBkMode(HDC dc, int mode) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  // Neither valid mode is 0, so a return of 0 can only mean failure; a bad mode leaves the DC
  // unchanged.
  if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(d->backMode, mode);
}
int GetBkMode(HDC dc) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  return d ? d->backMode : 0;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  std::shared_ptr<gui::Face> face = d ? gui::FaceOf(*d) : nullptr;
  // Null text is accepted when the count is 0. The count must be ruled out as negative before it
  // is cast to size_t below.
  if (!face || size == nullptr || count < 0 || (count && text == nullptr)) return FALSE;
  *size = face->Extent(reinterpret_cast<const BYTE*>(text), size_t(count), nullptr);
  return TRUE;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                 const INT* advances) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  std::shared_ptr<gui::Face> face = d ? gui::FaceOf(*d) : nullptr;
  if (!face || (count && text == nullptr)) return FALSE;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
  // Measured with the same advances the pen uses below, so the box, the glyphs and the lines agree
  // on the width.
  const SIZE extent = face->Extent(bytes, count, advances);
  const RECT box{x, y, x + extent.cx, y + extent.cy};
  // The lock must stay in a named variable: it is held until the function returns, over finding
  // the target and all the drawing.
  auto hold = gui::LockPixels(*d);
  gui::Target t;
  if (!d->Where(&t)) return FALSE;
  // The background goes down before the glyphs, which blend onto it. ETO_OPAQUE fills the caller's
  // rectangle, or the text box without one, whatever the background mode; opaque mode alone fills
  // the text box.
  if (options & ETO_OPAQUE) gui::FillLogical(t, rect ? *rect : box, d->backColor);
  else if (d->backMode == OPAQUE) gui::FillLogical(t, box, d->backColor);
  // Glyphs are cut to the text box even without ETO_CLIPPED, so overhangs never leave it; the
  // option can only narrow this further.
  RECT inside = gui::OnSurface(t, box);
  if ((options & ETO_CLIPPED) && rect) gui::Intersect(inside, gui::OnSurface(t, *rect), &inside);
  const gui::FontMetrics& m = face->Metrics();
  // The given y is the top of the text, not its baseline: y 20 with ascent 19 puts the baseline at
  // 39.
  const int baseline = y + m.ascent;
  const uint32_t color = gui::FromColorRef(d->textColor);
  int pen = x;
  for (UINT i = 0; i < count; ++i) {
    const gui::Glyph& g = face->GlyphOf(bytes[i]);
    gui::DrawGlyph(t, g, pen, baseline, inside, color);
    // The caller's advances replace the font's own: starting at x 5 with advances 10 and 12, the
    // glyphs stand at 5 and 15 and the pen ends at 27.
    pen += advances ? advances[i] : g.advance;
  }
  gui::DrawLines(t, *d, m, x, baseline, extent.cx, inside);
  return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
  // A negative count is refused before the cast, which would turn -1 into 4294967295.
  return count >= 0 && ExtTextOutA(dc, x, y, 0, nullptr, text, UINT(count), nullptr);
}
