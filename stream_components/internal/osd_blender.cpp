/*
 * Keeps one overlay picture and blends it into video frames through the kernels it was given.
 * TakePicture only stores the bytes and marks the planes stale; the next Blend that accepts its
 * frame calls Prepare to split and, if needed, halve them. Later frames of the same width reuse
 * those planes, while a change of width prepares them again.
 */
#include "stream_components/internal/osd_blender.h"

#include <algorithm>
#include <cstring>

#include "stream_components/internal/osd_canvas.h"

namespace osd {
namespace {

constexpr std::size_t kPlaneBytes = static_cast<std::size_t>(kCanvasWidth) * kCanvasHeight;
constexpr int kGroupPixels = 16;

}  // namespace

// The kernels are kept by reference and must outlive the blender. Buffers have their largest size
// from the start, so no later call allocates.
OverlayBlender::OverlayBlender(const OsdKernels& kernels)
    : kernels_(kernels),
      picture_(kPictureBytes, 0),
      width_(kCanvasWidth),
      y_(kPlaneBytes),
      cb_(kPlaneBytes / 2),
      cr_(kPlaneBytes / 2),
      narrowY_(kNarrowWidth * kCanvasHeight),
      narrowCb_(kNarrowWidth / 2 * kCanvasHeight),
      narrowCr_(kNarrowWidth / 2 * kCanvasHeight),
      narrowAlpha_(kNarrowWidth * kCanvasHeight, 0) {}

bool OverlayBlender::TakePicture(const std::uint8_t* data, std::size_t size, int width) {
  if (!data || width <= 0 || width > kCanvasWidth) return false;
  std::memcpy(picture_.data(), data, std::min(size, kPictureBytes));
  width_ = width;
  // Marks every prepared plane as stale, so several pictures arriving between two frames cost only
  // one split.
  preparedFor_ = 0;
  return true;
}

// The picture's alpha plane follows its 576 lines of pairs.
const std::uint8_t* OverlayBlender::Alpha() const {
  return picture_.data() + static_cast<std::size_t>(width_) * 2 * kCanvasHeight;
}

void OverlayBlender::Prepare(int videoWidth) {
  const int chroma = width_ / 2;
  kernels_.split(picture_.data(), width_, kCanvasHeight, 2 * width_, y_.data(), width_, cb_.data(),
                 cr_.data(), chroma);
  if (width_ == kCanvasWidth && videoWidth == kNarrowWidth) {
    const int half = kNarrowWidth / 2;
    kernels_.halve(y_.data(), width_, kNarrowWidth, kCanvasHeight, width_, narrowY_.data(),
                   kNarrowWidth);
    kernels_.halve(cb_.data(), chroma, half, kCanvasHeight, chroma, narrowCb_.data(), half);
    kernels_.halve(cr_.data(), chroma, half, kCanvasHeight, chroma, narrowCr_.data(), half);
    // Alpha is halved like the colour planes so that both stay aligned; at full width Blend reads
    // it straight from the picture.
    kernels_.halve(Alpha(), width_, kNarrowWidth, kCanvasHeight, width_, narrowAlpha_.data(),
                   kNarrowWidth);
  }
  preparedFor_ = videoWidth;
}

bool OverlayBlender::Blend(std::uint8_t* frame, std::size_t bytes, int width, int height) {
  const bool narrow = width == kNarrowWidth && width_ == kCanvasWidth;
  if (!frame || (width != width_ && !narrow) || width < kGroupPixels || height < 2) return false;
  const std::size_t lineBytes = 2 * static_cast<std::size_t>(width);
  // Dividing avoids a product that could overflow: 829440 bytes at width 720 hold 829440 / 1440 =
  // 576 lines. The width test above has already ruled out a zero divisor.
  if (bytes / lineBytes < static_cast<std::size_t>(height)) return false;
  if (preparedFor_ != width) Prepare(width);
  const std::uint8_t* y = narrow ? narrowY_.data() : y_.data();
  const std::uint8_t* cb = narrow ? narrowCb_.data() : cb_.data();
  const std::uint8_t* cr = narrow ? narrowCr_.data() : cr_.data();
  const std::uint8_t* alpha = narrow ? narrowAlpha_.data() : Alpha();
  const int fieldLines = height / 2, lines = std::min(fieldLines, kFieldLines);
  const std::size_t chroma = width / 2;
  for (int field = 0; field < 2; ++field) {
    for (int line = 0; line < lines; ++line) {
      const std::size_t plane = field * kFieldLines + line;
      kernels_.blend(frame + (field * fieldLines + line) * lineBytes, y + plane * width,
                     cb + plane * chroma, cr + plane * chroma, alpha + plane * width,
                     width / kGroupPixels);
    }
  }
  return true;
}

}  // namespace osd
