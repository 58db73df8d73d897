// Time per 720x576 picture of the adaptive and plain analyses on a smooth moving texture,
// at several search efforts; P pictures against one reference, B pictures against two.

#include "mpeg_video_encoder/common/encoder_preset.h"
#include "mpeg_video_encoder/input/block_statistics.h"
#include "mpeg_video_encoder/motion/adaptive_analysis.h"
#include "mpeg_video_encoder/motion/plain_analysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace venc {
namespace {

constexpr int kWidth = 720, kHeight = 576;

struct BenchPicture {
  explicit BenchPicture(int shift) {
    const std::uint8_t fCodes[4] = {5, 5, 5, 5};
    format = MakeVideoFormat(kWidth, kHeight, 2, true, CurrentKernelChoice(), fCodes);
    record.Init(format);
    record.SetBlockSize(8);
    record.SetGeometry(kWidth, kWidth / 2, kHeight, kHeight / 2, kWidth, kHeight);
    motion.Init(format, true);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double u = x + 3 * shift, v = y + shift;
        record.Luma()[y * kWidth + x] = static_cast<std::uint8_t>(
            120 + 50 * std::sin(u / 7.0) * std::cos(v / 9.0) + 40 * std::sin((u + v) / 13.0));
      }
    }
    BlockStatistics statistics(format.kernels);
    statistics.Configure(8, kWidth, kHeight, kWidth, false);
    statistics.Compute(record.Luma(), record.Means(), record.Activities());
    std::fill(record.ChangeFlags(), record.ChangeFlags() + motion.Count(), 1);
  }
  PictureFacts Facts(int number, int type) { return {number, type, false, &record, &motion}; }

  VideoFormat format;
  FrameRecord record;
  MacroblockMotionData motion;
};

// P picture 2 against picture 0, or B picture 1 between pictures 0 and 2 (state.range(1)).
template <class Analysis>
void Run(benchmark::State& state, const CodingSettings& settings) {
  const bool bidirectional = state.range(1) != 0;
  BenchPicture first(0), current(1), last(2);
  Analysis analysis;
  analysis.Init(settings, current.format);
  AnalysisPicture picture;
  picture.forward = first.Facts(0, kIntraPicture);
  picture.current = current.Facts(bidirectional ? 1 : 2,
                                  bidirectional ? kBidirectionalPicture : kPredictedPicture);
  if (bidirectional) picture.backward = last.Facts(2, kPredictedPicture);
  if (!analysis.AnalysePicture(picture)) state.SkipWithError("analysis refused the picture");
  for (auto _ : state) benchmark::DoNotOptimize(analysis.AnalysePicture(picture));
}

// The plain analysis at the fixed effort state.range(0).
void Plain(benchmark::State& state) {
  CodingSettings settings;
  settings.fixedEffort = static_cast<int>(state.range(0));
  Run<PlainAnalysis>(state, settings);
}

// The adaptive analysis takes its effort from the preset: 25 with fixed settings.
void Adaptive(benchmark::State& state) {
  EncoderPreset preset;
  preset.ConfigureFixed(8, true, true, true);
  CodingSettings settings;
  settings.preset = &preset;
  Run<AdaptiveAnalysis>(state, settings);
}

}  // namespace
}  // namespace venc

BENCHMARK(venc::Adaptive)->ArgsProduct({{25}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(venc::Plain)->ArgsProduct({{3, 12, 30}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
