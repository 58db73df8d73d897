#include "board_control/video_delivery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "board_control/board_requests.h"
#include "board_control/stream_formats.h"
#include "com/runtime.h"
#include "framework/debug_message.h"
#include "media_files/stop_deadline.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace boardctl {
namespace {

// `pool` activated with `count` packets of `size` bytes. False, after the owner's debug line
// that names it, when it is missing or refuses.
bool ActivatePool(IBaseComponentImpl& owner, IStreamPacketAllocator* pool, LONG count, LONG size,
                  const char* name) {
  if (!pool) {
    owner.DebugMessage("%s == NULL\n", name);
    return false;
  }
  if (pool->Activate(count, size) != S_OK) {
    owner.DebugMessage("%s FAILED\n", name);
    return false;
  }
  return true;
}

bool ActivateVideoPool(IBaseComponentImpl& owner, IStreamPacketAllocator* video) {
  return ActivatePool(owner, video, 4, 0, "VideoPacketAllocator");
}

}  // namespace

void FillVideoPacket(IStreamPacket* packet, const BufferDescriptor& descriptor, FrameRate rate,
                     int64_t frame, int64_t dropped) {
  LONGLONG mediaStart = frame - dropped, mediaStop = frame + 1;
  LONGLONG start = FramesToUnits(rate, mediaStart), stop = FramesToUnits(rate, mediaStop);
  packet->put_OriginalStreamId(0);
  packet->put_ActualDataLength(LONG(descriptor.dataLength));
  packet->put_Pointer(reinterpret_cast<BYTE*>(uintptr_t(descriptor.dataAddress)));
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&mediaStart, &mediaStop);
  packet->put_DiscontinuityFlag(frame == 0);
  packet->put_SyncPointFlag(1);
  packet->put_PreRollFlag(0);
  const int32_t width = int32_t(descriptor.width), height = int32_t(descriptor.height);
  VideoFormatBlock format = MakeVideoFormat(width, height);
  format.interlaceFlags = height > 288 ? 1 : 0;
  packet->put_Format(reinterpret_cast<BYTE*>(&format), sizeof format);
}

bool BeginCaptureRun(IBaseComponentImpl& owner, IStreamPacketAllocator* video,
                     const RunSound& sound, std::atomic<bool>& running,
                     const std::function<void()>& stopCapture) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (ActivateVideoPool(owner, video)) return true;
  CoUninitialize();
  stopCapture();
  sound.path.Stop();
  DeactivateSoundPool(sound.channels, sound.count, sound.pool);
  running = false;
  return false;
}

void EndCaptureRun(IBaseComponentImpl& owner, AudioChannel* channels, size_t count,
                   IStreamPacketAllocator* video, IStreamPacketAllocator* audio,
                   std::atomic<bool>& running) {
  int64_t lost = 0;
  for (size_t i = 0; i < count; ++i) lost = std::max(lost, channels[i].Lost());
  if (lost > 0) {
    char text[512];  // room for any double
    std::snprintf(text, sizeof text,
                  "%.2f s of sound lost: the board wrote over it before it was taken (the "
                  "machine did not keep up); silence is in its place",
                  double(lost) / double(kAudioRate));
    owner.LogEvent(std::u16string(text, text + std::strlen(text)), ELT_WARNING, ELP_HIGH, S_OK, 0);
  }
  DeactivateCapturePools(channels, count, video, audio);
  CoUninitialize();
  running = false;
}

void DeliverFrame(IBaseComponentImpl& owner, IStreamPacket* packet, const LONG (&streams)[2],
                  LONG waiting, Stream4Gate& gate) {
  for (LONG stream : streams) {
    packet->put_OriginalStreamId(stream);
    owner.Deliver(packet);
  }
  LONGLONG media = 0, mediaStop = 0;
  packet->get_MediaTime(&media, &mediaStop);
  if (!gate.Admit(media, waiting)) return;
  packet->put_OriginalStreamId(4);
  owner.Deliver(packet);
}

bool ActivateSoundPool(IBaseComponentImpl& owner, IStreamPacketAllocator* audio) {
  return ActivatePool(owner, audio, 320, 8192, "AudioPacketAllocator");
}

bool ActivateCapturePools(IBaseComponentImpl& owner, IStreamPacketAllocator* video,
                          IStreamPacketAllocator* audio) {
  if (!ActivateVideoPool(owner, video)) return false;
  if (ActivateSoundPool(owner, audio)) return true;
  // Left active, the video pool would refuse the next run's activation.
  video->Inactivate();
  return false;
}

void DeactivateSoundPool(AudioChannel* channels, size_t count, IStreamPacketAllocator* audio) {
  for (size_t i = 0; i < count; ++i) channels[i].ReleaseQueued();
  audio->Inactivate();
}

void DeactivateCapturePools(AudioChannel* channels, size_t count, IStreamPacketAllocator* video,
                            IStreamPacketAllocator* audio) {
  DeactivateSoundPool(channels, count, audio);
  video->Inactivate();
}

namespace {

// The milliseconds left until the stop's deadline (kStopWait from now where none is decided).
DWORD StopWaitLeftMs() {
  const StopClock::time_point now = StopClock::now();
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(media::StopDeadlineFrom(now) - now);
  return DWORD(std::max<int64_t>(left.count(), 0));
}

}  // namespace

void JoinCaptureThread(HANDLE* thread, DWORD reportMs) {
  if (!*thread) return;
  const DWORD wait = std::min(reportMs, StopWaitLeftMs());
  if (WaitForSingleObject(*thread, wait) == WAIT_TIMEOUT) {
    DebugMessage("ERROR: capture thread has not ended after %u ms; waiting for it\n", wait);
    WaitForSingleObject(*thread, INFINITE);
  }
  CloseHandle(*thread);
  *thread = 0;
}

static_assert(kQueuedFramesBudget < media::kStopWait);

namespace {

// The whole periods at `rate` in `span` (none in a negative one).
int64_t PeriodsIn(StopClock::duration span, FrameRate rate) {
  return WholePeriods(rate, std::chrono::duration_cast<std::chrono::nanoseconds>(span).count());
}

// The time of `periods` periods at `rate`.
StopClock::duration PeriodsTime(int64_t periods, FrameRate rate) {
  return std::chrono::nanoseconds(PeriodsToNanoseconds(rate, periods));
}

}  // namespace

// The driver counts the frames completed as of some time during the request: the board's first
// frame started no later than that many periods before the request's end, and less than a period
// earlier than as many before its start. The run starts at the latest of the latter, never so late
// that a frame past the run's periods ends within its time, and within a period of the first
// frame's start once the answers bound it within a period. A starved thread's requests are slow:
// it asks again, a few times at the most.
void RunEnd::Open(HANDLE device, FrameRate rate) {
  constexpr int kAsked = 4;
  const StopClock::duration period = PeriodsTime(1, rate);
  StopClock::time_point start, bound;
  for (int asked = 0; asked < kAsked; ++asked) {
    const StopClock::time_point before = StopClock::now();
    const StopClock::duration completed = PeriodsTime(CompletedPeriods(device), rate);
    const StopClock::time_point after = StopClock::now();
    start = asked ? std::max(start, before - completed) : before - completed;
    bound = asked ? std::min(bound, after - completed) : after - completed;
    if (bound - start < period) break;
  }
  opened_ = start.time_since_epoch().count();
  end_ = kOpen;
  media::StartRun(start);
}

// The driver answers as of some time during the request, which a starved machine can make long:
// the periods taken off count from the request's start. The period under way at the moment is the
// run's (the driver's first frame starts at the first period boundary after the run opened, so a
// run of N periods' time completes N - 1 of them by its moment but for that one), and the run has
// no more periods than whole ones since it opened.
int64_t RunEnd::Close(HANDLE device, FrameRate rate) {
  int64_t open = kOpen;
  if (!end_.compare_exchange_strong(open, kClosing)) return End();
  const StopClock::time_point asked = StopClock::now(), decided = media::StopMoment();
  const StopClock::time_point opened{StopClock::duration(opened_.load())};
  int64_t end = int64_t(CompletedPeriods(device));
  const bool ours = decided >= opened && decided < asked;
  if (ours)
    end = std::min(end - PeriodsIn(asked - decided, rate) + 1, PeriodsIn(decided - opened, rate));
  moment_ = (ours ? decided : asked).time_since_epoch().count();
  end_ = std::max<int64_t>(end, 0);
  return End();
}

int64_t RunEnd::End() const {
  int64_t end;
  while ((end = end_) == kClosing) std::this_thread::yield();  // for one driver request
  return end;
}

int64_t RunEnd::Last(FrameRate rate) const {
  const int64_t end = End();
  if (end != kOpen) return end;
  // A stop decided, its moment come, while the thread runs ahead of its request (a starved
  // process resumed past it): no period past its moment. A moment still to come limits nothing
  // yet: a fast clock's frames come sooner than their periods.
  const StopClock::time_point decided = media::StopMoment();
  const StopClock::time_point opened{StopClock::duration(opened_.load())};
  if (decided < opened || decided > StopClock::now()) return std::numeric_limits<int64_t>::max();
  return PeriodsIn(decided - opened, rate);
}

StopClock::time_point RunEnd::Moment() const {
  return StopClock::time_point(StopClock::duration(moment_.load()));
}

StopClock::time_point RunEnd::LastFrameDue(FrameRate rate) const {
  return Moment() + PeriodsTime(2, rate);
}

void DeliverQueuedFrames(const std::function<int64_t(bool deliver)>& pass, int64_t end,
                         StopClock::time_point until, HANDLE notify,
                         StopClock::time_point lastDue) {
  for (;;) {
    const int64_t frame = pass(StopClock::now() < until);
    if (frame >= end) return;
    if (frame >= 0) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(lastDue - StopClock::now());
    if (left.count() <= 0 || WaitForSingleObject(notify, DWORD(left.count())) != WAIT_OBJECT_0)
      return;
  }
}

void AwaitQueuedFrames(HANDLE thread) {
  if (!thread || GetThreadId(thread) == GetCurrentThreadId()) return;
  WaitForSingleObject(thread, StopWaitLeftMs());
}

void HeldFrame::KeepFormat(IStreamPacket* packet) {
  BYTE* format = nullptr;
  packet->get_Format(&format);
  if (format) std::memcpy(&format_, format, sizeof format_);
}

void HeldFrame::Keep(IStreamPacket* packet) {
  BYTE* data = nullptr;
  LONG length = 0;
  LONGLONG start = 0, stop = 0;
  packet->get_Pointer(&data);
  packet->get_ActualDataLength(&length);
  packet->get_MediaTime(&start, &stop);
  picture_.assign(data, data + std::max<LONG>(length, 0));
  KeepFormat(packet);
  if (from_ < 0) from_ = start;
}

void HeldFrame::Delivered(IStreamPacket* packet) {
  LONGLONG start = 0, stop = 0;
  packet->get_MediaTime(&start, &stop);
  KeepFormat(packet);
  next_ = stop;
}

std::pair<LONGLONG, LONGLONG> HeldFrame::Deliver(IBaseComponentImpl& owner,
                                                 IStreamPacketAllocator* video, FrameRate rate,
                                                 int64_t end, const LONG (&streams)[2],
                                                 Stream4Gate& gate) {
  const bool held = from_ >= 0;
  const int64_t from = held ? from_ : next_;
  if (from < 0) return {0, 0};
  from_ = -1;
  return held ? Send(owner, video, rate, from, end, picture_.data(), LONG(picture_.size()), streams,
                     gate)
              : Send(owner, video, rate, from, end, nullptr, 0, streams, gate);
}

HeldFrame::Drops HeldFrame::DeliverDrops(IBaseComponentImpl& owner, IStreamPacketAllocator* video,
                                         FrameRate rate, const LONG (&streams)[2],
                                         Stream4Gate& gate, HANDLE device, const RunEnd& run,
                                         DropsAhead& ahead) {
  if (next_ < 0 || from_ >= 0) return {};
  const uint32_t dropped = DropsBeforeNextFrame(device);
  if (dropped <= ahead.ahead_) return {};
  const int64_t periods = std::min<int64_t>(dropped - ahead.ahead_, run.Last(rate) - next_);
  if (periods <= 0) return {};
  const int64_t from = next_;
  const auto [start, stop] =
      Send(owner, video, rate, from, from + periods, nullptr, 0, streams, gate);
  if (!stop) return {};
  ahead.ahead_ += uint32_t(periods);
  next_ = from + periods;
  return {periods, start, stop};
}

std::pair<LONGLONG, LONGLONG> HeldFrame::Send(IBaseComponentImpl& owner,
                                              IStreamPacketAllocator* video, FrameRate rate,
                                              int64_t from, int64_t to, BYTE* data, LONG length,
                                              const LONG (&streams)[2], Stream4Gate& gate) {
  IStreamPacket* packet = nullptr;
  if (to <= from || video->GetPacket(&packet) != S_OK || !packet) return {0, 0};
  LONGLONG mediaStart = from, mediaStop = to;
  LONGLONG start = FramesToUnits(rate, mediaStart), stop = FramesToUnits(rate, mediaStop);
  packet->put_ActualDataLength(length);
  packet->put_Pointer(data);
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&mediaStart, &mediaStop);
  packet->put_DiscontinuityFlag(mediaStart == 0);
  packet->put_SyncPointFlag(1);
  packet->put_PreRollFlag(0);
  packet->put_Format(reinterpret_cast<BYTE*>(&format_), sizeof format_);
  DeliverFrame(owner, packet, streams, 0, gate);
  packet->Release();
  return {start, stop};
}

bool Stream4Gate::Admit(int64_t media, long waiting) {
  if (media < last_) last_ = media;
  const bool admitted =
      waiting < 3 || (waiting <= 5 && media - last_ > 2) || (waiting >= 6 && media - last_ > 7);
  if (admitted) last_ = media;
  return admitted;
}

}  // namespace boardctl
