// Fixtures and judges for tests of MP4 files: ffmpeg makes short streams, ffprobe
// lists their units (bytes, times, key flags) and reads what we wrote.
#pragma once

#include <cstdint>
#include <map>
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

// What a walk over the boxes of a file finds: brands, the movie header and each track's
// header, media header, edits and references, read as ISO/IEC 14496-12 lays them out.
struct TrackBoxes {
  uint32_t id = 0;
  std::string handler;
  uint64_t duration = 0;  // tkhd, movie ticks
  uint32_t mediaTimeScale = 0;
  uint64_t mediaDuration = 0;                               // mdhd
  uint64_t editDuration = 0;                                // the elst entries' sum, movie ticks
  std::map<std::string, std::vector<uint32_t>> references;  // tref, by type
};
struct MovieBoxes {
  std::string majorBrand;
  std::vector<std::string> compatibleBrands;
  uint32_t timeScale = 0;  // mvhd
  uint64_t duration = 0;
  std::vector<TrackBoxes> tracks;
  const TrackBoxes* Find(uint32_t id) const;
};
// False when a box runs past its parent or the file.
bool ReadMovieBoxes(const std::vector<uint8_t>& file, MovieBoxes* out);

// One MPEG-4 Systems descriptor (ISO/IEC 14496-1) read by the test: its tag, the id it
// starts with (object descriptor id, ES_ID or ES_ID_Ref index), its URL and the
// descriptors inside it.
struct Descriptor {
  uint8_t tag = 0;
  uint32_t id = 0;
  std::string url;
  std::vector<Descriptor> children;
};
// Object-descriptor commands (or an IOD alone) that fill the bytes exactly, every size
// inside its parent; false otherwise. The commands' descriptors are their children.
bool ParseObjectDescriptorCommands(const std::vector<uint8_t>& bytes, std::vector<Descriptor>* out);
bool ParseDescriptor(const std::vector<uint8_t>& bytes, Descriptor* out);

}  // namespace mp4test
