/*
 * Translates a size code into block sizes, vector factors and minimum steps, and computes how far
 * a macroblock's vector may reach. An unknown code returns false and leaves the geometry
 * untouched.
 */
#include "mpeg_video_encoder/motion/search_geometry.h"

#include <algorithm>

namespace venc {

bool GeometryForSizeCode(int sizeCode, SearchGeometry* g) {
  struct Row {
    int code, h, v, width, height, stepX, stepY;
  };
  static constexpr Row kRows[] = {{4, 2, 2, 8, 8, 8, 8},
                                  {6, 1, 2, 16, 8, 2, 8},
                                  {7, 2, 1, 8, 16, 4, 2},
                                  {8, 1, 1, 16, 16, 2, 2}};
  for (const Row& r : kRows) {
    if (r.code != sizeCode) continue;
    g->sizeCode = sizeCode;
    g->h = r.h;
    g->v = r.v;
    g->blockWidth = r.width;
    g->frameHeight = r.height;
    g->fieldHeight = r.height / 2;
    const int stepX = std::max(r.stepX, r.h);
    const int stepY = std::max(r.stepY, r.v);
    // Both minimum steps follow the horizontal factor.
    g->minStepX = std::max(2 * r.h, stepX);
    // Code 7 has factors 2 and 1, so its vertical step becomes max(4, 2) = 4 although the table
    // says 2.
    g->minStepY = std::max(2 * r.h, stepY);
    return true;
  }
  return false;
}

// A macroblock is 32 half-sample units wide. Column 1 of 45 with range 127 gets left = -32,
// stopped by the picture edge, and right = 127, stopped by the range.
SearchLimits WindowOf(int column, int row, int columns, int rows, int rangeX, int rangeY,
                      bool fieldMode) {
  SearchLimits limits;
  limits.left = -std::min(32 * column, rangeX);
  limits.top = -std::min(32 * row, rangeY);
  limits.right = std::min(32 * (columns - 1) - 32 * column, rangeX);
  limits.bottom = std::min(32 * (rows - 1) - 32 * row, rangeY);
  if (fieldMode) {
    limits.top /= 2;
    limits.bottom /= 2;
  }
  return limits;
}

}  // namespace venc
