// Fixtures and judges for tests of MP4 files: ffmpeg makes short streams, ffprobe
// lists their units (bytes, times, key flags) and reads what we wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4test {

struct Unit {
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  bool key = false;
  std::string hash;  // ffprobe's MD5 of the bytes
  std::vector<uint8_t> data;
};

struct Stream {
  std::string codec;
  std::string codecTag;
  uint32_t timeScale = 0;  // from ffprobe's time base
  std::vector<uint8_t> extradata;
  std::vector<Unit> units;
};

// Runs "ffmpeg -nostdin -v error -y ARGS PATH"; false when it fails.
bool MakeMedia(const std::string& args, const std::string& path);
// The stream that selector (ffprobe's -select_streams) picks in path, with its units;
// empty codec when ffprobe fails. Times are in the stream's time base.
Stream Probe(const std::string& path, const std::string& selector);
// ffprobe's "-show_entries ENTRIES" in the flat key=value form, one per line.
std::string ProbeEntries(const std::string& path, const std::string& entries);
// What "ffmpeg -v error -xerror -i path -f null -" prints (empty: decoded cleanly).
std::string DecodeErrors(const std::string& path);
// The bytes of a file (empty when it cannot be read).
std::vector<uint8_t> ReadBytes(const std::string& path);
// The big-endian 32-bit word at that offset.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at);
// Whether a program of that name is on the PATH.
bool HaveProgram(const std::string& name);

}  // namespace mp4test
