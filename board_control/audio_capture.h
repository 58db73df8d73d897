// One audio channel of a capture run: turns the driver's audio descriptors
// (32-bit DMA ring words) into 48 kHz 16-bit stereo packets cut at the video
// frame boundaries, keeps the amount of audio in step with the video frames by
// inserting or dropping single stereo frames, and queues the packets until the
// video has caught up with them. It knows nothing of the device control that
// owns it, so any board's device control can keep one per channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "board_control/time_code.h"
#include "driver/kr4_ioctl.h"
#include "framework/base_component_impl.h"
#include "framework/packet_interfaces.h"

namespace boardctl {

constexpr int64_t kAudioRate = 48000;

// Q15 gains of the left and right samples; 32768 is 0 dB.
struct AudioGains {
  int32_t left;
  int32_t right;
};

// A stretch of source words being converted: the next stereo frame and the bytes left.
struct RingStretch {
  const uint8_t* address;
  int64_t bytes;
};

// The 16-bit sample in bits 13 to 28 of a DMA word.
int16_t RingSample(uint32_t word);

class AudioChannel {
 public:
  AudioChannel() = default;
  AudioChannel(const AudioChannel&) = delete;
  AudioChannel& operator=(const AudioChannel&) = delete;
  ~AudioChannel() { ReleaseQueued(); }

  // Drift state back to its start; queued packets released. The position is
  // left alone (ZeroPosition).
  void Reset();
  // A new run: the next descriptor is its first, so its channel order is told again.
  void ZeroPosition() {
    position_ = 0;
    lost_ = 0;
    owed_ = 0;
    taken_ = {};
    swapped_ = false;
  }
  void ReleaseQueued();

  // Converts the filled ring stretches of one descriptor into packets from
  // pool, queued in order; owner receives the drift report. The corrections
  // are evaluated once the descriptor is done. Sound that finds no packet free is
  // lost: it is counted, and silence takes its place at the head of the next descriptor.
  void Fill(const BufferDescriptor& descriptor, IStreamPacketAllocator* pool, FrameRate rate,
            AudioGains gains, IBaseComponentImpl& owner);
  // The first `frames` stereo frames of the ring's sound the last Fill converted were written
  // over by the board while it read them: silence in the queued packets, counted lost.
  void WrittenOver(int64_t frames);

  // Converts up to 2040 stereo frames from source into *out while room
  // (stereo frames, may end below 0 after an inserted frame) lasts, with
  // the pending correction; returns the bytes written. Source frames outside
  // the stretches the current descriptor reported read as silence.
  int64_t Convert(RingStretch* source, int64_t* room, int16_t** out, AudioGains gains);

  // The head packet once the video has reached its first sample, else null.
  IStreamPacket* Pop(int64_t frameCounter, FrameRate rate);

  // A board whose codec may start a run with the channels exchanged: the first
  // word of a run with bit 31 set means the right sample comes first.
  void DetectSwap(bool on) { detectSwap_ = on; }
  // The fewest stereo frames between two corrections.
  void SetShortestInterval(int32_t frames) { shortestInterval_ = frames; }

  int64_t Position() const { return position_; }
  // Stereo frames of this run the board wrote over before the host took them.
  int64_t Lost() const { return lost_; }
  // Net stereo frames inserted (+) or dropped (-) since the last Reset.
  int64_t Corrections() const { return corrections_; }
  int32_t CompensationInterval() const { return interval_; }
  int32_t CompensationDirection() const { return direction_; }

 private:
  struct Range {
    uintptr_t begin, end;
  };
  bool Reported(const uint8_t* address) const;
  void Evaluate(int64_t expected);

  std::deque<IStreamPacket*> queue_;
  int64_t position_ = 0;
  int64_t lost_ = 0;
  int64_t owed_ = 0;  // silence still to be put in place of sound lost for want of a packet
  struct Span {
    int64_t first = 0, frames = 0;
  } taken_;  // the ring's sound the last Fill converted
  int64_t driftMark_ = 0;
  int32_t driftPeriod_ = int32_t(kAudioRate);
  int32_t interval_ = 0;
  int32_t countdown_ = 0;
  int32_t direction_ = 0;
  int32_t adjust_ = 0;
  int64_t corrections_ = 0;
  Range reported_[2] = {};
  int32_t shortestInterval_ = 2400;
  bool detectSwap_ = false;
  bool swapped_ = false;
};

// Cuts from a sound descriptor what the board captured after the run's last period `end` (none
// while the run is open, `end` below 0): the sound of the periods past it, at the stretch's tail
// (the wrapped part first), then what the board wrote over before it. A descriptor wholly past the
// end carries nothing then: that sound is neither delivered nor counted as lost.
void TrimToRun(BufferDescriptor& d, int64_t end, FrameRate rate);

// A descriptor of the channel the capture converts, with sound in it or sound the board wrote
// over before the host took it (dropped stereo frames, silence at their place).
inline bool CarriesSound(const BufferDescriptor& d) {
  return d.bufferIndex == 0 && (d.dataLength != 0 || d.dropped != 0);
}

// Takes the driver's next descriptor of sound (E_FAIL when it holds none): trims it to the run's
// last period `end`, converts channel 0's into the channel's packets and gives it back, with
// the result of the return in *returned; the sound the board wrote over while it was read is
// then silence at its place.
HRESULT TakeSound(HANDLE device, BufferDescriptor* held, int64_t end, AudioChannel& channel,
                  IStreamPacketAllocator* pool, FrameRate rate, AudioGains gains,
                  IBaseComponentImpl& owner, HRESULT* returned);

// A capture run's sound path: the board's sound is taken off the driver into the channels by a
// thread of its own every `kSoundTakeInterval`, besides the capture thread's own take after each
// pass, so that it never waits on the pictures' delivery: a consumer that codes each picture in
// its call (the MPEG video encoder) holds a pass as long as that takes, which on a starved machine
// is longer than the board's ring lasts. The sound waits in the channels for its pictures as
// before, so the streams keep their order. While the thread runs, the channels and the sound
// descriptor are used only under Lock().
class SoundPath {
 public:
  // Well within the sound the driver hands at a take (three quarters of its 1.37 s ring), and
  // seldom enough that the packets a take cuts leave the pool its seconds of sound.
  static constexpr std::chrono::milliseconds kSoundTakeInterval{200};

  SoundPath() = default;
  SoundPath(const SoundPath&) = delete;
  SoundPath& operator=(const SoundPath&) = delete;
  ~SoundPath() { Stop(); }

  // Starts the thread that runs `take` (the device control's taking of its sound into the
  // channels) under the lock; Deliver runs it too, until the next Start. The start request's,
  // once the run is open and its pool active, so that the sound is taken from the run's start
  // however late its capture thread first runs.
  void Start(std::function<HRESULT()> take);
  // Ends the thread once a take under way is done. Nothing to do when none runs.
  void Stop();
  // The capture thread's: the sound taken, then every queued packet of channel 0 whose time has
  // come by `frameCounter` delivered on stream 2, in turns over the channels until none gives a
  // packet, and all released; the lock is let go for each delivery. The take's result.
  HRESULT Deliver(IBaseComponentImpl& owner, AudioChannel* channels, size_t count,
                  int64_t frameCounter, FrameRate rate);
  std::mutex& Lock() { return lock_; }

 private:
  void Run();

  std::mutex lock_;
  std::function<HRESULT()> take_;
  std::thread thread_;
  std::mutex stateLock_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

}  // namespace boardctl
