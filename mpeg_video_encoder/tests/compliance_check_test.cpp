#include "mpeg_video_encoder/syntax/compliance_check.h"

#include "mpeg_video_encoder/syntax/header_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace venc {
namespace {

ComplianceRequest Dvd2() {
  ComplianceRequest r;
  r.dvd = true;
  r.bitRate = r.maxBitRate = 6000000;
  return r;
}

ComplianceRequest Mpeg1(int w, int h, float rate, std::int64_t bitRate) {
  ComplianceRequest r;
  r.mpeg2 = false;
  r.width = w;
  r.height = h;
  r.pictureRate = rate;
  r.bitRate = r.maxBitRate = bitRate;
  return r;
}

ComplianceRequest Vcd(float rate, int h, int n) {
  ComplianceRequest r = Mpeg1(352, h, rate, 1150000);
  r.vcd = true;
  r.n = n;
  return r;
}

ComplianceRequest Svcd(int control) {
  ComplianceRequest r;
  r.svcd = true;
  r.width = 480;
  r.bitRateControl = control;
  r.bitRate = 2000000;
  r.maxBitRate = 2800000;
  return r;
}

ComplianceRequest Mpeg2(int profile, int level, int w, int h, float rate, std::int64_t bitRate,
                        int chroma = 2) {
  ComplianceRequest r;
  r.profile = profile;
  r.level = level;
  r.width = w;
  r.height = h;
  r.pictureRate = rate;
  r.bitRate = r.maxBitRate = bitRate;
  r.chromaCode = chroma;
  return r;
}

template <typename F>
ComplianceRequest With(ComplianceRequest r, F change) {
  change(r);
  return r;
}

struct Accepted {
  const char* name;
  ComplianceRequest request;
  std::int64_t headerBitRate, vbvBufferSize;
  int fCodeH, fCodeV;
  bool constrained, progressiveSequence, framePred, lowDelay, vbvModel;
};

TEST(CheckCompliance, AcceptedFormsFixTheirValues) {
  const Accepted cases[] = {
      {"DVD MPEG-2 full D1", Dvd2(), 6000000, 1835008, 8, 5, false, false, false, false, false},
      {"DVD MPEG-2 CIF is progressive",
       With(Dvd2(),
            [](auto& r) {
              r.width = 352;
              r.height = 288;
              r.bitRate = 2000000;
            }),
       2000000, 475136, 7, 4, false, true, true, false, false},
      {"DVD MPEG-2 VBR header rate",
       With(Dvd2(),
            [](auto& r) {
              r.bitRateControl = 1;
              r.maxBitRate = 12000000;
            }),
       9800000, 1835008, 8, 5, false, false, false, false, false},
      {"DVD MPEG-1 CBR", With(Mpeg1(352, 288, 25.0f, 1150000), [](auto& r) { r.dvd = true; }),
       1150000, 327680, 4, 4, true, false, true, false, false},
      {"DVD MPEG-1 VBR",
       With(Mpeg1(352, 240, 29.97f, 1150000),
            [](auto& r) {
              r.dvd = true;
              r.bitRateControl = 1;
              r.n = 18;
            }),
       kVariableBitRate, 376832, 4, 4, false, false, true, false, false},
      {"SVCD", Svcd(1), 2600000, 1835008, 8, 5, false, false, false, false, false},
      {"VCD PAL N 49", Vcd(25.0f, 288, 49), 1150000, 327680, 4, 4, true, false, true, false, true},
      {"VCD film", Vcd(23.976f, 240, 45), 1150000, 327680, 4, 4, true, false, true, false, true},
      {"MPEG-1 constrained", Mpeg1(352, 288, 25.0f, 1150000), 1150000, 327680, 4, 4, true, false,
       true, false, true},
      {"MPEG-1 D1", Mpeg1(720, 576, 25.0f, 1150000), 1150000, 1835008, 7, 7, false, false, true,
       false, true},
      {"MPEG-1 VBR not constrained",
       With(Mpeg1(720, 576, 25.0f, 3000000),
            [](auto& r) {
              r.bitRateControl = 1;
              r.maxBitRate = 20000000;
            }),
       15000000, 1835008, 7, 7, false, false, true, false, false},
      {"MP@ML NTSC", With(Mpeg2(4, 8, 720, 480, 29.97f, 8000000), [](auto& r) { r.m = 1; }),
       8000000, 1835008, 8, 5, false, false, false, true, true},
      {"MP@ML constant quality codes at the cap",
       With(Mpeg2(4, 8, 720, 576, 25.0f, 1000), [](auto& r) { r.bitRateControl = 2; }), 15000000,
       1835008, 8, 5, false, false, false, false, false},
      {"SP@ML", With(Mpeg2(5, 8, 352, 288, 25.0f, 3000000), [](auto& r) { r.m = 1; }), 3000000,
       475136, 7, 4, false, true, true, true, true},
      {"MP@LL", Mpeg2(4, 10, 352, 288, 25.0f, 3000000), 3000000, 475136, 7, 4, false, true, true,
       false, true},
      {"HP@ML", Mpeg2(1, 8, 720, 576, 25.0f, 16000000), 16000000, 2441216, 8, 5, false, false,
       false, false, true},
      {"HP@HL 1080", Mpeg2(1, 4, 1920, 1088, 25.0f, 40000000), 40000000, 9781248, 8, 5, false,
       false, false, false, true},
      {"422P@ML 4:2:2", Mpeg2(0, 5, 720, 608, 25.0f, 25000000, 1), 25000000, 5668864, 8, 5, false,
       false, false, false, true},
      {"422P@ML 4:2:0", Mpeg2(0, 5, 720, 576, 25.0f, 18000000), 18000000, 2441216, 8, 5, false,
       false, false, false, true},
  };
  for (const Accepted& c : cases) {
    HeaderValues v;
    ASSERT_TRUE(CheckCompliance(c.request, v)) << c.name;
    EXPECT_EQ(v.headerBitRate, c.headerBitRate) << c.name;
    EXPECT_EQ(v.vbvBufferSize, c.vbvBufferSize) << c.name;
    EXPECT_EQ(v.maxFCodes[0], c.fCodeH) << c.name;
    EXPECT_EQ(v.maxFCodes[1], c.fCodeV) << c.name;
    EXPECT_EQ(v.maxFCodes[2], c.fCodeH) << c.name;
    EXPECT_EQ(v.maxFCodes[3], c.fCodeV) << c.name;
    EXPECT_EQ(v.constrainedParameters, c.constrained) << c.name;
    EXPECT_EQ(v.progressiveSequence, c.progressiveSequence) << c.name;
    EXPECT_EQ(v.clearTopFieldFirst, c.progressiveSequence) << c.name;
    EXPECT_EQ(v.framePredFrameDct, c.framePred) << c.name;
    EXPECT_EQ(v.lowDelay, c.lowDelay) << c.name;
    EXPECT_EQ(v.vbvModel, c.vbvModel) << c.name;
  }
}

TEST(CheckCompliance, RefusedConfigurations) {
  const struct {
    const char* name;
    ComplianceRequest request;
  } cases[] = {
      {"VCD N 50", Vcd(25.0f, 288, 50)},
      {"VCD MPEG-2", With(Vcd(25.0f, 288, 12), [](auto& r) { r.mpeg2 = true; })},
      {"VCD 16:9", With(Vcd(25.0f, 288, 12), [](auto& r) { r.aspectRatio = 16.0 / 9.0; })},
      {"SVCD constant rate", Svcd(0)},
      {"SVCD M 4", With(Svcd(1), [](auto& r) { r.m = 4; })},
      {"DVD CIF 16:9", With(Dvd2(),
                            [](auto& r) {
                              r.width = 352;
                              r.height = 288;
                              r.aspectRatio = 16.0 / 9.0;
                            })},
      {"DVD half height at 720", With(Dvd2(), [](auto& r) { r.height = 288; })},
      {"DVD above 9.8 Mbit/s", With(Dvd2(), [](auto& r) { r.bitRate = 9800400; })},
      {"DVD 4:2:2", With(Dvd2(), [](auto& r) { r.chromaCode = 1; })},
      {"DVD NTSC N 19", With(Dvd2(),
                             [](auto& r) {
                               r.height = 480;
                               r.pictureRate = 29.97f;
                               r.n = 19;
                             })},
      {"DVD MPEG-1 above constrained rate",
       With(Mpeg1(352, 288, 25.0f, 1856400), [](auto& r) { r.dvd = true; })},
      {"MPEG-1 4:2:2", With(Mpeg1(352, 288, 25.0f, 1150000), [](auto& r) { r.chromaCode = 1; })},
      {"MP@ML 720x576 at 29.97 exceeds the luma rate", Mpeg2(4, 8, 720, 576, 29.97f, 8000000)},
      {"SP@ML 720x576 at 29.97 exceeds the luma rate",
       With(Mpeg2(5, 8, 720, 576, 29.97f, 8000000), [](auto& r) { r.m = 1; })},
      {"SP@ML with B pictures", Mpeg2(5, 8, 720, 576, 25.0f, 8000000)},
      {"MP@ML above the cap", Mpeg2(4, 8, 720, 576, 25.0f, 15000400)},
      {"MP@ML 4:2:2", Mpeg2(4, 8, 720, 576, 25.0f, 8000000, 1)},
      {"MP@LL too wide", Mpeg2(4, 10, 720, 288, 25.0f, 3000000)},
      {"HP@HL 4:4:4", Mpeg2(1, 4, 1920, 1088, 25.0f, 40000000, 3)},
      {"MP@HL not in the table", Mpeg2(4, 4, 1920, 1088, 25.0f, 40000000)},
      {"422P@ML 4:2:0 above 20 Mbit/s", Mpeg2(0, 5, 720, 576, 25.0f, 25000000)},
      {"unsupported picture rate", Mpeg2(4, 8, 720, 576, 15.0f, 4000000)},
      {"unsupported picture rate MPEG-1", Mpeg1(352, 288, 12.5f, 1150000)},
  };
  for (const auto& c : cases) {
    HeaderValues v;
    EXPECT_FALSE(CheckCompliance(c.request, v)) << c.name;
  }
}

TEST(CheckCompliance, StartValuesFollowTheVersionAndChroma) {
  HeaderValues v;
  ASSERT_TRUE(CheckCompliance(Mpeg2(0, 5, 720, 608, 25.0f, 25000000, 1), v));
  EXPECT_EQ(v.intraDcPrecision, 11);
  EXPECT_TRUE(v.intraVlcFormat);
  EXPECT_TRUE(v.qScaleType);
  ASSERT_TRUE(CheckCompliance(Dvd2(), v));
  EXPECT_EQ(v.intraDcPrecision, 10);
  ASSERT_TRUE(CheckCompliance(Mpeg1(352, 288, 25.0f, 1150000), v));
  EXPECT_EQ(v.intraDcPrecision, 8);
  EXPECT_FALSE(v.intraVlcFormat);
  EXPECT_FALSE(v.qScaleType);
}

TEST(CheckCompliance, ProgressiveInputOfATallPictureUsesFramePredictionOnly) {
  HeaderValues v;
  ASSERT_TRUE(CheckCompliance(
      With(Mpeg2(4, 8, 720, 576, 25.0f, 8000000), [](auto& r) { r.progressiveInput = true; }), v));
  EXPECT_TRUE(v.progressiveFrame);
  EXPECT_TRUE(v.framePredFrameDct);
  EXPECT_FALSE(v.progressiveSequence);
}

}  // namespace
}  // namespace venc
