// Whole 720 x 576 pictures through each routine, per form (plain, SSE2).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "board_control/image_scaling/image_resizer.h"
#include "media_files/board_layout.h"

namespace {

using boardimg::ImageIsa;

// Times three picture scaling routines over whole pictures of random bytes, each in plain code and
// in SSE2. A benchmark first builds a Form from its range(0), which selects the code path, and
// then allocates its buffers outside the timed loop. When the Form goes out of scope the choice is
// undone, so the next benchmark does not inherit it.
constexpr int kWidth = 720, kHeight = 576;

std::vector<std::uint8_t> Picture() {
  std::vector<std::uint8_t> board(media::BoardPictureBytes(kWidth, kHeight));
  // The fixed seed gives both forms, and every run, the same bytes to work on.
  std::mt19937 rng(7);
  for (auto& b : board) b = static_cast<std::uint8_t>(rng());
  return board;
}

// Forces the benchmark's form for the objects and calls made inside it.
struct Form {
  explicit Form(const benchmark::State& state) {
    boardimg::SetImageIsaOverride(static_cast<int>(state.range(0)));
  }
  // Goes back to -1 and not to an earlier choice, so a Form inside another would cancel the outer
  // one.
  ~Form() { boardimg::SetImageIsaOverride(-1); }
};

void Decimate(benchmark::State& state) {
  const Form form(state);
  const std::vector<std::uint8_t> source = Picture();
  // Only the width shrinks here, so the destination keeps all 576 rows.
  std::vector<std::uint8_t> destination(media::BoardPictureBytes(352, kHeight));
  for (auto _ : state)
    boardimg::Decimate720To352(source.data(), destination.data(), kWidth, kHeight);
  benchmark::DoNotOptimize(destination.data());
}

void Scale(benchmark::State& state) {
  const Form form(state);
  const std::vector<std::uint8_t> source = Picture();
  std::vector<std::uint8_t> destination(media::BoardPictureBytes(480, kHeight));
  for (auto _ : state) boardimg::Scale720To480(source.data(), destination.data(), kWidth, kHeight);
  benchmark::DoNotOptimize(destination.data());
}

// range(1), range(2): destination width and height.
void Resize(benchmark::State& state) {
  // Must stand before the resizer, so that the choice is in force while the resizer is built and
  // sized, and until it is destroyed.
  const Form form(state);
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  boardimg::c_ImageResizer resizer;
  resizer.SetSize({kWidth, kHeight}, {width, height});
  const std::vector<std::uint8_t> source = Picture();
  std::vector<std::uint8_t> destination(media::BoardPictureBytes(width, height));
  for (auto _ : state) resizer.Resize(source.data(), destination.data());
  benchmark::DoNotOptimize(destination.data());
}

constexpr int kPlain = static_cast<int>(ImageIsa::Scalar), kSse2 = static_cast<int>(ImageIsa::Sse2);

BENCHMARK(Decimate)->ArgName("isa")->Arg(kPlain)->Arg(kSse2);
BENCHMARK(Scale)->ArgName("isa")->Arg(kPlain)->Arg(kSse2);
// The sizes cover shrinking the width alone, the height alone, and both together.
BENCHMARK(Resize)
    ->ArgNames({"isa", "w", "h"})
    ->Args({kPlain, 352, 576})
    ->Args({kSse2, 352, 576})
    ->Args({kPlain, 720, 288})
    ->Args({kSse2, 720, 288})
    ->Args({kPlain, 176, 144})
    ->Args({kSse2, 176, 144});

}  // namespace

BENCHMARK_MAIN();
