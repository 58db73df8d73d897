// The OSD applicator's line kernels: splitting "422A" pixel pairs (Cr, Y0, Cb, Y1) into
// planes, halving planes horizontally, and blending planes with their alpha into lines of
// the board's 4:2:2 layout. Each has a plain form (the reference) and an SSE2 form with the
// same bytes. Callers check sizes; the forms trust them.
#pragma once

#include <cstdint>

namespace osd {

// `lines` lines of `width` pixels (pairs: width / 2) into a luma plane and two chroma
// planes of width / 2.
using SplitFn = void (*)(const std::uint8_t* src, int width, int lines, int srcStride,
                         std::uint8_t* y, int yStride, std::uint8_t* cb, std::uint8_t* cr,
                         int chromaStride);
// `lines` lines of outWidth samples from the centre 2 * outWidth samples of srcWidth:
// out[j] = (((s[2j-1] + s[2j+1] + 1) >> 1) + s[2j] + 1) >> 1, s[-1] taken as s[0].
using HalveFn = void (*)(const std::uint8_t* src, int srcWidth, int outWidth, int lines,
                         int srcStride, std::uint8_t* dst, int dstStride);
// `groups` 32-byte groups of a board line blended in place with 16 luma, 8 Cb, 8 Cr and 16
// alpha bytes per group.
using BlendFn = void (*)(std::uint8_t* line, const std::uint8_t* y, const std::uint8_t* cb,
                         const std::uint8_t* cr, const std::uint8_t* alpha, int groups);

struct OsdKernels {
  SplitFn split;
  HalveFn halve;
  BlendFn blend;
};

// One halved sample from the samples at 2j - 1, 2j and 2j + 1.
inline std::uint8_t HalfSample(int before, int even, int odd) {
  return static_cast<std::uint8_t>((((before + odd + 1) >> 1) + even + 1) >> 1);
}

// A frame value and a picture value mixed by the picture's alpha.
inline std::uint8_t Mix(int frame, int picture, int alpha) {
  return static_cast<std::uint8_t>(((255 - alpha) * frame + alpha * picture) >> 8);
}

enum class OsdIsa { Scalar = 0, Sse2 = 1 };

const OsdKernels& OsdKernelsFor(OsdIsa isa);

extern const OsdKernels kOsdPlainForms;
extern const OsdKernels kOsdSse2Forms;

}  // namespace osd
