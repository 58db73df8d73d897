// One elementary stream sent as RTP over UDP with RTCP: each access unit is cut into
// packets of at most the maximum packet size with its format's payload header, paced
// against the stream's rate and decoding times, and handed to the send scheduler (or sent
// at once without one).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "general/auth/au_output.h"
#include "general/auth/rtp/au_rtp_payload.h"
#include "general/auth/rtp/internal/au_rtp_scheduler.h"
#include "general/auth/rtp/internal/au_rtp_timeline.h"
#include "general/auth/rtp/internal/rtp_sender.h"

enum : int32_t {
  AU_RTP_LOCAL_BASE_PORT = 10444,
  AU_RTP_ERR_LIBRARY = 0xE0000,  // minus the sender's negative code
};

struct AU_RTPStreamSettings {
  AU_RTPScheduler* scheduler;  // NULL: packets leave at once
  AU_RTPTimeline* timeline;    // the session's, shared by its streams' sender reports
  uint32_t localAddress;       // host byte order, 0 any
  uint16_t localBasePort;
  uint16_t destinationPort;
  const char* destination;  // copied
  uint8_t payloadType;
  uint32_t streamingProfile;
  bool encrypted;
  uint8_t ttl;
  uint32_t maxPacketSize;
  double libraryFactor;  // kept for the session's settings; our sender needs none
  uint32_t esId;
};

class AU_RTPOutputStream : public AU_OutputStream, private AU_RTPSchedulerCallback {
 public:
  explicit AU_RTPOutputStream(const AU_RTPStreamSettings& settings);
  // Closes, leaves the scheduler and drops the packets still queued.
  ~AU_RTPOutputStream() override;
  AU_RTPOutputStream(const AU_RTPOutputStream&) = delete;
  AU_RTPOutputStream& operator=(const AU_RTPOutputStream&) = delete;

  int open(const AU_DecoderConfig* config) override;
  int writeAU(const AU_AccessUnit* unit) override;
  int close() override;
  int getStats(uint32_t stats[AU_STATS_WORDS]) override;
  int configure(const AU_DecoderConfig* config) override;

  int payloadFormat() const { return code_; }
  uint16_t localPort() const { return sender_ != nullptr ? sender_->localPort() : 0; }
  uint32_t ssrc() const { return sender_ != nullptr ? sender_->ssrc() : 0; }
  uint64_t maxTransmissionDelay() const { return maxDelay_; }
  uint32_t transmissionRate() const { return rate_; }

 private:
  struct Packet;
  struct Cut;

  int sendDue(int64_t now, int64_t* nextDue) override;
  static int64_t ReportTime(void* self, int64_t timeOfDayUs);
  int createSender();
  int sendUnit(const AU_AccessUnit* unit);
  int sendGroup();
  int makePacket(const Cut& cut, const AU_AccessUnit* unit, bool first, bool last);
  // How far ahead of its decoding times a packet may be due, in hundredths of a tick.
  int64_t window() const;
  // Where the unit's packets start and over how long they spread; a picture of a stream with B
  // pictures spreads over no longer than its bytes take at a burst's rate.
  void planUnit(int64_t dts, int64_t presentation, uint32_t size);
  // The due time (milliseconds) of the packet `offset` bytes into the planned unit.
  int64_t pace(uint32_t offset);
  void queue(Packet* packet);
  void transmit(Packet* packet);
  void dropQueue();

  AU_RTPStreamSettings settings_;
  char* destination_;
  int code_ = AU_PAYLOAD_NONE;
  uint32_t clockRate_ = 0;
  uint32_t objectType_ = 0;
  bool resyncCut_ = false;
  bool adts_ = false;
  RTP_Sender* sender_ = nullptr;
  int64_t previousCts_ = 0;
  int64_t priming_ = 0;  // clock ticks the coder put ahead of its input
  int64_t reorder_ = 0;  // clock ticks a B picture may wait behind its reference picture
  // Composition less decoding time of the first unit: the reordering delay.
  int64_t reorderDelay_ = 0;
  bool anyUnit_ = false;
  // The socket failure that refuses every packet, set on the sending thread; 0 none.
  std::atomic<int32_t> refusal_{0};
  uint64_t streamPosition_ = 0;
  uint32_t unitCounter_ = 0;
  uint32_t stats_[AU_STATS_WORDS] = {};
  uint32_t rate_ = 0;
  uint64_t maxDelay_ = 0;     // hundredths of a clock tick
  int64_t nextSendTime_ = 0;  // hundredths of a clock tick: where the unit's packets start
  int64_t unitSpan_ = 0;      // hundredths of a clock tick the unit's packets spread over
  uint32_t unitSize_ = 0;
  int64_t lastDts_ = std::numeric_limits<int64_t>::min();
  int64_t latestCts_ = std::numeric_limits<int64_t>::min();  // of the units sent so far
  // The shortest decoding-time step between units so far (ticks): one unit's duration.
  int64_t unitDuration_ = 0;
  Packet* first_ = nullptr;
  Packet* last_ = nullptr;
  AU_FramePacker* packer_ = nullptr;
};
