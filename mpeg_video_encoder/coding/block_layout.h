#pragma once

namespace venc {

// Stored-resolution size of one block and the strides of the planes it lives in.
struct BlockGeometry {
  int blockRows = 8;
  int blockColumns = 8;
  int chromaCode = 2;  // 2 4:2:0, 1 4:2:2
};

// Where one block of a macroblock lies: its plane (0 luma, 1 Cb, 2 Cr), its
// top-left sample and the step between its rows (2 for a field block).
struct BlockPlace {
  int plane = 0;
  int x = 0;
  int y = 0;
  int rowStep = 1;
};

// The places of a macroblock's blocks in work-buffer order: four luminance
// blocks, then Cb and Cr alternating. Returns the block count, 0 when field
// DCT is asked of blocks shorter than 8 rows.
int PlaceBlocks(const BlockGeometry& geometry, int column, int row, bool frameDct,
                BlockPlace places[8]);

}  // namespace venc
