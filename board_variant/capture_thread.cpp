// The capture thread: per driver notification it takes the filled frames,
// delivers them without copying on streams 0, 7 and (thinned while capture
// falls behind) 4, converts the audio that came with them for stream 2, and
// restarts capture five notifications after a watched setting changed.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "board_control/board_requests.h"
#include "board_variant/kr4t9_device_control.h"
#include "win32/sync.h"

namespace {

constexpr DWORD kNotificationWaitMs = 100;
constexpr int kResyncAfter = 5;
constexpr int kAudioBuffersPerPass = 5;
// The codec sets the level: samples pass at 0 dB.
constexpr boardctl::AudioGains kUnity{32768, 32768};

// The board's grouped 4:2:2 lines come with Cr before Cb below 704 pixels: exchange the
// 8-byte halves of each group's chroma back.
void SwapChroma(uint8_t* picture, size_t bytes) {
  for (size_t group = 0; group + 32 <= bytes; group += 32) {
    uint8_t cb[8];
    std::memcpy(cb, picture + group + 16, 8);
    std::memmove(picture + group + 16, picture + group + 24, 8);
    std::memcpy(picture + group + 24, cb, 8);
  }
}

}  // namespace

struct CKr4t9DeviceControl::CaptureRun {
  // Input standard, input, width, height and output mode at the previous wake.
  std::array<LONG, 5> settings{};
  bool seen = false;
  int countdown = -1;
  boardctl::Stream4Gate stream4;
  LONGLONG lastStop = -1;
  LONGLONG lastFrame = -1;   // the number of the frame the last pass delivered
  boardctl::HeldFrame held;  // the drain's, past its budget, or the run's last drops
};

void CKr4t9DeviceControl::EncodingThread() {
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
      // No frame completed, but periods may have ended without one (pictures a starved
      // machine did not draw in time).
      DropsPass(run);
      continue;
    }
    if (woken != WAIT_OBJECT_0 + 1) break;
    Wake(run);
    ++m_llWakesHandled;
  }
  const LONGLONG end = m_RunEnd.Close(m_hDevice, Rate());
  boardctl::DeliverQueuedFrames(
      [&](bool deliver) {
        LONG backlog = 1;
        run.lastFrame = -1;
        CapturePass(run, &backlog, deliver);
        return run.lastFrame;
      },
      end, m_RunEnd.Moment() + boardctl::kQueuedFramesBudget, m_hNotifyEvent,
      m_RunEnd.LastFrameDue(Rate()));
  EndRun(run, end);
}

void CKr4t9DeviceControl::EndRun(CaptureRun& run, LONGLONG end) {
  ResetEvent(m_hExitEvent);
  m_SoundPath.Stop();
  {
    // The periods no frame taken carries are the run's drops; none after its end is the run's.
    // The sound goes to that end, and a frame the drain held (else the drops after the last
    // frame delivered) spans the periods up to it.
    CBothMutexes lock(*this);
    m_llFrameCounter = end;
    DeliverSound();
    const LONGLONG stop =
        run.held.Deliver(*this, VideoPacketAllocator, Rate(), end, {0, 7}, run.stream4).second;
    if (stop && m_pClock) m_pClock->put_Time(stop);
  }
  StopCapture();
  boardctl::EndCaptureRun(*this, m_AudioChannels, std::size(m_AudioChannels), VideoPacketAllocator,
                          AudioPacketAllocator, m_bCaptureRunning);
}

void CKr4t9DeviceControl::Wake(CaptureRun& run) {
  std::array<LONG, 5> settings;
  {
    std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
    settings = {m_Settings.InputStandard(), m_Settings.videoInput[0], m_Settings.Width(),
                m_Settings.Height(), m_Settings.OutputMode()};
  }
  if (run.seen && settings != run.settings) {
    run.countdown = kResyncAfter;
  } else if (run.countdown > 0 && --run.countdown == 0) {
    m_bResync = true;
    run.countdown = -1;
  }
  run.settings = settings;
  run.seen = true;
  if (m_bResync.exchange(false)) Resynchronise(run);

  LONG passes = 1;
  for (LONG pass = 0; pass < passes; ++pass) {
    LONG backlog = 1;
    const HRESULT hr = CapturePass(run, &backlog);
    if (pass == 0) passes = 1 + std::min<LONG>(backlog, 3);
    if (WaitForSingleObject(m_hExitEvent, 0) == WAIT_OBJECT_0) {
      SetEvent(m_hExitEvent);  // auto-reset: the loop's wait sees it again
      return;
    }
    if (FAILED(hr)) return;
  }
}

// Under both mutexes like a pass, so that their holders never see the counters, the
// audio channels or the driver's buffers halfway through a restart.
void CKr4t9DeviceControl::Resynchronise(CaptureRun& run) {
  CBothMutexes lock(*this);
  StopCapture();
  ResetCounters();
  StartCapture();
  run.stream4.Reset();
  run.held.Restart();
}

HRESULT CKr4t9DeviceControl::CapturePass(CaptureRun& run, LONG* backlog, bool deliver) {
  CBothMutexes lock(*this);
  IStreamPacket* packet = nullptr;
  HRESULT hr = GetVideoPacket(&packet, backlog);
  bool ours = true;  // a frame past the run's end is not delivered, nor is its sound
  if (packet) {
    LONGLONG start = 0;
    packet->get_MediaTime(&start, &run.lastFrame);
    ours = m_RunEnd.Holds(run.lastFrame, Rate());
    if (ours && deliver) {
      boardctl::DeliverFrame(*this, packet, {0, 7}, *backlog, run.stream4);
      run.held.Delivered(packet);
      packet->get_Time(&start, &run.lastStop);
    } else if (ours) {
      run.held.Keep(packet);
    }
    ReleaseVideoPacket(packet);
  } else if (deliver) {
    DeliverDrops(run);
  }
  if (ours) {
    const HRESULT sound = DeliverSound();
    if (SUCCEEDED(hr)) hr = sound;
  }
  if (run.lastStop != -1 && m_pClock) m_pClock->put_Time(run.lastStop);
  return hr;
}

void CKr4t9DeviceControl::DropsPass(CaptureRun& run) {
  CBothMutexes lock(*this);
  if (DeliverDrops(run) == 0) return;
  DeliverSound();
  if (run.lastStop != -1 && m_pClock) m_pClock->put_Time(run.lastStop);
}

int64_t CKr4t9DeviceControl::DeliverDrops(CaptureRun& run) {
  const boardctl::HeldFrame::Drops drops = run.held.DeliverDrops(
      *this, VideoPacketAllocator, Rate(), {0, 7}, run.stream4, m_hDevice, m_RunEnd, m_DropsAhead);
  m_llFrameCounter += drops.periods;
  if (drops.stop) run.lastStop = drops.stop;
  return drops.periods;
}

HRESULT CKr4t9DeviceControl::DeliverSound() {
  return m_SoundPath.Deliver(*this, m_AudioChannels, std::size(m_AudioChannels), m_llFrameCounter,
                             Rate());
}

HRESULT CKr4t9DeviceControl::GetVideoPacket(IStreamPacket** packet, LONG* backlog) {
  *backlog = 1;
  *packet = nullptr;
  BufferDescriptor* descriptor = nullptr;
  if (::TakeVideoBuffer(m_hDevice, &m_VideoDescriptor, &descriptor) != S_OK) return S_OK;
  *backlog = LONG(descriptor->backlog);
  const uint32_t dropped = m_DropsAhead.Carried(descriptor->dropped);
  m_llFrameCounter += LONGLONG(dropped) + 1;
  if (VideoPacketAllocator->GetPacket(packet) != S_OK || !*packet) {
    *packet = nullptr;
    ::ReturnVideoBuffer(m_hDevice, m_VideoDescriptor);
    return E_FAIL;
  }
  const LONGLONG frame = LONGLONG(uint32_t(descriptor->frameNumber - 1));
  boardctl::FillVideoPacket(*packet, *descriptor, Rate(), frame, dropped);
  // The picture as delivered, not the mirror, bounds the fix-ups: the two differ for the
  // wakes between a size change and the restart.
  const size_t width = descriptor->width, height = descriptor->height;
  const size_t line = 2 * width;
  if (descriptor->dataLength < line * height) return S_OK;
  auto* picture = reinterpret_cast<uint8_t*>(uintptr_t(descriptor->dataAddress));
  // The last line of the second field is not captured: repeat the first field's.
  if (height > 288)
    std::memcpy(picture + line * (height - 1), picture + width * (height - 2), line);
  if (width < 704) SwapChroma(picture, line * height);
  return S_OK;
}

void CKr4t9DeviceControl::ReleaseVideoPacket(IStreamPacket* packet) {
  if (!packet) return;
  packet->Release();
  ::ReturnVideoBuffer(m_hDevice, m_VideoDescriptor);
}

void CKr4t9DeviceControl::ResetCounters() {
  std::lock_guard<std::mutex> sound(m_SoundPath.Lock());
  if (DeviceOpen()) DiscardQueuedBuffers(m_hDevice, &m_VideoDescriptor, &m_AudioDescriptor);
  m_llFrameCounter = 0;
  m_DropsAhead.Reset();
  for (boardctl::AudioChannel& channel : m_AudioChannels) {
    channel.Reset();
    channel.ZeroPosition();
  }
}

HRESULT CKr4t9DeviceControl::ProcessAudioBuffers() {
  HRESULT hr = S_OK;
  for (int round = 0; round < kAudioBuffersPerPass; ++round) {
    boardctl::TakeSound(m_hDevice, &m_AudioDescriptor, m_RunEnd.End(), m_AudioChannels[0],
                        AudioPacketAllocator, Rate(), kUnity, *this, &hr);
  }
  return hr;
}
