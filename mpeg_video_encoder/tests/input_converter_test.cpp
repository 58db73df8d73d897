/*
 * Runs the input converter from end to end: board-layout or planar pictures go in, and the planes
 * and macroblock statistics of a frame record are checked against the source, ffmpeg's output or
 * hand-worked values. A rig ties one input record, pre-filter, converter and frame record
 * together. A test builds a rig, picks the picture size with SetSizeCode, calls Convert and reads
 * the record. The size has to be accepted first, because Convert fails after a refused one.
 * Offsets and filters reach the converter through the rig's input record, and the ffmpeg tests
 * share two frames made once per suite.
 */
#include "mpeg_video_encoder/input/input_converter.h"

#include "mpeg_video_encoder/input/pre_filter.h"
#include "mpeg_video_encoder/tests/board_picture_helpers.h"
#include "mpeg_video_encoder/tests/preset_file_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace venc {
namespace {

using fixture::YuvPicture;

// Levels may differ in rounding, but the instruction set must not change a result, so each level
// appears with both forms. AVX2 is left out because an x86 CPU may lack it; the test of the fast
// forms adds it after asking the CPU.
const KernelChoice kChoices[] = {{1, Isa::Scalar}, {2, Isa::Scalar}, {3, Isa::Scalar},
                                 {1, Isa::Sse2},   {2, Isa::Sse2},   {3, Isa::Sse2}};

// Offsets count bytes of the packed picture, two per sample: a luma offset of 16 skips 8 pixels
// and a chroma offset of 8 skips 4 chroma samples. A negative offset stands for an input narrower
// than the coded picture.
InputRecord NativeInput(bool interlaced, int lumaOffset = 0, int chromaOffset = 0) {
  InputRecord input;
  input.topFieldFirst = 1;
  input.inputLayout = 0;
  input.inputChromaFormat = 1;
  input.inputInterlace = interlaced ? 3 : 0;
  input.lumaOffset = lumaOffset;
  input.chromaOffset = chromaOffset;
  return input;
}

InputRecord PlanarInput() {
  InputRecord input;
  input.inputLayout = 1;
  input.inputChromaFormat = 2;
  return input;
}

// An input converter with its frame record; the pre-filter is attached when a weight is given.
struct Rig {
  // A weight of -1 leaves the pre-filter unattached, 0 attaches it in mode 0, which copies, and a
  // larger weight selects mode 4. The converter receives the address of this object's own input,
  // which may point on to its own preFilter, so a Rig must stay where it was built and not be
  // copied. The result of Configure is stored because gtest's fatal assertions cannot be used in a
  // constructor.
  Rig(int width, int height, int codedChroma, InputRecord input_, KernelChoice choice,
      int weight = -1, int limit = 80)
      : input(input_) {
    if (weight >= 0) {
      preFilter.Configure(choice, input.inputInterlace != 0, codedChroma, weight != 0 ? 4 : 0,
                          weight, 0, limit);
      input.preFilter = &preFilter;
    }
    const std::uint8_t fCodes[4] = {15, 15, 15, 15};
    record.Init(
        MakeVideoFormat(width, height, codedChroma, input.inputInterlace != 0, choice, fCodes));
    configured = converter.Configure(width, height, codedChroma, &input, choice);
  }
  // The stride is read from the record at each call, so the accessors still hold after a size
  // change. There is no bounds check, which lets tests read the padding columns and lines around
  // the picture.
  int Luma(int x, int y) const { return record.Luma()[y * record.LumaStride() + x]; }
  int Cb(int x, int y) const { return record.Cb()[y * record.ChromaStride() + x]; }

  InputRecord input;
  PreFilter preFilter;
  InputConverter converter;
  FrameRecord record;
  bool configured = false;
};

class FfmpegFrames : public ::testing::Test {
 protected:
  // Runs once for the suite, so ffmpeg is not started again for each test. The tests share these
  // frames and must only read them; one that needs another picture works on a copy.
  static void SetUpTestSuite() {
    folder = std::make_unique<fixture::TempFolder>();
    frame422 = std::make_unique<YuvPicture>();
    frame420 = std::make_unique<YuvPicture>();
    made = fixture::MakeTestFrames(folder->Path(), 720, 576, frame422.get(), frame420.get());
  }
  static void TearDownTestSuite() { folder.reset(); }
  // A fatal failure here keeps gtest from running the test body, which would otherwise index into
  // empty pictures.
  void SetUp() override { ASSERT_TRUE(made) << "ffmpeg did not make the test frames"; }

  static inline std::unique_ptr<fixture::TempFolder> folder;
  static inline std::unique_ptr<YuvPicture> frame422, frame420;
  static inline bool made = false;
};

TEST_F(FfmpegFrames, ProgressiveLumaIsTheSourceAndChromaMatchesFfmpeg) {
  const YuvPicture& src = *frame422;
  const auto packed = fixture::PackBoardLayout(src, false);
  for (KernelChoice choice : kChoices) {
    Rig rig(720, 576, 2, NativeInput(false), choice);
    ASSERT_TRUE(rig.configured);
    ASSERT_TRUE(rig.converter.SetSizeCode(8, false));
    ASSERT_TRUE(rig.converter.Convert(packed.data(), rig.record));
    int worst = 0, unequal = 0;
    for (int y = 0; y < 576; ++y)
      for (int x = 0; x < 720; ++x)
        ASSERT_EQ(rig.Luma(x, y), src.Y(x, y == 0 ? 1 : y)) << x << "," << y;
    for (int y = 1; y < 288; ++y) {
      for (int x = 0; x < 360; ++x) {
        const int difference = std::abs(rig.Cb(x, y) - frame420->Cb(x, y));
        worst = std::max(worst, difference);
        unequal += difference != 0;
      }
    }
    EXPECT_LE(worst, 1) << "level " << choice.level;
    if (choice.level == 3) {
      EXPECT_EQ(unequal, 0) << "the rounding average equals ffmpeg's area reduction";
    }
    EXPECT_EQ(rig.Cb(17, 0), rig.Cb(17, 1)) << "first line from the second";
    EXPECT_EQ(rig.record.Width(), 720);
    EXPECT_EQ(rig.record.LumaLines(), 576);
    EXPECT_EQ(rig.record.ChromaLines(), 288);
  }
}

TEST_F(FfmpegFrames, FieldAfterFieldInterleavesAndReducesEachField) {
  const YuvPicture& src = *frame422;
  const auto packed = fixture::PackBoardLayout(src, true);
  for (KernelChoice choice : kChoices) {
    Rig rig(720, 576, 2, NativeInput(true), choice);
    ASSERT_TRUE(rig.converter.SetSizeCode(8, false));
    ASSERT_TRUE(rig.converter.Convert(packed.data(), rig.record));
    for (int y = 0; y < 576; ++y)
      for (int x = 0; x < 720; ++x)
        ASSERT_EQ(rig.Luma(x, y), src.Y(x, y == 0 ? 2 : y)) << x << "," << y;
    // Top field first: the even field leans on its upper line, the odd field on its lower one.
    for (int k = 1; k < 144; ++k) {
      for (int x = 0; x < 360; ++x) {
        ASSERT_EQ(rig.Cb(x, 2 * k), (3 * src.Cb(x, 4 * k) + src.Cb(x, 4 * k + 2)) >> 2)
            << x << "," << k;
        ASSERT_EQ(rig.Cb(x, 2 * k + 1), (src.Cb(x, 4 * k + 1) + 3 * src.Cb(x, 4 * k + 3)) >> 2);
      }
    }
    EXPECT_EQ(rig.Cb(5, 0), rig.Cb(5, 2)) << "first line from the same field";
  }
}

TEST_F(FfmpegFrames, FourTwoTwoCodingKeepsEveryChromaLine) {
  const auto packed = fixture::PackBoardLayout(*frame422, true);
  Rig rig(720, 576, 1, NativeInput(true), {3, Isa::Sse2});
  ASSERT_TRUE(rig.converter.SetSizeCode(8, false));
  ASSERT_TRUE(rig.converter.Convert(packed.data(), rig.record));
  for (int y = 2; y < 576; ++y)
    for (int x = 0; x < 360; ++x) ASSERT_EQ(rig.Cb(x, y), frame422->Cb(x, y)) << x << "," << y;
  EXPECT_EQ(rig.record.ChromaLines(), 576);
  // Half height: two lines below the picture in every plane, each from its own field.
  ASSERT_TRUE(rig.converter.SetSizeCode(6, false));
  // The same buffer serves again, since a half-height picture needs fewer bytes than it holds. The
  // 290 chroma lines are the 288 of the picture plus the two padded ones.
  ASSERT_TRUE(rig.converter.Convert(packed.data(), rig.record));
  EXPECT_EQ(rig.record.ChromaLines(), 290);
  for (int x = 0; x < 360; ++x) {
    EXPECT_EQ(rig.Cb(x, 288), rig.Cb(x, 286));
    EXPECT_EQ(rig.Cb(x, 289), rig.Cb(x, 287));
  }
}

TEST_F(FfmpegFrames, WideInputIsCutToTheCodedWidth) {
  const auto packed = fixture::PackBoardLayout(*frame422, false);
  // The input is 720 wide and the coded picture 704, so 16 pixels are surplus and 8 are cut on
  // each side. That is 16 bytes of luma, or 4 samples and 8 bytes for each chroma component.
  Rig rig(704, 576, 2, NativeInput(false, 16, 8), {3, Isa::Sse2});
  ASSERT_TRUE(rig.converter.SetSizeCode(8, false));
  ASSERT_TRUE(rig.converter.Convert(packed.data(), rig.record));
  for (int y = 1; y < 576; ++y)
    for (int x = 0; x < 704; ++x) ASSERT_EQ(rig.Luma(x, y), frame422->Y(x + 8, y)) << x << "," << y;
  // Exact equality with ffmpeg can be asked for only because the rig uses level 3; the lower
  // levels may be off by 1.
  for (int y = 1; y < 288; ++y)
    for (int x = 0; x < 352; ++x) ASSERT_EQ(rig.Cb(x, y), frame420->Cb(x + 4, y)) << x << "," << y;
}

// The scalar form of a level is the model for the fast forms of that same level. Levels are not
// compared with each other, as they round and filter differently.
TEST_F(FfmpegFrames, FastFormsGiveTheModelsPicturesAndStatistics) {
  const auto packed = fixture::PackBoardLayout(*frame422, true);
  __builtin_cpu_init();
  std::vector<KernelChoice> fastChoices;
  for (int level = 1; level <= 3; ++level) {
    fastChoices.push_back({level, Isa::Sse2});
    if (__builtin_cpu_supports("avx2")) fastChoices.push_back({level, Isa::Avx2});
  }
  for (KernelChoice choice : fastChoices) {
    const int level = choice.level;
    Rig model(720, 576, 2, NativeInput(true), {level, Isa::Scalar}, 84, 80);
    Rig fast(720, 576, 2, NativeInput(true), choice, 84, 80);
    for (Rig* rig : {&model, &fast}) {
      ASSERT_TRUE(rig->converter.SetSizeCode(8, false));
      ASSERT_TRUE(rig->converter.Convert(packed.data(), rig->record));
    }
    // Whole strides are compared, so the bytes right of the picture must agree as well, and 578
    // and 290 include the two lines padded below. The statistics are 45 x 36 entries of two bytes.
    const std::size_t lumaBytes = static_cast<std::size_t>(model.record.LumaStride()) * 578;
    const std::size_t chromaBytes = static_cast<std::size_t>(model.record.ChromaStride()) * 290;
    EXPECT_EQ(0, std::memcmp(model.record.Luma(), fast.record.Luma(), lumaBytes)) << level;
    EXPECT_EQ(0, std::memcmp(model.record.Cr(), fast.record.Cr(), chromaBytes)) << level;
    EXPECT_EQ(0, std::memcmp(model.record.Means(), fast.record.Means(), 45 * 36 * 2)) << level;
    EXPECT_EQ(0, std::memcmp(model.record.Activities(), fast.record.Activities(), 45 * 36 * 2))
        << level;
    // Without this check the comparisons above would also pass if neither rig applied the
    // pre-filter.
    int changed = 0;
    for (int x = 0; x < 720; ++x) changed += model.Luma(x, 300) != frame422->Y(x, 300);
    EXPECT_GT(changed, 0) << "the pre-filter smooths the luma";
  }
}

TEST_F(FfmpegFrames, StatisticsAreTheMacroblockMeansAndDeviations) {
  const auto packed = fixture::PackBoardLayout(*frame422, false);
  Rig rig(720, 576, 2, NativeInput(false), {3, Isa::Sse2});
  ASSERT_TRUE(rig.converter.SetSizeCode(8, false));
  ASSERT_TRUE(rig.converter.Convert(packed.data(), rig.record));
  for (int my : {1, 20, 35}) {
    for (int mx : {0, 22, 44}) {
      int sum = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) sum += frame422->Y(16 * mx + x, 16 * my + y);
      int deviation = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          deviation += std::abs(frame422->Y(16 * mx + x, 16 * my + y) - sum / 256);
      // The mean is cut down to an integer, and the deviation is the sum of absolute distances
      // from that cut value, not from the exact mean.
      EXPECT_EQ(rig.record.Mean(mx, my), sum / 256);
      EXPECT_EQ(rig.record.Activities()[45 * my + mx], deviation);
    }
  }
}

TEST_F(FfmpegFrames, SizeCodeChangeReDerivesEveryStage) {
  // Half height is the first field alone, half width the component's decimated picture; both
  // are simply smaller board pictures here.
  YuvPicture half = *frame422;
  half.width = 352;
  half.height = 288;
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x) half.y[y * 352 + x] = frame422->y[y * 720 + x];
  half.cb.assign(half.cb.begin(), half.cb.begin() + 176 * 288);
  half.cr.assign(half.cr.begin(), half.cr.begin() + 176 * 288);
  half.y.resize(352 * 288);
  const auto full = fixture::PackBoardLayout(*frame422, true);
  const auto small = fixture::PackBoardLayout(half, false);
  // One rig converts at both sizes, so anything a stage kept from the full size would show up in
  // the second picture.
  Rig rig(720, 576, 2, NativeInput(true), {2, Isa::Sse2}, 84, 80);
  ASSERT_TRUE(rig.converter.SetSizeCode(8, false));
  ASSERT_TRUE(rig.converter.Convert(full.data(), rig.record));
  EXPECT_EQ(rig.record.Height(), 576);
  // The offsets are read again with the new size: a 352-wide input centred in 360.
  rig.input.lumaOffset = -8;
  rig.input.chromaOffset = -4;
  ASSERT_TRUE(rig.converter.SetSizeCode(4, false));
  ASSERT_TRUE(rig.converter.Convert(small.data(), rig.record));
  EXPECT_EQ(rig.record.Width(), 360);
  EXPECT_EQ(rig.record.Height(), 288);
  // 288 luma and 144 chroma lines, each with two padded lines below.
  EXPECT_EQ(rig.record.LumaLines(), 290);
  EXPECT_EQ(rig.record.ChromaLines(), 146);
  EXPECT_EQ(rig.record.LumaStride(), 384);
  EXPECT_EQ(rig.Luma(0, 5), 16) << "black margin of the narrower input";
  for (int x = 0; x < 360; ++x) {
    EXPECT_EQ(rig.Luma(x, 288), rig.Luma(x, 286)) << "line below, same parity";
    EXPECT_EQ(rig.Luma(x, 289), rig.Luma(x, 287));
  }
  for (int y = 0; y < 290; ++y)
    ASSERT_EQ(rig.Luma(360, y), rig.Luma(359, y)) << "column right of the picture";
  for (int x = 0; x < 180; ++x) EXPECT_EQ(rig.Cb(x, 144), rig.Cb(x, 143));
}

// 200 x 100: the last macroblock column and row are partial.
TEST(InputConverter, PartialMacroblocksAreFilledAndGetStatistics) {
  // The grid is 13 x 7 macroblocks, so the picture has to be filled out to 208 x 112 luma and 104
  // x 56 chroma samples.
  YuvPicture picture{200, 100, 50, {}, {}, {}};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) picture.y.push_back(static_cast<std::uint8_t>(x + y));
  picture.cb.assign(100 * 50, 60);
  picture.cr.assign(100 * 50, 200);
  const auto planar = fixture::PackPlanar(picture);
  Rig rig(200, 100, 2, PlanarInput(), {3, Isa::Sse2});
  // Marks the spare entries too, so that a write past the 13 * 7 = 91 used ones can be noticed at
  // index 91.
  std::fill_n(rig.record.Means(), 14 * 8, 0xFFFF);
  ASSERT_TRUE(rig.converter.SetSizeCode(8, false));
  ASSERT_TRUE(rig.converter.Convert(planar.data(), rig.record));
  for (int y = 0; y < 112; ++y) {
    for (int x = 200; x < 208; ++x) ASSERT_EQ(rig.Luma(x, y), rig.Luma(199, y)) << x << "," << y;
    if (y >= 100) {
      ASSERT_EQ(rig.Luma(3, y), rig.Luma(3, 99)) << y;
    }
  }
  for (int x = 0; x < 104; ++x) EXPECT_EQ(rig.Cb(x, 55), 60);
  // Bottom-right macroblock: columns 192..199 repeated to 207, rows 96..99 repeated to 111.
  int sum = 0;
  // The mask repeats the byte wrap of the picture: 199 + 99 = 298 is stored as 42.
  for (int y = 96; y < 112; ++y)
    for (int x = 192; x < 208; ++x) sum += (std::min(x, 199) + std::min(y, 99)) & 0xFF;
  EXPECT_EQ(rig.record.Mean(12, 6), sum / 256);
  EXPECT_EQ(rig.record.Means()[13 * 7], 0xFFFF) << "nothing beyond the grid";
}

TEST(InputConverter, PlanarInputWithPreFilterGetsWorkPlanesForEveryCode) {
  // Codes 4 and 7 halve the width and codes 4 and 6 the height; 8 keeps both. The planes hold 90,
  // 100 and 110, so a mix-up of planes would show.
  for (int code : {4, 6, 7, 8}) {
    const int width = (code == 4 || code == 7) ? 384 : 768;
    const int height = (code == 4 || code == 6) ? 32 : 64;
    YuvPicture picture{width,
                       height,
                       height / 2,
                       std::vector<std::uint8_t>(width * height, 90),
                       std::vector<std::uint8_t>(width / 2 * height / 2, 100),
                       std::vector<std::uint8_t>(width / 2 * height / 2, 110)};
    Rig rig(768, 64, 2, PlanarInput(), {2, Isa::Sse2}, 0);  // weight 0: a plain copy
    EXPECT_TRUE(rig.converter.HasWorkPlanes());
    ASSERT_TRUE(rig.converter.SetSizeCode(code, false));
    ASSERT_TRUE(rig.converter.Convert(fixture::PackPlanar(picture).data(), rig.record)) << code;
    EXPECT_EQ(rig.Luma(width - 1, height - 1), 90) << code;
    EXPECT_EQ(rig.Cb(width / 2 - 1, height / 2 - 1), 100) << code;
  }
  Rig noFilter(720, 64, 2, PlanarInput(), {1, Isa::Scalar});
  EXPECT_FALSE(noFilter.converter.HasWorkPlanes())
      << "without the pre-filter nothing is copied twice";
}

// Levels 2 and 3 take the bytes just outside a row as its edge pixels' neighbours; the stride
// padding of the work planes is never written, so it must hold zeros from the start.
TEST(InputConverter, PreFilterEdgeNeighboursAreZeroInEveryRun) {
  YuvPicture flat{720,
                  8,
                  4,
                  std::vector<std::uint8_t>(720 * 8, 100),
                  std::vector<std::uint8_t>(360 * 4, 128),
                  std::vector<std::uint8_t>(360 * 4, 128)};
  const auto planar = fixture::PackPlanar(flat);
  for (KernelChoice choice : {KernelChoice{2, Isa::Sse2}, KernelChoice{3, Isa::Scalar}}) {
    // Each run builds a new rig, whose planes may land in memory that an earlier run has used.
    // Leftover bytes in the padding would then change the edge pixels.
    for (int run = 0; run < 3; ++run) {
      Rig rig(720, 8, 2, PlanarInput(), choice, 100, 255);
      ASSERT_TRUE(rig.converter.SetSizeCode(8, false));
      // The stride leaves 16 bytes after the 720 pixels. With no such gap, the right neighbour of
      // pixel 719 would be the next row's first pixel, 100, and not zero.
      ASSERT_EQ(rig.converter.LumaStride(), 736);
      ASSERT_TRUE(rig.converter.Convert(planar.data(), rig.record));
      // H = 100 + floor(-100 * 100 / 256) = 60, V = 100, m = 39: max(min(100, 61), 99).
      EXPECT_EQ(rig.Luma(0, 3), 99);
      EXPECT_EQ(rig.Luma(719, 3), 99);
      EXPECT_EQ(rig.Luma(360, 3), 100);
    }
  }
}

TEST(InputConverter, RefusesOffsetsOutsideThePictureOrThePlanes) {
  struct Case {
    int lumaOffset, chromaOffset;
    bool accepted;
  };
  // The input width is the coded width plus the luma offset, so -720 would leave nothing to read.
  // Whether an offset fits depends on the coded width: -8 is refused here at 720 but accepted at
  // 360 in other tests.
  for (Case c : {Case{16, 8, true}, Case{16, -31, true}, Case{16, 32, false}, Case{0, -40, false},
                 Case{600, 0, false}, Case{-720, 0, false}, Case{-8, 0, false}}) {
    Rig rig(720, 576, 2, NativeInput(false, c.lumaOffset, c.chromaOffset), {1, Isa::Scalar});
    EXPECT_EQ(rig.converter.SetSizeCode(8, false), c.accepted)
        << c.lumaOffset << " " << c.chromaOffset;
    if (!c.accepted) {
      // A full 4:2:2 picture of two bytes per pixel, so a refusal by Convert cannot be put down to
      // a short buffer.
      const std::vector<std::uint8_t> picture(2 * 720 * 576);
      EXPECT_FALSE(rig.converter.Convert(picture.data(), rig.record));
    }
  }
  Rig rig(720, 576, 2, NativeInput(false), {1, Isa::Scalar});
  EXPECT_FALSE(rig.converter.SetSizeCode(5, false));
}

// The host's filter runs in place on the record's planes after the pre-filter.
class AddOne final : public FrameFilter {
 public:
  // Writes to pixels (0, 0) and (5, 1) through the destination only; the test finds the second one
  // in the record, which shows that the destination is the record's own plane.
  bool Filter(const Planes& source, const Planes& destination) override {
    sameplanes = source.luma == destination.luma;
    destination.luma[0] = static_cast<std::uint8_t>(destination.luma[0] + 1);
    destination.luma[destination.lumaStride + 5] = 250;
    return true;
  }
  // The geometry is stored before the answer is given, so it can be inspected even when the size
  // is refused.
  bool Reconfigure(int sizeCode, int width, int height, bool interlaced) override {
    seen = {sizeCode, width, height, interlaced ? 1 : 0};
    return accept;
  }
  bool accept = true, sameplanes = false;
  std::vector<int> seen;
};

TEST(InputConverter, ExternalFilterIsToldTheGeometryAndFiltersInPlace) {
  AddOne external;
  // The rig copies this record but not the filter behind the pointer, so the filter is declared
  // before the rig and outlives it. The offset of -8 makes the input 352 pixels wide for a coded
  // width of 360.
  InputRecord input = NativeInput(true, -8, 0);
  input.externalFilter = &external;
  Rig rig(720, 576, 2, input, {1, Isa::Scalar});
  ASSERT_TRUE(rig.converter.SetSizeCode(7, false));
  EXPECT_EQ(external.seen, (std::vector<int>{7, 360, 576, 1}));
  const std::vector<std::uint8_t> picture(2 * 352 * 576, 80);
  ASSERT_TRUE(rig.converter.Convert(picture.data(), rig.record));
  EXPECT_TRUE(external.sameplanes);
  EXPECT_EQ(rig.Luma(5, 1), 250);
  external.accept = false;
  EXPECT_FALSE(rig.converter.SetSizeCode(8, false));
}

}  // namespace
}  // namespace venc
