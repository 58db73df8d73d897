// Sessions of the MPEG-4 video component driven through the engine's entry points, with a
// stream of the test's own in place of the output sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "mab/encoder/enc_video_component.h"
#include "mab/tests/engine_test_helpers.h"
#include "mab/tests/recording_stream.h"
#include "mab/tests/video_test_helpers.h"

namespace {

using mabtest::CaptionLines;
using mabtest::EngineTest;

constexpr int32_t kWidth = 352, kHeight = 288;
constexpr int64_t kFrameTicks = 3600;  // 25 Hz at 90 kHz

// Keeps every unit and counts as an MP4 stream does: units, bytes, last decoding time.
class CountingStream : public mabtest::RecordingStream {
 public:
  int writeAU(const AU_AccessUnit* unit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_[0];
    stats_[2] += unit->size;
    stats_[4] = uint32_t(unit->dts);
    return mabtest::RecordingStream::writeAU(unit);
  }
  int getStats(uint32_t stats[AU_STATS_WORDS]) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(stats, stats_, sizeof stats_);
    return 0;
  }

 private:
  std::mutex mutex_;
  uint32_t stats_[AU_STATS_WORDS] = {};
};

// The engine's own video component writing to the test's stream whatever the engine sets,
// and keeping a copy of its stream header.
class RecordedVideo : public ENC_VideoComponent_ASP {
 public:
  RecordedVideo(CountingStream* stream, std::vector<uint8_t>* header) : header_(header) {
    ENC_VideoComponent_ASP::setOutputStream(stream);
  }
  void setOutputStream(AU_OutputStream*) override {}
  int init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
           const MAB_VideoEncodingParams& video, const MAB_OutputParams& output,
           int32_t videoStandard, AU_DecoderConfig** config, MAB_BufferPool* pool,
           int32_t captureMode) override {
    const int result = ENC_VideoComponent_ASP::init(input, encoding, video, output, videoStandard,
                                                    config, pool, captureMode);
    if (result == 0)
      header_->assign((*config)->decoderSpecificInfo,
                      (*config)->decoderSpecificInfo + (*config)->decoderSpecificInfoSize);
    return result;
  }

 private:
  std::vector<uint8_t>* header_;
};

class RecordingFactory : public MAB_ComponentFactory {
 public:
  MAB_VideoComponent* createVideoComponent(const MAB_EncodingParams&) override {
    made_ = new RecordedVideo(&stream_, &header_);
    return made_;
  }
  MAB_VideoComponent* made_ = nullptr;
  CountingStream stream_;
  std::vector<uint8_t> header_;
};

std::vector<uint8_t> Picture(int n) { return mabtest::MovingPicture(kWidth, kHeight, n); }

class EngineSession : public EngineTest {
 protected:
  // A CIF session of the MPEG-4 component with 2 B-VOPs at frameRate.
  void Configure(float frameRate, int32_t pushFormat = 0, int32_t width = kWidth) {
    ConfigurePlainVideo(width, kHeight, pushFormat, frameRate);
    MAB_EncodingParams encoding{};
    encoding.videoBitrate = 768;
    encoding.maxVideoBitrate = 768;
    encoding.setting6 = 1;
    for (float& rate : encoding.audioBitrate) rate = 64;
    ASSERT_EQ(MAB_setEncodingParams(handle_, &encoding), 0);
    MAB_VideoEncodingParams video{};
    ASSERT_EQ(MAB_getVideoEncodingParams(handle_, &video), 0);
    video.bFramePeriod = 2;
    video.keyFramePeriod = 2;
    video.bufferSize = 1;
    ASSERT_EQ(MAB_setVideoEncodingParams(handle_, &video), 0);
    engine()->setComponentFactory(&factory_);
  }

  // 0.1 s of a -6 dBFS stereo tone on the input.
  void PushTone(int32_t input) {
    std::vector<int16_t> tone;
    for (int n = 0; n < 4800; ++n) {
      const int16_t x = int16_t(std::lround(16384 * std::sin(2 * M_PI * 1000 * n / 48000.0)));
      tone.insert(tone.end(), {x, x});
    }
    ASSERT_EQ(MAB_pushAudioSamples(handle_, 0, tone.data(), int32_t(tone.size() * 2), input), 0);
  }

  // Pushes a frame, waiting while the ring is full (a full ring drops what is pushed).
  void Push(int n, const std::vector<uint8_t>& picture) {
    while (MAB_pushVideoFrame(handle_, n * 40, picture.data(), int32_t(picture.size())) == 49)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  int DecodedFrames(const std::vector<uint8_t>& header,
                    const std::vector<CountingStream::Unit>& units) {
    return mabtest::DecodedVideoFrames(folder_.File("video.m4v"), header, units);
  }

  RecordingFactory factory_;
};

TEST_F(EngineSession, TwoHundredFiftyCifFramesDecodeWithRisingDtsAndDelayedCts) {
  Configure(25);
  ASSERT_EQ(MAB_start(handle_), 0);
  for (int n = 0; n < 250; ++n) Push(n, Picture(n));
  mabtest::AwaitFramesTaken(engine()->videoPool());
  PushTone(0);
  MAB_Status status;
  ASSERT_EQ(MAB_getStatus(handle_, &status), 0);
  EXPECT_EQ(status.runState, 1);
  EXPECT_NEAR(status.videoFrameRate, 25, 25 * 0.05);
  EXPECT_GT(status.videoBitrate, 0);
  // The frames the encoder holds for its B-VOPs and the pushes refused by a full ring,
  // which the test repeated.
  EXPECT_EQ(status.skippedFrames,
            factory_.made_->getSkippedFrames() + engine()->videoConnector()->overflowCount());
  EXPECT_LE(factory_.made_->getSkippedFrames(), 2);
  EXPECT_NEAR(status.audioLevelLeft[0], -6, 1);
  EXPECT_NEAR(status.audioLevelRight[0], -6, 1);
  EXPECT_EQ(status.audioLevelLeft[1], -30);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  const std::vector<CountingStream::Unit> units = factory_.stream_.units();
  ASSERT_EQ(units.size(), 250u);
  std::vector<int64_t> cts;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(units[i].dts, units[i - 1].dts) << i;
    }
    EXPECT_LE(units[i].dts, units[i].cts) << i;
    cts.push_back(units[i].cts);
  }
  // With B-VOPs every picture is shown one frame interval after its pushed time.
  std::sort(cts.begin(), cts.end());
  for (size_t n = 0; n < cts.size(); ++n) ASSERT_EQ(cts[n], int64_t(n + 1) * kFrameTicks) << n;
  EXPECT_EQ(DecodedFrames(factory_.header_, units), 250);
}

// Each stop gives every video buffer of its session back to the pool, the one the
// component held last too, which a second session would otherwise never see again.
TEST_F(EngineSession, EveryStopReturnsEveryVideoBuffer) {
  Configure(25);
  for (int session = 1; session <= 2; ++session) {
    ASSERT_EQ(MAB_start(handle_), 0);
    const int32_t out = mabtest::BuffersOut(engine()->videoPool());
    for (int n = 0; n < 10; ++n) Push(n, Picture(n));
    mabtest::AwaitFramesTaken(engine()->videoPool(), out);
    ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
    EXPECT_EQ(mabtest::BuffersOut(engine()->videoPool()), 0) << "after session " << session;
  }
}

TEST_F(EngineSession, HalfTheRateOfTheStandardCodesEverySecondFrame) {
  Configure(12.5f);
  ASSERT_EQ(MAB_start(handle_), 0);
  for (int n = 0; n < 250; ++n) Push(n, Picture(n));
  mabtest::AwaitFramesTaken(engine()->videoPool());
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  const std::vector<CountingStream::Unit> units = factory_.stream_.units();
  ASSERT_EQ(units.size(), 125u);
  EXPECT_EQ(DecodedFrames(factory_.header_, units), 125);
}

TEST_F(EngineSession, CaptionLinesBecomeGa94UserDataOnEveryCodedUnit) {
  RecreateWithConfig("useVBI=true\n");
  Configure(25, 15, 720);
  ASSERT_EQ(MAB_start(handle_), 0);
  const std::vector<uint8_t> line21 = CaptionLines(720, 2, 1, 0x14, 0x2C);
  const std::vector<uint8_t> line284 = CaptionLines(720, 2, 0, 0x80, 0x80);
  const MAB_CaptionLines lines{{{line21.data(), int32_t(line21.size()), 2, 20},
                                {line284.data(), int32_t(line284.size()), 2, 284}}};
  std::vector<uint8_t> frame(size_t(720) * kHeight * 2);
  constexpr int kFrames = 30;
  for (int n = 0; n < kFrames; ++n) {
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i % 2 ? (i / 2 + 3 * n) : 128);
    while (engine()->newVideoFrame(n * 400000LL, frame.data(), int32_t(frame.size()), &lines, -1,
                                   -1, 0, 0) == 49)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  mabtest::AwaitFramesTaken(engine()->videoPool());
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  const std::vector<CountingStream::Unit> units = factory_.stream_.units();
  ASSERT_EQ(units.size(), size_t(kFrames));
  // user_data start code, "GA94", cc_data with one pair 14 2C, then the marker byte.
  const uint8_t tail[] = {0x00, 0x00, 0x01, 0xB2, 'G',  'A',  '9',  '4',  0x03,
                          0x42, 0x00, 0xFC, 0x14, 0x2C, 0xF9, 0x80, 0x80, 0xFF};
  int captioned = 0;
  for (const CountingStream::Unit& unit : units) {
    ASSERT_GT(unit.bytes.size(), sizeof tail);
    captioned +=
        std::memcmp(unit.bytes.data() + unit.bytes.size() - sizeof tail, tail, sizeof tail) == 0;
  }
  // The B-VOPs coded at stop come after the captions of the pushed frames ran out.
  EXPECT_GE(captioned, kFrames - 2);
  EXPECT_EQ(DecodedFrames(factory_.header_, units), kFrames);
}

// A live change of the video bit rate reaches the running coder before its next frame: of four
// seconds, the two at a quarter of the first two's rate come out about a quarter the size,
// as ffprobe reads the packets. A rate above the one started with is refused and not kept.
TEST_F(EngineSession, LiveBitRateChangeShowsInTheSecondHalf) {
  Configure(25);
  MAB_EncodingParams encoding = engine()->encodingParams();
  encoding.videoBitrate = encoding.maxVideoBitrate = 1024;
  ASSERT_EQ(MAB_setEncodingParams(handle_, &encoding), 0);
  ASSERT_EQ(MAB_start(handle_), 0);
  constexpr int kHalf = 50;
  for (int n = 0; n < kHalf; ++n) Push(n, mabtest::GrainyPicture(kWidth, kHeight, n, 8));
  mabtest::AwaitFramesTaken(engine()->videoPool());
  encoding.videoBitrate = encoding.maxVideoBitrate = 2048;
  EXPECT_EQ(MAB_setEncodingParams(handle_, &encoding), 50);
  EXPECT_EQ(engine()->encodingParams().videoBitrate, 1024);
  encoding.videoBitrate = encoding.maxVideoBitrate = 256;
  ASSERT_EQ(MAB_setEncodingParams(handle_, &encoding), 0);
  EXPECT_EQ(engine()->encodingParams().videoBitrate, 256);
  for (int n = kHalf; n < 2 * kHalf; ++n) Push(n, mabtest::GrainyPicture(kWidth, kHeight, n, 8));
  mabtest::AwaitFramesTaken(engine()->videoPool());
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  const std::vector<CountingStream::Unit> units = factory_.stream_.units();
  ASSERT_EQ(units.size(), size_t(2 * kHalf));
  const std::vector<int> sizes =
      mabtest::ProbedPacketSizes(folder_.File("live.m4v"), factory_.header_, units);
  ASSERT_EQ(sizes.size(), units.size());
  const int64_t first = std::accumulate(sizes.begin(), sizes.begin() + kHalf, int64_t(0));
  const int64_t second = std::accumulate(sizes.begin() + kHalf, sizes.end(), int64_t(0));
  // Two seconds are 256000 bytes at 1024 kbit/s and 64000 at 256 kbit/s; the rate control
  // may stray from either, not from their ratio.
  EXPECT_GT(first, 3 * second) << first << " then " << second;
  EXPECT_LT(first, 5 * second) << first << " then " << second;
  EXPECT_NEAR(double(second), 64000, 64000 * 0.6);
  EXPECT_EQ(DecodedFrames(factory_.header_, units), 2 * kHalf);
}

// The engine hands the monitor its audio component, so the status watches that input.
TEST_F(EngineSession, SilentAudioInputRaisesItsAlarmAndAToneClearsIt) {
  ConfigurePlainVideo();
  ASSERT_EQ(MAB_setVideoInputSource(handle_, 2, 0), 0);  // pushed video and audio input 1
  int64_t now = 0;
  engine()->monitor().setClock([&now] { return now; });
  ASSERT_EQ(MAB_start(handle_), 0);
  MAB_Status status;
  for (int i = 0; i < 40; ++i, now += 100) ASSERT_EQ(MAB_getStatus(handle_, &status), 0);
  EXPECT_EQ(Count("id=2016"), 0);
  ASSERT_EQ(MAB_getStatus(handle_, &status), 0);  // four seconds of silence
  EXPECT_EQ(Count("id=2016"), 1);
  EXPECT_EQ(Count("id=2017"), 0);  // no component on input 2
  PushTone(0);
  ASSERT_EQ(MAB_getStatus(handle_, &status), 0);
  EXPECT_EQ(Count("id=2016"), 2);
  EXPECT_NEAR(status.audioLevelLeft[0], -6, 1);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  engine()->monitor().setClock(nullptr);
}

}  // namespace
