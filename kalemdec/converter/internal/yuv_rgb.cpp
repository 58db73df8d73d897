// YUV pictures of codes 80, 81 and 87 into RGB rows (102-105) and bitmaps (97-100). A negative
// height writes source row 0 into the last destination row, turning the picture over.
#include <cstdlib>
#include <cstring>

#include "kalemdec/converter/internal/stage_routines.h"

namespace kalem {
namespace {

// 4:2:0 chroma row of source row r: by frame or by field.
template <uint32_t From, RgbForm F>
int ChromaRow(int r, int chromaRows) {
  if constexpr (From != CF_YV12) return r;
  if constexpr (F == RgbForm::kFields || F == RgbForm::kDoubleWidth) {
    return FieldChromaRow(r, chromaRows);
  }
  return r / 2;
}

template <int Index, uint32_t From, RgbForm F, bool PlainOnly>
void RgbStage(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
              int dp) {
  constexpr bool kDoubleWidth = F == RgbForm::kDoubleWidth;
  constexpr bool kDoubleHeight = F == RgbForm::kDoubleHeight;
  const int rows = std::abs(h);
  // w and h are the output size, but PlanesOf needs the source size, so a doubled axis is halved
  // first: 16 output pixels come from 8.
  const int sw = kDoubleWidth ? w / 2 : w, sh = kDoubleHeight ? rows / 2 : rows;
  const Planes<const uint8_t> s = PlanesOf(src, From, sw, sh, sp);
  const ConverterKernels& k = PlainOnly ? PlainKernels() : c.Kernels(sw, 8);
  // 4:2:0 and 4:2:2 share rgbPairs, since both have one chroma pair for two pixels along a row.
  const YuvRowFn convert = kDoubleWidth         ? k.rgbDouble[Index]
                           : From == CF_YUV411P ? k.rgb411[Index]
                                                : k.rgbPairs[Index];
  const int rowBytes = w * kRgbBytes[Index], stride = rowBytes + dp;
  auto line = [&](int q) { return dst + (h < 0 ? rows - 1 - q : q) * stride; };
  for (int r = 0; r < sh; ++r) {
    const int chroma = ChromaRow<From, F>(r, s.cRows) * s.cStride;
    uint8_t* out = line(kDoubleHeight ? 2 * r : r);
    convert(s.y + r * s.yStride, s.u + chroma, s.v + chroma, out, w);
    if (kDoubleHeight) std::memcpy(line(2 * r + 1), out, rowBytes);
  }
}

// A bitmap is stored bottom row first, so a picture that keeps its way up is written upwards.
template <int Index, uint32_t From, RgbForm F, bool PlainOnly>
void RgbBitmapStage(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
                    int) {
  int padding = 0;
  // This must run before the conversion: it sets the padding and returns where the pixels start.
  // The padding given by the caller is not used for a bitmap.
  uint8_t* pixels = WriteBitmapHeader(CF_RGB555_BMP + Index, w, h, &padding, dst);
  RgbStage<Index, From, F, PlainOnly>(c, src, pixels, w, -h, sp, padding);
}

template <uint32_t From, RgbForm F, bool PlainOnly = false>
PictureConverterFn Pick(int index, bool bitmap) {
  // Entries follow the order of the codes, 555, 565, 24 and 32 bits, and the same index picks the
  // kernel and the pixel size in RgbStage.
  static constexpr PictureConverterFn kBare[kRgbCodes] = {
      RgbStage<0, From, F, PlainOnly>, RgbStage<1, From, F, PlainOnly>,
      RgbStage<2, From, F, PlainOnly>, RgbStage<3, From, F, PlainOnly>};
  static constexpr PictureConverterFn kBitmap[kRgbCodes] = {
      RgbBitmapStage<0, From, F, PlainOnly>, RgbBitmapStage<1, From, F, PlainOnly>,
      RgbBitmapStage<2, From, F, PlainOnly>, RgbBitmapStage<3, From, F, PlainOnly>};
  return bitmap ? kBitmap[index] : kBare[index];
}

}  // namespace

PictureConverterFn YuvToRgb(uint32_t from, uint32_t to, RgbForm form, bool plainOnly) {
  const bool bitmap = to >= CF_RGB555_BMP && to <= CF_RGB32_BMP;
  if (!bitmap && (to < CF_RGB555 || to > CF_RGB32)) return nullptr;
  // Both ranges run in the same order, so bitmap code 99 and bare code 104 both become index 2.
  // Code 101, between them, has already given null.
  const int index = static_cast<int>(to - (bitmap ? CF_RGB555_BMP : CF_RGB555));
  if (from == CF_YV12) {
    switch (form) {
      case RgbForm::kFrames:
        return Pick<CF_YV12, RgbForm::kFrames>(index, bitmap);
      case RgbForm::kFields:
        return Pick<CF_YV12, RgbForm::kFields>(index, bitmap);
      case RgbForm::kDoubleWidth:
        return Pick<CF_YV12, RgbForm::kDoubleWidth>(index, bitmap);
      case RgbForm::kDoubleHeight:
        return Pick<CF_YV12, RgbForm::kDoubleHeight>(index, bitmap);
    }
  }
  // The field and doubling forms exist for 4:2:0 only. Below, plainOnly counts for 4:2:2 alone and
  // does not affect 4:1:1.
  if (form != RgbForm::kFrames) return nullptr;
  if (from == CF_YUV422P && plainOnly)
    return Pick<CF_YUV422P, RgbForm::kFrames, true>(index, bitmap);
  if (from == CF_YUV422P) return Pick<CF_YUV422P, RgbForm::kFrames>(index, bitmap);
  if (from == CF_YUV411P) return Pick<CF_YUV411P, RgbForm::kFrames>(index, bitmap);
  return nullptr;
}

}  // namespace kalem
