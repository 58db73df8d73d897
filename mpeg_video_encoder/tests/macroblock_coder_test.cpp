/*
 * Checks the parts of macroblock coding one by one and then the whole coder: quantiser multipliers
 * and DC levels, fetched predictions against averages worked out here from stored luma, and
 * complete macroblocks coded into a bit buffer. Pictures are seeded noise, so two records made
 * from one seed hold equal samples, which is how several tests get a macroblock with nothing to
 * code. Tests of the whole coder prepare a picture, start a slice and only then code macroblocks.
 * They judge the result by the macroblock record the call updates, the quantiser left in force and
 * the frame stores.
 */
#include "mpeg_video_encoder/coding/macroblock_coder.h"
#include "mpeg_video_encoder/coding/block_quantiser.h"
#include "mpeg_video_encoder/coding/forward_transform.h"
#include "mpeg_video_encoder/coding/motion_compensator.h"
#include "mpeg_video_encoder/coding/reconstruction_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace venc {
namespace {

// The picture is 5 by 2 macroblocks. Its stride is 80 + 32 = 112, wider than the picture, so code
// that steps rows by the width instead of the stride meets other noise and fails the comparisons.
constexpr int kWidth = 80, kHeight = 32, kRowStride = kWidth + 32;
// Naming the scalar kernels keeps results independent of the instruction sets of the machine
// running the tests.
constexpr KernelChoice kPlain{1, Isa::Scalar};

VideoFormat Format(KernelChoice kernels = kPlain, int chromaCode = 2) {
  const std::uint8_t fCodes[4] = {2, 2, 2, 2};
  return MakeVideoFormat(kWidth, kHeight, chromaCode, false, kernels, fCodes);
}

std::unique_ptr<FrameRecord> Record(unsigned seed, const VideoFormat& format = Format()) {
  auto r = std::make_unique<FrameRecord>();
  r->Init(format);
  r->SetGeometry(kRowStride, kRowStride / 2, kHeight, kHeight / 2, kWidth, kHeight);
  std::mt19937 random(seed);
  // Noise also fills the padding columns and 8 rows below the picture, so the planes must hold
  // kHeight + 8 rows at this stride.
  for (int y = 0; y < kHeight + 8; ++y)
    for (int x = 0; x < kRowStride; ++x)
      r->Luma()[y * kRowStride + x] = static_cast<std::uint8_t>(random());
  // Each chroma plane gets 56 x 24 = 1344 samples. The order of the draws is part of what makes
  // equal seeds give equal pictures.
  for (int i = 0; i < kRowStride / 2 * (kHeight / 2 + 8); ++i) {
    r->Cb()[i] = static_cast<std::uint8_t>(random());
    r->Cr()[i] = static_cast<std::uint8_t>(random());
  }
  return r;
}

// Copies whole rows of the stride, padding included, so a comparison also notices a write to the
// right of the picture.
std::vector<std::uint8_t> LumaOf(const FrameRecord& r) {
  return {r.Luma(), r.Luma() + kRowStride * kHeight};
}

// Coefficients of a flat 8x8 block through the forward transform of size code 8.
std::vector<std::int16_t> FlatCoefficients(int value, int blocks) {
  ForwardTransform transform;
  transform.Init(kPlain, false);
  EXPECT_TRUE(transform.SetFormat(8));
  std::vector<std::int16_t> samples(static_cast<std::size_t>(64 * blocks),
                                    static_cast<std::int16_t>(value));
  std::vector<std::int16_t> coefficients(samples.size());
  transform.TransformAll(samples.data(), coefficients.data());
  return coefficients;
}

TEST(BlockQuantiser, IntraDcPrecisionAndQuantiserScales) {
  // Supplies only the normalisation table, without which the quantiser refuses to start; the
  // coefficients come from a separate transform with the same kernels.
  ForwardTransform transform;
  transform.Init(kPlain, false);
  const auto flat = FlatCoefficients(128, 6);
  for (const int precision : {8, 9, 10, 11}) {
    BlockQuantiserSettings s;
    s.intraDcPrecision = precision;
    s.normalisation = transform.NormalisationTable();
    BlockQuantiser q;
    ASSERT_TRUE(q.Init(s));
    MacroblockBlocks lists{};
    q.QuantiseIntra(flat.data(), lists);
    // A flat block of 128 has DC 1024, divided by 8, 4, 2, 1 with rounding.
    EXPECT_EQ(lists.blocks[0].count, 1);
    EXPECT_EQ(lists.blocks[0].pairs[0].level, 1024 >> (11 - precision)) << precision;
    // The inverse multiplier undoes the division: 8, 4, 2 or 1 for precision 8 to 11. Quantiser
    // index 5 must not enter into it, because DC depends on the precision alone.
    EXPECT_EQ(q.Multipliers(BlockQuantiser::kInverseIntra, 5)[0], 1 << (11 - precision));
  }
  for (const bool nonLinear : {false, true}) {
    BlockQuantiserSettings s;
    s.qScaleType = nonLinear;
    s.normalisation = transform.NormalisationTable();
    BlockQuantiser q;
    ASSERT_TRUE(q.Init(s));
    // Position 0 of the non-intra matrix is 16: scale 1 (non-linear) or 2 (linear) at index 1.
    EXPECT_EQ(q.Multipliers(BlockQuantiser::kInverseNonIntra, 1)[0], nonLinear ? 16 : 32);
    // At index 31 the linear scale is 2 x 31 = 62 and the non-linear one 112, so the products are
    // 992 and 1792.
    EXPECT_EQ(q.Multipliers(BlockQuantiser::kInverseNonIntra, 31)[0],
              nonLinear ? 16 * 112 : 16 * 62);
  }
  BlockQuantiserSettings refused;
  EXPECT_FALSE(BlockQuantiser().Init(refused)) << "no normalisation table";
  // With the table supplied, the chroma code is the only thing left that can cause the second
  // refusal.
  refused.normalisation = transform.NormalisationTable();
  refused.chromaCode = 3;
  EXPECT_FALSE(BlockQuantiser().Init(refused));
}

TEST(MotionCompensator, FieldDctNeedsEightLineBlocks) {
  const auto picture = Record(1);
  MotionCompensator mc;
  ASSERT_TRUE(mc.Init(Format()));
  std::vector<std::int16_t> out(8 * 64);
  ReconstructionStore store;
  ASSERT_TRUE(store.Install(kPlain));
  // The last argument is false for field DCT. Fetching and storing must refuse it for the same
  // size codes, since a block fetched in field order but stored in frame order would put its rows
  // in the wrong places.
  for (const int code : {4, 6, 7, 8}) {
    ASSERT_TRUE(mc.PrepareIntra(code, *picture));
    ASSERT_TRUE(store.Prepare(code, *picture));
    const bool eightLines = code == 7 || code == 8;
    EXPECT_EQ(mc.FetchIntra(1, 0, out.data(), false), eightLines) << code;
    EXPECT_TRUE(mc.FetchIntra(1, 0, out.data(), true)) << code;
    EXPECT_EQ(store.StoreIntra(out.data(), 64, 1, 0, false), eightLines) << code;
  }
  EXPECT_FALSE(mc.PrepareIntra(5, *picture));
}

// Only the lowest bit of each component picks the phase. The case of -3 covers negative odd
// vectors: -3 % 2 is -1 in C++, so a comparison with 1 would miss it, while -3 & 1 is 1.
TEST(MotionCompensator, VectorsChooseTheirPhase) {
  EXPECT_EQ(MotionCompensator::Phase(1, 0), kPhaseH);
  EXPECT_EQ(MotionCompensator::Phase(0, 1), kPhaseV);
  EXPECT_EQ(MotionCompensator::Phase(1, 1), kPhaseB);
  EXPECT_EQ(MotionCompensator::Phase(2, 2), kPhaseF);
  EXPECT_EQ(MotionCompensator::Phase(-3, 0), kPhaseH);
}

// The first luma row of block 0 of macroblock (1, 0), predicted by hand.
struct Expected {
  const FrameRecord& cur;
  const FrameRecord& ref;
  int Sample(const FrameRecord& r, int x, int y) const { return r.Luma()[y * kRowStride + x]; }
};

TEST(MotionCompensator, OneReferenceErrorsMatchTheirPhase) {
  const auto cur = Record(2), ref = Record(3);
  MotionCompensator mc;
  ASSERT_TRUE(mc.Init(Format()));
  // Vectors count half samples, and their whole part must round down. A vertical -1 is rows 15 and
  // 16 for a macroblock starting at row 16; division truncating towards zero would choose 16 and
  // 17.
  struct Case {
    int sizeCode, vx, vy;
    int x0, xNext;  // stored columns averaged for sample 0 of the row
    int y0, yNext;
  };
  // Macroblock (1, 1) starts at stored column 2 x block width, row 2 x block height.
  const Case cases[] = {
      {8, 2, 2, 17, 17, 17, 17},   // full sample one right and down
      {8, 1, 0, 16, 17, 16, 16},   // half sample along the row
      {8, 0, -1, 16, 16, 15, 16},  // half sample between rows, one up
      {8, 3, 3, 17, 18, 17, 18},   // both ways
      {7, 3, 0, 8, 9, 16, 16},     // half width: 3 becomes 1, between stored samples 0 and 1
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(mc.PrepareP(c.sizeCode, *cur, *ref, true));
    MacroblockInfo info;
    info.forward = 1;
    info.vectors[0][0] = c.vx;
    info.vectors[0][1] = c.vy;
    std::vector<std::int16_t> prediction(8 * 64), error(8 * 64);
    ASSERT_TRUE(mc.FetchPredicted(1, 1, prediction.data(), error.data(), true, 0, info));
    const auto at = [&](const FrameRecord& r, int x, int y) {
      return static_cast<int>(r.Luma()[y * kRowStride + x]);
    };
    // One formula serves every phase. With both pairs equal it is (4a + 2) >> 2 = a; with one pair
    // different it is (2a + 2b + 2) >> 2 = (a + b + 1) >> 1, the usual average of two.
    const int p = (at(*ref, c.x0, c.y0) + at(*ref, c.xNext, c.y0) + at(*ref, c.x0, c.yNext) +
                   at(*ref, c.xNext, c.yNext) + 2) >>
                  2;
    // Size code 7 halves the columns but keeps the rows, so macroblock (1, 1) starts at column 8
    // while its row stays 16.
    const int curX = c.sizeCode == 7 ? 8 : 16;
    EXPECT_EQ(prediction[0], p) << c.sizeCode << " " << c.vx << "," << c.vy;
    EXPECT_EQ(error[0], at(*cur, curX, 16) - p) << c.sizeCode << " " << c.vx << "," << c.vy;
  }
}

TEST(MotionCompensator, TwoReferencesAverageTheirPhases) {
  const auto cur = Record(4), fwd = Record(5), bwd = Record(6);
  MotionCompensator mc;
  ASSERT_TRUE(mc.Init(Format()));
  ASSERT_TRUE(mc.PrepareB(8, *cur, fwd.get(), bwd.get()));
  MacroblockInfo info;
  info.forward = info.backward = 1;
  info.vectors[0][1] = 1;  // forward V, backward F: the FV entry with the references swapped
  std::vector<std::int16_t> error(8 * 64);
  ASSERT_TRUE(mc.FetchBidirectional(1, 0, error.data(), true, info));
  for (int x = 0; x < 8; ++x) {
    // Each reference is interpolated and rounded before the two are averaged. For forward samples
    // 10 and 11 and backward 12 this gives 11, then (11 + 12 + 1) >> 1 = 12, whereas one joint
    // sum, (10 + 11 + 24 + 2) >> 2, would give 11.
    const int v = (fwd->Luma()[16 + x] + fwd->Luma()[kRowStride + 16 + x] + 1) >> 1;
    const int f = bwd->Luma()[16 + x];
    EXPECT_EQ(error[static_cast<std::size_t>(x)], cur->Luma()[16 + x] - ((v + f + 1) >> 1)) << x;
  }
}

// A coder with its bit writer and output buffer. The coder is given the address of bits, and bits
// that of the buffer, so a fixture is used in place and not copied.
struct CoderFixture {
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(1 << 20);
  VideoBitWriter bits;
  MacroblockCoder coder;
  CoderFixture() {
    bits.Attach(output.data(), static_cast<int>(output.size()));
    bits.InitCoders(8, false, 2, 1, 2);
    MacroblockCoderSettings s;
    // Field motion and field DCT are open to a macroblock only with this off, and the field motion
    // test depends on it.
    s.framePredFrameDct = false;
    EXPECT_TRUE(coder.Init(&bits, Format(), s));
  }
};

TEST(MacroblockCoder, UncodedMacroblocksKeepThePreviousQuantiser) {
  CoderFixture f;
  const auto ref = Record(7);
  auto cur = Record(7);  // identical: nothing to code
  const std::uint8_t fCodes[2] = {2, 2};
  ASSERT_TRUE(f.coder.PreparePPicture(*cur, *ref, true, 8, 5, fCodes));
  f.coder.StartSlice(0, 5);
  MacroblockInfo info, previous;
  info.forward = 1;
  // Asks for quantiser 10 in a slice begun at 5. A change travels only with coefficients, so with
  // none the coder has to stay at 5; moving to 10 would leave a decoder scaling later levels by
  // the wrong quantiser.
  f.coder.CodeMacroblock(10, info, previous, 1, 0, true);
  EXPECT_EQ(info.coded, 0);
  EXPECT_EQ(info.quantChanged, 0);
  EXPECT_EQ(f.coder.CurrentQuantiser(), 5);
  EXPECT_EQ(info.skipCandidate, 1);
}

// A skipped macroblock cannot say that it uses field motion, so this one has to be written even
// though it matches its reference exactly.
TEST(MacroblockCoder, FieldMotionWithoutCoefficientsIsSentNotSkipped) {
  CoderFixture f;
  const auto ref = Record(8);
  auto cur = Record(8);
  const std::uint8_t fCodes[2] = {2, 2};
  ASSERT_TRUE(f.coder.PreparePPicture(*cur, *ref, true, 8, 5, fCodes));
  f.coder.StartSlice(0, 5);
  MacroblockInfo first, field, previous;
  // Column 0 is coded first so that the field macroblock at column 1 has a written neighbour,
  // which makes its expected address increment 1.
  f.coder.CodeMacroblock(5, first, previous, 0, 0, true);
  field.forward = 1;
  field.motionType = 1;  // field motion, each field from its own parity
  field.vectorCount = 2;
  field.frameVectorFormat = 0;
  field.fieldSelect[0] = 0;
  field.fieldSelect[2] = 1;
  const int before = f.bits.GetByteCount();
  f.coder.CodeMacroblock(5, field, first, 1, 0, true);
  EXPECT_EQ(field.coded, 0);
  EXPECT_EQ(field.skipCandidate, 0);
  EXPECT_EQ(field.forward, 1);
  EXPECT_EQ(field.addressIncrement, 1) << "written, so nothing was skipped before it";
  EXPECT_GE(f.bits.GetByteCount(), before);
}

// When no coefficients are sent, a decoder shows the bare prediction. The coder must overwrite its
// own samples with that prediction too, or its later references would drift away from the
// decoder's.
TEST(MacroblockCoder, UncodedPredictionIsStoredAsItIs) {
  CoderFixture f;
  const auto ref = Record(9);
  auto cur = Record(9);
  const auto refLuma = LumaOf(*ref);
  // Small changes that quantise to nothing at a coarse quantiser.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; x += 7)
      cur->Luma()[y * kRowStride + x] =
          static_cast<std::uint8_t>(cur->Luma()[y * kRowStride + x] ^ 1);
  const std::uint8_t fCodes[2] = {2, 2};
  ASSERT_TRUE(f.coder.PreparePPicture(*cur, *ref, true, 8, 31, fCodes));
  f.coder.StartSlice(0, 31);
  MacroblockInfo info, previous;
  info.forward = 1;
  f.coder.CodeMacroblock(31, info, previous, 2, 1, true);
  // The comparison below means something only if nothing was coded. Macroblock (2, 1) covers
  // columns 32 to 47 and rows 16 to 31.
  ASSERT_EQ(info.coded, 0);
  for (int y = 16; y < 32; ++y)
    for (int x = 32; x < 48; ++x)
      EXPECT_EQ(cur->Luma()[y * kRowStride + x],
                refLuma[static_cast<std::size_t>(y * kRowStride + x)]);
}

TEST(MacroblockCoder, BPicturesLeaveEveryFrameStoreAlone) {
  CoderFixture f;
  const auto fwd = Record(10), bwd = Record(11);
  auto cur = Record(12);
  // Copies taken before coding. The array behind this initializer_list lives as long as the
  // variable, so the copies are still there at the end of the test.
  const auto before = {LumaOf(*fwd), LumaOf(*bwd), LumaOf(*cur)};
  const std::uint8_t fCodes[4] = {2, 2, 2, 2};
  ASSERT_TRUE(f.coder.PrepareBPicture(*cur, fwd.get(), bwd.get(), 8, 4, fCodes));
  // Two records take turns as current and previous, so each is reset before reuse. The columns mix
  // forward, bidirectional and intra macroblocks, and column 3 flips the last argument.
  MacroblockInfo records[2];
  for (int row = 0; row < 2; ++row) {
    f.coder.StartSlice(row, 4);
    for (int column = 0; column < kWidth / 16; ++column) {
      MacroblockInfo& info = records[column % 2];
      info.Reset();
      info.intra = column == 2;
      info.forward = 1;
      info.backward = column % 2;
      f.coder.CodeMacroblock(4, info, records[(column + 1) % 2], column, row, column != 3);
    }
  }
  const std::vector<std::vector<std::uint8_t>> after{LumaOf(*fwd), LumaOf(*bwd), LumaOf(*cur)};
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

TEST(MacroblockCoder, SkippedPicturesCodeTheEndsOfEveryRow) {
  for (const int type : {2, 3}) {
    CoderFixture f;
    const auto ref = Record(13);
    auto cur = Record(13);
    const std::uint8_t fCodes[4] = {2, 2, 2, 2};
    // Both types share this preparation, with one picture serving as both references; the call
    // after it selects the type's vector codes.
    ASSERT_TRUE(f.coder.PrepareBPicture(*cur, ref.get(), ref.get(), 8, 4, fCodes));
    f.coder.SetFCodes(type, fCodes);
    const std::int32_t zero[4] = {};
    for (int row = 0; row < 2; ++row) {
      f.coder.StartSlice(row, 4);
      std::vector<int> increments;
      for (int column = 0; column < kWidth / 16; ++column) {
        MacroblockInfo info;
        info.forward = 1;
        // The -1 marks records the call leaves untouched. Syntax forbids skipping the first and
        // last macroblock of a slice, so column 0 gets 1, columns 1 to 3 keep the mark and column
        // 4 gets 4 - 0 = 4.
        info.addressIncrement = -1;
        f.coder.CodeSkippedMacroblock(column, info, zero, type, true);
        increments.push_back(info.addressIncrement);
      }
      // Only the first and last are written; the last carries the skipped ones.
      EXPECT_EQ(increments, (std::vector<int>{1, -1, -1, -1, 4})) << type;
    }
  }
}

}  // namespace
}  // namespace venc
