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

  bool HasWorkPlanes() const { return workLuma != nullptr; }
  int LumaStride() const { return lumaStride; }
  int ChromaStride() const { return chromaStride; }
  int PictureWidth() const { return pictureWidth; }
  int PictureHeight() const { return pictureHeight; }

 private:
  bool ApplyGeometry(int code);
  bool StridesFitPlanes() const;
  Planes PlanarSource(const std::uint8_t* picture) const;
  void CopyPlanar(const Planes& source, const Planes& destination) const;
  int DeliveredChromaRows() const;

  const InputRecord* input = nullptr;
  std::unique_ptr<OffsetStage> offsetStage;
  std::unique_ptr<ChromaConverter> chromaConverter;
  std::unique_ptr<BlockStatistics> statistics;
  AlignedAllocator allocator;
  std::uint8_t* workLuma = nullptr;
  std::uint8_t* workCb = nullptr;
  std::uint8_t* workCr = nullptr;
  int codedWidth = 0, codedHeight = 0;
  int codedChroma = 2, deliveredChroma = 2;
  bool interlacedInput = false;
  int sizeCode = 0;
  bool fieldFlag = false;
  int pictureWidth = 0, pictureHeight = 0;
  bool interlaced = false;
  int lumaStride = 0, chromaStride = 0;
  EdgeGeometry edges;
};

}  // namespace venc
