// The RGB sources: RGB to YUV against the JFIF formula on both arithmetics, the RGB layouts
// among themselves with their bitmap headers, and the plans the RGB planner chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "kalemdec/converter/tests/converter_test_helpers.h"

namespace kalem::testing {
namespace {

// Converts small RGB pictures with RunConverter and compares the bytes with results worked out
// here. ReadRgb unpacks a source pixel to 8-bit channels, Jfif or Fixed turns it into YUV, and
// ModelYuv builds whole expected planes from them. ForcedChoice selects the arithmetic before each
// conversion, and the model has to be told the matching one. Later tests compare RGB layouts byte
// for byte, including bitmap headers, row order and row padding.
struct Pixel {
  int b, g, r;
};

int SourcePixelBytes(uint32_t code) {
  return code == CF_RGB32 || code == CF_RGB32_BMP   ? 4
         : code == CF_RGB24 || code == CF_RGB24_BMP ? 3
                                                    : 2;
}

// The 8-bit channels of pixel x of a row of `code`.
Pixel ReadRgb(uint32_t code, const uint8_t* row, int x) {
  // The 16-bit formats are read low byte first with blue in the lowest bits. Channels are shifted
  // up and their low bits stay zero, so 0xFFFF in 565 gives 248, 252, 248. In 555 the masks drop
  // bit 15.
  const int bytes = SourcePixelBytes(code);
  const uint8_t* p = row + x * bytes;
  if (bytes > 2) return {p[0], p[1], p[2]};
  const int w = p[0] | p[1] << 8;
  if (code == CF_RGB565 || code == CF_RGB565_BMP)
    return {(w & 31) << 3, ((w >> 5) & 63) << 2, (w >> 11) << 3};
  return {(w & 31) << 3, ((w >> 5) & 31) << 3, ((w >> 10) & 31) << 3};
}

// The bounds are tested before the cast because converting an out-of-range float to uint8_t is
// undefined. Values in between are cut, not rounded: 149.685 becomes 149.
uint8_t Clamp(float v) { return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v); }

// JFIF in single precision, as the converter's plain path states it.
struct Jfif {
  static float Y(Pixel p) { return 0.299f * p.r + 0.587f * p.g + 0.114f * p.b; }
  // Y enters here as an unrounded float. For pure red it is 76.245, so Cb is 84.998 and is cut to
  // 84, while Cr reaches 255.45 and is held at 255.
  static uint8_t Cb(Pixel p) { return Clamp((p.b - Y(p)) * 0.564f + 128); }
  static uint8_t Cr(Pixel p) { return Clamp((p.r - Y(p)) * 0.713f + 128); }
  // From sums of samples: two with weight 1 (bias 256, scale 0.5) or 3:1 (512, 0.25).
  static uint8_t CbSum(Pixel s, float bias, float scale) {
    // The weights cancel for grey, which leaves bias times scale: 256 * 0.5 and 512 * 0.25 both
    // give the neutral 128.
    return Clamp((s.b * 0.5f - (s.g * 0.331f + s.r * 0.169f) + bias) * scale);
  }
  static uint8_t CrSum(Pixel s, float bias, float scale) {
    return Clamp((s.r * 0.5f - s.g * 0.419f - s.b * 0.081f + bias) * scale);
  }
};

// The 16-bit fixed point of the vector path.
struct Fixed {
  static int Y(Pixel p) {
    // Each product is cut on its own before the sum, so white gives 76 + 149 + 29 = 254 and not
    // 255. Adding first and dividing once would break the exact comparison.
    return 19595 * p.r / 65536 + 19234 * 2 * p.g / 65536 + 7470 * p.b / 65536;
  }
  static uint8_t Cr(Pixel s) {
    // The argument is the sum of two pixels, hence the bias of 256 and the final halving. White
    // sums to 510 per channel: 254 - 213 - 41 + 256 = 256, which halves to 128.
    return static_cast<uint8_t>(std::clamp(
        (32767 * s.r / 65536 - 27459 * s.g / 65536 - 5308 * s.b / 65536 + 256) >> 1, 0, 255));
  }
  static uint8_t Cb(Pixel s) {
    return static_cast<uint8_t>(std::clamp(
        (32767 * s.b / 65536 - 11075 * s.r / 65536 - 21692 * s.g / 65536 + 256) >> 1, 0, 255));
  }
};

// The result is not divided by the total weight; the scale passed to CbSum and CrSum, or the shift
// in Fixed, does that.
Pixel Sum(Pixel a, int wa, Pixel b) { return {wa * a.b + b.b, wa * a.g + b.g, wa * a.r + b.r}; }

// The YUV picture the Part's formulas give for a raw RGB source read top row first (or from
// the bottom for `turned`).
Logical ModelYuv(uint32_t from, const std::vector<uint8_t>& src, int w, int h, uint32_t to,
                 bool interlaced, bool fixed, bool turned) {
  // Used for its plane sizes and chroma shift; the loops below replace the random samples.
  Logical out = RandomLogical(to, w, h, 0);
  const int stride = w * SourcePixelBytes(from);
  auto px = [&](int x, int r) {
    return ReadRgb(from, src.data() + (turned ? h - 1 - r : r) * stride, x);
  };
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      const Pixel p = px(x, r);
      out.Y(x, r) = fixed ? static_cast<uint8_t>(Fixed::Y(p)) : Clamp(Jfif::Y(p));
      // Chroma comes from single pixels here: every one for 4:4:4, the even one of each pair for
      // 4:2:2, with no averaging across. It uses the Jfif formula even when `fixed` is set.
      if (to == CF_YUV444P || (to == CF_YUV422P && x % 2 == 0)) {
        out.U(x >> out.sx, r) = Jfif::Cb(p);
        out.V(x >> out.sx, r) = Jfif::Cr(p);
      }
    }
  }
  if (to != CF_YV12) return out;
  // 4:2:0 chroma mixes rows but not columns: only even x is read. The height must be even, since
  // row r + 1 is read as well.
  for (int r = 0; r < h; r += 2) {
    for (int x = 0; x < w; x += 2) {
      // Tested before `interlaced`, so the fixed-point model pairs neighbouring rows even for a
      // field picture.
      if (fixed) {
        const Pixel s = Sum(px(x, r), 1, px(x, r + 1));
        out.U(x / 2, r / 2) = Fixed::Cb(s);
        out.V(x / 2, r / 2) = Fixed::Cr(s);
      } else if (!interlaced) {
        const Pixel s = Sum(px(x, r), 1, px(x, r + 1));
        out.U(x / 2, r / 2) = Jfif::CbSum(s, 256, 0.5f);
        out.V(x / 2, r / 2) = Jfif::CrSum(s, 256, 0.5f);
      } else {
        const Pixel s = r % 4 == 0 ? Sum(px(x, r), 3, px(x, r + 2 < h ? r + 2 : r))
                                   : Sum(px(x, r + 1), 3, px(x, r - 1));
        out.U(x / 2, r / 2) = Jfif::CbSum(s, 512, 0.25f);
        out.V(x / 2, r / 2) = Jfif::CrSum(s, 512, 0.25f);
      }
    }
  }
  return out;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  // A fixed seed repeats the same bytes on each run, so a mismatch can be reproduced.
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

struct ToYuvCase {
  uint32_t from, to;
  bool interlaced, turned;
};
// The text also becomes the test's name, so it must stay unique for each case and use only
// letters, digits and underscores.
void PrintTo(const ToYuvCase& c, std::ostream* os) {
  *os << CodeName(c.from) << "_to_" << CodeName(c.to) << (c.interlaced ? "_fields" : "")
      << (c.turned ? "_turned" : "");
}

class RgbToYuv : public ::testing::TestWithParam<ToYuvCase> {};

TEST_P(RgbToYuv, FollowsTheFormulaOfEachPath) {
  const ToYuvCase c = GetParam();
  const int w = 32, h = 6;  // 6 rows: the field rule's short last group
  const std::vector<uint8_t> src =
      RandomBytes(static_cast<size_t>(w) * h * SourcePixelBytes(c.from), 21);
  const bool wide = SourcePixelBytes(c.from) > 2;
  for (auto [cpuClass, isa] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{3, 1}}) {
    ForcedChoice forced(cpuClass, isa);
    // A negative source height asks for the picture turned over, which the model imitates by
    // reading rows from the bottom.
    const Job job{c.from, c.to, w, c.turned ? -h : h, w, h, 0, 0, c.interlaced, false};
    const std::vector<uint8_t> out = RunConverter(job, src);
    ASSERT_FALSE(out.empty());
    // Fixed point is expected only for 3- and 4-byte sources going to YV12 above class 1. All
    // other combinations must match the float formula on each class.
    const bool fixed = cpuClass > 1 && wide && c.to == CF_YV12;
    const Logical expected = ModelYuv(c.from, src, w, h, c.to, c.interlaced, fixed, c.turned);
    const Logical got = ReadYuv(c.to, out.data(), w, h, 0, false);
    // Difference gives an empty string for equal planes, so there is no tolerance: a single sample
    // off by one fails.
    EXPECT_EQ(Difference(got.y, expected.y), "") << cpuClass;
    EXPECT_EQ(Difference(got.u, expected.u), "") << cpuClass;
    EXPECT_EQ(Difference(got.v, expected.v), "") << cpuClass;
  }
}

std::vector<ToYuvCase> ToYuvCases() {
  std::vector<ToYuvCase> cases;
  for (uint32_t from : {CF_RGB32, CF_RGB24, CF_RGB565, CF_RGB555}) {
    cases.push_back({from, CF_YUV444P, false, false});
    cases.push_back({from, CF_YV12, false, false});
    // One case covers both the field rule and bottom-up reading, so the rows must be turned before
    // they are grouped into fields.
    cases.push_back({from, CF_YV12, true, true});
    if (SourcePixelBytes(from) > 2) cases.push_back({from, CF_YUV422P, false, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sources, RgbToYuv, ::testing::ValuesIn(ToYuvCases()),
                         [](const auto& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// `rgb` is filled in Pixel's order of blue, green, red, so {0, 0, 255} is red.
struct ColourCase {
  const char* name;
  Pixel rgb;
  int cpuClass;
  uint32_t to;
  int y, cb, cr;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class JfifColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(JfifColours, HaveTheirKnownValues) {
  const ColourCase c = GetParam();
  std::vector<uint8_t> src;
  for (int i = 0; i < 16 * 2; ++i)
    src.insert(src.end(), {uint8_t(c.rgb.b), uint8_t(c.rgb.g), uint8_t(c.rgb.r), 0});
  ForcedChoice forced(c.cpuClass, 1);
  const std::vector<uint8_t> out = RunConverter({CF_RGB32, c.to, 16, 2, 16, 2}, src);
  ASSERT_FALSE(out.empty());
  const Logical got = ReadYuv(c.to, out.data(), 16, 2, 0, false);
  // The picture has a single colour, so the first sample of each plane is enough.
  EXPECT_EQ(got.y[0], c.y);
  EXPECT_EQ(got.u[0], c.cb);
  EXPECT_EQ(got.v[0], c.cr);
}

// White shows the two arithmetics apart: 255 in float, 254 in fixed point. Green in float has Y
// 149.685, giving Cb 43.58 and Cr 21.27, all cut down.
INSTANTIATE_TEST_SUITE_P(
    Known, JfifColours,
    ::testing::Values(ColourCase{"white_plain", {255, 255, 255}, 1, CF_YV12, 255, 128, 128},
                      ColourCase{"white_vector", {255, 255, 255}, 3, CF_YV12, 254, 128, 128},
                      ColourCase{"black_vector", {0, 0, 0}, 3, CF_YV12, 0, 128, 128},
                      ColourCase{"red", {0, 0, 255}, 1, CF_YUV444P, 76, 84, 255},
                      ColourCase{"green", {0, 255, 0}, 1, CF_YUV444P, 149, 43, 21},
                      ColourCase{"blue", {255, 0, 0}, 1, CF_YUV444P, 29, 255, 107}),
    [](const auto& info) { return std::string(info.param.name); });

// RGB layouts among themselves.
TEST(RgbToRgb, WideningKeepsTheLowBitsZeroAndIgnoresBitFifteen) {
  // The two 555 words differ only in bit 15 and must give the same pixel. Full scale stays at 248,
  // or 252 for the six-bit green, and is not stretched to 255.
  for (auto [from, word, expected] : {std::tuple{CF_RGB565, 0xFFFF, Pixel{248, 252, 248}},
                                      std::tuple{CF_RGB555, 0x7FFF, Pixel{248, 248, 248}},
                                      std::tuple{CF_RGB555, 0xFFFF, Pixel{248, 248, 248}}}) {
    for (int cpuClass : {1, 3}) {
      ForcedChoice forced(cpuClass, 1);
      const std::vector<uint8_t> src = {uint8_t(word & 0xFF), uint8_t(word >> 8),
                                        uint8_t(word & 0xFF), uint8_t(word >> 8)};
      const std::vector<uint8_t> out = RunConverter({from, CF_RGB24, 2, 1, 2, 1}, src);
      ASSERT_EQ(out.size(), 6u);
      EXPECT_EQ(out[0], expected.b);
      EXPECT_EQ(out[1], expected.g);
      EXPECT_EQ(out[2], expected.r);
    }
  }
}

TEST(RgbToRgb, VectorRepackingEqualsPlainAtEveryWidth) {
  for (uint32_t from : {CF_RGB32, CF_RGB565, CF_RGB555}) {
    // Widths 1 to 3 are tiny rows, and 19 leaves a remainder after any even-sized group of pixels,
    // so row ends are compared too.
    for (int w : {1, 2, 3, 8, 19}) {
      const std::vector<uint8_t> src =
          RandomBytes(static_cast<size_t>(w) * 3 * SourcePixelBytes(from), w);
      std::vector<uint8_t> plain, vector;
      {
        ForcedChoice forced(1, 0);
        plain = RunConverter({from, CF_RGB24, w, -3, w, 3}, src);
      }
      {
        ForcedChoice forced(3, 1);
        vector = RunConverter({from, CF_RGB24, w, -3, w, 3}, src);
      }
      EXPECT_EQ(Difference(vector, plain), "") << from << " " << w;
      if (from == CF_RGB32) {
        // The source height is negative, so the output must begin with the last of the three
        // stored rows, which starts 2 * w * 4 bytes in.
        EXPECT_EQ(vector[0], src[2 * w * 4]) << "turned over";
      }
    }
  }
}

TEST(RgbToRgb, WideningTo32BitsLeavesTheFourthByte) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};
  const std::vector<uint8_t> out =
      RunConverter({CF_RGB24, CF_RGB32, 2, 1, 2, 1, 0, 0, false, false, false, 0x77}, src);
  // The 0x77 passed in the job must survive in each fourth byte; a converter that wrote 0 or 255
  // there would fail.
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 0x77, 4, 5, 6, 0x77}));
}

// A bitmap of 2 x 2 32-bit pixels whose stored rows are A (bottom) and B (top).
std::vector<uint8_t> TinyBitmap(bool bitFields) {
  // The 12 extra bytes hold three 32-bit colour masks directly behind the 40-byte header, and the
  // pixels follow them. Reading pixels from offset 40 in that case would take the masks for
  // picture data.
  std::vector<uint8_t> bytes(bitFields ? 52 : 40);
  FillBitmapInfoHeader(2, 2, 32, bitFields ? kBiBitfields : kBiRgb, bytes.data());
  if (bitFields) {
    const uint32_t masks[] = {0xFF0000, 0xFF00, 0xFF};
    std::memcpy(bytes.data() + 40, masks, 12);
  }
  const uint8_t rows[] = {10, 11, 12, 0, 20, 21, 22, 0, 30, 31, 32, 0, 40, 41, 42, 0};
  bytes.insert(bytes.end(), rows, rows + 16);
  return bytes;
}

TEST(RgbToRgb, BitmapSourcesAreReadUprightFromTheirHeaders) {
  for (bool bitFields : {false, true}) {
    const std::vector<uint8_t> bmp = TinyBitmap(bitFields);
    Job job{0, CF_RGB24, 0, 0, 2, 2};
    // Format and size are left at zero in the job because they are to come from the bitmap's own
    // header.
    job.sourceFromHeader = true;
    EXPECT_EQ(RunConverter(job, bmp),
              (std::vector<uint8_t>{30, 31, 32, 40, 41, 42, 10, 11, 12, 20, 21, 22}))
        << bitFields;
    // A negative destination height turns the upright result over, which brings back the stored
    // order with the bottom row first.
    job.dh = -2;
    EXPECT_EQ(RunConverter(job, bmp),
              (std::vector<uint8_t>{10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}))
        << bitFields;
    job.to = CF_YUV444P;
    // Set back to positive so that the first luma sample belongs to the top row, {30, 31, 32},
    // whose Y of 31.185 is cut to 31.
    job.dh = 2;
    const std::vector<uint8_t> yuv = RunConverter(job, bmp);
    ASSERT_FALSE(yuv.empty());
    EXPECT_EQ(yuv[0], Clamp(Jfif::Y({30, 31, 32}))) << bitFields;  // the top row
  }
}

TEST(RgbToRgb, BitmapDestinationsPadTheirRowsAsTheHeaderSays) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<uint8_t> out = RunConverter({CF_RGB24, CF_RGB24_BMP, 3, 1, 3, 1, 0, 5}, src);
  ASSERT_GE(out.size(), 52u);
  BitmapInfoHeader info;
  std::memcpy(&info, out.data(), 40);
  // Three 3-byte pixels take 9 bytes, and bitmap rows are filled up to a multiple of four, hence
  // 12. The three zeros come from that rule and not from the 5 passed in the job.
  EXPECT_EQ(info.biSizeImage, 12u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 40, out.begin() + 52),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
}

}  // namespace
}  // namespace kalem::testing
