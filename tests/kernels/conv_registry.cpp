// The colour converter's row kernels: the SSE2 forms against the plain model of the vector
// arithmetic (levels 2 and 3), at every width, tails included. Level 1 has no vector forms.
#include <string>

#include "kalemdec/converter/internal/converter_kernels.h"
#include "tests/kernels/checker.h"

namespace kcheck {
namespace {

// Each kernel shape as a type of its own, so that its harness is this file's; the tag keeps
// shapes with the same signature apart.
template <class Fn, int Tag = 0>
struct Kernel {
  Fn fn;
  // Add compares the model and fast wrappers with this to find a choice without a form of its own.
  bool operator==(const Kernel& other) const { return fn == other.fn; }
  // Orders the pairs Add keeps as map keys. std::less gives a total order over function pointers,
  // which the built-in < does not promise.
  bool operator<(const Kernel& other) const { return std::less<Fn>{}(fn, other.fn); }
};
using YuvRow = Kernel<kalem::YuvRowFn>;
using SampleRow = Kernel<kalem::SampleRowFn>;
using RgbRow = Kernel<kalem::RgbRowFn, 1>;
using ScalePlane = Kernel<kalem::ScalePlaneFn>;
using RgbPair = Kernel<kalem::RgbPairFn>;

const kalem::ConverterKernels& Table(venc::KernelChoice c) {
  // Sse2 and Avx2 both ask for form 1, so for Avx2 Add finds the Sse2 form again and reports
  // nothing.
  return kalem::KernelsFor(c.level, c.isa == venc::Isa::Scalar ? 0 : 1);
}

// Widths of every kind: whole vector steps, tails, and a few pixels only.
int RandomWidth(Context& ctx, int index) {
  // Widths are even, as the chroma rows hold width / 2 samples: multiples of 16 from 16 to 192 in
  // every third case, otherwise 2 to 200.
  return index % 3 == 0 ? 16 * ctx.Uniform(1, 12) : 2 * ctx.Uniform(1, 100);
}

// Returns one of three buffers kept per thread. The next call with the same `which` overwrites or
// moves its contents, so inputs used together need different numbers.
std::vector<uint8_t>& Bytes(Context& ctx, int count, int index, int which) {
  static thread_local std::vector<uint8_t> buffers[3];
  std::vector<uint8_t>& bytes = buffers[which];
  bytes.assign(count, 0);
  // Indexes 0 to 4 of each eight take the pixel modes and 5 to 7 fall back to random, so with mode
  // 0 half of the cases are random.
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
    // The shifted index mixes the patterns of the planes: at i = 1, y is all 0, u all 255 and v
    // alternates 0 and 255.
    const uint8_t* u = Bytes(ctx, width / 2, i + 1, 1).data();
    const uint8_t* v = Bytes(ctx, width / 2, i + 2, 2).data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast).fn(y, u, v, out, width);
    };
    auto describe = [&] {
      return "width " + std::to_string(width) + "\n y: " + Dump(y, width) +
             "\n u: " + Dump(u, width / 2) + "\n v: " + Dump(v, width / 2);
    };
    // Where the model writes fewer than four bytes a pixel, the rest of the payload keeps the same
    // canaries in both outputs and compares equal.
    if (!SameResults<uint8_t>(ctx, 4 * width, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<SampleRow>::Check(SampleRow model, SampleRow fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // Halving lets odd counts through: 8 to 96 in steps of 8, or 1 to 100.
    const int count = RandomWidth(ctx, i) / 2;
    // Source and output both hold 2 * count bytes, enough for a kernel that turns two samples into
    // one as well as for one that does the reverse.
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

// 32-bit source pixels cover every kind's bytes; the output is 24-bit.
template <>
bool Harness<RgbRow>::Check(RgbRow model, RgbRow fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // No chroma rows here, so the halved width may be odd and goes down to a single pixel.
    const int width = RandomWidth(ctx, i) / 2;
    const uint8_t* src = Bytes(ctx, 4 * width, i, 0).data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast).fn(src, out, width);
    };
    auto describe = [&] {
      return "width " + std::to_string(width) + "\n src: " + Dump(src, 4 * width);
    };
    if (!SameResults<uint8_t>(ctx, 3 * width, call, describe)) return false;
  }
  return true;
}

// Any sizes, up and down; exactly the source plane, so a read past it is caught.
template <>
bool Harness<ScalePlane>::Check(ScalePlane model, ScalePlane fast, Context& ctx) {
  // A tenth of the cases, each a whole plane rather than a row: the default 100000 gives 10000.
  for (int i = 0; i < ctx.cases / 10; ++i) {
    // Even cases get an odd source height, up to 16 | 1 = 17, whose two fields differ in length:
    // 17 lines split into 9 and 8. The declarators are evaluated in order, so a seed repeats the
    // same sizes.
    const int sw = ctx.Uniform(1, 64), sh = ctx.Uniform(1, 16) | (i % 2 == 0 ? 1 : 0),
              dw = ctx.Uniform(1, 80), dh = ctx.Uniform(1, 20);
    const uint8_t* src = Bytes(ctx, sw * sh, i, 0).data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast).fn(src, out, sw, sh, dw, dh);
    };
    auto describe = [&] {
      return std::to_string(sw) + "x" + std::to_string(sh) + " to " + std::to_string(dw) + "x" +
             std::to_string(dh) + "\n src: " + Dump(src, sw * sh);
    };
    if (!SameResults<uint8_t>(ctx, dw * dh, call, describe)) return false;
  }
  return true;
}

// Two rows of 32-bit pixels (24-bit kernels read less of them); luma rows and chroma rows
// laid side by side in one output.
template <>
bool Harness<RgbPair>::Check(RgbPair model, RgbPair fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int width = RandomWidth(ctx, i);
    const uint8_t* row0 = Bytes(ctx, 4 * width, i, 0).data();
    const uint8_t* row1 = Bytes(ctx, 4 * width, i + 1, 1).data();
    // The four parts fill the 3 * width bytes without gaps: at width 16, luma rows at 0 and 16,
    // then chroma rows of 8 bytes at 32 and 40, ending at 48. This needs an even width.
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)
          .fn(row0, row1, out, out + width, out + 2 * width, out + 5 * width / 2, width);
    };
    auto describe = [&] {
      return "width " + std::to_string(width) + "\n row0: " + Dump(row0, 4 * width) +
             "\n row1: " + Dump(row1, 4 * width);
    };
    if (!SameResults<uint8_t>(ctx, 3 * width, call, describe)) return false;
  }
  return true;
}

// Typical calls: one 720-pixel row.
template <>
double Harness<YuvRow>::Time(YuvRow kernel, Context& ctx) {
  std::vector<uint8_t> out(4 * 720);
  // Index 0 gives random luma, 1 an all-zero U row and 2 an all-255 V row.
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

template <>
double Harness<RgbRow>::Time(RgbRow kernel, Context& ctx) {
  std::vector<uint8_t> out(3 * 720);
  const uint8_t* src = Bytes(ctx, 4 * 720, 0, 0).data();
  return NanosecondsPerCall([&] { kernel.fn(src, out.data(), 720); });
}
template <>
double Harness<ScalePlane>::Time(ScalePlane kernel, Context& ctx) {
  // Times a whole plane reduced from 720 x 576 to 352 x 288, not a single row, so its figure does
  // not compare with those of the row kernels.
  std::vector<uint8_t> out(352 * 288);
  const uint8_t* src = Bytes(ctx, 720 * 576, 0, 0).data();
  return NanosecondsPerCall([&] { kernel.fn(src, out.data(), 720, 576, 352, 288); });
}
template <>
double Harness<RgbPair>::Time(RgbPair kernel, Context& ctx) {
  std::vector<uint8_t> out(3 * 720);
  // row0 is random and row1 all zeros, from indexes 0 and 1.
  const std::vector<uint8_t> row0 = Bytes(ctx, 4 * 720, 0, 0), row1 = Bytes(ctx, 4 * 720, 1, 1);
  return NanosecondsPerCall([&] {
    kernel.fn(row0.data(), row1.data(), out.data(), out.data() + 720, out.data() + 1440,
              out.data() + 1800, 720);
  });
}

// Stays below the harnesses: a specialisation must be declared before the Add that uses it, or the
// program is ill-formed.
void RegisterConverterKernels() {
  using venc::KernelChoice;
  // Each lambda captures nothing, which is what lets it convert to the plain function pointer Add
  // takes.
  Add<YuvRow>("conv.pack_yuy2", [](KernelChoice c) { return YuvRow{Table(c).packYuy2}; });
  Add<YuvRow>("conv.pack_uyvy", [](KernelChoice c) { return YuvRow{Table(c).packUyvy}; });
  Add<YuvRow>("conv.pack411_yuy2", [](KernelChoice c) { return YuvRow{Table(c).pack411Yuy2}; });
  Add<YuvRow>("conv.pack411_uyvy", [](KernelChoice c) { return YuvRow{Table(c).pack411Uyvy}; });
  // Name and index must be kept in step by hand. Model and fast come from the same entry, so a
  // wrong index could still pass, under the wrong name.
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
  Add<RgbRow>("conv.rgb32_to_24", [](KernelChoice c) { return RgbRow{Table(c).rgb32To24}; });
  Add<RgbRow>("conv.rgb565_to_24", [](KernelChoice c) { return RgbRow{Table(c).rgb565To24}; });
  Add<RgbRow>("conv.rgb555_to_24", [](KernelChoice c) { return RgbRow{Table(c).rgb555To24}; });
  Add<ScalePlane>("conv.scale_plane",
                  [](KernelChoice c) { return ScalePlane{Table(c).scalePlane}; });
  Add<ScalePlane>("conv.scale_one_field",
                  [](KernelChoice c) { return ScalePlane{Table(c).scalePlaneOneField}; });
  Add<ScalePlane>("conv.scale_fields",
                  [](KernelChoice c) { return ScalePlane{Table(c).scalePlaneFields}; });
  Add<RgbPair>("conv.rgb32_to_420", [](KernelChoice c) { return RgbPair{Table(c).rgb32To420}; });
  Add<RgbPair>("conv.rgb24_to_420", [](KernelChoice c) { return RgbPair{Table(c).rgb24To420}; });
}

}  // namespace kcheck
