// The OSD applicator: pictures of input 1 blended into the frames of input 0 in place, the
// 352-wide case from a 720-wide picture, and frames and pictures it must leave alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "com/ptr.h"
#include "stream_components/internal/osd_canvas.h"
#include "stream_components/internal/osd_kernels.h"
#include "stream_components/osd_applicator.h"
#include "stream_components/tests/osd_fixture.h"

namespace {

using osd::kPictureBytes;

// A "422A" picture of 720 x 576: every pair the same bytes, every alpha the same value.
std::vector<std::uint8_t> Picture(std::uint8_t cr, std::uint8_t y0, std::uint8_t cb,
                                  std::uint8_t y1, std::uint8_t alpha) {
  std::vector<std::uint8_t> picture(kPictureBytes, 0);
  for (size_t i = 0; i < osd::kAlphaOffset; i += 4) {
    picture[i] = cr;
    picture[i + 1] = y0;
    picture[i + 2] = cb;
    picture[i + 3] = y1;
  }
  std::fill_n(picture.begin() + osd::kAlphaOffset, 2 * osd::kAlphaFieldBytes, alpha);
  return picture;
}

std::vector<std::uint8_t> RandomFrame(int width, int height, unsigned seed) {
  std::vector<std::uint8_t> frame(2 * width * height);
  std::mt19937 rng(seed);
  for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
  return frame;
}

class OsdApplicator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Kr4CreateComObject<COsdApplicator>(nullptr, IID_IBaseComponent,
                                                 reinterpret_cast<void**>(&applicator_)),
              S_OK);
    ASSERT_EQ(applicator_->Initialize(nullptr), S_OK);
    ASSERT_EQ(applicator_->Start(0, nullptr), S_OK);
  }
  void TearDown() override { applicator_->UnInitialize(nullptr); }

  void SendPicture(const std::vector<std::uint8_t>& picture, int width = 720,
                   size_t bufferBytes = kPictureBytes) {
    CStreamPacket* packet = MakeVideoPacket(bufferBytes, width, 600);
    BYTE* data = nullptr;
    packet->get_Pointer(&data);
    std::copy_n(picture.begin(), std::min(picture.size(), bufferBytes), data);
    EXPECT_EQ(applicator_->Receive(1, packet), S_OK);
    packet->Release();
  }
  // The frame after the applicator; `bytes` short of its size when asked.
  std::vector<std::uint8_t> Blend(std::vector<std::uint8_t> frame, int width, int height,
                                  size_t missing = 0) {
    CStreamPacket* packet = MakeVideoPacket(frame.size(), width, height);
    BYTE* data = nullptr;
    packet->get_Pointer(&data);
    std::copy(frame.begin(), frame.end(), data);
    packet->put_ActualDataLength(static_cast<LONG>(frame.size() - missing));
    EXPECT_EQ(applicator_->Receive(0, packet), S_OK);
    std::copy_n(data, frame.size(), frame.begin());
    packet->Release();
    return frame;
  }

  Kr4ComPtr<IBaseComponent> applicator_;
};

// One alpha everywhere; the frame's pair k of each group against the picture's bytes.
struct AlphaCase {
  const char* name;
  std::uint8_t alpha;
};

void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.name; }

class OsdAlpha : public OsdApplicator, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(OsdAlpha, FollowsTheBlendingRules) {
  const int a = GetParam().alpha;
  SendPicture(Picture(200, 150, 60, 90, static_cast<std::uint8_t>(a)));
  const std::vector<std::uint8_t> frame = RandomFrame(720, 576, 5);
  const std::vector<std::uint8_t> out = Blend(frame, 720, 576);
  if (a == 0) {
    EXPECT_EQ(out, frame);
    return;
  }
  for (size_t group = 0; group < frame.size(); group += 32) {
    for (int k = 0; k < 16; ++k) {
      const int picture = k % 2 ? 90 : 150;
      const int want = a == 255 ? picture : ((255 - a) * frame[group + k] + a * picture) >> 8;
      ASSERT_EQ(out[group + k], want) << group << " luma " << k;
    }
    for (int k = 0; k < 8; ++k) {
      const int wantCb = a == 255 ? 60 : ((255 - a) * frame[group + 16 + k] + a * 60) >> 8;
      const int wantCr = a == 255 ? 200 : ((255 - a) * frame[group + 24 + k] + a * 200) >> 8;
      ASSERT_EQ(out[group + 16 + k], wantCb) << group << " Cb " << k;
      ASSERT_EQ(out[group + 24 + k], wantCr) << group << " Cr " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Alphas, OsdAlpha,
                         ::testing::Values(AlphaCase{"Opaque", 255}, AlphaCase{"Transparent", 0},
                                           AlphaCase{"Mixed", 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mixed alphas in a pair: each luma by its own alpha, chroma by their mean.
TEST_F(OsdApplicator, MixedPairsTakeTheMeanAlphaForChroma) {
  std::vector<std::uint8_t> picture = Picture(10, 20, 30, 40, 0);
  picture[osd::kAlphaOffset] = 255;
  picture[osd::kAlphaOffset + 1] = 50;
  SendPicture(picture);
  const std::vector<std::uint8_t> frame(2 * 720 * 576, 128);
  const std::vector<std::uint8_t> out = Blend(frame, 720, 576);
  EXPECT_EQ(out[0], (0 * 128 + 255 * 20) >> 8);
  EXPECT_EQ(out[1], (205 * 128 + 50 * 40) >> 8);
  EXPECT_EQ(out[16], (103 * 128 + 152 * 30) >> 8);
  EXPECT_EQ(out[24], (103 * 128 + 152 * 10) >> 8);
  EXPECT_TRUE(std::equal(out.begin() + 32, out.end(), frame.begin() + 32));
}

// A 720-wide picture over 352-wide video: its centre 704 columns halved, the same on every
// frame, field by field.
TEST_F(OsdApplicator, NarrowFramesShowTheCentreHalved) {
  std::vector<std::uint8_t> picture(kPictureBytes, 0);
  std::mt19937 rng(9);
  for (size_t i = 0; i < osd::kAlphaOffset; ++i) picture[i] = static_cast<std::uint8_t>(rng());
  std::fill_n(picture.begin() + osd::kAlphaOffset, 2 * osd::kAlphaFieldBytes, 255);
  SendPicture(picture);
  const std::vector<std::uint8_t> frame(2 * 352 * 288, 0);
  const std::vector<std::uint8_t> first = Blend(frame, 352, 288);
  EXPECT_EQ(Blend(frame, 352, 288), first);
  // Luma of frame line 0 (field 1, picture line 0) and of frame line 144 (field 2, picture
  // line 288).
  for (const auto& [frameLine, pictureLine] : {std::pair{0, 0}, std::pair{144, 288}}) {
    const std::uint8_t* src = picture.data() + pictureLine * osd::kLineBytes;
    auto luma = [&](int x) { return src[4 * (x / 2) + 1 + 2 * (x % 2)]; };
    for (int j = 0; j < 352; ++j) {
      const int before = j == 0 ? luma(8) : luma(8 + 2 * j - 1);
      const int want = osd::HalfSample(before, luma(8 + 2 * j), luma(8 + 2 * j + 1));
      const int got = first[frameLine * 704 + (j / 16) * 32 + j % 16];
      ASSERT_EQ(got, want) << "line " << frameLine << " column " << j;
    }
  }
}

TEST_F(OsdApplicator, NewPictureTakesEffectAtTheNextFrameAndLongPacketsAreCut) {
  const std::vector<std::uint8_t> frame(2 * 720 * 576, 128);
  SendPicture(Picture(1, 2, 3, 4, 255), 720, kPictureBytes + 200000);  // cut to its size
  EXPECT_EQ(Blend(frame, 720, 576)[0], 2);
  SendPicture(Picture(5, 6, 7, 8, 255));
  EXPECT_EQ(Blend(frame, 720, 576)[0], 6);
  // Too wide a picture keeps the previous one.
  SendPicture(Picture(9, 10, 11, 12, 255), 752);
  EXPECT_EQ(Blend(frame, 720, 576)[0], 6);
}

// Frames the applicator leaves alone: too short for their size, or of another width.
TEST_F(OsdApplicator, LeavesOtherFramesAlone) {
  SendPicture(Picture(1, 2, 3, 4, 255));
  const struct {
    int width, height;
    size_t missing;
  } cases[] = {{720, 576, 1}, {704, 576, 0}, {640, 480, 0}, {720, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<std::uint8_t> frame = RandomFrame(c.width, c.height, 3);
    EXPECT_EQ(Blend(frame, c.width, c.height, c.missing), frame);
  }
  // A tall frame is blended in at most 288 lines per field.
  const std::vector<std::uint8_t> tall(2 * 720 * 600, 128);
  const std::vector<std::uint8_t> out = Blend(tall, 720, 600);
  EXPECT_EQ(out[2 * 720 * 287], 2);
  EXPECT_EQ(out[2 * 720 * 299], 128);  // field 1 line 299: beyond the picture's lines
  EXPECT_EQ(out[2 * 720 * 300], 2);
}

// One blended frame as a PNG, for a person to look at: a test pattern under a half-opaque
// box and an opaque bar.
TEST_F(OsdApplicator, BlendedFrameBecomesAPng) {
  std::vector<std::uint8_t> picture = Picture(240, 80, 90, 80, 0);
  for (int line = 0; line < 576; ++line) {
    const size_t alpha =
        osd::kAlphaOffset + (line % 2) * osd::kAlphaFieldBytes + (line / 2) * osd::kCanvasWidth;
    if (line >= 100 && line < 300) std::fill_n(picture.begin() + alpha + 100, 300, 128);
    if (line >= 400 && line < 440) std::fill_n(picture.begin() + alpha, 720, 255);
  }
  SendPicture(picture);
  std::vector<std::uint8_t> frame(2 * 720 * 576);
  for (int line = 0; line < 576; ++line) {
    const int woven = line < 288 ? 2 * line : 2 * (line - 288) + 1;
    for (int x = 0; x < 720; ++x) {
      std::uint8_t* group = &frame[line * 1440 + (x / 16) * 32];
      group[x % 16] = static_cast<std::uint8_t>(16 + (x * 219) / 720);
      group[16 + (x % 16) / 2] = static_cast<std::uint8_t>(woven * 255 / 576);
      group[24 + (x % 16) / 2] = 128;
    }
  }
  const std::vector<std::uint8_t> out = Blend(frame, 720, 576);
  // Regrouped to YUY2 with the fields woven back together.
  std::vector<std::uint8_t> yuy2(out.size());
  for (int line = 0; line < 576; ++line) {
    const std::uint8_t* src = &out[((line % 2) * 288 + line / 2) * 1440];
    std::uint8_t* dst = &yuy2[line * 1440];
    for (int x = 0; x < 720; x += 2) {
      const std::uint8_t* group = src + (x / 16) * 32;
      dst[2 * x] = group[x % 16];
      dst[2 * x + 1] = group[16 + (x % 16) / 2];
      dst[2 * x + 2] = group[x % 16 + 1];
      dst[2 * x + 3] = group[24 + (x % 16) / 2];
    }
  }
  audio_test::TempDir dir;
  const std::string raw = dir.Path("blended.yuv");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(yuy2.data()), static_cast<std::streamsize>(yuy2.size()));
  const std::string png = std::string(KR4_BIN_DIR) + "/../osd_applicator_blend.png";
  const audio_test::CommandResult made = audio_test::RunCommand(
      "ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 720x576 -i " + raw + " " + png);
  EXPECT_EQ(made.exitCode, 0) << made.output;
  EXPECT_TRUE(std::ifstream(png).good());
}

}  // namespace
