/*
 * Writes the blocks of a macroblock into the three planes of a picture, either directly or as
 * prediction plus an optional residual. Install, SetChromaFormat and Prepare set the kernels,
 * geometry and plane pointers that both store calls rely on, and Prepare has to be repeated for
 * each new picture. The store calls have PlaceBlocks list the blocks and then walk them in that
 * order.
 */
#include "mpeg_video_encoder/coding/reconstruction_store.h"

namespace venc {

bool ReconstructionStore::Install(KernelChoice choice) {
  if (choice.level < 1 || choice.level > 3) return false;
  kernels_ = StoreKernelsFor(choice);
  return true;
}

void ReconstructionStore::SetChromaFormat(int chromaCode) { geometry_.chromaCode = chromaCode; }

// The size code sets how much of each block is stored: 6 means 8 columns by 4 rows, 7 means 4
// columns by 8 rows. An unknown code returns before the planes are touched, so those of the
// previous picture stay in place.
bool ReconstructionStore::Prepare(int sizeCode, FrameRecord& picture) {
  switch (sizeCode) {
    case 4:
      geometry_.blockRows = 4, geometry_.blockColumns = 4;
      break;
    case 6:
      geometry_.blockRows = 4, geometry_.blockColumns = 8;
      break;
    case 7:
      geometry_.blockRows = 8, geometry_.blockColumns = 4;
      break;
    case 8:
      geometry_.blockRows = 8, geometry_.blockColumns = 8;
      break;
    default:
      return false;
  }
  planes_[0] = picture.Luma();
  planes_[1] = picture.Cb();
  planes_[2] = picture.Cr();
  strides_[0] = picture.LumaStride();
  strides_[1] = strides_[2] = picture.ChromaStride();
  return true;
}

std::uint8_t* ReconstructionStore::Destination(const BlockPlace& place, int* stride) const {
  // The start row counts plain plane rows, while the step between block rows is multiplied by
  // rowStep. With a stride of 720, y = 1 and rowStep = 2, a block starts at offset 720 and
  // continues at 2160.
  const int planeStride = strides_[place.plane];
  *stride = planeStride * place.rowStep;
  return planes_[place.plane] + static_cast<std::ptrdiff_t>(place.y) * planeStride + place.x;
}

bool ReconstructionStore::StoreIntra(const std::int16_t* blocks, int blockAdvance, int column,
                                     int row, bool frameDct) {
  BlockPlace places[8];
  const int count = PlaceBlocks(geometry_, column, row, frameDct, places);
  for (int b = 0; b < count; ++b) {
    int stride = 0;
    std::uint8_t* dst = Destination(places[b], &stride);
    kernels_.store(blocks + b * blockAdvance, dst, geometry_.blockColumns, geometry_.blockRows,
                   stride);
  }
  return count > 0;
}

bool ReconstructionStore::StorePredicted(const std::int16_t* prediction, int predictionAdvance,
                                         const std::int16_t* residual, int residualAdvance,
                                         int column, int row, bool frameDct, int pattern) {
  BlockPlace places[8];
  const int count = PlaceBlocks(geometry_, column, row, frameDct, places);
  for (int b = 0; b < count; ++b) {
    int stride = 0;
    std::uint8_t* dst = Destination(places[b], &stride);
    const std::int16_t* pred = prediction + b * predictionAdvance;
    // The first block has the highest bit. With six blocks, pattern 33 marks block 0 (bit 5) and
    // block 5 (bit 0), and the others store the prediction alone.
    if (pattern & (1 << (count - 1 - b)))
      kernels_.addStore(pred, dst, geometry_.blockColumns, geometry_.blockRows, stride,
                        residual + b * residualAdvance);
    else kernels_.storeRows8(pred, dst, geometry_.blockColumns, geometry_.blockRows, stride);
  }
  return count > 0;
}

}  // namespace venc
