// Sessions of the MPEG-4 video component driven through the engine's entry points, with a
// stream of the test's own in place of the output sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "general/os/os_config.h"
#include "mab/encoder/enc_video_component.h"
#include "mab/tests/engine_test_helpers.h"

namespace {

using mabtest::CaptionLines;
using mabtest::EngineTest;

constexpr int32_t kWidth = 352, kHeight = 288;
constexpr int64_t kFrameTicks = 3600;  // 25 Hz at 90 kHz

// Keeps every unit and counts as an MP4 stream does: units, bytes, last decoding time.
class RecordingStream : public AU_OutputStream {
 public:
  struct Unit {
    int64_t cts;
    int64_t dts;
    std::vector<uint8_t> bytes;
  };
  int open(const AU_DecoderConfig*) override { return 0; }
  int writeAU(const AU_AccessUnit* unit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    units_.push_back({unit->cts, unit->dts, {unit->data, unit->data + unit->size}});
    ++stats_[0];
    stats_[2] += unit->size;
    stats_[4] = uint32_t(unit->dts);
    return 0;
  }
  int close() override { return 0; }
  int getStats(uint32_t stats[AU_STATS_WORDS]) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(stats, stats_, sizeof stats_);
    return 0;
  }
  int configure(const AU_DecoderConfig*) override { return 0; }
  std::vector<Unit> units() {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_;
  }

 private:
  std::mutex mutex_;
  std::vector<Unit> units_;
  uint32_t stats_[AU_STATS_WORDS] = {};
};

// The engine's own video component writing to the test's stream whatever the engine sets,
// and keeping a copy of its stream header.
class RecordedVideo : public ENC_VideoComponent_ASP {
 public:
  RecordedVideo(RecordingStream* stream, std::vector<uint8_t>* header) : header_(header) {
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
  RecordingStream stream_;
  std::vector<uint8_t> header_;
};

// A moving luma ramp with flat chroma.
std::vector<uint8_t> Picture(int n) {
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      picture[size_t(y) * kWidth + x] = uint8_t((x + y + 4 * n) & 0xFF);
  return picture;
}

class EngineSession : public EngineTest {
 protected:
  // A CIF session of the MPEG-4 component with 2 B-VOPs at frameRate.
  void Configure(float frameRate, int32_t pushFormat = 0, int32_t width = kWidth) {
    ConfigurePlainVideo(width, kHeight, pushFormat);
    MAB_InputFormats input{};
    input.frameRate = frameRate;
    input.width = width;
    input.height = kHeight;
    for (int i = 0; i < 4; ++i) {
      input.audioMode[i] = 2;
      input.audioSampleRate[i] = 48000;
      input.audioVolume[i] = 50;
    }
    ASSERT_EQ(MAB_setInputFormats(handle_, &input, 3), 0);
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

  // Pushes a frame, waiting while the ring is full (a full ring drops what is pushed).
  void Push(int n, const std::vector<uint8_t>& picture) {
    while (MAB_pushVideoFrame(handle_, n * 40, picture.data(), int32_t(picture.size())) == 49)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // Waits until the component has coded what it codes before stop: the encoder holds a
  // few frames back for its B-VOPs, so until the output stays put near the count.
  void AwaitUnits(size_t units) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t seen = 0;
    for (int quiet = 0; quiet < 50 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const size_t now = factory_.stream_.units().size();
      quiet = now == seen && now + 8 >= units ? quiet + 1 : 0;
      seen = now;
    }
  }

  // The stream header and the units as an elementary stream; ffprobe's decoded frame count
  // (-1 on any decoding error).
  int DecodedFrames(const std::vector<uint8_t>& header,
                    const std::vector<RecordingStream::Unit>& units) {
    const std::string path = folder_.File("video.m4v");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    for (const RecordingStream::Unit& unit : units)
      out.write(reinterpret_cast<const char*>(unit.bytes.data()), unit.bytes.size());
    out.close();
    int status = 0;
    const std::string count = ostest::RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of csv=p=0 -err_detect explode " +
            path + " 2>&1",
        &status);
    return status == 0 ? std::atoi(count.c_str()) : -1;
  }

  RecordingFactory factory_;
};

TEST_F(EngineSession, TwoHundredFiftyCifFramesDecodeWithRisingDtsAndDelayedCts) {
  Configure(25);
  ASSERT_EQ(MAB_start(handle_), 0);
  for (int n = 0; n < 250; ++n) Push(n, Picture(n));
  AwaitUnits(250);
  // A -6 dBFS stereo tone on input 1.
  std::vector<int16_t> tone;
  for (int n = 0; n < 4800; ++n) {
    const int16_t x = int16_t(std::lround(16384 * std::sin(2 * M_PI * 1000 * n / 48000.0)));
    tone.insert(tone.end(), {x, x});
  }
  MAB_pushAudioSamples(handle_, 0, tone.data(), int32_t(tone.size() * 2), 0);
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
  const std::vector<RecordingStream::Unit> units = factory_.stream_.units();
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

TEST_F(EngineSession, HalfTheRateOfTheStandardCodesEverySecondFrame) {
  Configure(12.5f);
  ASSERT_EQ(MAB_start(handle_), 0);
  for (int n = 0; n < 250; ++n) Push(n, Picture(n));
  AwaitUnits(125);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  const std::vector<RecordingStream::Unit> units = factory_.stream_.units();
  ASSERT_EQ(units.size(), 125u);
  EXPECT_EQ(DecodedFrames(factory_.header_, units), 125);
}

TEST_F(EngineSession, CaptionLinesBecomeGa94UserDataOnEveryCodedUnit) {
  ASSERT_EQ(MAB_destroy(handle_), 0);
  handle_ = nullptr;
  ostest::UseConfig(folder_, "useVBI=true\n");
  ASSERT_EQ(MAB_create(&handle_), 0);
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
  AwaitUnits(kFrames);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  const std::vector<RecordingStream::Unit> units = factory_.stream_.units();
  ASSERT_EQ(units.size(), size_t(kFrames));
  // user_data start code, "GA94", cc_data with one pair 14 2C, then the marker byte.
  const uint8_t tail[] = {0x00, 0x00, 0x01, 0xB2, 'G',  'A',  '9',  '4',  0x03,
                          0x42, 0x00, 0xFC, 0x14, 0x2C, 0xF9, 0x80, 0x80, 0xFF};
  int captioned = 0;
  for (const RecordingStream::Unit& unit : units) {
    ASSERT_GT(unit.bytes.size(), sizeof tail);
    captioned +=
        std::memcmp(unit.bytes.data() + unit.bytes.size() - sizeof tail, tail, sizeof tail) == 0;
  }
  // The B-VOPs coded at stop come after the captions of the pushed frames ran out.
  EXPECT_GE(captioned, kFrames - 2);
  EXPECT_EQ(DecodedFrames(factory_.header_, units), kFrames);
}

}  // namespace
