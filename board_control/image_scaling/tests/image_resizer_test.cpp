/*
 * Tests the general resizer along its paths: copy, horizontal, vertical and both passes, plus
 * sizes and shared memory it must refuse. Flat pictures show that the components stay apart, noise
 * shows that the plain and SSE2 forms agree, and ramps or patterned lines are checked against
 * positions worked out from the step. Refusals are seen through a buffer whose known contents must
 * survive the call to Resize.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "board_control/image_scaling/image_kernels.h"
#include "board_control/image_scaling/tests/image_test_helpers.h"

namespace boardimg {
namespace {

using testing::Flat;
using testing::Pack;
using testing::Unpack;

// A fixed seed makes the bytes the same in each run; they go straight into the board layout, since
// the tests using them compare whole buffers and not components.
std::vector<std::uint8_t> Noise(int width, int height, unsigned seed) {
  std::vector<std::uint8_t> board(media::BoardPictureBytes(width, height));
  std::mt19937 rng(seed);
  for (auto& b : board) b = static_cast<std::uint8_t>(rng());
  return board;
}

TEST(ImageResizer, EqualSizesCopyAndSameMemoryIsLeftAlone) {
  c_ImageResizer resizer;
  ASSERT_TRUE(resizer.SetSize({720, 576}, {720, 576}));
  const std::vector<std::uint8_t> source = Noise(720, 576, 1);
  std::vector<std::uint8_t> destination(source.size());
  resizer.Resize(source.data(), destination.data());
  EXPECT_EQ(destination, source);
  // Equal sizes with equal pointers skip the copy, as memcpy must not get overlapping memory.
  resizer.Resize(destination.data(), destination.data());
  EXPECT_EQ(destination, source);
}

TEST(ImageResizer, SameMemoryForDifferentSizesIsRefused) {
  c_ImageResizer resizer;
  // The sizes themselves are accepted; it is Resize that turns the shared memory down.
  ASSERT_TRUE(resizer.SetSize({720, 288}, {352, 288}));
  std::vector<std::uint8_t> picture = Noise(720, 288, 2);
  const std::vector<std::uint8_t> before = picture;
  resizer.Resize(picture.data(), picture.data());
  EXPECT_EQ(picture, before);
}

// The two-pass path's steps: horizontal (718 x 65536 + 87) / 175, vertical (286 x 65536 + 71) /
// 143.
TEST(ImageResizer, StepsOf720x288To176x144) {
  EXPECT_EQ(ResizeStep(720, 176), 268885u);
  // 286 / 143 is exactly 2, so the rounding term vanishes in the division.
  EXPECT_EQ(ResizeStep(288, 144), 131072u);
}

struct SizeCase {
  const char* name;
  ImageSize source, destination;
};

std::string SizeCaseName(const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; }

class ResizerPaths : public ::testing::TestWithParam<SizeCase> {};

// Each component keeps its own flat value through split, resampling and interleave.
TEST_P(ResizerPaths, FlatPictureStaysFlat) {
  const SizeCase& c = GetParam();
  c_ImageResizer resizer;
  ASSERT_TRUE(resizer.SetSize(c.source, c.destination));
  // Three different values, so that a swapped or mixed component would show.
  const std::vector<std::uint8_t> source = Pack(Flat(c.source.width, c.source.height, 81, 17, 240));
  std::vector<std::uint8_t> destination(
      media::BoardPictureBytes(c.destination.width, c.destination.height));
  resizer.Resize(source.data(), destination.data());
  EXPECT_EQ(destination, Pack(Flat(c.destination.width, c.destination.height, 81, 17, 240)));
}

// Both forms give the same picture on every path.
TEST_P(ResizerPaths, FormsAgree) {
  const SizeCase& c = GetParam();
  const std::vector<std::uint8_t> source = Noise(c.source.width, c.source.height, 3);
  std::vector<std::uint8_t> results[2];
  for (ImageIsa isa : {ImageIsa::Scalar, ImageIsa::Sse2}) {
    // Must come before the resizer, whose constructor picks the kernels; both end with the loop
    // body, before the next form.
    testing::ForcedIsa forced(isa);
    c_ImageResizer resizer;
    ASSERT_TRUE(resizer.SetSize(c.source, c.destination));
    // Relies on the enum values 0 and 1 as indexes.
    auto& out = results[static_cast<int>(isa)];
    out.assign(media::BoardPictureBytes(c.destination.width, c.destination.height), 0);
    resizer.Resize(source.data(), out.data());
  }
  EXPECT_EQ(results[0], results[1]);
}

// 2 to 600 lines gives a step of 0, so each output line lies halfway between the two source lines.
// 16 x 2 to 720 x 600 goes from the smallest size that can be resized both ways to the largest,
// and makes chroma repeat its last sample.
INSTANTIATE_TEST_SUITE_P(Paths, ResizerPaths,
                         ::testing::Values(SizeCase{"Horizontal720To352", {720, 576}, {352, 576}},
                                           SizeCase{"HorizontalUp176To720", {176, 144}, {720, 144}},
                                           SizeCase{"Vertical576To288", {720, 576}, {720, 288}},
                                           SizeCase{"VerticalUp2To600", {32, 2}, {32, 600}},
                                           SizeCase{
                                               "TwoPass720x288To176x144", {720, 288}, {176, 144}},
                                           SizeCase{"TwoPass16x2To720x600", {16, 2}, {720, 600}}),
                         SizeCaseName);

// A horizontal ramp of slope 1 interpolates to the integer part of each position: luma from
// one half, chroma from one quarter, both with the luma step.
TEST(ImageResizer, HorizontalRampFollowsPositions) {
  media::Picture422 ramp = Flat(240, 2, 0, 0, 0);
  for (int x = 0; x < 240; ++x) ramp.y[x] = ramp.y[240 + x] = static_cast<std::uint8_t>(x);
  for (int x = 0; x < 120; ++x) ramp.cb[x] = ramp.cb[120 + x] = static_cast<std::uint8_t>(x);
  c_ImageResizer resizer;
  ASSERT_TRUE(resizer.SetSize({240, 2}, {160, 2}));
  const std::vector<std::uint8_t> source = Pack(ramp);
  std::vector<std::uint8_t> destination(media::BoardPictureBytes(160, 2));
  resizer.Resize(source.data(), destination.data());
  const media::Picture422 out = Unpack(destination, 160, 2);
  // About 1.497: luma positions run 0.5, 1.997, 3.49, giving 0, 1, 3. Neighbours differ by 1, so
  // the interpolated part rounds down to 0.
  const std::uint32_t step = ResizeStep(240, 160);
  // Looks at the second luma line, so that a pass that filled only the first would fail.
  for (int i = 0; i < 160; ++i)
    ASSERT_EQ(out.y[160 + i], (0x8000 + i * step) >> 16) << "luma " << i;
  for (int i = 0; i < 80; ++i) ASSERT_EQ(out.cb[i], (0x4000 + i * step) >> 16) << "chroma " << i;
}

// 288 lines to 144 steps exactly two lines from one half: output line r lies halfway between
// source lines 2r and 2r + 1, so it is v(2r) + floor((v(2r + 1) - v(2r)) / 2).
TEST(ImageResizer, TwoPassTakesEachOutputLineHalfwayBetweenTwo) {
  // Neighbouring lines differ by 97 or -159, both odd, so each halving has a remainder: 13 and 110
  // give 61, and 207 and 48 give 127 through the floor of -79.5.
  auto value = [](int r) { return (r * 97 + 13) % 256; };
  std::vector<std::uint8_t> source(media::BoardPictureBytes(720, 288));
  // One value fills a whole line, so the horizontal pass leaves it as it is and only the vertical
  // blend shows.
  for (int r = 0; r < 288; ++r)
    std::fill_n(source.begin() + r * 1440, 1440, static_cast<std::uint8_t>(value(r)));
  c_ImageResizer resizer;
  ASSERT_TRUE(resizer.SetSize({720, 288}, {176, 144}));
  std::vector<std::uint8_t> destination(media::BoardPictureBytes(176, 144));
  resizer.Resize(source.data(), destination.data());
  for (int r = 0; r < 144; ++r) {
    const int a = value(2 * r), b = value(2 * r + 1);
    const int expected = a + static_cast<int>(std::floor((b - a) / 2.0));
    for (int i = 0; i < 352; ++i)
      ASSERT_EQ(destination[r * 352 + i], expected) << "line " << r << " byte " << i;
  }
}

class RefusedSizes : public ::testing::TestWithParam<SizeCase> {};

// Sizes beyond the work planes or the loops are refused and Resize then writes nothing.
TEST_P(RefusedSizes, SetSizeFailsAndResizeWritesNothing) {
  const SizeCase& c = GetParam();
  c_ImageResizer resizer;
  EXPECT_FALSE(resizer.SetSize(c.source, c.destination));
  const std::vector<std::uint8_t> source = Noise(720, 600, 4);
  std::vector<std::uint8_t> destination(source.size() + 4096, 0x5A);
  resizer.Resize(source.data(), destination.data());
  EXPECT_EQ(destination, std::vector<std::uint8_t>(source.size() + 4096, 0x5A));
}

// 736, 768 and 608 exceed the work planes and 360 leaves half a block over. The one-line heights
// rule out a vertical step, which needs two source lines and divides by the destination height
// less one.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSizes,
                         ::testing::Values(SizeCase{"WiderThan720", {736, 288}, {352, 288}},
                                           SizeCase{"TallerThan600", {720, 608}, {720, 304}},
                                           SizeCase{"DestinationTooLarge", {352, 288}, {768, 576}},
                                           SizeCase{"WidthNotOf16", {720, 288}, {360, 288}},
                                           SizeCase{"ZeroWidth", {0, 288}, {352, 288}},
                                           SizeCase{"OneLineDestination", {720, 288}, {720, 1}},
                                           SizeCase{"OneLineSource", {720, 1}, {720, 2}},
                                           SizeCase{"NegativeHeight", {720, -2}, {720, 2}}),
                         SizeCaseName);

TEST(ImageResizer, RefusedSizesReplaceAcceptedOnes) {
  c_ImageResizer resizer;
  ASSERT_TRUE(resizer.SetSize({352, 288}, {352, 288}));
  // Height 700 is over the limit; the refusal must also cancel the accepted copy, or Resize would
  // still carry the noise over.
  EXPECT_FALSE(resizer.SetSize({352, 288}, {352, 700}));
  const std::vector<std::uint8_t> source = Noise(352, 288, 5);
  std::vector<std::uint8_t> destination(source.size(), 0);
  resizer.Resize(source.data(), destination.data());
  EXPECT_EQ(destination, std::vector<std::uint8_t>(source.size(), 0));
}

}  // namespace
}  // namespace boardimg
