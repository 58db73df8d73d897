/*
 * Builds two constant tables of row functions from shared templates and picks the table a
 * converter works with. Classes below 2 get the plain table; higher ones get the SSE2 table when
 * isa is 1 and the fixed-point model otherwise. The tables are fixed at compile time and hold no
 * changing state.
 */
#include "kalemdec/converter/converter_kernels.h"

namespace kalem {
namespace {

// The wrappers give each kernel a plain signature that fits a table slot; RgbRow itself also takes
// a starting pixel.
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

template <bool Fixed>
constexpr ConverterKernels Table(SampleRowFn halfRow) {
  using C = RowChroma;
  // Positional: entries of the same type could be swapped without a compile error.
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
          Double};
}

constexpr ConverterKernels kPlain = Table<false>(Half<0>);
// The model halves with phase 1, as the SSE2 table does, while the plain table uses phase 0.
constexpr ConverterKernels kModel = Table<true>(Half<1>);

}  // namespace

// A nonzero `from` lets a vector loop hand over its unfinished tail, with src and dst still
// pointing at the row's start.
void DoubleSamples(const uint8_t* src, uint8_t* dst, int count, int from) {
  for (int i = from; i < count; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
}

const ConverterKernels& PlainKernels() { return kPlain; }
const ConverterKernels& ModelKernels() { return kModel; }

const ConverterKernels& KernelsFor(int cpuClass, int isa) {
  if (cpuClass < 2) return kPlain;
  return isa == 1 ? Sse2Kernels() : kModel;
}

}  // namespace kalem
