/*
 * Collects samples in memory and passes them on in chunks. For each unit the caller runs
 * BeginSample(), appends to ChunkData() and runs EndSample(); Finish() comes once at the end. A
 * sample's duration is known only when the next one arrives, so it is corrected afterwards, in the
 * open chunk or in the track if that chunk is already gone.
 */
#include "general/auth/ut_sample_writer.h"

#include <cmath>

#include "general/auth/au_mp4_stream.h"
#include "general/auth/ut_mmf_stream.h"

namespace {

// Tested after a sample is added, so a chunk can grow beyond it by part of one sample.
constexpr size_t kMaxChunkBytes = 0x40000;

}  // namespace

UT_SampleWriter::LastSample UT_SampleWriter::LastSampleOf(uint32_t streamType, double pictureRate,
                                                          uint32_t timeScale) {
  LastSample last;
  last.toEnd = streamType == AU_STREAM_OBJECT_DESCRIPTORS || streamType == AU_STREAM_SCENE;
  // For example, 90000 / 29.97 rounds to 3003 ticks.
  if (streamType == AU_STREAM_VISUAL && pictureRate > 0)
    last.pictureTicks = uint32_t(std::llround(timeScale / pictureRate));
  return last;
}

UT_SampleWriter::UT_SampleWriter(mp4::Track* track, UT_MMFOutputStream* side, uint32_t timeScale,
                                 uint32_t chunkLimit, LastSample last)
    : track_(track), side_(side), timeScale_(timeScale), chunkLimit_(chunkLimit), last_(last) {}

int UT_SampleWriter::BeginSample(int64_t dts) {
  const int result = !samples_.empty() && dts - chunkFirstDts_ >= int64_t(timeScale_) ? Flush() : 0;
  sampleStart_ = data_.size();  // after the flush, which empties the chunk
  return result;
}

int UT_SampleWriter::EndSample(int64_t cts, int64_t dts, bool sync) {
  if (samples_.empty()) chunkFirstDts_ = dts;
  const uint32_t size = uint32_t(data_.size() - sampleStart_);
  uint32_t duration = 0;
  if (anySample_) {
    duration = uint32_t(dts - lastDts_);
    if (samples_.empty()) {
      // The previous sample has left with its chunk, so it is corrected in the track.
      track_->SetLastSampleDuration(duration);
    } else {
      samples_.back().duration = duration;
    }
    lastDuration_ = duration;
  }
  // The duration is provisional, borrowed from the previous sample; the first one gets 0.
  samples_.push_back({size, duration, int32_t(cts - dts), sync});
  if (side_) {
    // No data pointer yet, because data_ may move as it grows; the offset is kept in the record's
    // reserved field.
    records_.push_back({cts, dts, uint16_t(sync ? AU_FLAG_RANDOM_ACCESS : 0), nullptr, size,
                        uint32_t(sampleStart_)});
  }
  anySample_ = true;
  lastDts_ = dts;
  const bool full = samples_.size() >= chunkLimit_ || cts - chunkFirstDts_ >= int64_t(timeScale_) ||
                    data_.size() >= kMaxChunkBytes;
  return full ? Flush() : 0;
}

int UT_SampleWriter::Flush() {
  if (samples_.empty()) return 0;
  int result = 0;
  if (side_) {
    // The chunk is complete and data_ no longer grows, so offsets can become pointers.
    for (AU_AccessUnit& record : records_) record.data = data_.data() + record.reserved;
    result = side_->writeAUs(records_.data(), uint32_t(records_.size()));
    if (result == 0) {
      track_->AddChunkReference(side_->dataPosition(), samples_.data(), samples_.size());
    }
  } else {
    result = AU_LibraryCode(
        track_->AddChunk(data_.data(), data_.size(), samples_.data(), samples_.size()));
  }
  // Emptied after a failure too, so a failed chunk is not tried again.
  data_.clear();
  samples_.clear();
  records_.clear();
  return result;
}

int UT_SampleWriter::Finish(int64_t endTime) {
  // Flushed first so that the last sample is in the track when its duration is set.
  const int result = Flush();
  if (!anySample_) return result;
  // The last sample lasts its own time, so that the track ends with its own samples: a
  // picture its period, else as long as the one before it; a lone sample, and a state, lasts
  // to the end time; else one second.
  uint32_t duration = lastDuration_ && last_.pictureTicks ? last_.pictureTicks : lastDuration_;
  const bool toEnd = !duration || last_.toEnd;
  if (toEnd && endTime > lastDts_) duration = uint32_t(endTime - lastDts_);
  if (!duration) duration = timeScale_;
  track_->SetLastSampleDuration(duration);
  return result;
}
