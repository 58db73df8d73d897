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

OffsetStage::OffsetStage(KernelChoice choice_) : choice(choice_) {}

bool OffsetStage::Configure(int width_, int height_, int lumaOffset_, int chromaOffset_,
                            bool interlaced_) {
  if (choice.level < 1 || choice.level > 3) return false;
  const int rowPixels = width_ + lumaOffset_;
  if (width_ <= 0 || height_ <= 0 || rowPixels <= 0 || rowPixels % 16 != 0) return false;
  if (chromaOffset_ <= -32 || chromaOffset_ >= 32) return false;
  unpack = InputKernelsFor(choice).unpack;
  width = width_;
  height = height_;
  lumaOffset = lumaOffset_;
  chromaOffset = chromaOffset_;
  interlaced = interlaced_;
  return true;
}

bool OffsetStage::Convert(const std::uint8_t* picture, const Planes& destination) const {
  const int rowPixels = width + lumaOffset;
  const int shift = chromaOffset;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = picture + SourceRow(y, height, interlaced) * 2 * rowPixels;
    std::uint8_t* luma = destination.luma + static_cast<std::ptrdiff_t>(y) * destination.lumaStride;
    std::uint8_t* cb = destination.cb + static_cast<std::ptrdiff_t>(y) * destination.chromaStride;
    std::uint8_t* cr = destination.cr + static_cast<std::ptrdiff_t>(y) * destination.chromaStride;
    unpack(source, rowPixels, luma - shift, cb - shift / 2, cr - shift / 2);
    if (lumaOffset < 0) PaintMargins(luma, cb, cr, destination);
  }
  return true;
}

// Each plane with its own stride: the margins left and right of the written run
// and the rest of the row.
void OffsetStage::PaintMargins(std::uint8_t* luma, std::uint8_t* cb, std::uint8_t* cr,
                               const Planes& destination) const {
  const int rowPixels = width + lumaOffset;
  PaintRow(luma, destination.lumaStride, -chromaOffset, rowPixels, kBlackLuma);
  PaintRow(cb, destination.chromaStride, -(chromaOffset / 2), rowPixels / 2, kBlackChroma);
  PaintRow(cr, destination.chromaStride, -(chromaOffset / 2), rowPixels / 2, kBlackChroma);
}

}  // namespace venc
