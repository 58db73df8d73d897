// The interface's entry points and the coders' checks, limits, headers and bookkeeping.
#include "mab_audio_coder/encoder/audio_encoder_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "mab_audio_coder/encoder/internal/aac_bit_budget.h"
#include "mab_audio_coder/encoder/internal/aac_coder.h"
#include "mab_audio_coder/encoder/internal/amr_coder.h"
#include "mab_audio_coder/encoder/internal/coder_factory.h"
#include "mab_audio_coder/encoder/internal/mp3_coder.h"
#include "mab_audio_coder/encoder/internal/mp3_frame_queue.h"
#include "mab_audio_coder/encoder/internal/unavailable_coder.h"
#include "mab_audio_coder/encoder/tests/coder_test_helpers.h"

namespace aenc {
namespace {

using aenctest::CaseName;
using aenctest::TestParams;

// Builds parameters for calls that go to the factory or a coder without passing AE_configure. The
// option bytes and mp3Value stay as CoderParams constructs them, so a case that depends on them
// sets them itself.
CoderParams Coder(uint32_t rate, uint8_t channels, uint32_t bitRate, CoderKind kind) {
  CoderParams params;
  params.samplingRate = rate;
  params.channels = channels;
  params.bitRate = bitRate;
  params.kind = kind;
  params.bandwidth = -1.f;
  return params;
}

void SetFloatOption(CoderParams& params, float value) { params.mp3Value = value; }

TEST(AudioEncoderInterface, EntryPointsAnswerTheirCodes) {
  int major = 0, minor = 0, patch = 0;
  EXPECT_EQ(AE_getVersion(&major, &minor, &patch), AE_OK);
  EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch),
            "3.0.2");

  // AE_destroy takes the handle's address, so what it refuses below is a null handle behind a
  // valid pointer.
  AE_Handle handle = nullptr;
  AE_Params params = TestParams(AE_CODEC_AMR_NB, 8000, 1, 12200);
  EXPECT_EQ(AE_configure(nullptr, &params), AE_ERR_HANDLE);
  EXPECT_EQ(AE_destroy(&handle), AE_ERR_HANDLE);
  ASSERT_EQ(AE_create(&handle), AE_OK);
  std::vector<float> samples(2048, 0.f);
  uint8_t out[AE_MAX_ACCESS_UNIT_BYTES];
  AU_AccessUnit unit{};
  unit.data = out;
  EXPECT_EQ(AE_encode(handle, samples.data(), &unit), AE_ERR_NOT_CONFIGURED);

  params.bitsPerSample = 8;  // refused before any coder exists
  EXPECT_EQ(AE_configure(handle, &params), AE_ERR_CHANNELS);
  AU_DecoderConfig header{};
  // The refused AE_configure leaves nothing to describe, so the header call answers the set-up
  // code, whereas AE_encode in the same state answers AE_ERR_NOT_CONFIGURED.
  EXPECT_EQ(AE_createMMFHeader(handle, &header), AE_ERR_SETUP);
  params = TestParams(6, 8000, 1, 12200);
  EXPECT_EQ(AE_configure(handle, &params), AE_ERR_CODEC);
  // The factory's own answer for this rate is 12, the bit-rate code (AmrNb7500 below), but
  // AE_configure reports a refusal by the factory as AE_ERR_SETUP.
  params = TestParams(AE_CODEC_AMR_NB, 8000, 1, 7500);  // the factory refuses it
  EXPECT_EQ(AE_configure(handle, &params), AE_ERR_SETUP);
  // A failed configuration must leave the handle as it was before the first one: usable, but not
  // configured.
  EXPECT_EQ(AE_encode(handle, samples.data(), &unit), AE_ERR_NOT_CONFIGURED);
  EXPECT_EQ(AE_destroy(&handle), AE_OK);
  EXPECT_EQ(handle, nullptr);
}

struct ConfigureCase {
  const char* name;
  uint32_t codec;
  uint32_t rate;
  uint8_t channels;
  uint32_t bitRate;
  uint8_t optionBits;
  uint16_t frameLength;
};

// Without a PrintTo, gtest shows such a struct as raw bytes in its failure messages; this shows
// the case's name.
void PrintTo(const ConfigureCase& c, std::ostream* os) { *os << c.name; }

class ConfigureFrameLength : public testing::TestWithParam<ConfigureCase> {};

TEST_P(ConfigureFrameLength, WritesTheCodersFrameLength) {
  const ConfigureCase& c = GetParam();
  // params is not const because configuring writes frameLength back into it. The encoder must
  // therefore be built before the field is read.
  AE_Params params = TestParams(c.codec, c.rate, c.channels, c.bitRate, c.optionBits);
  const aenctest::ConfiguredEncoder encoder(params);
  EXPECT_EQ(encoder.result(), AE_OK);
  EXPECT_EQ(params.frameLength, c.frameLength);
}

// Frame lengths are samples per channel for one call. AMR takes 20 ms: 160 at 8000 Hz, 320 at
// 16000 Hz. An MPEG-2 Layer III frame holds only 576 samples, so Mp3VbrMpeg2 still expects 1152
// because one unit carries two frames.
INSTANTIATE_TEST_SUITE_P(
    Coders, ConfigureFrameLength,
    testing::Values(ConfigureCase{"Mp3Cbr", AE_CODEC_MP3, 44100, 2, 128000, 0x01, 1152},
                    ConfigureCase{"Mp3VbrMpeg2", AE_CODEC_MP3, 16000, 1, 0, 0, 1152},
                    ConfigureCase{"AmrWb", AE_CODEC_AMR_WB, 16000, 1, 23850, 0, 320},
                    ConfigureCase{"AmrNb7400", AE_CODEC_AMR_NB, 8000, 1, 7400, 0, 160},
                    ConfigureCase{"AacLc", AE_CODEC_AAC, 48000, 2, 128000, 0, 1024},
                    ConfigureCase{"AacPlusWithoutSbr", AE_CODEC_AAC, 44100, 2, 96000, 0x40, 1024}),
    CaseName<ConfigureCase>);

// Results are the plain numbers of the error codes: 0 is success, 5 a failed set-up, 9 the
// sampling rate, 10 the channels and 12 the bit rate.
struct FactoryCase {
  const char* name;
  uint32_t id;
  uint32_t rate;
  uint8_t channels;
  uint32_t bitRate;
  uint8_t optionBits;  // bit i sets option byte i
  int result;
};

void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.name; }

class Factory : public testing::TestWithParam<FactoryCase> {};

// The factory's own checks answer their codes; a coder whose set-up fails (every coder
// without a core here) answers 5.
TEST_P(Factory, ChecksThenCreates) {
  const FactoryCase& c = GetParam();
  // The kind is kAac whatever the id, so the expected code has to follow from the id passed to
  // CreateCoder, not from the kind the caller filled in.
  CoderParams params = Coder(c.rate, c.channels, c.bitRate, CoderKind::kAac);
  // Spreads the mask over the option bytes: 0x60 sets bytes 5 and 6 and clears the rest.
  for (int i = 0; i < 8; ++i) params.options[i] = (c.optionBits >> i) & 1;
  std::unique_ptr<AudioCoder> coder;
  EXPECT_EQ(CreateCoder(c.id, params, coder), c.result);
}

// Neighbouring cases differ in one value where possible, so the code shows which check answered:
// 48000 against 48001 Hz, 7400 against 7500 bit/s. The cases expecting 5 with a known id carry
// values that their coder's CheckParams accepts, such as 7700 bit/s for CELP at 8 kHz, so only the
// missing core can fail them. An unknown id shares that code.
INSTANTIATE_TEST_SUITE_P(
    Cases, Factory,
    testing::Values(FactoryCase{"ThreeChannels", kCoderIdMp3, 44100, 3, 128000, 0x01, 10},
                    FactoryCase{"AmrNb7400", kCoderIdAmrNb, 8000, 1, 7400, 0, 0},
                    FactoryCase{"AmrNb7500", kCoderIdAmrNb, 8000, 1, 7500, 0, 12},
                    FactoryCase{"AmrNbStereo", kCoderIdAmrNb, 8000, 2, 7400, 0, 10},
                    FactoryCase{"AmrNbAt16000", kCoderIdAmrNb, 16000, 1, 7400, 0, 9},
                    FactoryCase{"AmrWb15850", kCoderIdAmrWb, 16000, 1, 15850, 0, 0},
                    FactoryCase{"AmrWb12200", kCoderIdAmrWb, 16000, 1, 12200, 0, 12},
                    FactoryCase{"Mp3At48000", kCoderIdMp3, 48000, 2, 128000, 0x01, 0},
                    FactoryCase{"Mp3At48001", kCoderIdMp3, 48001, 2, 128000, 0x01, 9},
                    FactoryCase{"Mp3At11025", kCoderIdMp3, 11025, 1, 32000, 0x01, 9},
                    FactoryCase{"CelpAt22050", kCoderIdCelp, 22050, 1, 7700, 0, 9},
                    FactoryCase{"CelpStereo", kCoderIdCelp, 8000, 2, 7700, 0, 10},
                    FactoryCase{"CelpNoCore", kCoderIdCelp, 8000, 1, 7700, 0, 5},
                    FactoryCase{"QcelpAt16000", kCoderIdQcelp, 16000, 1, 14000, 0, 9},
                    FactoryCase{"QcelpNoLibrary", kCoderIdQcelp, 8000, 1, 14000, 0, 5},
                    FactoryCase{"HeAacNoCore", kCoderIdAac, 48000, 2, 48000, 0x20, 5},
                    FactoryCase{"AacPlusSbrNoCore", kCoderIdAac, 48000, 2, 48000, 0x60, 5},
                    FactoryCase{"UnknownId", 99, 48000, 2, 48000, 0, 5}),
    CaseName<FactoryCase>);

// Missing cores still run their checks first, and say so once set-up is reached.
TEST(CoderWithoutCore, ChecksBeforeReportingNotAvailable) {
  ostest::TempFolder folder;
  const std::string log = folder.File("errors.txt");
  // Sends the error output to a file, since the return code 5 alone does not tell which coder
  // reported itself missing.
  ostest::UseConfig(folder, "error.output=" + log + "\n");

  struct Case {
    std::unique_ptr<AudioCoder> coder;
    CoderParams params;
    int result;
  };
  // The first two SBR cases give the same 8 for different reasons: 32000 Hz fails the rate check,
  // while 32000 bit/s mono fails the pairing of bit rate and channels. The third passes both and
  // reaches set-up. For CELP, 8000 bit/s is not in the 8 kHz list, but 18667 is in the 16 kHz one.
  Case cases[] = {
      {std::make_unique<SbrCoder>(), Coder(32000, 2, 48000, CoderKind::kAac), 8},
      {std::make_unique<SbrCoder>(), Coder(44100, 1, 32000, CoderKind::kAac), 8},
      {std::make_unique<SbrCoder>(), Coder(44100, 1, 24000, CoderKind::kAac), 5},
      {std::make_unique<CelpCoder>(), Coder(8000, 1, 8000, CoderKind::kCelp), 12},
      {std::make_unique<CelpCoder>(), Coder(16000, 1, 18667, CoderKind::kCelp), 5},
      {std::make_unique<QcelpCoder>(), Coder(8000, 2, 14000, CoderKind::kQcelp), 10},
  };
  // Init is called on the coder itself, so these codes come from its own CheckParams and not from
  // checks the factory makes earlier.
  for (Case& c : cases) EXPECT_EQ(c.coder->Init(c.params), c.result) << c.params.samplingRate;
  // QCELP's message is not looked for: its only case is stereo, which stops at the channel check
  // before set-up.
  const std::string text = ostest::ReadText(log);
  EXPECT_NE(text.find("HE-AAC encoder not available"), std::string::npos) << text;
  EXPECT_NE(text.find("MPEG-4 CELP encoder not available"), std::string::npos) << text;
  EXPECT_NE(text.find("SBR : 44.1 and 48 kHz support only!"), std::string::npos) << text;
  // Replaces the configuration while the folder still exists, so that later tests do not keep
  // logging to a file in it.
  ostest::UseConfig(folder, "");
}

// What AE_configure would set up decides, whatever the parameters' other checks say.
TEST(CoderWithoutCore, AvailabilityByCodecAndOptions) {
  const struct {
    uint32_t codec;
    uint8_t optionBits;  // bit 5 SBR, bit 6 the aacPlus core
    // With both bits set (3 << 5) the SBR bit decides and the answer is 0; the aacPlus core alone
    // counts as available.
    int available;
  } kCases[] = {{AE_CODEC_AAC, 0, 1},      {AE_CODEC_AAC, 1 << 5, 0}, {AE_CODEC_AAC, 1 << 6, 1},
                {AE_CODEC_AAC, 3 << 5, 0}, {AE_CODEC_CELP, 0, 0},     {AE_CODEC_QCELP, 0, 0},
                {AE_CODEC_AMR_NB, 0, 1},   {AE_CODEC_MP3, 0, 1},      {6, 0, 0}};
  for (const auto& c : kCases) {
    // The same 48 kHz stereo at 128 kbit/s goes with each codec. AMR-NB could not be configured
    // that way, yet it answers 1, which shows that rate, channels and bit rate play no part.
    const AE_Params params = TestParams(c.codec, 48000, 2, 128000, c.optionBits);
    EXPECT_EQ(AE_isAvailable(&params), c.available) << c.codec << " " << int(c.optionBits);
  }
  EXPECT_EQ(AE_isAvailable(nullptr), 0);
}

// Shared by the AAC and MP3 limit tests; result uses the same code numbers as FactoryCase.
struct CheckCase {
  const char* name;
  uint32_t rate;
  uint8_t channels;
  uint32_t bitRate;
  int result;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class AacLimits : public testing::TestWithParam<CheckCase> {};

TEST_P(AacLimits, BitRateAndChannels) {
  const CheckCase& c = GetParam();
  AacCoder coder;
  EXPECT_EQ(coder.CheckParams(Coder(c.rate, c.channels, c.bitRate, CoderKind::kAac)), c.result);
}

// Both limits are inclusive. The upper one follows from 6144 bits per channel in a frame of 1024
// samples, which is 6 bits per sample: 6 x 48000 = 288000 for mono and twice that, 576000, for
// stereo. Three channels answer 12 here, the bit-rate code, not the 10 that the MP3 coder gives.
INSTANTIATE_TEST_SUITE_P(Cases, AacLimits,
                         testing::Values(CheckCase{"Lowest", 48000, 2, 24000, 0},
                                         CheckCase{"BelowLowest", 48000, 2, 23999, 12},
                                         CheckCase{"Highest", 48000, 2, 576000, 0},
                                         CheckCase{"AboveHighest", 48000, 2, 576001, 12},
                                         CheckCase{"MonoHighest", 48000, 1, 288000, 0},
                                         CheckCase{"MonoAboveHighest", 48000, 1, 288001, 12},
                                         CheckCase{"ThreeChannels", 48000, 3, 128000, 12}),
                         CaseName<CheckCase>);

class Mp3RateRules : public testing::TestWithParam<CheckCase> {};

TEST_P(Mp3RateRules, ConstantBitRate) {
  const CheckCase& c = GetParam();
  Mp3Coder coder;
  CoderParams params = Coder(c.rate, c.channels, c.bitRate, CoderKind::kMp3);
  // Option byte 0 selects constant bit rate for MP3; the bit-rate rules below are those of that
  // mode.
  params.options[0] = 1;
  EXPECT_EQ(coder.CheckParams(params), c.result);
}

// A rate must be in the table of its MPEG version: 144 kbit/s exists for MPEG-2 (22050 Hz) but not
// for MPEG-1 (48000 Hz), and 192 the other way round. Being in the table is not enough: 40 kbit/s
// is an MPEG-1 rate and is still refused at 44100 Hz, in mono as in stereo, while 48 passes for
// mono.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp3RateRules,
    testing::Values(CheckCase{"Stereo44100At128k", 44100, 2, 128000, 0},
                    CheckCase{"Stereo44100At40kTooLow", 44100, 2, 40000, 12},
                    CheckCase{"NotWholeKbps", 44100, 2, 128500, 12},
                    CheckCase{"Mono22050At144k", 22050, 1, 144000, 0},
                    CheckCase{"Mono22050At192kAboveMpeg2", 22050, 1, 192000, 12},
                    CheckCase{"Mono44100At48k", 44100, 1, 48000, 0},
                    CheckCase{"Mono44100At40k", 44100, 1, 40000, 12},
                    CheckCase{"Stereo48000At144kNotMpeg1", 48000, 2, 144000, 12},
                    CheckCase{"Stereo16000At16k", 16000, 2, 16000, 0},
                    CheckCase{"Stereo16000At8k", 16000, 2, 8000, 12},
                    CheckCase{"At11025", 11025, 1, 32000, 9},
                    CheckCase{"ThreeChannels", 44100, 3, 128000, 10}),
    CaseName<CheckCase>);

// One float option has two meanings: the lowpass in Hz at constant bit rate, and a quality from 0
// to 150 at variable bit rate, where the lowpass stays at 24000.
TEST(Mp3Settings, LowpassAndQuality) {
  struct Case {
    uint32_t rate;
    bool constantRate;
    float value;
    int lowpass;
    float lameQuality;
  };
  // The quality is turned round onto LAME's scale, where 0 is best, and the values fit (150 -
  // value) / 15: 75 gives 5 and 150 gives 0. A value of 0 would give 10 but is held to 9.999. The
  // default lowpass of 24000 is not held to half the rate, as 44100 Hz shows; a value given by the
  // caller is. NaN has to end up at the default too, although it compares as neither negative nor
  // too large.
  const Case cases[] = {
      {44100, true, -1.f, 24000, 0.f},     // negative: the encoder's own 24000 Hz
      {44100, true, 5000.f, 8000, 0.f},    // raised to the rate's lowest
      {22050, true, 3000.f, 4000, 0.f},    // MPEG-2 rates go lower
      {32000, true, 20000.f, 16000, 0.f},  // held to half the rate
      {44100, true, NAN, 24000, 0.f},     {44100, false, 150.f, 24000, 0.f},  // best quality
      {44100, false, 400.f, 24000, 0.f},  // above 150 counts as 150
      {44100, false, -3.f, 24000, 5.f},   // the default 75
      {44100, false, 0.f, 24000, 9.999f},
  };
  for (const Case& c : cases) {
    Mp3Coder coder;
    // Variable-rate cases pass a bit rate of 0, which CheckParams must accept in that mode.
    CoderParams params = Coder(c.rate, 2, c.constantRate ? 128000 : 0, CoderKind::kMp3);
    if (c.rate == 22050) params.bitRate = 64000;
    params.options[0] = c.constantRate ? 1 : 0;
    SetFloatOption(params, c.value);
    // CheckParams also works out settings(), so it has to succeed before they are read; Init is
    // not needed.
    ASSERT_EQ(coder.CheckParams(params), AE_OK) << c.rate << " " << c.value;
    EXPECT_EQ(coder.settings().lowpassHz, c.lowpass) << c.rate << " " << c.value;
    // In the constant-rate cases lameQuality is only a filler and is not compared.
    if (!c.constantRate) {
      EXPECT_FLOAT_EQ(coder.settings().vbrQuality, c.lameQuality) << c.value;
    }
  }
}

// Copies the bytes out, so the comparison does not hold on to memory that AE_deleteMMFHeader
// releases. A size of 0, as for MP3, gives an empty vector.
std::vector<uint8_t> HeaderDsi(const AU_DecoderConfig& header) {
  return std::vector<uint8_t>(header.decoderSpecificInfo,
                              header.decoderSpecificInfo + header.decoderSpecificInfoSize);
}

struct HeaderCase {
  const char* name;
  uint32_t codec;
  uint32_t rate;
  uint8_t channels;
  uint32_t bitRate;
  uint8_t optionBits;  // bit i sets option byte i
  uint32_t objectType;
  uint32_t bufferSize;
  std::vector<uint8_t> dsi;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class Header : public testing::TestWithParam<HeaderCase> {};

TEST_P(Header, DecoderConfiguration) {
  const HeaderCase& c = GetParam();
  AE_Params params = TestParams(c.codec, c.rate, c.channels, c.bitRate, c.optionBits);
  const aenctest::ConfiguredEncoder encoder(params);
  ASSERT_EQ(encoder.result(), AE_OK);
  AU_DecoderConfig header{};
  ASSERT_EQ(AE_createMMFHeader(encoder.handle(), &header), AE_OK);
  EXPECT_EQ(header.timeScale, c.rate);
  EXPECT_EQ(header.objectTypeIndication, c.objectType);
  // 5 is the audio stream type of MPEG-4 Systems, the same for each codec here.
  EXPECT_EQ(header.streamType, 5u);
  EXPECT_EQ(header.bufferSizeDB, c.bufferSize);
  // Maximum and average are both the configured rate, also in the cases with discontinuous
  // transmission.
  EXPECT_EQ(header.maxBitrate, c.bitRate);
  EXPECT_EQ(header.avgBitrate, c.bitRate);
  EXPECT_EQ(HeaderDsi(header), c.dsi);
  EXPECT_EQ(AE_deleteMMFHeader(encoder.handle(), &header), AE_OK);
  // Deleting must clear pointer and size as well, so that the header cannot lead to released bytes
  // afterwards.
  EXPECT_EQ(header.decoderSpecificInfo, nullptr);
  EXPECT_EQ(header.decoderSpecificInfoSize, 0u);
}

// The AMR decoder-specific information around its mode set.
std::vector<uint8_t> Sbrl(uint16_t modeSet) {
  return {'S',
          'b',
          'r',
          'l',
          0x01,
          static_cast<uint8_t>(modeSet >> 8),
          static_cast<uint8_t>(modeSet & 0xFF),
          0x00,
          0x01};
}

// AMR-NB marks its mode by a bit in the mode set: 12200 is mode 7 and gives 0x0080, 4750 is mode 0
// and gives 0x0001. Discontinuous transmission adds 0x8100, hence 0x8101. AMR-WB puts in no mode
// bit: 6600, its mode 0, expects 0. The AAC buffer is 6144 bits, or 768 bytes, per channel, so
// stereo expects 1536.
INSTANTIATE_TEST_SUITE_P(
    Coders, Header,
    testing::Values(
        HeaderCase{"AacLc44100Stereo", AE_CODEC_AAC, 44100, 2, 128000, 0, 64, 1536, {0x12, 0x10}},
        HeaderCase{"AacLc48000Mono", AE_CODEC_AAC, 48000, 1, 64000, 0, 64, 768, {0x11, 0x88}},
        HeaderCase{"AacPlusPlain", AE_CODEC_AAC, 22050, 1, 32000, 0x40, 64, 768, {0x13, 0x88}},
        HeaderCase{"AacPlusAdts", AE_CODEC_AAC, 44100, 2, 128000, 0xC0, 202, 1536, {0x12, 0x10}},
        HeaderCase{"AmrNb12200", AE_CODEC_AMR_NB, 8000, 1, 12200, 0, 199, 31, Sbrl(0x0080)},
        HeaderCase{"AmrNb4750Dtx", AE_CODEC_AMR_NB, 8000, 1, 4750, 0x01, 199, 31, Sbrl(0x8101)},
        HeaderCase{"AmrWbDtx", AE_CODEC_AMR_WB, 16000, 1, 23850, 0x01, 200, 61, Sbrl(0x8100)},
        HeaderCase{"AmrWb", AE_CODEC_AMR_WB, 16000, 1, 6600, 0, 200, 61, Sbrl(0)},
        HeaderCase{"Mp3Stereo", AE_CODEC_MP3, 48000, 2, 128000, 0x01, 105, 4608, {}}),
    CaseName<HeaderCase>);

struct LargeUnitCase {
  const char* name;
  uint32_t rate;
  uint32_t bitRate;
  uint8_t optionBits;  // bit 6: the aacPlus core, which the engine takes by default
};

void PrintTo(const LargeUnitCase& c, std::ostream* os) { *os << c.name; }

class AacLargeUnits : public testing::TestWithParam<LargeUnitCase> {};

// Square waves switched on and off every second, apart in each channel: the library spends
// far above the mean on their edges. Every frame gives its unit, the largest above 1000
// bytes, each stamped one frame after the one before. Infinite samples make the library fail
// that frame and the next, whose transforms overlap it: their units are lost, and the next
// unit keeps its own time.
TEST_P(AacLargeUnits, EveryUnitPassesAndALostOneLeavesAGap) {
  const LargeUnitCase& c = GetParam();
  AE_Params params = TestParams(AE_CODEC_AAC, c.rate, 2, c.bitRate, c.optionBits | 1);
  aenctest::ConfiguredEncoder encoder(params);
  ASSERT_EQ(encoder.result(), AE_OK);
  // Six seconds in whole frames: 6 x 48000 / 1024 gives 281, so frame 140 is the spoiled one. It
  // starts at about 2.99 s, just before the sound comes back at 3 s.
  const int frames = int(6 * c.rate / 1024);
  const int lost = frames / 2;
  std::vector<float> samples(2048);
  uint8_t out[AE_MAX_ACCESS_UNIT_BYTES];
  AU_AccessUnit unit{};
  uint32_t largest = 0;
  int64_t expected = 0;
  int given = 0, failed = 0;
  for (int frame = 0; frame < frames; ++frame) {
    for (int i = 0; i < 1024; ++i) {
      const double t = double(frame * 1024 + i) / c.rate;
      // Silent in the first second of each two, sounding in the second.
      const bool on = std::fmod(t, 2.0) >= 1.0;
      // The sign of a sine makes the square wave. 3 Hz on the left and 5 Hz on the right put most
      // edges at different moments.
      samples[size_t(2 * i)] = on ? 29000.f * float(std::sin(2 * M_PI * 3 * t) >= 0 ? 1 : -1) : 0.f;
      samples[size_t(2 * i + 1)] =
          on ? 29000.f * float(std::sin(2 * M_PI * 5 * t) >= 0 ? 1 : -1) : 0.f;
    }
    if (frame == lost) std::fill(samples.begin(), samples.end(), INFINITY);
    const int result = encoder.Encode(samples.data(), out, &unit);
    // A failed frame must report size 0, yet its 1024 samples still count: the next unit's stamp
    // has to jump over the gap instead of closing up.
    if (result != AE_OK) {
      ++failed;
      EXPECT_EQ(unit.size, 0u);
      expected += 1024;
      continue;
    }
    // Success without a unit is the coder's delay. Nothing is added to the expected time, as the
    // first unit is stamped 0 however late it comes.
    if (unit.size == 0) continue;
    EXPECT_EQ(unit.cts, expected) << "unit " << given;
    expected += 1024;
    largest = std::max(largest, unit.size);
    ++given;
  }
  EXPECT_GT(largest, 1000u);
  // 1536 bytes is the stereo buffer, 2 x 6144 bits, which a unit may fill but not exceed.
  EXPECT_LE(largest, 1536u);
  EXPECT_GE(failed, 1);
}

INSTANTIATE_TEST_SUITE_P(Coders, AacLargeUnits,
                         testing::Values(LargeUnitCase{"AacPlus48000", 48000, 192000, 0x40},
                                         LargeUnitCase{"AacPlus44100", 44100, 192000, 0x40},
                                         LargeUnitCase{"AacLc48000", 48000, 192000, 0}),
                         CaseName<LargeUnitCase>);

TEST(AacAudioSpecificConfig, EscapedFrequencyAndChannelLimit) {
  AacCoder coder;
  // WriteDsi describes the parameters that CheckParams has accepted, so the check comes first; the
  // coder is never initialised here.
  ASSERT_EQ(coder.CheckParams(Coder(7350, 1, 8000, CoderKind::kAac)), AE_OK);
  uint32_t words[4] = {};
  AE_BitWriter writer;
  writer.attach(words);
  ASSERT_EQ(coder.WriteDsi(writer), AE_OK);
  // The fields are object type, frequency index, the rate itself, channels and three closing bits.
  // Index 15 announces that the rate follows in 24 bits, here 7350 = 0x1CB6. The sum is 40 bits,
  // exactly the 5 bytes flush returns.
  EXPECT_EQ(writer.getBitCount(), 5u + 4 + 24 + 4 + 3);
  ASSERT_EQ(writer.flush(), 5u);
  // Reads the words in memory order, so the writer must have left the bytes in stream order, not
  // in the machine's word order.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  // 00010 1111 000000000001110010110110 0001 000
  const std::vector<uint8_t> expected = {0x17, 0x80, 0x0E, 0x5B, 0x08};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), expected);
}

struct BudgetCase {
  const char* name;
  int channels;
  int rate;
  uint32_t bitRate;
  float peakRatio;
  // Bits the earlier frames really took, which may be far from what they were granted.
  bool reservoirControl;
  std::vector<int> bitsUsed;  // frames before the one checked
  int budget;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class AacBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(AacBudget, FrameBudget) {
  const BudgetCase& c = GetParam();
  AacBitBudget budget;
  budget.Configure(c.channels, 1024, c.rate, c.peakRatio, false, c.reservoirControl);
  for (int used : c.bitsUsed) {
    // The result is dropped but the call is needed: the pairs repeat the encoder's order, in which
    // a frame gets its budget before its use is accounted.
    budget.FrameBudget(c.bitRate);
    budget.Account(used);
  }
  EXPECT_EQ(budget.FrameBudget(c.bitRate), c.budget);
}

// The budget is the smaller of mean and peak. After 5000 bits too many the mean is still 2728 - 64
// = 2664, so the peak of 1144 decides. The three quarters are of the buffer less the mean: 64000
// bit/s gives 1365, rounded down to 1360, leaving 4784, and 4000 is past 3588. UnderBudget gets
// 1024 x 96000 / 44100 = 2229, down to 2224, with nothing extra for the bits saved.
INSTANTIATE_TEST_SUITE_P(
    Cases, AacBudget,
    testing::Values(
        // 1024 x 128000 / 48000 = 2730, down to a multiple of 8.
        BudgetCase{"Stereo128k", 2, 48000, 128000, 1.f, false, {}, 2728},
        // The peak would pass the buffer: mean = 6144 / 2.
        BudgetCase{"PeakAboveBuffer", 1, 48000, 288000, 2.f, false, {}, 3072},
        // 5000 bits over budget leave 6144 - 5000 as the peak.
        BudgetCase{"PeakAfterOvershoot", 1, 48000, 128000, 1.f, false, {2728 + 5000}, 1144},
        // Past three quarters of the reservoir the mean drops by 64 per channel.
        BudgetCase{"MeanDropsPastMark", 1, 48000, 64000, 1.f, false, {1360 + 4000}, 1296},
        // Frames under budget never make the reservoir negative.
        BudgetCase{"UnderBudget", 2, 44100, 96000, 1.f, true, {100, 100, 100}, 2224},
        // Frames far above every budget fill the reservoir up to the buffer, no further.
        BudgetCase{
            "ReservoirHoldsTheBufferAtMost", 1, 48000, 128000, 1.f, false, {60000, 60000}, 0}),
    CaseName<BudgetCase>);

TEST(AmrUnits, StorageSizesByFrameType) {
  struct Case {
    bool wideband;
    uint32_t frameType;
    uint32_t bytes;
  };
  // A size is one header byte plus the frame's bits rounded up to bytes: narrowband type 7 has 244
  // bits, so 31 + 1 = 32. Type 15 carries no data and is the header alone. A result of 0 means the
  // type has no size, as for narrowband 9 and wideband 12.
  const Case cases[] = {{false, 0, 13}, {false, 4, 20}, {false, 7, 32}, {false, 8, 6},
                        {false, 9, 0},  {false, 15, 1}, {true, 0, 18},  {true, 2, 33},
                        {true, 8, 61},  {true, 9, 6},   {true, 12, 0},  {true, 15, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(AmrUnitBytes(c.wideband, c.frameType), c.bytes) << c.wideband << " " << c.frameType;
  }
}

TEST(Mp3Frames, HeaderLengthsAndCutting) {
  struct Case {
    uint8_t header[4];
    size_t bytes;
  };
  // MPEG-1 Layer III frames take 144 x bit rate / sampling rate bytes, rounded down: 144 x 128000
  // / 44100 = 417. MPEG-2 frames have half the samples and use 72: 72 x 64000 / 22050 = 208.
  // Anything that is not a usable Layer III header gives 0, the last case for want of the sync
  // byte.
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 417},  // MPEG-1 128 kbit/s 44100 Hz
      {{0xFF, 0xFB, 0x92, 0x00}, 418},  // the same, padded
      {{0xFF, 0xFB, 0x94, 0x00}, 384},  // 48000 Hz
      {{0xFF, 0xF3, 0x80, 0x00}, 208},  // MPEG-2 64 kbit/s 22050 Hz
      {{0xFF, 0xFD, 0x90, 0x00}, 0},    // Layer II
      {{0xFF, 0xFB, 0xF0, 0x00}, 0},    // bad bit-rate index
      {{0x00, 0xFB, 0x90, 0x00}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Mp3FrameBytes(c.header), c.bytes) << int(c.header[2]);

  // Two 384-byte frames arriving in pieces come out whole, one at a time.
  std::vector<uint8_t> stream(768, 0x55);
  // Writes the 48000 Hz header, the third case above, at both frame starts. Its length of 384 is
  // what makes 768 bytes two frames, so the case's position in the array matters.
  for (size_t at : {size_t{0}, size_t{384}}) std::memcpy(&stream[at], cases[2].header, 4);
  Mp3FrameQueue queue;
  std::vector<uint8_t> out(1000);
  // Starts at 1 so that the 0 expected below must have been written by Pop.
  size_t size = 1;
  // 500 bytes are the first frame and 116 bytes of the second.
  queue.Append(stream.data(), 500);
  // Asking for two frames gives both or nothing. Too little data is no failure: Pop returns true
  // with size 0 and keeps the first frame, which the next call fetches.
  ASSERT_TRUE(queue.Pop(2, out.data(), out.size(), &size));
  EXPECT_EQ(size, 0u);  // the second frame is not whole yet
  ASSERT_TRUE(queue.Pop(1, out.data(), out.size(), &size));
  EXPECT_EQ(size, 384u);
  ASSERT_TRUE(queue.Pop(1, out.data(), out.size(), &size));
  EXPECT_EQ(size, 0u);
  // 116 + 268 = 384 bytes complete the second frame.
  queue.Append(stream.data() + 500, 268);
  // False is kept for an output buffer that is too small. The frame must stay queued, since the
  // next call still has to deliver it.
  EXPECT_FALSE(queue.Pop(1, out.data(), 100, &size));  // does not fit
  ASSERT_TRUE(queue.Pop(1, out.data(), out.size(), &size));
  EXPECT_EQ(size, 384u);
  EXPECT_EQ(queue.queuedBytes(), 0u);
}

}  // namespace
}  // namespace aenc
