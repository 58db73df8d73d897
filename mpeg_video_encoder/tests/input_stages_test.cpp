/*
 * Checks the stages of the input path one at a time, on small synthetic planes whose results can
 * be worked out by hand. Rows are filled with known values or packed into the board layout, a
 * stage is configured and run, and single samples are compared. Most checks run over three levels
 * in scalar and SSE2 form, and the expected value depends on the level only where rounding or
 * clamping does. The stages that can refuse a geometry are also given ones they must turn down.
 * Guard bytes of 0xEE around and inside the planes show which rows a stage left alone.
 */
#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/input/block_statistics.h"
#include "mpeg_video_encoder/input/chroma_converter.h"
#include "mpeg_video_encoder/input/offset_stage.h"
#include "mpeg_video_encoder/input/pre_filter.h"
#include "mpeg_video_encoder/motion/field_interpolator.h"
#include "mpeg_video_encoder/tests/board_picture_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace venc {
namespace {

// Every level with the plain and the SSE2 forms.
const KernelChoice kStageChoices[] = {{1, Isa::Scalar}, {2, Isa::Scalar}, {3, Isa::Scalar},
                                      {1, Isa::Sse2},   {2, Isa::Sse2},   {3, Isa::Sse2}};

// Progressive, with chroma code 2 for 4:2:0. The level and instruction set given here belong to
// the record's format; the stages under test get their own choice.
VideoFormat Format(int width, int height, int chromaCode = 2) {
  const std::uint8_t fCodes[4] = {15, 15, 15, 15};
  return MakeVideoFormat(width, height, chromaCode, false, {1, Isa::Scalar}, fCodes);
}

TEST(FrameRecord, SizesAndBlockSizes) {
  FrameRecord record;
  ASSERT_TRUE(record.Init(Format(720, 576)));
  EXPECT_EQ(record.MacroblockColumns(), 45);
  EXPECT_EQ(record.MacroblockRows(), 36);
  // The statistics arrays hold a spare row and column; the planes start zeroed.
  record.Means()[46 * 37 - 1] = 1;
  // 46 * 37 is one column and one row more than the 45 x 36 grid, so both arrays must have room
  // for this last entry.
  record.Activities()[46 * 37 - 1] = 1;
  // The planes reach beyond the 720 x 576 picture by 32 in each direction. Cr is read up to half
  // the luma size, twice what 4:2:0 needs, so there is room for 4:2:2 chroma as well.
  EXPECT_EQ(record.Luma()[752 * 608 - 1], 0);
  EXPECT_EQ(record.Cr()[752 * 608 / 2 - 1], 0);
  // Rows of statistics lie 45 entries apart, not 46: the spare space does not widen them. Column 3
  // of row 2 is entry 93.
  record.Means()[45 * 2 + 3] = 77;
  EXPECT_EQ(record.Mean(3, 2), 77);
  for (int code : {4, 6, 7, 8}) {
    EXPECT_TRUE(record.SetBlockSize(code));
    EXPECT_EQ(record.BlockWidth(), code == 4 ? 8 : 16);
  }
  // A refused code also overwrites the block size left by the last accepted one, so both
  // dimensions read -1 afterwards.
  EXPECT_FALSE(record.SetBlockSize(5));
  EXPECT_EQ(record.BlockWidth(), -1);
  EXPECT_EQ(record.BlockHeight(), -1);
}

// A record whose luma rows hold the row number's value pattern: row y is filled with value(y).
template <class Value>
void FillRows(std::uint8_t* plane, int stride, int rows, Value value) {
  // Fills the whole stride and not just the picture width, so padding columns hold the row's value
  // too.
  for (int y = 0; y < rows; ++y) std::memset(plane + y * stride, value(y), stride);
}

TEST(FieldInterpolator, RebuildsOneFieldFromTheOther) {
  for (KernelChoice choice : kStageChoices) {
    FrameRecord record;
    ASSERT_TRUE(record.Init(Format(64, 32)));
    // Luma has stride 96 and 32 rows, chroma stride 48 and 16 rows, for a 64 x 32 picture. The
    // strides are wider than the picture so that the checks can look at padding columns.
    record.SetGeometry(96, 48, 32, 16, 64, 32);
    // Odd rows 11, 20, 29, ...; even rows 0.
    auto odd = [](int y) { return y % 2 ? 11 + 9 * (y / 2) : 0; };
    FillRows(record.Luma(), 96, 32, odd);
    FillRows(record.Cb(), 48, 16, odd);
    FieldInterpolator interpolator;
    interpolator.SetLevel(choice);
    // With true the even rows are rebuilt from the odd ones. Row 0 has no odd row above it and
    // copies row 1, while row 2 is the average of rows 1 and 3: 11 and 20 give 15.5, which level 3
    // rounds up to 16 and the others cut to 15.
    interpolator.InterpolateField(true, record);
    const int rounded = choice.level == 3 ? 16 : 15;
    EXPECT_EQ(record.Luma()[0], 11) << choice.level;
    EXPECT_EQ(record.Luma()[2 * 96 + 95], rounded)
        << choice.level;  // between 11 and 20, last column too
    EXPECT_EQ(record.Cb()[2 * 48 + 5], rounded) << choice.level;
    EXPECT_EQ(record.Cb()[8 * 48], 42 + (choice.level == 3)) << choice.level;  // between 38 and 47
    EXPECT_EQ(record.Luma()[31 * 96], 11 + 9 * 15) << "kept field unchanged";

    // Odd rows from even rows: the last odd row copies the last even row.
    FillRows(record.Luma(), 96, 32, [](int y) { return y % 2 ? 0 : 10 + y; });
    // The other direction: odd rows now come from even ones. 10 and 12 average to exactly 11, so
    // the levels agree here.
    interpolator.InterpolateField(false, record);
    EXPECT_EQ(record.Luma()[1 * 96], 11) << "avg(10, 12)";
    EXPECT_EQ(record.Luma()[31 * 96 + 7], 10 + 30);
  }
}

// The board layout of a picture whose luma sample (x, y) is luma(x, y), Cb chroma(x, y) and Cr
// 255 - chroma(x, y).
std::vector<std::uint8_t> PackRows(int pixels, int rows, int (*luma)(int, int),
                                   int (*chroma)(int, int)) {
  // Chroma has as many rows as luma, which makes this a 4:2:2 picture. It is packed as
  // progressive, with its rows in plain order, even for the interlaced test.
  fixture::YuvPicture picture{pixels, rows, rows, {}, {}, {}};
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < pixels; ++x) picture.y.push_back(static_cast<std::uint8_t>(luma(x, y)));
    for (int x = 0; x < pixels / 2; ++x) {
      picture.cb.push_back(static_cast<std::uint8_t>(chroma(x, y)));
      picture.cr.push_back(static_cast<std::uint8_t>(255 - chroma(x, y)));
    }
  }
  return fixture::PackBoardLayout(picture, false);
}

struct TestPlanes {
  // Each plane has 32 guard bytes before and 32 after its rows. The pointers in planes refer to
  // this object's own vectors, so a copy would still point into the original. crData is built from
  // cbData and must stay declared after it.
  TestPlanes(int lumaStride, int chromaStride, int rows)
      : lumaData(lumaStride * rows + 64, 0xEE),
        cbData(chromaStride * rows + 64, 0xEE),
        crData(cbData) {
    planes = {lumaData.data() + 32, cbData.data() + 32, crData.data() + 32, lumaStride,
              chromaStride};
  }
  std::vector<std::uint8_t> lumaData, cbData, crData;
  Planes planes;
  int Luma(int x, int y) const { return planes.luma[y * planes.lumaStride + x]; }
  int Cb(int x, int y) const { return planes.cb[y * planes.chromaStride + x]; }
  int Cr(int x, int y) const { return planes.cr[y * planes.chromaStride + x]; }
};

// The step of 3 per row makes neighbouring rows differ, so a wrong row is noticed as well as a
// wrong column.
int PixelIndex(int x, int y) { return (x + 3 * y) & 0xFF; }
// Limited to 127, so Cb stays in the lower half and Cr, which is 255 minus it, in the upper half;
// swapped chroma planes cannot pass.
int ChromaIndex(int x, int y) { return (x + 5 * y) & 0x7F; }

TEST(OffsetStage, WideInputShiftsLeftWithoutPainting) {
  const auto packed = PackRows(720, 4, PixelIndex, ChromaIndex);
  OffsetStage stage({1, Isa::Sse2});
  // 720 input pixels less 704 coded ones leave 16, half of them on the left. At two bytes per
  // sample, offset 16 skips 8 luma pixels and offset 8 skips 4 chroma samples.
  ASSERT_TRUE(stage.Configure(704, 4, 16, 8, false));
  TestPlanes out(736, 384, 4);
  ASSERT_TRUE(stage.Convert(packed.data(), out.planes));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 704; ++x) ASSERT_EQ(out.Luma(x, y), PixelIndex(x + 8, y)) << x << "," << y;
    for (int x = 0; x < 352; ++x) ASSERT_EQ(out.Cb(x, y), ChromaIndex(x + 4, y));
    EXPECT_EQ(out.Cr(0, y), 255 - ChromaIndex(4, y));
  }
}

TEST(OffsetStage, NarrowInputGetsBlackMargins) {
  const auto packed = PackRows(352, 3, PixelIndex, ChromaIndex);
  OffsetStage stage({2, Isa::Scalar});
  // 352 input pixels sit in 360, which leaves 4 on each side: columns 0 to 3 and 356 to 359 become
  // 16. Chroma gets 2 samples of 128 on each side.
  ASSERT_TRUE(stage.Configure(360, 3, -8, -4, false));
  TestPlanes out(384, 192, 3);
  ASSERT_TRUE(stage.Convert(packed.data(), out.planes));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 360; ++x) {
      const int expected = (x < 4 || x >= 356) ? 16 : PixelIndex(x - 4, y);
      ASSERT_EQ(out.Luma(x, y), expected) << x << "," << y;
    }
    for (int x = 0; x < 180; ++x) {
      const int expected = (x < 2 || x >= 178) ? 128 : ChromaIndex(x - 2, y);
      ASSERT_EQ(out.Cb(x, y), expected) << x << "," << y;
    }
  }
}

TEST(OffsetStage, InterlacedInputTakesOddRowsFromTheSecondHalf) {
  const auto packed = PackRows(64, 6, PixelIndex, ChromaIndex);
  OffsetStage stage({1, Isa::Scalar});
  ASSERT_TRUE(stage.Configure(64, 6, 0, 0, true));
  TestPlanes out(64, 32, 6);
  ASSERT_TRUE(stage.Convert(packed.data(), out.planes));
  // Rows 0 to 2 of the input are the even output rows and rows 3 to 5 the odd ones, so output row
  // 3 reads input row 3 / 2 + 3 = 4.
  const int sourceRow[6] = {0, 3, 1, 4, 2, 5};
  for (int y = 0; y < 6; ++y) EXPECT_EQ(out.Luma(5, y), PixelIndex(5, sourceRow[y])) << y;
}

TEST(OffsetStage, RefusesOffsetsThatReadOutsideThePicture) {
  OffsetStage stage({1, Isa::Scalar});
  // At a luma offset of 16, chroma offsets up to 31 either way are accepted and 32 is refused
  // either way, so these calls pin down both ends of the range.
  EXPECT_TRUE(stage.Configure(704, 576, 16, 31, false));
  EXPECT_TRUE(stage.Configure(704, 576, 16, -31, false));
  EXPECT_FALSE(
      stage.Configure(704, 576, 16, 32, false));  // would start 64 bytes in and run past the end
  EXPECT_FALSE(stage.Configure(704, 576, 16, -32, false));  // would start before the picture
  EXPECT_FALSE(stage.Configure(704, 576, 10, 0, false));    // rows not whole groups
  EXPECT_FALSE(stage.Configure(704, 576, -704, 0, false));
  // A constructor has no result to return, so a level outside 1 to 3 is reported by the first
  // Configure.
  OffsetStage badLevel({4, Isa::Scalar});
  EXPECT_FALSE(badLevel.Configure(704, 576, 0, 0, false));
}

TEST(ChromaConverter, ProgressiveAveragesRowPairs) {
  for (KernelChoice choice : kStageChoices) {
    ChromaConverter converter(1, 2, true, choice);
    ASSERT_TRUE(converter.SetGeometry(8, 64, 4, false));
    TestPlanes planes(64, 32, 4);
    FillRows(planes.planes.cb, 32, 4, [](int y) { return y % 2 ? 11 : 10; });
    FillRows(planes.planes.cr, 32, 4, [](int y) { return 100 + 3 * y; });
    // Works in place: output row 1 comes from rows 2 and 3 and overwrites row 1, which has already
    // been used for output row 0.
    converter.Convert(planes.planes);
    EXPECT_EQ(planes.Cb(31, 1), choice.level == 3 ? 11 : 10);
    // Rows 2 and 3 hold 106 and 109, whose average of 107.5 becomes 108 at level 3 and 107 below
    // it.
    EXPECT_EQ(planes.Cr(0, 1), choice.level == 3 ? 108 : 107);
    EXPECT_EQ(planes.Cb(0, 2), 10) << "rows below the output untouched";
  }
  ChromaConverter wrongPair(2, 1, true, {1, Isa::Scalar});
  // The constructor takes the pair as given; the direction from 2 to 1 is refused only when the
  // geometry is set.
  EXPECT_FALSE(wrongPair.SetGeometry(8, 64, 4, false));
}

TEST(ChromaConverter, InterlacedReducesEachFieldWithThreeToOneWeights) {
  for (bool topFirst : {true, false}) {
    for (KernelChoice choice : kStageChoices) {
      ChromaConverter converter(1, 2, topFirst, choice);
      ASSERT_TRUE(converter.SetGeometry(8, 64, 8, true));
      TestPlanes planes(64, 32, 8);
      // Input rows 0 and 2 form output row 0, rows 1 and 3 output row 1, and rows 4 and 6 output
      // row 2. Since the conversion is in place, input row 2 has to be used for output row 0
      // before output row 2 replaces it.
      const int rows[8] = {0, 40, 100, 200, 7, 9, 11, 13};
      FillRows(planes.planes.cb, 32, 8, [&](int y) { return rows[y]; });
      converter.Convert(planes.planes);
      // The field order decides which row of a pair weighs three. With the top field first the
      // three results are 25, 160 and 8, otherwise 75, 80 and 10. They do not depend on the level.
      const int row0 = topFirst ? (3 * 0 + 100) >> 2 : (0 + 3 * 100) >> 2;
      const int row1 = topFirst ? (40 + 3 * 200) >> 2 : (3 * 40 + 200) >> 2;
      const int row2 = topFirst ? (3 * 7 + 11) >> 2 : (7 + 3 * 11) >> 2;
      EXPECT_EQ(planes.Cb(3, 0), row0);
      EXPECT_EQ(planes.Cb(3, 1), row1);
      EXPECT_EQ(planes.Cb(31, 2), row2);
    }
  }
}

TEST(BlockStatistics, MeansAndActivities) {
  for (KernelChoice choice : kStageChoices) {
    BlockStatistics stats(choice);
    ASSERT_TRUE(stats.Configure(8, 32, 16, 32, false));
    std::vector<std::uint8_t> luma(32 * 16, 90);  // left block flat
    // A checkerboard of 0 and 255 has the mean 127.5, cut to 127. The activity is then 128 * 127 +
    // 128 * 128 = 32640, which still fits in 16 bits.
    for (int y = 0; y < 16; ++y)
      for (int x = 16; x < 32; ++x) luma[y * 32 + x] = (x + y) % 2 ? 255 : 0;
    std::uint16_t means[2], activities[2];
    ASSERT_TRUE(stats.Compute(luma.data(), means, activities));
    EXPECT_EQ(means[0], 90);
    EXPECT_EQ(activities[0], 0);
    EXPECT_EQ(means[1], 127);
    EXPECT_EQ(activities[1], 32640);
  }
  BlockStatistics stats({1, Isa::Scalar});
  struct Case {
    int code, width, height, columns, rows;
  };
  // Blocks are 8 wide for codes 4 and 7 and 8 high for codes 4 and 6, so the first four sizes
  // share one 45 x 36 grid. Partial blocks count as whole: 360 / 16 gives 23 and 290 / 16 gives
  // 19.
  for (Case c : {Case{4, 360, 288, 45, 36}, Case{6, 720, 288, 45, 36}, Case{7, 360, 576, 45, 36},
                 Case{8, 720, 576, 45, 36}, Case{8, 360, 290, 23, 19}}) {
    ASSERT_TRUE(stats.Configure(c.code, c.width, c.height, 768, false));
    EXPECT_EQ(stats.Columns(), c.columns);
    EXPECT_EQ(stats.Rows(), c.rows);
  }
  EXPECT_FALSE(stats.Configure(5, 720, 576, 768, false));
}

// Pre-filter on a 16 x 3 plane whose middle row is `middle` and outer rows `outer`.
std::vector<std::uint8_t> FilterMiddleRow(KernelChoice choice, int weight, int limit,
                                          const std::vector<int>& middle, int outer) {
  const int stride = 32;
  // The zeros that remain matter: the middle row fills 16 of its 32 bytes, so its last pixel has a
  // zero to the right. The byte before its first pixel belongs to the row above and holds the
  // outer value.
  std::vector<std::uint8_t> source(stride * 3 + 64, 0), destination(stride * 3 + 64, 0);
  for (int x = 0; x < stride; ++x)
    source[32 + x] = source[32 + 2 * stride + x] = static_cast<std::uint8_t>(outer);
  for (int x = 0; x < 16; ++x)
    source[32 + stride + x] = static_cast<std::uint8_t>(middle[x % middle.size()]);
  // Weight in the high byte and limit in the low byte: 64 and 200 give 16584. Only the lowest lane
  // is filled here, whereas PreFilter repeats the value in all four.
  const std::uint64_t strength = static_cast<std::uint64_t>(weight * 256 + limit);
  InputKernelsFor(choice).preFilter(source.data() + 32, destination.data() + 32, 16, 3, stride,
                                    strength);
  return {destination.begin() + 32 + stride, destination.begin() + 32 + stride + 16};
}

// With weight 0 both smoothed values equal the pixel itself, so the band has no width and its
// limit has nothing to scale.
TEST(PreFilterKernel, WeightZeroKeepsEveryPixelWhateverTheLimit) {
  for (KernelChoice choice : kStageChoices) {
    for (int limit : {0, 80, 255}) {
      const auto out = FilterMiddleRow(choice, 0, limit, {3, 200, 17, 90}, 250);
      for (int x = 0; x < 16; ++x) ASSERT_EQ(out[x], (std::vector<int>{3, 200, 17, 90})[x % 4]);
    }
  }
}

TEST(PreFilterKernel, PullsThePixelIntoTheBandOfTheSmoothedValues) {
  // The weight, in 256ths, scales the summed differences to the two neighbours. H uses the left
  // and right pixels and V those above and below, and the pixel is then clamped between the two.
  for (KernelChoice choice : kStageChoices) {
    // A lone spike of 200 in 100s: H = V = 100 + floor(-200 * 64 / 256) = 150.
    std::vector<int> row(16, 100);
    row[5] = 200;
    EXPECT_EQ(FilterMiddleRow(choice, 64, 0, row, 100)[5], 150) << "limit 0: clamped to H = V";
    EXPECT_EQ(FilterMiddleRow(choice, 64, 200, row, 100)[5], 150)
        << "hi = lo: the limit changes nothing";
    // Beside the spike: H = 100 + floor(100 * 64 / 256) = 125, V = 100; the pixel stays in [100,
    // 125].
    EXPECT_EQ(FilterMiddleRow(choice, 64, 0, row, 100)[4], 100);
  }
}

TEST(PreFilterKernel, LevelsDifferOnlyWhereTheirRulesDo) {
  // Level 1 keeps the last column out of the horizontal smoothing; levels 2 and 3 take the zero
  // byte after the row as its right neighbour: H = 120 + floor(-120 * 100 / 256) = 73 = V.
  std::vector<int> row(16, 120);
  // The outer rows of 60 give V = 73 in every column. Where H stays at 120 the band is 73 to 120
  // and the pixel is kept; only when the zero neighbour pulls H down to 73 as well does it change.
  const auto plain = FilterMiddleRow({1, Isa::Scalar}, 100, 0, row, 60);
  const auto mmx = FilterMiddleRow({2, Isa::Scalar}, 100, 0, row, 60);
  EXPECT_EQ(plain[15], 120);
  EXPECT_EQ(mmx[15], 73);
  EXPECT_EQ(plain[7], 120);
  EXPECT_EQ(mmx[7], 120);
  // 200 between zeros beside it and 100s above and below, weight 127, limit 255. Level 1:
  // H = 1, V = 100, m = 98, upper 2 < lower 99: c above upper gives 2. Levels 2 and 3: H limited
  // to 200 - 128 = 72, m = 27, upper 73, lower 99: max(min(c, upper), lower) gives 99.
  std::vector<int> spike(16, 0);
  // The limit narrows the band from both sides by m = (difference * limit) >> 8, and a large limit
  // turns it inside out. Which bound is applied last then decides the result.
  spike[6] = 200;
  EXPECT_EQ(FilterMiddleRow({1, Isa::Sse2}, 127, 255, spike, 100)[6], 2);
  EXPECT_EQ(FilterMiddleRow({3, Isa::Sse2}, 127, 255, spike, 100)[6], 99);
}

TEST(PreFilter, FieldVariantFiltersEachFieldAndChromaIsCopied) {
  PreFilter filter;
  TestPlanes source(32, 16, 8), destination(32, 16, 8);
  EXPECT_FALSE(filter.Filter(source.planes, destination.planes)) << "no size yet";
  filter.Configure({2, Isa::Sse2}, true, 2, 4, 100, 0, 255);
  // Needed before Filter can run. The last argument selects the field variant, in which a row's
  // vertical neighbours lie two rows away.
  ASSERT_TRUE(filter.Reconfigure(8, 32, 8, true));
  // Fields of 0 and of 200 interleaved: the field variant sees flat fields and changes nothing.
  FillRows(source.planes.luma, 32, 8, [](int y) { return y % 2 ? 200 : 0; });
  FillRows(source.planes.cb, 16, 8, [](int y) { return 50 + y; });
  ASSERT_TRUE(filter.Filter(source.planes, destination.planes));
  for (int y = 1; y < 7; ++y) EXPECT_EQ(destination.Luma(10, y), y % 2 ? 200 : 0) << y;
  EXPECT_EQ(destination.Cb(3, 3), 53);
  EXPECT_EQ(destination.Cb(3, 4), 0xEE) << "4:2:0 chroma: half the rows";
  // The frame variant mixes them: V = 72 after the limit, m = 127, band [199, 73] gives 199.
  ASSERT_TRUE(filter.Reconfigure(8, 32, 8, false));
  ASSERT_TRUE(filter.Filter(source.planes, destination.planes));
  EXPECT_EQ(destination.Luma(10, 3), 199);
  // Packed into every 16-bit lane; values beyond the kernels' range are limited.
  filter.SetStrength(4, 84, 0, 80);
  EXPECT_EQ(filter.PackedStrength(), (84u * 256 + 80) * 0x0001000100010001ull);
  // Weight is limited to 127 and limit to 255, which packs to 32767, the largest value a signed
  // 16-bit lane can hold.
  filter.SetStrength(4, 200, 0, 300);
  EXPECT_EQ(filter.PackedStrength(), (127u * 256 + 255) * 0x0001000100010001ull);
  // Mode 0: a plain copy although the weight is not 0.
  filter.SetStrength(0, 100, 0, 255);
  // Runs without another Reconfigure, so SetStrength takes effect at once. The destination still
  // held 199 from the frame variant, so 200 proves that the source was copied.
  ASSERT_TRUE(filter.Filter(source.planes, destination.planes));
  EXPECT_EQ(destination.Luma(10, 3), 200);
}

}  // namespace
}  // namespace venc
