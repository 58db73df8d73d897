// The MPEG-4 engine's capture conversions: the RGB and packed 4:2:2 row-pair kernels against the
// plain forms, with pair counts that leave a tail for the plain form and all eight coefficient
// sets.
#include <string>
#include <vector>

#include "mab/capture/internal/cap_convert_kernels.h"
#include "tests/kernels/checker.h"

using capconv::PackedRowPairFn;
using capconv::RgbRowPairFn;

namespace kcheck {
namespace {

int Pairs(Context& ctx, int i) { return i % 4 == 0 ? ctx.Uniform(1, 12) : ctx.Uniform(1, 400); }

// Luma of both rows into the first output, U then V into the second.
template <class Run>
bool CompareRowPair(Context& ctx, int pairs, int bytesPerPair, int mode, Run run,
                    const std::string& extra) {
  std::vector<uint8_t> upper(bytesPerPair * pairs), lower(bytesPerPair * pairs);
  FillPixels(ctx, upper.data(), int(upper.size()), mode);
  FillPixels(ctx, lower.data(), int(lower.size()), (mode + 1) % kPixelModes);
  auto call = [&](bool isModel, uint8_t* luma, uint8_t* chroma) {
    run(isModel, upper.data(), lower.data(), luma, luma + 2 * pairs, chroma, chroma + pairs);
  };
  auto describe = [&] {
    return "pairs " + std::to_string(pairs) + extra +
           "\n upper: " + Dump(upper.data(), int(upper.size())) +
           "\n lower: " + Dump(lower.data(), int(lower.size()));
  };
  return SameResults<uint8_t>(ctx, 4 * pairs, call, describe);
}

}  // namespace

template <>
bool Harness<RgbRowPairFn>::Check(RgbRowPairFn model, RgbRowPairFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int pairs = Pairs(ctx, i), set = i % 8, offset = set < 4 ? 16 : 0;
    auto run = [&](bool isModel, const uint8_t* up, const uint8_t* lo, uint8_t* y0, uint8_t* y1,
                   uint8_t* u, uint8_t* v) {
      (isModel ? model : fast)(up, lo, y0, y1, u, v, pairs, capconv::CoefficientSet(set), offset);
    };
    // The 32-bit form reads 8 bytes per pair; a 24-bit form would read 6.
    if (!CompareRowPair(ctx, pairs, 8, i % kPixelModes, run, " set " + std::to_string(set)))
      return false;
  }
  return true;
}

template <>
double Harness<RgbRowPairFn>::Time(RgbRowPairFn fn, Context& ctx) {
  std::vector<uint8_t> src(720 * 4 * 2), out(720 * 2);
  FillPixels(ctx, src.data(), int(src.size()), 0);
  return NanosecondsPerCall([&] {
    for (int row = 0; row < 288; ++row) {
      fn(src.data(), src.data() + 2880, out.data(), out.data() + 720, out.data() + 1440,
         out.data() + 1800, 360, capconv::CoefficientSet(0), 16);
    }
  });
}

template <>
bool Harness<PackedRowPairFn>::Check(PackedRowPairFn model, PackedRowPairFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int pairs = Pairs(ctx, i);
    auto run = [&](bool isModel, const uint8_t* up, const uint8_t* lo, uint8_t* y0, uint8_t* y1,
                   uint8_t* u,
                   uint8_t* v) { (isModel ? model : fast)(up, lo, y0, y1, u, v, pairs); };
    if (!CompareRowPair(ctx, pairs, 4, i % kPixelModes, run, "")) return false;
  }
  return true;
}

// A typical call: the row pairs of one 720 x 576 picture.
template <>
double Harness<PackedRowPairFn>::Time(PackedRowPairFn fn, Context& ctx) {
  std::vector<uint8_t> src(1440 * 2), out(720 * 2 + 720);
  FillPixels(ctx, src.data(), int(src.size()), 0);
  return NanosecondsPerCall([&] {
    for (int row = 0; row < 288; ++row) {
      fn(src.data(), src.data() + 1440, out.data(), out.data() + 720, out.data() + 1440,
         out.data() + 1800, 360);
    }
  });
}

namespace {

// The checker's Sse2 level is ours; its Avx2 stands for our best (SSE4.1) forms.
const capconv::CaptureKernels& KernelsFor(venc::KernelChoice c) {
  using capconv::CaptureIsa;
  const CaptureIsa isa = c.isa == venc::Isa::Scalar ? CaptureIsa::Scalar
                         : c.isa == venc::Isa::Sse2 ? CaptureIsa::Sse2
                                                    : CaptureIsa::Sse41;
  return capconv::CaptureKernelsFor(isa);
}

}  // namespace

void RegisterCaptureKernels() {
  Add<RgbRowPairFn>("capture.rgb32_rows", [](venc::KernelChoice c) { return KernelsFor(c).rgb32; });
  Add<PackedRowPairFn>("capture.yuy2_rows",
                       [](venc::KernelChoice c) { return KernelsFor(c).yuy2; });
  Add<PackedRowPairFn>("capture.uyvy_rows",
                       [](venc::KernelChoice c) { return KernelsFor(c).uyvy; });
}

}  // namespace kcheck
