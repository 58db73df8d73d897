// SSE2 forms of the row kernels: the model's fixed-point arithmetic eight or sixteen pixels at
// a time, rows finished by the model.
#include <emmintrin.h>

#include <cstring>

#include "kalemdec/converter/internal/converter_kernels.h"

namespace kalem {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// Reads exactly four bytes, so a chroma row is not read beyond the samples in use; memcpy allows
// any alignment.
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
// Zero-extends the low eight bytes only; the upper eight are dropped.
__m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// Clamps 16-bit sixteenths to 0-4080 as the saturating pair does, then to bytes' range.
__m128i Reduce(__m128i x) {
  // 28687 + 4080 is 32767, so the signed add pins everything above 4080 and the unsigned subtract
  // turns everything from -28687 up to 0 into 0. For example, 5000 saturates to 32767, comes back
  // as 4080 and ends as 255.
  const __m128i bias = _mm_set1_epi16(28687);
  return _mm_srli_epi16(_mm_subs_epu16(_mm_adds_epi16(x, bias), bias), 4);
}

// Writes eight pixels, or sixteen with each one doubled, from 16-bit lanes that must already lie
// in 0-255: the 16-bit codes shift the lanes without masking them.
template <int Index, bool Twice>
void Store8(uint8_t* dst, __m128i r, __m128i g, __m128i b) {
  if constexpr (Index == 0 || Index == 1) {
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
    // Interleaving B with G and R with zero, then joining the 16-bit halves, gives B G R 0 in
    // memory, four pixels to a register.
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
      // The 24-bit pixels go through a buffer and are copied three bytes at a time, so exactly 24
      // or 48 bytes are written and nothing past them is touched. When doubling, i = 5 copies
      // pixel 2 to dst + 15.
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
  // Two samples become c0 four times, then c1 four times. The other layouts spread four samples
  // over two lanes each; that includes kDouble, where the doubling happens only when the pixels
  // are stored.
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
  constexpr bool kTwice = Chroma == RowChroma::kDouble;
  // A doubled row advances sixteen destination pixels but uses eight luma and four chroma samples:
  // at x = 16 it reads from luma 8 and chroma 4.
  constexpr int kStep = kTwice ? 16 : 8;
  const __m128i k9535 = _mm_set1_epi16(9535), k13074 = _mm_set1_epi16(13074);
  const __m128i k6660 = _mm_set1_epi16(6660), k3211 = _mm_set1_epi16(3211);
  const __m128i k16523 = _mm_set1_epi16(16523);
  int x = 0;
  for (; x + kStep <= width; x += kStep) {
    const int l = LumaIndex<Chroma>(x), c = ChromaIndex<Chroma>(x);
    // The shift by 7 keeps (y - 16) within 16 signed bits, at most 239 * 128 = 30592, and mulhi
    // then takes the upper half of the product. For y = 235, 28032 * 9535 >> 16 is 4078
    // sixteenths, which becomes 254.
    const __m128i luma = _mm_mulhi_epi16(
        _mm_slli_epi16(_mm_sub_epi16(Widen(Load8(y + l)), _mm_set1_epi16(16)), 7), k9535);
    const __m128i cr =
        _mm_slli_epi16(_mm_sub_epi16(Chroma8<Chroma>(v + c), _mm_set1_epi16(128)), 7);
    const __m128i cb =
        _mm_slli_epi16(_mm_sub_epi16(Chroma8<Chroma>(u + c), _mm_set1_epi16(128)), 7);
    // The saturating adds and subtracts stand in the same places as Saturate16 in YuvToRgbFixed;
    // both must change together or the vector part and the tail of a row would differ.
    const __m128i r = _mm_adds_epi16(luma, _mm_mulhi_epi16(cr, k13074));
    const __m128i g = _mm_subs_epi16(
        luma, _mm_adds_epi16(_mm_mulhi_epi16(cr, k6660), _mm_mulhi_epi16(cb, k3211)));
    const __m128i b = _mm_adds_epi16(luma, _mm_mulhi_epi16(cb, k16523));
    Store8<Index, kTwice>(dst + x * kRgbBytes[Index], Reduce(r), Reduce(g), Reduce(b));
  }
  // Finishes from the first pixel the loop left, in fixed point, so no seam shows within the row;
  // a width below one step is done here entirely.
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
      // Each U V pair is repeated because it serves four pixels, which is two packed pairs: U0 V0
      // U0 V0 U1 V1 U1 V1 and so on.
      const __m128i pairs = _mm_unpacklo_epi8(Load4(u + c), Load4(v + c));
      uv = _mm_unpacklo_epi16(pairs, pairs);
    }
    const __m128i luma = Load(y + x);
    Store(dst + 2 * x, Yuy2 ? _mm_unpacklo_epi8(luma, uv) : _mm_unpacklo_epi8(uv, luma));
    Store(dst + 2 * x + 16, Yuy2 ? _mm_unpackhi_epi8(luma, uv) : _mm_unpackhi_epi8(uv, luma));
  }
  // x is a multiple of 16 here, so the tail starts on a whole pixel pair.
  PackRow<Yuy2, ChromaShift>(y, u, v, dst, width, x);
}

void HalfOdd(const uint8_t* src, uint8_t* dst, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // In a little-endian 16-bit lane the odd sample is the high byte, and the shift leaves just
    // that: bytes 10, 20 give 20. The results are at most 255, so the pack does not saturate.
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
    Store(dst + 2 * i, _mm_unpacklo_epi8(x, x));
    Store(dst + 2 * i + 16, _mm_unpackhi_epi8(x, x));
  }
  DoubleSamples(src, dst, count, i);
}

// The three channels of eight 32-bit pixels B G R X in 16-bit lanes.
struct Channels {
  __m128i b, g, r;
};
Channels Split32(const uint8_t* p) {
  const __m128i low = Load(p), high = Load(p + 16), byte = _mm_set1_epi32(0xFF);
  auto channel = [&](int shift) {
    // The mask leaves values of at most 255, so the signed pack keeps them unchanged; the fourth
    // byte of each pixel is dropped.
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, shift), byte),
                           _mm_and_si128(_mm_srli_epi32(high, shift), byte));
  };
  return {channel(0), channel(8), channel(16)};
}
// Eight 24-bit pixels, gathered one by one: SSE2 has no byte shuffle.
Channels Split24(const uint8_t* p) {
  alignas(16) int16_t b[8], g[8], r[8];
  for (int i = 0; i < 8; ++i) {
    b[i] = p[3 * i];
    g[i] = p[3 * i + 1];
    r[i] = p[3 * i + 2];
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(b)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(g)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(r))};
}
template <RgbKind Kind>
Channels Split16(const uint8_t* p) {
  const __m128i words = Load(p), low5 = _mm_set1_epi16(0x1F);
  const __m128i b = _mm_slli_epi16(_mm_and_si128(words, low5), 3);
  if constexpr (Kind == RgbKind::k565) {
    const __m128i g =
        _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(words, 5), _mm_set1_epi16(0x3F)), 2);
    // The logical shift by 11 leaves only the five red bits, so no mask is needed; in the 555
    // layout bit 15 lies above red and has to be masked off.
    return {b, g, _mm_slli_epi16(_mm_srli_epi16(words, 11), 3)};
  } else {
    const __m128i g = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(words, 5), low5), 3);
    return {b, g, _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(words, 10), low5), 3)};
  }
}
template <RgbKind Kind>
Channels Split(const uint8_t* p) {
  if constexpr (Kind == RgbKind::k32) return Split32(p);
  if constexpr (Kind == RgbKind::k24) return Split24(p);
  if constexpr (Kind == RgbKind::k565 || Kind == RgbKind::k555) return Split16<Kind>(p);
}

template <RgbKind Kind>
void Repack(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const Channels c = Split<Kind>(src + x * BytesOf(Kind));
    // Channels holds b, g, r while Store8 takes r, g, b, so the fields are passed by name.
    Store8<2, false>(dst + 3 * x, c.r, c.g, c.b);
  }
  RepackTo24<Kind>(src, dst, width, x);
}

// floor(x k / 65536) of unsigned lanes.
__m128i Times(__m128i x, int k) {
  // The multiply is unsigned, so the lanes must not be negative; callers pass channels or sums of
  // two, at most 510.
  return _mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(k)));
}

__m128i Luma(const Channels& c) {
  // Green is doubled in the lane because its weight, 38468, is used as 2 * 19234. The three
  // weights total 65533 and each term is truncated, so white gives 76 + 149 + 29 = 254 and the
  // later pack has nothing to clamp.
  return _mm_add_epi16(_mm_add_epi16(Times(c.r, 19595), Times(_mm_add_epi16(c.g, c.g), 19234)),
                       Times(c.b, 7470));
}

// The even lanes of eight 16-bit values, in the low four lanes.
__m128i EvenLanes(__m128i x) {
  // Keeps columns 0, 2, 4 and 6, so chroma comes from the even column of each pair and the odd one
  // adds nothing, as in RgbPairModel.
  const __m128i even = _mm_and_si128(x, _mm_set1_epi32(0xFFFF));
  return _mm_packs_epi32(even, even);
}

void StoreLow4(uint8_t* p, __m128i words) {
  // The unsigned pack clamps signed words to 0-255, the counterpart of ClampByte in the model.
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(p, &bytes, 4);
}

template <RgbKind Kind>
void RgbPair(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* u,
             uint8_t* v, int width) {
  constexpr int kBytes = BytesOf(Kind);
  const __m128i bias = _mm_set1_epi16(256);
  int x = 0;
  // Eight columns yield eight luma bytes in each row and four bytes in each chroma plane.
  for (; x + 8 <= width; x += 8) {
    const Channels a = Split<Kind>(row0 + x * kBytes), b = Split<Kind>(row1 + x * kBytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(Luma(a), Luma(a)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(Luma(b), Luma(b)));
    const __m128i rs = EvenLanes(_mm_add_epi16(a.r, b.r)), gs = EvenLanes(_mm_add_epi16(a.g, b.g));
    const __m128i bs = EvenLanes(_mm_add_epi16(a.b, b.b));
    // The sums cover two rows, so the bias is 256 and the last shift halves both to a centre of
    // 128. Grey 100 in both rows gives 99 - 83 - 16 = 0, hence 128. The difference can be
    // negative, so that shift must be arithmetic.
    const __m128i cr =
        _mm_sub_epi16(_mm_sub_epi16(Times(rs, 32767), Times(gs, 27459)), Times(bs, 5308));
    const __m128i cb =
        _mm_sub_epi16(_mm_sub_epi16(Times(bs, 32767), Times(rs, 11075)), Times(gs, 21692));
    StoreLow4(v + x / 2, _mm_srai_epi16(_mm_add_epi16(cr, bias), 1));
    StoreLow4(u + x / 2, _mm_srai_epi16(_mm_add_epi16(cb, bias), 1));
  }
  // x is a multiple of 8, which meets the tail's need for an even starting column.
  RgbPairModel<Kind>(row0, row1, y0, y1, u, v, width, x);
}

using C = RowChroma;
// HalfOdd takes the slot where the fixed-point table has Half<1>; a routine with the even phase
// would shift the samples against that table.
const ConverterKernels kSse2 = {
    Pack<true, 1>,
    Pack<false, 1>,
    Pack<true, 2>,
    Pack<false, 2>,
    {Rgb<0, C::kPairs>, Rgb<1, C::kPairs>, Rgb<2, C::kPairs>, Rgb<3, C::kPairs>},
    {Rgb<0, C::kFours>, Rgb<1, C::kFours>, Rgb<2, C::kFours>, Rgb<3, C::kFours>},
    {Rgb<0, C::kDouble>, Rgb<1, C::kDouble>, Rgb<2, C::kDouble>, Rgb<3, C::kDouble>},
    HalfOdd,
    Double,
    Repack<RgbKind::k32>,
    Repack<RgbKind::k565>,
    Repack<RgbKind::k555>,
    // Gathering the taps lane by lane costs more than it gains: the fixed-point rows as they
    // are run faster.
    ScalePlaneModel<ScaleMode::kProgressive>,
    ScalePlaneModel<ScaleMode::kOneField>,
    ScalePlaneModel<ScaleMode::kFields>,
    RgbPair<RgbKind::k32>,
    RgbPair<RgbKind::k24>};

}  // namespace

const ConverterKernels& Sse2Kernels() { return kSse2; }

}  // namespace kalem
