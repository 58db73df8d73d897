// DejaVu Sans through FreeType (internal): one face at one pixel size per font.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "gui/gdi.h"

namespace gui {

struct Glyph {
  int left = 0;  // from the pen to the first column
  int top = 0;   // from the baseline up to the first row
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<BYTE> coverage;  // grey levels, rows top-down
};

struct FontMetrics {
  int em = 0;
  int ascent = 0;
  int descent = 0;
  int maxAdvance = 0;
  int underlineOffset = 0;  // below the baseline, to the line's top
  int strikeOffset = 0;     // above the baseline, to the line's top
  int lineThickness = 1;
};

class Face {
 public:
  // The face the logical font maps to; null when the font file cannot be read.
  static std::shared_ptr<Face> Open(const LOGFONTA& font);
  ~Face();

  const FontMetrics& Metrics() const { return metrics_; }
  // Rendered on first use and kept; safe from any thread.
  const Glyph& GlyphOf(BYTE character);
  SIZE Extent(const BYTE* text, size_t count, const INT* advances);

 private:
  Face() = default;

  void* face_ = nullptr;  // FT_Face
  FontMetrics metrics_;
  std::array<std::unique_ptr<Glyph>, 256> glyphs_;
};

}  // namespace gui
