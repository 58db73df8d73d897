// The MPEG-4 video encoder component: its arithmetic as tables, and whole runs driven
// through a connector into a recording output stream, judged by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "general/alarm/alarm_manager.h"
#include "general/os/tests/os_test_helpers.h"
#include "mab/encoder/enc_video_component.h"
#include "mab/encoder/enc_video_params.h"
#include "mab/mab_limits.h"
#include "mab/tests/recording_stream.h"
#include "mab/tests/video_test_helpers.h"

namespace {

// Settings of a CIF session at 25 fps, constant rate, 2 B-VOPs.
struct Settings {
  // The braces zero every field first, so the constructor names only the ones that matter and a
  // test can change one of them without setting the rest.
  MAB_InputFormats input{};
  MAB_EncodingParams encoding{};
  MAB_VideoEncodingParams video{};
  MAB_OutputParams output{};
  int32_t standard = 1;

  Settings() {
    input.frameRate = 25.0f;
    input.width = 352;
    input.height = 288;
    encoding.videoBitrate = 600;
    encoding.maxVideoBitrate = 600;
    // The rate-control type; VideoRateControl runs this field through its known and unknown
    // values.
    encoding.setting6 = 1;
    video.bFramePeriod = 2;
    // In seconds: at 25 pictures a second this gives the key-frame distance of 50 pictures that
    // VideoRateControl expects.
    video.keyFramePeriod = 2.0f;
    video.bufferSize = 0.5f;
    output.maxPacketSize = 1400;
  }
};

// One input rate with the results expected for it. For pushed rows decimation is still checked,
// but the clock does not follow from it: Pushed15 has decimation 2 and yet steps 2000/30000, the
// full 15 pictures a second.
struct DecimationCase {
  const char* name;
  int32_t standard;
  float frameRate;
  bool pushed;
  int32_t decimation;
  int32_t resolution;
  int32_t increment;
};

class VideoClock : public testing::TestWithParam<DecimationCase> {};

// The encoder budgets a picture one clock step: the step is that of the pictures coded a
// second, a capture's kept share of its standard's rate, or the rate of pushed pictures.
TEST_P(VideoClock, StepIsThatOfThePicturesCoded) {
  const DecimationCase& c = GetParam();
  // PicturesPerCoded is not told whether pictures are pushed, so it is checked on its own and not
  // through the clock.
  EXPECT_EQ(mab_limits::PicturesPerCoded(c.standard, c.frameRate), c.decimation);
  EncVideoClock clock =
      EncVideoClockFor(EncVideoCodedRate(c.frameRate, c.standard, c.pushed), c.standard == 2);
  EXPECT_EQ(clock.timeResolution, c.resolution);
  EXPECT_EQ(clock.increment, c.increment);
  // The same resolution and increment must come out of the full parameter build, so the clock
  // functions and the build cannot drift apart.
  Settings s;
  s.input.frameRate = c.frameRate;
  VE_EncodingParams params{};
  uint8_t signal[7];
  ASSERT_EQ(
      EncVideoBuildParams(s.input, s.encoding, s.video, c.standard, c.pushed, &params, signal), 0);
  EXPECT_EQ(params.TimeResolution, c.resolution);
  EXPECT_EQ(params.VOPTimeIcrement, c.increment);
}

// A capture keeps whole pictures only, so Pal15 codes every second one, 2000/25000 or 12.5 a
// second, and Pal10 every third, 8.33 a second. Pushed rates keep their own step, rounded to the
// clock: 25000 / 7.3 is 3424.7, hence 3425.
INSTANTIATE_TEST_SUITE_P(
    Rates, VideoClock,
    testing::Values(DecimationCase{"Pal25", 1, 25.0f, false, 1, 25000, 1000},
                    DecimationCase{"Pal12_5", 1, 12.5f, false, 2, 25000, 2000},
                    DecimationCase{"Pal10", 1, 10.0f, false, 3, 25000, 3000},
                    DecimationCase{"Pal15", 1, 15.0f, false, 2, 25000, 2000},
                    DecimationCase{"Pal50", 1, 50.0f, false, 1, 25000, 1000},
                    DecimationCase{"Ntsc29_97", 2, 29.97f, false, 1, 30000, 1001},
                    DecimationCase{"Ntsc15", 2, 15.0f, false, 2, 30000, 2002},
                    // A capture brings every picture at these rates: 25 or 29.97 are coded.
                    DecimationCase{"Pal24", 1, 24.0f, false, 1, 25000, 1000},
                    DecimationCase{"Ntsc23_976", 2, 23.976f, false, 1, 30000, 1001},
                    DecimationCase{"Pushed50", 5, 50.0f, true, 1, 25000, 500},
                    DecimationCase{"Pushed40", 5, 40.0f, true, 1, 25000, 625},
                    DecimationCase{"Pushed30", 5, 30.0f, true, 1, 30000, 1000},
                    DecimationCase{"Pushed25", 1, 25.0f, true, 1, 25000, 1000},
                    DecimationCase{"Pushed24", 5, 24.0f, true, 1, 24000, 1000},
                    DecimationCase{"Pushed23_976", 5, 23.976f, true, 1, 24000, 1001},
                    DecimationCase{"Pushed20", 5, 20.0f, true, 1, 25000, 1250},
                    DecimationCase{"Pushed15", 5, 15.0f, true, 2, 30000, 2000},
                    DecimationCase{"Pushed12_5", 5, 12.5f, true, 2, 25000, 2000},
                    DecimationCase{"Pushed10", 5, 10.0f, true, 3, 25000, 2500},
                    DecimationCase{"Pushed7_3", 5, 7.3f, true, 3, 25000, 3425},
                    DecimationCase{"PushedNtsc", 2, 29.97f, true, 1, 30000, 1001}),
    [](const testing::TestParamInfo<DecimationCase>& info) { return info.param.name; });

// The pushed frame rates a host may give: the coder's clock has a picture step at both
// ends and none just above the maximum.
TEST(VideoClock, PushedRateLimitsHaveAPictureStep) {
  EXPECT_GE(EncVideoClockFor(mab_limits::kMinFrameRate, false).increment, 1);
  EXPECT_GE(EncVideoClockFor(mab_limits::kMaxFrameRate, false).increment, 1);
  // The 100.0f only gives nextafter its direction, up to the next float above the maximum. An
  // increment of 0 is how the clock says that it has no step for a rate.
  EXPECT_EQ(EncVideoClockFor(std::nextafter(mab_limits::kMaxFrameRate, 100.0f), false).increment,
            0);
}

// When result is not 0 the build fails with that code, and rcType and maxBitrate are not looked
// at.
struct RateCase {
  const char* name;
  int32_t type;
  int result;
  int32_t rcType;
  int32_t maxBitrate;
};

class VideoRateControl : public testing::TestWithParam<RateCase> {};

TEST_P(VideoRateControl, MapsTheEngineTypeOntoTheEncoder) {
  const RateCase& c = GetParam();
  Settings s;
  s.encoding.setting6 = c.type;
  // Unlike the average of 600, so that the expected maximum shows which of the two was used:
  // constant types give 600000, type 3 gives 900000.
  s.encoding.maxVideoBitrate = 900;
  VE_EncodingParams params{};
  uint8_t signal[7];
  ASSERT_EQ(EncVideoBuildParams(s.input, s.encoding, s.video, s.standard, false, &params, signal),
            c.result);
  if (c.result != 0) return;
  EXPECT_EQ(params.RCType, c.rcType);
  EXPECT_EQ(params.Bitrate, 600000);
  EXPECT_EQ(params.MaxBitrate, c.maxBitrate);
  // 2.0 s between key frames x 25 pictures a second.
  EXPECT_EQ(params.KVP, 50);
  // 0.5 s of buffer x 600000 bits a second.
  EXPECT_EQ(params.VBV, 300000);
  ASSERT_NE(params.CoreOption2, nullptr);
  EXPECT_EQ(params.CoreOption2[1], 1);  // video_format PAL
}

// Type 4 shares the encoder's type 3 and differs only in its maximum of -1. The numbers on either
// side of the known range, 0 and 6, are refused with 41.
INSTANTIATE_TEST_SUITE_P(
    Types, VideoRateControl,
    testing::Values(RateCase{"Constant1", 1, 0, 1, 600000}, RateCase{"Constant2", 2, 0, 2, 600000},
                    RateCase{"Constant5", 5, 0, 5, 600000}, RateCase{"Peak3", 3, 0, 3, 900000},
                    RateCase{"Unbounded4", 4, 0, 3, -1}, RateCase{"Unknown6", 6, 41, 0, 0},
                    RateCase{"Unknown0", 0, 41, 0, 0}),
    [](const testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST(VideoParams, OddSizesAreAlignedAndFullHeightPicturesInterlace) {
  Settings s;
  // Both sizes go up to the next multiple of 16: 350 to 352 and 574 to 576.
  s.input.width = 350;
  s.input.height = 574;
  s.video.videoSetting1[4] = 1;
  VE_EncodingParams params{};
  uint8_t signal[7];
  ASSERT_EQ(EncVideoBuildParams(s.input, s.encoding, s.video, s.standard, false, &params, signal),
            0);
  EXPECT_EQ(params.Width, 352);
  EXPECT_EQ(params.Height, 576);
  EXPECT_TRUE(params.Interlaced);
  EXPECT_EQ(params.Quantif, 1);
  // The same params are built again, so the build has to leave a null pointer here itself;
  // VideoRateControl sees a pointer set for standard 1.
  s.standard = 3;
  ASSERT_EQ(EncVideoBuildParams(s.input, s.encoding, s.video, s.standard, false, &params, signal),
            0);
  EXPECT_EQ(params.CoreOption2, nullptr);
}

// The tail is 18 bytes long, 23 less the 5 of the unit. The first two field bytes follow 0xFC, the
// last two follow the marker given as the third argument, and 0xFF closes it.
// CaptionsRideOnEveryCodedUnitAndStillDecode relies on this layout.
TEST(VideoCaptions, RecordBytesGiveTheGa94Tail) {
  std::vector<uint8_t> unit{0x00, 0x00, 0x01, 0xB6, 0x10};
  const uint8_t fields[4] = {0x14, 0x2C, 0x80, 0x80};
  EncVideoAppendCaption(unit, fields, 0xF9);
  const std::vector<uint8_t> expected{0x00, 0x00, 0x01, 0xB6, 0x10, 0x00, 0x00, 0x01,
                                      0xB2, 0x47, 0x41, 0x39, 0x34, 0x03, 0x42, 0x00,
                                      0xFC, 0x14, 0x2C, 0xF9, 0x80, 0x80, 0xFF};
  EXPECT_EQ(unit, expected);
}

// Of the times with the given low 32 bits, the one nearest the reference is taken, before or after
// it. In the last case 0x280000001 lies 0x7FFFFFFF below the reference and 0x380000001 lies
// 0x80000001 above it, so the lower one wins.
TEST(VideoTimes, ExtendsThirtyTwoBitTimesAcrossTheWrap) {
  EXPECT_EQ(EncVideoExtendTime(0x00000010u, 0x1FFFFFFF0LL), 0x200000010LL);
  EXPECT_EQ(EncVideoExtendTime(0xFFFFFFF0u, 0x200000010LL), 0x1FFFFFFF0LL);
  EXPECT_EQ(EncVideoExtendTime(0x1234u, 0x1000LL), 0x1234LL);
  EXPECT_EQ(EncVideoExtendTime(0x80000001u, 0x300000000LL), 0x280000001LL);
}

TEST(VideoHeader, VeridIsRewrittenByTheCompatibilityFlag) {
  // VOL start code, then random_accessible_vol 0, type 1, is_object_layer_identifier 1, verid 2.
  uint8_t header[] = {0x00, 0x00, 0x01, 0x20, 0x00, 0xC8, 0x00, 0x00};
  // The four verid bits sit inside the sixth byte: 0xC8 is 1 1 0010 00, and writing 0101 there
  // gives 0xD4. The bits around them must stay as they are.
  EXPECT_TRUE(EncVideoPatchVolVerid(header, sizeof header, false));
  EXPECT_EQ(header[5], 0xD4);  // verid 5
  EXPECT_TRUE(EncVideoPatchVolVerid(header, sizeof header, true));
  EXPECT_EQ(header[5], 0xC8);                                          // back to 2
  uint8_t plain[] = {0x00, 0x00, 0x01, 0x20, 0x00, 0x88, 0x00, 0x00};  // no identifier
  // With the identifier bit clear the header has no verid field, so there is nothing to rewrite
  // and the answer is false.
  EXPECT_FALSE(EncVideoPatchVolVerid(plain, sizeof plain, true));
}

using mabtest::RecordingStream;

using mabtest::MovingPicture;

// One picture in units of 100 ns, as the buffers are stamped. Units carry 90 kHz times, so the
// tests multiply by 9 / 1000: 400000 becomes 3600.
constexpr int64_t kFrame100ns = 400000;  // 25 Hz

// Members are destroyed in reverse order of declaration. component_ therefore stands after the
// pools, fifo, connector and stream whose addresses it is given, and goes before them.
class VideoComponentRun : public testing::Test {
 protected:
  // Runs frames through a started component and stops it once it has taken them all (the
  // stop codes those the encoder holds back for its B-VOPs).
  void Run(const Settings& s, int frames, bool captions = false) {
    ASSERT_EQ(
        component_.init(s.input, s.encoding, s.video, s.output, s.standard, &config_, &pool_, 0),
        0);
    ASSERT_EQ(connector_.init(25), 0);
    ASSERT_EQ(fifo_.init(25), 0);
    // The connector, captions and output are all set before the thread starts, since the thread
    // works with them from then on.
    component_.setConnector(&connector_);
    component_.setVbi(&vbiPool_, &fifo_);
    component_.setOutputStream(&stream_);
    ASSERT_EQ(component_.startThread(), MAB_Component::kStarted);
    for (int n = 0; n < frames; ++n) {
      std::vector<uint8_t> picture = MovingPicture(s.input.width, s.input.height, n);
      MAB_MediaBuffer* buffer =
          pool_.getBuffer(picture.data(), uint32_t(picture.size()), n * kFrame100ns);
      if (captions) {
        MAB_VBIData* record = vbiPool_.get();
        // The third byte alternates between 0x80 and 0x81 from frame to frame, so a check of whole
        // captions has to leave it out.
        const uint8_t bytes[4] = {0x14, 0x2C, uint8_t(0x80 + n % 2), 0x80};
        std::memcpy(record->bytes, bytes, 4);
        // The record is attached before the push, because the component's thread may take the
        // buffer as soon as it is in the connector.
        buffer->setVbiData(record);
      }
      // A push that is not accepted within its wait is tried again with the same buffer, so no
      // frame is lost. The loop does not look at ended_: a run whose thread ends early needs room
      // for all its frames, as with 20 frames and a connector set up for 25.
      while (connector_.push(buffer, 100) != 0) {
      }
    }
    mabtest::AwaitFramesTaken(pool_, 0, ended_);
    component_.stopThread();
    // Copied after the stop, so that the units coded while stopping are included.
    units_ = stream_.units();
  }

  // The decoder configuration goes in front of the units, making a stream that can be decoded from
  // its start. A failed probe gives -1, which matches no expected count.
  int DecodedFrames() {
    const std::vector<uint8_t> header(
        config_->decoderSpecificInfo,
        config_->decoderSpecificInfo + config_->decoderSpecificInfoSize);
    return mabtest::DecodedVideoFrames(folder_.File("video.m4v"), header, units_);
  }

  ostest::TempFolder folder_;
  MAB_BufferPool pool_{"video"};
  MAB_VBIPool vbiPool_{"vbi"};
  MAB_VBIFifo fifo_;
  MAB_Connector connector_;
  // Empty unless a test expects the thread to end early; AwaitFramesTaken then waits for the
  // frames alone.
  std::function<bool()> ended_;  // the component ended in error
  RecordingStream stream_;
  ENC_VideoComponent_ASP component_;
  AU_DecoderConfig* config_ = nullptr;
  std::vector<RecordingStream::Unit> units_;
};

// Counts the skipped-frames alarms raised while it lives.
class SkippedAlarms : public ALA_AlarmListener {
 public:
  // The alarm manager is started before the listener is added, and the destructor undoes the two
  // in the opposite order.
  SkippedAlarms() {
    ALA_ProductInfo product{};
    MAB_alarmInit(&product);
    MAB_addAlarmListener(this);
  }
  ~SkippedAlarms() {
    MAB_removeAlarmListener(this);
    MAB_alarmShutdown();
  }
  // Alarms with other ids pass uncounted. The count is read after Run has returned, when the
  // component's thread has been stopped.
  void onAlarm(const ALA_AlarmRecord& record) override { count += record.id == 2011 ? 1 : 0; }
  int count = 0;
};

// The pictures held back for the B-VOPs are no skipped pictures: no alarm says they are.
TEST_F(VideoComponentRun, CodesEveryFrameWithRisingDtsAndPushedCts) {
  Settings s;
  SkippedAlarms alarms;
  Run(s, 50);
  EXPECT_EQ(alarms.count, 0);
  ASSERT_EQ(units_.size(), 50u);
  std::vector<int64_t> cts;
  for (size_t i = 0; i < units_.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(units_[i].dts, units_[i - 1].dts);
    }
    EXPECT_LE(units_[i].dts, units_[i].cts);
    cts.push_back(units_[i].cts);
  }
  // Units come in coding order, where a picture that B-VOPs refer to precedes them though it is
  // shown later. Sorting gives display order: 3600, 7200 and so on up to 180000.
  std::sort(cts.begin(), cts.end());
  // With B-VOPs the encoder shows each picture one frame interval after its input time.
  for (size_t n = 0; n < cts.size(); ++n)
    EXPECT_EQ(cts[n], int64_t(n + 1) * kFrame100ns * 9 / 1000);
  EXPECT_EQ(component_.getSkippedFrames(), 0);
  EXPECT_EQ(DecodedFrames(), 50);
}

// A unit the output refuses ends the thread, which tells its listener the output's code.
TEST_F(VideoComponentRun, ARefusedUnitEndsTheThreadWithItsCode) {
  // The code is atomic because the component's thread writes it while the test's thread polls it.
  // The listener is local to the test and dies before component_, so the thread must have stopped
  // by the end of Run.
  struct : MAB_ErrorListener {
    std::atomic<int> code{0};
    void onError(int error) override { code = error; }
  } listener;
  component_.setListener(&listener);
  stream_.refuseAfter(5, 1000);
  // An ended thread takes no more frames, so without this the wait would go on to its two-minute
  // limit and fail the test.
  ended_ = [&] { return listener.code != 0; };
  Run(Settings(), 20);
  EXPECT_EQ(units_.size(), 5u);
  EXPECT_EQ(listener.code, 1000);
}

TEST_F(VideoComponentRun, HalfRateKeepsEverySecondFrame) {
  Settings s;
  s.input.frameRate = 12.5f;
  // Without B-VOPs the times are not moved by a frame interval: the first unit stands at 0 and the
  // next, two input frames on, at 7200.
  s.video.bFramePeriod = 0;
  Run(s, 40);
  ASSERT_EQ(units_.size(), 20u);
  for (size_t n = 0; n < units_.size(); ++n)
    EXPECT_EQ(units_[n].cts, int64_t(2 * n) * kFrame100ns * 9 / 1000);
  EXPECT_EQ(DecodedFrames(), 20);
}

TEST_F(VideoComponentRun, UnalignedFramesAreEdgeReplicated) {
  Settings s;
  s.input.width = 170;
  s.input.height = 138;
  s.video.bFramePeriod = 0;
  Run(s, 10);
  // No frame may be dropped for its size: 170 x 138 is coded as 176 x 144, the next multiples of
  // 16.
  EXPECT_EQ(units_.size(), 10u);
  int32_t width = 0, height = 0;
  component_.getPictureSize(&width, &height);
  EXPECT_EQ(width, 176);
  EXPECT_EQ(height, 144);
  EXPECT_EQ(DecodedFrames(), 10);
}

TEST_F(VideoComponentRun, CaptionsRideOnEveryCodedUnitAndStillDecode) {
  Settings s;
  Run(s, 30, true);
  ASSERT_EQ(units_.size(), 30u);
  // The 15 bytes of the tail that are alike in every frame. The two after them include the
  // alternating byte and are not compared; the last, 0xFF, is checked apart.
  const uint8_t head[] = {0x00, 0x00, 0x01, 0xB2, 'G',  'A',  '9', '4',
                          0x03, 0x42, 0x00, 0xFC, 0x14, 0x2C, 0xF9};
  int captioned = 0;
  for (const RecordingStream::Unit& unit : units_) {
    // Makes sure that stepping 18 bytes back from the end stays inside the unit.
    ASSERT_GT(unit.bytes.size(), 18u);
    const uint8_t* tail = unit.bytes.data() + unit.bytes.size() - 18;
    if (std::memcmp(tail, head, sizeof head) != 0) continue;
    EXPECT_EQ(tail[17], 0xFF);
    ++captioned;
  }
  // Units that code the last B-VOPs at stop come after the frames' captions ran out.
  EXPECT_GE(captioned, 28);
  EXPECT_EQ(DecodedFrames(), 30);
}

TEST(VideoComponent, NetworkRateCountsPacketHeadersInFloatingPoint) {
  Settings s;
  s.output.maxPacketSize = 1000;
  ENC_VideoComponent_ASP component;
  int32_t kbps = 0;
  // Before init there is no rate to report, and the request is refused.
  EXPECT_EQ(component.getNetworkBitrate(&kbps), 1000);
  AU_DecoderConfig* config = nullptr;
  MAB_BufferPool pool("video");
  ASSERT_EQ(component.init(s.input, s.encoding, s.video, s.output, 1, &config, &pool, 0), 0);
  ASSERT_EQ(component.getNetworkBitrate(&kbps), 0);
  // That is 624 + 8. In whole numbers the 0.32 would fall to 0 and the 8 would be lost.
  EXPECT_EQ(kbps, 632);  // 600 x 1.04 + 25 x 0.32
  // Rates that are not positive are refused with 28, also when only the first of the two
  // variable-rate values is wrong.
  EXPECT_EQ(component.updateBitrate(0), 28);
  EXPECT_EQ(component.updateBitrate(500), 0);
  EXPECT_EQ(component.updateBitrateVBR(-1, 10), 28);
  EXPECT_EQ(component.updateKeyFramePeriod(1.0f), 0);
  component.close();
}

TEST(VideoComponent, InitRefusesANonPositiveFrameRate) {
  Settings s;
  s.input.frameRate = 0;
  ENC_VideoComponent_ASP component;
  AU_DecoderConfig* config = nullptr;
  MAB_BufferPool pool("video");
  EXPECT_EQ(component.init(s.input, s.encoding, s.video, s.output, 1, &config, &pool, 0), 1014);
}

TEST(PlainVideoComponent, AcceptsInitAndRefusesRateRequests) {
  Settings s;
  MAB_PlainVideoComponent component;
  AU_DecoderConfig* config = nullptr;
  ASSERT_EQ(component.init(s.input, s.encoding, s.video, s.output, 1, &config, nullptr, 0), 0);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->decoderSpecificInfoSize, 0u);
  // Starts at 5 to show that getNetworkBitrate writes 0 even though it refuses the request.
  int32_t kbps = 5;
  EXPECT_EQ(component.updateBitrate(100), 1000);
  EXPECT_EQ(component.updateBitrateVBR(100, 200), 1000);
  EXPECT_EQ(component.getNetworkBitrate(&kbps), 1000);
  EXPECT_EQ(kbps, 0);
  EXPECT_EQ(component.updateKeyFramePeriod(1.0f), 1000);
}

}  // namespace
