// The video decoder's kernel tables: harnesses and one line per role. The checker's level is
// the decoder's processor level (1 MMX results, 2 integer-SSE results); level 0 is the plain
// form itself and has nothing to compare.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kalemdec/decoder/internal/quantiser_weights.h"
#include "kalemdec/decoder/internal/scan_tables.h"
#include "kalemdec/decoder/kernels/block_kernels.h"
#include "kalemdec/decoder/kernels/mc_kernels.h"
#include "tests/kernels/checker.h"

using kalem::AdjustLumaFn;
using kalem::DcAddFn;
using kalem::DcPutFn;
using kalem::IdctAddFn;
using kalem::IdctPutFn;
using kalem::McFn;
using kalem::TransformFn;

namespace kcheck {
namespace {

// Dequantised coefficients: sparse, dense, DC only, the extremes, and DC blocks with the
// mismatch coefficient.
void FillCoefficients(Context& ctx, int16_t* v, int index) {
  // Of every eight indexes, 0 is the alternating extremes, 1 DC only, 2 and 3 dense, and 4 to 7
  // sparse. The Time functions rely on this when they ask for index 1 or 2.
  const int mode = index % 8;
  for (int i = 0; i < 64; ++i) {
    switch (mode) {
      case 0:
        v[i] = (i & 1) ? 2047 : -2048;
        break;
      case 1:
        v[i] = i == 0 ? static_cast<int16_t>(ctx.Uniform(-2048, 2047)) : 0;
        break;
      case 2:
      case 3:
        v[i] = static_cast<int16_t>(ctx.Uniform(-2048, 2047));
        break;
      default:
        v[i] = ctx.Uniform(0, 6) == 0 ? static_cast<int16_t>(ctx.Uniform(-99, 99)) : 0;
        break;
    }
  }
}

// Inputs shared by the harnesses of the block routines; each passes on only the parts its routine
// takes, while Describe prints them all.
struct BlockCase {
  int16_t block[64];
  uint8_t prediction[64];
  bool lastOne;  // the DC routines' mismatch coefficient
  int lineStep;
  std::string Describe() const {
    return "lastOne " + std::to_string(lastOne) + " step " + std::to_string(lineStep) +
           "\n block: " + Dump(block, 64) + "\n prediction: " + Dump(prediction, 64);
  }
};

BlockCase RandomBlock(Context& ctx, int index) {
  BlockCase c;
  FillCoefficients(ctx, c.block, index);
  for (uint8_t& p : c.prediction) p = static_cast<uint8_t>(ctx.Uniform(0, 255));
  c.lastOne = ctx.Uniform(0, 1) == 1;
  // Step 8 packs the rows; step 24 leaves 16 bytes between them, where a stray write of the fast
  // form alone shows up as a difference.
  c.lineStep = ctx.Uniform(0, 1) == 0 ? 8 : 24;
  return c;
}

// Runs model and fast on one case of a block routine writing 8 rows of a picture.
template <class Call>
bool SamePicture(Context& ctx, const BlockCase& c, Call run) {
  auto call = [&](bool isModel, uint8_t* out, uint8_t*) { run(isModel, out); };
  // The last row ends the payload exactly: 64 bytes at step 8, 176 at step 24. One byte more lands
  // in the guard area.
  return SameResults<uint8_t>(ctx, 7 * c.lineStep + 8, call, [&] { return c.Describe(); });
}

// Model and fast on every random block case of a routine that writes into a picture.
template <class Run>
bool EveryPicture(Context& ctx, Run run) {
  for (int i = 0; i < ctx.cases; ++i) {
    const BlockCase c = RandomBlock(ctx, i);
    if (!SamePicture(ctx, c, [&](bool isModel, uint8_t* out) { run(c, isModel, out); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The output is 64 int16_t values, not picture rows, so this goes to SameResults directly and
// lineStep is unused.
template <>
bool Harness<TransformFn>::Check(TransformFn model, TransformFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    const BlockCase c = RandomBlock(ctx, i);
    auto call = [&](bool isModel, int16_t* out, int16_t*) {
      (isModel ? model : fast)(c.block, out);
    };
    if (!SameResults<int16_t>(ctx, 64, call, [&] { return c.Describe(); })) return false;
  }
  return true;
}

template <>
bool Harness<IdctPutFn>::Check(IdctPutFn model, IdctPutFn fast, Context& ctx) {
  return EveryPicture(ctx, [&](const BlockCase& c, bool isModel, uint8_t* out) {
    (isModel ? model : fast)(c.block, out, c.lineStep);
  });
}

template <>
bool Harness<IdctAddFn>::Check(IdctAddFn model, IdctAddFn fast, Context& ctx) {
  return EveryPicture(ctx, [&](const BlockCase& c, bool isModel, uint8_t* out) {
    (isModel ? model : fast)(c.block, c.prediction, out, c.lineStep);
  });
}

// The DC routines see only block[0] and lastOne; the other 63 coefficients in a failure report
// play no part.
template <>
bool Harness<DcPutFn>::Check(DcPutFn model, DcPutFn fast, Context& ctx) {
  return EveryPicture(ctx, [&](const BlockCase& c, bool isModel, uint8_t* out) {
    (isModel ? model : fast)(c.block[0], c.lastOne, out, c.lineStep);
  });
}

template <>
bool Harness<DcAddFn>::Check(DcAddFn model, DcAddFn fast, Context& ctx) {
  return EveryPicture(ctx, [&](const BlockCase& c, bool isModel, uint8_t* out) {
    (isModel ? model : fast)(c.block[0], c.lastOne, c.prediction, out, c.lineStep);
  });
}

template <>
bool Harness<McFn>::Check(McFn model, McFn fast, Context& ctx) {
  for (int i = 0; i < ctx.cases; ++i) {
    // Even steps from 16 to 72, many of them no multiple of 16, so that lines start at varying
    // alignments.
    const int srcStep = 16 * ctx.Uniform(1, 4) + 2 * ctx.Uniform(0, 4);
    const int rows = ctx.Uniform(0, 1) == 0 ? 8 : 4;
    // Step 16 comes only with 4 rows. For 8 rows the && stops before the second draw, so no number
    // is taken from the generator.
    const int dstStep = rows == 4 && ctx.Uniform(0, 1) == 0 ? 16 : 8;
    // Exactly the bytes a kernel may read: rows + 1 lines of 9 samples, for each block; every
    // other case has the blocks side by side in one picture, as the halves of a luma area.
    const bool adjacent = i % 2 == 1;
    // The last line needs just the 9 samples read from it, or 17 when the second block starts 8
    // further on. For 4 rows at step 16 that is 73 or 81 bytes.
    std::vector<uint8_t> a(rows * srcStep + (adjacent ? 17 : 9)), b(rows * srcStep + 9);
    FillPixels(ctx, a.data(), static_cast<int>(a.size()), i % kPixelModes);
    // Filled in adjacent cases too, although the kernel then takes its second block from a, and b
    // only appears in the report.
    FillPixels(ctx, b.data(), static_cast<int>(b.size()), (i / 2) % kPixelModes);
    const uint8_t* blockB = adjacent ? a.data() + 8 : b.data();
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(a.data(), blockB, srcStep, out, dstStep, rows);
    };
    auto describe = [&] {
      return "srcStep " + std::to_string(srcStep) + " rows " + std::to_string(rows) + " dstStep " +
             std::to_string(dstStep) + (adjacent ? " adjacent" : "") +
             "\n a: " + Dump(a.data(), static_cast<int>(a.size())) +
             "\n b: " + Dump(b.data(), static_cast<int>(b.size()));
    };
    // One size for all shapes: bytes that neither form writes hold the same canaries and compare
    // equal.
    if (!SameResults<uint8_t>(ctx, 128, call, describe)) return false;
  }
  return true;
}

// Runs of every length around the vector step, extreme and random settings.
template <>
bool Harness<AdjustLumaFn>::Check(AdjustLumaFn model, AdjustLumaFn fast, Context& ctx) {
  static const int kExtremes[] = {-128, 0, 128};
  for (int i = 0; i < ctx.cases; ++i) {
    // The first 40 cases take lengths 1 to 40 in turn; later ones are random up to 200.
    const int count = i < 40 ? i + 1 : ctx.Uniform(1, 200);
    // Brightness is forced to an extreme or zero in cases 0, 4, 8 and so on, contrast in 1, 5, 9,
    // so each also meets ordinary values of the other.
    const int brightness = i % 4 == 0 ? kExtremes[ctx.Uniform(0, 2)] : ctx.Uniform(-128, 128);
    const int contrast = i % 4 == 1 ? kExtremes[ctx.Uniform(0, 2)] : ctx.Uniform(-128, 128);
    std::vector<uint8_t> samples(count);
    FillPixels(ctx, samples.data(), count, i % kPixelModes);
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      // The routine works in place, so each form first gets its own copy of the samples in its
      // guarded output.
      std::copy(samples.begin(), samples.end(), out);
      (isModel ? model : fast)(out, count, brightness, contrast);
    };
    auto describe = [&] {
      return "brightness " + std::to_string(brightness) + " contrast " + std::to_string(contrast) +
             "\n samples: " + Dump(samples.data(), count);
    };
    if (!SameResults<uint8_t>(ctx, count, call, describe)) return false;
  }
  return true;
}

// Typical calls: a dense block, a 16-line luma prediction half.
template <>
double Harness<TransformFn>::Time(TransformFn fn, Context& ctx) {
  const BlockCase c = RandomBlock(ctx, 2);
  int16_t out[64];
  return NanosecondsPerCall([&] { fn(c.block, out); });
}
template <>
double Harness<IdctPutFn>::Time(IdctPutFn fn, Context& ctx) {
  const BlockCase c = RandomBlock(ctx, 2);
  // Eight rows at step 24 touch 7 * 24 + 8 = 176 of these 192 bytes.
  uint8_t out[8 * 24];
  return NanosecondsPerCall([&] { fn(c.block, out, 24); });
}
template <>
double Harness<IdctAddFn>::Time(IdctAddFn fn, Context& ctx) {
  const BlockCase c = RandomBlock(ctx, 2);
  uint8_t out[8 * 24];
  return NanosecondsPerCall([&] { fn(c.block, c.prediction, out, 24); });
}
template <>
double Harness<DcPutFn>::Time(DcPutFn fn, Context& ctx) {
  const BlockCase c = RandomBlock(ctx, 1);
  uint8_t out[8 * 24];
  return NanosecondsPerCall([&] { fn(c.block[0], c.lastOne, out, 24); });
}
template <>
double Harness<DcAddFn>::Time(DcAddFn fn, Context& ctx) {
  const BlockCase c = RandomBlock(ctx, 1);
  uint8_t out[8 * 24];
  return NanosecondsPerCall([&] { fn(c.block[0], c.lastOne, c.prediction, out, 24); });
}
template <>
double Harness<McFn>::Time(McFn fn, Context& ctx) {
  // Nine lines for 8 rows plus the extra one a kernel may read; the 16 more leave room for the
  // second block, 8 samples to the right.
  std::vector<uint8_t> src(9 * 720 + 16);
  FillPixels(ctx, src.data(), static_cast<int>(src.size()), 0);
  uint8_t out[128];
  return NanosecondsPerCall([&] { fn(src.data(), src.data() + 8, 720, out, 8, 8); });
}
// One 720-sample line.
template <>
double Harness<AdjustLumaFn>::Time(AdjustLumaFn fn, Context& ctx) {
  std::vector<uint8_t> line(720);
  FillPixels(ctx, line.data(), 720, 0);
  // Each call works on the result of the one before, as the line is adjusted in place.
  return NanosecondsPerCall([&] { fn(line.data(), 720, 20, 30); });
}

using venc::KernelChoice;

// Scalar picks the model the other two are compared with; whatever is neither Scalar nor Sse2
// takes the Avx2 form.
kalem::KernelForm Form(KernelChoice c) {
  switch (c.isa) {
    case venc::Isa::Scalar:
      return kalem::KernelForm::Model;
    case venc::Isa::Sse2:
      return kalem::KernelForm::Sse2;
    default:
      return kalem::KernelForm::Avx2;
  }
}

const kalem::BlockKernels& Blocks(KernelChoice c) {
  return kalem::BlockKernelsFor(c.level, Form(c));
}

// Levels above the decoder's have no forms of their own.
const kalem::McKernels& Mc(KernelChoice c) {
  // Model and fast requests move to level 0 together; if that level has a single form, Add sees
  // equal pointers and reports nothing.
  return kalem::McKernelsFor(c.level <= kalem::kMaxDecoderLevel ? c.level : 0, Form(c));
}

// The index is a template parameter so that the lambdas can use it without a capture and still
// convert to Add's function pointer. The comma folds run in order: eight field_rows roles, then
// eight frame_rows.
template <int... kIndex>
void AddMotionCompensation(std::integer_sequence<int, kIndex...>) {
  // The order must match the indexes of fieldRows and frameRows; a swapped name could still pass
  // its check.
  static const char* const cases[8] = {"full", "full_avg", "vert", "vert_avg",
                                       "horz", "horz_avg", "diag", "diag_avg"};
  (Add<McFn>(std::string("dec.mc.field_rows.") + cases[kIndex],
             [](KernelChoice c) { return Mc(c).fieldRows[kIndex]; }),
   ...);
  (Add<McFn>(std::string("dec.mc.frame_rows.") + cases[kIndex],
             [](KernelChoice c) { return Mc(c).frameRows[kIndex]; }),
   ...);
}

void RegisterDecoderKernels() {
  Add<TransformFn>("dec.block.transform", [](KernelChoice c) { return Blocks(c).transform; });
  Add<IdctPutFn>("dec.block.idct_put", [](KernelChoice c) { return Blocks(c).idctPut; });
  Add<IdctAddFn>("dec.block.idct_add", [](KernelChoice c) { return Blocks(c).idctAdd; });
  Add<DcPutFn>("dec.block.dc_put", [](KernelChoice c) { return Blocks(c).dcPut; });
  Add<DcAddFn>("dec.block.dc_add", [](KernelChoice c) { return Blocks(c).dcAdd; });
  Add<AdjustLumaFn>("dec.block.adjust_luma", [](KernelChoice c) { return Blocks(c).adjustLuma; });
  // Must equal the number of names in cases, giving 16 roles.
  AddMotionCompensation(std::make_integer_sequence<int, 8>());
}

}  // namespace kcheck
