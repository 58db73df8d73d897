/*
 * Runs command-line audio tools and measures the samples they produce. Sources are lavfi
 * expressions that ffmpeg renders to raw or WAV files, and Decode turns a coded file back into
 * interleaved 16-bit samples. BestLag then finds the delay between input and decoded output, which
 * SnrDb needs to compare them; TonePower looks at one frequency without a reference. A failing
 * ffmpeg run throws in the helpers that make or decode sound, while RunCommand hands the exit code
 * to its caller.
 */
#include "audio_codecs/tests/mpeg_audio_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace audio_test {

CommandResult RunCommand(const std::string& command) {
  const testsupport::ToolResult ran = testsupport::Run(command);
  return {testsupport::ExitCode(ran), ran.output};
}

// Runs the tool once per case and expects the given exit code, a single line of output that starts
// with the tool's own name and holds the expected words, and no output file. Nothing here deletes
// that file, so it must not exist beforehand.
void ExpectToolFailures(const std::string& tool, const std::vector<ToolFailure>& cases,
                        const std::string& output) {
  const std::string prefix = std::filesystem::path(tool).filename().string() + ": ";
  for (const ToolFailure& c : cases) {
    const CommandResult r = RunCommand(tool + " " + c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(r.output.rfind(prefix, 0), 0u) << c.arguments << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << ": " << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1)
        << c.arguments << ": " << r.output;
    EXPECT_FALSE(std::filesystem::exists(output)) << c.arguments;
  }
}

static void RunFfmpeg(const std::string& args) {
  const CommandResult r = RunCommand("ffmpeg -nostdin -v error -y " + args);
  // Throwing ends the test at once, even from helpers that return a value, where ASSERT can't be
  // used.
  if (r.exitCode != 0) throw std::runtime_error("ffmpeg failed: " + r.output);
}

// ffmpeg's sound from its own sources, made once per test run for every test that asks.
static void MakeFromLavfi(const std::string& args, const std::string& path) {
  if (!testsupport::MadeByFfmpeg(args, path))
    throw std::runtime_error("ffmpeg could not make " + path + " from " + args);
}

void MakeRawPcm(const std::string& lavfi, int rate, int channels, double seconds,
                const std::string& path) {
  MakeFromLavfi("-f lavfi -i \"" + lavfi + "\" -t " + std::to_string(seconds) + " -ar " +
                    std::to_string(rate) + " -ac " + std::to_string(channels) +
                    " -f s16le -c:a pcm_s16le",
                path);
}

// The sampleFormat is the middle of ffmpeg's codec name: "s16" gives pcm_s16le.
void MakeWav(const std::string& lavfi, int rate, int channels, double seconds,
             const std::string& path, const std::string& sampleFormat) {
  MakeFromLavfi("-f lavfi -i \"" + lavfi + "\" -t " + std::to_string(seconds) + " -ar " +
                    std::to_string(rate) + " -ac " + std::to_string(channels) + " -c:a pcm_" +
                    sampleFormat + "le",
                path);
}

// The bar separates the channels: 440 and 3000 Hz on the left, 700 and 5000 Hz on the right. The
// amplitudes add up to 0.7 at most, so nothing clips.
std::string TwoToneSource(int rate) {
  return "aevalsrc=0.4*sin(2*PI*440*t)+0.3*sin(2*PI*3000*t)|0.4*sin(2*PI*700*t)+0.3*sin(2*PI*5000*"
         "t):s=" +
         std::to_string(rate);
}

// Different seeds make the two channels independent, and fixed ones make the noise the same in
// every run.
std::string NoiseSource(int rate) {
  const std::string r = std::to_string(rate);
  return "anoisesrc=a=0.25:seed=1:r=" + r + "[a];anoisesrc=a=0.25:seed=2:r=" + r +
         "[b];[a][b]amerge";
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<int16_t> ReadSamples(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  // Joins the low byte first, whatever the byte order of the host: 0x34 0x12 gives 0x1234, and
  // 0xFF 0xFF gives -1. An odd last byte is ignored.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

// The raw samples are written next to the input. The channel count is forced, but the sample rate
// stays that of the file.
std::vector<int16_t> Decode(const std::string& path, int channels) {
  const std::string raw = path + ".decoded.raw";
  RunFfmpeg("-i " + path + " -ac " + std::to_string(channels) + " -f s16le -c:a pcm_s16le " + raw);
  return ReadSamples(raw);
}

std::string ProbeRateAndChannels(const std::string& path) {
  const CommandResult r = RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
      "-of csv=p=0 " +
      path);
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Compares reference frame i with decoded frame i + lag on one channel, leaving out the first skip
// frames, where the codec is still starting up.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
             int channels, int channel, int lag, int skip) {
  // Signed arithmetic matters: a lag longer than the decoded signal gives a negative count and an
  // empty loop instead of a huge unsigned number.
  const long frames = std::min<long>(reference.size() / channels,
                                     static_cast<long>(decoded.size() / channels) - lag);
  double signal = 0.0, noise = 0.0;
  for (long i = skip; i < frames; ++i) {
    const double s = reference[i * channels + channel];
    const double d = decoded[(i + lag) * channels + channel];
    signal += s * s;
    noise += (s - d) * (s - d);
  }
  // Stands for a perfect match, where the ratio would divide by zero.
  if (noise == 0.0) return 200.0;
  return 10.0 * std::log10(signal / noise);
}

// In-place radix-2 transform; the size must be a power of two. The inverse is left unscaled, so
// the caller divides by n.
void Fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  // Puts the values in bit-reversed order, with j counting in reversed bits. For n = 8, i = 1
  // pairs with j = 4, and i < j makes each pair swap only once.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  const double sign = inverse ? 2 * M_PI : -2 * M_PI;
  // Merges neighbouring transforms of half the length into one of length len, until a single one
  // covers the whole array.
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> root = std::polar(1.0, sign / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k, w *= root) {
        const std::complex<double> odd = a[i + k + len / 2] * w;
        a[i + k + len / 2] = a[i + k] - odd;
        a[i + k] += odd;
      }
    }
  }
}

// For each lag from 0 to maxLag, gives the sum of reference[i] * decoded[i + lag] from i = skip
// on, added up over the listed channels.
std::vector<double> CrossCorrelation(const std::vector<int16_t>& reference,
                                     const std::vector<int16_t>& decoded, int channels,
                                     const std::vector<int>& summed, int maxLag, int skip) {
  const size_t referenceFrames = reference.size() / channels;
  const size_t decodedFrames = decoded.size() / channels;
  // Zeros past both signals keep the circular product from wrapping into the lags asked for.
  size_t n = 1;
  while (n < std::max(referenceFrames + maxLag, decodedFrames)) n <<= 1;
  std::vector<std::complex<double>> products(n), both(n);
  for (int channel : summed) {
    // One transform of both signals, the reference real and the decoded imaginary.
    std::fill(both.begin(), both.end(), 0.0);
    for (size_t i = skip; i < referenceFrames; ++i) both[i] = reference[i * channels + channel];
    for (size_t i = 0; i < decodedFrames; ++i) both[i].imag(decoded[i * channels + channel]);
    Fft(both);
    for (size_t k = 0; k < n; ++k) {
      // The spectrum of a real signal is conjugate-symmetric, so the sum with the mirrored bin
      // isolates the reference and the difference isolates the decoded signal. The remainder sends
      // bin 0 to itself.
      const std::complex<double> mirror = std::conj(both[(n - k) % n]);
      const std::complex<double> r = (both[k] + mirror) * 0.5;
      const std::complex<double> d = (both[k] - mirror) * std::complex<double>(0, -0.5);
      // Conjugating the reference makes positive lags mean that the decoded signal comes later.
      products[k] += std::conj(r) * d;
    }
  }
  Fft(products, true);
  std::vector<double> sums(maxLag + 1);
  for (int lag = 0; lag <= maxLag; ++lag) sums[lag] = products[lag].real() / static_cast<double>(n);
  return sums;
}

// Judges by channel 0 alone. On a tie the smallest lag wins, because a later one must be strictly
// better.
int BestLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
            int channels, int maxLag) {
  // SnrDb's sums for every lag at once: its signal and the decoded energy from prefix
  // sums, the product of the two through the transform.
  constexpr int kSkip = 2000;
  const std::vector<double> products =
      CrossCorrelation(reference, decoded, channels, {0}, maxLag, kSkip);
  // Entry i holds the energy of the first i frames, so any range costs one subtraction.
  auto prefix = [channels](const std::vector<int16_t>& samples) {
    std::vector<double> sums(samples.size() / channels + 1);
    for (size_t i = 0; i + 1 < sums.size(); ++i) {
      const double s = samples[i * channels];
      sums[i + 1] = sums[i] + s * s;
    }
    return sums;
  };
  const std::vector<double> referenceEnergy = prefix(reference), decodedEnergy = prefix(decoded);
  const long referenceFrames = static_cast<long>(reference.size() / channels);
  const long decodedFrames = static_cast<long>(decoded.size() / channels);
  int best = 0;
  double bestSnr = -1e9;
  for (int lag = 0; lag <= maxLag; ++lag) {
    const long frames = std::min(referenceFrames, decodedFrames - lag);
    double signal = 0.0, noise = 0.0;
    if (frames > kSkip) {
      signal = referenceEnergy[frames] - referenceEnergy[kSkip];
      // Expands the sum of (s - d)^2 into s^2 + d^2 - 2sd.
      noise = signal + decodedEnergy[frames + lag] - decodedEnergy[kSkip + lag] - 2 * products[lag];
    }
    // Rounding in the transform can push the noise of an exact match slightly below zero, hence <=
    // where SnrDb tests for equality.
    const double snr = noise <= 0.0 ? 200.0 : 10.0 * std::log10(signal / noise);
    if (snr > bestSnr) bestSnr = snr, best = lag;
  }
  return best;
}

// Correlates one channel with a cosine and a sine at hz and returns the squared amplitude. A
// full-scale sine gives about 1, or 0 dB, and an amplitude of 0.3 gives 0.09, about -10.5 dB.
double TonePower(const std::vector<int16_t>& samples, int channels, int channel, int rate,
                 double hz) {
  const long frames = static_cast<long>(samples.size() / channels);
  const double w = 2.0 * M_PI * hz / rate;
  double re = 0.0, im = 0.0;
  for (long i = 0; i < frames; ++i) {
    const double s = samples[i * channels + channel] / 32768.0;
    re += s * std::cos(w * i);
    im -= s * std::sin(w * i);
  }
  const double amplitude = 2.0 * std::sqrt(re * re + im * im) / frames;
  return amplitude * amplitude;
}

}  // namespace audio_test
