#include "mpeg_video_encoder/coding/block_layout.h"

namespace venc {

int PlaceBlocks(const BlockGeometry& g, int column, int row, bool frameDct, BlockPlace places[8]) {
  if (!frameDct && g.blockRows != 8) return 0;
  const int step = frameDct ? 1 : 2;
  // Field blocks start on the first and second field's first lines; frame blocks a block height
  // apart.
  const int lower = frameDct ? g.blockRows : 1;
  const int x = 2 * g.blockColumns * column, y = 2 * g.blockRows * row;
  places[0] = {0, x, y, step};
  places[1] = {0, x + g.blockColumns, y, step};
  places[2] = {0, x, y + lower, step};
  places[3] = {0, x + g.blockColumns, y + lower, step};
  const int cx = g.blockColumns * column;
  if (g.chromaCode == 2) {
    const int cy = g.blockRows * row;
    places[4] = {1, cx, cy, 1};
    places[5] = {2, cx, cy, 1};
    return 6;
  }
  const int cy = 2 * g.blockRows * row;
  places[4] = {1, cx, cy, step};
  places[5] = {2, cx, cy, step};
  places[6] = {1, cx, cy + lower, step};
  places[7] = {2, cx, cy + lower, step};
  return 8;
}

}  // namespace venc
