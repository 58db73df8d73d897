#include "mpeg_video_encoder/input/offset_stage.h"

#include <algorithm>
#include <cstring>

namespace venc {
namespace {

constexpr std::uint8_t kBlackLuma = 16;
constexpr std::uint8_t kBlackChroma = 128;

// Row y of the picture: interlaced pictures hold their first field, then the second.
std::ptrdiff_t SourceRow(int y, int height, bool interlaced) {
  if (!interlaced) return y;
  return (y & 1) ? (height + 1) / 2 + y / 2 : y / 2;
}

// Everything of a plane row outside the written run [start, start + count).
void PaintRow(std::uint8_t* row, int stride, int start, int count, std::uint8_t value) {
  const int left = std::clamp(start, 0, stride);
  const int right = std::clamp(start + count, 0, stride);
  std::memset(row, value, left);
  std::memset(row + right, value, stride - right);
}

}  // namespace

OffsetStage::OffsetStage(KernelChoice choice) : choice_(choice) {}

bool OffsetStage::Configure(int width, int height, int lumaOffset, int chromaOffset,
                            bool interlaced) {
  if (choice_.level < 1 || choice_.level > 3) return false;
  const int rowPixels = width + lumaOffset;
  if (width <= 0 || height <= 0 || rowPixels <= 0 || rowPixels % 16 != 0) return false;
  if (chromaOffset <= -32 || chromaOffset >= 32) return false;
  unpack_ = InputKernelsFor(choice_).unpack;
  width_ = width;
  height_ = height;
  lumaOffset_ = lumaOffset;
  chromaOffset_ = chromaOffset;
  interlaced_ = interlaced;
  return true;
}

bool OffsetStage::Convert(const std::uint8_t* picture, const Planes& destination) const {
  const int rowPixels = width_ + lumaOffset_;
  const int shift = chromaOffset_;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* source = picture + SourceRow(y, height_, interlaced_) * 2 * rowPixels;
    std::uint8_t* luma = destination.luma + static_cast<std::ptrdiff_t>(y) * destination.lumaStride;
    std::uint8_t* cb = destination.cb + static_cast<std::ptrdiff_t>(y) * destination.chromaStride;
    std::uint8_t* cr = destination.cr + static_cast<std::ptrdiff_t>(y) * destination.chromaStride;
    unpack_(source, rowPixels, luma - shift, cb - shift / 2, cr - shift / 2);
    if (lumaOffset_ < 0) PaintMargins(luma, cb, cr, destination);
  }
  return true;
}

// Each plane with its own stride: the margins left and right of the written run
// and the rest of the row.
void OffsetStage::PaintMargins(std::uint8_t* luma, std::uint8_t* cb, std::uint8_t* cr,
                               const Planes& destination) const {
  const int rowPixels = width_ + lumaOffset_;
  PaintRow(luma, destination.lumaStride, -chromaOffset_, rowPixels, kBlackLuma);
  PaintRow(cb, destination.chromaStride, -(chromaOffset_ / 2), rowPixels / 2, kBlackChroma);
  PaintRow(cr, destination.chromaStride, -(chromaOffset_ / 2), rowPixels / 2, kBlackChroma);
}

}  // namespace venc
