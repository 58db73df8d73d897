// Writes 48 kHz 16-bit stereo PCM as a WAV file; the header is completed at close.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kr4client {

class WavWriter {
 public:
  ~WavWriter();
  bool open(const char *path);
  // Interleaved stereo frames; false on a write error.
  bool write(const int16_t *samples, uint32_t frames);
  uint32_t frames() const { return frames_; }
  bool close();

 private:
  bool writeHeader();
  FILE *file_ = nullptr;
  uint32_t frames_ = 0;
};

}  // namespace kr4client
