// Whole 720 x 576 pictures through the converter (layouts, RGB, scaling, RGB sources), per
// form: plain (class 1), the vector arithmetic in plain code, and SSE2.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kalemdec/converter/color_converter.h"

namespace {

using namespace kalem;

// Times a colour converter on 720 x 576 random pictures for a list of format and size jobs, each
// in three forms. Convert sets the class and instruction set choices, creates a converter, gives
// it both formats, and then repeats a convert and fetch pair. Forms puts the form index in front
// of each job, so the order of the job values must match the range() numbers Convert reads.
constexpr int kWidth = 720, kHeight = 576;
constexpr int kForms[][2] = {{1, 0}, {3, 0}, {3, 1}};  // class, instruction set

// range(0): form; range(1), range(2): source and destination codes; range(3), range(4):
// destination size.
void Convert(benchmark::State& state) {
  const auto* form = kForms[state.range(0)];
  // Both choices are made before the converter is created, so they already hold during its
  // creation and set-up.
  SetConverterClassOverride(form[0]);
  SetConverterIsaOverride(form[1]);
  IColorConverter* converter = nullptr;
  CreateColorConverter(&converter);
  const uint32_t from = static_cast<uint32_t>(state.range(1)),
                 to = static_cast<uint32_t>(state.range(2));
  // The height can be negative: the jobs from YV12 and YUV422P to RGB pass -576, which goes on to
  // the converter unchanged.
  const int width = static_cast<int>(state.range(3)), height = static_cast<int>(state.range(4));
  uint32_t size = 0, consumed = 0, last = 0;
  uint64_t sequence = 0;
  if (converter->SetSourceFormat(from, kWidth, kHeight, 0, 0, 0) != 0 ||
      converter->SetDestinationFormat(to, width, height, 0, 0, 0) != 0) {
    // With the error set before the loop, no iteration runs, and control still reaches the
    // clean-up at the end.
    state.SkipWithError("refused");
  }
  // The buffer size comes from the converter, so the source format must have been set by now.
  converter->GetSourceSize(&size);
  std::vector<uint8_t> source(size);
  std::mt19937 rng(7);
  for (auto& b : source) b = static_cast<uint8_t>(rng());
  PictureDescriptor in, *out = nullptr;
  in.outputBase = source.data();
  in.allocationSize = size;
  for (auto _ : state) {
    converter->Convert(&in, &consumed, 0);
    // Hands back a pointer to a descriptor, which this code does not free.
    converter->GetConverted(&out, &sequence, &last);
    benchmark::DoNotOptimize(out);
  }
  DestroyColorConverter(&converter);
  // 0 and -1 clear the two choices, so they do not carry over into whatever runs next.
  SetConverterClassOverride(0);
  SetConverterIsaOverride(-1);
}

void Forms(benchmark::internal::Benchmark* b, std::initializer_list<std::vector<int64_t>> jobs) {
  for (const std::vector<int64_t>& job : jobs) {
    // Form 0 with the first job gives {0, CF_YV12, CF_YUY2, 720, 576}. The 13 jobs become 39 runs.
    for (int64_t form = 0; form < 3; ++form) {
      std::vector<int64_t> args = {form};
      args.insert(args.end(), job.begin(), job.end());
      b->Args(args);
    }
  }
}

BENCHMARK(Convert)
    ->ArgNames({"form", "from", "to", "w", "h"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      Forms(b, {{CF_YV12, CF_YUY2, kWidth, kHeight},
                {CF_YV12, CF_UYVY, kWidth, kHeight},
                {CF_YV12, CF_RGB32, kWidth, -kHeight},
                {CF_YV12, CF_RGB24, kWidth, -kHeight},
                {CF_YV12, CF_RGB565, kWidth, -kHeight},
                {CF_YV12, CF_YV12, kWidth / 2, kHeight / 2},
                {CF_YUV422P, CF_RGB32, kWidth, -kHeight},
                {CF_YV12, CF_YV12, 1024, 768},
                {CF_YV12, CF_YV12, 352, 288},
                {CF_RGB32, CF_YV12, kWidth, kHeight},
                {CF_RGB24, CF_YV12, kWidth, kHeight},
                {CF_RGB32, CF_RGB24, kWidth, kHeight},
                {CF_RGB565, CF_RGB24, kWidth, kHeight}});
    });

}  // namespace

BENCHMARK_MAIN();
