/*
 * Locates the presets file and reads it as a sequence of 32-bit words, each decoded to 16 bits. A
 * failed open shows only through IsOpen(); Next then returns 0 and Skip does nothing.
 */
#include "mpeg_video_encoder/common/preset_file.h"

#include <cstdlib>

#ifndef KR4_INSTALL_DATA_DIR
#define KR4_INSTALL_DATA_DIR "/usr/local/share/kr4"
#endif

namespace venc {

std::uint16_t DecodePresetWord(std::uint32_t word) {
  std::uint16_t value = 0;
  // Bit 0 becomes the top bit and bit 30 the lowest, so word 1 decodes to 0x8000. Odd bits are
  // ignored.
  for (int bit = 0; bit < 16; ++bit)
    value = static_cast<std::uint16_t>((value << 1) | ((word >> (2 * bit)) & 1));
  return value;
}

std::uint32_t EncodePresetWord(std::uint16_t value) {
  std::uint32_t word = 0;
  for (int bit = 0; bit < 16; ++bit)
    word |= static_cast<std::uint32_t>((value >> (15 - bit)) & 1) << (2 * bit);
  return word;
}

std::string PresetFilePath(const std::string& encoderPath) {
  if (!encoderPath.empty()) return encoderPath;
  const char* folder = std::getenv("KR4_DATA_DIR");
  // An empty variable counts as unset.
  if (folder == nullptr || folder[0] == '\0') folder = KR4_INSTALL_DATA_DIR;
  return std::string(folder) + "/KR4_init.dat";
}

PresetWordReader::PresetWordReader(const std::string& path)
    : file_(std::fopen(path.c_str(), "rb")) {}

PresetWordReader::~PresetWordReader() {
  if (file_ != nullptr) std::fclose(file_);
}

std::uint16_t PresetWordReader::Next() {
  unsigned char bytes[4];
  // A partial word is dropped and the previous one stays current.
  if (file_ != nullptr && std::fread(bytes, 1, 4, file_) == 4) {
    lastWord_ = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                (static_cast<std::uint32_t>(bytes[3]) << 24);
  }
  return DecodePresetWord(lastWord_);
}

void PresetWordReader::Skip(long words) {
  if (file_ != nullptr && words > 0) std::fseek(file_, 4 * words, SEEK_CUR);
}

}  // namespace venc
