// One track of an MP4 file: the stream's sample description, its samples through the
// sample writer (into the movie, or into an MMF side file that the track references),
// its track references, and the edit and user data written when it closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "general/auth/au_output.h"
#include "general/mp4/mp4_descriptor.h"
#include "general/mp4/mp4_movie.h"

class UT_MMFOutputStream;
class UT_SampleWriter;

enum : int32_t { AU_ERR_MP4_LIBRARY = 0x20000 };
// The session's code for a result of the MP4 layer: 0, or the module base plus it.
inline int AU_LibraryCode(mp4::Result result) {
  return result == mp4::kOk ? 0 : int(AU_ERR_MP4_LIBRARY) + int(result);
}

// What the session tells each of its streams.
struct AU_MP4StreamSetup {
  uint32_t syncEsId = 0;      // 0: no 'sync' reference
  bool externalData = false;  // samples go to MMF side files
  std::string fileName;       // the session's file; names the side files
  bool alternateGroups = false;
};

class AU_MP4OutputStream : public AU_OutputStream {
 public:
  AU_MP4OutputStream(mp4::Movie* movie, const AU_StreamInfo& info, const AU_MP4StreamSetup& setup,
                     const std::vector<AU_MP4OutputStream*>* sessionStreams);
  ~AU_MP4OutputStream() override;

  int open(const AU_DecoderConfig* config) override;
  int writeAU(const AU_AccessUnit* unit) override;
  int close() override;
  int getStats(uint32_t stats[AU_STATS_WORDS]) override;
  int configure(const AU_DecoderConfig* config) override;

  // Keeps the first positive duration (session ticks) as the limit of the track.
  void setDuration(int64_t duration);
  // The track's ES_Descriptor for a description of the session: ES id, dependency, sync
  // stream, decoder configuration and the SLConfig of its preset (false: no preset).
  bool makeESDescriptor(mp4::EsDescriptor* descriptor) const;
  uint32_t trackId() const { return trackId_; }
  // The key streams of the stream's description; a non-empty list means encrypted payloads.
  const std::vector<uint32_t>& keyStreams() const { return keyStreams_; }
  bool localOnly() const { return info_.localOnly != 0; }
  double frameRate() const { return info_.frameRate; }
  // Object-descriptor commands as this (object-descriptor) track stores them; 1000 for a
  // bad unit or an ES of no track.
  int fileObjectDescriptors(const uint8_t* data, size_t size, mp4::Bytes* out);
  // The track that an ES_ID_Ref of this track's samples names by its 1-based index; 0 when
  // there is none.
  uint32_t referencedTrack(uint32_t index) const;

 private:
  int OpenTrack(const AU_DecoderConfig& config);
  int OpenSideFile(const AU_DecoderConfig& config);
  std::string SideFileName() const;
  int AddSampleEntry(const AU_DecoderConfig& config);
  void AddReferences();
  int AppendUnit(const AU_AccessUnit& unit);
  int AppendObjectDescriptors(const AU_AccessUnit& unit);
  int FinishTrack();
  int64_t LimitInTrackTicks() const;
  void Forget();

  mp4::Movie* movie_;
  AU_StreamInfo info_;
  AU_MP4StreamSetup setup_;
  const std::vector<AU_MP4OutputStream*>* sessionStreams_;
  uint32_t trackId_ = 0;
  int slPreset_ = 0;
  int64_t durationLimit_;
  mp4::Track* track_ = nullptr;
  std::unique_ptr<UT_SampleWriter> writer_;
  std::unique_ptr<UT_MMFOutputStream> side_;
  uint32_t movieTimeScale_ = 0;
  uint32_t timeScale_ = 0;
  uint32_t priming_ = 0;  // media ticks the coder put ahead of the input
  uint32_t streamType_ = 0;
  uint8_t objectType_ = 0;
  bool odStream_ = false;
  bool adts_ = false;
  bool h264_ = false;
  uint32_t stats_[AU_STATS_WORDS] = {};
  std::vector<uint32_t> keyStreams_;
  mp4::DecoderConfig decoder_;  // of the sample entry, for makeESDescriptor
  int64_t firstDts_ = 0;
  int64_t lastDts_ = 0;
  bool anySample_ = false;
};
