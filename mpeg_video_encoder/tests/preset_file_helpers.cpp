/*
 * Writes presets files for tests by flattening records into 16-bit values and storing each as one
 * encoded four-byte word, and provides a temporary folder that lives as long as its object.
 */
#include "mpeg_video_encoder/tests/preset_file_helpers.h"

#include "mpeg_video_encoder/common/preset_file.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace venc::fixture {

void WritePresetWords(const std::filesystem::path& path, const std::vector<std::uint16_t>& values) {
  std::ofstream out(path, std::ios::binary);
  for (std::uint16_t value : values) {
    const std::uint32_t word = EncodePresetWord(value);
    // Explicit shifts put the low byte first whatever the byte order of the host.
    const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                           static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
    out.write(bytes, 4);
  }
}

void WritePresetFile(const std::filesystem::path& path, const std::vector<PresetRecord>& records) {
  std::vector<std::uint16_t> values = {11, static_cast<std::uint16_t>(records.size())};
  for (const PresetRecord& record : records) {
    values.push_back(record.threshold);
    for (const auto& entry : record.entries) values.insert(values.end(), {entry[0], entry[1]});
  }
  WritePresetWords(path, values);
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kr4venc-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer. On failure path
  // stays empty, and the destructor then removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace venc::fixture
