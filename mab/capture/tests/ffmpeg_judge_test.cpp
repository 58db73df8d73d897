// ffmpeg's swscale judges the conversions on its own test pictures: luma within 1 of its
// BT.709 studio-range output, U and V at least 40 dB (the chroma siting differs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mab/capture/cap_convert.h"

namespace {

// Both sides are even, so each chroma plane is exactly a quarter of luma: 25344 luma bytes, 6336
// per chroma plane, 38016 for a whole picture.
constexpr int kWidth = 176, kHeight = 144;
constexpr std::size_t kLuma = std::size_t(kWidth) * kHeight, kChroma = kLuma / 4;

class FfmpegJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("cap_judge_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // One testsrc2 picture in pixFmt, and ffmpeg's planar 4:2:0 of it with `filter`.
  bool Make(const std::string& pixFmt, const std::string& filter, std::vector<uint8_t>* source,
            std::vector<uint8_t>* reference) {
    const std::string src = (dir_ / "src.raw").string(), ref = (dir_ / "ref.yuv").string();
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + size +
                             " -frames:v 1 -pix_fmt " + pixFmt + " -f rawvideo " + src;
    // Raw video has no header, so pixel format and size are given again before -i. The filter
    // comes after -i and so acts on the output; an empty one leaves a plain format conversion.
    const std::string judge = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + pixFmt +
                              " -s " + size + " -i " + src + " " + filter +
                              " -pix_fmt yuv420p -f rawvideo " + ref;
    // The second command reads the file the first one writes, so it is skipped when the first
    // fails. A machine without ffmpeg also ends here, and the calling test then fails rather than
    // skips.
    if (std::system(make.c_str()) != 0 || std::system(judge.c_str()) != 0) return false;
    *source = Read(src);
    *reference = Read(ref);
    return reference->size() == kLuma + 2 * kChroma;
  }

  // A file that can't be opened gives an empty vector, which the size checks on the results then
  // catch.
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir_;
};

// Equal planes would divide by zero, so they score a fixed 99, above the 40 dB limit. An error of
// 2 in every byte gives 42.1 dB and passes; 3 in every byte gives 38.6 dB and fails.
double Psnr(const uint8_t* a, const uint8_t* b, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

int MaxDifference(const uint8_t* a, const uint8_t* b, std::size_t n) {
  int worst = 0;
  // The bytes are promoted to int before the subtraction, so 3 - 5 is -2 and not 254.
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// The record points into the vector and owns nothing: the vector must already hold 38016 bytes and
// must not be resized while the record is in use.
CAP_PlanarPicture PlanarRecord(std::vector<uint8_t>& out) {
  CAP_PlanarPicture d;
  d.Y = out.data();
  d.U = d.Y + kLuma;
  d.V = d.U + kChroma;
  d.width = kWidth;
  d.height = kHeight;
  d.stride = kWidth;
  return d;
}

void ExpectClose(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& ref, int lumaLimit) {
  EXPECT_LE(MaxDifference(ours.data(), ref.data(), kLuma), lumaLimit);
  EXPECT_GE(Psnr(ours.data() + kLuma, ref.data() + kLuma, kChroma), 40.0);
  EXPECT_GE(Psnr(ours.data() + kLuma + kChroma, ref.data() + kLuma + kChroma, kChroma), 40.0);
}

// The target matrix and range are named because RGB input carries neither. The packed formats are
// YUV already and are judged with no filter.
const char kRgbFilter[] = "-vf scale=out_color_matrix=bt709:out_range=tv";

// ffmpeg's rgb24 holds R, G, B; our 24-bit format is B, G, R, so its bytes are swapped first.
TEST_F(FfmpegJudge, RgbMatchesSwscale) {
  for (auto [pixFmt, format] : {std::pair{"rgb24", kCapRgb24}, std::pair{"bgra", kCapRgb32}}) {
    SCOPED_TRACE(pixFmt);
    const int bytes = format == kCapRgb24 ? 3 : 4;
    std::vector<uint8_t> rgb, ref;
    ASSERT_TRUE(Make(pixFmt, kRgbFilter, &rgb, &ref));
    ASSERT_EQ(rgb.size(), kLuma * bytes);
    // The swap must wait until Make has returned, since ffmpeg has to read the bytes in its own
    // order. The bgra bytes already have our order.
    if (format == kCapRgb24) {
      for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    }
    CAP_RgbPicture s;
    s.data = rgb.data();
    s.width = kWidth;
    s.height = kHeight;
    s.stride = bytes * kWidth;
    s.format = format;
    std::vector<uint8_t> ours(ref.size());
    CAP_PlanarPicture d = PlanarRecord(ours);
    ASSERT_TRUE(convertRGBToYUV420(&d, &s, 1, 0));
    ExpectClose(ours, ref, 1);
  }
}

TEST_F(FfmpegJudge, PackedMatchesSwscale) {
  for (auto [pixFmt, format] : {std::pair{"yuyv422", kCapYuy2}, std::pair{"uyvy422", kCapUyvy}}) {
    SCOPED_TRACE(pixFmt);
    std::vector<uint8_t> packed, ref;
    ASSERT_TRUE(Make(pixFmt, "", &packed, &ref));
    CAP_PackedPicture s;
    s.data = packed.data();
    s.width = kWidth;
    s.height = kHeight;
    s.stride = 2 * kWidth;
    s.format = format;
    std::vector<uint8_t> ours(ref.size());
    CAP_PlanarPicture d = PlanarRecord(ours);
    // Zero means success here, while the RGB converter above returns true.
    ASSERT_EQ(convertPictureToYUV420(&d, &s), 0);
    ExpectClose(ours, ref, 0);  // luma is copied, so it must be the same
  }
}

}  // namespace
