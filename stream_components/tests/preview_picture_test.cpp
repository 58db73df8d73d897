// What the previews show, judged by ffmpeg: 100 test-pattern packets through the render into a
// window, read back and compared with ffmpeg's picture of the last frame at the window's size,
// and the YUY2 lines of the DirectDraw path against ffmpeg's packing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "gui/tests/gui_helpers.h"
#include "media_files/board_layout.h"
#include "stream_components/preview/yuy2_kernels.h"
#include "stream_components/tests/render_fixture.h"

namespace {

// With 100 frames over a pattern of 10, the last packet is frame 99 and shows pattern picture 99 %
// 10 = 9, the one the expected picture is built from.
constexpr int kPictureWidth = 720, kPictureHeight = 576, kFrames = 100;
// The packets cycle through this many frames of the pattern, regrouped once.
constexpr int kPatternFrames = 10;
// The filters and areas in the case table repeat this size as literal numbers, so they have to
// change together with it.
constexpr int kWindowWidth = 400, kWindowHeight = 300;

// A file that cannot be opened gives an empty vector rather than an error; the comparisons then
// fail on the length.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One test pattern for the whole suite.
class PreviewPicture : public ::testing::Test {
 protected:
  // The parameterized suite derives from this class, so this runs once for it and once for the
  // plain suite. Each run makes its own directory and pattern, which is why the teardown empties
  // both vectors.
  static void SetUpTestSuite() {
    dir_ = new audio_test::TempDir;
    pattern_ = dir_->Path("pattern.yuv");
    made_ = render_test::WriteTestPattern(pattern_, kPictureWidth, kPictureHeight, kPatternFrames);
    for (int frame = 0; made_ && frame < kPatternFrames; ++frame) {
      // The planar entry is added first because the read fills it through planar_.back(); that
      // also keeps both vectors on the same frame index.
      planar_.emplace_back();
      boards_.push_back(render_test::ReadBoardPicture(pattern_, kPictureWidth, kPictureHeight,
                                                      frame, &planar_.back()));
      // An empty board picture means the read failed. It ends the loop, and SetUp then skips the
      // tests.
      made_ = !boards_.back().empty();
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    boards_.clear();
    planar_.clear();
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "ffmpeg cannot make the test pattern";
  }

  // ffmpeg's picture of one planar frame through the filters, as blue, green, red bytes.
  static std::vector<std::uint8_t> Ffmpeg(const std::vector<std::uint8_t>& planar,
                                          const std::string& filters, const std::string& name) {
    const std::string in = dir_->Path(name + ".yuv"), out = dir_->Path(name + ".bgr");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before ffmpeg opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(planar.data()), std::streamsize(planar.size()));
    const audio_test::CommandResult run =
        audio_test::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p -s 720x576 -i " +
                               in + " -vf " + filters + " -pix_fmt bgr24 -f rawvideo " + out);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return ReadAll(out);
  }

  static audio_test::TempDir* dir_;
  static std::string pattern_;
  static bool made_;
  // Entry i of both vectors is the same frame: boards_ goes to the render, planar_ goes to ffmpeg
  // as the reference.
  static std::vector<std::vector<std::uint8_t>> boards_, planar_;
};

audio_test::TempDir* PreviewPicture::dir_ = nullptr;
std::string PreviewPicture::pattern_;
bool PreviewPicture::made_ = false;
std::vector<std::vector<std::uint8_t>> PreviewPicture::boards_, PreviewPicture::planar_;

// The area must have exactly the size the filters produce, since Psnr returns 0 for different
// lengths. The 352x288 picture sits centred in the 400x300 window: (400 - 352) / 2 = 24 and (300 -
// 288) / 2 = 6.
struct PictureCase {
  const char* name;
  LONG mode;
  LONG showBothFields;
  const char* filters;  // ffmpeg's way to the same picture
  RECT area;            // where the window shows it
};

class PreviewPictures : public PreviewPicture, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PreviewPictures, WindowShowsWhatFfmpegMakesOfTheFrame) {
  const PictureCase& c = GetParam();
  HWND parent = gui_test::MakeWindow(0, 0, kWindowWidth, kWindowHeight);
  {
    // The inner block ends the render's life before its parent window is destroyed.
    render_test::RenderUnderTest render;
    render.SetMode(c.mode);
    render.SetBool(u"Show Both Fields", c.showBothFields);
    ASSERT_EQ(render.Start(parent), S_OK);
    for (int frame = 0; frame < kFrames; ++frame)
      ASSERT_TRUE(render.Deliver(render_test::BoardPacket(kPictureWidth, kPictureHeight, frame,
                                                          &boards_[frame % kPatternFrames])));
    Kr4Pixels shown;
    ASSERT_TRUE(Kr4ReadWindow(render.Render().VideoWindowHandle(), &shown));
    const std::vector<std::uint8_t> expected =
        Ffmpeg(planar_[(kFrames - 1) % kPatternFrames], c.filters, c.name);
    const double psnr = render_test::Psnr(render_test::Bgr(shown, c.area), expected);
    // 30 dB allows a mean squared error of 255 * 255 / 1000, about 65, or roughly 8 levels per
    // byte. Scaling and colour conversion may therefore round differently from ffmpeg, but a wrong
    // field or a shifted picture should not pass unnoticed.
    EXPECT_GE(psnr, 30.0);
    RecordProperty("psnr", std::to_string(psnr));
  }
  DestroyWindow(parent);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PreviewPictures,
    ::testing::Values(
        PictureCase{"DDrawBothFieldsWoven", 0, 1, "scale=400:300:flags=neighbor",
                    RECT{0, 0, kWindowWidth, kWindowHeight}},
        PictureCase{"DDrawFirstField", 0, 0, "field=top,scale=400:300:flags=neighbor",
                    RECT{0, 0, kWindowWidth, kWindowHeight}},
        // The GDI colours keep the luma as it stands (full range); the resizer averages.
        PictureCase{"GdiFirstFieldAt352", 1, 0,
                    "field=top,scale=352:288:flags=area:in_range=full:out_range=full",
                    RECT{24, 6, 24 + 352, 6 + 288}}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

TEST_F(PreviewPicture, Yuy2LinesEqualFfmpegsPackingByteForByte) {
  // Progressive order: the lines as they stand, so ffmpeg's frame is the same picture.
  const std::vector<std::uint8_t>& planar = planar_[7];
  std::vector<std::uint8_t> board(planar.size());
  // Planar 4:2:2 holds 414720 luma bytes, then two chroma planes of 207360 each, so the second
  // chroma plane starts at byte 622080.
  const std::size_t luma = std::size_t(kPictureWidth) * kPictureHeight;
  media::PackBoardLayout(planar.data(), planar.data() + luma, planar.data() + luma + luma / 2,
                         kPictureWidth, kPictureHeight, false, board.data());
  const std::string in = dir_->Path("frame.yuv"), out = dir_->Path("frame.yuyv");
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(planar.data()), std::streamsize(planar.size()));
  const audio_test::CommandResult run =
      audio_test::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p -s 720x576 -i " + in +
                             " -pix_fmt yuyv422 -f rawvideo " + out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::uint8_t> expected = ReadAll(out);
  for (preview::PreviewIsa isa : {preview::PreviewIsa::Scalar, preview::PreviewIsa::Sse2}) {
    // A fresh zeroed buffer for each form keeps the output of the scalar run from standing in for
    // the SSE2 one.
    std::vector<std::uint8_t> yuy2(board.size());
    // YUY2 takes two bytes per pixel, so a line of 720 pixels is 1440 bytes with no padding, as in
    // ffmpeg's raw output.
    preview::Groups422ToYuy2For(isa)(board.data(), yuy2.data(), kPictureWidth, kPictureHeight,
                                     2 * kPictureWidth);
    EXPECT_TRUE(yuy2 == expected) << "form " << int(isa);
  }
}

}  // namespace
