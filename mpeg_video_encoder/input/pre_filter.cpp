/*
 * Smooths a picture's luma with a kernel picked by level, or copies it when the mode is 0; chroma
 * is copied either way. Configure picks the kernel and Reconfigure sets the size, and until both
 * have run with usable values Filter returns false and writes nothing. SetStrength can change the
 * strength between pictures.
 */
#include "mpeg_video_encoder/input/pre_filter.h"

#include <algorithm>
#include <cstring>

namespace venc {
namespace {

void CopyRows(const std::uint8_t* source, std::uint8_t* destination, int stride, int rows) {
  // In-place filtering leaves nothing to copy, and memcpy must not be given overlapping ranges.
  if (rows > 0 && source != destination)
    std::memcpy(destination, source, static_cast<std::size_t>(stride) * rows);
}

}  // namespace

void PreFilter::Configure(KernelChoice choice, bool interlaced, int chromaCode, int mode,
                          int weight, int unused, int limit) {
  if (choice.level < 1 || choice.level > 3) return;
  kernel_ = InputKernelsFor(choice).preFilter;
  fieldVariant_ = interlaced;
  SetStrength(mode, weight, unused, limit);
  chromaDivisor_ = chromaCode == 1 ? 1 : 2;
}

void PreFilter::SetStrength(int mode, int weight, int, int limit) {
  // The kernels take weights up to 127 and limits up to 255, as the encoder's setters keep them.
  const std::uint64_t lane = (static_cast<std::uint64_t>(std::clamp(weight, 0, 127)) << 8) |
                             static_cast<std::uint64_t>(std::clamp(limit, 0, 255));
  // The multiplication repeats the 16-bit lane four times, weight in the high byte: weight 2 and
  // limit 5 give 0x0205 in each.
  strength_ = lane * 0x0001000100010001ull;
  enabled_ = mode != 0;
}

bool PreFilter::Reconfigure(int, int width, int height, bool interlaced) {
  width_ = width;
  height_ = height;
  fieldVariant_ = interlaced;
  return true;
}

void PreFilter::FilterLuma(const Planes& source, const Planes& destination) const {
  const int stride = source.lumaStride;
  if (!fieldVariant_) {
    kernel_(source.luma, destination.luma, width_, height_, stride, strength_);
    return;
  }
  // Doubling the stride hands the kernel one field at a time; the first takes the odd line, so 5
  // rows split into 3 and 2.
  kernel_(source.luma, destination.luma, width_, (height_ + 1) / 2, 2 * stride, strength_);
  kernel_(source.luma + stride, destination.luma + stride, width_, height_ / 2, 2 * stride,
          strength_);
}

bool PreFilter::Filter(const Planes& source, const Planes& destination) {
  if (kernel_ == nullptr || width_ <= 0 || height_ <= 0) return false;
  if (enabled_) {
    FilterLuma(source, destination);
  } else {
    CopyRows(source.luma, destination.luma, source.lumaStride, height_);
  }
  const int chromaRows = height_ / chromaDivisor_;
  CopyRows(source.cb, destination.cb, source.chromaStride, chromaRows);
  CopyRows(source.cr, destination.cr, source.chromaStride, chromaRows);
  return true;
}

}  // namespace venc
