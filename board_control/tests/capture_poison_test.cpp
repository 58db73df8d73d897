// The capture thread on a board that poisons every video buffer the driver takes
// back: downstream reads a frame, uncopied, only while Receive runs, and the frame
// is gone from its buffer before the next one arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "board_control/tests/device_control_fixture.h"
#include "board_control/tests/packet_recorder.h"
#include "com/ptr.h"

namespace {

using kr4test::ReceivedPacket;

// True when any 32-bit word of the frame holds the board's poison marker.
bool AnyPoison(const BYTE* frame, LONG length) {
  const auto* words = reinterpret_cast<const uint32_t*>(frame);
  for (LONG i = 0; i < length / 4; ++i)
    if (words[i] == board::kPoisonWord) return true;
  return false;
}

bool AllPoison(const BYTE* frame, LONG length) {
  const auto* words = reinterpret_cast<const uint32_t*>(frame);
  for (LONG i = 0; i < length / 4; ++i)
    if (words[i] != board::kPoisonWord) return false;
  return true;
}

// What the watcher saw of one video delivery inside Receive.
struct Sighting {
  LONG stream;
  LONGLONG media;
  const BYTE* pointer;
  LONG length;
  bool poisonOnEntry, poisonOnExit;
  bool previousFramePoisoned;  // the frame delivered before this one, seen from here
};

// Records every packet (the burnt-in code read inside Receive) and checks, on entry and
// on exit, that the frame in hand is whole and that the previous frame's buffer already
// holds the marker.
class CPoisonWatcher : public kr4test::CPacketRecorder {
 public:
  HRESULT ProcessPacket(LONG stream, IStreamPacket* packet) override {
    if (stream == 2) return CPacketRecorder::ProcessPacket(stream, packet);
    Sighting s{stream, 0, nullptr, 0, false, false, true};
    LONGLONG mediaStop = 0;
    packet->get_MediaTime(&s.media, &mediaStop);
    BYTE* pointer = nullptr;
    packet->get_Pointer(&pointer);
    s.pointer = pointer;
    packet->get_ActualDataLength(&s.length);
    s.poisonOnEntry = AnyPoison(s.pointer, s.length);
    if (const std::optional<Sighting> last = Last(); last && last->media != s.media)
      s.previousFramePoisoned = AllPoison(last->pointer, last->length);
    const HRESULT hr = CPacketRecorder::ProcessPacket(stream, packet);
    s.poisonOnExit = AnyPoison(s.pointer, s.length);
    std::lock_guard<std::mutex> guard(lock_);
    sightings_.push_back(s);
    return hr;
  }

  std::vector<Sighting> Sightings() {
    std::lock_guard<std::mutex> guard(lock_);
    return sightings_;
  }

 private:
  std::optional<Sighting> Last() {
    std::lock_guard<std::mutex> guard(lock_);
    if (sightings_.empty()) return std::nullopt;
    return sightings_.back();
  }

  std::mutex lock_;
  std::vector<Sighting> sightings_;  // appended only on the capture thread
};

class CapturePoisonTest : public kr4test::DeviceControlTest,
                          public ::testing::WithParamInterface<int> {
 protected:
  ~CapturePoisonTest() override {
    control_->UnInitialize(nullptr);
    if (watcher_) static_cast<IBaseComponent*>(watcher_)->Release();
  }

  void Open() {
    RegisterLibrary();
    board::BoardSettings settings;
    settings.type = GetParam();
    settings.poison = true;
    StartBoard(settings);
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
    ASSERT_EQ(HardwareStatus(), 1);
    watcher_ = new Kr4ComObject<CPoisonWatcher>();
    static_cast<IBaseComponent*>(watcher_)->AddRef();
    for (LONG stream : {7, 0, 4, 2}) ASSERT_EQ(control_->Connect(stream, watcher_, stream), S_OK);
    Kr4ComPtr<IKalemReferenceClock> clock;
    ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(
                  IID_IKalemReferenceClock, reinterpret_cast<void**>(&clock)),
              S_OK);
    clock->put_Rate(0, 1);
  }

  // Steps the board one frame at a time, each time until stream 7 has it.
  void Capture(size_t frames) {
    ASSERT_EQ(control_->Start(0, nullptr), S_OK);
    ASSERT_TRUE(Within([&] {
      Board().stepFrames(1);
      return Board().framesWritten() > 0;
    }));
    for (size_t total = 1; total <= frames; ++total) {
      Board().stepFrames(1);
      ASSERT_TRUE(Within([&] { return watcher_->Count(7) >= total; })) << "frame " << total;
    }
    ASSERT_EQ(control_->Stop(0, nullptr), S_OK);
    ASSERT_TRUE(Within([&] { return !control_->CaptureRunning(); }));
  }

  template <class Done>
  static bool Within(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  CPoisonWatcher* watcher_ = nullptr;
};

// Each frame reaches streams 7, 0 and 4 whole, with the code the board burnt into it,
// and stays whole until the last Receive of it has returned; by the next frame's
// first Receive its buffer holds only the marker, so nothing downstream could still
// have read it. After the run, every buffer a frame was delivered in is poisoned.
TEST_P(CapturePoisonTest, FramesAreReadInPlaceOnlyWhileReceiveRuns) {
  Open();
  constexpr size_t kFrames = 40;
  Capture(kFrames);

  const std::vector<ReceivedPacket> frames = watcher_->Packets(7);
  ASSERT_EQ(frames.size(), kFrames);
  for (size_t f = 0; f < kFrames; ++f) EXPECT_EQ(frames[f].frameCode, f) << "frame " << f;
  const std::vector<Sighting> seen = watcher_->Sightings();
  ASSERT_EQ(seen.size(), 3 * kFrames);
  std::map<const BYTE*, LONGLONG> lastFrameIn;
  for (size_t i = 0; i < seen.size(); ++i) {
    const Sighting& s = seen[i];
    EXPECT_EQ(s.media, LONGLONG(i / 3)) << i;
    EXPECT_EQ(s.pointer, frames[i / 3].pointer)
        << "delivery " << i << " points into the driver's buffer";
    EXPECT_FALSE(s.poisonOnEntry) << "frame " << s.media << " on stream " << s.stream;
    EXPECT_FALSE(s.poisonOnExit) << "frame " << s.media << " on stream " << s.stream;
    EXPECT_TRUE(s.previousFramePoisoned) << "frame " << s.media - 1 << " outlived its deliveries";
    lastFrameIn[s.pointer] = s.media;
  }
  EXPECT_GT(lastFrameIn.size(), 2u) << "the driver's buffers circulate";
  for (const auto& [pointer, media] : lastFrameIn)
    EXPECT_TRUE(AllPoison(pointer, frames[media].length)) << "buffer of frame " << media;
  EXPECT_GE(Board().buffersPoisoned(), kFrames);
}

INSTANTIATE_TEST_SUITE_P(BoardTypes, CapturePoisonTest, ::testing::Values(1, 3),
                         [](const auto& info) { return "type_" + std::to_string(info.param); });

}  // namespace
