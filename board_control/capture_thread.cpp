// The capture thread: per notification of the driver it takes the filled
// frames, delivers them without copying on streams 7, 0 and (thinned while
// capture falls behind) 4, advances the reference clock, and delivers on
// stream 2 the audio that came with them, which the run's sound path takes
// meanwhile however long the pictures' delivery lasts.
#include <algorithm>
#include <array>
#include <mutex>

#include "board_control/board_requests.h"
#include "board_control/device_control.h"
#include "board_control/stream_formats.h"
#include "board_control/video_delivery.h"
#include "framework/debug_message.h"
#include "win32/sync.h"

namespace {

constexpr DWORD kNotificationWaitMs = 100;
// Notifications let go by after a settings change before capture restarts.
constexpr int kRestartAfter = 2;

}  // namespace

struct CKR4DeviceControl::CaptureRun {
  // Input, standard, width and height at the previous notification.
  std::array<LONG, 4> settings{};
  bool seen = false;
  int restartCountdown = -1;
  boardctl::Stream4Gate stream4;
  boardctl::HeldFrame held;  // the drain's, past its budget, or the run's last drops
};

void CKR4DeviceControl::EncodingThread() {
  // The start request started the capture, so its periods count from there.
  if (!boardctl::BeginCaptureRun(
          *this, VideoPacketAllocator,
          {m_SoundPath, m_AudioChannels, std::size(m_AudioChannels), AudioPacketAllocator},
          m_bCaptureRunning, [this] {
            CBothMutexes lock(*this);
            StopCapture();
          }))
    return;
  CaptureRun run;
  // The exit request comes first: a wait that finds both signalled ends the thread, even when
  // a slow consumer keeps the next notification always waiting.
  const HANDLE events[2] = {m_hExitEvent, m_hNotifyEvent};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, kNotificationWaitMs);
    if (woken == WAIT_TIMEOUT) {
      ::DebugMessage("TIMEOUT\n");
      // No frame completed, but periods may have ended without one (pictures a starved
      // machine did not draw in time).
      if (run.restartCountdown < 0) DropsPass(run);
    } else if (woken == WAIT_OBJECT_0 + 1) {
      Notification(run);
    } else {
      break;
    }
  }
  const LONGLONG end = m_RunEnd.Close(m_hDevice, Rate());
  boardctl::DeliverQueuedFrames(
      [&](bool deliver) {
        LONG waiting = 1;
        return CapturePass(run, &waiting, deliver);
      },
      end, m_RunEnd.Moment() + boardctl::kQueuedFramesBudget, m_hNotifyEvent,
      m_RunEnd.LastFrameDue(Rate()));
  EndRun(run, end);
}

void CKR4DeviceControl::EndRun(CaptureRun& run, LONGLONG end) {
  ::DebugMessage("Exit Event in Video Encoder\n");
  ResetEvent(m_hExitEvent);
  m_SoundPath.Stop();
  {
    // The periods no frame taken carries are the run's drops; none after its end is the run's.
    // The sound goes to that end, and a frame the drain held (else the drops after the last
    // frame delivered) spans the periods up to it.
    CBothMutexes lock(*this);
    m_llFrameCounter = end;
    DeliverSound();
    const auto [start, stop] =
        run.held.Deliver(*this, VideoPacketAllocator, Rate(), end, {7, 0}, run.stream4);
    AdvanceClock(start, stop);
  }
  StopCapture();
  boardctl::EndCaptureRun(*this, m_AudioChannels, std::size(m_AudioChannels), VideoPacketAllocator,
                          AudioPacketAllocator, m_bCaptureRunning);
}

void CKR4DeviceControl::Notification(CaptureRun& run) {
  std::array<LONG, 4> settings;
  {
    CBothMutexes lock(*this);
    settings = {m_VideoSettings[0], m_VideoSettings[1], m_VideoSettings[3], m_VideoSettings[4]};
  }
  if (run.seen && settings != run.settings) run.restartCountdown = kRestartAfter;
  run.settings = settings;
  run.seen = true;
  if (run.restartCountdown > 0) {
    --run.restartCountdown;
    return;
  }
  if (run.restartCountdown == 0) {
    StopCapture();
    ResetCounters();
    StartCapture();
    run.stream4.Reset();
    run.held.Restart();
    run.restartCountdown = -1;
  }
  LONG budget = 1;
  for (bool first = true;; first = false) {
    LONG waiting = 1;
    CapturePass(run, &waiting);
    if (first) budget = std::min<LONG>(waiting, 3);
    if (WaitForSingleObject(m_hExitEvent, 0) == WAIT_OBJECT_0) {
      SetEvent(m_hExitEvent);  // auto-reset: the wait for the next notification sees it again
      return;
    }
    if (budget <= 0) return;
    --budget;
  }
}

LONGLONG CKR4DeviceControl::CapturePass(CaptureRun& run, LONG* waiting, bool deliver) {
  CBothMutexes lock(*this);
  IStreamPacket* packet = nullptr;
  GetVideoPacket(&packet, waiting);
  LONGLONG start = 0, stop = 0, frame = -1, mediaStart = 0;
  bool ours = true;  // a frame past the run's end is not delivered, nor is its sound
  if (packet) {
    packet->get_MediaTime(&mediaStart, &frame);
    ours = m_RunEnd.Holds(frame, Rate());
    if (ours && deliver) {
      packet->get_Time(&start, &stop);
      boardctl::DeliverFrame(*this, packet, {7, 0}, *waiting, run.stream4);
      run.held.Delivered(packet);
    } else if (ours) {
      run.held.Keep(packet);
    }
    ReleaseVideoPacket(packet);
  } else if (deliver) {
    const boardctl::HeldFrame::Drops drops = DeliverDrops(run);
    start = drops.start;
    stop = drops.stop;
  }
  if (ours) DeliverSound();
  AdvanceClock(start, stop);
  return frame;
}

void CKR4DeviceControl::DropsPass(CaptureRun& run) {
  CBothMutexes lock(*this);
  const boardctl::HeldFrame::Drops drops = DeliverDrops(run);
  if (drops.periods == 0) return;
  DeliverSound();
  AdvanceClock(drops.start, drops.stop);
}

boardctl::HeldFrame::Drops CKR4DeviceControl::DeliverDrops(CaptureRun& run) {
  const boardctl::HeldFrame::Drops drops = run.held.DeliverDrops(
      *this, VideoPacketAllocator, Rate(), {7, 0}, run.stream4, m_hDevice, m_RunEnd, m_DropsAhead);
  m_llFrameCounter += drops.periods;
  return drops;
}

void CKR4DeviceControl::DeliverSound() {
  m_SoundPath.Deliver(*this, m_AudioChannels, std::size(m_AudioChannels), m_llFrameCounter, Rate());
}

// The first frame of a run (start 0) leaves the clock; a frame after drops moves it by all of
// them, as do drops delivered without a frame. A pass that delivered nothing has start and stop 0.
void CKR4DeviceControl::AdvanceClock(LONGLONG start, LONGLONG stop) {
  if (!m_pKR4RefClock) return;
  LONGLONG time = 0;
  m_pKR4RefClock->get_Time(&time);
  if (start > 0 && stop > 0) time += stop - start;
  m_pKR4RefClock->put_Time(time);
}

HRESULT CKR4DeviceControl::GetVideoPacket(IStreamPacket** packet, LONG* waiting) {
  *waiting = 1;
  *packet = nullptr;
  if (m_VideoSettings[3] != m_lCaptureSize[0] || m_VideoSettings[4] != m_lCaptureSize[1]) {
    m_lCaptureSize[0] = m_VideoSettings[3];
    m_lCaptureSize[1] = m_VideoSettings[4];
    if (!Control(IOCTL_KR4_SET_CAPTURE_SIZE, m_lCaptureSize, sizeof m_lCaptureSize, nullptr, 0))
      return E_FAIL;
  }
  BufferDescriptor* descriptor = nullptr;
  if (TakeVideoBuffer(&descriptor) != S_OK) return E_FAIL;
  *waiting = LONG(descriptor->backlog);
  const uint32_t dropped = m_DropsAhead.Carried(descriptor->dropped);
  m_llFrameCounter += LONGLONG(dropped) + 1;
  if (VideoPacketAllocator->GetPacket(packet) != S_OK || !*packet) {
    *packet = nullptr;
    ReturnVideoBuffer();
    return E_FAIL;
  }
  const LONGLONG frame = LONGLONG(uint32_t(descriptor->frameNumber - 1));
  boardctl::FillVideoPacket(*packet, *descriptor, Rate(), frame, dropped);
  return S_OK;
}

void CKR4DeviceControl::ReleaseVideoPacket(IStreamPacket* packet) {
  if (!packet) return;
  packet->Release();
  ReturnVideoBuffer();
}

void CKR4DeviceControl::ResetCounters() {
  ::DebugMessage("--->>> Reset Counters\n");
  std::lock_guard<std::mutex> sound(m_SoundPath.Lock());
  if (LONG(m_HardwareStatus) == 1)
    DiscardQueuedBuffers(m_hDevice, &m_VideoDescriptor, &m_AudioDescriptor);
  m_llFrameCounter = 0;
  m_DropsAhead.Reset();
  for (boardctl::AudioChannel& channel : m_AudioChannels) {
    channel.Reset();
    channel.ZeroPosition();
  }
}

boardctl::AudioGains CKR4DeviceControl::Gains() const {
  return {m_pVolumeTable[std::clamp<LONG>(m_lVolumeLeft, 0, 255)],
          m_pVolumeTable[std::clamp<LONG>(m_lVolumeRight, 0, 255)]};
}

HRESULT CKR4DeviceControl::ProcessAudioBuffers() {
  HRESULT hr = S_OK;
  for (int taken = 0; taken < 4; ++taken) {
    if (boardctl::TakeSound(m_hDevice, &m_AudioDescriptor, m_RunEnd.End(), m_AudioChannels[0],
                            AudioPacketAllocator, Rate(), Gains(), *this, &hr) != S_OK)
      break;
  }
  return hr;
}

ULONG CKR4DeviceControl::ReleasePacketReference(IStreamPacket* packet) {
  return packet ? packet->Release() : 0;
}
