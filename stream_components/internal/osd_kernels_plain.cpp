/*
 * Holds the portable kernels, which work one pair or sample at a time, and picks between the two
 * kernel tables. Callers take a table from OsdKernelsFor and call through its pointers; a value
 * other than Sse2 gets the plain forms. The SSE2 split also falls back on this table for narrow
 * pictures, so a change in rounding here has to be made there too.
 */
#include "stream_components/internal/osd_kernels.h"

namespace osd {
namespace {

void SplitPlain(const std::uint8_t* src, int width, int lines, int srcStride, std::uint8_t* y,
                int yStride, std::uint8_t* cb, std::uint8_t* cr, int chromaStride) {
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* s = src + line * srcStride;
    std::uint8_t* luma = y + line * yStride;
    std::uint8_t* blue = cb + line * chromaStride;
    std::uint8_t* red = cr + line * chromaStride;
    for (int pair = 0; pair < width / 2; ++pair, s += 4) {
      red[pair] = s[0];
      luma[2 * pair] = s[1];
      blue[pair] = s[2];
      luma[2 * pair + 1] = s[3];
    }
  }
}

void HalvePlain(const std::uint8_t* src, int srcWidth, int outWidth, int lines, int srcStride,
                std::uint8_t* dst, int dstStride) {
  // Centres the window: 720 samples halved to 352 use the middle 704 and skip 8 on the left.
  const int offset = (srcWidth - 2 * outWidth) / 2;
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* s = src + line * srcStride + offset;
    std::uint8_t* out = dst + line * dstStride;
    for (int j = 0; j < outWidth; ++j) {
      out[j] = HalfSample(j == 0 ? s[0] : s[2 * j - 1], s[2 * j], s[2 * j + 1]);
    }
  }
}

void BlendPlain(std::uint8_t* line, const std::uint8_t* y, const std::uint8_t* cb,
                const std::uint8_t* cr, const std::uint8_t* alpha, int groups) {
  for (int g = 0; g < groups; ++g, line += 32, y += 16, cb += 8, cr += 8, alpha += 16) {
    for (int k = 0; k < 8; ++k) {
      const int a0 = alpha[2 * k], a1 = alpha[2 * k + 1];
      if (a0 == 0 && a1 == 0) continue;
      std::uint8_t* y0 = line + 2 * k;
      // Opaque pairs are copied because Mix divides by 256, not 255: at alpha 255 a picture value
      // of 200 would come out as 51000 >> 8 = 199. Skipping pairs with both alphas 0 spares the
      // frame the same loss.
      if (a0 == 255 && a1 == 255) {
        y0[0] = y[2 * k];
        y0[1] = y[2 * k + 1];
        line[16 + k] = cb[k];
        line[24 + k] = cr[k];
        continue;
      }
      // Both pixels share one chroma sample, so it takes their mean alpha, rounded down: 255 and 0
      // give 127.
      const int mean = (a0 + a1) >> 1;
      y0[0] = Mix(y0[0], y[2 * k], a0);
      y0[1] = Mix(y0[1], y[2 * k + 1], a1);
      line[16 + k] = Mix(line[16 + k], cb[k], mean);
      line[24 + k] = Mix(line[24 + k], cr[k], mean);
    }
  }
}

}  // namespace

const OsdKernels kOsdPlainForms = {SplitPlain, HalvePlain, BlendPlain};

const OsdKernels& OsdKernelsFor(OsdIsa isa) {
  return isa == OsdIsa::Sse2 ? kOsdSse2Forms : kOsdPlainForms;
}

}  // namespace osd
