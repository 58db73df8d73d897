// The plain forms of the still-image kernels: the reference of every faster form.
#include "stream_components/still_image/still_kernels.h"

namespace stillimg {
namespace {

// Each Cb and Cr pair colours two neighbouring pixels, so eight pairs cover a block of 16.
void RgbRow(const std::uint8_t* src, std::uint8_t* dst, int width) {
  for (int block = 0; block < width / kBlockPixels; ++block, src += kBlockBytes) {
    for (int k = 0; k < kBlockPixels / 2; ++k) {
      const int u = 4 * (src[kCbOffset + k] - 128), v = 4 * (src[kCrOffset + k] - 128);
      // The two green products are floored separately, as the SSE2 form does. Cb 129 with Cr 127
      // gives -1 + 0 = -1, where shifting their sum would give 0.
      const int b = HighHalf(u, kBlueU), g = HighHalf(u, kGreenU) + HighHalf(v, kGreenV),
                r = HighHalf(v, kRedV);
      for (int y : {src[2 * k], src[2 * k + 1]}) {
        *dst++ = Clamp(y + b);
        *dst++ = Clamp(y + g);
        *dst++ = Clamp(y + r);
      }
    }
  }
}

// Steps over whole blocks, so the 16 chroma bytes after the luma are skipped.
void GreyRow(const std::uint8_t* src, std::uint8_t* dst, int width) {
  for (int block = 0; block < width / kBlockPixels; ++block, src += kBlockBytes) {
    for (int k = 0; k < kBlockPixels; ++k, dst += 3) dst[0] = dst[1] = dst[2] = src[k];
  }
}

void HalveRow(const std::uint8_t* src, int width, std::uint8_t* dst) {
  // The first pixel has no left neighbour and stands in for it: bytes 10 and 20 give (3 x 10 + 20)
  // >> 2 = 12.
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((3 * src[c] + src[3 + c]) >> 2);
  // The highest pixel read is 2k + 1, which is below the width for every k here.
  for (int k = 1; k < width / 2; ++k) HalvePixel(src + 6 * k, dst + 3 * k);
}

void SmoothRows(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                std::uint8_t* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    dst[i] = static_cast<std::uint8_t>((a[i] + 2 * b[i] + c[i]) >> 2);
}

// The shift floors negative products too, so going from 10 to 9 yields 9 already at fraction 1.
void BlendRows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, std::size_t count,
               int fraction) {
  for (std::size_t i = 0; i < count; ++i)
    dst[i] = static_cast<std::uint8_t>(a[i] + (((b[i] - a[i]) * fraction) >> 15));
}

}  // namespace

const StillKernels kPlainStill = {EachRow<RgbRow>, EachRow<GreyRow>, HalveRow, SmoothRows,
                                  BlendRows};

}  // namespace stillimg
