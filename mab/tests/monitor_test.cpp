/*
 * Checks the level meters, the CPU load reading, the rate meter and the monitor that combines such
 * readings into a status and alarms. Time is under the tests' control: the rate meter and the
 * monitor get replacement clocks, and video levels use the times passed with the pictures. The CPU
 * figures come from a file the tests write. Monitor tests attach components, set the run state,
 * feed sound or pictures and then poll, because alarms are looked for after status calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "general/alarm/alarm_manager.h"
#include "general/os/os_error.h"
#include "general/os/tests/os_test_helpers.h"
#include "mab/engine/mab_meters.h"
#include "mab/engine/mab_monitor.h"
#include "mab/plumbing/mab_rate_meter.h"

namespace {

// A sine tone at peak amplitude, interleaved on every channel.
std::vector<int16_t> PeakTone(double peak, int frames, int channels) {
  std::vector<int16_t> samples;
  // 1000 Hz at 48000 Hz is 48 frames a cycle, so the crest falls exactly on frame 12 and 480
  // frames hold ten full cycles.
  for (int n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c)
      samples.push_back(int16_t(std::lround(peak * std::sin(2 * M_PI * 1000 * n / 48000.0))));
  return samples;
}

struct LevelCase {
  const char* name;
  std::vector<int16_t> samples;
  int8_t db;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

// One meter with a single channel takes each case's samples. 16384 of 32767 is -6.02 dB, cut to
// -6; 10 of 32767 is about -70 dB and is held at the floor of -30.
class AudioLevels : public testing::TestWithParam<LevelCase> {};

TEST_P(AudioLevels, PeaksInTruncatedDecibels) {
  MAB_AudioLevelMeter meter;
  meter.configure(48000, 1, 1);
  meter.process(GetParam().samples.data(), int32_t(GetParam().samples.size()));
  EXPECT_EQ(meter.levelDb(0), GetParam().db);
  // The 0 for a missing channel is the same number as full scale, so callers must know how many
  // channels there are.
  EXPECT_EQ(meter.levelDb(1), 0);  // a channel the meter does not have
}

INSTANTIATE_TEST_SUITE_P(Meter, AudioLevels,
                         testing::Values(LevelCase{"FullScale", {32767}, 0},
                                         LevelCase{"Silence", {0, 0, 0}, -30},
                                         LevelCase{"MinusSixDb", PeakTone(16384, 480, 1), -6},
                                         LevelCase{"BelowTheFloor", {10}, -30},
                                         // Only positive peaks raise the level.
                                         LevelCase{"NegativeOnly", {-32768, -32768}, -30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioLevelMeter, NegativeSamplesLetThePeakDecayWithItsHalfLife) {
  MAB_AudioLevelMeter meter;
  meter.configure(48000, 2, 2);
  const int16_t peak[] = {32767, 16384};
  // The count is in samples, not frames: these two values are one stereo frame.
  meter.process(peak, 2);
  std::vector<int16_t> negative(2 * 19200, -20000);  // 0.4 s of stereo frames
  meter.process(negative.data(), int32_t(negative.size()));
  // 19200 frames at 48000 Hz are 0.4 s. The peak falls from 32767 to about 16384, which is -6 dB,
  // and the other channel from 16384 to about 8192, which is -12 dB.
  EXPECT_EQ(meter.levelDb(0), -6);   // one half-life: halved
  EXPECT_EQ(meter.levelDb(1), -12);  // from -6 dB, halved again
  meter.reset();
  EXPECT_EQ(meter.levelDb(0), -30);
}

TEST(VideoLevel, TakesAtMostOnePicturePerSecond) {
  MAB_VideoLevel level;
  std::vector<uint8_t> grey(16 * 16 * 3 / 2, 255), dark(16 * 16 * 3 / 2, 51);
  // The picture has 256 luma bytes followed by 128 chroma bytes. If the zeroed chroma counted, the
  // average would be 170 and not 255.
  std::memset(grey.data() + 256, 0, 128);  // chroma is not counted
  level.update(grey.data(), 5000000, 16, 16);
  EXPECT_FLOAT_EQ(level.level(), 255);
  // Times are in units of 100 ns, so this picture is one unit short of a second after the first.
  level.update(dark.data(), 5000000 + 9999999, 16, 16);  // too soon
  level.update(dark.data(), 1000000, 16, 16);            // earlier
  EXPECT_FLOAT_EQ(level.level(), 255);
  // Exactly one second after the first picture, which is enough. The refused pictures in between
  // did not move the reference time.
  level.update(dark.data(), 15000000, 16, 16);
  EXPECT_FLOAT_EQ(level.level(), 51);
}

// A /proc/stat of the test's own making.
class CpuStat : public testing::Test {
 protected:
  // Puts the busy ticks in the first column and the idle ticks in the fourth, with the rest zero.
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is read. The cpu0 line is there to be ignored.
  void Write(uint64_t busy, uint64_t idle) {
    std::ofstream(path_) << "cpu  " << busy << " 0 0 " << idle << " 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
  }
  ostest::TempFolder folder_;
  std::string path_ = folder_.File("stat");
};

TEST_F(CpuStat, PrimingReadingOnlySetsThePreviousTimes) {
  Write(100, 300);
  // The constructor takes 100 busy and 300 idle as its baseline, so the first read already has a
  // difference to work with.
  MAB_CpuLoad load(path_);
  Write(175, 325);  // 75 busy ticks of 100
  double value = 0;
  EXPECT_EQ(load.read(&value), 0);
  // The reading carries an added half, so that cutting it to a whole number rounds it.
  EXPECT_DOUBLE_EQ(value, 75.5);
  EXPECT_EQ(load.read(nullptr), OS_ERR_NULL_POINTER);
  std::remove(path_.c_str());
  EXPECT_EQ(load.read(&value), OS_ERR_NO_DATA);
  // A failed read overwrites the earlier value with -1.
  EXPECT_EQ(value, -1.0);
}

TEST_F(CpuStat, MonitorAveragesThirtyReadingsAndReportsMinusOneWhenUnreadable) {
  Write(100, 300);
  MAB_Monitor monitor(path_);
  Write(150, 350);  // 50 %
  MAB_Status status;
  monitor.getStatus(&status, 0);
  EXPECT_EQ(status.cpuLoad, 50);
  // The average divides by all 30 slots even when one is filled: 50.5 / 30 is 1.68, cut to 1.
  EXPECT_EQ(status.cpuLoadAverage, 1);  // 50.5 over 30 slots
  std::remove(path_.c_str());
  monitor.getStatus(&status, 0);
  EXPECT_EQ(status.cpuLoad, -1);
  EXPECT_EQ(status.cpuLoadAverage, 1);  // the ring keeps its entries

  // With no baseline and no reading the load is -1, but the failure does not enter the average.
  MAB_Monitor unreadable(folder_.File("missing"));
  unreadable.getStatus(&status, 0);
  EXPECT_EQ(status.cpuLoad, -1);
  EXPECT_EQ(status.cpuLoadAverage, 0);
}

// Statistics as an MP4 stream keeps them: units, bytes and the last decoding time.
class StatsStream : public AU_OutputStream {
 public:
  int open(const AU_DecoderConfig*) override { return 0; }
  int writeAU(const AU_AccessUnit* unit) override {
    ++stats_[0];
    stats_[2] += unit->size;
    stats_[4] = uint32_t(unit->dts);
    return 0;
  }
  int close() override { return 0; }
  int getStats(uint32_t stats[AU_STATS_WORDS]) override {
    // Lets a test play a stream that keeps no statistics.
    if (!hasStats_) return OS_ERR_NOT_IMPLEMENTED;
    std::memcpy(stats, stats_, sizeof stats_);
    return 0;
  }
  int configure(const AU_DecoderConfig*) override { return 0; }
  bool hasStats_ = true;

 private:
  uint32_t stats_[AU_STATS_WORDS] = {};
};

// The rate meter takes a plain function as its clock, so the time it returns has to live in a
// global.
uint64_t g_nowMs = 0;
uint64_t TestMs() { return g_nowMs; }

class RateMeterTest : public testing::Test {
 protected:
  void SetUp() override { MAB_RateMeter::SetClockForTesting(TestMs); }
  // The clock belongs to the class and not to one meter, so it must be taken back or later tests
  // would run on TestMs.
  void TearDown() override { MAB_RateMeter::SetClockForTesting(nullptr); }
  // 25 units a second of bytes each at 90 kHz.
  void Feed(MAB_RateMeter& meter, int units, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    for (int n = 0; n < units; ++n) {
      // 3600 ticks at 90000 a second is one unit every 40 ms.
      AU_AccessUnit unit{n * 3600, n * 3600, 1, data.data(), bytes, 0};
      // The stream must count the unit before the meter is updated, since the meter reads its
      // totals from the stream.
      stream_.writeAU(&unit);
      meter.update(unit, &stream_, 5, 0.5);
    }
  }
  StatsStream stream_;
};

TEST_F(RateMeterTest, MeasuresFramesAndKilobitsPerSecondAndGoesStale) {
  MAB_RateMeter meter;
  meter.setup(90000, 500);
  Feed(meter, 100, 1000);
  EXPECT_NEAR(meter.frameRate(), 25, 0.01);
  // 25 units of 1000 bytes are 25000 bytes a second, or 200 kbit/s.
  EXPECT_NEAR(meter.bitRate(), 200, 0.5);
  EXPECT_EQ(meter.quantiser(), 5);
  EXPECT_EQ(meter.vbvLevel(), 0.5);
  g_nowMs += 90000;  // two windows of 45000 ticks, counted as milliseconds
  EXPECT_NE(meter.bitRate(), 0);
  g_nowMs += 1;
  EXPECT_EQ(meter.frameRate(), 0);
  EXPECT_EQ(meter.bitRate(), 0);
}

// The units are fed as before, but getStats fails, so the rates must stay at zero and not be made
// up from the units.
TEST_F(RateMeterTest, StreamWithoutStatisticsLeavesTheReadings) {
  MAB_RateMeter meter;
  meter.setup(90000, 500);
  stream_.hasStats_ = false;
  Feed(meter, 50, 1000);
  EXPECT_EQ(meter.frameRate(), 0);
  EXPECT_EQ(meter.bitRate(), 0);
}

// A component that only carries a name and a rate meter.
class NamedComponent : public MAB_Component {
 public:
  explicit NamedComponent(const char* name) : MAB_Component(name) {}
  int run() override { return 0; }
  int close() override { return 0; }
};

// One alarm change as the listener saw it; state 1 is raised and 0 is cleared.
struct Alarm {
  int32_t id;
  int32_t state;
};

// Listens to the alarm manager itself and records what arrives. The monitor's clock reads nowMs_,
// so time passes only when Poll moves it.
class MonitorTest : public testing::Test, public ALA_AlarmListener {
 protected:
  void SetUp() override {
    ALA_ProductInfo product{};
    MAB_alarmInit(&product);
    MAB_addAlarmListener(this);
    monitor_.setClock([this] { return nowMs_; });
    video_.init(MAB_InputFormats{}, MAB_EncodingParams{}, MAB_VideoEncodingParams{},
                MAB_OutputParams{}, 5, nullptr, nullptr, 0);
  }
  void TearDown() override {
    // The listener is removed before the shutdown, so the manager is not left holding a fixture
    // that is about to go.
    MAB_removeAlarmListener(this);
    MAB_alarmShutdown();
  }
  void onAlarm(const ALA_AlarmRecord& record) override {
    alarms_.push_back({record.id, record.state});
  }
  void Start() {
    // Only one audio component is attached, so input 0 is the one input watched for silence.
    monitor_.attach(nullptr, {&video_, &audio_}, nullptr, nullptr);
    monitor_.setRunState(1, 0);
  }
  // One status a tenth of a second, calls times.
  MAB_Status Poll(int calls) {
    MAB_Status status;
    for (int i = 0; i < calls; ++i) {
      monitor_.getStatus(&status, 0);
      // Time moves on after the call, so n calls span (n - 1) * 100 ms, and 41 calls are needed to
      // cover 4 s. The status returned is that of the last call.
      nowMs_ += 100;
    }
    return status;
  }
  void ShowPicture(uint8_t luma) {
    std::vector<uint8_t> picture(8 * 8 * 3 / 2, luma);
    // One second further each time, the smallest step at which the video level takes a new
    // picture.
    pictureTime_ += 10000000;
    monitor_.updateVideoLevel(picture.data(), pictureTime_, 8, 8);
  }
  // Searches everything recorded so far and removes nothing, so a test that looks for a second
  // alarm must clear the list first.
  bool Saw(int32_t id, int32_t state) const {
    for (const Alarm& alarm : alarms_)
      if (alarm.id == id && alarm.state == state) return true;
    return false;
  }

  MAB_Monitor monitor_;
  int64_t nowMs_ = 1000;
  int64_t pictureTime_ = 0;
  MAB_PlainVideoComponent video_;
  NamedComponent audio_{"Audio"};
  std::vector<Alarm> alarms_;
};

TEST_F(MonitorTest, StoppedStatusHasNoTimeNoSkipsAndFloorLevels) {
  MAB_Status status = Poll(1);
  EXPECT_EQ(status.runState, 0);
  EXPECT_EQ(status.elapsedSeconds, 0);
  EXPECT_EQ(status.skippedFrames, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(status.audioLevelLeft[i], -30);
    EXPECT_EQ(status.audioLevelRight[i], -30);
  }
  // The priming reading came at construction, so this one measures.
  EXPECT_GE(status.cpuLoad, 0);
  EXPECT_LE(status.cpuLoad, 100);
  const MAB_Status zero{};
  EXPECT_EQ(std::memcmp(status.picture, zero.picture, sizeof zero.picture), 0);
}

TEST_F(MonitorTest, MeterModesPlaceTheLevelsAndStopResetsThem) {
  // Mode 1 shows the level on the left only, 4 on the right only, 2 on both, and 0 on neither.
  const int32_t modes[4] = {1, 4, 2, 0};
  for (int i = 0; i < 4; ++i) monitor_.configureAudioMeter(48000, 2, modes[i], i);
  Start();
  const std::vector<int16_t> tone = PeakTone(16384, 480, 2);
  for (int i = 0; i < 4; ++i) monitor_.pushAudio(tone.data(), int32_t(tone.size()), i);
  ShowPicture(128);
  MAB_Status status = Poll(1);
  const int8_t left[4] = {-6, -30, -6, -30}, right[4] = {-30, -6, -6, -30};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(status.audioLevelLeft[i], left[i]) << "input " << i;
    EXPECT_EQ(status.audioLevelRight[i], right[i]) << "input " << i;
  }
  // A luma of 128 out of 255 is 50.2 percent, cut to 50.
  EXPECT_EQ(status.videoLevel, 50);
  EXPECT_EQ(status.runState, 1);
  monitor_.setRunState(0, 0);
  status = Poll(1);
  EXPECT_EQ(status.audioLevelLeft[0], -30);
  EXPECT_EQ(status.audioLevelRight[2], -30);
  EXPECT_EQ(status.videoLevel, 0);
  monitor_.setRunState(-1, 41);
  status = Poll(1);
  EXPECT_EQ(status.runState, -1);
  EXPECT_EQ(status.errorCode, 41);
}

TEST_F(MonitorTest, StillPictureRaisesItsAlarmAfterFourSecondsAndMotionClearsIt) {
  Start();
  ShowPicture(100);
  Poll(39);  // 20 calls, but only 3.9 s
  EXPECT_FALSE(Saw(MAB_Monitor::kStillAlarm, 1));
  // These calls fall 3.9 s and 4.0 s after the first one, so the second reaches the limit.
  Poll(2);
  EXPECT_TRUE(Saw(MAB_Monitor::kStillAlarm, 1));
  // Luma 100 is 39.2 percent and 101 is 39.6, so one step of luma is enough to count as motion.
  ShowPicture(101);  // a level one tenth of a percent away is motion
  Poll(1);
  EXPECT_TRUE(Saw(MAB_Monitor::kStillAlarm, 0));
  // Forgets the first raise and clear, so the last two checks can only be met by new ones.
  alarms_.clear();
  Poll(41);
  monitor_.setRunState(0, 0);
  Poll(1);  // stopping clears it as well
  EXPECT_TRUE(Saw(MAB_Monitor::kStillAlarm, 1));
  EXPECT_TRUE(Saw(MAB_Monitor::kStillAlarm, 0));
}

TEST_F(MonitorTest, SilenceOnTheFirstInputRaisesItsAlarmAndSoundClearsIt) {
  monitor_.configureAudioMeter(48000, 2, 2, 0);
  monitor_.configureAudioMeter(48000, 2, 2, 1);
  Start();
  Poll(40);  // 40 calls over 3.9 s
  EXPECT_FALSE(Saw(MAB_Monitor::kSilenceAlarm, 1));
  // The 41st call comes 4.0 s after the first and is the one that raises the alarm.
  Poll(1);
  EXPECT_TRUE(Saw(MAB_Monitor::kSilenceAlarm, 1));
  // Input 2 has no audio component, so it is not watched.
  EXPECT_FALSE(Saw(MAB_Monitor::kSilenceAlarm + 1, 1));
  // A peak of 8000 is about -12 dB, well above the floor of -30.
  const std::vector<int16_t> tone = PeakTone(8000, 480, 2);
  monitor_.pushAudio(tone.data(), int32_t(tone.size()), 0);
  Poll(1);
  EXPECT_TRUE(Saw(MAB_Monitor::kSilenceAlarm, 0));
}

}  // namespace
