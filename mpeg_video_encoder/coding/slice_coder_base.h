#pragma once

#include "mpeg_video_encoder/coding/macroblock_coder.h"
#include "mpeg_video_encoder/common/aligned_allocator.h"
#include "mpeg_video_encoder/common/macroblock_info.h"

#include <cstdint>

namespace venc {

struct SliceCoderSettings {
  int intraDcPrecision = 8;
  bool framePredFrameDct = true;
  int storedValue = 0;  // kept for the slice coders
  bool concealmentVectors = false;
  bool customNonIntraMatrix = true;
  bool qScaleType = false;
  std::uint8_t fCodes[4] = {1, 1, 1, 1};
  bool mpeg2 = true;
};

// What both slice coders share: the macroblock coder, the records of the
// current and previous macroblock, and four bytes a macroblock of their own.
class SliceCoderBase {
 public:
  SliceCoderBase() = default;
  virtual ~SliceCoderBase();
  SliceCoderBase(const SliceCoderBase&) = delete;
  SliceCoderBase& operator=(const SliceCoderBase&) = delete;

  virtual bool Init(VideoBitWriter* writer, const VideoFormat& format,
                    const SliceCoderSettings& settings);

  MacroblockCoder& Coder() { return coder; }
  MacroblockInfo& Current() { return records[0]; }
  MacroblockInfo& Previous() { return records[1]; }

 protected:
  int mbColumns = 0, mbRows = 0;
  int storedValue = 0;
  KernelChoice kernels;
  MacroblockInfo records[2];
  std::uint8_t* perMacroblock = nullptr;
  bool qScaleType = false;
  int mode = 1;  // 1 MPEG-2, 2 MPEG-1
  VideoBitWriter* bitWriter = nullptr;
  AlignedAllocator allocator{4};
  MacroblockCoder coder;
};

}  // namespace venc
