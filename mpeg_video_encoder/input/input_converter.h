#pragma once

#include "mpeg_video_encoder/common/aligned_allocator.h"
#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/input/block_statistics.h"
#include "mpeg_video_encoder/input/chroma_converter.h"
#include "mpeg_video_encoder/input/input_record.h"
#include "mpeg_video_encoder/input/offset_stage.h"
#include "mpeg_video_encoder/input/picture_edges.h"

#include <cstdint>
#include <memory>

namespace venc {

// Copies every delivered picture into a frame record through the chain of
// stages: unpacking and shifting, 4:2:2 to 4:2:0, pre-filter, the host's
// filter, edge repair and the block statistics.
class InputConverter {
 public:
  InputConverter();
  ~InputConverter();
  InputConverter(const InputConverter&) = delete;
  InputConverter& operator=(const InputConverter&) = delete;

  // width, height: the coded size. The record stays the caller's.
  bool Configure(int width, int height, int codedChroma, const InputRecord* input,
                 KernelChoice choice);
  // Codes 4, 6, 7 and 8; false when a stage refuses the geometry or the
  // offsets do not fit the planes.
  bool SetSizeCode(int sizeCode, bool fieldFlag);
  // picture: the board layout, or planar Y, Cb, Cr with packed rows.
  bool Convert(const std::uint8_t* picture, FrameRecord& record);

  bool HasWorkPlanes() const { return workLuma_ != nullptr; }
  int LumaStride() const { return lumaStride_; }
  int ChromaStride() const { return chromaStride_; }

 private:
  bool ApplyGeometry(int code);
  bool StridesFitPlanes() const;
  Planes PlanarSource(const std::uint8_t* picture) const;
  void CopyPlanar(const Planes& source, const Planes& destination) const;
  int DeliveredChromaRows() const;

  const InputRecord* input_ = nullptr;
  std::unique_ptr<OffsetStage> offsetStage_;
  std::unique_ptr<ChromaConverter> chromaConverter_;
  std::unique_ptr<BlockStatistics> statistics_;
  AlignedAllocator allocator_;
  std::uint8_t* workLuma_ = nullptr;
  std::uint8_t* workCb_ = nullptr;
  std::uint8_t* workCr_ = nullptr;
  int codedWidth_ = 0, codedHeight_ = 0;
  int codedChroma_ = 2, deliveredChroma_ = 2;
  bool interlacedInput_ = false;
  int sizeCode_ = 0;
  bool fieldFlag_ = false;
  int pictureWidth_ = 0, pictureHeight_ = 0;
  bool interlaced_ = false;
  int lumaStride_ = 0, chromaStride_ = 0;
  EdgeGeometry edges_;
};

}  // namespace venc
