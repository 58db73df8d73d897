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

  std::uint8_t* Luma() const { return luma_; }
  std::uint8_t* Cb() const { return cb_; }
  std::uint8_t* Cr() const { return cr_; }
  std::uint16_t* Means() const { return means_; }
  std::uint16_t* Activities() const { return activities_; }
  std::uint8_t* InterlacedFlags() const { return interlacedFlags_; }
  std::uint8_t* ChangeFlags() const { return changeFlags_; }
  std::int32_t* PredictionModes() const { return predictionModes_; }
  std::uint16_t* ChosenCosts() const { return chosenCosts_; }
  std::int32_t* MotionTypes() const { return motionTypes_; }
  int Mean(int x, int y) const { return means_[mbColumns_ * y + x]; }

  // Set by the input conversion for every picture.
  void SetGeometry(int lumaStride, int chromaStride, int lumaLines, int chromaLines, int width,
                   int height);
  int LumaStride() const { return lumaStride_; }
  int ChromaStride() const { return chromaStride_; }
  int LumaLines() const { return lumaLines_; }
  int ChromaLines() const { return chromaLines_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int ChromaCode() const { return chromaCode_; }

  int BlockWidth() const { return blockWidth_; }
  int BlockHeight() const { return blockHeight_; }
  int MacroblockColumns() const { return mbColumns_; }
  int MacroblockRows() const { return mbRows_; }

  int InterlacedCount() const { return interlacedCount_; }
  void SetInterlacedCount(int count) { interlacedCount_ = count; }
  int ChangedCount() const { return changedCount_; }
  void SetChangedCount(int count) { changedCount_ = count; }

 private:
  template <class T>
  T* AllocateArray(int count);
  void FreeAll();

  std::uint8_t* luma_ = nullptr;
  std::uint8_t* cb_ = nullptr;
  std::uint8_t* cr_ = nullptr;
  std::uint16_t* means_ = nullptr;
  std::uint16_t* activities_ = nullptr;
  std::uint8_t* interlacedFlags_ = nullptr;
  std::uint8_t* changeFlags_ = nullptr;
  std::int32_t* predictionModes_ = nullptr;
  std::uint16_t* chosenCosts_ = nullptr;
  int lumaStride_ = 0, chromaStride_ = 0, lumaLines_ = 0, chromaLines_ = 0, width_ = 0, height_ = 0;
  AlignedAllocator allocator_{16};
  int blockWidth_ = 0, blockHeight_ = 0;
  int mbColumns_ = 0, mbRows_ = 0;
  std::int32_t* motionTypes_ = nullptr;
  int interlacedCount_ = 0, changedCount_ = 0;
  int chromaCode_ = 2;
};

}  // namespace venc
