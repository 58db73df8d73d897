#pragma once

// Test-only writer of presets files.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace venc::fixture {

struct PresetRecord {
  std::uint16_t threshold;
  std::uint16_t entries[5][2];  // {size choice, maximum effort} per column
};

// Every value as one encoded word, in order.
void WritePresetWords(const std::filesystem::path& path, const std::vector<std::uint16_t>& values);
// Header {11, count} and complete records.
void WritePresetFile(const std::filesystem::path& path, const std::vector<PresetRecord>& records);

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& Path() const { return path; }

 private:
  std::filesystem::path path;
};

}  // namespace venc::fixture
