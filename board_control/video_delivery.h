// The video side of capture that every board's device control shares: a
// frame's packet filled from its driver descriptor and delivered, the capture
// thread's run and its packet pools, and the rule that thins stream 4 while
// capture falls behind.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "board_control/audio_capture.h"
#include "board_control/stream_formats.h"
#include "board_control/time_code.h"
#include "driver/kr4_ioctl.h"
#include "framework/base_component_impl.h"
#include "framework/packet_interfaces.h"

namespace boardctl {

// Points the packet at the frame in the descriptor's buffer (no copy) with media times
// frame - dropped .. frame + 1 (the frames dropped before it, then its own) and their times in
// 100-ns units: a consumer times the picture by the last frame of its span.
void FillVideoPacket(IStreamPacket* packet, const BufferDescriptor& descriptor, FrameRate rate,
                     int64_t frame, int64_t dropped);

// The start request's part of a capture run, before it starts the capture: the sound's pool of
// 320 packets of 8192 bytes activated, so that the run's sound path takes the board's sound from
// the run's start, however late the capture thread first runs (on a starved machine, seconds
// after the request). False, after the owner's debug line, when it is missing or refuses.
bool ActivateSoundPool(IBaseComponentImpl& owner, IStreamPacketAllocator* audio);

// A run's sound as its device control holds it: the sound path, the channels and their pool.
struct RunSound {
  SoundPath& path;
  AudioChannel* channels;
  size_t count;
  IStreamPacketAllocator* pool;
};

// Begins a capture thread's run: COM for the thread, then its video pool of 4 packets that point
// into the driver's buffers. False when that pool is missing or refuses, with COM left again, the
// capture the start request started stopped by `stopCapture`, the run's sound path stopped and
// its pool deactivated (DeactivateSoundPool), and `running` cleared last: the thread ends at
// once, and a start that sees `running` cleared finds the board stopped.
bool BeginCaptureRun(IBaseComponentImpl& owner, IStreamPacketAllocator* video,
                     const RunSound& sound, std::atomic<bool>& running,
                     const std::function<void()>& stopCapture);

// Ends a capture thread's run once capture is stopped: the sound the board wrote over before
// it was taken (a host that did not keep up) told in a warning, DeactivateCapturePools, COM
// left, and `running` cleared last.
void EndCaptureRun(IBaseComponentImpl& owner, AudioChannel* channels, size_t count,
                   IStreamPacketAllocator* video, IStreamPacketAllocator* audio,
                   std::atomic<bool>& running);

// Activates a capture run's pools at once (ActivateSoundPool and the capture thread's video
// pool). False, after the owner's debug line, when a pool is missing or refuses; no pool is left
// active then.
bool ActivateCapturePools(IBaseComponentImpl& owner, IStreamPacketAllocator* video,
                          IStreamPacketAllocator* audio);

// Ends a capture run's sound pool: the packets the channels still queue go back first, then the
// pool is deactivated.
void DeactivateSoundPool(AudioChannel* channels, size_t count, IStreamPacketAllocator* audio);
// DeactivateSoundPool, and the video pool deactivated.
void DeactivateCapturePools(AudioChannel* channels, size_t count, IStreamPacketAllocator* video,
                            IStreamPacketAllocator* audio);

// A capture thread still running at the stop's deadline is reported; a program may ask sooner.
inline constexpr DWORD kCaptureThreadReportMs = INFINITE;

// Waits until the capture thread has ended, however long that takes (past the stop's deadline a
// program's last resort ends a run held here), then closes and clears its handle: the board, the
// pools and the component must outlive it. A thread still running at the stop's deadline, or
// after `reportMs` when sooner, is reported once. Nothing to do for a null handle.
void JoinCaptureThread(HANDLE* thread, DWORD reportMs);

using StopClock = std::chrono::steady_clock;

// The run's periods by the board's clock, fixed on the callers' threads: the run starts with the
// capture the start request starts, and ends with the last period the board completed by the
// stop's moment, however late the stop request or a starved capture thread comes. Frames and
// drops after that period are none of the run's.
class RunEnd {
 public:
  // At the start request, once the capture has started: the run's start, which its program's
  // time counts from too (media::StartRun), so that a run of N periods' time ends with the N-th
  // period the board completed, however late the program's other sources start. A request whose
  // thread was held after the engine started (a starved machine) finds frames of `device`
  // completed already: the run starts as many periods of `rate` earlier, so that no frame past
  // its N-th period ends within the run's time and is taken for the run's before its moment.
  void Open(HANDLE device, FrameRate rate);
  // At the stop request, or by a capture thread that ends without one: the run's end becomes the
  // period the board was in at the stop's moment (the one its program decided during this run,
  // else now): the driver's count of the capture's periods, less those that ended since at
  // `rate`. A run already closed keeps its end. That end.
  int64_t Close(HANDLE device, FrameRate rate);
  // The run's last period (the driver's frame number); -1 while the run is open.
  int64_t End() const;
  // Whether the frame numbered `frame` is the run's. Asked after the frame was taken, so that a
  // frame the board completed after the stop's moment is never taken for the run's, even one
  // taken before the stop request, once the stop is decided.
  bool Holds(int64_t frame, FrameRate rate) const { return frame <= Last(rate); }
  // The number of the run's last frame as far as it is known now: its end once fixed, the
  // period of a stop's moment once decided and come, else none (INT64_MAX).
  int64_t Last(FrameRate rate) const;
  // The run's periods: its end once fixed, however far the capture thread still is from it;
  // before, `counted` (the periods of the frames taken so far).
  int64_t Periods(int64_t counted) const {
    const int64_t end = End();
    return end >= 0 ? end : counted;
  }
  // The stop's moment, once the run is closed: the capture's waits of the stop count from it.
  StopClock::time_point Moment() const;
  // When the frame of the period under way at the moment has reached the driver at the latest:
  // that period's end, and one more for the interrupt's work.
  StopClock::time_point LastFrameDue(FrameRate rate) const;

 private:
  static constexpr int64_t kOpen = -1, kClosing = -2;
  std::atomic<int64_t> end_{kOpen};
  std::atomic<StopClock::rep> opened_{0}, moment_{0};
};

// The capture's part of a stop, from its moment: the frames still queued are delivered for the
// first second; the rest are held (HeldFrame).
inline constexpr std::chrono::milliseconds kQueuedFramesBudget{1000};

// The frames the driver still queues at the stop were captured before it: a capture thread
// that fell behind (a starved machine) would otherwise leave the run's last seconds there.
// Runs `pass` (one frame taken and delivered: its number, -1 when none was queued) until the
// run's last frame `end` is taken, or none is left and none comes by `lastDue` (the frame of the
// period under way at the stop's moment: each frame signals `notify`). From `until` on, `pass` is
// told not to deliver (`deliver` false): the frames left are taken, their sound delivered, and the
// last one held (HeldFrame), so that consumers that code slowly (a starved machine) hold the stop
// no longer than that and one frame, and the run's pictures and sound still last to its end.
void DeliverQueuedFrames(const std::function<int64_t(bool deliver)>& pass, int64_t end,
                         StopClock::time_point until, HANDLE notify, StopClock::time_point lastDue);

// A stop that has asked the capture thread `thread` (or none) to end waits for it to deliver
// the run's frames and sound before the stop goes downstream, until the stop's deadline: a
// starved program reaches its stop seconds late, its thread still in a pass, and what the thread
// delivers after the stop went downstream is lost. Not on the capture thread itself: a consumer
// may stop the graph from within its Receive.
void AwaitQueuedFrames(HANDLE thread);

class Stream4Gate;
class HeldFrame;

// The periods dropped since the frame last taken that went ahead of the frame whose descriptor
// counts them (HeldFrame::DeliverDrops), so that each is delivered and counted once. The device
// control keeps it with its frame counter; a restart of the capture clears both.
class DropsAhead {
 public:
  // The drops a frame's descriptor counts that no packet delivered yet; none are ahead after it.
  uint32_t Carried(uint32_t dropped) {
    const uint32_t carried = dropped > ahead_ ? dropped - ahead_ : 0;
    ahead_ = 0;
    return carried;
  }
  void Reset() { ahead_ = 0; }

 private:
  friend class HeldFrame;
  uint32_t ahead_ = 0;
};

// The run's last frame the stop's drain took past its budget, its picture copied so that the
// driver's buffer goes back for the next. Delivered once at the drain's end, it spans every
// period from the first frame not delivered to the run's end: the encoders repeat it for them.
// With none held, the periods the board dropped after the last packet delivered (a starved
// machine's last pictures not drawn in time) go as a packet without data up to the run's end:
// the encoders repeat the last picture for them, so that the files last the run. It follows the
// packets the run delivered, so the drops in its course go the same way (DeliverDrops).
class HeldFrame {
 public:
  // Keeps the packet's picture in place of the one held; the span starts at the first kept.
  void Keep(IStreamPacket* packet);
  // Notes a frame delivered: the periods after its span are the ones still to deliver.
  void Delivered(IStreamPacket* packet);
  // A restart of the capture numbers its periods from 0 again: none delivered yet.
  void Restart() { next_ = -1; }
  // Delivers the held picture, or else a packet without data, as DeliverFrame does, in a packet
  // of `video` spanning up to the run's last period `end`; its start and stop times for the
  // clock, or 0 and 0 when nothing was delivered.
  std::pair<LONGLONG, LONGLONG> Deliver(IBaseComponentImpl& owner, IStreamPacketAllocator* video,
                                        FrameRate rate, int64_t end, const LONG (&streams)[2],
                                        Stream4Gate& gate);

  // The periods delivered by DeliverDrops, with the packet's start and stop times for the clock.
  struct Drops {
    int64_t periods = 0;
    LONGLONG start = 0, stop = 0;
  };
  // A pass that took no frame: the periods the board dropped since the frame last taken (a
  // starved machine's pictures not drawn in time, or no buffer free), asked of `device`, go at
  // once as a packet without data after the last one delivered, so that the encoders repeat a
  // picture for each near its time, beside its sound, rather than all with the next frame or at
  // the stop. Only those `ahead` does not hold yet and up to the run's last frame known, none
  // before a first frame was delivered or while one is held (it spans them).
  Drops DeliverDrops(IBaseComponentImpl& owner, IStreamPacketAllocator* video, FrameRate rate,
                     const LONG (&streams)[2], Stream4Gate& gate, HANDLE device, const RunEnd& run,
                     DropsAhead& ahead);

 private:
  void KeepFormat(IStreamPacket* packet);
  // Delivers the picture `data` (none: a packet without data) over periods from .. to.
  std::pair<LONGLONG, LONGLONG> Send(IBaseComponentImpl& owner, IStreamPacketAllocator* video,
                                     FrameRate rate, int64_t from, int64_t to, BYTE* data,
                                     LONG length, const LONG (&streams)[2], Stream4Gate& gate);

  std::vector<BYTE> picture_;
  VideoFormatBlock format_{};
  int64_t from_ = -1;  // the media start of the first frame kept; -1 while none is
  int64_t next_ = -1;  // the media stop of the last frame delivered; -1 while none was
};

// Delivers a frame's packet on the two streams in the board's order, then on stream 4
// when the gate admits it with `waiting` frames behind it.
void DeliverFrame(IBaseComponentImpl& owner, IStreamPacket* packet, const LONG (&streams)[2],
                  LONG waiting, Stream4Gate& gate);

// Stream 4 gets every frame while fewer than 3 wait in the driver, with 3 to 5
// waiting only a frame 3 or more indexes after the last it got, with 6 or more
// one 8 or more after.
class Stream4Gate {
 public:
  bool Admit(int64_t media, long waiting);
  void Reset() { last_ = 0; }

 private:
  int64_t last_ = 0;
};

}  // namespace boardctl
