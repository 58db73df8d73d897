// RGB pixels into planar YUV with the full-range (JFIF) coefficients: 4:4:4, 4:2:2 from even
// columns, and 4:2:0 with chroma from row pairs or, per field, weighted 3:1. A negative height
// reads the source from its last row.
#include <cstdlib>

#include "kalemdec/converter/internal/stage_routines.h"

namespace kalem {
namespace {

uint8_t ToByte(float value) {
  if (value <= 0) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(value);
}

float Luma(Bgr p) { return 0.299f * p.r + 0.587f * p.g + 0.114f * p.b; }

// From sums of weighted samples: `bias` 256 and `scale` 0.5 for two samples, 512 and 0.25 for
// four.
uint8_t CbOfSums(const Bgr& s, float bias, float scale) {
  return ToByte((s.b * 0.5f - (s.g * 0.331f + s.r * 0.169f) + bias) * scale);
}
uint8_t CrOfSums(const Bgr& s, float bias, float scale) {
  return ToByte((s.r * 0.5f - s.g * 0.419f - s.b * 0.081f + bias) * scale);
}

Bgr Weighted(Bgr a, int wa, Bgr b, int wb) {
  return {wa * a.b + wb * b.b, wa * a.g + wb * b.g, wa * a.r + wb * b.r};
}

template <RgbKind Kind, uint32_t To, bool Interlaced>
void RgbToYuv(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
              int dp) {
  const int rows = std::abs(h), stride = w * BytesOf(Kind) + sp;
  auto row = [&](int r) { return src + (h < 0 ? rows - 1 - r : r) * stride; };
  const Planes<uint8_t> d = PlanesOf(dst, To, w, rows, dp);
  if constexpr (To == CF_YV12 && (Kind == RgbKind::k32 || Kind == RgbKind::k24)) {
    // The vector kernel always takes its chroma from row pairs.
    if (c.CpuClass() != 1 && w % 16 == 0) {
      const ConverterKernels& k = c.VectorKernels();
      const RgbPairFn pair = Kind == RgbKind::k32 ? k.rgb32To420 : k.rgb24To420;
      for (int r = 0; r + 1 < rows; r += 2) {
        pair(row(r), row(r + 1), d.y + r * d.yStride, d.y + (r + 1) * d.yStride,
             d.u + r / 2 * d.cStride, d.v + r / 2 * d.cStride, w);
      }
      return;
    }
  }
  for (int r = 0; r < rows; ++r) {
    const uint8_t* in = row(r);
    for (int x = 0; x < w; ++x) {
      const Bgr p = ReadPixel<Kind>(in, x);
      const float y = Luma(p);
      d.y[r * d.yStride + x] = ToByte(y);
      if (To == CF_YV12 || (To == CF_YUV422P && x % 2 != 0)) continue;
      const int at = r * d.cStride + (To == CF_YUV422P ? x / 2 : x);
      d.u[at] = ToByte((p.b - y) * 0.564f + 128);
      d.v[at] = ToByte((p.r - y) * 0.713f + 128);
    }
  }
  if constexpr (To == CF_YV12) {
    for (int r = 0; r + 1 < rows; r += 2) {
      // Progressive: rows r and r + 1. By field: the chroma row of the first field lies a
      // quarter of the way from row r to r + 2, that of the second from r + 1 to r - 1.
      int a = r, b = r + 1, wa = 1;
      if (Interlaced) {
        wa = 3;
        a = r % 4 == 0 ? r : r + 1;
        b = r % 4 == 0 ? (r + 2 < rows ? r + 2 : r) : r - 1;
      }
      const float bias = Interlaced ? 512 : 256, scale = Interlaced ? 0.25f : 0.5f;
      for (int x = 0; x < w; x += 2) {
        const Bgr sum = Weighted(ReadPixel<Kind>(row(a), x), wa, ReadPixel<Kind>(row(b), x), 1);
        d.u[r / 2 * d.cStride + x / 2] = CbOfSums(sum, bias, scale);
        d.v[r / 2 * d.cStride + x / 2] = CrOfSums(sum, bias, scale);
      }
    }
  }
}

}  // namespace

PictureConverterFn RgbToYuvStage(uint32_t from, uint32_t to, bool interlaced) {
  return ForRgbCode(from, [&](auto code) -> PictureConverterFn {
    constexpr uint32_t kFrom = decltype(code)::value;
    constexpr RgbKind kKind = KindOf(kFrom);
    switch (to) {
      case CF_YV12:
        return interlaced ? BitmapAdapted<RgbToYuv<kKind, CF_YV12, true>, kFrom, CF_YV12>
                          : BitmapAdapted<RgbToYuv<kKind, CF_YV12, false>, kFrom, CF_YV12>;
      case CF_YUV422P:
        if constexpr (kKind == RgbKind::k32 || kKind == RgbKind::k24) {
          return BitmapAdapted<RgbToYuv<kKind, CF_YUV422P, false>, kFrom, CF_YUV422P>;
        }
        return nullptr;
      case CF_YUV444P:
        return BitmapAdapted<RgbToYuv<kKind, CF_YUV444P, false>, kFrom, CF_YUV444P>;
      default:
        return nullptr;
    }
  });
}

}  // namespace kalem
