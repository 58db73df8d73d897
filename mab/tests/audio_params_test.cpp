/*
 * Checks the rules that turn an audio bit rate, codec, sample rate and channel mode into a coded
 * rate or a refusal. Two tables of worked cases pin the rate choice and the check's result with
 * its warning text. The last test then ties the check to the published range, feeding both ends of
 * each range back into it, so the two cannot drift apart. The functions are called directly, with
 * no component or session.
 */
#include <gtest/gtest.h>

#include <string>

#include "mab/mab_audio_params.h"
#include "mab/mab_limits.h"

namespace {

TEST(AudioParams, SampleRateFollowsTheBitRateUnlessRequested) {
  struct Case {
    // 0 lets the bit rate choose; any other value comes back unchanged, as 44100 does at 10 kbps,
    // where 0 gives 8000.
    int requested;
    float kbps;
    int mode;
    int rate;
  };
  // The channel mode matters as well as the bit rate: 56 kbps gives 24000 in mode 2 but 32000 in
  // mode 1, where one channel has all the bits.
  const Case cases[] = {
      {0, 56, 2, 24000},  {0, 56, 1, 32000},  {0, 64, 2, 32000},  {0, 64, 4, 32000},
      {0, 128, 2, 48000}, {0, 128, 1, 48000}, {0, 10, 2, 8000},   {0, 10, 1, 8000},
      {0, 24, 3, 11025},  {0, 24, 1, 16000},  {0, 144, 2, 48000}, {44100, 10, 2, 44100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ENC_ChooseAudioSampleRate(c.requested, c.kbps, c.mode), c.rate)
        << c.kbps << " kbps, mode " << c.mode;
  }
}

struct CheckCase {
  const char* name;
  float kbps;
  int codec;
  int rate;
  int mode;
  int result;
  const char* warning;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class AudioParamsCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(AudioParamsCheck, AcceptsOrRefusesTheBitRate) {
  const CheckCase& c = GetParam();
  // Starts as a text no case expects, so a check that left the warning untouched would fail even
  // where it accepts the bit rate.
  const char* warning = "unset";
  EXPECT_EQ(ENC_CheckAudioParams(c.kbps, c.codec, c.rate, c.mode, warning), c.result);
  // Null and empty count as the same here: no warning.
  EXPECT_EQ(std::string(warning ? warning : ""), std::string(c.warning));
}

// Each text is the condition that failed. The bounds themselves pass: 48 and 192 kbps are both
// taken for 48 kHz stereo.
constexpr const char* kMin = "m_audioParams.m_averagebitrate > min";
constexpr const char* kMax = "m_audioParams.m_averagebitrate < max";

// Result 19 carries a text only when an AAC-LC bound is crossed; the other refusals expect none.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioParamsCheck,
    testing::Values(CheckCase{"Stereo48kAtItsFloor", 48, ENC_AUDIO_AAC_LC, 48000, 2, 0, ""},
                    CheckCase{"Stereo48kAtItsCeiling", 192, ENC_AUDIO_AAC_LC, 48000, 2, 0, ""},
                    CheckCase{"Stereo48kAbove", 193, ENC_AUDIO_AAC_LC, 48000, 2, 19, kMax},
                    CheckCase{"Stereo48kAt40", 40, ENC_AUDIO_AAC_LC, 48000, 2, 19, kMin},
                    CheckCase{"Mono48kAtItsFloor", 31.968f, ENC_AUDIO_AAC_LC, 48000, 1, 0, ""},
                    CheckCase{"Mono48kBelow", 31.9f, ENC_AUDIO_AAC_LC, 48000, 4, 19, kMin},
                    CheckCase{"Mono48kAbove", 161, ENC_AUDIO_MPEG2_AAC_LC, 48000, 1, 19, kMax},
                    CheckCase{"TooFewBitsPerSample", 20, ENC_AUDIO_AAC_LC, 32000, 2, 19, ""},
                    CheckCase{"Fifteen", 15, ENC_AUDIO_HE_AAC, 8000, 1, 19, ""},
                    CheckCase{"HeAac128", 128, ENC_AUDIO_HE_AAC, 48000, 2, 0, ""},
                    CheckCase{"HeAac130", 130, ENC_AUDIO_HE_AAC, 48000, 2, 19, ""},
                    CheckCase{"Celp16k", 24, ENC_AUDIO_CELP, 16000, 1, 0, ""},
                    CheckCase{"Celp22050", 24, ENC_AUDIO_CELP, 22050, 1, 19, ""},
                    CheckCase{"UnknownCodec", 128, 7, 48000, 2, 19, ""},
                    CheckCase{"UnknownMode", 128, ENC_AUDIO_AAC_LC, 48000, 5, 19, ""}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The range a host refuses with is the one the check takes: both ends pass, one bit/s
// beyond either fails, at every rate the setters take and in every channel mode.
TEST(AudioParams, BitRateRangeIsWhatTheCheckTakes) {
  for (int codec : {ENC_AUDIO_AAC_LC, ENC_AUDIO_HE_AAC, ENC_AUDIO_MPEG2_AAC_LC})
    for (int32_t rate : mab_limits::kSampleRates)
      for (int mode = 1; mode <= 4; ++mode) {
        const ENC_AudioBitrateRange range = ENC_AudioBitrates(codec, rate, mode);
        const char* warning = nullptr;
        // Takes bit/s and passes kbps, so one step below 48000 is checked as 47.999, which a float
        // still tells apart from 48.
        auto check = [&](int64_t bitRate) {
          return ENC_CheckAudioParams(float(bitRate) / 1000.0f, codec, rate, mode, warning);
        };
        SCOPED_TRACE(std::to_string(codec) + ", " + std::to_string(rate) + " Hz, mode " +
                     std::to_string(mode));
        // An inverted range ends the test here, before its ends are tried.
        ASSERT_LE(range.min, range.max);
        EXPECT_EQ(check(range.min), 0);
        EXPECT_EQ(check(range.max), 0);
        EXPECT_NE(check(range.min - 1), 0);
        EXPECT_NE(check(range.max + 1), 0);
      }
}

}  // namespace
