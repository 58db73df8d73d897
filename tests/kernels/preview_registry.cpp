// The preview's YUY2 line kernel: its SSE2 form stands against the plain one, with widths that
// leave part of a group over (those pixels stay untouched) and destination rows with gaps.
#include <string>
#include <vector>

#include "stream_components/preview/yuy2_kernels.h"
#include "tests/kernels/checker.h"

using preview::Groups422ToYuy2Fn;

namespace kcheck {

template <>
bool Harness<Groups422ToYuy2Fn>::Check(Groups422ToYuy2Fn model, Groups422ToYuy2Fn fast,
                                       Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const int width = i % 4 == 0 ? ctx.Uniform(1, 40) : 16 * ctx.Uniform(1, 45);
    const int rows = ctx.Uniform(1, 4), pitch = 2 * width + (i % 3 ? 0 : ctx.Uniform(1, 40));
    std::vector<uint8_t> src(2 * std::size_t(width) * rows);
    FillPixels(ctx, src.data(), int(src.size()), i % kPixelModes);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(src.data(), out, width, rows, pitch);
    };
    auto describe = [&] {
      return "width " + std::to_string(width) + " rows " + std::to_string(rows) + " pitch " +
             std::to_string(pitch) + "\n src: " + Dump(src.data(), int(src.size()));
    };
    if (!SameResults<uint8_t>(ctx, pitch * (rows - 1) + 2 * width, call, describe)) return false;
  }
  return true;
}

// A typical call: one 720 x 576 picture.
template <>
double Harness<Groups422ToYuy2Fn>::Time(Groups422ToYuy2Fn fn, Context& ctx) {
  std::vector<uint8_t> src(1440 * 576), out(1440 * 576);
  FillPixels(ctx, src.data(), int(src.size()), 0);
  return NanosecondsPerCall([&] { fn(src.data(), out.data(), 720, 576, 1440); });
}

void RegisterPreviewKernels() {
  using venc::KernelChoice;
  Add<Groups422ToYuy2Fn>("preview.yuy2_rows", [](KernelChoice c) {
    return preview::Groups422ToYuy2For(c.isa == venc::Isa::Scalar ? preview::PreviewIsa::Scalar
                                                                  : preview::PreviewIsa::Sse2);
  });
}

}  // namespace kcheck
