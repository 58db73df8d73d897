// Decides which stream fills the next packet slot, and keeps the system clock
// that advances with the bytes written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_codecs/mux/mux_stream.h"

namespace mux {

enum class MuxAction { kDone, kWait, kPad, kSend };

class MuxScheduler {
 public:
  // rate: bits per second; constantRate: the clock follows the byte count exactly.
  MuxScheduler(std::vector<std::unique_ptr<MuxStream>> streams, int32_t readyThreshold,
               bool constantRate, int64_t rate);

  // The next action; for kSend, chosen receives the stream index.
  MuxAction NextAction(int& chosen);
  // Accounts bytes written to the output.
  void Advance(int64_t bytes);
  // Moves the clock on by a fixed time (27 MHz), for kinds that time sectors.
  void AdvanceTime(int64_t ticks27);

  int64_t Clock() const { return clock_; }
  int StreamCount() const { return static_cast<int>(streams_.size()); }
  MuxStream& Stream(int index) { return *streams_[index]; }
  int RunningCount() const { return running_; }
  void MarkFinished(int index);
  void SetFlushing() { flushing_ = true; }
  bool Flushing() const { return flushing_; }

 private:
  enum State { kFull = 0, kMaySend = 1, kUrgent = 2 };

  struct Record {
    State state = kMaySend;
    bool ready = false;
    bool finished = false;
  };

  void ReleaseDecoded();
  void FinishDrainedStreams();
  void JumpToFirstDecodeTime();
  void Assess(int index);
  int Candidate() const;
  int RoundRobinChoice() const;

  std::vector<std::unique_ptr<MuxStream>> streams_;
  std::vector<Record> records_;
  const int32_t threshold_;
  const bool constantRate_;
  const int64_t rate_;
  int64_t clock_ = 0;  // 27 MHz, from an initial SCR of 0
  int64_t bytesWritten_ = 0;
  int roundRobin_ = 0;
  int running_ = 0;
  bool flushing_ = false;
};

}  // namespace mux
