/*
 * Checks that media types built from a picture size, rate and format code, or from PCM audio
 * values, carry the right headers and can be read back. Each video case goes through the setter,
 * has its raw header inspected and then passes through the getter. The audio test does the same
 * once and also hands each getter a type of the other kind, which it must refuse.
 */
#include <gtest/gtest.h>

#include "mab/capture/internal/cap_ds_utils.h"

namespace {

struct VideoTypeCase {
  const char* name;
  int format;
  float rate;
  const GUID* subtype;
  int bits;
  DWORD imageBytes;  // for 64 x 48
  // Differs from the format put in when several codes share a subtype or the getter knows no code
  // for it.
  int readBack;
  REFERENCE_TIME timePerFrame;
};

class VideoFormat : public testing::TestWithParam<VideoTypeCase> {};

TEST_P(VideoFormat, FillsTheHeaderAndReadsItBack) {
  const VideoTypeCase& c = GetParam();
  CMediaType type;
  setMediaTypeVideoFormat(&type, 64, 48, c.rate, c.format);
  EXPECT_EQ(*type.Type(), MEDIATYPE_Video);
  EXPECT_EQ(*type.Subtype(), *c.subtype);
  EXPECT_EQ(*type.FormatType(), FORMAT_VideoInfo);
  // Checked before the cast below, since a shorter block would be read past its end.
  ASSERT_EQ(type.FormatLength(), sizeof(VIDEOINFOHEADER));
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
  EXPECT_EQ(info->AvgTimePerFrame, c.timePerFrame);
  EXPECT_EQ(info->bmiHeader.biBitCount, c.bits);
  EXPECT_EQ(info->bmiHeader.biPlanes, 1);
  EXPECT_EQ(info->bmiHeader.biSizeImage, c.imageBytes);
  int width = 0, height = 0, format = 0;
  float rate = 0;
  ASSERT_TRUE(getMediaTypeVideoFormat(&type, &width, &height, &rate, &format));
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  EXPECT_EQ(format, c.readBack);
  // The rate is stored as a whole number of 100-ns units, so it doesn't come back exactly: 333667
  // units read as about 29.97. Both sides are rounded to whole frames, here 30.
  EXPECT_EQ(int(rate + 0.5f), int(c.rate + 0.5f));
}

// Frame times are 10,000,000 divided by the rate: 25 gives 400000, 29.97 gives 333667. I420 takes
// 64 * 48 * 3 / 2 = 4608 bytes. Code 12 is written as I420 and so reads back as that; RGB565 is
// written and read successfully, but its code comes back as -1.
INSTANTIATE_TEST_SUITE_P(
    Codes, VideoFormat,
    testing::Values(VideoTypeCase{"I420_25fps", cap::kFormatI420, 25.0f, &MEDIASUBTYPE_I420, 12,
                                  64 * 48 * 3 / 2, cap::kFormatI420, 400000},
                    VideoTypeCase{"Unknown12_FallsBackToI420", 12, 25.0f, &MEDIASUBTYPE_I420, 12,
                                  64 * 48 * 3 / 2, cap::kFormatI420, 400000},
                    VideoTypeCase{"YUY2_30fps", cap::kFormatYUY2, 30.0f, &MEDIASUBTYPE_YUY2, 16,
                                  64 * 48 * 2, cap::kFormatYUY2, 333333},
                    VideoTypeCase{"RGB24_29_97fps", 24, 29.97f, &MEDIASUBTYPE_RGB24, 24,
                                  64 * 48 * 3, 24, 333667},
                    VideoTypeCase{"RGB32_25fps", 32, 25.0f, &MEDIASUBTYPE_RGB32, 32, 64 * 48 * 4,
                                  32, 400000},
                    VideoTypeCase{"RGB565_ReadsAsNoCode", 16, 25.0f, &MEDIASUBTYPE_RGB565, 16,
                                  64 * 48 * 2, -1, 400000}),
    [](const testing::TestParamInfo<VideoTypeCase>& info) { return std::string(info.param.name); });

TEST(AudioFormat, PcmTypeCarriesRateAndChannels) {
  CMediaType type;
  setMediaTypeAudioPCM(&type, 48000, 2);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_PCM);
  // Two channels of 16 bits make 4 bytes per sample frame, and 48000 frames make 192000 bytes a
  // second.
  EXPECT_EQ(type.GetSampleSize(), 4u);
  ASSERT_EQ(type.FormatLength(), sizeof(WAVEFORMATEX));
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.Format());
  EXPECT_EQ(wave->nAvgBytesPerSec, 192000u);
  EXPECT_EQ(wave->nBlockAlign, 4);
  EXPECT_EQ(wave->wBitsPerSample, 16);
  int rate = 0, channels = 0;
  EXPECT_TRUE(getMediaTypeAudio(&type, &rate, &channels));
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 2);

  CMediaType video;
  setMediaTypeVideoFormat(&video, 64, 48, 25.0f, cap::kFormatI420);
  EXPECT_FALSE(getMediaTypeAudio(&video, &rate, &channels));
  // The outputs are null, so the refusal must come before any of them is written.
  EXPECT_FALSE(getMediaTypeVideoFormat(&type, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
