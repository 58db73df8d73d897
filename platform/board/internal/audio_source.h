// The board's analogue audio input: 48 kHz stereo samples by index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace board {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Left and right sample of stereo frame n.
  virtual void frame(uint64_t n, int16_t* left, int16_t* right) = 0;
};

// 1 kHz sine on both sides at kToneAmplitude (-12 dBFS peak).
constexpr int kToneAmplitude = 8192;
constexpr int kToneHz = 1000;
std::unique_ptr<AudioSource> makeTone();
// A 16-bit PCM WAV file (mono or stereo, 1 to 192 kHz: nearest sample), looped; null with a
// message naming the file in *error when the board cannot play it.
std::unique_ptr<AudioSource> openWav(const std::string& path, std::string* error);

}  // namespace board
