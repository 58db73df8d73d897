// venc_kernels_bench: block costs (16x16, 16x8, 8x8), motion-compensation phases, forward and
// inverse transforms per size code, quantisers; each per level and instruction set.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mpeg_video_encoder/kernels/mc_kernels.h"
#include "mpeg_video_encoder/kernels/quant_kernels.h"
#include "mpeg_video_encoder/kernels/sad_kernels.h"
#include "mpeg_video_encoder/kernels/store_kernels.h"
#include "mpeg_video_encoder/kernels/transform_kernels.h"

namespace {

using venc::Isa;
using venc::KernelChoice;

// Bytes from one row to the next in every plane. A plane of 40 rows holds 2560 bytes, while a
// 16x16 block with one extra row and column ends before byte 17 * 64 = 1088.
constexpr int kStride = 64;

// Picture-like planes and blocks shared by every benchmark.
struct Inputs {
  std::vector<uint8_t> a, b, c;
  int16_t pixels[64], coef[64], mult[64], scan[64];
  Inputs() : a(kStride * 40), b(kStride * 40), c(kStride * 40) {
    // The fixed seed gives the same data in every run, so levels and instruction sets are compared
    // on equal work. Each draw depends on those before it: an added draw changes all data
    // generated after it.
    std::mt19937 rng(1);
    for (size_t i = 0; i < a.size(); ++i) {
      // b is 0 to 8 above a, a near match, while c is unrelated noise. The cast wraps at 256, so
      // 250 plus 8 is stored as 2.
      a[i] = static_cast<uint8_t>(rng()), b[i] = static_cast<uint8_t>(a[i] + rng() % 9),
      c[i] = static_cast<uint8_t>(rng());
    }
    for (int i = 0; i < 64; ++i) {
      // The cast to int makes the subtraction signed, so remainders 0 to 60 become values from -30
      // to 30.
      pixels[i] = static_cast<int16_t>(int(rng() % 61) - 30);
      // About one coefficient in four is drawn from -200 to 200 and the rest are 0, which gives
      // the quantisers and inverse transforms a sparse block.
      coef[i] = rng() % 4 == 0 ? static_cast<int16_t>(int(rng() % 401) - 200) : 0;
      mult[i] = static_cast<int16_t>(2000 + rng() % 4000);
      const int z = venc::kZigzagScan[i];
      // Swaps row and column of the zigzag position: 1 (row 0, column 1) becomes 8, and 10 (row 1,
      // column 2) becomes 17.
      scan[i] = static_cast<int16_t>((z >> 3) + 8 * (z & 7));
    }
  }
};

// The static is built once, on the first call, and stays const, so no benchmark can change what a
// later one reads.
const Inputs& In() {
  static const Inputs inputs;
  return inputs;
}

// Ends every benchmark name with level and instruction set, so a --benchmark_filter expression
// such as "/L2/" picks out one level.
std::string Suffix(const KernelChoice& c) {
  return "/L" + std::to_string(c.level) + "/" + venc::IsaName(c.isa);
}

// Registers 15 benchmarks per choice: four phases and one two-reference cost for each of three
// sizes. The lambdas run only after this function has returned, so they hold copies of the
// function pointer and block size, not references to locals.
void RegisterCosts(const KernelChoice& choice) {
  static const char* names[] = {"full", "half_row", "half_col", "half_both"};
  static const int sizes[][2] = {{16, 16}, {16, 8}, {8, 8}};
  const venc::SadEntries e = venc::SadEntriesFor(choice);
  for (const auto& s : sizes) {
    std::string size = "/";
    size += std::to_string(s[0]);
    size += 'x';
    size += std::to_string(s[1]);
    for (int phase = 0; phase < 4; ++phase) {
      // The joined name is a temporary that dies with this statement; the library keeps its own
      // copy.
      benchmark::RegisterBenchmark(
          ("sad_" + std::string(names[phase]) + size + Suffix(choice)).c_str(),
          [fn = e.cost[phase], w = s[0], h = s[1]](benchmark::State& st) {
            uint16_t cost;
            for (auto _ : st) {
              // The reference starts one byte into its plane, so its rows begin at odd addresses
              // and vector loads from it are unaligned.
              fn(In().a.data(), In().b.data() + 1, kStride, w, h, &cost);
              // Makes the compiler treat cost as used, so the call cannot be dropped as dead work.
              benchmark::DoNotOptimize(cost);
            }
          });
    }
    benchmark::RegisterBenchmark(("sad_two_ref" + size + Suffix(choice)).c_str(),
                                 [fn = e.twoRef, w = s[0], h = s[1]](benchmark::State& st) {
                                   uint16_t cost;
                                   for (auto _ : st) {
                                     fn(In().a.data(), In().b.data(), In().c.data(), kStride, w, h,
                                        &cost);
                                     benchmark::DoNotOptimize(cost);
                                   }
                                 });
  }
}

void RegisterMotionCompensation(const KernelChoice& choice) {
  static const char* phases[] = {"F", "V", "H", "B"};
  // The ten unordered pairs of the four phases (4 + 3 + 2 + 1). Labels and kernels are matched by
  // index alone, so reordering one table without the other would mislabel results.
  static const char* pairs[] = {"FF", "FV", "FH", "FB", "VV", "VH", "VB", "HH", "HB", "BB"};
  const venc::McKernels mc = venc::McKernelsFor(choice);
  for (int p = 0; p < 4; ++p) {
    for (bool keep : {false, true}) {
      benchmark::RegisterBenchmark(
          ((keep ? "mc_pred_error_" : "mc_error_") + std::string(phases[p]) + "/8x8" +
           Suffix(choice))
              .c_str(),
          [fn = keep ? mc.predictionAndError[p] : mc.error[p]](benchmark::State& st) {
            int16_t pred[64], err[64];
            for (auto _ : st) {
              fn(In().a.data(), In().b.data(), kStride, pred, err, 8);
              // The output arrays are not read afterwards; this barrier makes the compiler treat
              // their stores as observed.
              benchmark::ClobberMemory();
            }
          });
    }
  }
  for (int p = 0; p < 10; ++p) {
    benchmark::RegisterBenchmark(
        ("mc_two_" + std::string(pairs[p]) + "/8x8" + Suffix(choice)).c_str(),
        [fn = mc.twoRef[p]](benchmark::State& st) {
          int16_t err[64];
          for (auto _ : st) {
            fn(In().a.data(), In().b.data(), In().c.data(), kStride, err, 8);
            benchmark::ClobberMemory();
          }
        });
  }
  benchmark::RegisterBenchmark(("mc_load_intra/8x8" + Suffix(choice)).c_str(),
                               [fn = mc.loadIntra](benchmark::State& st) {
                                 int16_t out[64];
                                 for (auto _ : st) {
                                   fn(In().a.data(), kStride, out, 8);
                                   benchmark::ClobberMemory();
                                 }
                               });
}

void RegisterTransforms(const KernelChoice& choice) {
  // Labels only: the kernel tables are indexed by position, so code 6 is entry 1.
  static const int codes[] = {4, 6, 7, 8};
  const venc::TransformKernels t = venc::TransformKernelsFor(choice);
  for (int i = 0; i < 4; ++i) {
    const std::string code = "/code" + std::to_string(codes[i]);
    benchmark::RegisterBenchmark(("fdct" + code + Suffix(choice)).c_str(),
                                 [fn = t.forward[i]](benchmark::State& st) {
                                   int16_t out[64], scratch[64];
                                   for (auto _ : st) {
                                     fn(In().pixels, out, scratch);
                                     benchmark::ClobberMemory();
                                   }
                                 });
    benchmark::RegisterBenchmark(("idct" + code + Suffix(choice)).c_str(),
                                 [fn = t.inverse[i], level = choice.level](benchmark::State& st) {
                                   int16_t out[64], scratch[64], table[64];
                                   // Built before the timed loop, so the figure covers the inverse
                                   // transform alone. The table depends on the level, which the
                                   // lambda copies because choice is gone by the time it runs.
                                   venc::BuildIdctTable(table, level == 2);
                                   for (auto _ : st) {
                                     fn(In().coef, out, table, scratch);
                                     benchmark::ClobberMemory();
                                   }
                                 });
  }
}

void RegisterQuantisers(const KernelChoice& choice) {
  const venc::QuantKernels q = venc::QuantKernelsFor(choice, true);
  for (bool intra : {true, false}) {
    benchmark::RegisterBenchmark(
        ((intra ? "quant_scan_intra" : "quant_scan_non_intra") + Suffix(choice)).c_str(),
        [fn = intra ? q.scanQuantiseIntra : q.scanQuantiseNonIntra](benchmark::State& st) {
          int32_t list[venc::kRunLevelListWords];
          for (auto _ : st) {
            // The scan variants take the scan order as an extra argument; the plain ones below get
            // the same coefficients and multipliers without it.
            fn(In().coef, In().mult, list, 1, In().scan);
            benchmark::ClobberMemory();
          }
        });
    benchmark::RegisterBenchmark(
        ((intra ? "quant_intra" : "quant_non_intra") + Suffix(choice)).c_str(),
        [fn = intra ? q.quantiseIntra : q.quantiseNonIntra](benchmark::State& st) {
          int32_t list[venc::kRunLevelListWords];
          for (auto _ : st) {
            fn(In().coef, In().mult, list, 1);
            benchmark::ClobberMemory();
          }
        });
  }
  benchmark::RegisterBenchmark(("dequant_non_intra_mpeg2" + Suffix(choice)).c_str(),
                               [fn = q.dequantiseNonIntra](benchmark::State& st) {
                                 // A count of 5 followed by five run and level pairs, eleven words
                                 // in all.
                                 const int32_t list[] = {5, 0, 12, 1, -3, 0, 1, 5, 2, 9, -1};
                                 // Cleared once, outside the timed loop, so the cost of zeroing
                                 // the block is not measured.
                                 int16_t out[64] = {};
                                 for (auto _ : st) {
                                   fn(out, In().mult, list, In().scan);
                                   benchmark::ClobberMemory();
                                 }
                               });
}

void RegisterStores(const KernelChoice& choice) {
  const venc::StoreKernels s = venc::StoreKernelsFor(choice);
  benchmark::RegisterBenchmark(("store_add/8x8" + Suffix(choice)).c_str(),
                               [fn = s.addStore](benchmark::State& st) {
                                 // Eight rows of 64 bytes; an 8x8 block reaches at most byte 7 *
                                 // 64 + 7 = 455 of the 512.
                                 uint8_t dst[8 * kStride];
                                 for (auto _ : st) {
                                   fn(In().pixels, dst, 8, 8, kStride, In().coef);
                                   benchmark::ClobberMemory();
                                 }
                               });
}

}  // namespace

int main(int argc, char** argv) {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  for (int level = 1; level <= 3; ++level) {
    for (Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
      // Running AVX2 kernels on a processor without them would end in an illegal instruction, so
      // they are not even registered there. With AVX2 there are nine choices of 48 benchmarks
      // each, 432 in all; without it, six choices and 288.
      if (isa == Isa::Avx2 && !avx2) continue;
      const KernelChoice choice{level, isa};
      RegisterCosts(choice);
      RegisterMotionCompensation(choice);
      RegisterTransforms(choice);
      RegisterQuantisers(choice);
      RegisterStores(choice);
    }
  }
  // Registration has to be finished before the run call, which matches the filter parsed here
  // against the names registered so far.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
