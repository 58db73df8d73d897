// Reader of 16-bit PCM WAV files for the command-line tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace audio {

class WavReader {
 public:
  WavReader() = default;
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Opens the file and reads its header; on failure `error` says why in one line.
  bool Open(const std::string& path, std::string& error);

  int Channels() const { return channels_; }
  int SampleRate() const { return sampleRate_; }

  // Reads up to `frames` interleaved sample frames; returns how many were read.
  int Read(int16_t* samples, int frames);

 private:
  bool ReadHeader(std::string& error);
  bool ReadFormat(uint32_t size, std::string& error);

  std::FILE* file_ = nullptr;
  int channels_ = 0;
  int sampleRate_ = 0;
  uint64_t remaining_ = 0;  // data bytes left
};

}  // namespace audio
