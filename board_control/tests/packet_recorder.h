// A downstream component that notes every packet it receives: its stream, times,
// flags and, while Receive runs, what it points at (the frame's burnt-in code,
// the PCM bytes); it can stall the capture thread that delivers to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/internal/video_source.h"
#include "board_control/stream_formats.h"
#include "board_control/tests/control_on_board.h"
#include "board_control/video_delivery.h"
#include "com/object.h"
#include "framework/base_component_impl.h"
#include "media_files/board_layout.h"
#include "win32/debug.h"
#include "win32/sync.h"

namespace kr4test {

struct ReceivedPacket {
  LONG stream;
  LONGLONG start, stop, mediaStart, mediaStop;
  LONG length;
  LONG discontinuity;
  const BYTE* pointer;
  int32_t height;
  uint32_t interlaceFlags;
  uint32_t frameCode;  // video: the code burnt into the frame
};

class CPacketRecorder : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CPacketRecorder)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }

  HRESULT ProcessPacket(LONG stream, IStreamPacket* packet) override {
    WhileStalled(stream);
    ReceivedPacket r{stream, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0};
    packet->get_Time(&r.start, &r.stop);
    packet->get_MediaTime(&r.mediaStart, &r.mediaStop);
    packet->get_ActualDataLength(&r.length);
    packet->get_DiscontinuityFlag(&r.discontinuity);
    BYTE* pointer = nullptr;
    packet->get_Pointer(&pointer);
    r.pointer = pointer;
    std::lock_guard<std::mutex> guard(lock_);
    if (stream == 2) {
      const auto* samples = reinterpret_cast<const int16_t*>(pointer);
      pcm_.insert(pcm_.end(), samples, samples + r.length / 2);
    } else {
      boardctl::VideoFormatBlock format{};
      BYTE* block = nullptr;
      packet->get_Format(&block);
      if (block) std::memcpy(&format, block, sizeof format);
      r.height = format.bitmap.height;
      r.interlaceFlags = format.interlaceFlags;
      // A packet without data stands for dropped periods: it has no picture to read.
      if (stream == 7 && pointer) r.frameCode = FrameCode(pointer, format.bitmap.width, r.height);
    }
    packets_.push_back(r);
    return S_OK;
  }

  std::vector<ReceivedPacket> Packets(LONG stream) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ReceivedPacket> kept;
    for (const ReceivedPacket& p : packets_)
      if (p.stream == stream) kept.push_back(p);
    return kept;
  }
  size_t Count(LONG stream) { return Packets(stream).size(); }

  // The next packet of `stream` is held in Receive until Unstall: a consumer that stalls the
  // capture thread, which keeps the device control's mutexes meanwhile.
  void StallOn(LONG stream) {
    std::lock_guard<std::mutex> guard(stallLock_);
    stallStream_ = stream;
    stalled_ = false;
  }
  bool WaitStalled() {
    std::unique_lock<std::mutex> lock(stallLock_);
    return stallChanged_.wait_for(lock, std::chrono::minutes(2), [this] { return stalled_; });
  }
  void Unstall() {
    std::lock_guard<std::mutex> guard(stallLock_);
    stallStream_ = -1;
    stallChanged_.notify_all();
  }
  std::vector<int16_t> Pcm() {
    std::lock_guard<std::mutex> guard(lock_);
    return pcm_;
  }

 private:
  static uint32_t FrameCode(const BYTE* frame, int width, int height) {
    std::vector<uint8_t> y(size_t(width) * height), cb(y.size() / 2), cr(y.size() / 2);
    media::UnpackBoardLayout(frame, width, height, media::BoardFieldsApart(height), y.data(),
                             cb.data(), cr.data());
    return board::readFrameCode(y.data(), width);
  }

  void WhileStalled(LONG stream) {
    std::unique_lock<std::mutex> lock(stallLock_);
    if (stream != stallStream_) return;
    stalled_ = true;
    stallChanged_.notify_all();
    stallChanged_.wait(lock, [&] { return stallStream_ != stream; });
  }

  std::mutex stallLock_;
  std::condition_variable stallChanged_;
  LONG stallStream_ = -1;
  bool stalled_ = false;
  std::mutex lock_;
  std::vector<ReceivedPacket> packets_;
  std::vector<int16_t> pcm_;
};

// Closes the device control (`close`: UnInitialize, or the last Release) on a thread of its
// own while the recorder holds its capture thread stalled past the report interval: the close
// reports the thread once and waits, the board still open, until the thread is let go.
inline void ExpectCloseWaitsForTheStalledThread(CPacketRecorder& recorder, DWORD reportMs,
                                                const std::function<void()>& close,
                                                const std::function<bool()>& boardOpen) {
  Kr4DebugCapture debug;
  const std::string report =
      "capture thread has not ended after " + std::to_string(reportMs) + " ms";
  auto reports = [&] {
    const std::string text = debug.Text();
    size_t count = 0;
    for (size_t at = text.find(report); at != std::string::npos; at = text.find(report, at + 1))
      ++count;
    return count;
  };
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    close();
    closed = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (reports() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Well past the interval: the close is still waiting, once reported, the board open.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * reportMs));
  EXPECT_EQ(reports(), 1u) << debug.Text();
  EXPECT_FALSE(closed);
  EXPECT_TRUE(boardOpen());
  recorder.Unstall();
  closer.join();
  EXPECT_EQ(reports(), 1u) << debug.Text();
}

// Stops the device control on a thread of its own while the recorder holds its capture thread in
// a pass: once the stop has asked the thread to end (`exitEvent`, auto-reset, is set) while the
// pass still holds the mutexes, the pass is held `hold` longer (a starved consumer's), then let
// go. Returns when the stop has returned, with the time the stop took.
inline std::chrono::steady_clock::duration StopWhileHeld(CPacketRecorder& recorder,
                                                         IBaseComponent* control, HANDLE exitEvent,
                                                         std::chrono::milliseconds hold) {
  std::chrono::steady_clock::duration took{};
  std::thread stopper([&] {
    const auto called = std::chrono::steady_clock::now();
    control->Stop(0, nullptr);
    took = std::chrono::steady_clock::now() - called;
  });
  const bool asked = WaitUntil([&] {
    if (WaitForSingleObject(exitEvent, 0) != WAIT_OBJECT_0) return false;
    SetEvent(exitEvent);
    return true;
  });
  std::this_thread::sleep_for(hold);
  recorder.Unstall();
  stopper.join();
  EXPECT_TRUE(asked) << "the stop waited for the pass before asking the thread to end";
  return took;
}

// The stop of StopWhileHeld, with the `waiting` frames `stepWaiting` makes queued behind the pass
// and no hold: once the pass is let go the thread delivers the frames queued (captured before the
// stop) and ends, and the stop returns only after that, so that what follows it stops after
// their delivery. Each frame comes on its own while the drain's budget lasts, which a stop that
// returned within it shows; a starved process (the thread or this one) may spend the budget
// first, and the frames past it come as the last one, spanning to the run's end: either way every
// period queued has its picture.
inline void ExpectStopDeliversTheQueuedFramesAndEndsCapture(
    CPacketRecorder& recorder, IBaseComponent* control, HANDLE exitEvent,
    const std::function<void()>& stepWaiting, size_t waiting,
    const std::function<bool()>& running) {
  const size_t delivered = recorder.Count(7) + 1;  // with the one held
  stepWaiting();
  const auto took = StopWhileHeld(recorder, control, exitEvent, {});
  EXPECT_FALSE(running()) << "the stop returned before the capture thread ended";
  const std::vector<ReceivedPacket> frames = recorder.Packets(7);
  std::string spans;
  for (const ReceivedPacket& p : frames)
    spans += " [" + std::to_string(p.mediaStart) + "," + std::to_string(p.mediaStop) +
             (p.pointer ? ")" : ") without data");
  ASSERT_GT(frames.size(), delivered) << "frames:" << spans;
  ASSERT_LE(frames.size(), delivered + waiting) << "frames:" << spans;
  if (took < boardctl::kQueuedFramesBudget) {
    EXPECT_EQ(frames.size(), delivered + waiting) << "within the budget, frames:" << spans;
  }
  for (size_t i = delivered; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].mediaStart, frames[i - 1].mediaStop) << "frames:" << spans;
    EXPECT_NE(frames[i].pointer, nullptr) << "frames:" << spans;
  }
  EXPECT_EQ(frames.back().mediaStop, frames[delivered - 1].mediaStop + LONGLONG(waiting))
      << "frames:" << spans;
}

}  // namespace kr4test
