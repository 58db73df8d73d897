/*
 * Resizes board-layout pictures by a horizontal pass, a vertical pass or both, and puts size
 * checks in front of the two fixed-ratio kernels. SetSize must accept a pair of sizes before
 * Resize does any work. The horizontal pass splits the picture into planes, resamples each line
 * and interleaves again; the vertical pass blends whole stored lines. When both are needed, the
 * horizontal result goes through a work buffer. A resizer keeps the kernels picked at
 * construction, while the free functions ask for the current form at each call.
 */
#include "board_control/image_scaling/image_resizer.h"

#include <cstring>

#include "board_control/image_scaling/image_kernels.h"
#include "media_files/board_layout.h"

namespace boardimg {
namespace {

constexpr std::size_t kPlaneSamples =
    static_cast<std::size_t>(c_ImageResizer::kMaxWidth) * c_ImageResizer::kMaxHeight;
// Half a sample: with a step of (source - 2) / (destination - 1) the last position is source -
// 1.5, so the last pair of luma samples or lines still lies inside the picture.
constexpr std::uint32_t kLumaStart = 0x8000;
// A quarter of a chroma sample spans half a luma sample, as a line has half as many chroma
// samples.
constexpr std::uint32_t kChromaStart = 0x4000;

bool WithinPlanes(ImageSize size) {
  return size.width >= kBlockPixels && size.width <= c_ImageResizer::kMaxWidth &&
         size.width % kBlockPixels == 0 && size.height >= 1 &&
         size.height <= c_ImageResizer::kMaxHeight;
}

std::unique_ptr<std::uint8_t[]> Plane(std::size_t bytes) {
  return std::make_unique<std::uint8_t[]>(bytes);
}

}  // namespace

c_ImageResizer::c_ImageResizer()
    : kernels_(ImageKernelsFor(CurrentImageIsa())),
      sourceY_(Plane(kPlaneSamples)),
      sourceCb_(Plane(kPlaneSamples / 2)),
      sourceCr_(Plane(kPlaneSamples / 2)),
      destinationY_(Plane(kPlaneSamples)),
      destinationCb_(Plane(kPlaneSamples / 2)),
      destinationCr_(Plane(kPlaneSamples / 2)),
      intermediate_(Plane(2 * kPlaneSamples)) {}

c_ImageResizer::~c_ImageResizer() = default;

// Keeps the new sizes even when it refuses them; sized_ then turns false and stops Resize, so an
// earlier accepted pair is gone too.
bool c_ImageResizer::SetSize(ImageSize source, ImageSize destination) {
  source_ = source;
  destination_ = destination;
  // The vertical step divides by the destination height less one and needs two source lines.
  const bool heightsFit =
      source.height == destination.height || (source.height >= 2 && destination.height >= 2);
  sized_ = WithinPlanes(source) && WithinPlanes(destination) && heightsFit;
  return sized_;
}

void c_ImageResizer::Resize(const std::uint8_t* source, std::uint8_t* destination) {
  if (!sized_) return;
  const bool sameWidth = source_.width == destination_.width,
             sameHeight = source_.height == destination_.height;
  if (sameWidth && sameHeight) {
    if (source != destination)
      std::memcpy(destination, source, media::BoardPictureBytes(source_.width, source_.height));
    return;
  }
  // An enlarging vertical pass would overwrite source lines it has still to read.
  if (source == destination) return;
  if (sameHeight) {
    HorizontalPass(source, destination);
  } else if (sameWidth) {
    VerticalPass(source, destination, source_.height);
  } else {
    HorizontalPass(source, intermediate_.get());
    VerticalPass(intermediate_.get(), destination, source_.height);
  }
}

// Source width to destination width at the source height, plane by plane.
void c_ImageResizer::HorizontalPass(const std::uint8_t* source, std::uint8_t* destination) {
  const int w = source_.width, wd = destination_.width, h = source_.height;
  const std::uint32_t step = ResizeStep(w, wd);
  media::UnpackBoardLayout(source, w, h, false, sourceY_.get(), sourceCb_.get(), sourceCr_.get());
  for (int line = 0; line < h; ++line) {
    const std::size_t luma = static_cast<std::size_t>(line) * w,
                      lumaOut = static_cast<std::size_t>(line) * wd;
    kernels_.resampleLine(sourceY_.get() + luma, w, destinationY_.get() + lumaOut, wd, kLumaStart,
                          step);
    // Enlarging can place chroma on the final sample: 16 to 720 ends near position 7.24 of 8
    // samples, where NextSample repeats sample 7.
    kernels_.resampleLine(sourceCb_.get() + luma / 2, w / 2, destinationCb_.get() + lumaOut / 2,
                          wd / 2, kChromaStart, step);
    kernels_.resampleLine(sourceCr_.get() + luma / 2, w / 2, destinationCr_.get() + lumaOut / 2,
                          wd / 2, kChromaStart, step);
  }
  media::PackBoardLayout(destinationY_.get(), destinationCb_.get(), destinationCr_.get(), wd, h,
                         false, destination);
}

// Source height to destination height at the destination width, on the stored lines as they are.
void c_ImageResizer::VerticalPass(const std::uint8_t* source, std::uint8_t* destination,
                                  int sourceHeight) {
  const std::size_t lineBytes = media::BoardPictureBytes(destination_.width, 1);
  const std::uint32_t step = ResizeStep(sourceHeight, destination_.height);
  std::uint32_t q = kLumaStart;
  for (int line = 0; line < destination_.height; ++line, q += step) {
    // Both lines have the same block layout, so each byte meets one of its own component and
    // nothing needs unpacking.
    const std::uint8_t* a = source + (q >> 16) * lineBytes;
    kernels_.blendLine(a, a + lineBytes, destination + line * lineBytes,
                       static_cast<int>(lineBytes), static_cast<int>((q & 0xFFFF) >> 1));
  }
}

void Decimate720To352(const std::uint8_t* source, std::uint8_t* destination, int sourceWidth,
                      int lines) {
  if (sourceWidth < 3 * kBlockPixels || sourceWidth % (2 * kBlockPixels) != kBlockPixels ||
      lines < 1)
    return;
  ImageKernelsFor(CurrentImageIsa()).decimate(source, sourceWidth, destination, lines);
}

void Scale720To480(const std::uint8_t* source, std::uint8_t* destination, int sourceWidth,
                   int lines) {
  // Zero is a multiple of 48, so the lower bound is what refuses it.
  if (sourceWidth < 3 * kBlockPixels || sourceWidth % (3 * kBlockPixels) != 0 || lines < 1) return;
  // Lines follow each other without padding, so the picture is one run: 15 groups per 720-pixel
  // line times the lines.
  ImageKernelsFor(CurrentImageIsa())
      .scale(source, destination, sourceWidth / (3 * kBlockPixels) * lines);
}

}  // namespace boardimg
