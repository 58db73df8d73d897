// The variant's capture thread against the simulated board, stepped frame by
// frame: what reaches streams 0, 7, 4 and 2, the restart after a settings
// change, the audio's drift corrections, and the appliers racing a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board_control/tests/packet_recorder.h"
#include "board_variant/tests/variant_fixture.h"
#include "com/ptr.h"
#include "media_files/board_layout.h"
#include "media_files/stop_deadline.h"
#include "media_files/wav.h"
#include "win32/sync.h"

namespace {

using kr4t9test::W1;
using kr4t9test::WaitUntil;
using kr4test::CPacketRecorder;
using kr4test::ReceivedPacket;
using variant::kSettingsOsd;
using variant::kSettingsVideoInput;
using variant::kSettingsVideoOutput;

constexpr LONGLONG kPalFrame = 400000;
const std::vector<LONG> kPal576 = {512, 0, 0, 720, 576, 0};

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  *status = pclose(pipe);
  return out;
}

class CaptureTest : public kr4t9test::VariantTest {
 protected:
  ~CaptureTest() override {
    control_->UnInitialize(nullptr);
    if (recorder_) static_cast<IBaseComponent*>(recorder_)->Release();
  }

  // Opens the board, lets a stand-in video input report 720x576 PAL, and records
  // streams 7, 0, 4 and 2 on a stopped clock.
  void Open(board::BoardSettings settings = {}, std::vector<LONG> input = kPal576) {
    RegisterLibrary();
    StartBoard(settings);
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
    ASSERT_EQ(Push(kSettingsVideoInput, input), S_OK);
    recorder_ = new Kr4ComObject<CPacketRecorder>();
    static_cast<IBaseComponent*>(recorder_)->AddRef();
    for (LONG stream : {7, 0, 4, 2}) ASSERT_EQ(control_->Connect(stream, recorder_, stream), S_OK);
    ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(
                  IID_IKalemReferenceClock, reinterpret_cast<void**>(&clock_)),
              S_OK);
    clock_->put_Rate(0, 1);
  }

  // Runs f while the capture thread is between passes.
  template <class F>
  auto BetweenPasses(F f) {
    return kr4test::BetweenPasses(control_, f);
  }

  // Starts capture and steps the board until the driver has re-armed on its first frame
  // and the thread has handled that notification. The steps keep out of the thread's
  // capture start (it holds the mutexes), so none finds capture half started.
  void Start() {
    const LONGLONG before = control_->WakesHandled();
    ASSERT_EQ(control_->Start(0, nullptr), S_OK);
    ASSERT_TRUE(WaitUntil([&] {
      return BetweenPasses([&] {
        Board().stepFrames(1);
        return Board().framesWritten() > 0;
      });
    }));
    ASSERT_TRUE(WaitUntil([&] { return control_->WakesHandled() > before; }));
  }

  void Stop() {
    ASSERT_EQ(control_->Stop(0, nullptr), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !control_->CaptureRunning(); }));
  }

  // Steps one frame and waits until the thread has handled its notification, so that the
  // thread's wakes and passes follow the steps one for one.
  void StepWake() {
    const LONGLONG before = control_->WakesHandled();
    Board().stepFrames(1);
    ASSERT_TRUE(WaitUntil([&] { return control_->WakesHandled() > before; }));
  }

  // Every step delivers its frame in the wake it causes.
  void StepFrames(size_t count) {
    const size_t before = recorder_->Count(7);
    for (size_t step = 0; step < count; ++step) ASSERT_NO_FATAL_FAILURE(StepWake());
    ASSERT_EQ(recorder_->Count(7), before + count);
  }

  // Two frames delivered, then a third held in the consumer's Receive on stream 7.
  void StallOnTheThirdFrame() {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Start());
    StepFrames(2);
    recorder_->StallOn(7);
    BetweenPasses([&] { return Board().stepFrames(1), 0; });
    ASSERT_TRUE(recorder_->WaitStalled());
  }

  // Steps frames while the thread is held out of its passes, then lets it catch up.
  void StepHeldBack(int frames, size_t total) {
    BetweenPasses([&] {
      Board().stepFrames(frames);
      return 0;
    });
    ASSERT_TRUE(WaitUntil([&] {
      SetEvent(control_->m_hNotifyEvent);
      return recorder_->Count(7) >= total;
    }));
    BetweenPasses([] { return 0; });
  }

  CPacketRecorder* recorder_ = nullptr;
  Kr4ComPtr<IKalemReferenceClock> clock_;
};

// A consumer that stalls the capture thread past the report interval: UnInitialize reports it
// once and waits with the board open; the thread has ended before the board is closed.
TEST_F(CaptureTest, UnInitializeWaitsForAThreadThatAConsumerStalls) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Start());
  recorder_->StallOn(7);
  BetweenPasses([&] { return Board().stepFrames(1), 0; });
  ASSERT_TRUE(recorder_->WaitStalled());
  control_->m_dwCaptureReportMs = 20;
  kr4test::ExpectCloseWaitsForTheStalledThread(
      *recorder_, 20, [&] { control_->UnInitialize(nullptr); },
      [&] { return LONG(control_->m_HardwareStatus) == 1; });
  EXPECT_FALSE(control_->CaptureRunning());
  EXPECT_EQ(LONG(control_->m_HardwareStatus), 0);
}

// A slow consumer keeps frames waiting, so the capture thread's passes follow one another: a
// stop asked for during one lets the thread deliver the frames captured before it, then end.
TEST_F(CaptureTest, StopDeliversTheFramesQueuedBeforeItThenEndsCapture) {
  ASSERT_NO_FATAL_FAILURE(StallOnTheThirdFrame());
  kr4test::ExpectStopDeliversTheQueuedFramesAndEndsCapture(
      *recorder_, static_cast<IBaseComponent*>(control_), control_->m_hExitEvent,
      [&] { Board().stepFrames(3); }, 3, [&] { return control_->CaptureRunning(); });
}

// A starved consumer holds the capture thread for seconds past the stop: the stop waits for the
// thread, until its deadline, before it goes downstream; the frames taken past the drain's
// budget reach the consumer as one, spanning to the run's end.
TEST_F(CaptureTest, AStopWaitsForAThreadAStarvedConsumerHolds) {
  ASSERT_NO_FATAL_FAILURE(StallOnTheThirdFrame());
  Board().stepFrames(3);
  kr4test::StopWhileHeld(*recorder_, static_cast<IBaseComponent*>(control_), control_->m_hExitEvent,
                         media::kStopWait / 2 + std::chrono::milliseconds(500));
  EXPECT_FALSE(control_->CaptureRunning()) << "the stop returned before the capture thread ended";
  const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
  ASSERT_EQ(frames.size(), 4u) << "two, the stalled one, and the one held";
  EXPECT_EQ(frames.back().mediaStart, frames[2].mediaStop);
  EXPECT_GT(frames.back().mediaStop, frames.back().mediaStart + 1) << "spanning to the run's end";
}

// 250 frames with their audio: streams 0 and 7 carry every frame with its times, the clock
// follows the last frame, and stream 2 holds ten seconds of the board's 1 kHz tone.
TEST_F(CaptureTest, TenSecondsOfFramesAndTone) {
  Open();
  Start();
  constexpr size_t kFrames = 250;
  StepFrames(kFrames + 1);
  const LONGLONG clock = BetweenPasses([&] {
    LONGLONG time = -1;
    clock_->get_Time(&time);
    return time;
  });
  for (LONG stream : {0, 7}) {
    const std::vector<ReceivedPacket> frames = recorder_->Packets(stream);
    ASSERT_GE(frames.size(), kFrames) << stream;
    for (size_t f = 0; f < kFrames; ++f) {
      const ReceivedPacket& p = frames[f];
      EXPECT_EQ(p.mediaStart, LONGLONG(f));
      EXPECT_EQ(p.start, LONGLONG(f) * kPalFrame);
      EXPECT_EQ(p.stop, LONGLONG(f + 1) * kPalFrame);
      EXPECT_EQ(p.discontinuity, f == 0);
      EXPECT_EQ(p.height, 576);
      EXPECT_EQ(p.interlaceFlags, 1u);
    }
  }
  EXPECT_EQ(clock, LONGLONG(kFrames + 1) * kPalFrame);

  const std::vector<int16_t> pcm = recorder_->Pcm();
  ASSERT_GE(pcm.size(), size_t(2 * 480000));
  const std::string wav = (folder_ / "tone.wav").string();
  media::WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(wav, 48000, 2, error)) << error;
  ASSERT_TRUE(writer.Write(pcm.data(), 480000, error)) << error;
  ASSERT_TRUE(writer.Close(error)) << error;
  int status = -1;
  const std::string probe = RunCommand(
      "ffprobe -v error -show_entries stream=sample_rate,channels,duration "
      "-of default=noprint_wrappers=1 '" +
          wav + "'",
      &status);
  ASSERT_EQ(status, 0) << probe;
  EXPECT_NE(probe.find("duration=10.000000"), std::string::npos) << probe;
  const std::string stat = RunCommand("sox '" + wav + "' -n remix 1 stat 2>&1", &status);
  ASSERT_EQ(status, 0) << stat;
  double frequency = 0;
  const size_t f = stat.find("Rough   frequency:");
  ASSERT_NE(f, std::string::npos) << stat;
  std::sscanf(stat.c_str() + f, "Rough   frequency: %lf", &frequency);
  EXPECT_NEAR(frequency, 1000, 10) << stat;
  Stop();
}

// Opening primes the board with a short capture; on a board run as fast as its frames are
// taken, which plays its source only while it captures, the run still starts with the
// source's first picture, every one after it in turn.
TEST_F(CaptureTest, FirstFrameIsTheSourcesFirstPictureThoughOpeningPrimesTheBoard) {
  board::BoardSettings settings;
  settings.clock = board::ClockMode::Fast;
  Open(settings);
  ASSERT_EQ(control_->Start(0, nullptr), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Count(7) >= 3; }));
  Stop();
  const std::vector<ReceivedPacket> frames = recorder_->Packets(7);
  for (size_t f = 0; f < 3; ++f) EXPECT_EQ(frames[f].frameCode, f) << "frame " << f;
}

// Peak signal-to-noise ratio of two 8-bit planes in dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255 * a.size() / sum);
}

// At 352 pixels the board sends Cr before Cb; the delivered picture has them back in place
// and is the source scaled as ffmpeg scales it to the nearest sample.
TEST_F(CaptureTest, At352WideThePictureIsFfmpegsScalingOfTheSource) {
  const std::string source = (folder_ / "bars.y4m").string(),
                    reference = (folder_ / "ref.yuv").string();
  int status = -1;
  RunCommand(
      "ffmpeg -v error -y -f lavfi -i smptebars=size=720x576:rate=25 -frames:v 1 "
      "-pix_fmt yuv422p '" +
          source + "' && ffmpeg -v error -y -i '" + source +
          "' -vf scale=352:576:flags=neighbor -pix_fmt yuv422p -f rawvideo '" + reference + "'",
      &status);
  ASSERT_EQ(status, 0);
  board::BoardSettings settings;
  settings.videoFile = source;
  Open(settings, {512, 0, 2, 352, 576, 0});
  Start();
  StepFrames(3);
  constexpr int kWidth = 352, kHeight = 576;
  std::vector<uint8_t> y(kWidth * kHeight), cb(y.size() / 2), cr(y.size() / 2);
  BetweenPasses([&] {
    const ReceivedPacket last = recorder_->Packets(7).back();
    EXPECT_EQ(last.length, kWidth * kHeight * 2);
    media::UnpackBoardLayout(last.pointer, kWidth, kHeight, true, y.data(), cb.data(), cr.data());
    return 0;
  });
  std::ifstream in(reference, std::ios::binary);
  std::vector<uint8_t> ry(y.size()), rcb(cb.size()), rcr(cr.size());
  for (auto* plane : {&ry, &rcb, &rcr})
    in.read(reinterpret_cast<char*>(plane->data()), std::streamsize(plane->size()));
  ASSERT_TRUE(in);
  // Nearest samples taken a half pixel apart differ at the bars' edges (about 29 dB);
  // chroma left exchanged gives about 11 dB.
  EXPECT_GT(Psnr(y, ry), 25);
  EXPECT_GT(Psnr(cb, rcb), 25);
  EXPECT_GT(Psnr(cr, rcr), 25);
  Stop();
}

struct BacklogCase {
  int waiting;
  std::vector<LONGLONG> stream4;  // media starts from frame 10 on
};

void PrintTo(const BacklogCase& c, std::ostream* out) { *out << c.waiting << " waiting"; }

class CaptureBacklogTest : public CaptureTest, public ::testing::WithParamInterface<BacklogCase> {};

// Behind frame 10, streams 0 and 7 get every frame; stream 4 only those 3 (4 or 5
// waiting) or 8 (6 or more) indexes after its last.
TEST_P(CaptureBacklogTest, Stream4IsThinnedWhileFramesWait) {
  const BacklogCase& c = GetParam();
  Open();
  Start();
  StepFrames(10);
  const size_t total = size_t(11 + c.waiting);
  StepHeldBack(c.waiting + 1, total);
  for (LONG stream : {0, 7}) {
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
                         ::testing::Values(BacklogCase{1, {10, 11}}, BacklogCase{4, {12, 13, 14}},
                                           BacklogCase{7, {12, 15, 16, 17}}),
                         [](const auto& info) {
                           return "waiting_" + std::to_string(info.param.waiting);
                         });

// Periods the board drops for want of a drawn picture reach the streams as they happen, not
// with the next frame: each with its sound, in a packet without data after the packet before;
// the clock follows them with no frame after them stepped, and the next frame spans its own
// period only.
TEST_F(CaptureTest, DropsAreDeliveredAsTheyHappen) {
  constexpr LONGLONG kDropped = 5;
  Open();
  Start();
  StepFrames(2);
  const LONGLONG before = recorder_->Packets(7).back().mediaStop, periods = before + kDropped;
  for (LONGLONG period = before + 1; period <= periods; ++period) {
    Board().stepFrames(1, false);
    ASSERT_TRUE(WaitUntil([&] { return recorder_->Packets(7).back().mediaStop == period; }));
    ASSERT_TRUE(WaitUntil([&] { return recorder_->Packets(2).back().mediaStop == period * 1920; }))
        << "its sound";
  }
  for (LONG stream : {0, 7, 4}) {
    LONGLONG next = before;
    for (const ReceivedPacket& p : recorder_->Packets(stream)) {
      if (p.mediaStop <= before) continue;
      EXPECT_EQ(p.mediaStart, next) << stream;
      EXPECT_EQ(p.stop, p.mediaStop * kPalFrame) << stream;
      EXPECT_EQ(p.pointer, nullptr) << stream;
      next = p.mediaStop;
    }
    EXPECT_EQ(next, periods) << stream;
  }
  EXPECT_EQ(BetweenPasses([&] {
              LONGLONG time = -1;
              clock_->get_Time(&time);
              return time;
            }),
            periods * kPalFrame);
  StepFrames(1);
  const ReceivedPacket next = recorder_->Packets(7).back();
  EXPECT_EQ(next.mediaStart, periods);
  EXPECT_EQ(next.mediaStop, periods + 1);
  Stop();
}

struct ChangeCase {
  const char* name;
  LONG id;
  std::vector<LONG> values;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class CaptureResyncTest : public CaptureTest, public ::testing::WithParamInterface<ChangeCase> {};

// A watched setting changed between two notifications: the first notification after it sees
// the change, and capture restarts (stop, counters, start) at the fifth one after that.
TEST_P(CaptureResyncTest, RestartsFiveWakesAfterTheChange) {
  Open();
  Start();
  StepFrames(3);
  std::atomic<int> stops{0};
  Board().setAccessObserver([&stops](uint32_t offset, bool write, uint32_t value) {
    if (write && offset == W1 + 0x2000 && value == 0) ++stops;
  });
  ASSERT_EQ(Push(GetParam().id, GetParam().values), S_OK);
  int restartedAt = 0;
  for (int wake = 0; wake <= 7 && !restartedAt; ++wake) {
    ASSERT_NO_FATAL_FAILURE(StepWake());
    if (stops > 0) restartedAt = wake;
  }
  EXPECT_EQ(restartedAt, 5);
  Board().setAccessObserver(nullptr);
  Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CaptureResyncTest,
    ::testing::Values(ChangeCase{"standard", kSettingsVideoInput, {512, 256, 0, 720, 576, 0}},
                      ChangeCase{"input", kSettingsVideoInput, {513, 0, 0, 720, 576, 0}},
                      ChangeCase{"size", kSettingsVideoInput, {512, 0, 2, 352, 576, 0}},
                      ChangeCase{"mode", kSettingsVideoOutput, {512, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

using kr4test::DriftCase;

class CaptureDriftTest : public CaptureTest, public ::testing::WithParamInterface<DriftCase> {};

// Between frame 50 and frame 200 the audio grows by the samples the board made plus the
// corrections, and the corrections go the way that brings the audio towards the video.
TEST_P(CaptureDriftTest, AudioIsTheBoardsSamplesPlusTheCorrections) {
  board::BoardSettings settings;
  settings.driftPpm = GetParam().ppm;
  Open(settings);
  Start();
  StepFrames(50);
  const kr4test::AudioState at50 = kr4test::AudioStateOf(control_);
  constexpr int kFrames = 200;
  StepFrames(kFrames - 50);
  const kr4test::AudioState last = kr4test::AudioStateOf(control_);
  LONGLONG expectedStart = 0;
  for (const ReceivedPacket& p : recorder_->Packets(2)) {
    EXPECT_EQ(p.mediaStart, expectedStart);
    EXPECT_EQ(p.length, (p.mediaStop - p.mediaStart) * 4);
    expectedStart = p.mediaStop;
  }
  kr4test::ExpectDriftCorrected(GetParam().ppm, at50, kFrames, last);
  Stop();
}

INSTANTIATE_TEST_SUITE_P(Drifts, CaptureDriftTest,
                         ::testing::Values(DriftCase{"plus_100ppm", 100},
                                           DriftCase{"minus_100ppm", -100}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host changes the output mode back while the capture thread's restart is between
// reading and writing a register it shares with the appliers (the board's access observer
// holds the thread there): the registers end as the appliers give them for the host's last
// settings, so applying those again changes nothing.
TEST_F(CaptureTest, AppliersRacingARestartEndWithTheLastSettings) {
  Open();
  ASSERT_EQ(Send(5, 0, {1, 0}), S_OK);  // an OSD source runs upstream
  ASSERT_EQ(Push(kSettingsOsd, {1, 1, 0, 0}), S_OK);
  Start();
  StepFrames(2);
  const std::vector<LONG> playback = {512, 0, 1}, passThrough = {512, 0, 0};
  ASSERT_EQ(Push(kSettingsVideoOutput, playback), S_OK);

  const std::thread::id main = std::this_thread::get_id();
  std::atomic<bool> armed{true}, go{false}, pushed{false};
  Board().setAccessObserver([&](uint32_t offset, bool write, uint32_t) {
    if (write || offset != W1 + 0x2090 || std::this_thread::get_id() == main) return;
    if (!armed.exchange(false)) return;
    go = true;
    WaitUntil([&] { return pushed.load(); }, 200);
  });
  std::thread host([&] {
    WaitUntil([&] { return go.load(); }, 10000);
    Push(kSettingsVideoOutput, passThrough);
    pushed = true;
  });
  // The restart comes five wakes after the mode change.
  for (int wake = 0; wake < 8 && !go; ++wake) StepWake();
  host.join();
  EXPECT_TRUE(go);
  const auto registers = [&] {
    return BetweenPasses([&] {
      return std::vector<uint32_t>{Read(W1 + 0x2090), Read(W1 + 0x2088), Read(W1 + 0x2054),
                                   Read(W1 + 0x205C)};
    });
  };
  const std::vector<uint32_t> raced = registers();
  Board().setAccessObserver(nullptr);
  ASSERT_EQ(Push(kSettingsVideoOutput, passThrough), S_OK);
  EXPECT_EQ(raced, registers());
  Stop();
}

}  // namespace
