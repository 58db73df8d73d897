// venc_input_bench: the input-stage kernels over a whole 720 x 576 picture and the complete
// conversion of a board-layout picture (unpack, 4:2:0, pre-filter, edges, statistics), per level
// and instruction set.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mpeg_video_encoder/input/input_converter.h"
#include "mpeg_video_encoder/input/input_kernels.h"
#include "mpeg_video_encoder/input/pre_filter.h"

namespace {

using venc::Isa;
using venc::KernelChoice;

// Registers the benchmarks at run time, since the usable instruction sets depend on the processor.
// For every level and set main adds three kernel benchmarks and two conversions, 45 in all with
// AVX2 and 30 without. The lambdas run only after registration has returned, so they capture their
// kernels and settings by value.
constexpr int kWidth = 720, kHeight = 576, kStride = 736;

std::string Suffix(const KernelChoice& choice) {
  return "/level" + std::to_string(choice.level) + "/" + venc::IsaName(choice.isa);
}

// A picture-like plane: smooth gradients with a little noise.
std::vector<uint8_t> Plane(int bytes) {
  // The 64 spare bytes leave room for kernels that start 32 bytes into the plane.
  std::vector<uint8_t> plane(bytes + 64);
  std::mt19937 rng(1);
  for (int i = 0; i < bytes; ++i)
    plane[i] = static_cast<uint8_t>((i % kStride) / 3 + (i / kStride) / 4 + rng() % 8);
  return plane;
}

void RegisterKernels(const KernelChoice& choice) {
  const venc::InputKernels k = venc::InputKernelsFor(choice);
  benchmark::RegisterBenchmark(
      ("pre_filter/720x576" + Suffix(choice)).c_str(), [fn = k.preFilter](benchmark::State& st) {
        // Built once and shared by all variants, since it is only read; the destination is new for
        // each run.
        static const std::vector<uint8_t> src = Plane(kStride * kHeight);
        std::vector<uint8_t> dst(src.size());
        for (auto _ : st)
          fn(src.data() + 32, dst.data() + 32, kWidth, kHeight - 1, kStride, 0x5450545054505450ull);
      });
  benchmark::RegisterBenchmark(
      ("chroma_average/360x288" + Suffix(choice)).c_str(), [fn = k.average](benchmark::State& st) {
        std::vector<uint8_t> plane = Plane(384 * kHeight);
        for (auto _ : st)
          for (int j = 0; j < kHeight / 2; ++j)
            fn(&plane[2 * j * 384], &plane[(2 * j + 1) * 384], &plane[j * 384], 360);
      });
  benchmark::RegisterBenchmark(
      ("statistics/45x36" + Suffix(choice)).c_str(), [k](benchmark::State& st) {
        static const std::vector<uint8_t> luma = Plane(kStride * kHeight);
        uint16_t means[45 * 36], activities[45 * 36];
        for (auto _ : st) {
          // Must run before the activities, which take these means as input.
          k.means(luma.data(), kStride, 45, 36, 4, 4, means);
          k.activities(luma.data(), kStride, 45, 36, 4, 4, means, activities);
        }
      });
}

void RegisterConversion(const KernelChoice& choice, bool preFilter) {
  const std::string name =
      std::string(preFilter ? "convert_prefiltered" : "convert") + "/720x576i" + Suffix(choice);
  benchmark::RegisterBenchmark(name.c_str(), [choice, preFilter](benchmark::State& st) {
    static const std::vector<uint8_t> picture = Plane(2 * kWidth * kHeight);
    // The input record keeps a pointer to this filter and the converter gets a pointer to the
    // record, so both are declared before the converter and outlive it.
    venc::PreFilter filter;
    filter.Configure(choice, true, 2, 4, 84, 0, 80);
    venc::InputRecord input;
    input.topFieldFirst = 1;
    input.inputInterlace = 3;
    input.preFilter = preFilter ? &filter : nullptr;
    const uint8_t fCodes[4] = {15, 15, 15, 15};
    venc::FrameRecord record;
    record.Init(venc::MakeVideoFormat(kWidth, kHeight, 2, true, choice, fCodes));
    venc::InputConverter converter;
    // The size code is set only once Configure has succeeded.
    if (!converter.Configure(kWidth, kHeight, 2, &input, choice) ||
        !converter.SetSizeCode(8, false)) {
      st.SkipWithError("configuration refused");
      return;
    }
    for (auto _ : st) benchmark::DoNotOptimize(converter.Convert(picture.data(), record));
  });
}

}  // namespace

int main(int argc, char** argv) {
  __builtin_cpu_init();
  for (int level = 1; level <= 3; ++level) {
    for (Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
      // Running AVX2 code on a processor without it would end the program with an illegal
      // instruction, so those variants aren't registered.
      if (isa == Isa::Avx2 && !__builtin_cpu_supports("avx2")) continue;
      RegisterKernels({level, isa});
      RegisterConversion({level, isa}, false);
      RegisterConversion({level, isa}, true);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
