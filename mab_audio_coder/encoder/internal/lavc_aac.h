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

  bool Open(const AacCoreSettings& settings);
  // Codes kFrameLength interleaved samples per channel (16-bit range). Returns the unit's
  // bytes (0 when the library gave none: it answers one frame late), or -1 on a failure or
  // a unit above capacity.
  int Encode(const float* samples, uint8_t* output, size_t capacity);
  // At the end: the next unit the library still holds, 0 once it holds none, -1 as Encode.
  int Drain(uint8_t* output, size_t capacity);
  // Samples of the library's own that the decoded stream carries ahead of the input.
  uint32_t Priming() const;

 private:
  bool Send(const float* samples);
  int Receive(uint8_t* output, size_t capacity);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool draining_ = false;
};

}  // namespace aenc
