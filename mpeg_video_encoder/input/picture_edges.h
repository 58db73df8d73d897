#pragma once

#include "mpeg_video_encoder/common/plane_memory.h"

namespace venc {

// Where a converted picture sits in its planes.
struct EdgeGeometry {
  int width = 0;
  int height = 0;
  bool interlaced = false;
  bool halfWidth = false;
  bool halfHeight = false;
  int chromaCode = 2;  // 2 for 4:2:0, 1 for 4:2:2
  int gridWidth = 0;   // luma size of the statistics grid
  int gridHeight = 0;
};

// Lines each plane holds once the edges are repaired (two more below
// half-height pictures, for the motion search).
int RepairedLumaLines(const EdgeGeometry& g);
int RepairedChromaLines(const EdgeGeometry& g);

// The first line is replaced by the next line of its field; half-height
// pictures get two lines below them, half-width ones a column to their right;
// then the planes are filled up to the statistics grid by repeating the last
// column and the last line of the same field.
void RepairEdges(const Planes& planes, const EdgeGeometry& g);

}  // namespace venc
