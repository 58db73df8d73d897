// The output media types built from the detectors' description blocks.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kalemspl/splitter/internal/media_types.h"

namespace {

using kalem::Ac3FrameInfo;
using kalem::MpegAudioFrameInfo;
using kalem::VideoStreamInfo;

// Header bytes count up from 1 and extension bytes from 0xA0. With headers of up to 140 bytes
// (0x8C) the two ranges never meet, so a swapped or shifted copy fails the byte comparisons. The
// profile and level are ignored for version 1.
VideoStreamInfo Video(uint32_t version, uint32_t headerLength, uint32_t frameRateCode,
                      uint32_t profileAndLevel) {
  VideoStreamInfo info{};
  info.sequence.mpeg_version = version;
  info.sequence.horizontal_size = 720;
  info.sequence.vertical_size = 576;
  info.sequence.frame_rate_code = frameRateCode;
  info.sequence.bit_rate_value = 15000;
  info.sequence.raw_length = headerLength;
  for (uint32_t i = 0; i < headerLength; ++i) info.sequence.raw[i] = static_cast<uint8_t>(i + 1);
  if (version == 2) {
    info.extension.profile_and_level_indication = profileAndLevel;
    info.extension.raw_length = 10;
    for (uint32_t i = 0; i < 10; ++i) info.extension.raw[i] = static_cast<uint8_t>(0xA0 + i);
  }
  return info;
}

// The expected profile and level are compared only for MPEG-2; the MPEG-1 cases leave them 0.
struct VideoCase {
  const char* name;
  VideoStreamInfo info;
  ULONG formatLength;
  REFERENCE_TIME timePerFrame;
  DWORD profile, level;
};
// GoogleTest finds this by argument lookup and names a failing case with it instead of dumping the
// bytes of the struct.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class VideoTypes : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoTypes, FormatBlockCarriesSizeRateAndHeaderBytes) {
  const VideoCase& c = GetParam();
  CMediaType type;
  ASSERT_EQ(BuildVideoMediaType(&type, c.info), S_OK);
  EXPECT_EQ(*type.Type(), MEDIATYPE_Video);
  // Asserted before the format is cast and read, so a block of the wrong size ends the test first.
  ASSERT_EQ(type.FormatLength(), c.formatLength);
  const uint32_t header = c.info.sequence.raw_length;
  if (c.info.sequence.mpeg_version == 1) {
    EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_MPEG1Payload);
    const auto* format = reinterpret_cast<const MPEG1VIDEOINFO*>(type.Format());
    EXPECT_EQ(format->hdr.AvgTimePerFrame, c.timePerFrame);
    // The header gives the bit rate in units of 400 bits per second: 15000 stands for 6,000,000.
    EXPECT_EQ(format->hdr.dwBitRate, 15000u * 400);
    EXPECT_EQ(format->hdr.rcSource.right, 720);
    EXPECT_EQ(format->hdr.bmiHeader.biHeight, 576);
    EXPECT_EQ(format->dwStartTimeCode, 0xFFFFFFFFu);
    EXPECT_EQ(format->cbSequenceHeader, header);
    EXPECT_EQ(std::memcmp(format->bSequenceHeader, c.info.sequence.raw, header), 0);
    return;
  }
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(*type.FormatType(), FORMAT_MPEG2Video);
  const auto* format = reinterpret_cast<const MPEG2VIDEOINFO*>(type.Format());
  EXPECT_EQ(format->hdr.AvgTimePerFrame, c.timePerFrame);
  EXPECT_EQ(format->hdr.bmiHeader.biWidth, 720);
  // The ten extension bytes follow the sequence header directly and are counted with it; padding
  // at the end of the block is not.
  EXPECT_EQ(format->cbSequenceHeader, header + 10);
  EXPECT_EQ(format->dwProfile, c.profile);
  EXPECT_EQ(format->dwLevel, c.level);
  const BYTE* bytes = MPEG2_SEQUENCE_INFO(format);
  EXPECT_EQ(std::memcmp(bytes, c.info.sequence.raw, header), 0);
  EXPECT_EQ(std::memcmp(bytes + header, c.info.extension.raw, 10), 0);
}

// Lengths are the fixed part, 96 or 132 bytes, plus the header bytes; for MPEG-2 those are padded,
// 12 + 10 = 22 to 24 and 140 + 10 = 150 to 152. Frame times are in 100 ns: code 3 is 25 frames per
// second, so 400000, and code 0 gives 0. Profile and level codes fall as capability rises, while
// the expected values rise: 0x48 becomes 2 and 2, 0x14 becomes 5 and 4. In 0x8A the escape bit
// leaves profile 0, yet the low digit still gives level 1.
INSTANTIATE_TEST_SUITE_P(
    Headers, VideoTypes,
    testing::Values(
        VideoCase{"mpeg1_plain", Video(1, 12, 3, 0), 108, 400000, 0, 0},
        VideoCase{"mpeg1_rate_code_0", Video(1, 12, 0, 0), 108, 0, 0, 0},
        VideoCase{"mpeg1_rate_code_12", Video(1, 76, 12, 0), 172, 400000, 0, 0},
        VideoCase{"mpeg2_main_main", Video(2, 12, 4, 0x48), 132 + 24, 333667, 2, 2},
        VideoCase{"mpeg2_both_matrices", Video(2, 140, 1, 0x14), 132 + 152, 417083, 5, 4},
        VideoCase{"mpeg2_escape_profile", Video(2, 12, 8, 0x8A), 132 + 24, 166666, 0, 1}),
    [](const testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

// A consistent MPEG-1 Layer II frame: 144 * 192000 / 48000 = 576 bytes. layer_index counts from
// zero and mode 1 is joint stereo.
MpegAudioFrameInfo Layer2() {
  MpegAudioFrameInfo info{};
  info.id = 1;
  info.layer_index = 1;
  info.frame_size = 576;
  info.bit_rate = 192000;
  info.sampling_frequency = 48000;
  info.mode = 1;
  info.protection_bit = 1;
  return info;
}

// layer_index 3 marks the frame as ADTS; the bit rate stays 0.
MpegAudioFrameInfo Adts(uint32_t channels) {
  MpegAudioFrameInfo info{};
  info.layer_index = 3;
  info.aac_profile = 1;
  info.sampling_frequency = 44100;
  info.channel_configuration = channels;
  info.frame_size = 300;
  return info;
}

// The reference points into the type's own format block, so the type must outlive it and must have
// been built successfully.
const MPEG1WAVEFORMAT& Wave(const CMediaType& type) {
  return *reinterpret_cast<const MPEG1WAVEFORMAT*>(type.Format());
}

TEST(AudioTypes, LayerTwoJointStereoIsMpeg1Payload) {
  CMediaType type;
  ASSERT_EQ(BuildMpegAudioMediaType(&type, Layer2()), S_OK);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_MPEG1AudioPayload);
  // 18 bytes of WAVEFORMATEX and the 22 extra bytes that cbSize announces.
  ASSERT_EQ(type.FormatLength(), 40u);
  const MPEG1WAVEFORMAT& wave = Wave(type);
  EXPECT_EQ(wave.wfx.wFormatTag, WAVE_FORMAT_MPEG);
  EXPECT_EQ(wave.wfx.nAvgBytesPerSec, 24000u);
  EXPECT_EQ(wave.wfx.nChannels, 2);
  EXPECT_EQ(wave.wfx.nBlockAlign, 576);
  EXPECT_EQ(wave.wfx.cbSize, 22);
  EXPECT_EQ(wave.fwHeadLayer, ACM_MPEG_LAYER2);
  EXPECT_EQ(wave.fwHeadMode, ACM_MPEG_JOINTSTEREO);
  EXPECT_EQ(wave.fwHeadFlags, 0x08 | ACM_MPEG_ID_MPEG1);
  // This field counts from one, so an emphasis of 0, none, is stored as 1.
  EXPECT_EQ(wave.wHeadEmphasis, 1);
}

TEST(AudioTypes, AdtsChannelsDecideModeAndMoreThanTwoAreRefused) {
  // A channel configuration of 0, which names no channel count in the header, is treated like
  // mono.
  for (uint32_t channels : {0u, 1u}) {
    CMediaType type;
    ASSERT_EQ(BuildMpegAudioMediaType(&type, Adts(channels)), S_OK);
    EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_MPEG2_AUDIO);
    EXPECT_EQ(Wave(type).wfx.wFormatTag, 0x1800);
    EXPECT_EQ(Wave(type).fwHeadMode, ACM_MPEG_SINGLECHANNEL);
    EXPECT_EQ(Wave(type).wfx.nChannels, 1);
    EXPECT_EQ(Wave(type).fwHeadLayer, ACM_MPEG_LAYER2);
  }
  CMediaType stereo;
  ASSERT_EQ(BuildMpegAudioMediaType(&stereo, Adts(2)), S_OK);
  EXPECT_EQ(Wave(stereo).wfx.nChannels, 2);
  CMediaType surround;
  // S_FALSE is a refusal, not a failure: the survey makes no pin for such a stream and the
  // connection goes on. The type must stay without a format block.
  EXPECT_EQ(BuildMpegAudioMediaType(&surround, Adts(6)), S_FALSE);
  EXPECT_EQ(surround.FormatLength(), 0u);
}

TEST(AudioTypes, Ac3CarriesCodingModeAndFrameWords) {
  Ac3FrameInfo info{};
  info.sampling_frequency = 48000;
  info.bit_rate = 448000;
  info.frame_size = 896;
  info.acmod = 7;
  CMediaType type;
  ASSERT_EQ(BuildAc3MediaType(&type, info), S_OK);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  ASSERT_EQ(type.FormatLength(), 18u);
  const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(type.Format());
  EXPECT_EQ(wave.wFormatTag, 0);
  // The channel field carries acmod itself, not a number of channels: 7 stands for the 3/2 mode,
  // which has five full-range channels.
  EXPECT_EQ(wave.nChannels, 7);
  EXPECT_EQ(wave.nAvgBytesPerSec, 56000u);
  // The frame size is in 16-bit words and is passed on unconverted: 896 words are 1792 bytes, or
  // 32 ms at 56000 bytes per second.
  EXPECT_EQ(wave.nBlockAlign, 896);
}

}  // namespace
