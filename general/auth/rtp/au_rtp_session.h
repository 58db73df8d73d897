// The RTP output session: one destination address, one RTP stream per elementary stream
// (local-only streams may be left out), paced by one send scheduler on the session clock.
#pragma once

#include <cstdint>
#include <vector>

#include "general/auth/au_clock.h"
#include "general/auth/au_output.h"
#include "general/auth/rtp/internal/au_rtp_scheduler.h"
#include "general/auth/rtp/internal/au_rtp_timeline.h"

class AU_RTPOutputSession : public AU_OutputSession {
 public:
  explicit AU_RTPOutputSession(const char* destination);
  ~AU_RTPOutputSession() override;
  AU_RTPOutputSession(const AU_RTPOutputSession&) = delete;
  AU_RTPOutputSession& operator=(const AU_RTPOutputSession&) = delete;

  // Settings, before open. Without a clock the session makes its own.
  void setClock(AU_Clock* clock) { clock_ = clock; }
  void setScheduling(bool on) { scheduling_ = on; }
  void setInterfaceAddress(uint32_t address) { interfaceAddress_ = address; }
  void setTTL(uint8_t ttl) { ttl_ = ttl; }
  void setMaxPacketSize(uint32_t bytes) { maxPacketSize_ = bytes; }
  void setStreamingProfile(uint32_t profile) { streamingProfile_ = profile; }
  void setSuppressLocalOnly(bool on) { suppressLocalOnly_ = on; }
  void setWaitAtClose(bool on) { waitAtClose_ = on; }
  void setLibraryFactor(double factor) { libraryFactor_ = factor; }
  void setLocalBasePort(uint16_t port) { localBasePort_ = port; }
  // Whether the session holds every stream back by the B pictures' wait behind their
  // reference (on by default). Off where the input comes ahead of the session clock by more
  // than that wait: the B pictures are then coded before they are due, and every stream
  // leaves at the small delay after its content that the others keep.
  void setReorderingHold(bool on) { reorderingHold_ = on; }

  int open() override;
  int createStream(const AU_StreamInfo* info, AU_OutputStream** stream) override;
  int setProfileLevels(const uint8_t*) override { return 0; }
  int setDuration(int64_t) override { return 0; }
  // Lets the queued packets leave at their time (unless told not to wait), until the stop's
  // deadline at most, sends what is left at once, then deletes the streams (each says goodbye)
  // and the scheduler.
  int close() override;

  AU_RTPScheduler* scheduler() const { return scheduler_; }

 private:
  void deleteStreams();

  char* destination_;
  AU_Clock* clock_ = nullptr;
  AU_Clock* ownClock_ = nullptr;
  AU_RTPScheduler* scheduler_ = nullptr;
  AU_RTPTimeline* timeline_ = nullptr;  // what the sender reports state and packets leave by
  bool scheduling_ = true;
  uint8_t ttl_ = 1;
  uint32_t maxPacketSize_ = 1448;
  double libraryFactor_ = 1.0;
  uint32_t interfaceAddress_ = 0;
  uint32_t streamingProfile_ = 0;
  bool suppressLocalOnly_ = false;
  bool waitAtClose_ = true;
  bool reorderingHold_ = true;
  uint16_t localBasePort_;
  std::vector<AU_OutputStream*> rtpStreams_;
  std::vector<AU_OutputStream*> nullStreams_;
};
