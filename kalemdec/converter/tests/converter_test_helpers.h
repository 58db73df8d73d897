// The converter tests' own models: pictures read from and written to every layout through
// logical planes, the chroma rules of each pair, and the two colour formulas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kalemdec/converter/color_converter.h"

namespace kalem::testing {

// Luma w x h and chroma (w >> sx) x (h >> sy).
struct Logical {
  int w = 0, h = 0, sx = 0, sy = 0;
  std::vector<uint8_t> y, u, v;
  int ChromaWidth() const { return w >> sx; }
  int ChromaHeight() const { return h >> sy; }
  uint8_t& Y(int x, int r) { return y[r * w + x]; }
  uint8_t& U(int x, int r) { return u[r * ChromaWidth() + x]; }
  uint8_t& V(int x, int r) { return v[r * ChromaWidth() + x]; }
};

// Chroma subsampling of a YUV code's layout (packed 4:2:2 codes as 4:2:2).
void Subsampling(uint32_t code, int* sx, int* sy);
Logical RandomLogical(uint32_t code, int w, int h, uint32_t seed);
// Bytes of a YUV code with `padding` (padding bytes filled with a marker); code-86 rows
// stored field after field when `fields`.
std::vector<uint8_t> WriteYuv(uint32_t code, const Logical& picture, int padding, bool fields);
Logical ReadYuv(uint32_t code, const uint8_t* bytes, int w, int h, int padding, bool fields);

// The chroma of `in` brought to the subsampling of `to`, by the rules of the pair; `fields`
// picks the field-aware rows of 4:2:0.
Logical ModelChroma(const Logical& in, uint32_t to, bool fields);

struct Rgb {
  int r, g, b;
};
Rgb FloatFormula(int y, int u, int v);
Rgb FixedFormula(int y, int u, int v);
// An RGB picture of code 97-100 or 102-105 from `picture`: chroma of pixel (x, r) at
// (x >> sx, r >> sy, or by field for 4:2:0 when `fieldRows`); `turned`: upside down; bitmaps
// bottom row first with their own header and padding.
std::vector<uint8_t> ModelRgb(uint32_t code, const Logical& picture, bool turned, int padding,
                              bool fixed, bool fieldRows);

// Runs one conversion; empty when a format is refused.
struct Job {
  uint32_t from, to;
  int sw, sh, dw, dh;
  int sourcePadding = 0, destinationPadding = 0;
  bool sourceInterlaced = false, destinationInterlaced = false;
  bool sourceFromHeader =
      false;         // the source record from the bitmap header the picture starts with
  uint8_t fill = 0;  // what the lent destination buffer holds before the conversion
};
std::vector<uint8_t> RunConverter(const Job& job, const std::vector<uint8_t>& source);

// The processor class and instruction set a test runs with, restored afterwards.
class ForcedChoice {
 public:
  ForcedChoice(int cpuClass, int isa) {
    SetConverterClassOverride(cpuClass);
    SetConverterIsaOverride(isa);
  }
  ~ForcedChoice() {
    SetConverterClassOverride(0);
    SetConverterIsaOverride(-1);
  }
};

std::string CodeName(uint32_t code);
// "" when equal, else the sizes or the first differing byte.
std::string Difference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected);

}  // namespace kalem::testing
