// The MPEG-4 encoder component's horizontal scalers: halving and 720 to 320, plain against
// their vector forms. The 720-to-352 step is the resizer's decimation (image.*).
#include <string>
#include <vector>

#include "quintaloom/internal/frame_kernels.h"
#include "tests/kernels/checker.h"

using quint::HalveFn;
using quint::Scale320Fn;

namespace kcheck {
namespace {

// Exactly `count` bytes, so a sanitizer build catches a read past them.
std::vector<uint8_t> Lines(Context& ctx, int count, int mode) {
  std::vector<uint8_t> bytes(count);
  // Wrapping the mode lets the checks pass their case number directly.
  FillPixels(ctx, bytes.data(), count, mode % kPixelModes);
  return bytes;
}

}  // namespace

// This HalveFn takes four arguments where osd::HalveFn takes seven, so the two are separate
// specialisations of Harness despite the shared name.
template <>
bool Harness<HalveFn>::Check(HalveFn model, HalveFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // The width counts output bytes per line, 32 to 704 in steps of 32, and the source line is
    // twice as long.
    const int width = 32 * ctx.Uniform(1, 22), lines = ctx.Uniform(1, 2);
    const std::vector<uint8_t> src = Lines(ctx, 2 * width * lines, i);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src.data(), out, width, lines);
    };
    auto describe = [&] {
      return "width " + std::to_string(width) + " lines " + std::to_string(lines) +
             "\n src: " + Dump(src.data(), static_cast<int>(src.size()));
    };
    if (!SameResults<uint8_t>(ctx, width * lines, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<Scale320Fn>::Check(Scale320Fn model, Scale320Fn fast, Context& ctx) {
  // The lower bound of 1 keeps a small run from testing nothing: 1000 cases become 125, and 5
  // become 1 instead of 0.
  const int cases = ctx.cases / 8 > 0 ? ctx.cases / 8 : 1;  // a case is a whole 720 line
  for (int i = 0; i < cases; ++i) {
    const int lines = ctx.Uniform(1, 2);
    const std::vector<uint8_t> src = Lines(ctx, 1440 * lines, i);
    // 1440 and 640 are the line strides, equal to the line lengths of 720 and 320 pixels at two
    // bytes each. With two lines the output is therefore 1280 bytes without gaps.
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src.data(), 1440, out, 640, lines);
    };
    auto describe = [&] {
      return "lines " + std::to_string(lines) +
             "\n src: " + Dump(src.data(), static_cast<int>(src.size()));
    };
    if (!SameResults<uint8_t>(ctx, 640 * lines, call, describe)) return false;
  }
  return true;
}

// Typical calls: one 640-pixel line halved, one 720-pixel line to 320.
template <>
double Harness<HalveFn>::Time(HalveFn fn, Context& ctx) {
  // Twice the 640 output bytes that the width argument asks for.
  const std::vector<uint8_t> src = Lines(ctx, 1280, 0);
  std::vector<uint8_t> out(640);
  return NanosecondsPerCall([&] { fn(src.data(), out.data(), 640, 1); });
}
template <>
double Harness<Scale320Fn>::Time(Scale320Fn fn, Context& ctx) {
  const std::vector<uint8_t> src = Lines(ctx, 1440, 0);
  std::vector<uint8_t> out(640);
  return NanosecondsPerCall([&] { fn(src.data(), 1440, out.data(), 640, 1); });
}

void RegisterQuintKernels() {
  using quint::FrameKernelsFor;
  using quint::QuintIsa;
  using venc::KernelChoice;
  // The component knows only plain and vector, so all choices above Scalar end in the same
  // request. It is static so that the lambdas below can use it without a capture.
  static constexpr auto isa = [](KernelChoice c) {
    return c.isa == venc::Isa::Scalar ? QuintIsa::Scalar : QuintIsa::Vector;
  };
  Add<HalveFn>("quint.halve", [](KernelChoice c) { return FrameKernelsFor(isa(c)).halve; });
  Add<Scale320Fn>("quint.scale_720_320",
                  [](KernelChoice c) { return FrameKernelsFor(isa(c)).scale320; });
}

}  // namespace kcheck
