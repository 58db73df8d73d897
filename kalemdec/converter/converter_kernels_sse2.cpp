// SSE2 forms of the row kernels: the model's fixed-point arithmetic eight or sixteen pixels at
// a time, rows finished by the model.
#include <emmintrin.h>

#include <cstring>

#include "kalemdec/converter/converter_kernels.h"

namespace kalem {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// Reads exactly four bytes through memcpy, so the pointer needs no alignment and nothing beyond
// the samples in use is touched. The upper bytes of the register become zero.
__m128i Load4(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}
__m128i Load2(const uint8_t* p) {
  uint16_t word;
  std::memcpy(&word, p, 2);
  return _mm_cvtsi32_si128(word);
}
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
__m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// Clamps 16-bit sixteenths to 0-4080 as the saturating pair does, then to bytes' range.
__m128i Reduce(__m128i x) {
  // 28687 is 32767 - 4080. For x = 5000 the signed add saturates at 32767, and the subtraction
  // leaves 4080, which shifts down to 255. For x = -100 the sum is 28587 and the unsigned
  // subtraction stops at 0. This needs x of at least -28687; the sums formed in Rgb stay within a
  // few thousand of zero.
  const __m128i bias = _mm_set1_epi16(28687);
  return _mm_srli_epi16(_mm_subs_epu16(_mm_adds_epi16(x, bias), bias), 4);
}

template <int Index, bool Twice>
void Store8(uint8_t* dst, __m128i r, __m128i g, __m128i b) {
  if constexpr (Index == 0 || Index == 1) {
    // Index 0 packs 5-5-5 with red from bit 10; Index 1 packs 5-6-5 with red from bit 11 and one
    // more green bit. White (255, 255, 255) gives 0x7FFF and 0xFFFF.
    const __m128i red = _mm_slli_epi16(_mm_srli_epi16(r, 3), Index == 0 ? 10 : 11);
    const __m128i green = _mm_slli_epi16(_mm_srli_epi16(g, Index == 0 ? 3 : 2), 5);
    const __m128i words = _mm_or_si128(_mm_or_si128(red, green), _mm_srli_epi16(b, 3));
    if constexpr (Twice) {
      Store(dst, _mm_unpacklo_epi16(words, words));
      Store(dst + 16, _mm_unpackhi_epi16(words, words));
    } else {
      Store(dst, words);
    }
  } else {
    // Interleaving blue with green, then red with zero, and then the two results as words leaves B
    // G R 0 for each pixel.
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_setzero_si128());
    const __m128i low = _mm_unpacklo_epi16(bg, r0), high = _mm_unpackhi_epi16(bg, r0);
    if constexpr (Index == 3 && Twice) {
      Store(dst, _mm_unpacklo_epi32(low, low));
      Store(dst + 16, _mm_unpackhi_epi32(low, low));
      Store(dst + 32, _mm_unpacklo_epi32(high, high));
      Store(dst + 48, _mm_unpackhi_epi32(high, high));
    } else if constexpr (Index == 3) {
      Store(dst, low);
      Store(dst + 16, high);
    } else {
      // Three-byte pixels are copied one by one out of the four-byte form, so the writes end
      // exactly at byte 24, or 48 when doubled. A full 16-byte store for the last pixels could run
      // past the row. Dividing i by kCopies repeats each pixel.
      alignas(16) uint8_t pixels[32];
      Store(pixels, low);
      Store(pixels + 16, high);
      constexpr int kCopies = Twice ? 2 : 1;
      for (int i = 0; i < 8 * kCopies; ++i) std::memcpy(dst + 3 * i, pixels + 4 * (i / kCopies), 3);
    }
  }
}

// Eight chroma values for eight luma samples.
template <RowChroma Chroma>
__m128i Chroma8(const uint8_t* c) {
  // Two chroma bytes a b become a a a a b b b b; in the other branch, four bytes each serve two
  // luma samples.
  if constexpr (Chroma == RowChroma::kFours) {
    const __m128i pairs = Widen(Load2(c));
    const __m128i doubled = _mm_unpacklo_epi16(pairs, pairs);
    return _mm_unpacklo_epi32(doubled, doubled);
  } else {
    const __m128i values = Widen(Load4(c));
    return _mm_unpacklo_epi16(values, values);
  }
}

template <int Index, RowChroma Chroma>
void Rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  // With doubling, eight luma samples yield sixteen output pixels, so a step covers sixteen.
  constexpr bool kTwice = Chroma == RowChroma::kDouble;
  constexpr int kStep = kTwice ? 16 : 8;
  const __m128i k9535 = _mm_set1_epi16(9535), k13074 = _mm_set1_epi16(13074);
  const __m128i k6660 = _mm_set1_epi16(6660), k3211 = _mm_set1_epi16(3211);
  const __m128i k16523 = _mm_set1_epi16(16523);
  int x = 0;
  for (; x + kStep <= width; x += kStep) {
    const int l = LumaIndex<Chroma>(x), c = ChromaIndex<Chroma>(x);
    // The shift by 7 and the high half of the product together give (y - 16) * 9535 / 512, about
    // 1.164 times the value, in sixteenths. For y = 235: 219 * 128 = 28032, times 9535 and divided
    // by 65536 is 4078, which Reduce turns into 254. The largest shifted value, 239 * 128 = 30592,
    // still fits a signed word.
    const __m128i luma = _mm_mulhi_epi16(
        _mm_slli_epi16(_mm_sub_epi16(Widen(Load8(y + l)), _mm_set1_epi16(16)), 7), k9535);
    const __m128i cr =
        _mm_slli_epi16(_mm_sub_epi16(Chroma8<Chroma>(v + c), _mm_set1_epi16(128)), 7);
    const __m128i cb =
        _mm_slli_epi16(_mm_sub_epi16(Chroma8<Chroma>(u + c), _mm_set1_epi16(128)), 7);
    const __m128i r = _mm_adds_epi16(luma, _mm_mulhi_epi16(cr, k13074));
    const __m128i g = _mm_subs_epi16(
        luma, _mm_adds_epi16(_mm_mulhi_epi16(cr, k6660), _mm_mulhi_epi16(cb, k3211)));
    const __m128i b = _mm_adds_epi16(luma, _mm_mulhi_epi16(cb, k16523));
    Store8<Index, kTwice>(dst + x * kRgbBytes[Index], Reduce(r), Reduce(g), Reduce(b));
  }
  // The model finishes from pixel x with the row's original pointers. A row narrower than one step
  // is done wholly here.
  RgbRow<Index, Chroma, true>(y, u, v, dst, width, x);
}

template <bool Yuy2, int ChromaShift>
void Pack(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const int c = x >> ChromaShift;
    __m128i uv;
    if constexpr (ChromaShift == 1) {
      uv = _mm_unpacklo_epi8(Load8(u + c), Load8(v + c));
    } else {
      const __m128i pairs = _mm_unpacklo_epi8(Load4(u + c), Load4(v + c));
      // Repeating each U V pair lets one chroma sample of each kind serve four pixels, that is,
      // two packed pixel pairs.
      uv = _mm_unpacklo_epi16(pairs, pairs);
    }
    const __m128i luma = Load(y + x);
    Store(dst + 2 * x, Yuy2 ? _mm_unpacklo_epi8(luma, uv) : _mm_unpacklo_epi8(uv, luma));
    Store(dst + 2 * x + 16, Yuy2 ? _mm_unpackhi_epi8(luma, uv) : _mm_unpackhi_epi8(uv, luma));
  }
  PackRow<Yuy2, ChromaShift>(y, u, v, dst, width, x);
}

void HalfOdd(const uint8_t* src, uint8_t* dst, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // On little-endian words, shifting right by 8 drops the first byte of each pair and keeps the
    // second: 10 20 30 40 becomes 20 40. The results are at most 255, so the pack never saturates.
    const __m128i a = _mm_srli_epi16(Load(src + 2 * i), 8);
    const __m128i b = _mm_srli_epi16(Load(src + 2 * i + 16), 8);
    Store(dst + i, _mm_packus_epi16(a, b));
  }
  HalfRow<1>(src, dst, count, i);
}

void Double(const uint8_t* src, uint8_t* dst, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = Load(src + i);
    // Interleaving a register with itself turns a b into a a b b, so 16 samples fill 32 bytes.
    Store(dst + 2 * i, _mm_unpacklo_epi8(x, x));
    Store(dst + 2 * i + 16, _mm_unpackhi_epi8(x, x));
  }
  DoubleSamples(src, dst, count, i);
}

using C = RowChroma;
// Must list its kernels in the same order as Table in converter_kernels.cpp, since callers pick
// them by slot.
const ConverterKernels kSse2 = {
    Pack<true, 1>,
    Pack<false, 1>,
    Pack<true, 2>,
    Pack<false, 2>,
    {Rgb<0, C::kPairs>, Rgb<1, C::kPairs>, Rgb<2, C::kPairs>, Rgb<3, C::kPairs>},
    {Rgb<0, C::kFours>, Rgb<1, C::kFours>, Rgb<2, C::kFours>, Rgb<3, C::kFours>},
    {Rgb<0, C::kDouble>, Rgb<1, C::kDouble>, Rgb<2, C::kDouble>, Rgb<3, C::kDouble>},
    HalfOdd,
    Double};

}  // namespace

const ConverterKernels& Sse2Kernels() { return kSse2; }

}  // namespace kalem
