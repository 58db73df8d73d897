/*
 * Runs the encoder and ffmpeg as shell commands on files in temporary folders and measures what
 * comes back. A typical path makes a WAV from a filter source, encodes it, and decodes it to
 * interleaved 16-bit samples. FindLag then gives the shift that SnrDb needs to line those samples
 * up with the reference; the band and frame length measures need no alignment. Paths and filter
 * sources are put between single quotes in the commands, so they must not contain one.
 */
#include "ac3_stream_helpers.h"

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <memory>

extern "C" {
#include <a52dec/a52.h>
}

namespace ac3test {

// Each call makes another folder, so a test calls this once and keeps the path. The static list
// holds the TempDir objects alive after the return.
std::string TempFolder() {
  static std::vector<std::unique_ptr<testsupport::TempDir>> folders;  // removed at exit
  folders.push_back(std::make_unique<testsupport::TempDir>());
  return folders.back()->Path().string();
}

int RunShell(const std::string& command, std::string* output) {
  const testsupport::ToolResult ran = testsupport::Run(command);
  if (output != nullptr) *output = ran.output;
  return testsupport::ExitCode(ran);
}

// A failed ASSERT returns from this helper only: the test is marked as failed, but its next
// statement still runs. The -ac option spreads a mono source over the channels asked for.
void MakeWav(const std::string& path, const std::string& source, int rate, int channels) {
  ASSERT_TRUE(testsupport::MadeByFfmpeg("-f lavfi -i '" + source + "' -ar " + std::to_string(rate) +
                                            " -ac " + std::to_string(channels) + " -c:a pcm_s16le",
                                        path))
      << "ffmpeg could not make " << path;
}

int EncodeWithTool(const std::string& wav, const std::string& ac3, const std::string& options) {
  std::string log;
  return RunShell(
      std::string(KR4_BIN_DIR) + "/kr4ac3enc " + options + " '" + wav + "' '" + ac3 + "'", &log);
}

std::vector<uint8_t> ReadBytes(const std::string& path) { return testsupport::ReadAll(path); }

// The raw samples go beside the input as path.raw, and -y lets a later round of a loop overwrite
// them. A failed decode is recorded, yet the function goes on and returns whatever can be read.
std::vector<int16_t> DecodeToPcm(const std::string& path, int channels) {
  std::string raw = path + ".raw";
  std::string log;
  EXPECT_EQ(RunShell("ffmpeg -nostdin -v error -y -i '" + path + "' -f s16le -ac " +
                         std::to_string(channels) + " '" + raw + "'",
                     &log),
            0)
      << log;
  std::vector<uint8_t> bytes = ReadBytes(raw);
  std::vector<int16_t> pcm(bytes.size() / 2);
  // Joins little-endian pairs: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1 through the
  // cast.
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return pcm;
}

std::vector<int> FrameLengths(const std::vector<uint8_t>& stream) {
  std::vector<int> lengths;
  // a52_syncinfo takes a pointer to non-const bytes, hence the copy.
  std::vector<uint8_t> copy = stream;
  // The header check reads seven bytes, so a shorter rest ends the walk.
  for (size_t at = 0; at + 7 <= copy.size();) {
    int flags, rate, bitRate;
    int length = a52_syncinfo(&copy[at], &flags, &rate, &bitRate);
    // Lost sync ends the list quietly, so a damaged stream shows up as too few lengths rather than
    // as an error.
    if (length == 0) break;
    lengths.push_back(length);
    at += static_cast<size_t>(length);
  }
  return lengths;
}

int FindLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
            int channels, int maxLag) {
  // Over the frames both hold, a sample counting only while its partner lies inside them.
  const size_t samples = std::min(reference.size(), decoded.size()) / channels * channels;
  const std::vector<int16_t> heard(reference.begin(), reference.begin() + samples),
      played(decoded.begin(), decoded.begin() + samples);
  std::vector<int> all(channels);
  for (int ch = 0; ch < channels; ++ch) all[ch] = ch;
  const std::vector<double> scores =
      audio_test::CrossCorrelation(heard, played, channels, all, maxLag, 0);
  // The index of a score is its lag; among equal scores max_element picks the first, the smallest
  // lag.
  return static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
             int channels, int channel, int lag) {
  // The decoded signal loses lag frames to the shift. The arithmetic is unsigned, so lag must not
  // exceed the decoded frame count.
  const size_t frames = std::min(reference.size() / channels, decoded.size() / channels - lag);
  double signal = 0, noise = 0;
  // Adding on the left keeps the unsigned bound from wrapping on short input. With 4096 frames or
  // fewer nothing is summed, and the result is minus infinity, which fails a floor.
  for (size_t n = 2048; n + 2048 < frames; ++n) {  // away from the edges
    double r = reference[n * channels + channel];
    double d = decoded[(n + lag) * channels + channel];
    signal += r * r;
    noise += (r - d) * (r - d);
  }
  // The lower limit of 1 keeps a perfect match from dividing by zero.
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

double BandEnergy(const std::vector<int16_t>& pcm, int channels, int channel, int rate, double low,
                  double high) {
  constexpr size_t kSize = 4096;
  const size_t frames = pcm.size() / channels;
  double energy = 0;
  // Blocks do not overlap, and a rest shorter than 4096 frames is dropped. The sum grows with the
  // number of blocks, so compare only signals of about the same length.
  for (size_t start = 0; start + kSize <= frames; start += kSize) {
    std::vector<std::complex<double>> a(kSize);
    for (size_t n = 0; n < kSize; ++n) {
      double window = 0.5 - 0.5 * std::cos(2 * M_PI * n / kSize);
      a[n] = window * pcm[(start + n) * channels + channel];
    }
    audio_test::Fft(a);
    // The input is real, so the upper half of the spectrum mirrors the lower and is skipped.
    for (size_t k = 0; k < kSize / 2; ++k) {
      // At 48000 Hz the bins lie 11.71875 Hz apart. The upper limit is exclusive, so adjoining
      // bands do not share a bin.
      double f = static_cast<double>(k) * rate / kSize;
      if (f >= low && f < high) energy += std::norm(a[k]);
    }
  }
  return energy;
}

}  // namespace ac3test
