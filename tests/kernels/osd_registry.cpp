// The OSD applicator's line kernels: split, halve and blend, each plain against SSE2.
#include <string>
#include <vector>

#include "stream_components/internal/osd_kernels.h"
#include "tests/kernels/checker.h"

using osd::BlendFn;
using osd::HalveFn;
using osd::SplitFn;

namespace kcheck {
namespace {

// Exactly `count` bytes, so a sanitizer build catches a read past them.
std::vector<uint8_t> Bytes(Context& ctx, int count, int mode) {
  std::vector<uint8_t> bytes(count);
  // The remainder lets callers pass a bare case number and step through the pixel modes in turn.
  FillPixels(ctx, bytes.data(), count, mode % kPixelModes);
  return bytes;
}

// Alpha pairs that are both 255, both 0 or anything, so every blending rule is met.
std::vector<uint8_t> Alphas(Context& ctx, int count) {
  std::vector<uint8_t> alpha = Bytes(ctx, count, 0);
  // The loop takes whole pairs, so the last byte of an odd count would keep its filled value.
  for (int i = 0; i + 1 < count; i += 2) {
    const int kind = ctx.Uniform(0, 3);
    // Kind 0 clears the pair and kind 1 sets it to 255; kinds 2 and 3 leave the filled bytes. Pure
    // random bytes would rarely make both alphas of a pair 0 or 255 together.
    if (kind < 2) alpha[i] = alpha[i + 1] = kind == 0 ? 0 : 255;
  }
  return alpha;
}

}  // namespace

// The three planes of one case go one after another into the single output.
template <>
bool Harness<SplitFn>::Check(SplitFn model, SplitFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // The width is even, from 2 to 720, so the chroma width is exactly half of it and the planes
    // fill the output without a gap.
    const int width = ctx.Uniform(1, 360) * 2, lines = ctx.Uniform(1, 2);
    const std::vector<uint8_t> src = Bytes(ctx, 2 * width * lines, i);
    const int chroma = width / 2, plane = width * lines;
    // Luma starts at 0, the second plane at width * lines and the third half a plane later. With
    // width 720 and 2 lines that is 0, 1440 and 2160, ending at 2880, which is the 2 * plane bytes
    // compared below.
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src.data(), width, lines, 2 * width, out, width, out + plane,
                               out + plane + chroma * lines, chroma);
    };
    auto describe = [&] {
      return "width " + std::to_string(width) + " lines " + std::to_string(lines) +
             "\n src: " + Dump(src.data(), static_cast<int>(src.size()));
    };
    if (!SameResults<uint8_t>(ctx, 2 * plane, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<HalveFn>::Check(HalveFn model, HalveFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // The source may be up to 16 samples longer than the output needs, so the kernel must stop at
    // outWidth and not at the end of the source. An outWidth of 360 goes with 720 to 736 source
    // samples.
    const int outWidth = ctx.Uniform(1, 360), srcWidth = 2 * outWidth + ctx.Uniform(0, 16);
    const int lines = ctx.Uniform(1, 2);
    const std::vector<uint8_t> src = Bytes(ctx, srcWidth * lines, i);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src.data(), srcWidth, outWidth, lines, srcWidth, out, outWidth);
    };
    auto describe = [&] {
      return "srcWidth " + std::to_string(srcWidth) + " outWidth " + std::to_string(outWidth) +
             " lines " + std::to_string(lines) +
             "\n src: " + Dump(src.data(), static_cast<int>(src.size()));
    };
    // The output stride equals outWidth, so the rows lie close together and no gap bytes enter the
    // comparison.
    if (!SameResults<uint8_t>(ctx, outWidth * lines, call, describe)) return false;
  }
  return true;
}

template <>
bool Harness<BlendFn>::Check(BlendFn model, BlendFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // A group is 16 pixels: 32 bytes of frame, 16 of y and alpha, and 8 of each chroma plane. 45
    // groups make a 720-pixel line.
    const int groups = ctx.Uniform(1, 45), pixels = 16 * groups;
    const std::vector<uint8_t> frame = Bytes(ctx, 2 * pixels, i);
    // The different divisors let the pattern of each plane change at its own pace, so the planes
    // meet in many combinations instead of all sharing one mode.
    const std::vector<uint8_t> y = Bytes(ctx, pixels, i / 2), alpha = Alphas(ctx, pixels);
    const std::vector<uint8_t> cb = Bytes(ctx, pixels / 2, i / 3);
    const std::vector<uint8_t> cr = Bytes(ctx, pixels / 2, i / 4);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      // The kernel blends into the frame it is given, so each run must first get the untouched
      // frame. Without this copy the two kernels would start from different bytes.
      std::copy(frame.begin(), frame.end(), out);
      (isModel ? model : fast)(out, y.data(), cb.data(), cr.data(), alpha.data(), groups);
    };
    auto describe = [&] {
      return "groups " + std::to_string(groups) + "\n frame: " + Dump(frame.data(), 2 * pixels) +
             "\n y: " + Dump(y.data(), pixels) + "\n cb: " + Dump(cb.data(), pixels / 2) +
             "\n cr: " + Dump(cr.data(), pixels / 2) + "\n alpha: " + Dump(alpha.data(), pixels);
    };
    if (!SameResults<uint8_t>(ctx, 2 * pixels, call, describe)) return false;
  }
  return true;
}

// Typical calls: one 720-pixel picture line split, one 720-sample line halved, one 720-pixel
// frame line blended.
template <>
double Harness<SplitFn>::Time(SplitFn fn, Context& ctx) {
  const std::vector<uint8_t> src = Bytes(ctx, 1440, 0);
  std::vector<uint8_t> y(720), cb(360), cr(360);
  return NanosecondsPerCall(
      [&] { fn(src.data(), 720, 1, 1440, y.data(), 720, cb.data(), cr.data(), 360); });
}
template <>
double Harness<HalveFn>::Time(HalveFn fn, Context& ctx) {
  // The 352 outputs use 704 of the 720 samples, the largest surplus that Check draws.
  const std::vector<uint8_t> src = Bytes(ctx, 720, 0);
  std::vector<uint8_t> out(352);
  return NanosecondsPerCall([&] { fn(src.data(), 720, 352, 1, 720, out.data(), 352); });
}
template <>
double Harness<BlendFn>::Time(BlendFn fn, Context& ctx) {
  // Not const, because the kernel writes its result here; a repeated call blends onto what the
  // previous one left. The single c line stands in for both chroma planes, which are only read.
  std::vector<uint8_t> frame = Bytes(ctx, 1440, 0);
  const std::vector<uint8_t> y = Bytes(ctx, 720, 0), c = Bytes(ctx, 360, 0),
                             alpha = Alphas(ctx, 720);
  return NanosecondsPerCall(
      [&] { fn(frame.data(), y.data(), c.data(), c.data(), alpha.data(), 45); });
}

void RegisterOsdKernels() {
  using osd::OsdIsa;
  using osd::OsdKernelsFor;
  using venc::KernelChoice;
  // Every choice other than Scalar asks for the SSE2 table. The object is static so that the
  // lambdas below need no capture.
  static constexpr auto isa = [](KernelChoice c) {
    return c.isa == venc::Isa::Scalar ? OsdIsa::Scalar : OsdIsa::Sse2;
  };
  Add<SplitFn>("osd.split", [](KernelChoice c) { return OsdKernelsFor(isa(c)).split; });
  Add<HalveFn>("osd.halve", [](KernelChoice c) { return OsdKernelsFor(isa(c)).halve; });
  Add<BlendFn>("osd.blend", [](KernelChoice c) { return OsdKernelsFor(isa(c)).blend; });
}

}  // namespace kcheck
