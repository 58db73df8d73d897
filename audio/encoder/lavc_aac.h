// The AAC-LC core: libavcodec's "aac" encoder giving raw access units.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace aenc {

struct AacCoreSettings {
  uint32_t samplingRate;
  uint32_t channels;
  uint32_t bitRate;
  float bandwidth;  // Hz; 0 or less lets the library choose
  bool midSide;     // the two stereo-coding flags
  bool intensityStereo;
};

class LavcAac {
 public:
  static constexpr int kFrameLength = 1024;

  LavcAac() = default;
  LavcAac(const LavcAac&) = delete;
  LavcAac& operator=(const LavcAac&) = delete;
  ~LavcAac();

  // Opens the encoder and feeds it one frame of silence: the library answers one frame
  // late, and the primed frame lets every later frame give its unit at once.
  bool Open(const AacCoreSettings& settings);
  // Codes kFrameLength interleaved samples per channel (16-bit range). Returns the unit's
  // bytes (0 when the library gave none), or -1 on a failure or a unit above capacity.
  int Encode(const float* samples, uint8_t* output, size_t capacity);

 private:
  bool Send(const float* samples);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace aenc
