#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mab/capture/internal/cap_ds_utils.h"
#include "mab/capture/internal/cap_engine.h"
#include "mab/capture/internal/cap_time_stamper.h"

namespace {

// The audio clock as bytes of 1 tick each, so that tests name tick counts directly.
constexpr int32_t kTickRate = 135000000;
constexpr uint32_t kD25 = 10800000;

// Two device threads as the stamper meets them at 25 Hz, in pictures of the sound's clock:
// sound buffer k (one picture long) comes at k, picture n at n x the video device's period +
// 0.5, unless a thread stalls: what falls in its stall comes in a burst at its end.
struct LagCase {
  const char* name;
  double videoPeriod;  // the video device's clock against the sound's
  int videoStall[2];   // the video thread stalls from picture .. for .. pictures
  int soundStall[2];   // the sound thread stalls from buffer .. for .. buffers
  int lostEvery;       // the device loses every n-th picture (its place stays empty)
  int corrections;     // places left empty or pictures dropped to follow the sound, about
  // From picture (buffer) .. for .. of them the video (sound) thread, starved, runs behind and
  // delivers them .. at a time, as the last of them falls due.
  int lateBursts[3] = {};
  int soundBursts[3] = {};
  // From picture .. for .. of them the video thread runs .. periods behind its device, then
  // catches up in a burst.
  int behind[3] = {};
};

void PrintTo(const LagCase& c, std::ostream* out) { *out << c.name; }

class TimeStamperLag : public testing::TestWithParam<LagCase> {};

// Every stamp lies on the picture grid, a late picture keeps its place (a burst after a stall
// moves nothing), a lost one leaves its place empty, and a video clock that drifts from the
// sound's is followed a whole picture at a time, counted, never more than a few behind.
TEST_P(TimeStamperLag, StampsStayOnThePictureGrid) {
  const LagCase& c = GetParam();
  const int kPictures = 3000;
  auto arrival = [](double at, const int(&stall)[2]) {
    return at >= stall[0] && at < stall[0] + stall[1] ? stall[0] + stall[1] + 0.25 : at;
  };
  std::vector<std::tuple<double, int, int>> events;  // arrival, 0 sound / 1 picture, number
  auto late = [](int n, double at, const int(&bursts)[3]) {
    const auto& [from, count, size] = bursts;
    if (n < from || n >= from + count) return at;
    return from + ((n - from) / size + 1) * size - 1 + 0.75;
  };
  for (int k = 0; k < kPictures + 10; ++k)
    events.emplace_back(late(k, arrival(k, c.soundStall), c.soundBursts), 0, k);
  auto behind = [&c](int n, double at) {
    const auto& [from, count, by] = c.behind;
    if (count == 0 || n < from) return at;
    return std::max(at, std::min(n, from + count - 1) * c.videoPeriod + 0.5 + by);
  };
  for (int n = 0; n < kPictures; ++n)
    events.emplace_back(
        behind(n, late(n, arrival(n * c.videoPeriod + 0.5, c.videoStall), c.lateBursts)), 1, n);
  std::stable_sort(events.begin(), events.end());
  CAP_TimeStamper stamper;
  stamper.setTimeBase(CAP_TimeStamper::kTicksPerSecond);
  stamper.setAudioFormat(kTickRate, 1);
  stamper.setFrameDuration(kD25);
  uint64_t lost = 0, previous = 0;
  int stamped = 0;
  for (const auto& [at, kind, n] : events) {
    if (kind == 0) {
      stamper.addAudioBytes(kD25);
      continue;
    }
    if (c.lostEvery != 0 && n % c.lostEvery == c.lostEvery - 1) {
      ++lost;
      continue;
    }
    // The device's count: the periods it has begun a period ago or more.
    const auto begun = int64_t(std::floor(at / c.videoPeriod));
    const std::optional<uint64_t> stamp =
        stamper.nextVideoTime(lost, uint64_t(std::max<int64_t>(0, begun - n)));
    lost = 0;
    if (!stamp) continue;
    ASSERT_EQ(*stamp % kD25, 0u) << n;
    if (stamped++ > 0) {
      ASSERT_GT(*stamp, previous) << n;
    }
    previous = *stamp;
    const double content = n * c.videoPeriod * kD25;
    if (c.corrections == 0) {
      ASSERT_EQ(*stamp, uint64_t(n) * kD25) << n;
    } else {
      ASSERT_LE(std::fabs(double(*stamp) - content), 4.0 * kD25) << n;
    }
  }
  EXPECT_NEAR(stamper.corrections(), c.corrections, 3);
}

INSTANTIATE_TEST_SUITE_P(
    At25Hz, TimeStamperLag,
    testing::Values(
        LagCase{"InStep", 1.0, {}, {}, 0, 0},
        LagCase{"VideoThreadStallsHalfASecond", 1.0, {100, 12}, {}, 0, 0},
        LagCase{"VideoThreadStallsThreeSeconds", 1.0, {100, 75}, {}, 0, 0},
        LagCase{"SoundThreadStallsASecond", 1.0, {}, {200, 25}, 0, 0},
        LagCase{"DeviceLosesEveryTenth", 1.0, {}, {}, 10, 0},
        LagCase{"VideoClockOnePercentSlow", 1.01, {300, 20}, {}, 0, 30},
        LagCase{"VideoClockOnePercentFast", 0.99, {}, {500, 10}, 0, 30},
        LagCase{"VideoThreadLateInBursts", 1.0, {}, {}, 0, 0, {100, 1998, 6}},
        LagCase{"SoundThreadLateInBursts", 1.0, {}, {}, 0, 0, {}, {100, 1998, 3}},
        LagCase{"VideoThreadBehindForTenSeconds", 1.0, {}, {}, 0, 0, {}, {}, {100, 250, 5}},
        LagCase{
            "VideoClockOnePercentSlowThreadBehind", 1.01, {}, {}, 0, 30, {}, {}, {300, 500, 5}}),
    [](const testing::TestParamInfo<LagCase>& info) { return std::string(info.param.name); });

TEST(TimeStamper, FrameDurationsAndAudioBytes) {
  EXPECT_EQ(CAP_TimeStamper::FrameDuration(29.97f), 9009000u);
  EXPECT_EQ(CAP_TimeStamper::FrameDuration(24.0f), 11250000u);
  EXPECT_EQ(CAP_TimeStamper::FrameDuration(23.976f), 11261250u);
  EXPECT_EQ(CAP_TimeStamper::FrameDuration(25.0f), kD25);
  EXPECT_EQ(CAP_TimeStamper::FrameDuration(50.0f), 5400000u);
  CAP_TimeStamper stamper;
  stamper.setTimeBase(CAP_TimeStamper::kTicksPerSecond);
  stamper.setAudioFormat(48000, 2);
  stamper.addAudioBytes(7680);
  EXPECT_EQ(stamper.audioTime() / 27, 400000u);
  // Without audio every frame adds D, the first stamped 0.
  stamper.setFrameDuration(9009000);
  // A picture whose device has begun more than a fifth of a second of periods since it is late.
  EXPECT_FALSE(stamper.tooLate(5));
  EXPECT_TRUE(stamper.tooLate(6));
  uint64_t previous = 0;
  for (int n = 1; n <= 30; ++n) {
    uint64_t stamp = *stamper.nextVideoTime() / 27;
    EXPECT_EQ(stamp, uint64_t(n - 1) * 9009000 / 27);
    if (n > 1) {
      EXPECT_TRUE(stamp - previous == 333666 || stamp - previous == 333667);
    }
    previous = stamp;
  }
}

class DevicesSetting {
 public:
  explicit DevicesSetting(const char* value) { setenv("KR4_CAPTURE_DEVICES", value, 1); }
  ~DevicesSetting() { unsetenv("KR4_CAPTURE_DEVICES"); }
};

// What the engine callbacks saw.
struct Delivered {
  std::mutex mutex;
  std::condition_variable more;
  std::vector<int64_t> video, audio;
  std::vector<std::chrono::steady_clock::time_point> videoArrivals;
  std::vector<int32_t> audioLengths;
  // The hook's words as the callback got them: A * 1000 + C when B is the stamp's, else -1.
  std::vector<int64_t> timeCodes;
  bool waitFor(size_t videos, size_t audios) {
    std::unique_lock<std::mutex> lock(mutex);
    return more.wait_for(lock, std::chrono::seconds(10),
                         [&] { return video.size() >= videos && audio.size() >= audios; });
  }
};

int32_t OnVideo(void* owner, int64_t time, const uint8_t*, int32_t, int32_t lines, int32_t b,
                int32_t a, int32_t c, int32_t, int32_t) {
  auto* got = static_cast<Delivered*>(owner);
  std::lock_guard<std::mutex> lock(got->mutex);
  EXPECT_EQ(lines, 0);
  got->timeCodes.push_back(b == int32_t(time / 1000) ? int64_t(a) * 1000 + c : -1);
  got->video.push_back(time);
  got->videoArrivals.push_back(std::chrono::steady_clock::now());
  got->more.notify_all();
  return 0;
}

int32_t OnAudio(void* owner, int64_t time, const uint8_t*, int32_t length, int32_t value5,
                int32_t value6, int32_t, int32_t, int32_t, int32_t) {
  auto* got = static_cast<Delivered*>(owner);
  std::lock_guard<std::mutex> lock(got->mutex);
  EXPECT_EQ(value5, -1);
  EXPECT_EQ(value6, -1);
  got->audio.push_back(time);
  got->audioLengths.push_back(length);
  got->more.notify_all();
  return 0;
}

// Fills the time-code words from the stamp it is given.
void TimeCodeHook(int64_t time, int32_t* b, int32_t* a, int32_t* c, void* context) {
  *b = int32_t(time / 1000);
  *a = *static_cast<int32_t*>(context);
  *c = 9;
}

// A built-in driver over the test devices; destroy() ends it.
struct Driver {
  explicit Driver(const char* devices) : scoped(devices), engine(new CAP_Engine(nullptr, nullptr)) {
    EXPECT_EQ(engine->init(), 0);
    engine->setSampleCallbacks(OnAudio, OnVideo);
  }
  ~Driver() {
    engine->finalize();
    engine->destroy();
  }
  DevicesSetting scoped;
  CAP_Engine* engine;
};

TEST(CaptureDriver, SelectionAndStandards) {
  Driver driver("video=A;video=B;video=C;audio=Mic");
  CAP_Engine& engine = *driver.engine;
  int32_t count = 0;
  const char* const* names = nullptr;
  engine.getVideoInputs(&count, &names);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names[2], "C");
  EXPECT_EQ(engine.getVideoStandard(), 5);
  EXPECT_EQ(engine.getVideoSize(nullptr, nullptr), 1000);
  EXPECT_EQ(engine.selectVideoInput(7), 1014);
  EXPECT_EQ(engine.selectVideoInput(-2), 1014);
  EXPECT_EQ(engine.selectAudioInput(1), 1014);
  ASSERT_EQ(engine.selectVideoInput(1), 0);
  EXPECT_EQ(engine.getVideoInput(), 1);
  EXPECT_EQ(engine.selectVideoInput(1), 0);
  const struct {
    int32_t width, height;
    float rate;
    int32_t standard;
  } kStandards[] = {{720, 576, 25.0f, 1}, {720, 480, 29.97f, 2}, {720, 480, 25.0f, 2},
                    {352, 288, 25.0f, 1}, {640, 360, 30.0f, 2},  {640, 360, 50.0f, 5}};
  for (const auto& s : kStandards) {
    SCOPED_TRACE(s.height);
    ASSERT_EQ(engine.setVideoFormat(s.width, s.height, s.rate, cap::kFormatI420), 0);
    EXPECT_EQ(engine.getVideoStandard(), s.standard);
  }
  EXPECT_EQ(engine.getVideoCaptureFormat(), cap::kFormatI420);
  EXPECT_EQ(engine.setVideoSize(160, 120), 0);
  int32_t width = 0, height = 0;
  EXPECT_EQ(engine.getVideoSize(&width, &height), 0);
  EXPECT_EQ(width * 1000 + height, 160120);
  EXPECT_EQ(engine.selectVideoInput(-1), 0);
  EXPECT_FALSE(engine.hasVideoInput());
  EXPECT_EQ(engine.getVideoInput(), -1);
  EXPECT_EQ(engine.getVideoStandard(), 5);
  ASSERT_EQ(engine.selectAudioInput(0), 0);
  EXPECT_EQ(engine.setAudioFormat(44100, 1, 0), 0);
  int32_t rate = 0, channels = 0;
  EXPECT_EQ(engine.getAudioFormat(&rate, &channels, 0), 0);
  EXPECT_EQ(rate * 10 + channels, 441001);
  EXPECT_EQ(engine.setAudioFormat(44000, 2, 0), 67);
}

// Media times count frames: a gap is the number of frames lost; an empty sample is not
// delivered and leaves the last media end as it was.
TEST(CaptureDriver, SkippedFramesFromMediaTimes) {
  Driver driver("none");
  CAP_Engine& engine = *driver.engine;
  const BYTE picture[16] = {};
  engine.onVideoSample(2, 3, picture, sizeof picture);
  engine.onVideoSample(5, 6, picture, sizeof picture);
  EXPECT_EQ(engine.getSkippedFrames(), 2);
  engine.onVideoSample(6, 7, picture, 0);
  engine.onVideoSample(8, 9, picture, sizeof picture);
  EXPECT_EQ(engine.getSkippedFrames(), 4);  // 8 - 6: the empty sample's end does not count
}

struct RunCase {
  const char* name;
  const char* devices;
  float rate;
  size_t frames;  // video frames to wait for
};

class CaptureDriverRun : public testing::TestWithParam<RunCase> {};

// The devices' own threads deliver; stamps come from the time stamper.
TEST_P(CaptureDriverRun, StampsFollowTheFrameRateAndTheAudioBytes) {
  const RunCase& c = GetParam();
  Driver driver(c.devices);
  CAP_Engine& engine = *driver.engine;
  Delivered got;
  bool audio = engine.selectAudioInput(0) == 0 && engine.hasAudioInput(0);
  if (c.frames > 0) {
    ASSERT_EQ(engine.selectVideoInput(0), 0);
    ASSERT_EQ(engine.setVideoFormat(64, 48, c.rate, cap::kFormatI420), 0);
  }
  int32_t hookContext = 7;
  engine.setTimeCodeHook(TimeCodeHook, &hookContext);
  engine.setOwner(&got);
  ASSERT_EQ(engine.start(), 0);
  ASSERT_EQ(engine.isStarted(), 1);
  EXPECT_EQ(engine.start(), 0);  // a start while started changes nothing
  ASSERT_TRUE(got.waitFor(c.frames, audio ? 8 : 0));
  ASSERT_EQ(engine.stop(), 0);
  EXPECT_EQ(engine.isStarted(), 0);
  engine.setOwner(nullptr);
  std::lock_guard<std::mutex> lock(got.mutex);
  EXPECT_EQ(got.timeCodes, std::vector<int64_t>(got.video.size(), 7009));
  for (size_t i = 1; i < got.video.size(); ++i) {
    int64_t step = got.video[i] - got.video[i - 1];
    if (c.rate == 25.0f) {
      EXPECT_EQ(step, 400000) << i;
    } else {
      EXPECT_TRUE(step == 333666 || step == 333667) << i << " " << step;
    }
  }
  if (audio) {
    ASSERT_FALSE(got.audio.empty());
    EXPECT_EQ(got.audio[0], 0);
    for (size_t i = 1; i < got.audio.size(); ++i) {
      EXPECT_EQ(got.audioLengths[i - 1], 7680);
      EXPECT_EQ(got.audio[i] - got.audio[i - 1], 400000) << i;
    }
  }
  EXPECT_EQ(engine.getSkippedFrames(), 0);
}

INSTANTIATE_TEST_SUITE_P(TestDevices, CaptureDriverRun,
                         testing::Values(RunCase{"Video25Hz", "video=V", 25.0f, 10},
                                         RunCase{"Video2997Hz", "video=V", 29.97f, 10},
                                         RunCase{"Audio48kStereo", "audio=A", 25.0f, 0}),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.name);
                         });

// The video device's thread held up in the engine's callback: 120 ms at picture 10, then a
// period at each picture to 70, so that it runs three periods behind its device for 2.4 s
// while the sound comes on time (within the fifth of a second after which a picture is late).
int32_t OnVideoBehind(void* owner, int64_t time, const uint8_t* data, int32_t length, int32_t lines,
                      int32_t b, int32_t a, int32_t c, int32_t x, int32_t y) {
  OnVideo(owner, time, data, length, lines, b, a, c, x, y);
  auto* got = static_cast<Delivered*>(owner);
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(got->mutex);
    n = got->video.size();
  }
  if (n == 10) std::this_thread::sleep_for(std::chrono::milliseconds(120));
  else if (n > 10 && n <= 70) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  return 0;
}

// A video thread behind its device for longer than the stamper's window is no video clock
// behind the sound: the device's count of its periods says how late the thread is, and every
// picture keeps its own period's time. A loaded machine may hold the thread further back than
// the test does, past the fifth of a second: a picture that late is dropped and counted, its
// place left empty.
TEST(CaptureDriver, AVideoThreadBehindItsDeviceForSecondsMovesNoPicture) {
  Driver driver("video=V;audio=A");
  CAP_Engine& engine = *driver.engine;
  engine.setSampleCallbacks(OnAudio, OnVideoBehind);
  Delivered got;
  ASSERT_EQ(engine.selectVideoInput(0), 0);
  ASSERT_EQ(engine.setVideoFormat(64, 48, 25.0f, cap::kFormatI420), 0);
  ASSERT_EQ(engine.selectAudioInput(0), 0);
  engine.setOwner(&got);
  ASSERT_EQ(engine.start(), 0);
  ASSERT_TRUE(got.waitFor(100, 0));
  ASSERT_EQ(engine.stop(), 0);
  engine.setOwner(nullptr);
  std::lock_guard<std::mutex> lock(got.mutex);
  for (size_t i = 0; i < got.video.size(); ++i) {
    ASSERT_EQ(got.video[i] % 400000, 0) << i;
    ASSERT_GT(got.video[i], i == 0 ? -1 : got.video[i - 1]) << i;
  }
  EXPECT_EQ(got.video.back() / 400000 + 1, int64_t(got.video.size()) + engine.getSkippedFrames());
}

// Runs the driver's first video device at 50 Hz until frames have arrived.
void Run50Hz(CAP_Engine& engine, Delivered& got, size_t frames) {
  ASSERT_EQ(engine.selectVideoInput(0), 0);
  ASSERT_EQ(engine.setVideoFormat(64, 48, 50.0f, cap::kFormatI420), 0);
  engine.setOwner(&got);
  ASSERT_EQ(engine.start(), 0);
  ASSERT_TRUE(got.waitFor(frames, 0));
  ASSERT_EQ(engine.stop(), 0);
  engine.setOwner(nullptr);
}

TEST(CaptureDriver, DeviceThatDropsFramesCountsThemSkipped) {
  Driver driver("video=Lossy|drop=3");
  CAP_Engine& engine = *driver.engine;
  Delivered got;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(Run50Hz(engine, got, 10));
  const auto after = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(got.mutex);
  // Frames 2, 5, 8, ... are lost: two delivered for each lost one.
  const size_t delivered = got.video.size();
  auto frame = [](size_t i) { return int64_t(3 * (i / 2) + i % 2); };
  // A lost frame's place stays empty.
  for (size_t i = 0; i < delivered; ++i) EXPECT_EQ(got.video[i], frame(i) * 200000) << i;
  // Every period to the stop is delivered or skipped: the lost ones among the delivered, and
  // those a loaded machine let pass before the stop came, but no period begun after it.
  const int64_t counted = int64_t(delivered) + engine.getSkippedFrames();
  EXPECT_GE(counted, frame(delivered - 1) + 1);
  EXPECT_LE(counted, (after - before) / std::chrono::milliseconds(20) + 1);
}

// A device whose capture pin bears the wall-clock filter's name is stamped by the wall clock
// from its first frame on: the stamps follow the arrivals, lost frames leaving their gap, where
// the time stamper would step one frame per delivered frame.
TEST(CaptureDriver, WallClockPinStampsByArrival) {
  Driver driver("video=Wall|drop=3|pin=Sabrelo Tralvion Filter");
  Delivered got;
  ASSERT_NO_FATAL_FAILURE(Run50Hz(*driver.engine, got, 16));
  std::lock_guard<std::mutex> lock(got.mutex);
  EXPECT_EQ(got.video[0], 0);
  // Frame i is stamped after the callback of frame i - 1 has returned and before its own, on
  // the device's thread, so however late a loaded machine runs either, the time from frame 1's
  // stamp to frame i's lies between the arrivals around them (1 ms for the clock's steps).
  // Frames 2, 5, 8, ... are lost, so the arrivals spread wider than a stamper's 20 ms a frame.
  const auto arrivalMs = [&](size_t i) {
    return std::chrono::duration<double, std::milli>(got.videoArrivals[i] - got.videoArrivals[0])
        .count();
  };
  for (size_t i = 2; i < got.video.size(); ++i) {
    const double stamped = double(got.video[i] - got.video[1]) / 10000;
    EXPECT_LE(stamped, arrivalMs(i) + 1) << i;
    EXPECT_GE(stamped, arrivalMs(i - 1) - arrivalMs(1) - 1) << i;
  }
  EXPECT_GE(driver.engine->getSkippedFrames(), 7);
}

}  // namespace
