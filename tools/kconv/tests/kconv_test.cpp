// kconv end to end: Y4M and raw files converted and judged by ffmpeg, and its usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "media_files/tests/y4m_damage.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) { return testsupport::ReadAll(path); }

// Peak signal-to-noise ratio in decibels over whole files. Different sizes or empty data give 0,
// which fails any threshold here, and identical data gives 99 instead of dividing by zero. An
// error of 4 in every byte gives about 36.1 and passes the limit of 35; an error of 5 gives about
// 34.2 and fails.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / squares);
}

// Each test gets its own fixture, so its folder starts with nothing but in.y4m and files from one
// test cannot reach another.
class KconvTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three 4:2:0 pictures of 64x48. The blur removes hard edges, so a different way of
    // interpolating chroma costs little in the comparison with ffmpeg.
    ASSERT_TRUE(testsupport::MadeByFfmpeg(
        "-f lavfi -i testsrc2=s=64x48,gblur=sigma=3 -frames:v 3 -pix_fmt yuv420p", Path("in.y4m")));
  }
  std::string Path(const char* name) const { return (folder_ / name).string(); }
  // -y lets a test overwrite its files, and -nostdin keeps ffmpeg from reading the test run's own
  // input.
  static int Ffmpeg(const std::string& arguments) {
    return testsupport::ExitCode(
        testsupport::Run("ffmpeg -nostdin -loglevel error -y " + arguments));
  }
  // The environment text is put straight before the command, so it must end in a space. The result
  // replaces the previous one, so Said() has to be read before the next call.
  int Tool(const std::string& arguments, const std::string& environment = "") {
    said_ = testsupport::Run(environment + std::string(KR4_BIN_DIR) + "/kconv " + arguments);
    return testsupport::ExitCode(said_);
  }
  const std::string& Said() const { return said_.output; }
  testsupport::TempDir folder_;
  testsupport::ToolResult said_;
};

TEST_F(KconvTool, Y4mIntoRawPackedAgreesWithFfmpeg) {
  ASSERT_EQ(Tool("-t yuy2 " + Path("in.y4m") + " " + Path("out.yuy2")), 0) << Said();
  // The whole output is compared, so stray progress or warning text would fail too. The input's
  // format and size come from the Y4M header, as the command gives neither.
  EXPECT_EQ(Said(), "kconv: 3 pictures 64x48 yv12 -> 64x48 yuy2\n");
  // yuyv422 is ffmpeg's name for the yuy2 byte order.
  ASSERT_EQ(Ffmpeg("-i " + Path("in.y4m") + " -pix_fmt yuyv422 -f rawvideo " + Path("ref.yuy2")),
            0);
  // All three pictures are compared at once, 3 x 64 x 48 x 2 = 18432 bytes; a missing picture
  // changes the size and gives 0.
  EXPECT_GE(Psnr(ReadFile(folder_ / "out.yuy2"), ReadFile(folder_ / "ref.yuy2")), 35.0);
}

TEST_F(KconvTool, Y4mOutputKeepsItsPlaneOrderAndTurnsOverWhenAsked) {
  // ffmpeg reads the result back, so the planes must be in true Y4M order: swapped chroma would
  // show as wrong colours and pull the ratio down.
  ASSERT_EQ(Tool("-t yuv444p " + Path("in.y4m") + " " + Path("out.y4m")), 0) << Said();
  ASSERT_EQ(Ffmpeg("-i " + Path("out.y4m") + " -f rawvideo " + Path("ours.raw")), 0);
  ASSERT_EQ(Ffmpeg("-i " + Path("in.y4m") + " -pix_fmt yuv444p -f rawvideo " + Path("ref.raw")), 0);
  EXPECT_GE(Psnr(ReadFile(folder_ / "ours.raw"), ReadFile(folder_ / "ref.raw")), 35.0);

  // A raw yv12 file made by the tool itself feeds the next step, which therefore also covers
  // reading raw input.
  ASSERT_EQ(Tool("-t yv12 " + Path("in.y4m") + " " + Path("in.yv12")), 0) << Said();
  ASSERT_EQ(Tool("-f yv12 -s 64x48 -t rgb24 --turn " + Path("in.yv12") + " " + Path("out.rgb")), 0)
      << Said();
  // The reference is flipped before its colour conversion, and bgr24 is used because the tool's
  // rgb24 stores blue first.
  ASSERT_EQ(
      Ffmpeg("-i " + Path("in.y4m") + " -vf vflip -pix_fmt bgr24 -f rawvideo " + Path("ref.rgb")),
      0);
  EXPECT_GE(Psnr(ReadFile(folder_ / "out.rgb"), ReadFile(folder_ / "ref.rgb")), 35.0);
}

TEST_F(KconvTool, RawRgbIsScaledIntoYuvAsFfmpegScalesIt) {
  ASSERT_EQ(Ffmpeg("-i " + Path("in.y4m") + " -pix_fmt bgr24 -f rawvideo " + Path("in.rgb")), 0);
  ASSERT_EQ(
      Tool("-f rgb24 -s 64x48 -t yv12 --size 32x24 " + Path("in.rgb") + " " + Path("out.yuv")), 0)
      << Said();
  EXPECT_EQ(Said(), "kconv: 3 pictures 64x48 rgb24 -> 32x24 yv12\n");
  // Three pictures of 32x24 at one and a half bytes a pixel, 3456 bytes in all.
  EXPECT_EQ(fs::file_size(folder_ / "out.yuv"), 3u * 32 * 24 * 3 / 2);
}

// KR4_CPU=plain runs the plain models of the vector forms: the same bytes.
TEST_F(KconvTool, PlainInstructionSetGivesTheSameBytes) {
  ASSERT_EQ(Ffmpeg("-i " + Path("in.y4m") + " -pix_fmt bgr24 -f rawvideo " + Path("in.rgb")), 0);
  // These cover repacking alone, colour conversion with scaling, and scaled RGB into planar YUV.
  // Each string ends with its input, so the loop only has to append the output.
  const std::string conversions[] = {
      "-t yuy2 " + Path("in.y4m"),
      "-t rgb32 --size 40x30 " + Path("in.y4m"),
      "-f rgb24 -s 64x48 -t yv12 --size 32x24 " + Path("in.rgb"),
  };
  for (const std::string& conversion : conversions) {
    ASSERT_EQ(Tool(conversion + " " + Path("default.out")), 0) << Said();
    ASSERT_EQ(Tool(conversion + " " + Path("plain.out"), "KR4_CPU=plain "), 0) << Said();
    // Equality is exact here, with no tolerance for rounding between the two forms.
    EXPECT_EQ(ReadFile(folder_ / "plain.out"), ReadFile(folder_ / "default.out")) << conversion;
  }
}

// Each '%' in arguments is replaced by the test folder. A null message means the wording is left
// open and only the exit code and the single line are checked.
struct BadCase {
  const char* name;
  const char* arguments;  // %s: the folder
  const char* message;
};

TEST_F(KconvTool, BadInputGivesOneLineAndExitTwo) {
  // The raw case without a size names a file that is never made: the refusal comes before the
  // input is opened. The cut_short file has 64 x 48 = 3072 bytes where a yv12 picture needs 4608,
  // so it ends inside the first one.
  const BadCase cases[] = {{"no_arguments", "", "kconv: -t FMT is required (see --help)\n"},
                           {"unknown_format", "-t rgb48 %/in.y4m %/out", nullptr},
                           {"raw_without_size", "-f yv12 -t rgb24 %/in.yuv %/out",
                            "kconv: a raw input needs -f and -s\n"},
                           {"unconvertible", "-t yuv422b16 --size 60x48 %/in.y4m %/out",
                            "kconv: cannot convert 64x48 yv12 into 60x48 yuv422b16\n"},
                           {"cut_short", "-f yv12 -s 64x48 -t rgb24 %/short.yuv %/out",
                            "kconv: the input ends inside a picture\n"},
                           {"missing_file", "-t yuy2 %/none.y4m %/out", nullptr}};
  { std::ofstream(folder_ / "short.yuv", std::ios::binary) << std::string(64 * 48, 'x'); }
  for (const BadCase& c : cases) {
    std::string arguments = c.arguments;
    // Searches from the start after each replacement, so it ends only if the folder's path has no
    // '%' of its own.
    for (size_t at; (at = arguments.find('%')) != std::string::npos;)
      arguments.replace(at, 1, folder_.Path().string());
    EXPECT_EQ(Tool(arguments), 2) << c.name;
    const std::string said = Said();
    // One newline means a single message, with no usage text or second error after it.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;
    if (c.message != nullptr) {
      EXPECT_EQ(said, c.message) << c.name;
    }
  }
  EXPECT_EQ(Tool("--help"), 0);
}

// A Y4M clip cut inside its last picture is converted to its last whole one with a word on
// where the pictures end; a damaged marker with most of the clip after it is refused.
TEST_F(KconvTool, ClipCutInsideItsLastPictureEndsThereAndADamagedMarkerIsRefused) {
  // Eight pictures leave enough whole ones before the cut and enough of the clip after the damaged
  // marker to tell the two cases apart.
  ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 8 -pix_fmt yuv420p " + Path("8.y4m")),
            0);
  const std::vector<uint8_t> whole = ReadFile(folder_ / "8.y4m");
  std::string bytes(whole.begin(), whole.end());
  // Removing 100 bytes leaves 4608 - 100 = 4508 in the last picture. The unnamed stream is closed
  // at the end of the statement, so the file is complete before the tool runs.
  std::ofstream(folder_ / "cut.y4m", std::ios::binary) << bytes.substr(0, bytes.size() - 100);
  ASSERT_EQ(Tool("-t yv12 " + Path("cut.y4m") + " " + Path("cut.yv12")), 0) << Said();
  // Seven whole pictures at 25 a second end at 0.28 s. The note counts from 1, so the cut picture
  // is number 8, and it comes before the summary.
  EXPECT_EQ(Said(), "kconv: " + Path("cut.y4m") +
                        ": the pictures end at 0.28 s (picture 8 cut short: 4508 of 4608 bytes)\n"
                        "kconv: 7 pictures 64x48 yv12 -> 64x48 yv12\n");
  EXPECT_EQ(ReadFile(folder_ / "cut.yv12").size(), 7u * 4608);

  std::ofstream(folder_ / "damaged.y4m", std::ios::binary) << media_test::DamageY4mMarker(bytes, 3);
  // Pictures before the damage do not save the run: unlike a cut, a bad marker gives exit code 2.
  EXPECT_EQ(Tool("-t yv12 " + Path("damaged.y4m") + " " + Path("damaged.yv12")), 2);
  EXPECT_EQ(Said(), "kconv: damaged FRAME marker before picture 3\n");
}

// One field of a bitmap header (or of the three masks after it) set to another value.
struct HeaderCase {
  const char* name;
  const char* format;  // of the input: rgb555bmp, rgb565bmp, rgb24bmp or rgb32bmp
  size_t offset;       // in the first picture
  // Written over the file from offset on; the length stays the same, so only the header's claims
  // change and not the amount of data.
  std::vector<uint8_t> bytes;
  bool accepted;  // converts as the unchanged file does
};

// Lowest byte first, as bitmap headers store their numbers: 1020 is 0x3FC and becomes FC 03 00 00.
std::vector<uint8_t> Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// GoogleTest finds this by the argument's type, so a trace shows the case's name instead of its
// raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// The header inside each bitmap picture is checked against the declared format and size
// before its padding, pixel offset or bit count are used.
TEST_F(KconvTool, BitmapHeadersThatContradictTheDeclaredFormatAreRefused) {
  // Forty bytes replace the entire header. The fixed start value makes them the same on every run,
  // and the top byte of the state is taken because the low bits of such a generator repeat
  // quickly.
  std::vector<uint8_t> noise(40);
  uint32_t state = 7;
  for (uint8_t& byte : noise)
    byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  // Offsets follow the 40-byte bitmap header: 0 its size, 4 width, 8 height, 12 planes, 14 bit
  // count, 16 compression, 20 image size, with masks from 40. The past-the-picture case claims 64
  // x 4 x 48 + 48 = 12336 bytes where the pixels take 12288. The mask case writes the red and
  // green masks of 555, 0x7C00 and 0x03E0; blue is the same in both formats. An image size of 0 is
  // allowed for uncompressed pixels, and a height of -48 must give the same output as 48.
  const HeaderCase cases[] = {
      {"height_0", "rgb24bmp", 8, Le32(0), false},
      {"height_49", "rgb24bmp", 8, Le32(49), false},
      {"width_65", "rgb555bmp", 4, Le32(65), false},
      {"image_size_2g", "rgb24bmp", 20, Le32(0x7FFFFFFF), false},
      {"image_size_past_the_picture", "rgb32bmp", 20, Le32(64 * 4 * 48 + 48), false},
      {"bit_count_1", "rgb24bmp", 14, {1, 0}, false},
      {"bit_count_32_in_24", "rgb24bmp", 14, {32, 0}, false},
      {"bit_fields_on_24", "rgb24bmp", 16, Le32(3), false},
      {"bit_fields_without_room_for_masks", "rgb32bmp", 16, Le32(3), false},
      {"masks_of_555_on_565", "rgb565bmp", 40, {0x00, 0x7C, 0, 0, 0xE0, 0x03, 0, 0}, false},
      {"header_size_12", "rgb32bmp", 0, Le32(12), false},
      {"planes_0", "rgb24bmp", 12, {0, 0}, false},
      {"noise", "rgb24bmp", 0, noise, false},
      {"image_size_0", "rgb24bmp", 20, Le32(0), true},
      {"top_down_height", "rgb32bmp", 8, Le32(static_cast<uint32_t>(-48)), true},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    const std::string declared = std::string("-f ") + c.format + " -s 64x48 -t rgb24 ";
    // Made afresh for each case, because the previous one left its altered header in this file.
    ASSERT_EQ(Tool(std::string("-t ") + c.format + " " + Path("in.y4m") + " " + Path("in.bmp")), 0)
        << Said();
    // Shows that the untouched file converts, so a later refusal can only come from the changed
    // bytes. Its output is also what the accepted cases must match.
    ASSERT_EQ(Tool(declared + Path("in.bmp") + " " + Path("good.rgb")), 0) << Said();
    std::vector<uint8_t> bmp = ReadFile(folder_ / "in.bmp");
    // Only the first of the three pictures is altered, which is why the refusal names picture 0.
    std::copy(c.bytes.begin(), c.bytes.end(), bmp.begin() + static_cast<ptrdiff_t>(c.offset));
    std::ofstream(folder_ / "in.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    const int code = Tool(declared + Path("in.bmp") + " " + Path("out.rgb"));
    if (c.accepted) {
      EXPECT_EQ(code, 0) << Said();
      EXPECT_EQ(ReadFile(folder_ / "out.rgb"), ReadFile(folder_ / "good.rgb"));
    } else {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(Said(),
                std::string("kconv: picture 0: its bitmap header does not describe 64x48 ") +
                    c.format + "\n");
    }
  }
}

// A 17 x 17 picture whose header says height 0: refused, not divided by.
TEST_F(KconvTool, ZeroHeightHeaderOfAnOddSizedPictureIsRefused) {
  // The header is built by hand: its own size of 40, then width 17 and height 0.
  std::vector<uint8_t> picture = Le32(40);
  for (uint32_t field : {17u, 0u}) {
    const std::vector<uint8_t> bytes = Le32(field);
    picture.insert(picture.end(), bytes.begin(), bytes.end());
  }
  // One plane and 24 bits a pixel, two bytes each.
  picture.insert(picture.end(), {1, 0, 24, 0});
  // No compression, an image size of 1020 and four zero fields complete the 40 bytes. Apart from
  // the height, the header agrees with the declared format.
  for (uint32_t field : {0u, 1020u, 0u, 0u, 0u, 0u}) {
    const std::vector<uint8_t> bytes = Le32(field);
    picture.insert(picture.end(), bytes.begin(), bytes.end());
  }
  // Fills the pixels with zeros up to 1060 bytes, so that the picture is whole and its header is
  // what gets judged.
  picture.resize(40 + 1020);
  std::ofstream(folder_ / "b.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()),
             static_cast<std::streamsize>(picture.size()));
  EXPECT_EQ(Tool("-f rgb24bmp -s 17x17 -t rgb32 " + Path("b.raw") + " " + Path("o.raw")), 2);
  EXPECT_EQ(Said(), "kconv: picture 0: its bitmap header does not describe 17x17 rgb24bmp\n");
}

}  // namespace
