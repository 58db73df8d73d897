// What the coders give for a 10 s 1 kHz tone, as ffprobe and ffmpeg see it: one access unit
// per call with the interface's time stamps, in files the outside tools read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "general/auth/au_mp4_session.h"
#include "general/os/tests/os_test_helpers.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"
#include "mab_audio_coder/encoder/tests/coder_test_helpers.h"

namespace {

using aenctest::CaseName;
using aenctest::TestParams;

// How the test stores the units: behind ADTS headers it writes, in AMR storage files, or
// as the coder gave them (MP3 frames, ADTS output).
enum class Container { kAdts, kAmrNb, kAmrWb, kAsGiven };

struct ToneCase {
  const char* name;
  uint32_t codec;
  uint32_t rate;
  uint8_t channels;
  uint32_t bitRate;
  uint8_t optionBits;  // bit i sets option byte i
  Container container;
  const char* codecName;  // as ffprobe names it
  bool checkLevel;
  bool startsLate;  // the first units wait for the core's delay, and the stream has priming
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

constexpr int kSeconds = 10;

std::string Shell(const std::string& command) {
  int status = -1;
  std::string out = ostest::RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

std::vector<int16_t> ReadPcm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Power of x at frequency f (Goertzel).
double PowerAt(const int16_t* x, size_t n, double f, uint32_t rate) {
  const double k = 2 * std::cos(2 * M_PI * f / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency of the second at x: 5 Hz steps over a tenth of it, then 0.5 Hz
// steps over all of it around the best.
double PeakFrequency(const int16_t* x, uint32_t rate) {
  auto best = [&](double from, double to, double step, size_t n) {
    double peak = from, most = -1;
    for (double f = from; f <= to; f += step) {
      const double power = PowerAt(x, n, f, rate);
      if (power > most) most = power, peak = f;
    }
    return peak;
  };
  const double coarse = best(50, 0.45 * rate, 5, rate / 10);
  return best(coarse - 5, coarse + 5, 0.5, rate);
}

double Rms(const int16_t* x, size_t n, size_t step) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i * step]) * x[i * step];
  return std::sqrt(sum / static_cast<double>(n));
}

// ADTS header for one raw AAC unit, from the AudioSpecificConfig's first fields.
void PutAdtsHeader(std::string& out, const AU_DecoderConfig& header, uint32_t unitBytes) {
  const uint8_t* asc = header.decoderSpecificInfo;
  const uint32_t objectType = asc[0] >> 3;
  const uint32_t frequency = ((asc[0] & 7) << 1) | (asc[1] >> 7);
  const uint32_t channels = (asc[1] >> 3) & 15;
  const uint32_t length = unitBytes + 7;
  const uint8_t bytes[7] = {
      0xFF,
      0xF1,
      static_cast<uint8_t>(((objectType - 1) << 6) | (frequency << 2) | (channels >> 2)),
      static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
      static_cast<uint8_t>((length >> 3) & 0xFF),
      static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
      0xFC};
  out.append(reinterpret_cast<const char*>(bytes), 7);
}

// The units of a whole signal, each call's and then the ones AE_flush gives, checked as
// they come: stamped with the samples of the units before them, and none missing once the
// coder's delay has passed. With an MP4 path they also go into that file's audio track,
// stamps and priming as the coder gives them.
struct Coded {
  std::string file;  // in the case's container
  uint32_t priming = 0;
  uint16_t frameLength = 0;
  int64_t firstUnitCall = -1;
  size_t units = 0;
};

void CodeSignal(const ToneCase& c, const std::vector<int16_t>& signal, Coded& coded,
                const std::string& mp4 = "") {
  AE_Params params = TestParams(c.codec, c.rate, c.channels, c.bitRate, c.optionBits);
  aenctest::ConfiguredEncoder encoder(params);
  ASSERT_EQ(encoder.result(), AE_OK);
  AU_DecoderConfig header{};
  ASSERT_EQ(AE_createMMFHeader(encoder.handle(), &header), AE_OK);
  coded.priming = header.priming;
  coded.frameLength = params.frameLength;
  AU_MP4OutputSession session;
  AU_OutputStream* track = nullptr;
  if (!mp4.empty()) {
    session.setFileName(mp4.c_str());
    ASSERT_EQ(session.open(), 0);
    AU_StreamInfo info{};
    info.esId = 101;
    ASSERT_EQ(session.createStream(&info, &track), 0);
    ASSERT_EQ(track->open(&header), 0);
  }
  coded.file = c.container == Container::kAmrNb   ? "#!AMR\n"
               : c.container == Container::kAmrWb ? "#!AMR-WB\n"
                                                  : "";
  const size_t frameSamples = static_cast<size_t>(params.frameLength) * c.channels;
  const int64_t calls = static_cast<int64_t>((signal.size() + frameSamples - 1) / frameSamples);
  std::vector<float> frame(frameSamples);
  uint8_t out[AE_MAX_ACCESS_UNIT_BYTES];
  for (int64_t call = 0;; ++call) {
    AU_AccessUnit unit;
    if (call < calls) {
      for (size_t i = 0; i < frameSamples; ++i) {
        const size_t at = static_cast<size_t>(call) * frameSamples + i;
        frame[i] = at < signal.size() ? signal[at] : 0.f;
      }
      ASSERT_EQ(encoder.Encode(frame.data(), out, &unit), AE_OK) << "call " << call;
    } else {
      unit = AU_AccessUnit{};
      unit.data = out;
      ASSERT_EQ(AE_flush(encoder.handle(), &unit), AE_OK);
      if (unit.size == 0) break;
    }
    EXPECT_EQ(unit.cts, static_cast<int64_t>(coded.units) * params.frameLength);
    EXPECT_EQ(unit.dts, unit.cts);
    EXPECT_EQ(unit.flags, 1);
    if (coded.firstUnitCall >= 0 && call < calls) {
      ASSERT_GT(unit.size, 0u) << "a unit lost at call " << call;
    }
    if (unit.size == 0) continue;
    if (coded.firstUnitCall < 0) coded.firstUnitCall = call;
    if (c.container == Container::kAdts) PutAdtsHeader(coded.file, header, unit.size);
    coded.file.append(reinterpret_cast<const char*>(out), unit.size);
    ++coded.units;
    if (track) {
      EXPECT_EQ(track->writeAU(&unit), 0);
    }
  }
  if (track) {
    EXPECT_EQ(session.close(), 0);
  }
  AE_deleteMMFHeader(encoder.handle(), &header);
}

class ToneJudged : public testing::TestWithParam<ToneCase> {};

TEST_P(ToneJudged, ByFfprobeAndFfmpeg) {
  const ToneCase& c = GetParam();
  ostest::TempFolder folder;
  const std::string rate = std::to_string(c.rate);
  const std::string source = folder.File("tone.raw");
  Shell("ffmpeg -nostdin -v error -f lavfi -i sine=f=1000:sample_rate=" + rate + ":duration=" +
        std::to_string(kSeconds) + " -ac " + std::to_string(c.channels) + " -f s16le " + source);
  const std::vector<int16_t> tone = ReadPcm(source);
  ASSERT_EQ(tone.size(), static_cast<size_t>(c.rate) * c.channels * kSeconds);

  Coded result;
  CodeSignal(c, tone, result);
  // AMR answers from the first call; AAC one call late, MP3 once LAME's delay has passed.
  if (!c.startsLate) {
    EXPECT_EQ(result.firstUnitCall, 0);
    EXPECT_EQ(result.priming, 0u);
  }
  EXPECT_LE(result.firstUnitCall, 3);
  // Units enough for the priming and the whole tone, padded to a frame, and no more.
  const size_t needed =
      (c.rate * kSeconds + result.priming + result.frameLength - 1) / result.frameLength;
  EXPECT_GE(result.units, needed);
  EXPECT_LE(result.units, needed + 1);
  const std::string& file = result.file;
  const std::string coded = folder.File("coded");
  std::ofstream(coded, std::ios::binary) << file;
  const std::string probe = Shell(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
      "-of default=nw=1 " +
      coded);
  EXPECT_NE(probe.find("codec_name=" + std::string(c.codecName)), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=" + rate), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
  // The packets' durations, summed: within one unit of the tone's length.
  std::istringstream durations(
      Shell("ffprobe -v error -select_streams a:0 -show_entries packet=duration_time -of csv=p=0 " +
            coded));
  double seconds = 0, packet = 0;
  while (durations >> packet) seconds += packet;
  EXPECT_NEAR(seconds, kSeconds + static_cast<double>(result.priming) / c.rate,
              static_cast<double>(result.frameLength) / c.rate)
      << c.name;

  const std::string decoded = folder.File("decoded.raw");
  Shell("ffmpeg -nostdin -v error -i " + coded + " -ac 1 -f s16le " + decoded);
  const std::vector<int16_t> got = ReadPcm(decoded);
  // The middle of the tone, away from the coders' start-up and tail.
  ASSERT_GE(got.size(), static_cast<size_t>(c.rate) * (kSeconds - 1));
  const int16_t* middle = got.data() + c.rate * 4;
  EXPECT_NEAR(PeakFrequency(middle, c.rate), 1000, 20);
  if (c.checkLevel) {
    const size_t n = static_cast<size_t>(c.rate) * 8;
    const double level = 20 * std::log10(Rms(got.data() + c.rate, n, 1) /
                                         Rms(tone.data() + c.rate * c.channels, n, c.channels));
    EXPECT_NEAR(level, 0, 1);
  }
}

// Where ffmpeg's decode of a file puts each click, less `late`: the loudest sample within
// 50 ms; NaN when the sound ends before or nothing there is loud.
std::vector<double> ClickOffsets(const std::string& file, const std::vector<double>& places,
                                 uint32_t rate, double late) {
  const std::string decoded = file + ".raw";
  Shell("ffmpeg -nostdin -v error -i " + file + " -ac 1 -f s16le " + decoded);
  const std::vector<int16_t> got = ReadPcm(decoded);
  std::vector<double> offsets;
  for (double place : places) {
    const double expected = place + late;
    const size_t from = static_cast<size_t>((expected - 0.05) * rate);
    const size_t to = std::min(got.size(), static_cast<size_t>((expected + 0.05) * rate));
    size_t peak = from;
    for (size_t i = from; i < to; ++i)
      if (std::abs(got[i]) > std::abs(got[peak])) peak = i;
    offsets.push_back(from < to && std::abs(got[peak]) > 3000
                          ? static_cast<double>(peak) / rate - expected
                          : NAN);
  }
  return offsets;
}

// Clicks in silence, the last two within the final 100 ms and 30 ms. ffmpeg gives each
// exactly the priming late (within 5 ms) from the bare units, and at its place from an MP4
// whose edit skips the priming; the last one is there at all.
class ClicksJudged : public testing::TestWithParam<ToneCase> {};

TEST_P(ClicksJudged, LandAfterThePrimingOrAtTheirPlaceInAnMp4) {
  const ToneCase& c = GetParam();
  constexpr double kLength = 3.0;
  const std::vector<double> places = {0.5, 2.0, kLength - 0.1, kLength - 0.03};
  std::vector<int16_t> signal(static_cast<size_t>(kLength * c.rate) * c.channels, 0);
  for (double place : places)
    for (size_t k = 0; k < c.channels; ++k)
      signal[static_cast<size_t>(place * c.rate) * c.channels + k] = 30000;
  ostest::TempFolder folder;
  const std::string bare = folder.File("coded"), mp4 = folder.File("coded.mp4");
  Coded result;
  CodeSignal(c, signal, result, mp4);
  std::ofstream(bare, std::ios::binary) << result.file;
  const std::vector<double> unpacked =
      ClickOffsets(bare, places, c.rate, static_cast<double>(result.priming) / c.rate);
  const std::vector<double> filed = ClickOffsets(mp4, places, c.rate, 0);
  // At the MPEG-2 rates a unit holds two Layer III frames, and ffmpeg, trimming the priming
  // of such a sample, drops a frame too many (without the edit it places the clicks at the
  // priming, as the bare units show): the file is judged for the others.
  const bool twoFrameUnits = c.codec == AE_CODEC_MP3 && c.rate < 32000;
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_NEAR(unpacked[i], 0, 0.005) << "the click at " << places[i] << " s, bare";
    if (!twoFrameUnits) {
      EXPECT_NEAR(filed[i], 0, 0.005) << "the click at " << places[i] << " s, in the MP4";
    }
  }
}

const ToneCase kCoderCases[] = {ToneCase{"AacLcStereo48k", AE_CODEC_AAC, 48000, 2, 128000, 0x03,
                                         Container::kAdts, "aac", true, true},
                                ToneCase{"AacPlusPlainMono44k", AE_CODEC_AAC, 44100, 1, 64000, 0x40,
                                         Container::kAdts, "aac", true, true},
                                ToneCase{"AacPlusAdtsOutput", AE_CODEC_AAC, 32000, 2, 96000, 0xC0,
                                         Container::kAsGiven, "aac", true, true},
                                ToneCase{"Mp3CbrStereo48k", AE_CODEC_MP3, 48000, 2, 128000, 0x01,
                                         Container::kAsGiven, "mp3", true, true},
                                ToneCase{"Mp3VbrMono22k", AE_CODEC_MP3, 22050, 1, 64000, 0,
                                         Container::kAsGiven, "mp3", true, true},
                                // The speech coders smear a click: tone only.
                                ToneCase{"AmrNb12200", AE_CODEC_AMR_NB, 8000, 1, 12200, 0,
                                         Container::kAmrNb, "amr_nb", false, false},
                                ToneCase{"AmrWb23850", AE_CODEC_AMR_WB, 16000, 1, 23850, 0,
                                         Container::kAmrWb, "amr_wb", false, false}};
constexpr size_t kClickCases = 5;

INSTANTIATE_TEST_SUITE_P(Coders, ToneJudged, testing::ValuesIn(kCoderCases), CaseName<ToneCase>);
INSTANTIATE_TEST_SUITE_P(Coders, ClicksJudged,
                         testing::ValuesIn(kCoderCases, kCoderCases + kClickCases),
                         CaseName<ToneCase>);

struct AmrUnitCase {
  const char* name;
  uint32_t codec;
  uint32_t rate;
  uint32_t bitRate;
  uint32_t bytes;
  uint8_t first;
};

void PrintTo(const AmrUnitCase& c, std::ostream* os) { *os << c.name; }

class AmrSpeechUnits : public testing::TestWithParam<AmrUnitCase> {};

// Every speech unit of a mode has its storage size and header byte.
TEST_P(AmrSpeechUnits, SizeAndHeaderByte) {
  const AmrUnitCase& c = GetParam();
  AE_Params params = TestParams(c.codec, c.rate, 1, c.bitRate);
  aenctest::ConfiguredEncoder encoder(params);
  ASSERT_EQ(encoder.result(), AE_OK);
  std::vector<float> frame(params.frameLength);
  uint8_t out[AE_MAX_ACCESS_UNIT_BYTES];
  uint32_t noise = 1;
  for (int call = 0; call < 25; ++call) {
    for (float& s : frame) {
      noise = noise * 1664525u + 1013904223u;
      s = static_cast<float>(static_cast<int32_t>(noise) >> 18);
    }
    AU_AccessUnit unit;
    ASSERT_EQ(encoder.Encode(frame.data(), out, &unit), AE_OK);
    ASSERT_EQ(unit.size, c.bytes) << "call " << call;
    ASSERT_EQ(out[0], c.first) << "call " << call;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AmrSpeechUnits,
    testing::Values(AmrUnitCase{"Nb12200", AE_CODEC_AMR_NB, 8000, 12200, 32, 0x3C},
                    AmrUnitCase{"Nb4750", AE_CODEC_AMR_NB, 8000, 4750, 13, 0x04},
                    AmrUnitCase{"Wb23850", AE_CODEC_AMR_WB, 16000, 23850, 61, 0x44},
                    AmrUnitCase{"Wb6600", AE_CODEC_AMR_WB, 16000, 6600, 18, 0x04}),
    CaseName<AmrUnitCase>);

// With discontinuous transmission, silence turns into a silence descriptor and then
// single-byte no-data units.
TEST(AmrSilence, NoDataUnitsUnderDiscontinuousTransmission) {
  AE_Params params = TestParams(AE_CODEC_AMR_NB, 8000, 1, 12200, 0x01);
  aenctest::ConfiguredEncoder encoder(params);
  ASSERT_EQ(encoder.result(), AE_OK);
  const std::vector<float> silence(params.frameLength, 0.f);
  uint8_t out[AE_MAX_ACCESS_UNIT_BYTES];
  int descriptors = 0, noData = 0;
  for (int call = 0; call < 50; ++call) {
    AU_AccessUnit unit;
    ASSERT_EQ(encoder.Encode(silence.data(), out, &unit), AE_OK);
    if (unit.size == 6 && out[0] == 0x44) ++descriptors;
    if (unit.size == 1) {
      EXPECT_EQ(out[0], 0x7C);
      ++noData;
    }
  }
  EXPECT_GT(descriptors, 0);
  EXPECT_GT(noData, 30);
}

}  // namespace
