/*
 * Owns the memory of one picture: three planes and seven per-macroblock arrays, drawn from the
 * record's own allocator. Init releases the previous set before it allocates, so pointers obtained
 * earlier through the accessors become invalid. SetBlockSize and SetGeometry only store numbers
 * and touch no memory.
 */
#include "mpeg_video_encoder/common/frame_record.h"

#include <cstring>

namespace venc {

FrameRecord::FrameRecord() = default;

FrameRecord::~FrameRecord() { FreeAll(); }

template <class T>
T* FrameRecord::AllocateArray(int count) {
  auto* array = static_cast<T*>(allocator_.Allocate(sizeof(T) * static_cast<std::size_t>(count)));
  if (array != nullptr) std::memset(array, 0, sizeof(T) * static_cast<std::size_t>(count));
  return array;
}

void FrameRecord::FreeAll() {
  // Planes go through FreePlane because their pointers lie inside the allocated block, not at its
  // start.
  FreePlane(allocator_, luma_);
  FreePlane(allocator_, cb_);
  FreePlane(allocator_, cr_);
  for (void* array : {static_cast<void*>(means_), static_cast<void*>(activities_),
                      static_cast<void*>(interlacedFlags_), static_cast<void*>(changeFlags_),
                      static_cast<void*>(predictionModes_), static_cast<void*>(chosenCosts_),
                      static_cast<void*>(motionTypes_)}) {
    allocator_.Free(array);
  }
  // Cleared pointers make a repeated FreeAll harmless, as when Init runs on a fresh record or the
  // destructor follows a failed Init.
  luma_ = cb_ = cr_ = interlacedFlags_ = changeFlags_ = nullptr;
  means_ = activities_ = chosenCosts_ = nullptr;
  predictionModes_ = motionTypes_ = nullptr;
}

bool FrameRecord::Init(const VideoFormat& format) {
  FreeAll();
  mbColumns_ = format.mbColumns;
  mbRows_ = format.mbRows;
  chromaCode_ = format.chromaCode;
  luma_ = AllocatePlane(allocator_, LumaPlaneBytes(format.width, format.height));
  // Half the luma size per chroma plane also covers 4:2:2, which has half the width but the full
  // height.
  cb_ = AllocatePlane(allocator_, ChromaPlaneBytes(format.width, format.height));
  cr_ = AllocatePlane(allocator_, ChromaPlaneBytes(format.width, format.height));
  // One row and one column more than the picture has: 45 x 30 macroblocks get 1426 entries instead
  // of 1350. Mean() still steps by mbColumns_ per row.
  const int statistics = (mbRows_ + 1) * (mbColumns_ + 1);
  const int count = mbRows_ * mbColumns_;
  means_ = AllocateArray<std::uint16_t>(statistics);
  activities_ = AllocateArray<std::uint16_t>(statistics);
  interlacedFlags_ = AllocateArray<std::uint8_t>(count);
  changeFlags_ = AllocateArray<std::uint8_t>(count);
  predictionModes_ = AllocateArray<std::int32_t>(count);
  chosenCosts_ = AllocateArray<std::uint16_t>(count);
  motionTypes_ = AllocateArray<std::int32_t>(count);
  // After a failure the blocks that were obtained stay held until the next Init or the destructor.
  return luma_ != nullptr && cb_ != nullptr && cr_ != nullptr && means_ != nullptr &&
         activities_ != nullptr && interlacedFlags_ != nullptr && changeFlags_ != nullptr &&
         predictionModes_ != nullptr && chosenCosts_ != nullptr && motionTypes_ != nullptr;
}

bool FrameRecord::SetBlockSize(int sizeCode) {
  const int size = sizeCode == 4 ? 8 : (sizeCode == 6 || sizeCode == 7 || sizeCode == 8) ? 16 : -1;
  blockWidth_ = blockHeight_ = size;
  return size > 0;
}

// Nothing is checked against the planes: strides and line counts must fit the sizes Init
// allocated.
void FrameRecord::SetGeometry(int lumaStride, int chromaStride, int lumaLines, int chromaLines,
                              int width, int height) {
  lumaStride_ = lumaStride;
  chromaStride_ = chromaStride;
  lumaLines_ = lumaLines;
  chromaLines_ = chromaLines;
  width_ = width;
  height_ = height;
}

}  // namespace venc
