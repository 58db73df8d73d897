// Harnesses of the block kernels of the video encoder: transforms, reorders and quantisers.
#include <algorithm>
#include <numeric>
#include <string>

#include "mpeg_video_encoder/kernels/quant_kernels.h"
#include "mpeg_video_encoder/kernels/transform_kernels.h"
#include "tests/kernels/checker.h"

using venc::DequantFn;
using venc::FdctFn;
using venc::FdctPairFn;
using venc::IdctFn;
using venc::IdctPairFn;
using venc::QuantFn;
using venc::ReorderFn;
using venc::ScanQuantFn;

namespace kcheck {
namespace {

// 64 values: edge blocks (all 0, all 255, all -255, alternating +-255, extremes of the range)
// in some cases, random values of the mode's range otherwise.
void FillPixelBlock(Context& ctx, int16_t* v, int index) {
  // Twelve consecutive indices go through every pattern: 0 to 4 are the fixed blocks, 6 draws from
  // all 16-bit values, 7 from 0..255, and 5 and 8 to 11 from -255..255. lo and hi matter only to
  // the random modes.
  const int mode = index % 12;
  const int hi = mode == 6 ? 32767 : 255;
  const int lo = mode == 6 ? -32768 : (mode == 7 ? 0 : -255);
  for (int i = 0; i < 64; ++i) {
    switch (mode) {
      case 0:
        v[i] = 0;
        break;
      case 1:
        v[i] = 255;
        break;
      case 2:
        v[i] = -255;
        break;
      case 3:
        // Adding the row number shifts the phase on each row, which gives a checkerboard: i = 7
        // and i = 8 both get 255, i = 9 gets -255. Case 4 has no such term, so its columns are
        // constant.
        v[i] = ((i + i / 8) & 1) ? 255 : -255;
        break;
      case 4:
        v[i] = (i & 1) ? 32767 : -32768;
        break;
      default:
        v[i] = static_cast<int16_t>(ctx.Uniform(lo, hi));
        break;
    }
  }
}

// Coefficients in -2048..2047: sparse, dense, DC only, all at a limit, alternating limits, too
// small for any level (no multiplier reaches one step).
void FillCoefficients(Context& ctx, int16_t* v, int index) {
  // Modes 6 to 9 fall to the default branch, where about one value in six is drawn. The period of
  // 11 shares no factor with the 4 of FillMultipliers, so 44 consecutive cases pair each mode here
  // with each mode there.
  const int mode = index % 11;
  for (int i = 0; i < 64; ++i) {
    switch (mode) {
      case 0:
        v[i] = 2047;
        break;
      case 1:
        v[i] = -2048;
        break;
      case 2:
        v[i] = (i & 1) ? 2047 : -2048;
        break;
      case 3:
        v[i] = i == 0 ? static_cast<int16_t>(ctx.Uniform(-2048, 2047)) : 0;
        break;
      case 4:
      case 5:
        v[i] = static_cast<int16_t>(ctx.Uniform(-2048, 2047));
        break;
      case 10:
        v[i] = static_cast<int16_t>(ctx.Uniform(-1, 1));
        break;
      default:
        v[i] = ctx.Uniform(0, 5) == 0 ? static_cast<int16_t>(ctx.Uniform(-300, 300)) : 0;
        break;
    }
  }
}

// Multipliers 0..32767: random, typical quantiser rows, or powers of two that make products
// exact multiples of 65536.
void FillMultipliers(Context& ctx, int16_t* m, int16_t* c, int index) {
  // Mode 0 writes c as well as m; the other modes leave c alone. Callers fill the coefficients
  // first, as the reverse order would overwrite the values matched to the multipliers.
  const int mode = index % 4;
  for (int i = 0; i < 64; ++i) {
    if (mode == 0) {
      const int shift = ctx.Uniform(8, 14);
      m[i] = static_cast<int16_t>(1 << shift);
      // The two shifts add up to 16, so the product is a whole multiple of 65536: with shift 14
      // and a drawn 3, m is 16384, c is 12 and the product is 196608 = 3 * 65536.
      c[i] = static_cast<int16_t>(ctx.Uniform(-8, 8) << (16 - shift));
    } else if (mode == 1) {
      m[i] = static_cast<int16_t>(ctx.Uniform(0, 32767));
    } else {
      m[i] = static_cast<int16_t>(ctx.Uniform(700, 23170));
    }
  }
}

void FillScan(Context& ctx, int16_t* scan) {
  const int mode = ctx.Uniform(0, 2);
  for (int i = 0; i < 64; ++i) {
    const int z = venc::kZigzagScan[i];
    // Mode 1 swaps row and column of the zigzag position: z = 1, the second place of row 0,
    // becomes 8, the first of row 1. Mode 2 starts from plain order, so that the shuffle below
    // still leaves each position in the scan exactly once.
    scan[i] = static_cast<int16_t>(mode == 0 ? z : mode == 1 ? (z >> 3) + 8 * (z & 7) : i);
  }
  if (mode == 2) std::shuffle(scan, scan + 64, ctx.rng);
}

}  // namespace

// Model and fast get the same block, and the first mismatch ends the run. The case number picks
// the pattern, so it takes 12 cases to meet them all; with zero cases the check passes.
template <>
bool Harness<FdctFn>::Check(FdctFn model, FdctFn fast, Context& ctx) {
  // scratch is not cleared between calls, so a kernel finds there whatever an earlier call left.
  // Only out is handed over for comparison.
  int16_t in[64], scratch[64];
  for (int i = 0; i < ctx.cases; ++i) {
    FillPixelBlock(ctx, in, i);
    auto call = [&](bool isModel, int16_t* out, int16_t*) {
      (isModel ? model : fast)(in, out, scratch);
    };
    if (!SameResults<int16_t>(ctx, 64, call, [&] { return " in: " + Dump(in, 64); })) return false;
  }
  return true;
}

template <>
bool Harness<FdctPairFn>::Check(FdctPairFn model, FdctPairFn fast, Context& ctx) {
  int16_t first[64], second[64], scratch[64];
  for (int i = 0; i < ctx.cases; ++i) {
    FillPixelBlock(ctx, first, i);
    // The offset of 5 keeps the two blocks on different patterns: in case 0 the first is all zero
    // and the second random. A pair kernel that mixes up its blocks then shows.
    FillPixelBlock(ctx, second, i + 5);
    auto call = [&](bool isModel, int16_t* out, int16_t* out2) {
      (isModel ? model : fast)(first, second, out, out2, scratch);
    };
    auto inputs = [&] { return " first: " + Dump(first, 64) + "\n second: " + Dump(second, 64); };
    if (!SameResults<int16_t>(ctx, 64, call, inputs)) return false;
  }
  return true;
}

template <>
bool Harness<IdctFn>::Check(IdctFn model, IdctFn fast, Context& ctx) {
  int16_t coef[64], table[64], scratch[64];
  // The table depends on the level alone, so one build serves all cases, and model and fast share
  // it.
  venc::BuildIdctTable(table, ctx.level == 2);
  for (int i = 0; i < ctx.cases; ++i) {
    FillCoefficients(ctx, coef, i);
    auto call = [&](bool isModel, int16_t* out, int16_t*) {
      (isModel ? model : fast)(coef, out, table, scratch);
    };
    if (!SameResults<int16_t>(ctx, 64, call, [&] { return " coef: " + Dump(coef, 64); }))
      return false;
  }
  return true;
}

template <>
bool Harness<IdctPairFn>::Check(IdctPairFn model, IdctPairFn fast, Context& ctx) {
  int16_t first[64], second[64], table[64], scratch[64];
  venc::BuildIdctTable(table, ctx.level == 2);
  for (int i = 0; i < ctx.cases; ++i) {
    FillCoefficients(ctx, first, i);
    // With an offset of 4 the two blocks never come from the same branch of FillCoefficients: case
    // 0 pairs all 2047 with dense random values, case 6 a sparse block with a tiny one.
    FillCoefficients(ctx, second, i + 4);
    auto call = [&](bool isModel, int16_t* out, int16_t* out2) {
      (isModel ? model : fast)(first, second, out, out2, table, scratch);
    };
    auto inputs = [&] { return " first: " + Dump(first, 64) + "\n second: " + Dump(second, 64); };
    if (!SameResults<int16_t>(ctx, 64, call, inputs)) return false;
  }
  return true;
}

template <>
bool Harness<ReorderFn>::Check(ReorderFn model, ReorderFn fast, Context& ctx) {
  int16_t in[64];
  for (int i = 0; i < ctx.cases; ++i) {
    FillPixelBlock(ctx, in, i);
    auto call = [&](bool isModel, int16_t* out, int16_t*) {
      // These kernels work in place, so each call first gets its own copy; in stays intact for the
      // other function and for the failure text.
      std::copy(in, in + 64, out);
      (isModel ? model : fast)(out);
    };
    if (!SameResults<int16_t>(ctx, 64, call, [&] { return " in: " + Dump(in, 64); })) return false;
  }
  return true;
}

template <>
bool Harness<QuantFn>::Check(QuantFn model, QuantFn fast, Context& ctx) {
  int16_t coef[64], mult[64];
  for (int i = 0; i < ctx.cases; ++i) {
    FillCoefficients(ctx, coef, i);
    FillMultipliers(ctx, mult, coef, i);
    // The flag alternates from case to case. Multiplier modes 2 and 3 draw from the same range, so
    // that range is met with both flag values.
    const int flag = i & 1;
    auto call = [&](bool isModel, int32_t* list, int32_t*) {
      (isModel ? model : fast)(coef, mult, list, flag);
    };
    auto inputs = [&] {
      return " flag " + std::to_string(flag) + "\n coef: " + Dump(coef, 64) +
             "\n mult: " + Dump(mult, 64);
    };
    // The number of pairs is not known before the call, so the size given is that of the whole
    // list, not of its used part.
    if (!SameResults<int32_t>(ctx, venc::kRunLevelListWords, call, inputs)) return false;
  }
  return true;
}

template <>
bool Harness<ScanQuantFn>::Check(ScanQuantFn model, ScanQuantFn fast, Context& ctx) {
  int16_t coef[64], mult[64], scan[64];
  for (int i = 0; i < ctx.cases; ++i) {
    FillCoefficients(ctx, coef, i);
    FillMultipliers(ctx, mult, coef, i);
    FillScan(ctx, scan);
    const int flag = i & 1;
    auto call = [&](bool isModel, int32_t* list, int32_t*) {
      (isModel ? model : fast)(coef, mult, list, flag, scan);
    };
    auto inputs = [&] {
      return " flag " + std::to_string(flag) + "\n coef: " + Dump(coef, 64) +
             "\n mult: " + Dump(mult, 64) + "\n scan: " + Dump(scan, 64);
    };
    if (!SameResults<int32_t>(ctx, venc::kRunLevelListWords, call, inputs)) return false;
  }
  return true;
}

template <>
bool Harness<DequantFn>::Check(DequantFn model, DequantFn fast, Context& ctx) {
  int16_t mult[64], scan[64], unused[64];
  int32_t list[venc::kRunLevelListWords];
  for (int i = 0; i < ctx.cases; ++i) {
    // Only multipliers are needed here; unused takes the coefficients that mode 0 writes along
    // with them.
    FillMultipliers(ctx, mult, unused, i);
    FillScan(ctx, scan);
    // Every third list runs to the end of the block, past the length the vector forms take
    // pair by pair.
    const bool full = i % 3 == 0;
    int position = -1, count = 0;
    // A list that is not full stops with a chance of one in eight before each pair, the first
    // included, so empty lists occur too.
    while (position < 63 && (full || ctx.Uniform(0, 7) != 0)) {
      // The bound keeps position + run + 1 at 63 or below: from position 61 the run is at most 1,
      // from 62 it must be 0. With all runs 0 a full list has 64 pairs and takes 129 words.
      const int run = ctx.Uniform(0, std::min(3, 62 - position));
      position += run + 1;
      // Word 0 holds the pair count, and pair k sits in words 1 + 2k (run) and 2 + 2k (level).
      // About one level in ten is forced to 0.
      list[1 + 2 * count] = run;
      list[2 + 2 * count] = ctx.Uniform(0, 9) == 0 ? 0 : ctx.Uniform(-2047, 2047);
      ++count;
    }
    list[0] = count;
    auto call = [&](bool isModel, int16_t* out, int16_t*) {
      (isModel ? model : fast)(out, mult, list, scan);
    };
    auto inputs = [&] {
      // Only the used words are printed; those after them are unset or left from an earlier case.
      return " list: " + Dump(list, 1 + 2 * count) + "\n mult: " + Dump(mult, 64) +
             "\n scan: " + Dump(scan, 64);
    };
    if (!SameResults<int16_t>(ctx, 64, call, inputs)) return false;
  }
  return true;
}

template <>
double Harness<FdctFn>::Time(FdctFn fn, Context& ctx) {
  int16_t in[64], out[64], scratch[64];
  // Index 5 selects random values in -255..255 rather than one of the fixed patterns.
  FillPixelBlock(ctx, in, 5);
  return NanosecondsPerCall([&] { fn(in, out, scratch); });
}
template <>
double Harness<FdctPairFn>::Time(FdctPairFn fn, Context& ctx) {
  int16_t first[64], second[64], out[64], out2[64], scratch[64];
  FillPixelBlock(ctx, first, 5);
  FillPixelBlock(ctx, second, 6);
  return NanosecondsPerCall([&] { fn(first, second, out, out2, scratch); });
}
template <>
double Harness<IdctFn>::Time(IdctFn fn, Context& ctx) {
  int16_t coef[64], out[64], table[64], scratch[64];
  FillCoefficients(ctx, coef, 6);
  venc::BuildIdctTable(table, ctx.level == 2);
  return NanosecondsPerCall([&] { fn(coef, out, table, scratch); });
}
template <>
double Harness<IdctPairFn>::Time(IdctPairFn fn, Context& ctx) {
  int16_t first[64], second[64], out[64], out2[64], table[64], scratch[64];
  FillCoefficients(ctx, first, 6);
  FillCoefficients(ctx, second, 7);
  venc::BuildIdctTable(table, ctx.level == 2);
  return NanosecondsPerCall([&] { fn(first, second, out, out2, table, scratch); });
}
template <>
double Harness<ReorderFn>::Time(ReorderFn fn, Context& ctx) {
  int16_t block[64];
  FillPixelBlock(ctx, block, 5);
  // Each call reorders the result of the one before. Restoring the block inside the lambda would
  // add the copy to the measured time.
  return NanosecondsPerCall([&] { fn(block); });
}
template <>
double Harness<QuantFn>::Time(QuantFn fn, Context& ctx) {
  int16_t coef[64], mult[64];
  int32_t list[venc::kRunLevelListWords];
  FillCoefficients(ctx, coef, 6);
  // Index 2 gives multipliers of 700..23170 and leaves the sparse coefficients as they are; index
  // 0 would replace them.
  FillMultipliers(ctx, mult, coef, 2);
  return NanosecondsPerCall([&] { fn(coef, mult, list, 1); });
}
template <>
double Harness<ScanQuantFn>::Time(ScanQuantFn fn, Context& ctx) {
  int16_t coef[64], mult[64], scan[64];
  int32_t list[venc::kRunLevelListWords];
  FillCoefficients(ctx, coef, 6);
  FillMultipliers(ctx, mult, coef, 2);
  std::iota(scan, scan + 64, 0);
  return NanosecondsPerCall([&] { fn(coef, mult, list, 1, scan); });
}
template <>
double Harness<DequantFn>::Time(DequantFn fn, Context& ctx) {
  int16_t mult[64], scan[64], out[64] = {};
  FillMultipliers(ctx, mult, out, 2);
  std::iota(scan, scan + 64, 0);
  // Four pairs in the layout that Check builds: runs 0, 1, 0 and 5 put the levels 12, -3, 1 and 2
  // at scan positions 0, 2, 3 and 9.
  const int32_t list[] = {4, 0, 12, 1, -3, 0, 1, 5, 2};
  return NanosecondsPerCall([&] { fn(out, mult, list, scan); });
}

}  // namespace kcheck
