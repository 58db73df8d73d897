/*
 * Checks the sample-rate converter directly and through ENC_AudioConverter: the size of its filter
 * bank, the room it prepares, the channel it picks in mono, and that cutting the input into blocks
 * does not change the output. The quality test compares the result with ffmpeg's, so an ffmpeg
 * command must be found when it runs. Helpers generate the signals as 16-bit samples, with
 * channels interleaved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "mab/encoder/mab_audio_converter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Expected filter layout for 48000 Hz input. In these cases phases is the denominator of the rate
// ratio in lowest terms: 48000 / 22050 = 320 / 147 gives 147, and 48000 / 16000 = 3 / 1 gives 1.
struct SetupCase {
  const char* name;
  int outRate;
  int phases;
  int order;
  double ratio;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class ConverterSetup : public testing::TestWithParam<SetupCase> {};

TEST_P(ConverterSetup, SizesThePhaseBankFromTheRateRatio) {
  const SetupCase& c = GetParam();
  UT_AudioSampleRateConverter src;
  ASSERT_TRUE(src.setup(48000.0f, float(c.outRate), 1));
  EXPECT_EQ(src.phases(), c.phases);
  EXPECT_EQ(src.order(), c.order);
  EXPECT_EQ(src.bankSize(), 2 * c.phases + 1);
  EXPECT_NEAR(src.ratio(), c.ratio, 1e-4);
  for (int p = 0; p < src.bankSize(); ++p) {
    const float* t = src.table(p);
    // Coefficients that add up to 1 pass a constant signal at its own level, whichever table is in
    // use. A table holds order + 1 of them.
    EXPECT_NEAR(std::accumulate(t, t + c.order + 1, 0.0), 1.0, 1e-5) << "table " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ConverterSetup,
                         testing::Values(SetupCase{"To16000", 16000, 1, 32, 3.0},
                                         SetupCase{"To22050", 22050, 147, 31, 48000.0 / 22050},
                                         SetupCase{"To11025", 11025, 147, 31, 4.3537},
                                         SetupCase{"To24000", 24000, 1, 32, 2.0}),
                         [](const testing::TestParamInfo<SetupCase>& info) {
                           return std::string(info.param.name);
                         });

std::vector<int16_t> Tone(int frames, int channels, double hz, double amplitude, int rate = 48000) {
  std::vector<int16_t> s(size_t(frames) * channels);
  for (int n = 0; n < frames; ++n) {
    for (int ch = 0; ch < channels; ++ch) {
      // The 0.7 radian offset makes the channels differ, so mixing them up would change the
      // output.
      const double phase = 2 * kPi * hz * n / rate + ch * 0.7;
      s[size_t(n) * channels + ch] = int16_t(std::lround(amplitude * std::sin(phase)));
    }
  }
  return s;
}

// Feeds the blocks (in frames) through one ENC_AudioConverter and gathers its output.
std::vector<int16_t> ConvertBlocks(const std::vector<int16_t>& stereo,
                                   const std::vector<int>& blocks, int outRate, int outChannels,
                                   bool takeRight = false) {
  ENC_AudioConverter converter;
  EXPECT_TRUE(converter.configure(48000.0f, float(outRate), outChannels, takeRight));
  std::vector<int16_t> out;
  size_t at = 0;
  for (int frames : blocks) {
    const int16_t* result = nullptr;
    uint32_t bytes = 0;
    // A stereo input frame is 4 bytes, and the read position moves on by 2 samples for each; bytes
    // / 2 counts the output samples of all channels together.
    converter.convert(stereo.data() + at, uint32_t(frames) * 4, result, bytes);
    out.insert(out.end(), result, result + bytes / 2);
    at += size_t(frames) * 2;
  }
  return out;
}

TEST(AudioConverter, ThreeThousandSamplesGiveAboutOneThousandWithoutGapsAtBlockEdges) {
  const std::vector<int16_t> in = Tone(3000, 1, 440.0, 8000.0);
  UT_AudioSampleRateConverter whole;
  UT_AudioSampleRateConverter pieces;
  ASSERT_TRUE(whole.setup(48000.0f, 16000.0f, 1));
  ASSERT_TRUE(pieces.setup(48000.0f, 16000.0f, 1));
  std::vector<int16_t> one;
  const uint32_t size = whole.prepareOutput(6000, one);
  uint32_t oneBytes = 0;
  EXPECT_EQ(whole.convert(in.data(), 6000, one.data(), size, oneBytes), 6000u);
  std::vector<int16_t> joined;
  for (int at = 0; at < 3000; at += 500) {
    std::vector<int16_t> block;
    const uint32_t blockSize = pieces.prepareOutput(1000, block);
    uint32_t bytes = 0;
    pieces.convert(in.data() + at, 1000, block.data(), blockSize, bytes);
    joined.insert(joined.end(), block.begin(), block.begin() + bytes / 2);
  }
  EXPECT_NEAR(double(joined.size()), 1000.0, 12.0);
  one.resize(oneBytes / 2);
  ASSERT_LE(one.size(), joined.size());
  // Only the common start is compared: joined may be longer, but each sample of one must reappear
  // in it unchanged.
  EXPECT_TRUE(std::equal(one.begin(), one.end(), joined.begin()));
}

TEST(AudioConverter, EqualRatesCopyUpToThePreparedSize) {
  const std::vector<int16_t> in = Tone(100, 1, 1000.0, 5000.0);
  UT_AudioSampleRateConverter src;
  ASSERT_TRUE(src.setup(48000.0f, 48000.0f, 1));
  std::vector<int16_t> out;
  const uint32_t size = src.prepareOutput(100, out);  // 50 samples prepared, 52 room
  ASSERT_EQ(size, 102u);
  out.resize(100);
  uint32_t bytes = 0;
  // 200 bytes are offered with room for 200, yet the copy stops at the 102 prepared, which are 51
  // samples.
  EXPECT_EQ(src.convert(in.data(), 200, out.data(), 200, bytes), 102u);
  EXPECT_EQ(bytes, 102u);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 51, out.begin()));
  // Sample 51 of the tone is about 1913, so a 0 here shows that the copy did not go on past the
  // prepared size.
  EXPECT_EQ(out[51], 0);
}

TEST(AudioConverter, PrepareOutputRoundsUpToAWholeFrameBeyond) {
  UT_AudioSampleRateConverter mono;
  ASSERT_TRUE(mono.setup(48000.0f, 24000.0f, 1));
  std::vector<int16_t> buffer;
  // 4096 bytes halve to 2048, and one 2-byte frame more makes 2050; the 4-byte stereo frame makes
  // it 2052 below.
  EXPECT_EQ(mono.prepareOutput(4096, buffer), 2050u);
  EXPECT_EQ(buffer.size(), 1025u);
  UT_AudioSampleRateConverter stereo;
  ASSERT_TRUE(stereo.setup(48000.0f, 24000.0f, 2));
  EXPECT_EQ(stereo.prepareOutput(4096, buffer), 2052u);
  UT_AudioSampleRateConverter unset;
  EXPECT_EQ(unset.prepareOutput(4096, buffer), 0u);
}

TEST(AudioConverter, MonoModesFeedTheChosenChannel) {
  std::vector<int16_t> pairs;
  // Left holds 0 to 63 and right 1000 to 1063, so a value tells its channel; equal rates keep
  // filtering from altering it.
  for (int16_t n = 0; n < 64; ++n) {
    pairs.push_back(int16_t(n));
    pairs.push_back(int16_t(1000 + n));
  }
  for (bool right : {false, true}) {
    const std::vector<int16_t> out = ConvertBlocks(pairs, {64}, 48000, 1, right);
    ASSERT_EQ(out.size(), 64u);
    for (int n = 0; n < 64; ++n) EXPECT_EQ(out[n], (right ? 1000 : 0) + n) << right;
  }
}

// Blocks larger than the first once overran the mono buffer and were cut short in stereo.
TEST(AudioConverter, BlocksOfChangingSizesGiveTheOutputOfOneLargeBlock) {
  // The block of 7 frames is shorter than the filter's order of 31 or 32, so its output depends on
  // samples kept from the block before.
  const std::vector<int> sizes = {160, 4096, 7, 2000};
  const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
  const std::vector<int16_t> in = Tone(total, 2, 997.0, 12000.0);
  for (int rate : {16000, 22050, 11025}) {
    for (int channels : {2, 1}) {
      const std::vector<int16_t> whole = ConvertBlocks(in, {total}, rate, channels);
      const std::vector<int16_t> pieces = ConvertBlocks(in, sizes, rate, channels);
      ASSERT_GE(pieces.size(), whole.size()) << rate << " Hz, " << channels << " channels";
      EXPECT_TRUE(std::equal(whole.begin(), whole.end(), pieces.begin()))
          << rate << " Hz, " << channels << " channels";
    }
  }
}

// --- Quality against ffmpeg's resampler ---

std::vector<int16_t> Sweep(int frames, double from, double to) {
  std::vector<int16_t> s(frames);
  double phase = 0.0;
  for (int n = 0; n < frames; ++n) {
    s[n] = int16_t(std::lround(10000.0 * std::sin(phase)));
    // Adding up the phase keeps the wave continuous while the frequency rises in a line; halfway
    // from 50 to 3000 Hz the step is that of 1525 Hz.
    phase += 2 * kPi * (from + (to - from) * n / frames) / 48000.0;
  }
  return s;
}

std::vector<int16_t> Ours(const std::vector<int16_t>& mono, int outRate) {
  std::vector<int16_t> stereo;
  for (int16_t s : mono) stereo.insert(stereo.end(), {s, s});
  std::vector<int> blocks(mono.size() / 1920, 1920);  // 40 ms capture blocks
  return ConvertBlocks(stereo, blocks, outRate, 1);
}

std::vector<int16_t> Swr(const ostest::TempFolder& folder, const std::vector<int16_t>& mono,
                         int outRate) {
  const std::string in = folder.File("in.raw");
  const std::string out = folder.File("out.raw");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ffmpeg reads it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(mono.data()), std::streamsize(mono.size() * 2));
  int status = -1;
  ostest::RunCommand("ffmpeg -nostdin -v error -y -f s16le -ar 48000 -ac 1 -i " + in +
                         " -af aresample=" + std::to_string(outRate) + " -f s16le " + out,
                     &status);
  EXPECT_EQ(status, 0);
  std::ifstream file(out, std::ios::binary | std::ios::ate);
  std::vector<int16_t> result(size_t(file.tellg()) / 2);
  file.seekg(0);
  file.read(reinterpret_cast<char*>(result.data()), std::streamsize(result.size() * 2));
  return result;
}

double Rms(const int16_t* s, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(n));
}

// Frequency from the rising zero crossings between the first and the last, interpolated.
double Frequency(const std::vector<int16_t>& s, int rate) {
  double first = -1.0;
  double last = -1.0;
  // Starts at -1 because the first crossing only opens the first cycle; a usable result needs at
  // least two crossings.
  int cycles = -1;
  for (size_t n = 1; n < s.size(); ++n) {
    if (s[n - 1] < 0 && s[n] >= 0) {
      // Between -300 at index 10 and 100 at index 11 the crossing lies at 10 + 300 / 400 = 10.75.
      const double at = double(n - 1) + double(-s[n - 1]) / double(s[n] - s[n - 1]);
      if (first < 0) first = at;
      last = at;
      ++cycles;
    }
  }
  return cycles * double(rate) / (last - first);
}

// Power of the sample-by-sample difference relative to that of swr, so a shift in time counts as
// noise too. skip samples are left out at both ends, and the shorter input must be longer than 2 *
// skip. A result of -40 means the difference has 1/10000 of the power.
double DifferenceDb(const std::vector<int16_t>& ours, const std::vector<int16_t>& swr,
                    size_t skip) {
  const size_t n = std::min(ours.size(), swr.size()) - 2 * skip;
  double signal = 0.0;
  double noise = 0.0;
  for (size_t i = skip; i < skip + n; ++i) {
    signal += double(swr[i]) * swr[i];
    noise += (double(ours[i]) - swr[i]) * (double(ours[i]) - swr[i]);
  }
  return 10.0 * std::log10(noise / signal);
}

TEST(AudioConverterQuality, ToneAndSweepAgreeWithFfmpegsResampler) {
  ostest::TempFolder folder;
  const std::vector<int16_t> tone = Tone(48000, 1, 1000.0, 10000.0);
  const std::vector<int16_t> sweep = Sweep(48000, 50.0, 3000.0);
  for (int rate : {16000, 22050, 24000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    // A tenth of a second, 1600 samples at 16000 Hz, keeps the filters' start and end effects out
    // of the comparison.
    const size_t skip = size_t(rate) / 10;
    const std::vector<int16_t> ours = Ours(tone, rate);
    ASSERT_GT(ours.size(), 3 * skip);
    const std::vector<int16_t> middle(ours.begin() + skip, ours.end() - skip);
    EXPECT_NEAR(Frequency(middle, rate), 1000.0, 5.0);
    // A sine of amplitude 10000 has an RMS of about 7071, which counts as 0 dB here.
    const double levelDb =
        20.0 * std::log10(Rms(middle.data(), middle.size()) / (10000.0 / std::sqrt(2.0)));
    EXPECT_NEAR(levelDb, 0.0, 0.5);
    EXPECT_LT(DifferenceDb(ours, Swr(folder, tone, rate), skip), -40.0);
    EXPECT_LT(DifferenceDb(Ours(sweep, rate), Swr(folder, sweep, rate), skip), -40.0);
  }
}

}  // namespace
