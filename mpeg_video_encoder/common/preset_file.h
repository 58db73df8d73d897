#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace venc {

// The presets file keeps one 16-bit value in the even bits of each 32-bit
// little-endian word, most significant bit in bit 0.
std::uint16_t DecodePresetWord(std::uint32_t word);
std::uint32_t EncodePresetWord(std::uint16_t value);

// Where "KR4_init.dat" is looked for: the path set on the encoder, else the
// folder named by KR4_DATA_DIR, else the installed data folder.
std::string PresetFilePath(const std::string& encoderPath);

// Sequential reader of decoded words. Reads past the end give the last word
// read again, so a short file behaves like one padded with its last word.
class PresetWordReader {
 public:
  explicit PresetWordReader(const std::string& path);
  ~PresetWordReader();
  PresetWordReader(const PresetWordReader&) = delete;
  PresetWordReader& operator=(const PresetWordReader&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  std::uint16_t Next();
  void Skip(long words);

 private:
  std::FILE* file_ = nullptr;
  std::uint32_t lastWord_ = 0;
};

}  // namespace venc
