// The board picture resizer's kernel table: harnesses and one line per role. The resizer has
// one level; its SSE2 forms serve every level and instruction set above plain.
#include <string>
#include <vector>

#include "board_control/image_scaling/image_kernels.h"
#include "tests/kernels/checker.h"

using boardimg::BlendLineFn;
using boardimg::DecimateFn;
using boardimg::ResampleLineFn;
using boardimg::ScaleFn;

namespace kcheck {
namespace {

// Exactly `count` source bytes, so a sanitizer build catches a read past them.
std::vector<uint8_t>& Source(Context& ctx, int count, int index) {
  // One buffer per thread serves every call, so the next call overwrites the bytes of the last and
  // may move them. A caller that needs two lines at once must copy the first.
  static thread_local std::vector<uint8_t> bytes;
  bytes.assign(count, 0);
  // The pattern follows the case number in cycles of eight, and a remainder with no pixel mode of
  // its own falls back to mode 0.
  FillPixels(ctx, bytes.data(), count, index % 8 < kPixelModes ? index % 8 : 0);
  return bytes;
}

// A plane line as the resizer resamples it: luma of a width or one chroma component of it.
struct LineCase {
  int srcCount = 0, dstCount = 0;
  uint32_t start = 0, step = 0;
  std::string Describe() const {
    return "srcCount " + std::to_string(srcCount) + " dstCount " + std::to_string(dstCount) +
           " start " + std::to_string(start) + " step " + std::to_string(step);
  }
};

// Widths are multiples of 16 from 16 to 720, halved for chroma to 8..360. The step comes from the
// undivided widths, so a chroma line steps exactly as the luma line it belongs to; only its start
// differs.
LineCase RandomLine(Context& ctx) {
  const int width = 16 * ctx.Uniform(1, 45), destination = 16 * ctx.Uniform(1, 45);
  const bool chroma = ctx.Uniform(0, 1) == 1;
  const int divisor = chroma ? 2 : 1;
  return {width / divisor, destination / divisor, chroma ? 0x4000u : 0x8000u,
          boardimg::ResizeStep(width, destination)};
}

}  // namespace

template <>
bool Harness<ResampleLineFn>::Check(ResampleLineFn model, ResampleLineFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const LineCase c = RandomLine(ctx);
    const uint8_t* src = Source(ctx, c.srcCount, i).data();
    // The flag picks which of the two kernels runs; both get the same source and arguments, so a
    // difference in output can only come from the kernel.
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src, c.srcCount, out, c.dstCount, c.start, c.step);
    };
    if (!SameResults<uint8_t>(ctx, c.dstCount, call,
                              [&] { return c.Describe() + "\n src: " + Dump(src, c.srcCount); })) {
      return false;
    }
  }
  return true;
}

template <>
bool Harness<BlendLineFn>::Check(BlendLineFn model, BlendLineFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int count = 32 * ctx.Uniform(1, 45);
    // Every fourth case pins the fraction to an end of its range: case 0 gives 0, case 4 gives
    // 32767, case 8 gives 0 again. Random draws alone would seldom hit either end.
    const int fraction = i % 4 == 0 ? (i % 8 == 0 ? 0 : 32767) : ctx.Uniform(0, 32767);
    // This has to be a copy, because the next Source call refills the shared buffer that b then
    // points into.
    const std::vector<uint8_t> a = Source(ctx, count, i);
    // Dividing the index by 3 pairs different patterns: case 10 asks for index 10 in a and 3 in b.
    const uint8_t* b = Source(ctx, count, i / 3).data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(a.data(), b, out, count, fraction);
    };
    auto describe = [&] {
      return "count " + std::to_string(count) + " fraction " + std::to_string(fraction) +
             "\n a: " + Dump(a.data(), count) + "\n b: " + Dump(b, count);
    };
    if (!SameResults<uint8_t>(ctx, count, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<DecimateFn>::Check(DecimateFn model, DecimateFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // Widths run from 48 to 720 and are always 16 more than a multiple of 32, so each line ends in
    // a part group that yields no output.
    const int width = 32 * ctx.Uniform(1, 22) + 16, lines = ctx.Uniform(1, 3);
    const int bytes = 2 * width * lines;
    const uint8_t* src = Source(ctx, bytes, i).data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src, width, out, lines);
    };
    auto describe = [&] {
      return "width " + std::to_string(width) + " lines " + std::to_string(lines) +
             "\n src: " + Dump(src, bytes);
    };
    // The integer division drops that part group: a width of 720 gives 22 * 32 = 704 output bytes
    // per line from 1440 source bytes.
    if (!SameResults<uint8_t>(ctx, width / 32 * 32 * lines, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<ScaleFn>::Check(ScaleFn model, ScaleFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int groups = ctx.Uniform(1, 45);
    // A group is 96 source bytes and 64 output bytes, a ratio of 3 to 2.
    const uint8_t* src = Source(ctx, 96 * groups, i).data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src, out, groups);
    };
    auto describe = [&] {
      return "groups " + std::to_string(groups) + "\n src: " + Dump(src, 96 * groups);
    };
    if (!SameResults<uint8_t>(ctx, 64 * groups, call, describe)) return false;
  }
  return true;
}

// Typical calls: one 720-pixel luma line to 352, one 704-pixel board line blended, and one
// 720-pixel line through each fixed-ratio kernel.
template <>
double Harness<ResampleLineFn>::Time(ResampleLineFn fn, Context& ctx) {
  std::vector<uint8_t> out(352);
  // The pointer stays good for the whole timing because nothing calls Source again before it ends.
  const uint8_t* src = Source(ctx, 720, 0).data();
  const uint32_t step = boardimg::ResizeStep(720, 352);
  return NanosecondsPerCall([&] { fn(src, 720, out.data(), 352, 0x8000, step); });
}
template <>
double Harness<BlendLineFn>::Time(BlendLineFn fn, Context& ctx) {
  // The copy keeps a apart from b, which points into the shared buffer.
  std::vector<uint8_t> a = Source(ctx, 704, 0), out(704);
  const uint8_t* b = Source(ctx, 704, 0).data();
  return NanosecondsPerCall([&] { fn(a.data(), b, out.data(), 704, 12345); });
}
template <>
double Harness<DecimateFn>::Time(DecimateFn fn, Context& ctx) {
  // 704 bytes are what one line of width 720 yields, as in Check.
  std::vector<uint8_t> out(704);
  const uint8_t* src = Source(ctx, 1440, 0).data();
  return NanosecondsPerCall([&] { fn(src, 720, out.data(), 1); });
}
template <>
double Harness<ScaleFn>::Time(ScaleFn fn, Context& ctx) {
  // 15 groups take 15 * 96 = 1440 bytes in and give 15 * 64 = 960 out.
  std::vector<uint8_t> out(960);
  const uint8_t* src = Source(ctx, 1440, 0).data();
  return NanosecondsPerCall([&] { fn(src, out.data(), 15); });
}

void RegisterImageKernels() {
  using boardimg::ImageIsa;
  using boardimg::ImageKernelsFor;
  using venc::KernelChoice;
  // Anything but Scalar maps to Sse2, so a higher choice gets the same kernels again. Being
  // static, it can be used by the lambdas below without a capture.
  static constexpr auto isa = [](KernelChoice c) {
    return c.isa == venc::Isa::Scalar ? ImageIsa::Scalar : ImageIsa::Sse2;
  };
  Add<ResampleLineFn>("image.resample_line",
                      [](KernelChoice c) { return ImageKernelsFor(isa(c)).resampleLine; });
  Add<BlendLineFn>("image.blend_line",
                   [](KernelChoice c) { return ImageKernelsFor(isa(c)).blendLine; });
  Add<DecimateFn>("image.decimate_720_352",
                  [](KernelChoice c) { return ImageKernelsFor(isa(c)).decimate; });
  Add<ScaleFn>("image.scale_720_480", [](KernelChoice c) { return ImageKernelsFor(isa(c)).scale; });
}

}  // namespace kcheck
