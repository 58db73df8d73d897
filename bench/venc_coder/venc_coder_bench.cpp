// venc_coder_bench: whole 720x576 pictures through the macroblock coder (prediction or intra
// load, transform, quantisation, reconstruction, macroblock layer), I and P pictures with
// frame and field motion, per processor level; counters give macroblocks per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mpeg_video_encoder/coding/macroblock_coder.h"
#include "mpeg_video_encoder/common/frame_record.h"

namespace {

using venc::FrameRecord;
using venc::KernelChoice;
using venc::MacroblockInfo;

// Codes synthetic pictures of 45 x 36 macroblocks, 1620 in all. Register creates nine benchmarks,
// three levels times three picture types, and each runs CodePictures. That sets up the bit writer,
// the coder and two pictures once; every iteration then attaches the output buffer, prepares the
// picture and codes it slice by slice, one slice per macroblock row.
constexpr int kWidth = 720, kHeight = 576, kStride = kWidth + 32;
constexpr int kColumns = kWidth / 16, kRows = kHeight / 16;

std::unique_ptr<FrameRecord> Picture(const venc::VideoFormat& format, unsigned seed) {
  auto r = std::make_unique<FrameRecord>();
  r->Init(format);
  r->SetGeometry(kStride, kStride / 2, kHeight, kHeight / 2, kWidth, kHeight);
  std::mt19937 rng(seed);
  // The ramp goes past 255 and wraps in the cast. Noise of 0 to 23 depends on the seed, so
  // reference and current picture share the ramp but differ in detail and leave a residual to
  // code.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      r->Luma()[y * kStride + x] = static_cast<uint8_t>((x * 3 + y * 5) / 4 + rng() % 24);
  for (int i = 0; i < kStride / 2 * kHeight / 2; ++i) {
    r->Cb()[i] = static_cast<uint8_t>(100 + rng() % 16);
    r->Cr()[i] = static_cast<uint8_t>(140 + rng() % 16);
  }
  return r;
}

// type 1 I, 2 P with frame motion, 3 P with field motion and field DCT.
void CodePictures(benchmark::State& state, int level, int type) {
  const uint8_t fCodes[4] = {3, 3, 3, 3};
  const auto format = venc::MakeVideoFormat(
      kWidth, kHeight, 2, true, KernelChoice{level, venc::CurrentKernelChoice().isa}, fCodes);
  std::vector<uint8_t> output(4 << 20);
  // The coder is given this writer's address, so the writer is declared first and destroyed last.
  venc::VideoBitWriter bits;
  bits.InitCoders(9, true, 2, level, 2);
  venc::MacroblockCoderSettings settings;
  settings.qScaleType = true;
  settings.intraDcPrecision = 9;
  settings.framePredFrameDct = false;
  venc::MacroblockCoder coder;
  if (!coder.Init(&bits, format, settings)) {
    state.SkipWithError("coder refused the format");
    return;
  }
  auto reference = Picture(format, 1), current = Picture(format, 2);
  for (auto _ : state) {
    // Attaching again in each iteration reuses the same 4 MiB instead of needing room for all
    // pictures.
    bits.Attach(output.data(), static_cast<int>(output.size()));
    const bool ready = type == 1 ? coder.PrepareIntraPicture(*current, true, 8, 6)
                                 : coder.PreparePPicture(*current, *reference, true, 8, 6, fCodes);
    if (!ready) {
      state.SkipWithError("picture refused");
      return;
    }
    // Two records take turns: column 1 fills records[1] and passes records[0], which column 0 has
    // just filled.
    MacroblockInfo records[2];
    for (int row = 0; row < kRows; ++row) {
      coder.StartSlice(row, 6);
      for (int column = 0; column < kColumns; ++column) {
        MacroblockInfo& info = records[column % 2];
        // Clears what the record still holds from two columns earlier.
        info.Reset();
        info.intra = type == 1;
        info.forward = type != 1;
        // The signs keep the prediction inside the reference: positive in the first column and
        // row, where a negative vector would cross the edge, negative elsewhere.
        info.vectors[0][0] = column == 0 ? 2 : -3;
        info.vectors[0][1] = row == 0 ? 1 : -1;
        if (type == 3) {
          info.motionType = 1;
          info.vectorCount = 2;
          info.frameVectorFormat = 0;
          // The second field's vector, a copy of the first.
          info.vectors[2][0] = info.vectors[0][0];
          info.vectors[2][1] = info.vectors[0][1];
        }
        coder.CodeMacroblock(6, info, records[(column + 1) % 2], column, row, type != 3);
      }
    }
    benchmark::DoNotOptimize(bits.GetByteCount());
  }
  state.counters["macroblocks/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kColumns * kRows, benchmark::Counter::kIsRate);
}

void Register() {
  // Types count from 1, so entry 0 is only a filler.
  static const char* kKinds[] = {"", "Intra", "FrameMotion", "FieldMotion"};
  for (int level = 1; level <= 3; ++level)
    for (int type = 1; type <= 3; ++type)
      benchmark::RegisterBenchmark(
          (std::string("MacroblockCoder/") + kKinds[type] + "/level" + std::to_string(level))
              .c_str(),
          [level, type](benchmark::State& s) { CodePictures(s, level, type); })
          ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
