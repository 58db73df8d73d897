#include "mpeg_video_encoder/common/frame_record.h"

#include <cstring>

namespace venc {

FrameRecord::FrameRecord() = default;

FrameRecord::~FrameRecord() { FreeAll(); }

template <class T>
T* FrameRecord::AllocateArray(int count) {
  auto* array = static_cast<T*>(allocator.Allocate(sizeof(T) * static_cast<std::size_t>(count)));
  if (array != nullptr) std::memset(array, 0, sizeof(T) * static_cast<std::size_t>(count));
  return array;
}

void FrameRecord::FreeAll() {
  FreePlane(allocator, luma);
  FreePlane(allocator, cb);
  FreePlane(allocator, cr);
  for (void* array : {static_cast<void*>(means), static_cast<void*>(activities),
                      static_cast<void*>(interlacedFlags), static_cast<void*>(changeFlags),
                      static_cast<void*>(predictionModes), static_cast<void*>(chosenCosts),
                      static_cast<void*>(motionTypes)}) {
    allocator.Free(array);
  }
  luma = cb = cr = interlacedFlags = changeFlags = nullptr;
  means = activities = chosenCosts = nullptr;
  predictionModes = motionTypes = nullptr;
}

bool FrameRecord::Init(const VideoFormat& format) {
  FreeAll();
  mbColumns = format.mbColumns;
  mbRows = format.mbRows;
  chromaCode = format.chromaCode;
  luma = AllocatePlane(allocator, LumaPlaneBytes(format.width, format.height));
  cb = AllocatePlane(allocator, ChromaPlaneBytes(format.width, format.height));
  cr = AllocatePlane(allocator, ChromaPlaneBytes(format.width, format.height));
  const int statistics = (mbRows + 1) * (mbColumns + 1);
  const int count = mbRows * mbColumns;
  means = AllocateArray<std::uint16_t>(statistics);
  activities = AllocateArray<std::uint16_t>(statistics);
  interlacedFlags = AllocateArray<std::uint8_t>(count);
  changeFlags = AllocateArray<std::uint8_t>(count);
  predictionModes = AllocateArray<std::int32_t>(count);
  chosenCosts = AllocateArray<std::uint16_t>(count);
  motionTypes = AllocateArray<std::int32_t>(count);
  return luma != nullptr && cb != nullptr && cr != nullptr && means != nullptr &&
         activities != nullptr && interlacedFlags != nullptr && changeFlags != nullptr &&
         predictionModes != nullptr && chosenCosts != nullptr && motionTypes != nullptr;
}

bool FrameRecord::SetBlockSize(int sizeCode) {
  const int size = sizeCode == 4 ? 8 : (sizeCode == 6 || sizeCode == 7 || sizeCode == 8) ? 16 : -1;
  blockWidth = blockHeight = size;
  return size > 0;
}

void FrameRecord::SetGeometry(int lumaStride_, int chromaStride_, int lumaLines_, int chromaLines_,
                              int width_, int height_) {
  lumaStride = lumaStride_;
  chromaStride = chromaStride_;
  lumaLines = lumaLines_;
  chromaLines = chromaLines_;
  width = width_;
  height = height_;
}

}  // namespace venc
