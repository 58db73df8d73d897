#include "mpeg_video_encoder/input/pre_filter.h"

#include <algorithm>
#include <cstring>

namespace venc {
namespace {

void CopyRows(const std::uint8_t* source, std::uint8_t* destination, int stride, int rows) {
  if (rows > 0 && source != destination)
    std::memcpy(destination, source, static_cast<std::size_t>(stride) * rows);
}

}  // namespace

void PreFilter::Configure(KernelChoice choice, bool interlaced, int chromaCode, int mode,
                          int weight, int unused, int limit) {
  if (choice.level < 1 || choice.level > 3) return;
  kernel = InputKernelsFor(choice).preFilter;
  fieldVariant = interlaced;
  SetStrength(mode, weight, unused, limit);
  chromaDivisor = chromaCode == 1 ? 1 : 2;
}

void PreFilter::SetStrength(int mode, int weight, int, int limit) {
  // The kernels take weights up to 127 and limits up to 255, as the encoder's setters keep them.
  const std::uint64_t lane = (static_cast<std::uint64_t>(std::clamp(weight, 0, 127)) << 8) |
                             static_cast<std::uint64_t>(std::clamp(limit, 0, 255));
  strength = lane * 0x0001000100010001ull;
  enabled = mode != 0;
}

bool PreFilter::Reconfigure(int, int width_, int height_, bool interlaced) {
  width = width_;
  height = height_;
  fieldVariant = interlaced;
  return true;
}

void PreFilter::FilterLuma(const Planes& source, const Planes& destination) const {
  const int stride = source.lumaStride;
  if (!fieldVariant) {
    kernel(source.luma, destination.luma, width, height, stride, strength);
    return;
  }
  kernel(source.luma, destination.luma, width, (height + 1) / 2, 2 * stride, strength);
  kernel(source.luma + stride, destination.luma + stride, width, height / 2, 2 * stride, strength);
}

bool PreFilter::Filter(const Planes& source, const Planes& destination) {
  if (kernel == nullptr || width <= 0 || height <= 0) return false;
  if (enabled) {
    FilterLuma(source, destination);
  } else {
    CopyRows(source.luma, destination.luma, source.lumaStride, height);
  }
  const int chromaRows = height / chromaDivisor;
  CopyRows(source.cb, destination.cb, source.chromaStride, chromaRows);
  CopyRows(source.cr, destination.cr, source.chromaStride, chromaRows);
  return true;
}

}  // namespace venc
