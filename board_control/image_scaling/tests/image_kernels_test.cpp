/*
 * Checks the two fixed-ratio kernels on small pictures with results worked out by hand, once with
 * the plain forms and once with SSE2. Pictures start as planes, are packed into the board layout,
 * go through a kernel and are then unpacked or compared as packed bytes. A second suite passes
 * widths and line counts the kernels must turn down and expects an untouched destination.
 */
#include <gtest/gtest.h>

#include <string>

#include "board_control/image_scaling/tests/image_test_helpers.h"
#include "cpu/cpu_features.h"

namespace boardimg {
namespace {

using testing::Flat;
using testing::Pack;
using testing::Unpack;

class ImageKernelForms : public ::testing::TestWithParam<ImageIsa> {
 protected:
  // Lives as long as the fixture, so it covers the whole test body; the kernels look up the form
  // at each call.
  testing::ForcedIsa forced_{GetParam()};
};

// Source luma 2x for pixels 0..95 gives output luma 3x for output pixels 0..63.
TEST_P(ImageKernelForms, ScaleKeepsARampsSlope) {
  media::Picture422 ramp = Flat(96, 1, 0, 128, 128);
  for (int x = 0; x < 96; ++x) ramp.y[x] = static_cast<std::uint8_t>(2 * x);
  const std::vector<std::uint8_t> source = Pack(ramp);
  std::vector<std::uint8_t> destination(media::BoardPictureBytes(64, 1));
  Scale720To480(source.data(), destination.data(), 96, 1);
  const media::Picture422 out = Unpack(destination, 64, 1);
  // Output 2j copies sample 3j, value 6j; output 2j + 1 averages 6j + 2 and 6j + 4 to 6j + 3.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(out.y[x], 3 * x) << "pixel " << x;
}

// A flat picture stays flat in every component, and each output line is exactly 704 bytes.
TEST_P(ImageKernelForms, DecimateKeepsAFlatPicture) {
  const std::vector<std::uint8_t> source = Pack(Flat(720, 4, 81, 17, 240));
  const std::size_t bytes = media::BoardPictureBytes(352, 4);
  // The 64 extra bytes hold a mark that must survive, which shows a write past the last line.
  std::vector<std::uint8_t> destination(bytes + 64, 0x5A);
  Decimate720To352(source.data(), destination.data(), 720, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(destination.begin(), destination.begin() + bytes),
            Pack(Flat(352, 4, 81, 17, 240)));
  EXPECT_EQ(std::vector<std::uint8_t>(destination.begin() + bytes, destination.end()),
            std::vector<std::uint8_t>(64, 0x5A));
}

// Luma k = ((Y[7 + 2k] + Y[9 + 2k] + 1) / 2 + Y[8 + 2k] + 1) / 2 and chroma likewise from
// sample 3: an impulse at luma 8 and chroma 4 lands on output 0 only, with weight one half.
TEST_P(ImageKernelForms, DecimateCentresOnTheMiddle704) {
  media::Picture422 impulse = Flat(720, 1, 0, 0, 0);
  impulse.y[8] = impulse.cb[4] = impulse.cr[4] = 200;
  // Sample 711 is the last one the kernel uses; as right neighbour of output 351 it weighs a
  // quarter.
  impulse.y[711] = 100;
  const std::vector<std::uint8_t> source = Pack(impulse);
  std::vector<std::uint8_t> destination(media::BoardPictureBytes(352, 1));
  Decimate720To352(source.data(), destination.data(), 720, 1);
  const media::Picture422 out = Unpack(destination, 352, 1);
  EXPECT_EQ(out.y[0], 100);
  EXPECT_EQ(out.y[1], 0);
  EXPECT_EQ(out.y[351], 25);
  EXPECT_EQ(out.cb[0], 100);
  EXPECT_EQ(out.cr[0], 100);
  EXPECT_EQ(out.cb[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, ImageKernelForms,
                         ::testing::Values(ImageIsa::Scalar, ImageIsa::Sse2),
                         [](const auto& info) { return testing::IsaCaseName(info.param); });

struct RefusedCall {
  const char* name;
  bool decimate;
  int width, lines;
};

class RefusedKernelCalls : public ::testing::TestWithParam<RefusedCall> {};

// Widths the loops do not divide, and no lines, write nothing.
TEST_P(RefusedKernelCalls, WriteNothing) {
  const RefusedCall& c = GetParam();
  // Large enough for each width tried, and filled with 99 so that a call that did run would show
  // in the zeroed destination.
  const std::vector<std::uint8_t> source(media::BoardPictureBytes(768, 2), 99);
  std::vector<std::uint8_t> destination(source.size(), 0);
  (c.decimate ? Decimate720To352 : Scale720To480)(source.data(), destination.data(), c.width,
                                                  c.lines);
  EXPECT_EQ(destination, std::vector<std::uint8_t>(source.size(), 0));
}

// 704 has no odd block, 16 has one but gives no output block, 736 leaves 16 over from 48, and 0
// passes the remainder test but not the minimum.
INSTANTIATE_TEST_SUITE_P(Calls, RefusedKernelCalls,
                         ::testing::Values(RefusedCall{"DecimateWidth704", true, 704, 2},
                                           RefusedCall{"DecimateWidth16", true, 16, 2},
                                           RefusedCall{"DecimateNoLines", true, 720, 0},
                                           RefusedCall{"ScaleWidth736", false, 736, 2},
                                           RefusedCall{"ScaleWidth0", false, 0, 2},
                                           RefusedCall{"ScaleNoLines", false, 720, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardimg
