// Nanoseconds per pixel of blending a picture into frames (alpha 0, 255 and mixed; 720 x 576
// and 352 x 288; plain and SSE2 kernels), and microseconds to draw a line of text on the
// OSD control's canvas and deliver it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "com/ptr.h"
#include "host/tests/host_registry.h"
#include "stream_components/internal/osd_blender.h"
#include "stream_components/internal/osd_canvas.h"
#include "stream_components/osd_control.h"

namespace {

// Alpha 0, 255, or random values (mostly mixed pairs).
std::vector<std::uint8_t> Picture(int alphaKind) {
  std::vector<std::uint8_t> picture(osd::kPictureBytes);
  std::mt19937 rng(3);
  for (auto& b : picture) b = static_cast<std::uint8_t>(rng());
  if (alphaKind < 2) {
    std::fill(picture.begin() + osd::kAlphaOffset, picture.end(), alphaKind ? 255 : 0);
  }
  return picture;
}

// Arguments: alpha kind (0, 255, mixed), frame width (720 or 352), form (0 plain, 1 SSE2).
void Blend(benchmark::State& state) {
  const int width = static_cast<int>(state.range(1)), height = width == 720 ? 576 : 288;
  osd::OverlayBlender blender(osd::OsdKernelsFor(static_cast<osd::OsdIsa>(state.range(2))));
  const std::vector<std::uint8_t> picture = Picture(static_cast<int>(state.range(0)));
  blender.TakePicture(picture.data(), picture.size(), 720);
  std::vector<std::uint8_t> frame(2 * width * height, 128);
  for (auto _ : state) blender.Blend(frame.data(), frame.size(), width, height);
  benchmark::DoNotOptimize(frame.data());
  state.counters["ns/pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * width * height,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Blend)
    ->ArgNames({"alpha", "width", "sse2"})
    ->ArgsProduct({{0, 1, 2}, {720, 352}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void DrawAndDeliverText(benchmark::State& state) {
  HostObjectsRegistry registry;
  Kr4ComPtr<IBaseComponent> component;
  Kr4CreateComObject<CKrOsdControl>(nullptr, IID_IBaseComponent,
                                    reinterpret_cast<void**>(&component));
  if (FAILED(registry.Result()) || !component || FAILED(component->Initialize(nullptr))) {
    state.SkipWithError("no OSD control");
    return;
  }
  auto* osd = static_cast<CKrOsdControl*>(component.Get());
  for (auto _ : state) {
    osd->DrawText(40, 500, "Channel 1 - 12:34:56 - On-screen display", 0xFFFFFF, 0x202020, 255,
                  128);
    osd->UpdateOsd();
  }
  component->UnInitialize(nullptr);
}
BENCHMARK(DrawAndDeliverText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
