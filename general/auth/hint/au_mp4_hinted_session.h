// A hinted MP4 file: every stream that is sent gets its media track and an RTP hint
// track beside it; the movie carries the session's SDP text ('hnti' with 'rtp ') and
// each hint track its stream's media description.
#pragma once

#include <cstdint>
#include <vector>

#include "general/auth/hint/internal/au_mp4_hinted_stream.h"
#include "general/auth/sdp/au_sdp_session.h"

class AU_MP4HintedOutputSession : public AU_SDPSession {
 public:
  AU_MP4HintedOutputSession() = default;
  ~AU_MP4HintedOutputSession() override;

  void setMaxPacketSize(uint32_t bytes) { maxPacketSize_ = bytes; }
  // Units pass the transmission queue that paces the hint packets (on by default).
  void setOrderedTransmission(bool on) { orderedTransmission_ = on; }

  int createStream(const AU_StreamInfo* info, AU_OutputStream** stream) override;
  // The limit applies to units that come after it: what the hinted streams hold back
  // reaches the media tracks first.
  int setDuration(int64_t duration) override;
  // Finishes the hint tracks, stores the session's SDP text in the movie and writes the
  // file; a failed SDP leaves the file unfinished.
  int close() override;

 private:
  uint32_t maxPacketSize_ = 1448;
  bool orderedTransmission_ = true;
  std::vector<AU_OutputStream*> embedded_;  // local streams inside the IOD, not hinted
  std::vector<AU_MP4HintedOutputStream*> hinted_;
};
