// WAV files of 16-bit PCM (plain or extensible format chunk), read from a
// stream or a file, and written with their header completed at the close.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "media_files/output_file.h"

namespace media {

inline constexpr int kWavHeaderBytes = 44;
inline constexpr int kWavMaxChannels = 8;

// The 44-byte header of a 16-bit PCM file holding `dataBytes` of samples.
void MakeWavHeader(int rate, int channels, std::uint32_t dataBytes,
                   std::uint8_t header[kWavHeaderBytes]);

class WavReader {
 public:
  // Reads the header; on failure `error` says why in one line.
  bool Open(std::istream& in, std::string& error);
  // Opens a file that the reader then owns.
  bool OpenFile(const std::string& path, std::string& error);

  int Channels() const { return channels_; }
  int SampleRate() const { return sampleRate_; }

  // Reads up to `frames` interleaved sample frames in host order; returns how many were read.
  int Read(std::int16_t* samples, int frames);

 private:
  bool ReadFormat(std::uint32_t size, std::string& error);
  bool Skip(std::uint64_t bytes);

  std::unique_ptr<std::istream> owned_;
  std::istream* in_ = nullptr;
  int channels_ = 0;
  int sampleRate_ = 0;
  std::uint64_t remaining_ = 0;  // data bytes left
};

// Writes interleaved 16-bit samples; the header gets its sizes at Close.
class WavWriter {
 public:
  bool Open(const std::string& path, int rate, int channels, std::string& error);
  bool Write(const std::int16_t* samples, std::uint32_t frames, std::string& error);
  std::uint32_t Frames() const { return frames_; }
  bool Close(std::string& error);

 private:
  bool WriteHeader(std::string& error);

  OutputFile file_;
  int rate_ = 0;
  int channels_ = 0;
  std::uint32_t frames_ = 0;
};

}  // namespace media
