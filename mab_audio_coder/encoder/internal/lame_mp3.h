// The Layer III core: libmp3lame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct lame_global_struct;

namespace aenc {

struct Mp3Settings {
  uint32_t samplingRate;
  uint32_t channels;
  bool constantRate;
  uint32_t kbps;  // constant rate: the whole stream's rate
  int lowpassHz;
  float vbrQuality;  // variable rate: LAME's scale, 0 best to 9.999
};

class LameMp3 {
 public:
  LameMp3() = default;
  LameMp3(const LameMp3&) = delete;
  LameMp3& operator=(const LameMp3&) = delete;
  ~LameMp3();

  bool Open(const Mp3Settings& settings);
  // Codes interleaved samples; the bytes LAME hands out (any number of frames, possibly
  // none) are left in output(). False on a library failure.
  bool Encode(const int16_t* pcm, int samplesPerChannel);
  // At the end: codes what LAME still holds, padded to whole frames, into output().
  bool Flush();
  // Samples a decoder gives ahead of the input: LAME's encoder delay and the 528 + 1 of
  // the Layer III decoder's filter bank.
  uint32_t Priming() const;
  const std::vector<uint8_t>& output() const { return output_; }

 private:
  lame_global_struct* flags_ = nullptr;
  uint32_t channels_ = 0;
  std::vector<uint8_t> output_;
};

}  // namespace aenc
