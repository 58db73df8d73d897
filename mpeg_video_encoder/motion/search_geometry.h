#pragma once

#include "mpeg_video_encoder/common/motion_data.h"

#include <cstdint>

namespace venc {

// Search modes: the frame block, the first field (even lines), the second field (odd lines).
enum SearchMode { kFrameSearch = 1, kFirstFieldSearch = 2, kSecondFieldSearch = 3 };

// What a size code means to the searchers: vector factors, stored block sizes and steps.
struct SearchGeometry {
  int sizeCode = 8;
  int h = 1, v = 1;     // 2 where the stored picture has half the coded resolution
  int blockWidth = 16;  // stored samples
  int frameHeight = 16;
  int fieldHeight = 8;
  int minStepX = 2, minStepY = 2;  // half-sample units of the coded picture
};

// False for codes other than 4, 6, 7 and 8.
bool GeometryForSizeCode(int sizeCode, SearchGeometry* geometry);

// Largest vector component that an f_code carries: 2^(f + 3) - 1.
inline int VectorRange(int fCode) { return (1 << (fCode + 3)) - 1; }

// Candidate limits of one macroblock, inclusive, in half-sample units.
struct SearchLimits {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Contains(MotionVector candidate) const {
    return candidate.x >= left && candidate.x <= right && candidate.y >= top &&
           candidate.y <= bottom;
  }
};

// The window keeps every candidate block inside the picture and within the f_codes' range;
// field modes halve the vertical limits, since field vectors count field lines.
SearchLimits WindowOf(int column, int row, int columns, int rows, int rangeX, int rangeY,
                      bool fieldMode);

// A component rounded toward zero to a multiple of step.
inline int RoundToStep(int value, int step) { return value / step * step; }

// Stored-picture offset and cost-kernel phase of a candidate vector.
inline int CandidateOffset(MotionVector candidate, const SearchGeometry& g, int stride,
                           int* phase) {
  const int x = g.h == 2 ? candidate.x / 2 : candidate.x;
  const int y = g.v == 2 ? candidate.y / 2 : candidate.y;
  *phase = (x & 1) + 2 * (y & 1);
  return (y >> 1) * stride + (x >> 1);
}

}  // namespace venc
