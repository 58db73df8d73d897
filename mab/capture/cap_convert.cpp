// Picture conversions into planar 4:2:0: argument checks, coefficient choice and the walk over
// row pairs; the row-pair work is done by the kernels of the current instruction set.
#include "mab/capture/cap_convert.h"

#include <array>
#include <cmath>
#include <cstring>

#include "general/os/os_config.h"
#include "mab/capture/internal/cap_convert_kernels.h"

namespace {

using Coefficients = std::array<int32_t, 9>;

// Weights of Y, U and V from R, G and B for BT.709, FCC, BT.601 and SMPTE 240M.
constexpr double kWeights[4][9] = {
    {0.2126, 0.7152, 0.0722, -0.114, -0.386, 0.5, 0.5, -0.454, -0.046},
    {0.30, 0.59, 0.11, -0.169, -0.331, 0.5, 0.5, -0.421, -0.079},
    {0.299, 0.587, 0.114, -0.169, -0.331, 0.5, 0.5, -0.419, -0.081},
    {0.212, 0.701, 0.087, -0.116, -0.384, 0.5, 0.5, -0.445, -0.055},
};

// Set row + 4 x range, 22 fraction bits, scaled to studio range for range 0.
std::array<Coefficients, 8> MakeCoefficientSets() {
  std::array<Coefficients, 8> sets{};
  for (int set = 0; set < 8; ++set) {
    const bool full = set >= 4;
    for (int i = 0; i < 9; ++i) {
      const double scale = full ? 1.0 : (i < 3 ? 219.0 : 224.0) / 255.0;
      sets[set][i] = static_cast<int32_t>(std::lround(kWeights[set % 4][i] * scale * 4194304.0));
    }
  }
  return sets;
}

int MatrixRow(int matrix) {
  switch (matrix) {
    case 1:
      return 0;
    case 4:
      return 1;
    case 5:
    case 6:
      return 2;
    case 7:
      return 3;
    default:
      return -1;
  }
}

bool SameSize(const CAP_PlanarPicture& d, int width, int height) {
  return d.width == width && d.height == height;
}

}  // namespace

const int32_t* capconv::CoefficientSet(int set) {
  static const std::array<Coefficients, 8> sets = MakeCoefficientSets();
  return sets[set].data();
}

bool convertRGBToYUV420(CAP_PlanarPicture* destination, const CAP_RgbPicture* source, int matrix,
                        int range) {
  const int row = MatrixRow(matrix);
  if ((range != 0 && range != 1) || row < 0 || source == nullptr || destination == nullptr ||
      source->data == nullptr || destination->Y == nullptr || destination->U == nullptr ||
      destination->V == nullptr || !SameSize(*destination, source->width, source->height)) {
    return false;
  }
  if (source->format >= 2 && source->format <= 5) return true;  // no conversion for these
  if (source->format != kCapRgb32 && source->format != kCapRgb24) return false;

  const int32_t* coeffs = capconv::CoefficientSet(row + 4 * range);
  const int offset = range == 0 ? 16 : 0;
  const int bytes = source->format == kCapRgb32 ? 4 : 3;
  const auto& kernels = capconv::CaptureKernelsFor(capconv::CurrentCaptureIsa());
  const capconv::RgbRowPairFn rowPair = bytes == 4 ? kernels.rgb32 : kernels.rgb24;
  const int width = source->width, height = source->height;
  const std::ptrdiff_t dstStride = destination->stride;
  for (int y = 0; y < height; y += 2) {
    // An odd last row pairs with the one before it, which is written again.
    const int top = y + 1 < height ? y : y - 1;
    if (top < 0) break;  // a single row has no pair
    const uint8_t* upper = source->data + std::ptrdiff_t(source->stride) * top;
    const uint8_t* lower = upper + source->stride;
    uint8_t* yUpper = destination->Y + dstStride * top;
    uint8_t* yLower = yUpper + dstStride;
    uint8_t* u = destination->U + dstStride * y / 4;
    uint8_t* v = destination->V + dstStride * y / 4;
    rowPair(upper, lower, yUpper, yLower, u, v, width / 2, coeffs, offset);
    if (width % 2 != 0 && width > 1) {
      // An odd last column pairs with the one before it; its chroma replaces that pair's, so
      // a chroma row stays stride / 2 bytes.
      const int x = width - 2;
      capconv::RgbPairPlain(upper + bytes * x, lower + bytes * x, bytes, yUpper + x, yLower + x,
                            u + x / 2, v + x / 2, coeffs, offset);
    }
  }
  return true;
}

int convertPictureToYUV420(CAP_PlanarPicture* destination, const CAP_PackedPicture* source) {
  if (destination == nullptr || source == nullptr || source->data == nullptr ||
      destination->Y == nullptr) {
    return -1;
  }
  if (destination->format == kCapPlanar420 &&
      (destination->U == nullptr || destination->V == nullptr)) {
    return -1;
  }
  if (!SameSize(*destination, source->width, source->height)) return -1;
  if (destination->format != kCapPlanar420 ||
      (source->format != kCapYuy2 && source->format != kCapUyvy)) {
    return -1;
  }
  const auto& kernels = capconv::CaptureKernelsFor(capconv::CurrentCaptureIsa());
  const capconv::PackedRowPairFn rowPair = source->format == kCapYuy2 ? kernels.yuy2 : kernels.uyvy;
  const std::ptrdiff_t dstStride = destination->stride;
  for (int i = 0; 2 * i + 1 < source->height; ++i) {
    const uint8_t* upper = source->data + std::ptrdiff_t(source->stride) * 2 * i;
    uint8_t* yUpper = destination->Y + dstStride * 2 * i;
    rowPair(upper, upper + source->stride, yUpper, yUpper + dstStride,
            destination->U + 2 * i * dstStride / 4, destination->V + 2 * i * dstStride / 4,
            source->width / 2);
  }
  return 0;
}

bool isCrushLinesEnabled() {
  return std::strcmp(OS_ConfigGetString("crushLines", "true"), "true") == 0;
}

void crushFirstLine(uint8_t* picture, int width, int height) {
  std::memmove(picture, picture + width, width);
  uint8_t* u = picture + std::ptrdiff_t(width) * height;
  uint8_t* v = u + std::ptrdiff_t(width) * height / 4;
  std::memmove(u, u + width / 2, width / 2);
  std::memmove(v, v + width / 2, width / 2);
}
