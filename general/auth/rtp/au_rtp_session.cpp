#include "general/auth/rtp/au_rtp_session.h"

#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "general/auth/au_null_stream.h"
#include "general/auth/rtp/internal/au_rtp_stream.h"
#include "general/os/os_error.h"

namespace {

// The goodbyes end a receiver's input, and one that reads its control socket first takes a
// goodbye waiting there before the last packets waiting beside it (a receiver a busy machine held
// off its processor as the session ended). They leave once a receiver at its defaults, which
// buffers 200 ms, has read the last packets if it still plays in time: that long after the last
// packets left, not after the close came, which a busy stop may bring later.
constexpr std::chrono::milliseconds kGoodbyeDelay{300};

int64_t TimeOfDayMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return int64_t{now.tv_sec} * 1000 + now.tv_usec / 1000;
}

// Milliseconds since the session made it, from the time of day.
class SessionClock : public AU_Clock {
 public:
  int64_t now() override { return TimeOfDayMs() - start_; }

 private:
  int64_t start_ = TimeOfDayMs();
};

}  // namespace

AU_RTPOutputSession::AU_RTPOutputSession(const char* destination)
    : destination_(destination != nullptr ? strdup(destination) : nullptr),
      localBasePort_(AU_RTP_LOCAL_BASE_PORT) {}

AU_RTPOutputSession::~AU_RTPOutputSession() {
  close();
  free(destination_);
}

int AU_RTPOutputSession::open() {
  if (destination_ == nullptr) {
    return OS_ERR_MEMORY;
  }
  if (clock_ == nullptr) {
    ownClock_ = new (std::nothrow) SessionClock;
    clock_ = ownClock_;
    if (clock_ == nullptr) {
      return OS_ERR_MEMORY;
    }
  }
  timeline_ = new (std::nothrow) AU_RTPTimeline(clock_);
  if (timeline_ == nullptr) {
    return OS_ERR_MEMORY;
  }
  if (scheduling_) {
    // Packets leave by the mapping the sender reports state, not by the live clock, whose
    // estimate moves with late arrivals: the delay after their media stays what a receiver
    // met first.
    scheduler_ = new (std::nothrow) AU_RTPScheduler(timeline_, reorderingHold_);
    if (scheduler_ == nullptr) {
      return OS_ERR_MEMORY;
    }
    return scheduler_->start();
  }
  return OS_OK;
}

int AU_RTPOutputSession::createStream(const AU_StreamInfo* info, AU_OutputStream** stream) {
  bool local = info->localOnly != 0 && suppressLocalOnly_;
  AU_OutputStream* made = nullptr;
  if (local) {
    made = new (std::nothrow) AU_NullOutputStream;
  } else {
    AU_RTPStreamSettings settings{scheduler_,
                                  timeline_,
                                  interfaceAddress_,
                                  localBasePort_,
                                  static_cast<uint16_t>(info->rtpPort),
                                  destination_,
                                  static_cast<uint8_t>(info->payloadType),
                                  streamingProfile_,
                                  info->keyStreamCount > 0,
                                  ttl_,
                                  maxPacketSize_,
                                  libraryFactor_,
                                  info->esId};
    made = new (std::nothrow) AU_RTPOutputStream(settings);
  }
  if (made == nullptr) {
    return OS_ERR_MEMORY;
  }
  (local ? nullStreams_ : rtpStreams_).push_back(made);
  *stream = made;
  return OS_OK;
}

void AU_RTPOutputSession::deleteStreams() {
  for (AU_OutputStream* stream : rtpStreams_) delete stream;
  for (AU_OutputStream* stream : nullStreams_) delete stream;
  rtpStreams_.clear();
  nullStreams_.clear();
}

int AU_RTPOutputSession::close() {
  if (scheduler_ != nullptr) {
    // A machine too busy to send in time, or units stamped ahead of the clock, leave packets
    // past the wait: they go out now, as every unit the session took must.
    if (waitAtClose_) scheduler_->drain();
    scheduler_->flush();
    std::this_thread::sleep_until(scheduler_->lastDeparture() + kGoodbyeDelay);
  }
  deleteStreams();
  delete scheduler_;
  scheduler_ = nullptr;
  delete timeline_;
  timeline_ = nullptr;
  delete ownClock_;
  ownClock_ = nullptr;
  clock_ = nullptr;
  return OS_OK;
}
