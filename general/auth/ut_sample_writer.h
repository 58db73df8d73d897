// Groups the samples of one MP4 track into chunks kept in memory and hands them to the
// movie a chunk at a time (at most the chunk limit of samples, about one second, or
// 0x40000 bytes), either with their data or, with an MMF side stream, as references to
// where the side file put them.
#pragma once

#include <cstdint>
#include <vector>

#include "general/auth/au_records.h"
#include "general/mp4/mp4_movie.h"

class UT_MMFOutputStream;

class UT_SampleWriter {
 public:
  // How the last sample ends: as long as the one before it (sound, whose frames each last
  // their own time), at the end time (states such as object descriptors or a scene, which
  // hold until the session ends), or a picture period after it (pictures: the time before the
  // last may span pictures dropped in between, as at the end of a starved capture).
  struct LastSample {
    bool toEnd = false;
    uint32_t pictureTicks = 0;  // 0: no pictures
  };
  // The ending of a track of this stream type (ISO/IEC 14496-1 streamType) with pictures at
  // this rate (0: unknown) in this time scale.
  static LastSample LastSampleOf(uint32_t streamType, double pictureRate, uint32_t timeScale);

  UT_SampleWriter(mp4::Track* track, UT_MMFOutputStream* side, uint32_t timeScale,
                  uint32_t chunkLimit, LastSample last);

  // Before the unit's data go in: a unit one second or more after the chunk's first
  // starts a new chunk. Answers 0 or a result code.
  int BeginSample(int64_t dts);
  std::vector<uint8_t>& ChunkData() { return data_; }
  // The data appended since BeginSample are the sample.
  int EndSample(int64_t cts, int64_t dts, bool sync);
  // Flushes and fixes the last sample's duration: up to endTime (ticks; 0 none) for a lone
  // sample or a state that ends before it; else a picture's period, or the one before it.
  int Finish(int64_t endTime);
  bool Empty() const { return !anySample_; }

 private:
  int Flush();

  mp4::Track* track_;
  UT_MMFOutputStream* side_;
  uint32_t timeScale_;
  uint32_t chunkLimit_;
  LastSample last_;
  std::vector<uint8_t> data_;
  std::vector<mp4::Sample> samples_;
  std::vector<AU_AccessUnit> records_;  // for the side file; data are offsets into data_
  size_t sampleStart_ = 0;
  int64_t chunkFirstDts_ = 0;
  int64_t lastDts_ = 0;
  uint32_t lastDuration_ = 0;
  bool anySample_ = false;
};
