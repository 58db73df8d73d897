// Whole board pictures converted to the engine's planar frames, for each output size, with
// the plain and the vector kernels; items per second are frames per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "board_control/image_scaling/image_resizer.h"
#include "quintaloom/internal/frame_conversion.h"

namespace {

// range(0): 0 plain, 1 vector; range(1..4): input width, height, output width, height.
void Convert(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  quint::SetQuintIsaOverride(form);
  boardimg::SetImageIsaOverride(form);
  const quint::FrameSize in{int(state.range(1)), int(state.range(2))};
  const quint::FrameSize out{int(state.range(3)), int(state.range(4))};
  std::vector<std::uint8_t> picture(2 * std::size_t(in.width) * in.height);
  std::mt19937 rng(7);
  for (auto& b : picture) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> planar(quint::FrameConverter::kFrameBytes);
  quint::FrameConverter converter;
  if (!converter.Prepare(in, out, false)) {
    state.SkipWithError("no conversion");
    return;
  }
  for (auto _ : state) converter.Convert(picture.data(), picture.size(), planar.data());
  benchmark::DoNotOptimize(planar.data());
  state.SetItemsProcessed(state.iterations());
  quint::SetQuintIsaOverride(-1);
  boardimg::SetImageIsaOverride(-1);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"vector", "inW", "inH", "outW", "outH"});
  for (int form : {0, 1}) {
    b->Args({form, 720, 576, 720, 576});  // FD1: split only
    b->Args({form, 720, 576, 352, 576});  // HD1
    b->Args({form, 720, 576, 352, 288});  // SIF
    b->Args({form, 720, 576, 176, 144});  // QSIF through the resizer
    b->Args({form, 720, 480, 320, 240});  // square SIF from 720
    b->Args({form, 640, 480, 320, 240});  // square SIF from 640
  }
}

BENCHMARK(Convert)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
