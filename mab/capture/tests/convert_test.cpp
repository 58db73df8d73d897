// The conversions into planar 4:2:0: colour edge cases, odd sizes, bottom-up sources, refused
// records, the first-line crush and its configuration key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "mab/capture/cap_convert.h"

namespace {

// A planar picture in one exact-size allocation, so ASan sees any write past a plane.
struct Planar {
  // The default fill 0xAB doubles as a marker: a test that expects no write compares the planes
  // with those of a fresh Planar, and a byte the converter skipped still holds it.
  Planar(int w, int h, uint8_t fill = 0xAB)
      : width(w),
        height(h),
        y(std::size_t(w) * h, fill),
        u(ChromaBytes(w, h), fill),
        v(ChromaBytes(w, h), fill) {}
  // Chroma rows of width / 2 bytes, row r at (width x 2r) / 4.
  static std::size_t ChromaBytes(int w, int h) {
    // The size is the start of the last chroma row, index (h - 1) / 2, plus one row of w / 2
    // bytes. For 5 x 3 that is 5 * 2 * 1 / 4 = 2, plus 2, so 4 bytes; the division by 4 must come
    // last to round the way the row offsets do.
    return std::size_t(w) * 2 * ((h - 1) / 2) / 4 + w / 2;
  }
  // The record only borrows the three planes, so this Planar must outlive it and its vectors must
  // not be resized meanwhile.
  CAP_PlanarPicture Record() {
    CAP_PlanarPicture p;
    p.Y = y.data();
    p.U = u.data();
    p.V = v.data();
    p.width = width;
    p.height = height;
    p.stride = width;
    return p;
  }
  int width, height;
  std::vector<uint8_t> y, u, v;
};

struct Rgb {
  uint8_t r, g, b;
};

// An upright picture of `format` with every pixel from `pixel(x, y)`.
template <class Pixel>
std::vector<uint8_t> MakeRgb(int w, int h, int format, Pixel pixel) {
  // Rows are packed without padding, so a 24-bit row of 5 pixels takes 15 bytes and is not rounded
  // up to a multiple of four.
  const int bytes = format == kCapRgb32 ? 4 : 3;
  std::vector<uint8_t> data(std::size_t(w) * h * bytes);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = pixel(x, y);
      uint8_t* p = &data[(std::size_t(y) * w + x) * bytes];
      // Both formats store blue first, then green, then red.
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      // The fourth byte gets an arbitrary non-zero value. The tests expect the same samples from
      // both formats, so a converter that let this byte into the result would fail.
      if (bytes == 4) p[3] = 0x77;
    }
  }
  return data;
}

// The record points into `data`, which must stay alive and unchanged in size while the record is
// used. The stride is positive and in bytes; the bottom-up test negates it afterwards.
CAP_RgbPicture RgbRecord(const std::vector<uint8_t>& data, int w, int h, int format) {
  CAP_RgbPicture s;
  s.data = data.data();
  s.width = w;
  s.height = h;
  s.stride = w * (format == kCapRgb32 ? 4 : 3);
  s.format = format;
  return s;
}

struct ColourCase {
  const char* name;
  Rgb colour;
  int matrix, range;
  uint8_t y, u, v;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ColourCase. Failures then show the case name instead of raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class SolidColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(SolidColour, EveryFormatAndSizeGivesTheExpectedSamples) {
  const ColourCase& c = GetParam();
  for (int format : {kCapRgb32, kCapRgb24}) {
    // The sizes cover the smallest block, a wider even picture, and 5 x 3, where the last row and
    // the last column have no partner of their own.
    for (auto [w, h] : {std::pair{2, 2}, std::pair{16, 6}, std::pair{5, 3}}) {
      const auto data = MakeRgb(w, h, format, [&](int, int) { return c.colour; });
      const CAP_RgbPicture source = RgbRecord(data, w, h, format);
      Planar out(w, h);
      CAP_PlanarPicture dest = out.Record();
      ASSERT_TRUE(convertRGBToYUV420(&dest, &source, c.matrix, c.range));
      SCOPED_TRACE("format " + std::to_string(format) + " size " + std::to_string(w) + "x" +
                   std::to_string(h));
      // Whole planes are compared, and no expected sample equals the 0xAB fill, so a byte left
      // unwritten fails just as a wrong one does.
      EXPECT_EQ(out.y, std::vector<uint8_t>(out.y.size(), c.y));
      EXPECT_EQ(out.u, std::vector<uint8_t>(out.u.size(), c.u));
      EXPECT_EQ(out.v, std::vector<uint8_t>(out.v.size(), c.v));
    }
  }
}

// Black and white have equal components, so their chroma is the neutral 128 under any matrix. For
// full-range blue, luma is 0.0722 x 255 = 18.4, giving 18, while U is 128 + 127.5 = 255.5, which
// would reach 256 if rounded up without a clamp.
INSTANTIATE_TEST_SUITE_P(
    Convert, SolidColour,
    ::testing::Values(ColourCase{"StudioBlack709", {0, 0, 0}, 1, 0, 16, 128, 128},
                      ColourCase{"StudioWhite709", {255, 255, 255}, 1, 0, 235, 128, 128},
                      ColourCase{"StudioWhite601", {255, 255, 255}, 5, 0, 235, 128, 128},
                      ColourCase{"FullWhite709", {255, 255, 255}, 1, 1, 255, 128, 128},
                      ColourCase{"FullBlack240M", {0, 0, 0}, 7, 1, 0, 128, 128},
                      // U is 255 here, never wrapped to 0; Y and V from the BT.709 weights.
                      ColourCase{"FullBlue709", {0, 0, 255}, 1, 1, 18, 255, 116},
                      ColourCase{"FullRedFcc", {255, 0, 0}, 4, 1, 76, 85, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// Luma is per pixel and chroma per 2 x 2 block, so a 3 x 3 picture must agree with 2 x 2
// pictures cut from it: the last row and column pair with the ones before them, and the last
// column's chroma replaces the one before it.
TEST(Convert, OddSizeReusesTheLastRowAndColumnPair) {
  // For x and y from 0 to 2 each component stays within 0 to 200, so no cast wraps. Red changes
  // with the column and green with the row, which makes all nine pixels differ.
  auto pixel = [](int x, int y) {
    return Rgb{uint8_t(40 + 70 * x), uint8_t(200 - 50 * y), uint8_t(30 * x + 60 * y)};
  };
  // Converts the 2 x 2 block whose top left pixel is (x0, y0) as a picture of its own. It uses
  // EXPECT_TRUE because the ASSERT macros need a function returning void, and this one returns the
  // planes.
  auto convertBlock = [&](int format, int x0, int y0) {
    const auto block = MakeRgb(2, 2, format, [&](int x, int y) { return pixel(x0 + x, y0 + y); });
    const CAP_RgbPicture source = RgbRecord(block, 2, 2, format);
    Planar out(2, 2);
    CAP_PlanarPicture dest = out.Record();
    EXPECT_TRUE(convertRGBToYUV420(&dest, &source, 1, 0));
    return out;
  };
  for (int format : {kCapRgb32, kCapRgb24}) {
    const auto data = MakeRgb(3, 3, format, pixel);
    const CAP_RgbPicture source = RgbRecord(data, 3, 3, format);
    Planar out(3, 3);
    ASSERT_EQ(out.u.size(), 2u);  // one chroma column, rows at 0 and (3 x 2) / 4
    CAP_PlanarPicture dest = out.Record();
    ASSERT_TRUE(convertRGBToYUV420(&dest, &source, 1, 0));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        // The block origin is capped at 1, so the block never reaches past the 3 x 3 picture.
        // Pixel (2, 2) is looked up in the block at (1, 1), at index (2 - 1) * 2 + 2 - 1 = 3.
        const Planar block = convertBlock(format, std::min(x, 1), std::min(y, 1));
        EXPECT_EQ(out.y[y * 3 + x], block.y[(y - std::min(y, 1)) * 2 + x - std::min(x, 1)])
            << "pixel " << x << "," << y;
      }
    }
    for (int row = 0; row < 2; ++row) {
      // The single chroma column must come from columns 1 and 2. Chroma row 0 covers picture rows
      // 0 and 1, and chroma row 1 covers rows 1 and 2, so the block's y0 equals the chroma row.
      const Planar block = convertBlock(format, 1, row);
      EXPECT_EQ(out.u[row], block.u[0]) << "chroma row " << row;
      EXPECT_EQ(out.v[row], block.v[0]) << "chroma row " << row;
    }
  }
}

TEST(Convert, NegativeStrideTurnsABottomUpBitmapUpright) {
  const int w = 6, h = 4;
  auto pixel = [](int x, int y) {
    return Rgb{uint8_t(x * 40), uint8_t(y * 60), uint8_t(x * y * 10)};
  };
  for (int format : {kCapRgb32, kCapRgb24}) {
    const auto upright = MakeRgb(w, h, format, pixel);
    const auto stored = MakeRgb(w, h, format, [&](int x, int y) { return pixel(x, h - 1 - y); });
    const CAP_RgbPicture a = RgbRecord(upright, w, h, format);
    CAP_RgbPicture b = RgbRecord(stored, w, h, format);
    // The pointer goes to the last stored row, which holds the top of the picture. With 24-bit
    // pixels the stride is 18, so reading starts at byte 54 and steps to 36, 18 and 0. This must
    // precede the negation below, since it needs the positive stride.
    b.data = stored.data() + std::size_t(h - 1) * b.stride;
    b.stride = -b.stride;
    Planar outA(w, h), outB(w, h);
    CAP_PlanarPicture da = outA.Record(), db = outB.Record();
    ASSERT_TRUE(convertRGBToYUV420(&da, &a, 1, 0));
    ASSERT_TRUE(convertRGBToYUV420(&db, &b, 1, 0));
    EXPECT_EQ(outA.y, outB.y);
    EXPECT_EQ(outA.u, outB.u);
    EXPECT_EQ(outA.v, outB.v);
  }
}

struct RefusedCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. The
  // references let a case alter either record or either argument.
  void (*spoil)(CAP_PlanarPicture&, CAP_RgbPicture&, int& matrix, int& range);
  bool result;  // formats without a conversion succeed, still writing nothing
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RgbWritesNothing : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RgbWritesNothing, WhenTheRecordsOrArgumentsAreWrong) {
  const auto data = MakeRgb(4, 4, kCapRgb32, [](int, int) { return Rgb{1, 2, 3}; });
  CAP_RgbPicture source = RgbRecord(data, 4, 4, kCapRgb32);
  Planar out(4, 4);
  CAP_PlanarPicture dest = out.Record();
  int matrix = 1, range = 0;
  // Everything is valid up to here, so each case carries exactly one fault. Some faults claim more
  // rows or columns than the buffers hold, so the refusal has to come before any pixel is touched.
  GetParam().spoil(dest, source, matrix, range);
  EXPECT_EQ(convertRGBToYUV420(&dest, &source, matrix, range), GetParam().result);
  const Planar untouched(4, 4);
  EXPECT_EQ(out.y, untouched.y);
  EXPECT_EQ(out.u, untouched.u);
  EXPECT_EQ(out.v, untouched.v);
}

// The last column separates two outcomes that both leave the planes alone: mismatched sizes, null
// pointers and unknown matrix, range or format values return false, while formats 2 and 5 return
// true.
INSTANTIATE_TEST_SUITE_P(
    Convert, RgbWritesNothing,
    ::testing::Values(
        RefusedCase{"WiderSource",
                    [](CAP_PlanarPicture&, CAP_RgbPicture& s, int&, int&) { s.width = 6; }, false},
        RefusedCase{"TallerDestination",
                    [](CAP_PlanarPicture& d, CAP_RgbPicture&, int&, int&) { d.height = 6; }, false},
        RefusedCase{"NoSourceData",
                    [](CAP_PlanarPicture&, CAP_RgbPicture& s, int&, int&) { s.data = nullptr; },
                    false},
        RefusedCase{"NoVPlane",
                    [](CAP_PlanarPicture& d, CAP_RgbPicture&, int&, int&) { d.V = nullptr; },
                    false},
        RefusedCase{"Matrix2", [](CAP_PlanarPicture&, CAP_RgbPicture&, int& m, int&) { m = 2; },
                    false},
        RefusedCase{"Range2", [](CAP_PlanarPicture&, CAP_RgbPicture&, int&, int& r) { r = 2; },
                    false},
        RefusedCase{"Format6",
                    [](CAP_PlanarPicture&, CAP_RgbPicture& s, int&, int&) { s.format = 6; }, false},
        RefusedCase{"Format2",
                    [](CAP_PlanarPicture&, CAP_RgbPicture& s, int&, int&) { s.format = 2; }, true},
        RefusedCase{"Format5",
                    [](CAP_PlanarPicture&, CAP_RgbPicture& s, int&, int&) { s.format = 5; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The other record is valid in each call, so only the null pointer can cause the refusal.
TEST(Convert, RgbRefusesMissingRecords) {
  const auto data = MakeRgb(2, 2, kCapRgb24, [](int, int) { return Rgb{1, 2, 3}; });
  const CAP_RgbPicture source = RgbRecord(data, 2, 2, kCapRgb24);
  Planar out(2, 2);
  CAP_PlanarPicture dest = out.Record();
  EXPECT_FALSE(convertRGBToYUV420(nullptr, &source, 1, 0));
  EXPECT_FALSE(convertRGBToYUV420(&dest, nullptr, 1, 0));
}

// Two rows of two YUY2 pixel pairs with distinct bytes; UYVY is the same bytes swapped per pair.
TEST(Convert, PackedPairsSplitIntoPlanesWithChromaAveraged) {
  // Each four bytes hold two pixels as Y, U, Y, V: 10 and 11 are luma, 100 and 200 the chroma they
  // share.
  const std::vector<uint8_t> yuy2 = {10, 100, 11, 200, 12, 101, 13, 201,   // row 0
                                     20, 103, 21, 210, 22, 110, 23, 220};  // row 1
  std::vector<uint8_t> uyvy(yuy2.size());
  for (std::size_t i = 0; i < yuy2.size(); i += 2) {
    uyvy[i] = yuy2[i + 1];
    uyvy[i + 1] = yuy2[i];
  }
  // std::as_const gives both pairs the same type, a pointer to a const vector, without which the
  // braced list could not be deduced.
  for (auto [format, bytes] :
       {std::pair{kCapYuy2, &yuy2}, std::pair{kCapUyvy, &std::as_const(uyvy)}}) {
    CAP_PackedPicture source;
    source.data = bytes->data();
    source.width = 4;
    source.height = 2;
    source.stride = 8;
    source.format = format;
    Planar out(4, 2);
    CAP_PlanarPicture dest = out.Record();
    // This function reports success as 0 and refusal as -1, unlike the RGB conversion, which
    // returns a truth value.
    ASSERT_EQ(convertPictureToYUV420(&dest, &source), 0);
    EXPECT_EQ(out.y, (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
    EXPECT_EQ(out.u, (std::vector<uint8_t>{101, 105}));  // (100 + 103) / 2, (101 + 110) / 2
    // Averages round down: (201 + 220) / 2 = 210.5 becomes 210.
    EXPECT_EQ(out.v, (std::vector<uint8_t>{205, 210}));
  }
}

TEST(Convert, PackedRefusesBadRecordsWritingNothing) {
  const std::vector<uint8_t> data(4 * 4 * 2, 50);
  // Builds a fresh valid record for each case, so one case's fault does not carry over to the
  // next.
  auto source = [&] {
    CAP_PackedPicture s;
    s.data = data.data();
    s.width = 4;
    s.height = 4;
    s.stride = 8;
    s.format = kCapYuy2;
    return s;
  };
  struct Case {
    const char* name;
    void (*spoil)(CAP_PlanarPicture&, CAP_PackedPicture&);
  };
  const Case cases[] = {
      {"narrower destination", [](CAP_PlanarPicture& d, CAP_PackedPicture&) { d.width = 2; }},
      {"shorter source", [](CAP_PlanarPicture&, CAP_PackedPicture& s) { s.height = 2; }},
      {"no source data", [](CAP_PlanarPicture&, CAP_PackedPicture& s) { s.data = nullptr; }},
      {"no U plane", [](CAP_PlanarPicture& d, CAP_PackedPicture&) { d.U = nullptr; }},
      {"packed destination", [](CAP_PlanarPicture& d, CAP_PackedPicture&) { d.format = 1; }},
      {"RGB source format", [](CAP_PlanarPicture&, CAP_PackedPicture& s) { s.format = kCapRgb24; }},
  };
  for (const Case& c : cases) {
    Planar out(4, 4);
    CAP_PlanarPicture dest = out.Record();
    CAP_PackedPicture s = source();
    c.spoil(dest, s);
    EXPECT_EQ(convertPictureToYUV420(&dest, &s), -1) << c.name;
    // All source bytes are 50, so any sample copied or averaged from them would differ from the
    // 0xAB fill.
    EXPECT_EQ(out.y, Planar(4, 4).y) << c.name;
    EXPECT_EQ(out.u, Planar(4, 4).u) << c.name;
  }
  CAP_PackedPicture s = source();
  EXPECT_EQ(convertPictureToYUV420(nullptr, &s), -1);
}

TEST(Convert, CrushFirstLineCopiesTheSecondRowOfEachPlane) {
  const int w = 4, h = 4;
  std::vector<uint8_t> picture(w * h * 3 / 2);
  // Each byte equals its own index, so a row copied from the wrong place shows. The 24 bytes are
  // luma 0 to 15, U 16 to 19 and V 20 to 23; afterwards luma starts 4, 5, 6, 7, U starts 18, 19
  // and V starts 22, 23, with the rest unchanged.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i);
  std::vector<uint8_t> expected = picture;
  std::copy_n(&expected[w], w, &expected[0]);                // luma row 1 over row 0
  std::copy_n(&expected[16 + 2], 2, &expected[16]);          // U
  std::copy_n(&expected[16 + 4 + 2], 2, &expected[16 + 4]);  // V
  crushFirstLine(picture.data(), w, h);
  EXPECT_EQ(picture, expected);
}

// The key is read as text and only exactly "true" enables the crush; this process's
// configuration file says "false".
TEST(Convert, CrushLinesFalseInTheConfigurationDisablesTheCrush) {
  ostest::TempFolder folder;
  ostest::UseConfig(folder, "crushLines=false\n");
  EXPECT_FALSE(isCrushLinesEnabled());
  // Replaces the setting with empty text before `folder` is destroyed. The check above is an
  // EXPECT, so this line runs even when it fails.
  ostest::UseConfig(folder, "");
}

}  // namespace
