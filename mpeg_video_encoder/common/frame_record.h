#pragma once

#include "mpeg_video_encoder/common/aligned_allocator.h"
#include "mpeg_video_encoder/common/plane_memory.h"
#include "mpeg_video_encoder/common/video_format.h"

#include <cstdint>

namespace venc {

// One picture in the encoder's own layout: three planes and the per-macroblock
// arrays that the input stages, the analysis and the coders share.
class FrameRecord {
 public:
  FrameRecord();
  ~FrameRecord();
  FrameRecord(const FrameRecord&) = delete;
  FrameRecord& operator=(const FrameRecord&) = delete;

  // Allocates planes and arrays for the format, all zeroed; false when the heap refuses.
  bool Init(const VideoFormat& format);
  // 4 gives 8 x 8 blocks, 6, 7 and 8 give 16 x 16; anything else -1 x -1 and false.
  bool SetBlockSize(int sizeCode);

  std::uint8_t* Luma() const { return luma; }
  std::uint8_t* Cb() const { return cb; }
  std::uint8_t* Cr() const { return cr; }
  Planes GetPlanes() const { return {luma, cb, cr, lumaStride, chromaStride}; }
  std::uint16_t* Means() const { return means; }
  std::uint16_t* Activities() const { return activities; }
  std::uint8_t* InterlacedFlags() const { return interlacedFlags; }
  std::uint8_t* ChangeFlags() const { return changeFlags; }
  std::int32_t* PredictionModes() const { return predictionModes; }
  std::uint16_t* ChosenCosts() const { return chosenCosts; }
  std::int32_t* MotionTypes() const { return motionTypes; }
  int Mean(int x, int y) const { return means[mbColumns * y + x]; }

  // Set by the input conversion for every picture.
  void SetGeometry(int lumaStride, int chromaStride, int lumaLines, int chromaLines, int width,
                   int height);
  int LumaStride() const { return lumaStride; }
  int ChromaStride() const { return chromaStride; }
  int LumaLines() const { return lumaLines; }
  int ChromaLines() const { return chromaLines; }
  int Width() const { return width; }
  int Height() const { return height; }
  int ChromaCode() const { return chromaCode; }

  int BlockWidth() const { return blockWidth; }
  int BlockHeight() const { return blockHeight; }
  int MacroblockColumns() const { return mbColumns; }
  int MacroblockRows() const { return mbRows; }

  int InterlacedCount() const { return interlacedCount; }
  void SetInterlacedCount(int count) { interlacedCount = count; }
  int ChangedCount() const { return changedCount; }
  void SetChangedCount(int count) { changedCount = count; }

 private:
  template <class T>
  T* AllocateArray(int count);
  void FreeAll();

  std::uint8_t* luma = nullptr;
  std::uint8_t* cb = nullptr;
  std::uint8_t* cr = nullptr;
  std::uint16_t* means = nullptr;
  std::uint16_t* activities = nullptr;
  std::uint8_t* interlacedFlags = nullptr;
  std::uint8_t* changeFlags = nullptr;
  std::int32_t* predictionModes = nullptr;
  std::uint16_t* chosenCosts = nullptr;
  int lumaStride = 0, chromaStride = 0, lumaLines = 0, chromaLines = 0, width = 0, height = 0;
  AlignedAllocator allocator{16};
  int blockWidth = 0, blockHeight = 0;
  int mbColumns = 0, mbRows = 0;
  std::int32_t* motionTypes = nullptr;
  int interlacedCount = 0, changedCount = 0;
  int chromaCode = 2;
};

}  // namespace venc
