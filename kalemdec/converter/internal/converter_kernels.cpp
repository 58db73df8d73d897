/*
 * Binds the row templates into two constant tables of function pointers and picks a table by
 * processor class. One table converts colours in double precision, the other in fixed point;
 * packing, doubling and repacking run the same code in both. The plain table has null plane
 * scalers and RGB pair rows, so a caller must not call those through it.
 */
#include "kalemdec/converter/internal/converter_kernels.h"

namespace kalem {
namespace {

// The row template has a trailing `from` parameter, so its address does not fit the table's
// pointer type; the wrapper drops it and starts at pixel 0.
template <int Index, RowChroma Chroma, bool Fixed>
void Rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  RgbRow<Index, Chroma, Fixed>(y, u, v, dst, width);
}

template <bool Yuy2, int ChromaShift>
void Pack(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width) {
  PackRow<Yuy2, ChromaShift>(y, u, v, dst, width);
}

template <int Phase>
void Half(const uint8_t* src, uint8_t* dst, int count) {
  HalfRow<Phase>(src, dst, count);
}

void Double(const uint8_t* src, uint8_t* dst, int count) { DoubleSamples(src, dst, count); }

template <RgbKind Kind>
void Repack(const uint8_t* src, uint8_t* dst, int width) {
  RepackTo24<Kind>(src, dst, width);
}

template <RgbKind Kind>
void RgbPair(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* u,
             uint8_t* v, int width) {
  RgbPairModel<Kind>(row0, row1, y0, y1, u, v, width);
}

template <bool Fixed>
constexpr ConverterKernels Table(SampleRowFn halfRow) {
  using C = RowChroma;
  // Filled by position: neighbours share a type, so two swapped entries would still compile.
  return {Pack<true, 1>,
          Pack<false, 1>,
          Pack<true, 2>,
          Pack<false, 2>,
          {Rgb<0, C::kPairs, Fixed>, Rgb<1, C::kPairs, Fixed>, Rgb<2, C::kPairs, Fixed>,
           Rgb<3, C::kPairs, Fixed>},
          {Rgb<0, C::kFours, Fixed>, Rgb<1, C::kFours, Fixed>, Rgb<2, C::kFours, Fixed>,
           Rgb<3, C::kFours, Fixed>},
          {Rgb<0, C::kDouble, Fixed>, Rgb<1, C::kDouble, Fixed>, Rgb<2, C::kDouble, Fixed>,
           Rgb<3, C::kDouble, Fixed>},
          halfRow,
          Double,
          Repack<RgbKind::k32>,
          Repack<RgbKind::k565>,
          Repack<RgbKind::k555>,
          Fixed ? ScalePlaneModel<ScaleMode::kProgressive> : nullptr,
          Fixed ? ScalePlaneModel<ScaleMode::kOneField> : nullptr,
          Fixed ? ScalePlaneModel<ScaleMode::kFields> : nullptr,
          Fixed ? RgbPair<RgbKind::k32> : nullptr,
          Fixed ? RgbPair<RgbKind::k24> : nullptr};
}

constexpr ConverterKernels kPlain = Table<false>(Half<0>);
constexpr ConverterKernels kModel = Table<true>(Half<1>);

}  // namespace

void DoubleSamples(const uint8_t* src, uint8_t* dst, int count, int from) {
  for (int i = from; i < count; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
}

void ScaleRowModel(const uint8_t* row, const uint8_t* below, int fy, uint8_t* dst, int sw, int dw) {
  const uint32_t xstep = static_cast<uint32_t>(sw) * 128 / dw;
  for (int c = 0; c < dw; ++c) {
    const uint32_t xpos = c * xstep;
    const int x = static_cast<int>(xpos >> 7);
    // The last source column stands alone, so row[x + 1] is never read past the row's end.
    const int fx = x >= sw - 1 ? 0 : static_cast<int>(xpos & 127);
    const int right = fx == 0 ? x : x + 1;
    // The weights add up to 2^14, removed by the shifts of 9 and 5. With sw 4, dw 8 and c 3, xpos
    // is 192, so x is 1 and fx is 64: columns 1 and 2 count equally.
    const int w00 = (128 - fx) * (128 - fy), w01 = fx * (128 - fy);
    const int w10 = (128 - fx) * fy, w11 = fx * fy;
    // Each product is truncated before the sum; one shift after it would give other bytes.
    const int sum = ((w00 * row[x]) >> 9) + ((w01 * row[right]) >> 9) + ((w10 * below[x]) >> 9) +
                    ((w11 * below[right]) >> 9);
    dst[c] = static_cast<uint8_t>(sum >> 5);
  }
}

const ConverterKernels& PlainKernels() { return kPlain; }
const ConverterKernels& ModelKernels() { return kModel; }

const ConverterKernels& KernelsFor(int cpuClass, int isa) {
  if (cpuClass < 2) return kPlain;
  return isa == 1 ? Sse2Kernels() : kModel;
}

}  // namespace kalem
