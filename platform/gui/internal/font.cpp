/*
 * Opens DejaVu faces through FreeType and turns them into pixel metrics and grey glyph bitmaps.
 * Face::Open picks the file by name and weight, fixes the pixel size and scales the font's design
 * units to it; GlyphOf then renders each byte value once into its slot, and Extent sums the
 * advances. Faces share one FreeType library and one lock.
 */
#include "gui/internal/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <mutex>

namespace gui {

namespace {

const char kRegular[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char kMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char kMonoBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// DejaVu Sans Mono for a face named "... Mono ...", DejaVu Sans for any other.
const char* FileOf(const LOGFONTA& font) {
  const bool bold = font.lfWeight >= 600;
  if (std::strstr(font.lfFaceName, "Mono")) return bold ? kMonoBold : kMono;
  return bold ? kBold : kRegular;
}

// FreeType's library and faces are not thread-safe: every call runs under this lock.
std::mutex& FontLock() {
  // Never destroyed, so a Face released during exit can still take it.
  static std::mutex& lock = *new std::mutex;
  return lock;
}

FT_Library Library() {
  // Initialised once; a failure is kept as null, and every later Open then returns null.
  static FT_Library library = [] {
    FT_Library made = nullptr;
    return FT_Init_FreeType(&made) == 0 ? made : nullptr;
  }();
  return library;
}

int Scale(long units, int em, int unitsPerEm) {
  return int(std::lround(double(units) * em / unitsPerEm));
}

// The em size in pixels for a logical height: negative is the em, positive the cell.
int EmPixels(LONG height, long cellUnits, int unitsPerEm) {
  if (height < 0) return int(-height);
  long cell = height ? height : 16;
  return std::max(1, int(std::lround(double(cell) * unitsPerEm / cellUnits)));
}

}  // namespace

std::shared_ptr<Face> Face::Open(const LOGFONTA& font) {
  std::lock_guard<std::mutex> hold(FontLock());
  FT_Face face = nullptr;
  if (Library() == nullptr || FT_New_Face(Library(), FileOf(font), 0, &face) != 0) return nullptr;
  std::shared_ptr<Face> made(new Face);
  made->face_ = face;
  const int upem = face->units_per_EM;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const long ascent = os2 ? os2->usWinAscent : face->ascender;
  // FreeType's descender is negative below the baseline, while usWinDescent counts downwards as
  // positive, hence the sign.
  const long descent = os2 ? os2->usWinDescent : -face->descender;
  FontMetrics& m = made->metrics_;
  m.em = EmPixels(font.lfHeight, ascent + descent, upem);
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(m.em)) != 0) return nullptr;
  m.ascent = Scale(ascent, m.em, upem);
  m.descent = Scale(descent, m.em, upem);
  m.maxAdvance = Scale(face->max_advance_width, m.em, upem);
  m.lineThickness = std::max(1, Scale(face->underline_thickness, m.em, upem));
  m.underlineOffset = std::max(1, Scale(-face->underline_position, m.em, upem));
  m.strikeOffset = os2 ? Scale(os2->yStrikeoutPosition, m.em, upem) : m.ascent / 3;
  if (font.lfItalic) {  // DejaVu Sans slanted by a fifth, as its oblique cut is
    // The matrix is 16.16 fixed point: 0x10000 is 1 and 0x3333 about 0.2, so a point 10 pixels
    // above the baseline moves 2 to the right. It stays set on the face and applies to each glyph
    // loaded later.
    FT_Matrix slant{0x10000, 0x3333, 0, 0x10000};
    FT_Set_Transform(face, &slant, nullptr);
  }
  return made;
}

Face::~Face() {
  std::lock_guard<std::mutex> hold(FontLock());
  FT_Done_Face(static_cast<FT_Face>(face_));
}

const Glyph& Face::GlyphOf(BYTE character) {
  std::lock_guard<std::mutex> hold(FontLock());
  std::unique_ptr<Glyph>& slot = glyphs_[character];
  if (slot) return *slot;
  // Stored before loading, so a character that fails stays an empty glyph with advance 0 and is
  // not tried again. Slots are not replaced, so returned references last as long as the Face.
  slot = std::make_unique<Glyph>();
  FT_Face face = static_cast<FT_Face>(face_);
  // The byte serves as the character code unchanged, with no code page conversion.
  if (FT_Load_Char(face, character, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return *slot;
  const FT_GlyphSlot g = face->glyph;
  // Advances are in 64ths of a pixel, and adding 32 rounds to the nearest: 550 is 8.59 pixels, and
  // 582 >> 6 gives 9.
  slot->advance = int((g->advance.x + 32) >> 6);
  if (g->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return *slot;
  slot->left = g->bitmap_left;
  slot->top = g->bitmap_top;
  slot->width = int(g->bitmap.width);
  slot->rows = int(g->bitmap.rows);
  slot->coverage.resize(size_t(slot->width) * slot->rows);
  // FreeType's rows are pitch bytes apart, which may include padding; the copy packs them to width
  // bytes.
  for (int y = 0; y < slot->rows; ++y)
    for (int x = 0; x < slot->width; ++x)
      slot->coverage[size_t(y) * slot->width + x] = g->bitmap.buffer[y * g->bitmap.pitch + x];
  return *slot;
}

SIZE Face::Extent(const BYTE* text, size_t count, const INT* advances) {
  LONG width = 0;
  // Given advances replace the glyphs' own, and then nothing is rendered.
  for (size_t i = 0; i < count; ++i) width += advances ? advances[i] : GlyphOf(text[i]).advance;
  return SIZE{width, metrics_.ascent + metrics_.descent};
}

}  // namespace gui
