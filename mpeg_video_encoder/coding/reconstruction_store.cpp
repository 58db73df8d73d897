#include "mpeg_video_encoder/coding/reconstruction_store.h"

namespace venc {

bool ReconstructionStore::Install(KernelChoice choice) {
  if (choice.level < 1 || choice.level > 3) return false;
  kernels = StoreKernelsFor(choice);
  return true;
}

void ReconstructionStore::SetChromaFormat(int chromaCode) { geometry.chromaCode = chromaCode; }

bool ReconstructionStore::Prepare(int sizeCode, FrameRecord& picture) {
  switch (sizeCode) {
    case 4:
      geometry.blockRows = 4, geometry.blockColumns = 4;
      break;
    case 6:
      geometry.blockRows = 4, geometry.blockColumns = 8;
      break;
    case 7:
      geometry.blockRows = 8, geometry.blockColumns = 4;
      break;
    case 8:
      geometry.blockRows = 8, geometry.blockColumns = 8;
      break;
    default:
      return false;
  }
  planes[0] = picture.Luma();
  planes[1] = picture.Cb();
  planes[2] = picture.Cr();
  strides[0] = picture.LumaStride();
  strides[1] = strides[2] = picture.ChromaStride();
  return true;
}

std::uint8_t* ReconstructionStore::Destination(const BlockPlace& place, int* stride) const {
  const int planeStride = strides[place.plane];
  *stride = planeStride * place.rowStep;
  return planes[place.plane] + static_cast<std::ptrdiff_t>(place.y) * planeStride + place.x;
}

bool ReconstructionStore::StoreIntra(const std::int16_t* blocks, int blockAdvance, int column,
                                     int row, bool frameDct) {
  BlockPlace places[8];
  const int count = PlaceBlocks(geometry, column, row, frameDct, places);
  for (int b = 0; b < count; ++b) {
    int stride = 0;
    std::uint8_t* dst = Destination(places[b], &stride);
    kernels.store(blocks + b * blockAdvance, dst, geometry.blockColumns, geometry.blockRows,
                  stride);
  }
  return count > 0;
}

bool ReconstructionStore::StorePredicted(const std::int16_t* prediction, int predictionAdvance,
                                         const std::int16_t* residual, int residualAdvance,
                                         int column, int row, bool frameDct, int pattern) {
  BlockPlace places[8];
  const int count = PlaceBlocks(geometry, column, row, frameDct, places);
  for (int b = 0; b < count; ++b) {
    int stride = 0;
    std::uint8_t* dst = Destination(places[b], &stride);
    const std::int16_t* pred = prediction + b * predictionAdvance;
    if (pattern & (1 << (count - 1 - b)))
      kernels.addStore(pred, dst, geometry.blockColumns, geometry.blockRows, stride,
                       residual + b * residualAdvance);
    else kernels.storeRows8(pred, dst, geometry.blockColumns, geometry.blockRows, stride);
  }
  return count > 0;
}

}  // namespace venc
