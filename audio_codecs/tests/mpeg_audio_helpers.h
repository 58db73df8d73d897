// Shared pieces of the audio tests: temporary folders, outside tools, signals, measures.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace audio_test {

// A folder under /tmp removed with everything in it when the object goes.
class TempDir {
 public:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  testsupport::TempDir dir_;
};

struct CommandResult {
  int exitCode;
  std::string output;  // stdout and stderr together
};

CommandResult RunCommand(const std::string& command);

// A command line a tool must end with `exitCode`, saying `says` on one line.
struct ToolFailure {
  std::string arguments;
  int exitCode;
  std::string says;
};

// Runs `tool` (a path ending in the tool's name) with each case's arguments;
// besides the case's expectations, the line starts with "name: " and `output`
// is never made.
void ExpectToolFailures(const std::string& tool, const std::vector<ToolFailure>& cases,
                        const std::string& output);

// Writes `seconds` of an ffmpeg audio source as raw signed 16-bit PCM or as a WAV file.
void MakeRawPcm(const std::string& lavfi, int rate, int channels, double seconds,
                const std::string& path);
void MakeWav(const std::string& lavfi, int rate, int channels, double seconds,
             const std::string& path, const std::string& sampleFormat = "s16");

// Two tones per channel, and white noise that differs between the channels.
std::string TwoToneSource(int rate);
std::string NoiseSource(int rate);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<int16_t> ReadSamples(const std::string& path);

// Decodes any file ffmpeg reads into interleaved 16-bit samples.
std::vector<int16_t> Decode(const std::string& path, int channels);

// ffprobe's sample_rate and channels of the first audio stream, "rate,channels".
std::string ProbeRateAndChannels(const std::string& path);

// SNR in dB of one channel of decoded against reference, decoded lagging by lag samples,
// over the samples from skip to the end of the shorter signal.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
             int channels, int channel, int lag, int skip);

// In-place radix-2 transform of a power-of-two length; the inverse is unscaled.
void Fft(std::vector<std::complex<double>>& a, bool inverse = false);

// For each lag in 0..maxLag, the sum of reference[i] * decoded[i + lag] over the samples
// from skip that both signals hold, added up over the channels `summed`; through the
// transform, so that a search over thousands of lags stays cheap.
std::vector<double> CrossCorrelation(const std::vector<int16_t>& reference,
                                     const std::vector<int16_t>& decoded, int channels,
                                     const std::vector<int>& summed, int maxLag, int skip);

// The lag in 0..maxLag at which decoded matches reference best (channel 0): the highest
// SnrDb from 2000 samples on.
int BestLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
            int channels, int maxLag);

// Power of one channel at a frequency (Goertzel), relative to a full-scale sine.
double TonePower(const std::vector<int16_t>& samples, int channels, int channel, int rate,
                 double hz);

}  // namespace audio_test
