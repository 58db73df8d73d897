// The fixed-ratio kernels against ffmpeg's scaler on a test pattern: the same picture within
// what their different filters allow.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "board_control/image_scaling/tests/image_test_helpers.h"

namespace boardimg {
namespace {

namespace fs = std::filesystem;

constexpr int kHeight = 576;

// A missing ffmpeg makes the shell return nonzero, so it fails the test rather than skipping it;
// error output is discarded.
bool Ffmpeg(const std::string& arguments) {
  return std::system(
             ("ffmpeg -nostdin -loglevel error -y " + arguments + " 2>/dev/null").c_str()) == 0;
}

// Reads Y, Cb and Cr as whole planes one after another. A missing or short file fails the size
// check, with picture already resized.
bool ReadPlanes(const fs::path& path, int width, media::Picture422* picture) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  picture->Resize(width, kHeight);
  if (bytes.size() != picture->y.size() + picture->cb.size() + picture->cr.size()) return false;
  auto at = bytes.begin();
  for (auto* plane : {&picture->y, &picture->cb, &picture->cr}) {
    std::copy_n(at, plane->size(), plane->begin());
    at += static_cast<std::ptrdiff_t>(plane->size());
  }
  return true;
}

struct Agreement {
  double psnr = 0;
  int maxDifference = 0;
};

// Samples are paired by index up to a's length, so b must be at least as long.
Agreement Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squares = 0;
  Agreement result;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = a[i] - b[i];
    squares += d * d;
    result.maxDifference = std::max(result.maxDifference, std::abs(d));
  }
  // 99 stands for identical planes, which would otherwise divide by zero; a difference of 1 in
  // every sample gives about 48.1 dB.
  result.psnr =
      squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
  return result;
}

struct ScaleCase {
  const char* name;
  const char* pattern;  // lavfi graph of a 720 x 576 picture
  // Takes source, destination, source width and lines; the width field below is the output width.
  void (*kernel)(const std::uint8_t*, std::uint8_t*, int, int);
  int width;
  const char* filter;  // ffmpeg's filter for the same job
  double minimumPsnr;  // per component
  int maximumDifference;
};

class AgainstFfmpeg : public ::testing::TestWithParam<ScaleCase> {
 protected:
  void SetUp() override {
    // The process id and case name keep the files of parallel runs and of other cases apart.
    folder_ = fs::temp_directory_path() /
              ("board_image_" + std::to_string(::getpid()) + "_" + GetParam().name);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// ffmpeg draws one frame; ffmpeg and the kernel then each scale that same frame, and the results
// are compared plane by plane.
TEST_P(AgainstFfmpeg, MatchesTheScalerWithinTheFilter) {
  const ScaleCase& c = GetParam();
  const fs::path source = folder_ / "source.yuv", reference = folder_ / "reference.yuv";
  const std::string raw = " -pix_fmt yuv422p -f rawvideo ";
  ASSERT_TRUE(
      Ffmpeg(std::string("-f lavfi -i ") + c.pattern + " -frames:v 1" + raw + source.string()));
  // Raw video has no header, so the input's format and size have to be given again.
  ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt yuv422p -s 720x576 -i " + source.string() + " -vf " +
                     c.filter + raw + reference.string()));
  media::Picture422 input, expected;
  ASSERT_TRUE(ReadPlanes(source, 720, &input));
  ASSERT_TRUE(ReadPlanes(reference, c.width, &expected));

  const std::vector<std::uint8_t> board = testing::Pack(input);
  std::vector<std::uint8_t> scaled(media::BoardPictureBytes(c.width, kHeight));
  c.kernel(board.data(), scaled.data(), 720, kHeight);
  const media::Picture422 ours = testing::Unpack(scaled, c.width, kHeight);

  const Agreement luma = Compare(ours.y, expected.y), cb = Compare(ours.cb, expected.cb),
                  cr = Compare(ours.cr, expected.cr);
  // Printed before the checks, so that the figures also appear when a case passes.
  std::printf("%s: PSNR Y %.2f Cb %.2f Cr %.2f dB, max difference %d %d %d\n", c.name, luma.psnr,
              cb.psnr, cr.psnr, luma.maxDifference, cb.maxDifference, cr.maxDifference);
  EXPECT_GE(luma.psnr, c.minimumPsnr);
  EXPECT_GE(cb.psnr, c.minimumPsnr);
  EXPECT_GE(cr.psnr, c.minimumPsnr);
  // PSNR averages over the plane and can hide a few bad samples; this bound catches a single one.
  EXPECT_LE(std::max({luma.maxDifference, cb.maxDifference, cr.maxDifference}),
            c.maximumDifference);
}

// The crop takes 8 pixels off each side because Decimate720To352 centres on the middle 704;
// without it ffmpeg would scale a wider picture by another ratio. The blurred cases carry tighter
// limits than the sharp ones.
INSTANTIATE_TEST_SUITE_P(
    Kernels, AgainstFfmpeg,
    // Sharp edges show the half-pixel offsets between the filters; on a blurred picture they agree
    // closely.
    ::testing::Values(ScaleCase{"Decimate", "testsrc2=size=720x576", Decimate720To352, 352,
                                "crop=704:576:8:0,scale=352:576:flags=bilinear", 32, 64},
                      ScaleCase{"Scale", "testsrc2=size=720x576", Scale720To480, 480,
                                "scale=480:576:flags=bilinear", 33, 96},
                      ScaleCase{"DecimateSmooth", "testsrc2=size=720x576,gblur=sigma=2",
                                Decimate720To352, 352,
                                "crop=704:576:8:0,scale=352:576:flags=bilinear", 36, 24},
                      ScaleCase{"ScaleSmooth", "testsrc2=size=720x576,gblur=sigma=2", Scale720To480,
                                480, "scale=480:576:flags=bilinear", 42, 16}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardimg
