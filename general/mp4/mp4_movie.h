// An ISO base media file (MP4, 3GPP) built in memory: a movie of tracks with their
// media and sample tables. A movie written to a file gets ftyp and an mdat at once,
// then its chunks as they are added, and moov at Finish; a movie without a file keeps
// the chunk data in memory and writes everything at WriteFile. Sample tables grow with
// the number of samples and chunks, never with the media bytes of a file movie.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "general/mp4/mp4_bytes.h"

namespace media {
class WriteQueue;
}

namespace mp4 {

// The reason the writer of the movie file at path gave when it last failed in this process (a
// full disk, a disk that took nothing until the stop's deadline), or empty when none did since a
// movie last opened it: what a host tells of a failed file, which the layer's results do not carry.
std::string FileFailure(const std::string& path);

// Results of the layer; 0 is success.
// Numbered as the engine's texts of the library's codes name them.
enum Result : int { kOk = 0, kFailed = 1, kBadArgument = 2, kIoError = 4 };

struct Sample {
  uint32_t size = 0;
  uint32_t duration = 0;  // media ticks
  int32_t ctsOffset = 0;  // composition minus decoding time
  bool sync = false;
};

// A sample entry: its format and the bytes after the data-reference index (see
// mp4_sample_entry.h for the usual kinds).
struct SampleEntry {
  uint32_t format = 0;
  Bytes body;
};

class Movie;

class Track {
 public:
  Track(Movie& movie, uint32_t id, uint32_t handler, uint32_t timeScale);

  uint32_t Id() const { return id_; }
  uint32_t Handler() const { return handler_; }
  uint32_t TimeScale() const { return timeScale_; }
  uint64_t MediaDuration() const { return mediaDuration_; }
  // The first presented sample's composition time in media ticks (0 without samples): with
  // B-pictures it is one picture or more after the first decoding time.
  int64_t EarliestCompositionTime() const { return sizes_.empty() ? 0 : earliestComposition_; }
  uint32_t SampleCount() const { return uint32_t(sizes_.size()); }

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  void SetAlternateGroup(int16_t group) { alternateGroup_ = group; }
  int16_t AlternateGroup() const { return alternateGroup_; }
  // Joins the group (0: keeps the track's) and marks the track to be chosen among it by
  // bandwidth (a 'tsel' user-data box).
  void SelectByBandwidth(int16_t group);
  void SetSize(uint16_t width, uint16_t height) { width_ = width, height_ = height; }
  // ISO 639-2/T code of three lower-case letters.
  void SetLanguage(const char* code);
  // The media data live in the file that url names instead of this movie's file.
  void SetDataUrl(const std::string& url) { dataUrl_ = url; }
  void SetHintHeader(uint16_t maxPdu, uint16_t avgPdu, uint32_t maxBitrate, uint32_t avgBitrate);

  // Answers the entry's 1-based index, which chunks added after it refer to.
  uint32_t AddSampleEntry(const SampleEntry& entry);
  // Answers the 1-based index of trackId in the reference of that type, adding it once.
  uint32_t AddReference(uint32_t type, uint32_t trackId);
  // The track at the 1-based index of the reference of that type; 0 when there is none.
  uint32_t ReferencedTrack(uint32_t type, uint32_t index) const;
  // A user-data box of the track: type and payload.
  void AddUserData(uint32_t type, const Bytes& payload);
  const Bytes* FindUserData(uint32_t type) const;
  // One edit: media time (-1 empty) and its duration in movie ticks, rate 1.
  void InsertEdit(int64_t mediaTime, uint64_t duration);
  // The usual pair: an empty edit of delay movie ticks when there is one, then the media
  // from its first presented sample, skip media ticks later (a coder's priming), for
  // duration movie ticks.
  void InsertDelayedMediaEdit(uint64_t delay, uint64_t duration, uint64_t skip = 0);

  // A chunk: its samples and their data, written to the movie's media data.
  Result AddChunk(const uint8_t* data, size_t size, const Sample* samples, size_t count);
  // A chunk whose data are at offset in the track's data file.
  void AddChunkReference(uint64_t offset, const Sample* samples, size_t count);
  // Changes the duration of the last sample added.
  void SetLastSampleDuration(uint32_t duration);

  // The edits' total, else the media duration, in movie ticks.
  uint64_t Duration(uint32_t movieTimeScale) const;
  void Write(ByteWriter& out, uint32_t movieTimeScale) const;

 private:
  struct Run {
    uint32_t count;
    int32_t value;
  };
  struct ChunkRun {
    uint32_t firstChunk, samplesPerChunk, entryIndex;
  };
  void AddSamples(const Sample* samples, size_t count);
  static void PushRun(std::vector<Run>& runs, int32_t value);
  void WriteHeader(ByteWriter& out, uint32_t movieTimeScale) const;
  void WriteReferencesAndEdits(ByteWriter& out) const;
  void WriteMedia(ByteWriter& out) const;
  void WriteMediaInformation(ByteWriter& out) const;
  void WriteSampleTable(ByteWriter& out) const;

  Movie& movie_;
  uint32_t id_, handler_, timeScale_;
  bool enabled_ = false;
  int16_t alternateGroup_ = 0;
  uint16_t width_ = 0, height_ = 0;
  uint16_t language_ = 0x55C4;  // "und"
  std::string dataUrl_;
  std::array<uint32_t, 4> hintHeader_{};
  std::vector<SampleEntry> entries_;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> references_;
  UserData userData_;
  std::vector<std::pair<int64_t, uint64_t>> edits_;
  std::vector<uint32_t> sizes_;
  std::vector<Run> durations_, ctsOffsets_;
  bool hasCtsOffsets_ = false;
  std::vector<uint32_t> syncSamples_;
  std::vector<uint64_t> chunkOffsets_;
  std::vector<ChunkRun> chunkRuns_;
  uint64_t mediaDuration_ = 0;
  int64_t earliestComposition_ = INT64_MAX;
};

class Movie {
 public:
  explicit Movie(uint32_t timeScale = 90000);
  ~Movie();
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  uint32_t TimeScale() const { return timeScale_; }
  void SetTimeScale(uint32_t timeScale) { timeScale_ = timeScale; }
  void SetBrands(uint32_t major, std::vector<uint32_t> compatible);
  // An 'iods' box with these profile levels (0xFF none) and the tracks included.
  void EnableIod() { iod_ = true; }
  void SetProfileLevels(const std::array<uint8_t, 5>& levels) { profiles_ = levels; }
  void IncludeInIod(uint32_t trackId) { iodTracks_.push_back(trackId); }
  void AddUserData(uint32_t type, const Bytes& payload) { userData_.emplace_back(type, payload); }

  // Creates the file and writes ftyp and the media data header.
  Result OpenFile(const char* path);
  bool HasFile() const { return queue_ != nullptr; }
  // Bytes of the file waiting for a stalled disk before the coders adding chunks wait too.
  static constexpr size_t kQueueBytes = size_t(64) << 20;

  Track* AddTrack(uint32_t id, uint32_t handler, uint32_t timeScale);
  Track* FindTrack(uint32_t id);
  // Forgets a track that turned out unusable; its chunks stay unreferenced.
  void RemoveTrack(uint32_t id);
  // The first id from wanted up that no track has.
  uint32_t FreeTrackId(uint32_t wanted) const;
  const std::vector<std::unique_ptr<Track>>& Tracks() const { return tracks_; }

  // Receives the bytes of the movie that Finish and WriteFile write, beside the file.
  using Sink = std::function<void(const uint8_t* data, size_t size)>;
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  // Writes moov after the media data, fixes the media data size and closes the file. A file
  // that failed holds nothing playable (no moov): it is removed, unless its writer is still held
  // in a write (a frozen disk).
  Result Finish();
  // Writes the whole movie (ftyp, the media data kept in memory if any, moov) to path.
  Result WriteFile(const char* path);
  // The moov box alone.
  Bytes MovieBox() const;

  // Used by tracks: places chunk data and answers their offset in the media data, which
  // ChunkBase turns into a file offset when moov is written.
  Result PlaceChunk(const uint8_t* data, size_t size, uint64_t* offset);
  uint64_t ChunkBase() const { return chunkBase_; }

 private:
  Bytes FileTypeBox() const;
  bool Emit(FILE* file, const uint8_t* data, size_t size) const;
  // Into the file's queue; false once a write has failed.
  bool Queue(const uint8_t* data, size_t size);
  // Keeps the first failure of the file's writer for FileFailure; false.
  bool Failed(const std::string& error);
  uint64_t Duration() const;

  uint32_t timeScale_;
  uint32_t major_ = FourCC("isom");
  std::vector<uint32_t> compatible_;
  bool iod_ = false;
  std::array<uint8_t, 5> profiles_{0xFE, 0xFE, 0xFE, 0xFE, 0xFE};
  std::vector<uint32_t> iodTracks_;
  UserData userData_;
  std::vector<std::unique_ptr<Track>> tracks_;
  // Writes the open file; a full queue holds the coders, as every later chunk's offset counts
  // the bytes before it.
  std::unique_ptr<media::WriteQueue> queue_;
  std::string path_;
  bool failed_ = false;
  uint64_t mdatStart_ = 0;  // where the media data box of the file begins
  uint64_t written_ = 0;    // bytes of the file so far
  uint64_t chunkBase_ = 0;
  Bytes memoryData_;  // chunk data of a movie without a file
  Sink sink_;
};

}  // namespace mp4
