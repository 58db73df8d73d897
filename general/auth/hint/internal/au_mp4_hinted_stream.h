// One stream of a hinted MP4 file: the media track written by the plain MP4 stream, and
// beside it an RTP hint track whose samples list the packets a streaming server sends
// for each access unit. Units pass a transmission queue that paces them at the stream's
// rate; small audio frames share one packet. At close the hint track gets its edit, its
// 'hinf' statistics, its SDP fragment and its 'hint' reference to the media track.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "general/auth/au_mp4_stream.h"
#include "general/auth/hint/internal/au_hint_packetizer.h"
#include "general/auth/sdp/au_sdp_session.h"
#include "general/auth/ut_sample_writer.h"
#include "general/mp4/mp4_hint.h"

// What the stream's RTP description says about it.
struct AU_HintSetup {
  uint32_t maxPacketSize = 1448;
  bool orderedTransmission = true;
  uint32_t streamingProfile = 0;
  uint8_t payloadType = 96;
  std::string rtpmap;            // the "a=rtpmap:" encoding text, e.g. "MP4V-ES/90000"
  std::string mediaSdp;          // the stream's media description, port 0
  int64_t durationLimit = 0;     // movie ticks; 0 none
  bool alternateGroups = false;  // the hint track joins the media track's group
};

class AU_MP4HintedOutputStream : public AU_OutputStream {
 public:
  AU_MP4HintedOutputStream(mp4::Movie* movie, std::unique_ptr<AU_MP4OutputStream> media,
                           const AU_HintSetup& setup);
  // A stream of a hinted session: the media track is the SDP stream's, whose payload
  // type, encoding and media description the hint track takes; object descriptors are
  // hinted as the session's receivers get them, with full ES descriptors.
  AU_MP4HintedOutputStream(mp4::Movie* movie, AU_SDPOutputStream* sdp, const AU_SDPSession* session,
                           const AU_HintSetup& setup);
  ~AU_MP4HintedOutputStream() override;

  int open(const AU_DecoderConfig* config) override;
  int writeAU(const AU_AccessUnit* unit) override;
  int close() override;
  // The session's duration, for the units that come after it (when the stream has no
  // limit yet); the units held for pacing or packet sharing were accepted before, so
  // they are written out first.
  int setDuration(int64_t duration);
  int getStats(uint32_t stats[AU_STATS_WORDS]) override;
  int configure(const AU_DecoderConfig* config) override;

  uint32_t hintSampleCount() const { return hintSampleCount_; }

 private:
  struct Copy {
    AU_AccessUnit unit;
    std::vector<uint8_t> data;
  };
  int flush();
  int schedule(bool force);
  int group(const AU_AccessUnit& unit, int64_t sendTime, uint32_t rate);
  int flushGroup();
  int build(std::vector<Copy>& units, int64_t sendTime, uint32_t rate);
  int writeMedia(std::vector<Copy>& units, std::vector<AU_HintUnit>* hintUnits);
  int writeHintSample(const std::vector<mp4::HintPacket>& packets, const std::vector<Copy>& units,
                      bool selfContained, int64_t sendTime, uint32_t rate);
  int finishTrack();
  void takeDescription();
  static Copy CopyOf(const AU_AccessUnit& unit);

  mp4::Movie* movie_;
  std::unique_ptr<AU_MP4OutputStream> ownedMedia_;
  AU_MP4OutputStream* track_;  // the media track's stream
  AU_OutputStream* media_;     // what the units are written through
  AU_SDPOutputStream* sdp_ = nullptr;
  const AU_SDPSession* session_ = nullptr;
  AU_HintSetup setup_;
  std::unique_ptr<AU_HintPacketizer> packetizer_;
  std::unique_ptr<UT_SampleWriter> writer_;
  mp4::Track* hintTrack_ = nullptr;
  int code_ = 0;
  bool odStream_ = false;
  bool h264_ = false;
  uint32_t timeScale_ = 0;
  uint32_t priming_ = 0;  // media ticks the coder put ahead of the input
  uint32_t movieTimeScale_ = 0;
  uint32_t groupCapacity_ = 1;
  uint32_t transmissionRate_ = 0;
  int64_t initialDelay_ = 0;  // hundredths of a tick
  int64_t nextSendTime_ = 0;  // hundredths of a tick
  std::deque<Copy> queue_;
  uint64_t queuedBytes_ = 0;
  std::vector<Copy> group_;
  int64_t groupSendTime_ = 0;
  uint32_t groupRate_ = 0;
  mp4::HintStatistics statistics_;
  uint32_t hintSampleCount_ = 0;
  uint32_t mediaSampleCount_ = 0;
  bool firstSample_ = true;
  int64_t firstDts_ = 0, lastDts_ = 0;
  uint64_t payloadBytes_ = 0, overheadBytes_ = 0, units_ = 0;
  int64_t transmissionEndMs_ = 0;
  bool closed_ = false;
};
