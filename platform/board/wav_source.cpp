#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/audio_source.h"

namespace board {
namespace {

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

class WavSource : public AudioSource {
 public:
  WavSource(std::vector<int16_t> samples, int channels, uint32_t rate)
      : samples_(std::move(samples)), channels_(channels), rate_(rate) {}
  // The file's sample nearest in time (the board samples at 48 kHz).
  void frame(uint64_t n, int16_t *left, int16_t *right) override {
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

// The PCM samples of a RIFF/WAVE file's data chunk; false when not 16-bit PCM.
bool readPcm(FILE *file, std::vector<int16_t> *samples, int *channels, uint32_t *rate) {
  uint8_t riff[12];
  if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) ||
      std::memcmp(riff + 8, "WAVE", 4)) {
    return false;
  }
  *channels = 0;
  uint8_t chunk[8];
  while (std::fread(chunk, 1, 8, file) == 8) {
    uint32_t size = le32(chunk + 4);
    if (!std::memcmp(chunk, "fmt ", 4) && size >= 16) {
      uint8_t fmt[16];
      if (std::fread(fmt, 1, 16, file) != 16) return false;
      if (le16(fmt) != 1 || le16(fmt + 14) != 16) return false;
      *channels = le16(fmt + 2);
      *rate = le32(fmt + 4);
      if (*channels < 1 || *channels > 2 || *rate < 1000 || *rate > 192000) return false;
      std::fseek(file, long(size - 16 + (size & 1)), SEEK_CUR);
    } else if (!std::memcmp(chunk, "data", 4) && *channels) {
      long here = std::ftell(file);
      std::fseek(file, 0, SEEK_END);
      size = std::min<uint32_t>(size, uint32_t(std::ftell(file) - here));  // streamed files say 0xFFFFFFFF
      std::fseek(file, here, SEEK_SET);
      std::vector<uint8_t> bytes(size);
      size_t got = std::fread(bytes.data(), 1, size, file);
      size_t frames = got / (2 * *channels);
      samples->resize(frames * *channels);
      for (size_t i = 0; i < samples->size(); ++i) (*samples)[i] = int16_t(le16(&bytes[2 * i]));
      return frames > 0;
    } else {
      std::fseek(file, long(size + (size & 1)), SEEK_CUR);
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<AudioSource> openWav(const std::string &path, std::string *error) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open audio input " + path;
    return nullptr;
  }
  std::vector<int16_t> samples;
  int channels = 0;
  uint32_t rate = 0;
  bool ok = readPcm(file, &samples, &channels, &rate);
  std::fclose(file);
  if (!ok) {
    *error = "not a 16-bit PCM WAV file: " + path;
    return nullptr;
  }
  return std::make_unique<WavSource>(std::move(samples), channels, rate);
}

}  // namespace board
