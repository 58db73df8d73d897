// SSE2 forms of the OSD line kernels: 16 pixels per split step, 8 outputs per halving step,
// one 16-pixel group per blending step. Each gives the plain forms' bytes.
#include <emmintrin.h>

#include "stream_components/internal/osd_kernels.h"

namespace osd {
namespace {

// 16 pixels (32 bytes of pairs) into 16 luma, 8 Cb and 8 Cr bytes.
void Split16(const std::uint8_t* s, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  // Read as little-endian 16-bit lanes, the pairs have luma in the high byte and Cr or Cb,
  // alternately, in the low one. The mask keeps the chroma, a shift by 8 the luma.
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const __m128i luma = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
  const __m128i chroma = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
  // The packed chroma again alternates, Cr in the low byte and Cb in the high byte of a lane, so
  // the same mask and shift separate the two. Only 8 bytes of each result count, which is why the
  // stores below write half registers.
  const __m128i red = _mm_packus_epi16(_mm_and_si128(chroma, low), _mm_setzero_si128());
  const __m128i blue = _mm_packus_epi16(_mm_srli_epi16(chroma, 8), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), luma);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), blue);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), red);
}

void SplitSse2(const std::uint8_t* src, int width, int lines, int srcStride, std::uint8_t* y,
               int yStride, std::uint8_t* cb, std::uint8_t* cr, int chromaStride) {
  // An odd width drops its last pixel, as the plain form's width / 2 pairs do.
  const int pixels = width / 2 * 2;
  // Below 16 pixels the closing step would start at a negative x, so the plain form does the whole
  // job.
  if (pixels < 16) {
    kOsdPlainForms.split(src, width, lines, srcStride, y, yStride, cb, cr, chromaStride);
    return;
  }
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* s = src + line * srcStride;
    std::uint8_t* luma = y + line * yStride;
    std::uint8_t* blue = cb + line * chromaStride;
    std::uint8_t* red = cr + line * chromaStride;
    for (int x = 0; x + 16 <= pixels; x += 16)
      Split16(s + 2 * x, luma + x, blue + x / 2, red + x / 2);
    // A width that is no multiple of 16 ends with its last 16 pixels converted again.
    if (pixels % 16) {
      // For 40 pixels the loop stops at 32 and this step covers 24 to 39. Pixels 24 to 31 get the
      // same bytes twice, provided the output planes don't overlap the source. x stays even, so
      // the step starts on a whole pair.
      const int x = pixels - 16;
      Split16(s + 2 * x, luma + x, blue + x / 2, red + x / 2);
    }
  }
}

void HalveSse2(const std::uint8_t* src, int srcWidth, int outWidth, int lines, int srcStride,
               std::uint8_t* dst, int dstStride) {
  const int offset = (srcWidth - 2 * outWidth) / 2;
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* s = src + line * srcStride + offset;
    std::uint8_t* out = dst + line * dstStride;
    int j = 0;
    for (; j + 8 <= outWidth; j += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j));
      const __m128i even = _mm_and_si128(v, low);
      const __m128i odd = _mm_srli_epi16(v, 8);
      // The sample before each even one is the odd one of the lane below, so the odd samples move
      // up one lane. Lane 0 needs the last sample of the previous step, or s[0] at the start of
      // the line.
      const __m128i before =
          _mm_insert_epi16(_mm_slli_si128(odd, 2), j == 0 ? s[0] : s[2 * j - 1], 0);
      // _mm_avg_epu16 computes (a + b + 1) >> 1, the rounding of HalfSample, and the nesting must
      // stay the same too: before 10, odd 13 and even 20 give 12, then 16.
      const __m128i sum = _mm_avg_epu16(_mm_avg_epu16(before, odd), even);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(sum, sum));
    }
    // Outputs left after the steps of 8, such as the last 4 of 20, are done singly, so no load
    // reads past the window.
    for (; j < outWidth; ++j)
      out[j] = HalfSample(j == 0 ? s[0] : s[2 * j - 1], s[2 * j], s[2 * j + 1]);
  }
}

// ((255 - a) * frame + a * picture) >> 8 on 16-bit lanes.
__m128i Mix16(__m128i frame, __m128i picture, __m128i alpha) {
  // The two products add up to at most 255 * 255 = 65025, which fits an unsigned 16-bit lane. The
  // shift has to be the logical one, since sums above 32767 would count as negative in an
  // arithmetic shift.
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
  return _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(inverse, frame), _mm_mullo_epi16(alpha, picture)), 8);
}

// The picture where the mask `full` is set, the frame where `none` is, else the mix.
__m128i Choose(__m128i full, __m128i none, __m128i picture, __m128i frame, __m128i mixed) {
  // Works bit by bit, so each mask byte must be all ones or all zeros.
  const __m128i kept = _mm_or_si128(_mm_and_si128(none, frame), _mm_andnot_si128(none, mixed));
  return _mm_or_si128(_mm_and_si128(full, picture), _mm_andnot_si128(full, kept));
}

void BlendSse2(std::uint8_t* line, const std::uint8_t* y, const std::uint8_t* cb,
               const std::uint8_t* cr, const std::uint8_t* alpha, int groups) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi32(-1);
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (int g = 0; g < groups; ++g, line += 32, y += 16, cb += 8, cr += 8, alpha += 16) {
    __m128i* lumaOut = reinterpret_cast<__m128i*>(line);
    __m128i* chromaOut = reinterpret_cast<__m128i*>(line + 16);
    const __m128i frameY = _mm_loadu_si128(lumaOut);
    const __m128i frameC = _mm_loadu_si128(chromaOut);
    const __m128i pictureY = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i pictureCb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    const __m128i pictureCr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha));
    // Pairs are 16-bit lanes: both alphas 255, or both 0.
    const __m128i full = _mm_cmpeq_epi16(a, ones);
    // A pair with alphas 255 and 0 matches neither mask, so both pixels are mixed. The one with
    // alpha 0 then drops from 200 to 199, exactly as in the plain form; masks per pixel would give
    // other bytes.
    const __m128i none = _mm_cmpeq_epi16(a, zero);

    const __m128i mixedY =
        _mm_packus_epi16(Mix16(_mm_unpacklo_epi8(frameY, zero), _mm_unpacklo_epi8(pictureY, zero),
                               _mm_unpacklo_epi8(a, zero)),
                         Mix16(_mm_unpackhi_epi8(frameY, zero), _mm_unpackhi_epi8(pictureY, zero),
                               _mm_unpackhi_epi8(a, zero)));
    _mm_storeu_si128(lumaOut, Choose(full, none, pictureY, frameY, mixedY));

    // Adds the two alphas of each pair, at most 510, and halves the sum, rounding down as the
    // plain form does.
    const __m128i mean =
        _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8)), 1);
    // The low half of the frame's chroma is Cb and the high half Cr, both weighted by the same
    // eight means. Cr was loaded into the low 8 bytes of its register, hence unpacklo in the
    // second line as well.
    const __m128i mixedC = _mm_packus_epi16(
        Mix16(_mm_unpacklo_epi8(frameC, zero), _mm_unpacklo_epi8(pictureCb, zero), mean),
        Mix16(_mm_unpackhi_epi8(frameC, zero), _mm_unpacklo_epi8(pictureCr, zero), mean));
    const __m128i pictureC = _mm_unpacklo_epi64(pictureCb, pictureCr);
    // One mask lane per pair shrinks to one byte per chroma sample, given twice for Cb and Cr. The
    // pack must be the signed one: it keeps 0xFFFF, which is -1, as 0xFF, where _mm_packus_epi16
    // would make it 0.
    _mm_storeu_si128(chromaOut, Choose(_mm_packs_epi16(full, full), _mm_packs_epi16(none, none),
                                       pictureC, frameC, mixedC));
  }
}

}  // namespace

const OsdKernels kOsdSse2Forms = {SplitSse2, HalveSse2, BlendSse2};

}  // namespace osd
