// The converter against ffmpeg's conversions of the same test picture: every output layout
// ffmpeg knows, with row paddings, turned-over RGB and bitmaps that ffmpeg reads upright.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "kalemdec/converter/tests/converter_test_helpers.h"

namespace kalem::testing {
namespace {

namespace fs = std::filesystem;

// The width divides by 4 and the height by 2, so 4:1:1 and 4:2:0 chroma have whole sizes. The
// expected ffprobe text below repeats these numbers.
constexpr int kWidth = 320, kHeight = 240;

// Needs ffmpeg on the path. Its messages are discarded, so a missing program and a rejected
// argument look alike: false. With -nostdin it cannot wait for input, and -y lets it replace a
// file from an earlier call.
bool Ffmpeg(const std::string& arguments) {
  return std::system(
             ("ffmpeg -nostdin -loglevel error -y " + arguments + " 2>/dev/null").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, which Psnr scores as 0.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before another program reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ffmpeg's name of each layout it shares with the converter.
const char* FfmpegFormat(uint32_t code) {
  // Bitmap codes have no entry and give null. Building a string from that is undefined, so callers
  // must pass one of the listed codes.
  switch (code) {
    case CF_YV12:
      return "yuv420p";
    case CF_YUV422P:
      return "yuv422p";
    case CF_YUV444P:
      return "yuv444p";
    case CF_UYVY:
      return "uyvy422";
    case CF_YUY2:
      return "yuyv422";
    case CF_YUV411P:
      return "yuv411p";
    case CF_RGB555:
      return "rgb555le";
    case CF_RGB565:
      return "rgb565le";
    case CF_RGB24:
      return "bgr24";
    case CF_RGB32:
      return "bgr0";
    default:
      return nullptr;
  }
}

bool IsPlanar(uint32_t code) {
  return code == CF_YV12 || code == CF_YUV422P || code == CF_YUV444P || code == CF_YUV411P;
}

// Meant for packed codes; the 16-bit RGB and packed 4:2:2 ones share the default of 2.
int PixelBytes(uint32_t code) { return code == CF_RGB24 ? 3 : code == CF_RGB32 ? 4 : 2; }

// Our layout (V before U, rows padded) into ffmpeg's tight one (U before V), and back.
std::vector<uint8_t> ToFfmpeg(uint32_t code, const std::vector<uint8_t>& ours, int padding) {
  if (IsPlanar(code)) {
    // Going through the logical planes drops the padding and lets U be written first.
    Logical p = ReadYuv(code, ours.data(), kWidth, kHeight, padding, false);
    std::vector<uint8_t> out = p.y;
    out.insert(out.end(), p.u.begin(), p.u.end());
    out.insert(out.end(), p.v.begin(), p.v.end());
    return out;
  }
  const int rowBytes = kWidth * PixelBytes(code);
  std::vector<uint8_t> out;
  for (int r = 0; r < kHeight; ++r) {
    // Rows start a padded stride apart, but only their pixels are copied: with 8 bytes of padding
    // a YUY2 row of 640 bytes is followed by the next at 648.
    const auto row = ours.begin() + r * (rowBytes + padding);
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

std::vector<uint8_t> FromFfmpeg(uint32_t code, const std::vector<uint8_t>& theirs) {
  // Packed layouts are byte for byte the same in both programs when there is no padding.
  if (!IsPlanar(code)) return theirs;
  // Supplies planes of the right size; the random samples are all overwritten below.
  Logical p = RandomLogical(code, kWidth, kHeight, 0);
  std::copy_n(theirs.begin(), p.y.size(), p.y.begin());
  std::copy_n(theirs.begin() + p.y.size(), p.u.size(), p.u.begin());
  std::copy_n(theirs.begin() + p.y.size() + p.u.size(), p.v.size(), p.v.begin());
  return WriteYuv(code, p, 0, false);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Scoring 0 for a wrong size or an empty picture makes the threshold check fail instead of
  // reading out of range.
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  // Equal pictures would divide by zero, so they get a fixed high score. The 35 dB the tests ask
  // for is a mean squared error of about 20.6, or 4 to 5 levels per sample.
  return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / squares);
}

// Reduces RGB to its 8-bit channels so that PSNR weighs colours, not bit fields or the
// unused fourth byte.
std::vector<uint8_t> Channels(uint32_t code, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  if (code == CF_RGB32) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i % 4 != 3) out.push_back(bytes[i]);
    }
    return out;
  }
  if (code != CF_RGB555 && code != CF_RGB565) return bytes;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const int word = bytes[i] | bytes[i + 1] << 8;
    const bool five = code == CF_RGB555;
    // The shift moves the channel to the top of the byte. In a 555 word bit 15 comes along, but
    // lands on bit 8 and is dropped by the cast.
    out.push_back(static_cast<uint8_t>((word >> (five ? 10 : 11)) << 3));
    // Green has 6 bits in 565 and 5 in 555, hence the different mask and shift.
    out.push_back(static_cast<uint8_t>(((word >> 5) & (five ? 31 : 63)) << (five ? 3 : 2)));
    out.push_back(static_cast<uint8_t>((word & 31) << 3));
  }
  return out;
}

struct FfmpegCase {
  uint32_t from, to;
  bool turned;
  int padding;
};

// Also names the test and its folder, so the text must differ between cases and stay free of
// characters that a path or a GoogleTest name cannot hold.
void PrintTo(const FfmpegCase& c, std::ostream* os) {
  *os << CodeName(c.from) << "_to_" << CodeName(c.to) << (c.turned ? "_turned" : "")
      << (c.padding != 0 ? "_padded" : "");
}

class AgainstFfmpeg : public ::testing::TestWithParam<FfmpegCase> {
 protected:
  void SetUp() override {
    std::ostringstream name;
    PrintTo(GetParam(), &name);
    // The process id and the case name keep cases that run at the same time out of each other's
    // files.
    folder_ = fs::temp_directory_path() /
              ("kalem_converter_" + std::to_string(::getpid()) + "_" + name.str());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The test picture in a source layout, as ffmpeg made it; softened, since ffmpeg
  // interpolates chroma where the converter repeats it (4:1:1 repeats each sample four times).
  // Made once per layout: the cases of a layout share it.
  std::vector<uint8_t> Source(uint32_t code) {
    // The cache lasts as long as the process, while the folder belongs to one case. A hit
    // therefore still writes source.raw, which Reference reads later. An empty entry from a failed
    // run is not reused.
    static std::map<uint32_t, std::vector<uint8_t>> made;
    const fs::path path = folder_ / "source.raw";
    if (auto it = made.find(code); it != made.end() && !it->second.empty()) {
      WriteFile(path, it->second);
      return it->second;
    }
    // EXPECT and not ASSERT, because a fatal assertion can only be used in functions returning
    // void; the test checks for an empty picture itself.
    EXPECT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
               ",gblur=sigma=" + (code == CF_YUV411P ? "6" : "3") + " -frames:v 1 -pix_fmt " +
               FfmpegFormat(code) + " -f rawvideo " + path.string()));
    return made[code] = ReadFile(path);
  }
  // ffmpeg's conversion of that picture, optionally turned over, into a raw layout.
  std::vector<uint8_t> Reference(uint32_t from, const char* format, bool turned) {
    const fs::path out = folder_ / "reference.raw";
    EXPECT_TRUE(Ffmpeg("-f rawvideo -pix_fmt " + std::string(FfmpegFormat(from)) + " -s " +
                       std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -i " +
                       (folder_ / "source.raw").string() + (turned ? " -vf vflip" : "") +
                       " -pix_fmt " + format + " -f rawvideo " + out.string()));
    return ReadFile(out);
  }
  fs::path folder_;
};

TEST_P(AgainstFfmpeg, AgreesWithItsConversion) {
  const FfmpegCase c = GetParam();
  const std::vector<uint8_t> theirs = Source(c.from);
  ASSERT_FALSE(theirs.empty());
  // A negative destination height is how the converter is asked to turn the picture over.
  const Job job{c.from, c.to, kWidth, kHeight, kWidth, c.turned ? -kHeight : kHeight, 0, c.padding};
  const std::vector<uint8_t> ours = RunConverter(job, FromFfmpeg(c.from, theirs));
  ASSERT_FALSE(ours.empty());
  if (c.to >= CF_RGB555_BMP && c.to <= CF_RGB32_BMP) {
    // A bitmap file around our picture: ffmpeg must read it as the upright picture.
    const fs::path bmp = folder_ / "picture.bmp";
    // The converter writes a bitmap from its info header on; a file needs 14 bytes before that,
    // with the total size at byte 2 and the start of the pixels at byte 10. The pixels start at
    // 54, or at 66 when three colour masks follow the header.
    std::vector<uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t offset = 14 + (c.to == CF_RGB565_BMP ? 52 : 40), total = 14 + ours.size();
    std::memcpy(file.data() + 2, &total, 4);
    std::memcpy(file.data() + 10, &offset, 4);
    file.insert(file.end(), ours.begin(), ours.end());
    WriteFile(bmp, file);
    const std::string probe =
        "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
        "-of csv=p=0 " +
        bmp.string() + " > " + (folder_ / "probe.txt").string();
    ASSERT_EQ(std::system(probe.c_str()), 0);
    const std::vector<uint8_t> said = ReadFile(folder_ / "probe.txt");
    // Shows that the header itself is read as intended, before any pixels are compared.
    EXPECT_EQ(std::string(said.begin(), said.end()), "320,240\n");
    ASSERT_TRUE(Ffmpeg("-i " + bmp.string() + " -pix_fmt bgr24 -f rawvideo " +
                       (folder_ / "decoded.raw").string()));
    // The format is spelled out because FfmpegFormat knows no bitmap codes. Bitmap cases are not
    // turned, so the reference is the upright picture.
    const double psnr = Psnr(ReadFile(folder_ / "decoded.raw"), Reference(c.from, "bgr24", false));
    EXPECT_GE(psnr, 35.0);
    return;
  }
  const std::vector<uint8_t> reference = Reference(c.from, FfmpegFormat(c.to), c.turned);
  const double psnr =
      Psnr(Channels(c.to, ToFfmpeg(c.to, ours, c.padding)), Channels(c.to, reference));
  EXPECT_GE(psnr, 35.0);
}

// Every destination is tried from YV12, and a few pairs stand for the other sources. Padding is
// spread over the cases instead of multiplying them; with 16 bytes on YV12, luma rows take 336
// bytes and chroma rows 168.
std::vector<FfmpegCase> FfmpegCases() {
  std::vector<FfmpegCase> cases;
  for (uint32_t to :
       {CF_YV12, CF_YUV422P, CF_YUV444P, CF_UYVY, CF_YUY2, CF_RGB555, CF_RGB565, CF_RGB24, CF_RGB32,
        CF_RGB555_BMP, CF_RGB565_BMP, CF_RGB24_BMP, CF_RGB32_BMP}) {
    cases.push_back({CF_YV12, to, false, to == CF_YUY2 || to == CF_RGB24 ? 8 : 0});
  }
  for (uint32_t to : {CF_RGB555, CF_RGB565, CF_RGB24, CF_RGB32})
    cases.push_back({CF_YV12, to, true, 4});
  cases.push_back({CF_YUV422P, CF_YV12, false, 16});
  cases.push_back({CF_YUV422P, CF_RGB32, true, 0});
  cases.push_back({CF_YUV444P, CF_YUY2, false, 0});
  cases.push_back({CF_YUV444P, CF_RGB24_BMP, false, 0});
  cases.push_back({CF_UYVY, CF_YUV422P, false, 0});
  cases.push_back({CF_YUY2, CF_RGB32, true, 0});
  cases.push_back({CF_YUV411P, CF_YV12, false, 0});
  cases.push_back({CF_YUV411P, CF_RGB24, false, 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SamePicture, AgainstFfmpeg, ::testing::ValuesIn(FfmpegCases()),
                         [](const auto& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// RGB sources, raw and in bitmap files ffmpeg wrote (rows bottom first, padded to words),
// against ffmpeg's own reading of the same file.
struct RgbSourceCase {
  const char* pixelFormat;  // ffmpeg's
  uint32_t code;            // ours, for raw files; 0: a bitmap file
  uint32_t to;
};
void PrintTo(const RgbSourceCase& c, std::ostream* os) {
  *os << c.pixelFormat << (c.code == 0 ? "_bmp" : "_raw") << "_to_" << CodeName(c.to);
}

class RgbSourcesAgainstFfmpeg : public ::testing::TestWithParam<RgbSourceCase> {
 protected:
  void SetUp() override {
    std::ostringstream name;
    PrintTo(GetParam(), &name);
    folder_ =
        fs::temp_directory_path() / ("kalem_rgb_" + std::to_string(::getpid()) + "_" + name.str());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_P(RgbSourcesAgainstFfmpeg, AgreeWithItsConversion) {
  const RgbSourceCase c = GetParam();
  // Of the bitmap depths used, 24 bits is the one whose rows need padding at this width: 16-bit
  // rows are 636 bytes, already a multiple of 4.
  constexpr int kW = 318, kH = 240;  // 24-bit bitmap rows of 954 bytes, padded to 956
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  const bool bitmap = c.code == 0;
  const fs::path source = folder_ / (bitmap ? "source.bmp" : "source.raw");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=" + size + ",gblur=sigma=3 -frames:v 1 -pix_fmt " +
                     c.pixelFormat + (bitmap ? " " : " -f rawvideo ") + source.string()));
  std::vector<uint8_t> bytes = ReadFile(source);
  // For a bitmap the code is 0 and goes unused, since RunConverter then takes the format from the
  // header.
  Job job{c.code, c.to, kW, kH, kW, kH};
  if (bitmap) {
    // SetSourceFromBitmapInfoHeader expects the info header at the very start of the bytes.
    bytes.erase(bytes.begin(), bytes.begin() + 14);  // the file header
    job.sourceFromHeader = true;
  }
  const std::vector<uint8_t> ours = RunConverter(job, bytes);
  ASSERT_FALSE(ours.empty());
  // For a bitmap this is just the path, and the -i is added in front below; raw input needs its
  // format and size named before the -i.
  const std::string input = bitmap ? source.string()
                                   : "-f rawvideo -pix_fmt " + std::string(c.pixelFormat) + " -s " +
                                         size + " " + "-i " + source.string();
  const fs::path reference = folder_ / "reference.raw";
  const bool yuv = c.to == CF_YV12;
  // yuvj420p is ffmpeg's full-range 4:2:0, so luma made from RGB is compared on a 0 to 255 scale,
  // not 16 to 235.
  ASSERT_TRUE(Ffmpeg((bitmap ? "-i " : "") + input + " -pix_fmt " + (yuv ? "yuvj420p" : "bgr24") +
                     " -f rawvideo " + reference.string()));
  std::vector<uint8_t> ordered = ours;
  if (yuv) {
    // Puts U in front of V as ffmpeg does. RGB24 output needs no such step: it is unpadded and in
    // the byte order of bgr24.
    const Logical p = ReadYuv(CF_YV12, ours.data(), kW, kH, 0, false);
    ordered = p.y;
    ordered.insert(ordered.end(), p.u.begin(), p.u.end());
    ordered.insert(ordered.end(), p.v.begin(), p.v.end());
  }
  EXPECT_GE(Psnr(ordered, ReadFile(reference)), 35.0);
}

// The same pixel formats appear raw and as bitmap files, so a failure in one group alone points to
// header or row-order handling and not to the colour arithmetic.
INSTANTIATE_TEST_SUITE_P(
    SamePicture, RgbSourcesAgainstFfmpeg,
    ::testing::Values(RgbSourceCase{"bgr24", CF_RGB24, CF_YV12},
                      RgbSourceCase{"bgr0", CF_RGB32, CF_YV12},
                      RgbSourceCase{"rgb565le", CF_RGB565, CF_YV12},
                      RgbSourceCase{"rgb555le", CF_RGB555, CF_YV12},
                      RgbSourceCase{"bgr24", 0, CF_YV12}, RgbSourceCase{"bgra", 0, CF_YV12},
                      RgbSourceCase{"rgb565le", 0, CF_YV12}, RgbSourceCase{"rgb555le", 0, CF_YV12},
                      RgbSourceCase{"bgr24", 0, CF_RGB24}, RgbSourceCase{"bgra", 0, CF_RGB24},
                      RgbSourceCase{"rgb565le", 0, CF_RGB24},
                      RgbSourceCase{"bgr0", CF_RGB32, CF_RGB24}),
    [](const auto& info) {
      std::ostringstream name;
      PrintTo(info.param, &name);
      return name.str();
    });

}  // namespace
}  // namespace kalem::testing
