// A small MPEG-2 stream writer for tests: field pictures and frame pictures with the
// predictions no encoder at hand writes (field vectors of both parities, 16x8, dual prime,
// either field first, one frame per GOP). Intra pictures carry the DC and a few low
// coefficients of a real picture; predicted macroblocks carry motion and at most a small
// residual.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kalem::testing {

enum class Motion { kFrame, kField, k16x8, kDualPrime };

struct StreamShape {
  std::string name;
  bool fieldPictures = true;  // else frame pictures
  bool bottomFirst = false;
  int framesPerGop = 3;     // 1: every GOP one frame; 3 or more: I P ... in display order
  bool withB = false;       // every other frame after the I frame a B frame
  bool intraPairP = false;  // the I frame's second field coded as P from the first
  std::vector<Motion> motions = {Motion::kField};  // cycled over predicted macroblocks
  bool residual = false;  // every third predicted macroblock carries coefficients
  int fCode = 2;
};

inline void PrintTo(const StreamShape& shape, std::ostream* os) { *os << shape.name; }

// The stream of `frames` 4:2:0 pictures of `width` x `height` (multiples of 16 and 32)
// laid out one after another as I420.
std::vector<uint8_t> WriteFieldStream(const std::vector<uint8_t>& i420, int width, int height,
                                      int frames, const StreamShape& shape);

}  // namespace kalem::testing
