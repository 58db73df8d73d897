#include "audio_codecs/tests/mpeg_audio_helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace audio_test {

TempDir::TempDir() {
  char pattern[] = "/tmp/kr4audioXXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void ExpectToolFailures(const std::string& tool, const std::vector<ToolFailure>& cases,
                        const std::string& output) {
  const std::string prefix = std::filesystem::path(tool).filename().string() + ": ";
  for (const ToolFailure& c : cases) {
    const CommandResult r = RunCommand(tool + " " + c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments;
    EXPECT_EQ(r.output.rfind(prefix, 0), 0u) << c.arguments << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << ": " << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1)
        << c.arguments << ": " << r.output;
    EXPECT_FALSE(std::filesystem::exists(output)) << c.arguments;
  }
}

static void RunFfmpeg(const std::string& args) {
  const CommandResult r = RunCommand("ffmpeg -nostdin -v error -y " + args);
  if (r.exitCode != 0) throw std::runtime_error("ffmpeg failed: " + r.output);
}

void MakeRawPcm(const std::string& lavfi, int rate, int channels, double seconds,
                const std::string& path) {
  RunFfmpeg("-f lavfi -i \"" + lavfi + "\" -t " + std::to_string(seconds) + " -ar " +
            std::to_string(rate) + " -ac " + std::to_string(channels) +
            " -f s16le -c:a pcm_s16le " + path);
}

void MakeWav(const std::string& lavfi, int rate, int channels, double seconds,
             const std::string& path, const std::string& sampleFormat) {
  RunFfmpeg("-f lavfi -i \"" + lavfi + "\" -t " + std::to_string(seconds) + " -ar " +
            std::to_string(rate) + " -ac " + std::to_string(channels) + " -c:a pcm_" +
            sampleFormat + "le " + path);
}

std::string TwoToneSource(int rate) {
  return "aevalsrc=0.4*sin(2*PI*440*t)+0.3*sin(2*PI*3000*t)|0.4*sin(2*PI*700*t)+0.3*sin(2*PI*5000*"
         "t):s=" +
         std::to_string(rate);
}

std::string NoiseSource(int rate) {
  const std::string r = std::to_string(rate);
  return "anoisesrc=a=0.25:seed=1:r=" + r + "[a];anoisesrc=a=0.25:seed=2:r=" + r +
         "[b];[a][b]amerge";
}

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
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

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

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
             int channels, int channel, int lag, int skip) {
  const long frames = std::min<long>(reference.size() / channels,
                                     static_cast<long>(decoded.size() / channels) - lag);
  double signal = 0.0, noise = 0.0;
  for (long i = skip; i < frames; ++i) {
    const double s = reference[i * channels + channel];
    const double d = decoded[(i + lag) * channels + channel];
    signal += s * s;
    noise += (s - d) * (s - d);
  }
  if (noise == 0.0) return 200.0;
  return 10.0 * std::log10(signal / noise);
}

int BestLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
            int channels, int maxLag) {
  int best = 0;
  double bestSnr = -1e9;
  for (int lag = 0; lag <= maxLag; ++lag) {
    const double snr = SnrDb(reference, decoded, channels, 0, lag, 2000);
    if (snr > bestSnr) bestSnr = snr, best = lag;
  }
  return best;
}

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
