// The colour converter's row kernels: the SSE2 forms against the plain model of the vector
// arithmetic (levels 2 and 3), at every width, tails included. Level 1 has no vector forms.
#include <string>

#include "kalemdec/converter/converter_kernels.h"
#include "tests/kernels/checker.h"

namespace kcheck {
namespace {

// Each kernel shape as a type of its own, so that its harness is this file's.
template <class Fn>
struct Kernel {
  Fn fn;
  bool operator==(const Kernel& other) const { return fn == other.fn; }
  bool operator<(const Kernel& other) const { return std::less<Fn>{}(fn, other.fn); }
};
using YuvRow = Kernel<kalem::YuvRowFn>;
using SampleRow = Kernel<kalem::SampleRowFn>;

const kalem::ConverterKernels& Table(venc::KernelChoice c) {
  return kalem::KernelsFor(c.level, c.isa == venc::Isa::Scalar ? 0 : 1);
}

// Widths of every kind: whole vector steps, tails, and a few pixels only.
int RandomWidth(Context& ctx, int index) {
  return index % 3 == 0 ? 16 * ctx.Uniform(1, 12) : 2 * ctx.Uniform(1, 100);
}

std::vector<uint8_t>& Bytes(Context& ctx, int count, int index, int which) {
  static thread_local std::vector<uint8_t> buffers[3];
  std::vector<uint8_t>& bytes = buffers[which];
  bytes.assign(count, 0);
  FillPixels(ctx, bytes.data(), count, index % 8 < kPixelModes ? index % 8 : 0);
  return bytes;
}

}  // namespace

// Output sized for the widest row (four bytes a pixel): a form that writes more than its
// model differs from it, one that writes past the widest row hits the canaries.
template <>
bool Harness<YuvRow>::Check(YuvRow model, YuvRow fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int width = RandomWidth(ctx, i);
    const uint8_t* y = Bytes(ctx, width, i, 0).data();
    const uint8_t* u = Bytes(ctx, width / 2, i + 1, 1).data();
    const uint8_t* v = Bytes(ctx, width / 2, i + 2, 2).data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast).fn(y, u, v, out, width);
    };
    auto describe = [&] {
      return "width " + std::to_string(width) + "\n y: " + Dump(y, width) +
             "\n u: " + Dump(u, width / 2) + "\n v: " + Dump(v, width / 2);
    };
    if (!SameResults<uint8_t>(ctx, 4 * width, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<SampleRow>::Check(SampleRow model, SampleRow fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int count = RandomWidth(ctx, i) / 2;
    const uint8_t* src = Bytes(ctx, 2 * count, i, 0).data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast).fn(src, out, count);
    };
    auto describe = [&] {
      return "count " + std::to_string(count) + "\n src: " + Dump(src, 2 * count);
    };
    if (!SameResults<uint8_t>(ctx, 2 * count, call, describe)) return false;
  }
  return true;
}

// Typical calls: one 720-pixel row.
template <>
double Harness<YuvRow>::Time(YuvRow kernel, Context& ctx) {
  std::vector<uint8_t> out(4 * 720);
  const std::vector<uint8_t> y = Bytes(ctx, 720, 0, 0), u = Bytes(ctx, 360, 1, 1),
                             v = Bytes(ctx, 360, 2, 2);
  return NanosecondsPerCall([&] { kernel.fn(y.data(), u.data(), v.data(), out.data(), 720); });
}
template <>
double Harness<SampleRow>::Time(SampleRow kernel, Context& ctx) {
  std::vector<uint8_t> out(1440);
  const uint8_t* src = Bytes(ctx, 1440, 0, 0).data();
  return NanosecondsPerCall([&] { kernel.fn(src, out.data(), 720); });
}

void RegisterConverterKernels() {
  using venc::KernelChoice;
  Add<YuvRow>("conv.pack_yuy2", [](KernelChoice c) { return YuvRow{Table(c).packYuy2}; });
  Add<YuvRow>("conv.pack_uyvy", [](KernelChoice c) { return YuvRow{Table(c).packUyvy}; });
  Add<YuvRow>("conv.pack411_yuy2", [](KernelChoice c) { return YuvRow{Table(c).pack411Yuy2}; });
  Add<YuvRow>("conv.pack411_uyvy", [](KernelChoice c) { return YuvRow{Table(c).pack411Uyvy}; });
  Add<YuvRow>("conv.rgb555", [](KernelChoice c) { return YuvRow{Table(c).rgbPairs[0]}; });
  Add<YuvRow>("conv.rgb565", [](KernelChoice c) { return YuvRow{Table(c).rgbPairs[1]}; });
  Add<YuvRow>("conv.rgb24", [](KernelChoice c) { return YuvRow{Table(c).rgbPairs[2]}; });
  Add<YuvRow>("conv.rgb32", [](KernelChoice c) { return YuvRow{Table(c).rgbPairs[3]}; });
  Add<YuvRow>("conv.rgb555_411", [](KernelChoice c) { return YuvRow{Table(c).rgb411[0]}; });
  Add<YuvRow>("conv.rgb565_411", [](KernelChoice c) { return YuvRow{Table(c).rgb411[1]}; });
  Add<YuvRow>("conv.rgb24_411", [](KernelChoice c) { return YuvRow{Table(c).rgb411[2]}; });
  Add<YuvRow>("conv.rgb32_411", [](KernelChoice c) { return YuvRow{Table(c).rgb411[3]}; });
  Add<YuvRow>("conv.rgb555_double", [](KernelChoice c) { return YuvRow{Table(c).rgbDouble[0]}; });
  Add<YuvRow>("conv.rgb565_double", [](KernelChoice c) { return YuvRow{Table(c).rgbDouble[1]}; });
  Add<YuvRow>("conv.rgb24_double", [](KernelChoice c) { return YuvRow{Table(c).rgbDouble[2]}; });
  Add<YuvRow>("conv.rgb32_double", [](KernelChoice c) { return YuvRow{Table(c).rgbDouble[3]}; });
  Add<SampleRow>("conv.half_row", [](KernelChoice c) { return SampleRow{Table(c).halfRow}; });
  Add<SampleRow>("conv.double_samples",
                 [](KernelChoice c) { return SampleRow{Table(c).doubleSamples}; });
}

}  // namespace kcheck
