// The capture thread against the simulated board, stepped frame by frame: what
// reaches streams 7, 0, 4 and 2, the reference clock, and the thread's life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/kr4_registers.h"
#include "board_control/chips/video_input_chip.h"
#include "board_control/tests/device_control_fixture.h"
#include "board_control/tests/packet_recorder.h"
#include "board_control/video_delivery.h"
#include "com/ptr.h"
#include "media_files/stop_deadline.h"
#include "media_files/tests/stop_by_hand.h"
#include "media_files/wav.h"
#include "win32/sync.h"

namespace {

using kr4test::CPacketRecorder;
using kr4test::ReceivedPacket;
using kr4test::WaitUntil;

constexpr LONGLONG kFrameTime = 400000;

// Output of a shell command, and its exit status in *status.
std::string ShellOutput(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  *status = pclose(pipe);
  return out;
}

class CaptureTest : public kr4test::DeviceControlTest {
 protected:
  ~CaptureTest() override {
    control_->UnInitialize(nullptr);
    if (recorder_) static_cast<IBaseComponent*>(recorder_)->Release();
  }

  // Opens the board and records streams 7, 0, 4 and 2 on a stopped clock.
  void Open(board::BoardSettings settings = {}, LONG standard = 0) {
    RegisterLibrary();
    StartBoard(settings);
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
    ASSERT_EQ(HardwareStatus(), 1);
    if (standard) {
      Kr4ComPtr<IVideoInput> decoder;
      ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(
                    IID_IVideoInput, reinterpret_cast<void**>(&decoder)),
                S_OK);
      ASSERT_EQ(decoder->put_Standard(standard), S_OK);
    }
    recorder_ = new Kr4ComObject<CPacketRecorder>();
    static_cast<IBaseComponent*>(recorder_)->AddRef();
    for (LONG stream : {7, 0, 4, 2}) ASSERT_EQ(control_->Connect(stream, recorder_, stream), S_OK);
    ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(
                  IID_IKalemReferenceClock, reinterpret_cast<void**>(&clock_)),
              S_OK);
    clock_->put_Rate(0, 1);
  }

  // Starts the branch and steps the board until the driver has re-armed on its first frame.
  void Start() {
    ASSERT_EQ(control_->Start(0, nullptr), S_OK);
    ASSERT_TRUE(WaitUntil([&] {
      Board().stepFrames(1);
      return Board().framesWritten() > 0;
    }));
  }

  // Two frames delivered, then a third held in the consumer's Receive on stream 7.
  void StallOnTheThirdFrame() {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Start());
    StepFrames(2);
    recorder_->StallOn(7);
    Board().stepFrames(1);
    ASSERT_TRUE(recorder_->WaitStalled());
  }

  // Runs f when the capture thread is between passes.
  template <class F>
  auto BetweenPasses(F f) {
    return kr4test::BetweenPasses(control_, f);
  }

  // Steps one frame and waits until stream 7 has seen `total` frames and the pass is over.
  void StepFrame(size_t total) {
    Board().stepFrames(1);
    ASSERT_TRUE(WaitUntil([&] { return recorder_->Count(7) >= total; })) << "frame " << total;
    BetweenPasses([] { return 0; });
  }
  void StepFrames(size_t count) {
    const size_t before = recorder_->Count(7);
    for (size_t i = 1; i <= count; ++i) StepFrame(before + i);
  }

  // Steps frames while the capture thread is held out of its passes, then lets it
  // catch up (notifying it again when the driver's own notifications are used up).
  void StepHeldBack(int frames, size_t total) {
    control_->m_Mutex1.Lock();
    control_->m_Mutex2.Lock();
    Board().stepFrames(frames);
    control_->m_Mutex2.Unlock();
    control_->m_Mutex1.Unlock();
    ASSERT_TRUE(WaitUntil([&] {
      SetEvent(control_->m_hNotifyEvent);
      return recorder_->Count(7) >= total;
    }));
    BetweenPasses([] { return 0; });
  }

  // Two frames taken, then the thread held back while the board completes `before` frames, the
  // stop is asked and the board completes `after` more: the run is the frames up to the stop's
  // moment. A program that decided that moment `decidedEarlier` periods (and a half) before its
  // request leaves out the periods that ended since; the one under way at it is the run's.
  void ExpectTheRunEndsAtTheStop(int before, int after, int decidedEarlier = 0) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Start());
    StepFrames(2);
    // The run opened well before the moment decided below.
    if (decidedEarlier) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    control_->m_Mutex1.Lock();
    control_->m_Mutex2.Lock();
    Board().stepFrames(before);
    const auto period = std::chrono::milliseconds(40);
    const auto moment = std::chrono::steady_clock::now() - decidedEarlier * period - period / 2;
    int64_t late = 0;
    {
      const media_test::StopByHand stop(decidedEarlier ? moment : media::Deadline());
      ASSERT_EQ(control_->StopEncoding(nullptr), S_OK);
      // The periods between the moment and the request, as the stop counted them: the request
      // itself takes a moment.
      late = (std::chrono::steady_clock::now() - moment) / period;
    }
    Board().stepFrames(after);
    control_->m_Mutex2.Unlock();
    control_->m_Mutex1.Unlock();
    ASSERT_TRUE(WaitUntil([&] { return !control_->CaptureRunning(); }));
    // A decided moment's run ends with the period under way then.
    const int end = 2 + before - (decidedEarlier ? int(late) - 1 : 0);
    const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
    ASSERT_GE(frames.size(), size_t(end)) << "the run's frames up to the moment";
    ASSERT_LE(frames.size(), size_t(2 + before - (decidedEarlier ? decidedEarlier - 1 : 0)))
        << "none past the moment";
    EXPECT_EQ(frames.back().mediaStop, LONGLONG(frames.size()));
    IAuxTime* time = nullptr;
    ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(
                  IID_IAuxTime, reinterpret_cast<void**>(&time)),
              S_OK);
    LONGLONG periods = -1;
    EXPECT_EQ(time->get_FrameNumber(&periods), S_OK);
    time->Release();
    EXPECT_EQ(periods, LONGLONG(frames.size())) << "the run's periods";
    const std::vector<ReceivedPacket> sound = recorder_->Packets(2);
    ASSERT_FALSE(sound.empty());
    EXPECT_LE(sound.back().mediaStop, periods * 1920);
  }

  LONGLONG ClockTime() {
    LONGLONG time = -1;
    clock_->get_Time(&time);
    return time;
  }

  void Stop() {
    ASSERT_EQ(control_->Stop(0, nullptr), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !control_->CaptureRunning(); }));
  }

  CPacketRecorder* recorder_ = nullptr;
  Kr4ComPtr<IKalemReferenceClock> clock_;
};

struct StandardCase {
  const char* name;
  LONG standard;
  LONGLONG n, d;
  int32_t height;
};

void PrintTo(const StandardCase& c, std::ostream* out) { *out << c.name; }

class CaptureStandardTest : public CaptureTest,
                            public ::testing::WithParamInterface<StandardCase> {};

// Every frame reaches streams 7, 0 and 4 once, as it lies in the driver's buffer (the
// frame the board wrote, at one of the driver's few buffers), with times in 100-ns units;
// the clock runs with the frames from the second on.
TEST_P(CaptureStandardTest, EveryFrameReachesStreams7And0And4WithItsTimes) {
  const StandardCase& c = GetParam();
  Open({}, c.standard);
  Start();
  constexpr size_t kFrames = 250;
  StepFrames(kFrames);
  const LONGLONG clock = BetweenPasses([&] { return ClockTime(); });
  const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
  ASSERT_EQ(frames.size(), kFrames);
  std::set<const BYTE*> buffers;
  for (size_t f = 0; f < kFrames; ++f) {
    const ReceivedPacket& p = frames[f];
    EXPECT_EQ(p.mediaStart, LONGLONG(f));
    EXPECT_EQ(p.mediaStop, LONGLONG(f + 1));
    EXPECT_EQ(p.start, LONGLONG(f) * 10000000 * c.d / c.n);
    EXPECT_EQ(p.stop, LONGLONG(f + 1) * 10000000 * c.d / c.n);
    EXPECT_EQ(p.discontinuity, f == 0);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.interlaceFlags, 1u);
    EXPECT_EQ(p.length, 720 * c.height * 2);
    EXPECT_EQ(p.frameCode, f) << "frame " << f;
    EXPECT_LT(uintptr_t(p.pointer), uintptr_t(1) << 32);
    buffers.insert(p.pointer);
  }
  EXPECT_LE(buffers.size(), 10u);
  for (LONG stream : {0, 4}) {
    const std::vector<ReceivedPacket> copies = recorder_->Packets(stream);
    ASSERT_EQ(copies.size(), kFrames) << stream;
    for (size_t f = 0; f < kFrames; ++f) {
      EXPECT_EQ(copies[f].mediaStart, frames[f].mediaStart);
      EXPECT_EQ(copies[f].pointer, frames[f].pointer);
    }
  }
  EXPECT_EQ(clock, frames.back().stop - frames.front().stop);
  // Only channel 0 is converted; the others' buffers go back unread.
  BetweenPasses([&] {
    for (int channel = 1; channel < 4; ++channel)
      EXPECT_EQ(control_->m_AudioChannels[channel].Position(), 0) << channel;
    return 0;
  });
  Stop();
}

INSTANTIATE_TEST_SUITE_P(Standards, CaptureStandardTest,
                         ::testing::Values(StandardCase{"pal", 0, 25, 1, 576},
                                           StandardCase{"ntsc", 256, 30000, 1001, 480}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BacklogCase {
  int waiting;
  std::vector<LONGLONG> stream4;  // media starts from frame 10 on
};

void PrintTo(const BacklogCase& c, std::ostream* out) { *out << c.waiting << " waiting"; }

class CaptureBacklogTest : public CaptureTest, public ::testing::WithParamInterface<BacklogCase> {};

// A backlog of N frames behind frame 10 (stream 4's last was 9): streams 7 and 0 get
// them all, stream 4 every one while fewer than 3 wait, else only those 3 (or, with 6
// waiting, 8) indexes after its last.
TEST_P(CaptureBacklogTest, Stream4IsThinnedWhileFramesWait) {
  const BacklogCase& c = GetParam();
  Open();
  Start();
  StepFrames(10);
  StepHeldBack(c.waiting + 1, 11 + c.waiting);
  const size_t total = size_t(11 + c.waiting);
  for (LONG stream : {7, 0}) {
    const std::vector<ReceivedPacket> packets = recorder_->Packets(stream);
    ASSERT_EQ(packets.size(), total) << stream;
    for (size_t f = 0; f < total; ++f) EXPECT_EQ(packets[f].mediaStart, LONGLONG(f));
  }
  std::vector<LONGLONG> thinned;
  for (const ReceivedPacket& p : recorder_->Packets(4))
    if (p.mediaStart >= 10) thinned.push_back(p.mediaStart);
  EXPECT_EQ(thinned, c.stream4);
  Stop();
}

INSTANTIATE_TEST_SUITE_P(Backlogs, CaptureBacklogTest,
                         ::testing::Values(BacklogCase{2, {10, 11, 12}},
                                           BacklogCase{4, {12, 13, 14}},
                                           BacklogCase{7, {12, 15, 16, 17}}),
                         [](const auto& info) {
                           return "waiting_" + std::to_string(info.param.waiting);
                         });

// Periods the driver dropped before a frame the thread finds already queued (it was held back
// meanwhile) go with that frame: its media times and times span them before its own, following
// the frame delivered before without gap, and the clock moves by all of them. The first frame
// leaves the clock at 0.
TEST_F(CaptureTest, FrameAfterDropsSpansThemAndAdvancesTheClockByThem) {
  Open();
  Start();
  StepFrames(1);
  EXPECT_EQ(BetweenPasses([&] { return ClockTime(); }), 0);
  BetweenPasses([&] {
    Board().stepFrames(7);
    Board().stepFrames(2, false);
    return Board().stepFrames(1), 0;
  });
  ASSERT_TRUE(WaitUntil([&] {
    SetEvent(control_->m_hNotifyEvent);
    return recorder_->Count(7) >= 9;
  }));
  const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
  ASSERT_EQ(frames.size(), 9u);
  const ReceivedPacket& after = frames.back();
  EXPECT_EQ(frames[7].mediaStop, 8);
  EXPECT_EQ(after.mediaStart, 8);
  EXPECT_EQ(after.mediaStop, 11);
  EXPECT_EQ(after.stop - after.start, 3 * kFrameTime);
  EXPECT_EQ(BetweenPasses([&] { return ClockTime(); }), (7 + 3) * kFrameTime);
  Stop();
}

struct DropsCase {
  const char* name;
  bool noBuffer;  // dropped for want of a buffer (a consumer held them all), else of a picture
};

void PrintTo(const DropsCase& c, std::ostream* out) { *out << c.name; }

class CaptureDropsTest : public CaptureTest, public ::testing::WithParamInterface<DropsCase> {};

// Periods the board drops reach the streams as they happen, not with the next frame (a starved
// machine's next frame comes seconds later, and the repeats for all of them at once): a packet
// without data spans them right after the frame delivered before, with their times, and the
// clock moves by them, with no frame after them stepped; a period without a picture comes with
// its sound. The next frame spans its own period only, its sound follows on without gap, and the
// run's periods are counted once.
TEST_P(CaptureDropsTest, DropsAreDeliveredAsTheyHappen) {
  constexpr LONGLONG kDropped = 5;
  LONGLONG periods = 0;
  const auto lastOf = [&](LONG stream) { return recorder_->Packets(stream).back(); };
  if (GetParam().noBuffer) {
    ASSERT_NO_FATAL_FAILURE(StallOnTheThirdFrame());
    // The held frame keeps its buffer; a dozen more fill the rest and leave none free.
    Board().stepFrames(12);
    recorder_->Unstall();
    // Notified again once the driver's notifications are used up, it takes the frames queued.
    ASSERT_TRUE(WaitUntil([&] {
      SetEvent(control_->m_hNotifyEvent);
      return lastOf(7).length == 0;
    }));
    periods = lastOf(7).mediaStop;
    ASSERT_GE(periods, 3 + kDropped) << "drops for want of a buffer";
  } else {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Start());
    StepFrames(2);
    for (periods = 3; periods <= 2 + kDropped; ++periods) {
      Board().stepFrames(1, false);
      ASSERT_TRUE(WaitUntil([&] { return lastOf(7).mediaStop == periods; })) << periods;
      ASSERT_TRUE(WaitUntil([&] { return lastOf(2).mediaStop == periods * 1920; })) << periods;
    }
    --periods;
  }
  const LONGLONG clock = BetweenPasses([&] { return ClockTime(); });
  const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
  const ReceivedPacket& drops = frames.back();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(drops.mediaStart, frames[frames.size() - 2].mediaStop);
  EXPECT_EQ(drops.start, drops.mediaStart * kFrameTime);
  EXPECT_EQ(drops.stop, periods * kFrameTime);
  EXPECT_EQ(drops.pointer, nullptr);
  for (LONG stream : {0, 4}) EXPECT_EQ(lastOf(stream).mediaStop, periods) << stream;
  EXPECT_EQ(clock, (periods - 1) * kFrameTime) << "the clock runs from the first frame's end";

  StepFrames(1);
  const ReceivedPacket next = lastOf(7);
  EXPECT_EQ(next.mediaStart, periods) << "the drops were delivered once";
  EXPECT_EQ(next.mediaStop, periods + 1);
  EXPECT_TRUE(WaitUntil([&] { return lastOf(2).mediaStop >= (periods + 1) * 1920; }));
  EXPECT_EQ(lastOf(2).mediaStop, (periods + 1) * 1920) << "the sound up to the frame";
  Stop();
  IAuxTime* time = nullptr;
  ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(IID_IAuxTime,
                                                                   reinterpret_cast<void**>(&time)),
            S_OK);
  LONGLONG counted = -1;
  EXPECT_EQ(time->get_FrameNumber(&counted), S_OK);
  time->Release();
  EXPECT_EQ(counted, lastOf(7).mediaStop) << "the run's periods, once each";
}

INSTANTIATE_TEST_SUITE_P(Drops, CaptureDropsTest,
                         ::testing::Values(DropsCase{"NoPictureDrawn", false},
                                           DropsCase{"NoBufferFree", true}),
                         [](const auto& info) { return std::string(info.param.name); });

using kr4test::DriftCase;

class CaptureDriftTest : public CaptureTest, public ::testing::WithParamInterface<DriftCase> {};

// Audio on stream 2 follows without gap from sample 0 and keeps up with the video frames.
// Between frame 50 and frame 250 the stream grows by the samples the board made (1920 per
// frame off by the drift) plus the frames inserted less those dropped, and the corrections
// go the way that brings the audio towards the video.
TEST_P(CaptureDriftTest, AudioIsTheBoardsSamplesPlusTheCorrections) {
  board::BoardSettings settings;
  settings.driftPpm = GetParam().ppm;
  Open(settings);
  Start();
  StepFrames(50);
  const kr4test::AudioState at50 = kr4test::AudioStateOf(control_);
  constexpr int kFrames = 250;
  StepFrames(kFrames - 50);
  const kr4test::AudioState last = kr4test::AudioStateOf(control_);

  const std::vector<ReceivedPacket> audio = recorder_->Packets(2);
  ASSERT_FALSE(audio.empty());
  LONGLONG expectedStart = 0;
  for (const ReceivedPacket& p : audio) {
    EXPECT_EQ(p.mediaStart, expectedStart);
    EXPECT_EQ(p.length, (p.mediaStop - p.mediaStart) * 4);
    EXPECT_EQ(p.start, p.mediaStart * 10000000 / 48000);
    EXPECT_EQ(p.discontinuity, p.mediaStart == 0);
    expectedStart = p.mediaStop;
  }
  EXPECT_EQ(expectedStart, last.position);  // all of it is due by the last frame
  EXPECT_EQ(recorder_->Pcm().size(), size_t(expectedStart) * 2);
  kr4test::ExpectDriftCorrected(GetParam().ppm, at50, kFrames, last);
  Stop();
}

INSTANTIATE_TEST_SUITE_P(Drifts, CaptureDriftTest,
                         ::testing::Values(DriftCase{"none", 0}, DriftCase{"plus_100ppm", 100},
                                           DriftCase{"minus_100ppm", -100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A capture thread held back for six frames takes their sound in one piece: stream 2 keeps all
// of it, without gap, and later evaluations find nothing to correct.
TEST_F(CaptureTest, SoundOfFramesTheThreadWasLateForIsKept) {
  Open();
  Start();
  StepFrames(10);
  StepHeldBack(6, 16);
  StepFrames(40);
  const kr4test::AudioState state = kr4test::AudioStateOf(control_);
  EXPECT_EQ(state.position, 56 * 1920);
  EXPECT_EQ(state.corrections, 0);
  LONGLONG expectedStart = 0;
  for (const ReceivedPacket& p : recorder_->Packets(2)) {
    EXPECT_EQ(p.mediaStart, expectedStart);
    expectedStart = p.mediaStop;
  }
  EXPECT_EQ(expectedStart, state.position);
  Stop();
}

// Stands in for one of the capture's pools, passing every call on to it: a test's pool holds
// the call it needs held.
class PoolStandIn : public IStreamPacketAllocator {
 public:
  explicit PoolStandIn(IStreamPacketAllocator*& slot)
      : slot_(slot), pool_(std::exchange(slot, this)) {}
  virtual ~PoolStandIn() { slot_ = pool_; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IStreamPacketAllocator) return E_NOINTERFACE;
    *out = static_cast<IStreamPacketAllocator*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // the test's
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Activate(LONG count, LONG size) override { return pool_->Activate(count, size); }
  STDMETHODIMP Inactivate() override { return pool_->Inactivate(); }
  STDMETHODIMP ReleasePacket(IStreamPacket* packet) override {
    return pool_->ReleasePacket(packet);
  }
  STDMETHODIMP GetPacket(IStreamPacket** packet) override { return pool_->GetPacket(packet); }

 private:
  IStreamPacketAllocator*& slot_;

 protected:
  IStreamPacketAllocator* const pool_;
};

// The capture's sound pool, which lets the board run on for `frames` frames once the capture
// thread converts a descriptor of more than `periods` periods' sound: a thread starved in the
// middle of its read, while the board's clock writes on round the ring.
class StarvedRead : public PoolStandIn {
 public:
  StarvedRead(kr4test::ProbedDeviceControl* control, board::Kr4Board& board, int periods,
              int frames)
      : PoolStandIn(control->AudioPacketAllocator),
        control_(control),
        board_(board),
        periods_(periods),
        frames_(frames) {}
  bool Starved() const { return starved_; }

  STDMETHODIMP GetPacket(IStreamPacket** packet) override {
    const BufferDescriptor& held = control_->m_AudioDescriptor;
    if (!starved_ && held.dataLength + held.indexOrWrapLength > uint32_t(periods_) * 1920 * 8) {
      starved_ = true;
      board_.stepFrames(frames_);
    }
    return pool_->GetPacket(packet);
  }

 private:
  kr4test::ProbedDeviceControl* const control_;
  board::Kr4Board& board_;
  const int periods_, frames_;
  bool starved_ = false;
};

// The capture's video pool, whose activation waits until Let: a capture thread that a starved
// machine lets set up its run seconds after the start request. Gone, it lets a held activation
// end first.
class HeldSetUp : public PoolStandIn {
 public:
  explicit HeldSetUp(kr4test::ProbedDeviceControl* control)
      : PoolStandIn(control->VideoPacketAllocator) {}
  ~HeldSetUp() override {
    Let();
    std::unique_lock<std::mutex> state(lock_);
    changed_.wait(state, [this] { return inside_ == 0; });
  }
  // A hang only: the capture thread sets up its run as it starts.
  bool WaitHeld() {
    std::unique_lock<std::mutex> state(lock_);
    return changed_.wait_for(state, std::chrono::seconds(30), [this] { return inside_ > 0; });
  }
  void Let() {
    std::lock_guard<std::mutex> state(lock_);
    let_ = true;
    changed_.notify_all();
  }

  STDMETHODIMP Activate(LONG count, LONG size) override {
    std::unique_lock<std::mutex> state(lock_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(state, [this] { return let_; });
    const HRESULT hr = pool_->Activate(count, size);
    --inside_;
    changed_.notify_all();
    return hr;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool let_ = false;
};

// Writes five seconds of the counting input into `path`: each stereo frame carries its own
// number, so that sound out of place or repeated shows.
void WriteCountingSound(const std::string& path) {
  media::WavWriter counter;
  std::string error;
  ASSERT_TRUE(counter.Open(path, 48000, 2, error)) << error;
  for (int32_t frame = 0; frame < 5 * 48000; ++frame) {
    const int16_t samples[2] = {int16_t((frame & 0x7FFF) - 16384), int16_t((frame >> 15) - 16384)};
    ASSERT_TRUE(counter.Write(samples, 1, error)) << error;
  }
  ASSERT_TRUE(counter.Close(error)) << error;
}

// The stereo frames of the counting input that stream 2 delivered silent: every other one is at
// its own place. The sound lasts the run's `periods`.
int64_t SilentOfCountingSound(const std::vector<int16_t>& pcm, int64_t periods) {
  EXPECT_EQ(int64_t(pcm.size()), 2 * periods * 1920) << "the sound of the run's periods";
  int64_t silent = 0;
  for (int64_t frame = 0; frame < periods * 1920 && 2 * frame + 1 < int64_t(pcm.size()); ++frame) {
    const int16_t left = pcm[2 * frame], right = pcm[2 * frame + 1];
    if (left == 0 && right == 0) {
      ++silent;
      continue;
    }
    EXPECT_EQ((left + 16384) + ((right + 16384) << 15), frame) << "stereo frame " << frame;
    if ((left + 16384) + ((right + 16384) << 15) != frame) break;
  }
  return silent;
}

// A capture thread held back for 30 frames, sound path and all, then starved while it reads
// their sound (more than the ring's three quarters, the most the driver hands), while the board
// writes 20 frames on: the head of what it read was written over meanwhile, by sound of 65536
// stereo frames later. Every period's sound is delivered once, at its place: each stereo frame of
// the board's counting input at its own sample or silent, the silent ones the sound said lost,
// and the sound lasts the run.
TEST_F(CaptureTest, SoundWrittenOverWhileItIsReadIsSilenceAtItsPlace) {
  board::BoardSettings settings;
  settings.audioFile = (folder_ / "counter.wav").string();
  ASSERT_NO_FATAL_FAILURE(WriteCountingSound(settings.audioFile));
  Open(settings);
  StarvedRead pool(control_, Board(), 20, 20);
  Start();
  StepFrames(4);
  const int64_t before = kr4test::AudioStateOf(control_).position;
  control_->m_Mutex1.Lock();
  control_->m_Mutex2.Lock();
  control_->m_SoundPath.Lock().lock();
  Board().stepFrames(30);
  control_->m_SoundPath.Lock().unlock();
  control_->m_Mutex2.Unlock();
  control_->m_Mutex1.Unlock();
  ASSERT_TRUE(WaitUntil([&] {
    SetEvent(control_->m_hNotifyEvent);
    return pool.Starved() && kr4test::AudioStateOf(control_).position >= before + 50 * 1920;
  }));
  StepFrames(6);
  Stop();
  const int64_t periods = recorder_->Packets(7).back().mediaStop;
  EXPECT_GE(periods, 60);
  const int64_t silent = SilentOfCountingSound(recorder_->Pcm(), periods);
  EXPECT_EQ(silent, control_->m_AudioChannels[0].Lost());
  EXPECT_GE(silent, 65536 - 49152) << "written over while it was read";
}

// A capture thread that sets up its run late (a starved machine's, seconds after the start
// request), then a consumer that holds it in a picture's delivery (an encoder coding it on a
// starved machine): each time the board captures 1.8 s meanwhile, more than its sound ring lasts,
// and the sound is taken meanwhile, from the start request on, whatever holds the thread. None is
// lost: every period's sound is delivered once, at its place (the board's counting input), and
// the run's periods are still each a picture or a drop.
TEST_F(CaptureTest, SoundIsTakenFromTheStartWhateverHoldsTheCaptureThread) {
  board::BoardSettings settings;
  settings.audioFile = (folder_ / "counter.wav").string();
  ASSERT_NO_FATAL_FAILURE(WriteCountingSound(settings.audioFile));
  Open(settings);
  const auto taken = [&] {
    std::lock_guard<std::mutex> sound(control_->m_SoundPath.Lock());
    return control_->m_AudioChannels[0].Position();
  };
  const auto stepWhileHeld = [&](const char* holder) {
    const int64_t before = taken();
    // Steps within the three quarters of its ring that the driver hands at a take.
    for (int64_t frames = 15; frames <= 45; frames += 15) {
      Board().stepFrames(15);
      // A hang only: the sound path takes the ring's sound every fifth of a second.
      ASSERT_TRUE(WaitUntil([&] { return taken() >= before + (frames - 1) * 1920; }, 30000))
          << "the sound of " << frames << " frames the board captured while " << holder;
    }
  };
  HeldSetUp pool(control_);
  Start();
  ASSERT_TRUE(pool.WaitHeld());
  ASSERT_NO_FATAL_FAILURE(stepWhileHeld("the thread set up its run"));
  pool.Let();
  StepFrames(4);
  recorder_->StallOn(0);
  Board().stepFrames(1);
  ASSERT_TRUE(recorder_->WaitStalled());
  ASSERT_NO_FATAL_FAILURE(stepWhileHeld("a consumer held a picture"));
  recorder_->Unstall();
  StepFrames(3);
  Stop();
  const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
  const int64_t periods = frames.back().mediaStop;
  EXPECT_GE(periods, 98);
  EXPECT_EQ(SilentOfCountingSound(recorder_->Pcm(), periods), 0) << "sound lost";
  EXPECT_EQ(control_->m_AudioChannels[0].Lost(), 0);
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].mediaStart, frames[i - 1].mediaStop) << "every period a picture or a drop";
}

// The board's 1 kHz tone, written from stream 2 into a WAV file, is what ffprobe and sox
// find there: 48 kHz stereo 16-bit, ten seconds, 1 kHz at the audio input's level of 0 dB.
TEST_F(CaptureTest, ToneSurvivesTheConversion) {
  Open();
  Start();
  StepFrames(251);
  const std::vector<int16_t> pcm = recorder_->Pcm();
  ASSERT_GE(pcm.size(), size_t(2 * 480000));
  const std::string wav = (folder_ / "tone.wav").string();
  media::WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(wav, 48000, 2, error)) << error;
  ASSERT_TRUE(writer.Write(pcm.data(), 480000, error)) << error;
  ASSERT_TRUE(writer.Close(error)) << error;

  int status = -1;
  const std::string probe = ShellOutput(
      "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,duration "
      "-of default=noprint_wrappers=1 '" +
          wav + "'",
      &status);
  ASSERT_EQ(status, 0) << probe;
  EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("duration=10.000000"), std::string::npos) << probe;

  const std::string stat = ShellOutput("sox '" + wav + "' -n remix 1 stat 2>&1", &status);
  ASSERT_EQ(status, 0) << stat;
  double frequency = 0, maximum = 0;
  const size_t f = stat.find("Rough   frequency:"), m = stat.find("Maximum amplitude:");
  ASSERT_NE(f, std::string::npos) << stat;
  ASSERT_NE(m, std::string::npos) << stat;
  std::sscanf(stat.c_str() + f, "Rough   frequency: %lf", &frequency);
  std::sscanf(stat.c_str() + m, "Maximum amplitude: %lf", &maximum);
  EXPECT_NEAR(frequency, 1000, 10) << stat;
  EXPECT_NEAR(maximum, 8192.0 / 32768, 0.001) << stat;
  Stop();
}

// A slow consumer keeps frames waiting, so the capture thread's passes follow one another: a
// stop asked for during one lets the thread deliver the frames captured before it, then end.
TEST_F(CaptureTest, StopDeliversTheFramesQueuedBeforeItThenEndsCapture) {
  ASSERT_NO_FATAL_FAILURE(StallOnTheThirdFrame());
  kr4test::ExpectStopDeliversTheQueuedFramesAndEndsCapture(
      *recorder_, static_cast<IBaseComponent*>(control_), control_->m_hExitEvent,
      [&] { Board().stepFrames(3); }, 3, [&] { return control_->CaptureRunning(); });
}

// A thread held back when the stop comes: the run ends with the period the board was in at the
// stop request. The frames queued before it are delivered; those the board completed after it are
// neither delivered nor counted, nor is their sound, whether the thread finds frames of the run
// first or none.
TEST_F(CaptureTest, TheRunEndsWithThePeriodOfTheStopRequest) { ExpectTheRunEndsAtTheStop(3, 4); }
TEST_F(CaptureTest, FramesOnlyPastTheStopAreNoneOfTheRun) { ExpectTheRunEndsAtTheStop(0, 3); }
// A stop request that comes late (a starved program's): the run ends at the stop's moment the
// program decided, not at the request.
TEST_F(CaptureTest, ALateStopRequestEndsTheRunAtTheStopsMoment) {
  ExpectTheRunEndsAtTheStop(5, 1, 2);
}

// The run starts once the board's engine runs, so that a run of N periods' time from its start
// ends with the N-th period the board completed (an earlier start leaves the last one out), and
// that start is the program's, which the run's time counts from: a second start request is no
// new run's.
TEST_F(CaptureTest, TheRunStartsOnceTheEngineRunsAndIsTheProgramsStart) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::atomic<std::chrono::steady_clock::rep> engineRan{0};
  Board().setAccessObserver([&](uint32_t offset, bool write, uint32_t value) {
    std::chrono::steady_clock::rep none = 0;
    if (write && offset == kr4reg::kVideoControl &&
        (value & kr4reg::kVideoRun) == kr4reg::kVideoRun)
      engineRan.compare_exchange_strong(
          none, std::chrono::steady_clock::now().time_since_epoch().count());
  });
  media::StartRun({});
  ASSERT_NO_FATAL_FAILURE(Start());
  Board().setAccessObserver(nullptr);
  const media::Deadline started = media::RunStart();
  ASSERT_NE(engineRan.load(), 0);
  EXPECT_GE(started.time_since_epoch().count(), engineRan.load());
  EXPECT_LE(started, std::chrono::steady_clock::now());
  Stop();
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(media::RunStart(), started);
  media::StartRun({});
  Stop();
}

// A start request whose thread was held between the engine's start and the run's opening (a
// starved machine's) finds frames the board completed meanwhile: the run, and the program's time
// with it, start as many periods earlier. A stop decided at the end of the last of them has come
// already: the run holds them, and no frame after them, which would otherwise end within the
// run's time and be taken for the run's, a period more than the run's time.
TEST_F(CaptureTest, ARunOpenedLateStartsWithTheBoardsFirstFrame) {
  constexpr int64_t kLate = 25;  // a second of frames
  ASSERT_NO_FATAL_FAILURE(Open());
  const boardctl::FrameRate rate{25, 1};  // the board's standard by default
  control_->ResetCounters();
  ASSERT_EQ(control_->StartCapture(), S_OK);
  // The period the engine started in, then whole frames.
  Board().stepFrames(1 + kLate);
  media::StartRun({});
  control_->m_RunEnd.Open(control_->m_hDevice, rate);
  const auto opened = std::chrono::steady_clock::now();
  const media::Deadline started = media::RunStart();
  const auto lastEnded = started + kLate * std::chrono::milliseconds(40);
  EXPECT_LE(lastEnded, opened) << "the frames completed end within the run's time";
  {
    const media_test::StopByHand stop(lastEnded);
    EXPECT_TRUE(control_->m_RunEnd.Holds(kLate, rate));
    EXPECT_FALSE(control_->m_RunEnd.Holds(kLate + 1, rate)) << "a frame past the run's time";
  }
  media::StartRun({});
  control_->StopCapture();
}

struct HoldCase {
  const char* name;
  std::chrono::milliseconds hold;
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class CaptureHoldTest : public CaptureTest, public ::testing::WithParamInterface<HoldCase> {};

// A consumer that codes slowly holds the stop's drain past its budget: the frames it still takes
// are not delivered one by one, but the last of them once, spanning every period from the first
// it held to the run's end: the run's pictures last to its end, and the stop waits for one
// frame's coding past the budget, not for each. A starved one holds the thread for seconds: the
// stop still waits for that frame, until its deadline, before it goes downstream.
TEST_P(CaptureHoldTest, PastItsBudgetTheDrainDeliversTheRunsLastFrameSpanningToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(StallOnTheThirdFrame());
  Board().stepFrames(8);
  kr4test::StopWhileHeld(*recorder_, static_cast<IBaseComponent*>(control_), control_->m_hExitEvent,
                         GetParam().hold);
  EXPECT_FALSE(control_->CaptureRunning()) << "the stop returned before the capture thread ended";
  const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
  ASSERT_EQ(frames.size(), 4u) << "two, the stalled one, and the one held";
  const ReceivedPacket& held = frames.back();
  EXPECT_EQ(held.mediaStart, frames[2].mediaStop);
  EXPECT_EQ(held.mediaStop, 11);
  EXPECT_EQ(held.length, frames[2].length);
  for (LONG stream : {0, 4}) EXPECT_EQ(recorder_->Packets(stream).back().mediaStop, 11) << stream;
  const LONGLONG sound = recorder_->Packets(2).back().mediaStop;
  EXPECT_GE(sound, 3 * 1920) << "the sound of the frames delivered";
  EXPECT_LE(sound, 11 * 1920) << "none past the run's end";
}

INSTANTIATE_TEST_SUITE_P(
    Holds, CaptureHoldTest,
    ::testing::Values(
        HoldCase{"PastTheBudget", boardctl::kQueuedFramesBudget + std::chrono::milliseconds(100)},
        HoldCase{"PastHalfTheStopsWait", media::kStopWait / 2 + std::chrono::milliseconds(500)}));

// A consumer that stalls the capture thread past the report interval: UnInitialize reports it
// once and waits with the board open; the thread has ended before the board is closed.
TEST_F(CaptureTest, UnInitializeWaitsForAThreadThatAConsumerStalls) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Start());
  recorder_->StallOn(7);
  Board().stepFrames(1);
  ASSERT_TRUE(recorder_->WaitStalled());
  control_->m_dwCaptureReportMs = 20;
  kr4test::ExpectCloseWaitsForTheStalledThread(
      *recorder_, 20, [&] { control_->UnInitialize(nullptr); },
      [&] { return HardwareStatus() == 1; });
  EXPECT_FALSE(control_->CaptureRunning());
  EXPECT_EQ(HardwareStatus(), 0);
}

// A pool that cannot be activated ends the thread at once, before capture starts, and
// gives up its record: the next start runs a new thread that captures.
TEST_F(CaptureTest, ThreadThatCannotActivateAPoolEndsAndAllowsANewStart) {
  Open();
  ASSERT_EQ(control_->VideoPacketAllocator->Activate(1, 0), S_OK);
  ASSERT_EQ(control_->Start(0, nullptr), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return !control_->CaptureRunning(); }));
  Board().stepFrames(3);
  EXPECT_EQ(Board().framesWritten(), 0u);

  ASSERT_EQ(control_->VideoPacketAllocator->Inactivate(), S_OK);
  LONG status = -1;
  ASSERT_EQ(control_->StartEncoding(0, 0, &status), S_OK);
  EXPECT_TRUE(control_->CaptureRunning());
  ASSERT_TRUE(WaitUntil([&] {
    Board().stepFrames(1);
    return Board().framesWritten() > 0;
  }));
  StepFrames(2);
  EXPECT_EQ(recorder_->Packets(7).back().mediaStart, 1);
  Stop();
}

// A change of input or standard lets two notifications go by and restarts capture at the
// third: counters and times begin again. A picture control does not.
TEST_F(CaptureTest, SettingsChangeRestartsCaptureAtTheThirdNotification) {
  Open();
  Kr4ComPtr<IVideoInput> decoder;
  ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(
                IID_IVideoInput, reinterpret_cast<void**>(&decoder)),
            S_OK);
  Start();
  StepFrames(5);
  ASSERT_EQ(decoder->put_Contrast(90), S_OK);
  StepFrames(2);
  ASSERT_EQ(recorder_->Packets(7).back().mediaStart, 6);

  ASSERT_EQ(decoder->put_Input(257), S_OK);
  // Frames one at a time, paced so that notifications rarely merge, until a frame comes:
  // two notifications go by, the third restarts, and the first frame after a start only
  // re-arms, so at least four steps pass without a frame.
  int steps = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        Board().stepFrames(1);
        ++steps;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return recorder_->Count(7) > 7;
      },
      120000));
  EXPECT_GE(steps, 4);
  const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
  EXPECT_EQ(frames[7].mediaStart, 0);
  EXPECT_EQ(frames[7].discontinuity, 1);
  Stop();
}

}  // namespace
