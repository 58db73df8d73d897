// The still-image kernel table: harnesses and one line per role. The table has one level; its
// SSE2 and AVX2 forms each stand against the plain form.
#include <cstdlib>
#include <string>
#include <vector>

#include "stream_components/still_image/still_kernels.h"
#include "tests/kernels/checker.h"

using stillimg::BlendRowsFn;
using stillimg::HalveRowFn;
using stillimg::RowsFn;
using stillimg::SmoothRowsFn;

namespace kcheck {
namespace {

// Exactly `count` source bytes, so a sanitizer build catches a read past them.
std::vector<uint8_t> Source(Context& ctx, int count, int index) {
  // Each call returns its own vector, so a check can hold two or three rows at the same time.
  std::vector<uint8_t> bytes(count);
  FillPixels(ctx, bytes.data(), count, index % 8 < kPixelModes ? index % 8 : 0);
  return bytes;
}

// Callers put a leading space in the name of every value after the first, so the parts join into
// one line such as "width 16 rows 3".
std::string Count(const char* name, int value) {
  return std::string(name) + " " + std::to_string(value);
}

}  // namespace

// A few rows, top-down or bottom-up, sometimes with a gap between the rows.
template <>
bool Harness<RowsFn>::Check(RowsFn model, RowsFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int width = 16 * ctx.Uniform(1, 45), rows = ctx.Uniform(1, 3);
    // The stride counts pixels. Odd cases go bottom-up with a negative stride, and every third
    // case adds a gap of 1 to 9 pixels, so case 0 has a gap top-down and case 3 has one bottom-up.
    const int stride = (i % 2 ? -1 : 1) * (width + (i % 3 == 0 ? ctx.Uniform(1, 9) : 0));
    // The span reaches from the lowest byte of the picture to the end of its last row, at three
    // bytes per pixel and with no gap after that row. Width 16, 3 rows and stride -20 give 3 * (40
    // + 16) = 168.
    const int bytes = 2 * width * rows, span = 3 * (std::abs(stride) * (rows - 1) + width);
    const std::vector<uint8_t> src = Source(ctx, bytes, i);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      // A bottom-up picture starts at its highest row, so that the negative stride stays inside
      // the buffer. In the example above the rows begin at 168 - 48 = 120, then 60, then 0.
      uint8_t* first = stride < 0 ? out + span - 3 * width : out;
      (isModel ? model : fast)(src.data(), first, width, rows, stride);
    };
    auto describe = [&] {
      return Count("width", width) + Count(" rows", rows) + Count(" stride", stride) +
             "\n src: " + Dump(src.data(), bytes);
    };
    // The whole span is compared, gaps included, so a write between the rows counts as a
    // difference too.
    if (!SameResults<uint8_t>(ctx, span, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<HalveRowFn>::Check(HalveRowFn model, HalveRowFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // A quarter of the cases are at most 24 pixels wide, where little or no work fits a vector
    // loop. The minimum of 2 is the smallest width that gives an output pixel.
    const int width = i % 4 == 0 ? ctx.Uniform(2, 24) : ctx.Uniform(2, 1440);
    const std::vector<uint8_t> src = Source(ctx, 3 * width, i);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src.data(), width, out);
    };
    auto describe = [&] {
      return Count("width", width) + "\n src: " + Dump(src.data(), 3 * width);
    };
    // An odd last pixel yields nothing: width 7 gives 3 pixels, or 9 bytes.
    if (!SameResults<uint8_t>(ctx, 3 * (width / 2), call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<SmoothRowsFn>::Check(SmoothRowsFn model, SmoothRowsFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // Counts are not rounded to a vector size, so the leftover bytes at the end of a row are
    // tested as well. Every fourth case is 40 bytes or fewer; 2160 is a 720-pixel row of three
    // bytes each.
    const int count = i % 4 == 0 ? ctx.Uniform(1, 40) : ctx.Uniform(1, 2160);
    // The divisors mix the patterns of the three rows: case 5 asks for indexes 5, 2 and 1.
    const std::vector<uint8_t> a = Source(ctx, count, i), b = Source(ctx, count, i / 2),
                               c = Source(ctx, count, i / 3);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(a.data(), b.data(), c.data(), out, std::size_t(count));
    };
    auto describe = [&] {
      return Count("count", count) + "\n a: " + Dump(a.data(), count) +
             "\n b: " + Dump(b.data(), count) + "\n c: " + Dump(c.data(), count);
    };
    if (!SameResults<uint8_t>(ctx, count, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<BlendRowsFn>::Check(BlendRowsFn model, BlendRowsFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int count = i % 4 == 0 ? ctx.Uniform(1, 40) : ctx.Uniform(1, 2160);
    // Case 0 takes the fraction 0 and case 4 takes 32767, the two ends; those are also the cases
    // with short rows.
    const int fraction = i % 4 == 0 ? (i % 8 == 0 ? 0 : 32767) : ctx.Uniform(0, 32767);
    const std::vector<uint8_t> a = Source(ctx, count, i), b = Source(ctx, count, i / 3);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(a.data(), b.data(), out, std::size_t(count), fraction);
    };
    auto describe = [&] {
      return Count("count", count) + Count(" fraction", fraction) +
             "\n a: " + Dump(a.data(), count) + "\n b: " + Dump(b.data(), count);
    };
    if (!SameResults<uint8_t>(ctx, count, call, describe)) return false;
  }
  return true;
}

// Typical calls: one 720-pixel line converted, halved, smoothed and blended.
template <>
double Harness<RowsFn>::Time(RowsFn fn, Context& ctx) {
  // Two source bytes and three output bytes per pixel. With a single row the stride of 720 is
  // never stepped over.
  std::vector<uint8_t> src = Source(ctx, 1440, 0), out(2160);
  return NanosecondsPerCall([&] { fn(src.data(), out.data(), 720, 1, 720); });
}
template <>
double Harness<HalveRowFn>::Time(HalveRowFn fn, Context& ctx) {
  // 720 pixels of three bytes shrink to 360 pixels, 1080 bytes.
  std::vector<uint8_t> src = Source(ctx, 2160, 0), out(1080);
  return NanosecondsPerCall([&] { fn(src.data(), 720, out.data()); });
}
template <>
double Harness<SmoothRowsFn>::Time(SmoothRowsFn fn, Context& ctx) {
  // One row serves as all three inputs, which are only read; the output has its own buffer.
  std::vector<uint8_t> a = Source(ctx, 2160, 0), out(2160);
  return NanosecondsPerCall([&] { fn(a.data(), a.data(), a.data(), out.data(), 2160u); });
}
template <>
double Harness<BlendRowsFn>::Time(BlendRowsFn fn, Context& ctx) {
  std::vector<uint8_t> a = Source(ctx, 2160, 0), out(2160);
  return NanosecondsPerCall([&] { fn(a.data(), a.data(), out.data(), 2160u, 12345); });
}

void RegisterStillImageKernels() {
  using stillimg::StillIsa;
  using stillimg::StillKernelsFor;
  using venc::KernelChoice;
  // Unlike a two-way choice, this tells SSE2 apart from the rest: whatever is neither Scalar nor
  // Sse2 gets Avx2. A new level in venc::Isa would therefore land on Avx2 without a word.
  static constexpr auto isa = [](KernelChoice c) {
    return c.isa == venc::Isa::Scalar ? StillIsa::Scalar
           : c.isa == venc::Isa::Sse2 ? StillIsa::Sse2
                                      : StillIsa::Avx2;
  };
  // The colour and grey roles have the same function type, so one Check and one Time serve both,
  // and only the table member differs.
  Add<RowsFn>("still.rgb_rows", [](KernelChoice c) { return StillKernelsFor(isa(c)).rgbRows; });
  Add<RowsFn>("still.grey_rows", [](KernelChoice c) { return StillKernelsFor(isa(c)).greyRows; });
  Add<HalveRowFn>("still.halve_row",
                  [](KernelChoice c) { return StillKernelsFor(isa(c)).halveRow; });
  Add<SmoothRowsFn>("still.smooth_rows",
                    [](KernelChoice c) { return StillKernelsFor(isa(c)).smoothRows; });
  Add<BlendRowsFn>("still.blend_rows",
                   [](KernelChoice c) { return StillKernelsFor(isa(c)).blendRows; });
}

}  // namespace kcheck
