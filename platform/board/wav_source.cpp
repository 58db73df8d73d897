/*
 * Feeds the board's 48 kHz audio input from a mono or stereo WAV file that loops. openWav checks
 * the format and reads the whole file into memory, and frame then finds its sample from the frame
 * number alone, so frames may be asked for repeatedly or out of order.
 */
#include <vector>

#include "board/audio_source.h"
#include "media_files/wav.h"

namespace board {
namespace {

class WavSource : public AudioSource {
 public:
  WavSource(std::vector<int16_t> samples, int channels, uint32_t rate)
      : samples_(std::move(samples)), channels_(channels), rate_(rate) {}
  // The file's sample nearest in time (the board samples at 48 kHz).
  void frame(uint64_t n, int16_t *left, int16_t *right) override {
    // Multiplying first keeps the fraction: at 44100 Hz, frame 48000 gives 44100, which wraps to
    // 4100 in a file of 40000 frames.
    const uint64_t source = n * rate_ / 48000;
    size_t at = size_t(source % (samples_.size() / channels_)) * channels_;
    *left = samples_[at];
    *right = samples_[at + channels_ - 1];
  }

 private:
  std::vector<int16_t> samples_;
  int channels_;
  uint32_t rate_;
};

}  // namespace

std::unique_ptr<AudioSource> openWav(const std::string &path, std::string *error) {
  media::WavReader wav;
  if (!wav.OpenFile(path, *error)) {
    *error = "cannot open audio input: " + *error;
    return nullptr;
  }
  const int channels = wav.Channels();
  // The block below has room for two channels, so more must be refused before reading.
  if (channels > 2 || wav.SampleRate() < 1000 || wav.SampleRate() > 192000) {
    *error = "not a mono or stereo WAV file of 1 to 192 kHz: " + path;
    return nullptr;
  }
  std::vector<int16_t> samples;
  std::vector<int16_t> block(4096 * 2);
  for (int n; (n = wav.Read(block.data(), 4096)) > 0;) samples.insert(samples.end(), block.begin(), block.begin() + n * channels);
  // frame takes a remainder by the file's frame count, which must not be zero.
  if (samples.empty()) {
    *error = "no samples in " + path;
    return nullptr;
  }
  return std::make_unique<WavSource>(std::move(samples), channels, uint32_t(wav.SampleRate()));
}

}  // namespace board
