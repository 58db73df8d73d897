/*
 * Prepares what the slice coders share: it passes the settings on to the macroblock coder and
 * allocates a zeroed buffer of four bytes per macroblock. Init frees the earlier buffer before
 * allocating, so it can run again, and the destructor frees the last one.
 */
#include "mpeg_video_encoder/coding/slice_coder_base.h"

#include <cstring>

namespace venc {

SliceCoderBase::~SliceCoderBase() { allocator.Free(perMacroblock); }

bool SliceCoderBase::Init(VideoBitWriter* writer, const VideoFormat& format,
                          const SliceCoderSettings& s) {
  mbColumns = format.mbColumns;
  mbRows = format.mbRows;
  kernels = format.kernels;
  storedValue = s.storedValue;
  qScaleType = s.qScaleType;
  mode = s.mpeg2 ? 1 : 2;
  bitWriter = writer;
  MacroblockCoderSettings c;
  c.customNonIntraMatrix = s.customNonIntraMatrix;
  c.qScaleType = s.qScaleType;
  c.intraDcPrecision = s.intraDcPrecision;
  c.framePredFrameDct = s.framePredFrameDct;
  c.concealmentVectors = s.concealmentVectors;
  std::memcpy(c.fCodes, s.fCodes, sizeof c.fCodes);
  c.mpeg2 = s.mpeg2;
  if (!coder.Init(writer, format, c)) return false;
  records[0].Reset();
  records[1].Reset();
  allocator.Free(perMacroblock);
  const auto bytes = static_cast<std::size_t>(4 * mbColumns * mbRows);
  // Even a failed allocation overwrites the pointer, so the buffer released above cannot be freed
  // a second time.
  perMacroblock = static_cast<std::uint8_t*>(allocator.Allocate(bytes));
  if (!perMacroblock) return false;
  std::memset(perMacroblock, 0, bytes);
  return true;
}

}  // namespace venc
