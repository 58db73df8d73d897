// The audio encoder component: init's choices and refusals, the 48 kHz time line with its
// discontinuities, framing, and a whole session through the entry points judged by ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "general/auth/au_mp4_session.h"
#include "general/os/tests/os_test_helpers.h"
#include "mab/encoder/enc_audio_component.h"
#include "mab/mab_audio_params.h"
#include "mab/tests/engine_test_helpers.h"
#include "mab/tests/recording_stream.h"

namespace {

using mabtest::RecordingStream;

// Interleaved 16-bit stereo: a tone at -6 dBFS on both channels, from sample `first` on.
std::vector<int16_t> Tone(int frames, double hertz, int64_t first = 0, int rate = 48000) {
  std::vector<int16_t> samples(size_t(frames) * 2);
  for (int n = 0; n < frames; ++n) {
    const int16_t value =
        int16_t(16384 * std::sin(2 * std::numbers::pi * hertz * double(first + n) / rate));
    samples[2 * n] = samples[2 * n + 1] = value;
  }
  return samples;
}

struct AudioSetup {
  int32_t codec = 0;
  int32_t mode = 2;
  int32_t rate = 48000;
  float kbps = 128;

  void Fill(MAB_InputFormats& input, MAB_EncodingParams& encoding) const {
    input.audioMode[0] = mode;
    input.audioSampleRate[0] = rate;
    encoding.audioBitrate[0] = kbps;
    encoding.audioCodec[0] = codec;
  }
};

struct InitCase {
  const char* name;
  AudioSetup setup;
  int result;
  int32_t sampleRate;
  int32_t channels;
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class AudioComponentInit : public testing::TestWithParam<InitCase> {};

TEST_P(AudioComponentInit, ChoosesTheRateAndRefusesWhatCannotBeCoded) {
  const InitCase& c = GetParam();
  MAB_InputFormats input{};
  MAB_EncodingParams encoding{};
  c.setup.Fill(input, encoding);
  MAB_BufferPool pool("audio");
  ENC_AudioComponent component;
  AU_DecoderConfig* config = nullptr;
  ASSERT_EQ(component.init(input, encoding, &config, &pool, false, 0), c.result);
  if (c.result != 0) return;
  EXPECT_EQ(component.sampleRate(), c.sampleRate);
  EXPECT_EQ(component.channels(), c.channels);
  EXPECT_EQ(component.samplesPerFrame(), 1024);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->timeScale, 48000u);
  EXPECT_EQ(config->objectTypeIndication, c.setup.codec == ENC_AUDIO_MPEG2_AAC_LC ? 0x67u : 0x40u);
  EXPECT_EQ(config->avgBitrate, uint32_t(c.setup.kbps * 1000));
  EXPECT_EQ(config->maxBitrate, config->avgBitrate);
  EXPECT_GE(config->decoderSpecificInfoSize, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioComponentInit,
    testing::Values(InitCase{"AacLcStereo48k", {0, 2, 48000, 128}, 0, 48000, 2},
                    InitCase{"ChosenRateStereo56", {0, 2, 0, 56}, 0, 24000, 2},
                    InitCase{"ChosenRateMonoRight56", {0, 4, 0, 56}, 0, 32000, 1},
                    InitCase{"Mpeg2AacLcDualMono", {2, 3, 0, 96}, 0, 48000, 2},
                    InitCase{"StereoBelowItsFloor", {0, 2, 48000, 40}, 19, 0, 0},
                    InitCase{"HeAacHasNoCoderHere", {1, 2, 0, 128}, 25, 0, 0},
                    InitCase{"HeAacAbove128", {1, 2, 0, 130}, 25, 0, 0},
                    InitCase{"CelpAt22050", {3, 1, 22050, 24}, 25, 0, 0},
                    InitCase{"CelpHasNoCoderHere", {3, 1, 16000, 24}, 25, 0, 0},
                    InitCase{"UnknownCodec", {7, 2, 48000, 128}, 19, 0, 0}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST(AudioComponent, VersionTextIsCutToTheBuffer) {
  char text[16];
  EXPECT_EQ(ENC_AudioComponent::getVersionText(text, sizeof text), 5);
  EXPECT_STREQ(text, "3.0.2");
  EXPECT_EQ(ENC_AudioComponent::getVersionText(text, 4), 3);
  EXPECT_STREQ(text, "3.0");
}

constexpr uint32_t kFrameBytes = 1024 * 4;  // one AAC frame of 48 kHz stereo

// A 48 kHz stereo AAC-LC component coded buffer by buffer on the test's thread.
class AudioTimeLine : public testing::Test {
 protected:
  void SetUp() override {
    ostest::UseConfig(folder_, "log.output=" + folder_.File("debug.log") + "\n");
    MAB_InputFormats input{};
    MAB_EncodingParams encoding{};
    AudioSetup().Fill(input, encoding);
    AU_DecoderConfig* config = nullptr;
    ASSERT_EQ(component_.init(input, encoding, &config, &pool_, false, 0), 0);
    // The coder answers a frame late, its first unit being its own priming.
    ASSERT_EQ(config->priming, 1024u);
    component_.setOutputStream(&stream_);
  }
  void TearDown() override { ostest::UseConfig(folder_, ""); }

  // Codes bytes of tone stamped at seconds.
  void Push(uint32_t bytes, double seconds, bool discontinuity) {
    std::vector<int16_t> samples = Tone(int(bytes / 4), 1000.0, sent_);
    sent_ += bytes / 4;
    MAB_MediaBuffer* buffer = pool_.getBuffer(samples.data(), bytes, int64_t(seconds * 1e7));
    buffer->setDiscontinuity(discontinuity);
    EXPECT_EQ(component_.encodeBuffer(*buffer), 0);
    pool_.releaseBuffer(buffer);
  }
  // Where the units are presented: their stamps less the priming. Unit n holds frame n - 1.
  std::vector<int64_t> Times() {
    std::vector<int64_t> times;
    for (const RecordingStream::Unit& unit : stream_.units()) {
      EXPECT_EQ(unit.dts, unit.cts);
      times.push_back(unit.cts - 1024);
    }
    return times;
  }

  ostest::TempFolder folder_;
  MAB_BufferPool pool_{"audio"};
  RecordingStream stream_;
  ENC_AudioComponent component_;
  int64_t sent_ = 0;
};

TEST_F(AudioTimeLine, AnUnflaggedFirstBufferStartsTheLineAtZero) {
  Push(3 * kFrameBytes, 5.0, false);
  EXPECT_EQ(Times(), (std::vector<int64_t>{-1024, 0}));
}

TEST_F(AudioTimeLine, AFlaggedFirstBufferStartsTheLineAtItsStamp) {
  Push(3 * kFrameBytes, 1.0, true);
  EXPECT_EQ(Times(), (std::vector<int64_t>{48000 - 1024, 48000}));
}

TEST_F(AudioTimeLine, TwoAndAHalfFramesAreCodedAsTwoAndKeepTheHalf) {
  Push(kFrameBytes / 2, 0.0, false);
  EXPECT_TRUE(Times().empty());
  Push(2 * kFrameBytes, 0.0, false);
  EXPECT_EQ(Times().size(), 1u);
  Push(kFrameBytes / 2, 0.0, false);
  EXPECT_EQ(Times(), (std::vector<int64_t>{-1024, 0}));
  for (const RecordingStream::Unit& unit : stream_.units()) EXPECT_GT(unit.bytes.size(), 8u);
}

TEST_F(AudioTimeLine, ADiscontinuityErasesTheEarlierSamplesOfItsFrameAndMovesTheOrigin) {
  Push(1000, 0.0, false);
  Push(2 * kFrameBytes, 2.0, true);  // 250 earlier frames ahead of it
  EXPECT_EQ(Times(), (std::vector<int64_t>{96000 - 250 - 1024}));
  const std::string log = ostest::ReadText(folder_.File("debug.log"));
  EXPECT_NE(log.find("erase 250 samples in discontinuity frame"), std::string::npos) << log;
  // A later flag in the middle of the accumulation waits for its own frame. The first
  // sample after the first discontinuity sits 250 samples into its frame: 96000.
  Push(kFrameBytes, 3.0, true);
  EXPECT_EQ(Times().back(), 96000 - 250);
  // The frame before the second one, which the coder still held, stays on the earlier line.
  Push(kFrameBytes, 4.0, false);
  EXPECT_EQ(Times().back(), 96000 - 250 + 1024);
  Push(kFrameBytes, 5.0, false);
  EXPECT_EQ(Times().back(), 144000 - 250);
}

// A unit the output refuses is the component's failure: it writes nothing after it and
// keeps the code, with which its thread ends.
TEST_F(AudioTimeLine, ARefusedUnitStopsTheWritingWithItsCode) {
  stream_.refuseAfter(1, 1000);
  Push(4 * kFrameBytes, 0.0, false);
  EXPECT_EQ(component_.writeError(), 1000);
  Push(2 * kFrameBytes, 0.0, false);
  EXPECT_EQ(Times(), (std::vector<int64_t>{-1024}));
  EXPECT_EQ(component_.writeError(), 1000);
}

// Resampled: the same units whether every block arrives or one is lost on the way (the next
// one marked), whose stretch is then coded as silence.
class AudioComponentResampling : public testing::TestWithParam<int> {};

TEST_P(AudioComponentResampling, MonoRightAt16kHzCodesThreeOfEveryFortyEightThousandTicks) {
  const int lost = GetParam();
  MAB_InputFormats input{};
  MAB_EncodingParams encoding{};
  AudioSetup{0, 4, 0, 24}.Fill(input, encoding);
  MAB_BufferPool pool("audio");
  RecordingStream stream;
  ENC_AudioComponent component;
  AU_DecoderConfig* config = nullptr;
  ASSERT_EQ(component.init(input, encoding, &config, &pool, true, 0), 0);
  ASSERT_EQ(component.sampleRate(), 16000);
  component.setOutputStream(&stream);
  // One second of 48 kHz stereo in blocks of 40 ms: 16000 mono samples, 15 whole frames.
  for (int block = 0; block < 25; ++block) {
    if (block == lost) continue;
    std::vector<int16_t> samples = Tone(1920, 1000.0, block * 1920);
    MAB_MediaBuffer* buffer = pool.getBuffer(samples.data(), 1920 * 4, block * 400000LL);
    buffer->setFollowsLoss(block == lost + 1);
    EXPECT_EQ(component.encodeBuffer(*buffer), 0);
    pool.releaseBuffer(buffer);
  }
  const std::vector<RecordingStream::Unit> units = stream.units();
  ASSERT_EQ(units.size(), 14u);  // the coder still holds the last frame
  for (size_t n = 0; n < units.size(); ++n) EXPECT_EQ(units[n].cts, int64_t(n) * 3072);
}

INSTANTIATE_TEST_SUITE_P(Blocks, AudioComponentResampling, testing::Values(-1, 10),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param < 0 ? std::string("Every")
                                                 : "Lost" + std::to_string(info.param);
                         });

// --- A session through the entry points ---

// Keeps the test's recording stream whatever stream the engine hands out, and a copy of the
// decoder configuration, which dies with the component at stop.
class PinnedAudioComponent : public ENC_AudioComponent {
 public:
  PinnedAudioComponent(RecordingStream* stream, std::vector<uint8_t>* header) : header_(header) {
    ENC_AudioComponent::setOutputStream(stream);
  }
  void setOutputStream(AU_OutputStream*) override {}
  int init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
           AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool, bool resample,
           int32_t index) override {
    int result = ENC_AudioComponent::init(input, encoding, outDecoderConfig, pool, resample, index);
    if (result == 0)
      header_->assign(
          (*outDecoderConfig)->decoderSpecificInfo,
          (*outDecoderConfig)->decoderSpecificInfo + (*outDecoderConfig)->decoderSpecificInfoSize);
    return result;
  }

 private:
  std::vector<uint8_t>* header_;
};

struct PinningFactory : MAB_ComponentFactory {
  RecordingStream* stream;
  std::vector<uint8_t>* header;
  MAB_AudioComponent* createAudioComponent(const MAB_EncodingParams&, int32_t) override {
    return new PinnedAudioComponent(stream, header);
  }
};

class AudioSession : public mabtest::EngineTest {
 protected:
  // Pushed video with the plain component and audio input 0 as set.
  void Configure(const AudioSetup& setup) {
    ConfigurePlainVideo();
    ASSERT_EQ(MAB_setVideoInputSource(handle_, 2, 0), 0);
    MAB_InputFormats input = engine()->inputFormats();
    MAB_EncodingParams encoding = engine()->encodingParams();
    setup.Fill(input, encoding);
    ASSERT_EQ(MAB_setInputFormats(handle_, &input, 3), 0);
    ASSERT_EQ(MAB_setEncodingParams(handle_, &encoding), 0);
    // The formats setter passes over a rate of 0 (let the bit rate choose); this one takes it.
    ASSERT_EQ(engine()->updateAudioConfig(int32_t(setup.kbps), setup.rate, setup.mode, 0), 0);
  }

  // The recorded units as an MP4 audio track; the file's path.
  std::string WriteMp4(const std::vector<RecordingStream::Unit>& units) {
    const std::string path = folder_.File("audio.mp4");
    AU_MP4OutputSession session;
    session.setFileName(path.c_str());
    EXPECT_EQ(session.open(), 0);
    AU_StreamInfo info{};
    info.esId = 101;
    AU_OutputStream* stream = nullptr;
    EXPECT_EQ(session.createStream(&info, &stream), 0);
    AU_DecoderConfig config{};
    config.timeScale = 48000;
    config.objectTypeIndication = 64;
    config.streamType = 5;
    config.bufferSizeDB = 1536;
    config.avgBitrate = config.maxBitrate = 128000;
    config.decoderSpecificInfo = header_.data();
    config.decoderSpecificInfoSize = uint32_t(header_.size());
    EXPECT_EQ(stream->open(&config), 0);
    for (const RecordingStream::Unit& u : units) {
      AU_AccessUnit unit{u.cts,
                         u.dts,
                         AU_FLAG_RANDOM_ACCESS,
                         const_cast<uint8_t*>(u.bytes.data()),
                         uint32_t(u.bytes.size()),
                         0};
      EXPECT_EQ(stream->writeAU(&unit), 0);
    }
    EXPECT_EQ(session.setDuration(10 * 90000), 0);
    EXPECT_EQ(session.close(), 0);
    return path;
  }

  // Starts the session with the components of factory, which record into this fixture.
  void StartWith(PinningFactory& factory) {
    factory.stream = &stream_;
    factory.header = &header_;
    engine()->setComponentFactory(&factory);
    ASSERT_EQ(MAB_start(handle_), 0);
  }

  RecordingStream stream_;
  std::vector<uint8_t> header_;
};

TEST_F(AudioSession, TenSecondsOfToneBecomeAacOnThe48kHzLineThatFfmpegDecodes) {
  ostest::UseConfig(folder_, "overflow.log=false\nwav.dump=true\n");
  Configure(AudioSetup{});
  PinningFactory factory;
  StartWith(factory);
  const std::vector<uint8_t> picture(64 * 48 * 3 / 2, 128);
  constexpr int kBlock = 1920;  // 40 ms
  // Pushed faster than real time: a block the full ring refused (its coder held off the processor
  // on a busy machine) is pushed again, as a file's reader would, until a limit only a hang
  // reaches.
  const auto pushLimit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (int block = 0; block < 250; ++block) {
    if (block % 25 == 0) {
      EXPECT_EQ(MAB_pushVideoFrame(handle_, block * 40, picture.data(), int32_t(picture.size())),
                0);
    }
    std::vector<int16_t> samples = Tone(kBlock, 1000.0, int64_t(block) * kBlock);
    int32_t pushed;
    while ((pushed = MAB_pushAudioSamples(handle_, block * 40, samples.data(), kBlock * 4, 0)) ==
               49 &&
           std::chrono::steady_clock::now() < pushLimit) {
    }
    ASSERT_EQ(pushed, 0) << block;
  }
  const size_t expected = 250 * kBlock / 1024;  // whole frames of 10 s
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The coder answers a frame late: its priming, then every frame but the last.
  while (stream_.units().size() < expected - 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  engine()->setComponentFactory(nullptr);
  EXPECT_EQ(Count("Audio 0 Codec : MPEG-4 AAC-LC, 128 kbps, 48 kHz, Stereo"), 1);
  EXPECT_EQ(std::filesystem::file_size(folder_.File("output.wav")), 250u * kBlock * 4);

  const std::vector<RecordingStream::Unit> units = stream_.units();
  // The stop codes the last partial frame, padded, and takes what the coder still holds.
  ASSERT_EQ(units.size(), expected + 2);
  for (size_t n = 0; n < units.size(); ++n) ASSERT_EQ(units[n].cts, int64_t(n) * 1024) << n;

  const std::string path = WriteMp4(units);
  int status = 0;
  const std::string probe = ostest::RunCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration "
      "-of default=nw=1 " +
          path,
      &status);
  ASSERT_EQ(status, 0) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  const size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  EXPECT_NEAR(std::atof(probe.c_str() + at + 9), 10.0, 0.1);

  // The tone: its frequency from the zero crossings and its level from the RMS of 8 s of
  // the left channel as ffmpeg decodes it.
  const std::string pcm = folder_.File("decoded.raw");
  ostest::RunCommand("ffmpeg -nostdin -v error -y -i " + path + " -f s16le -ac 2 " + pcm, &status);
  ASSERT_EQ(status, 0);
  const std::string bytes = ostest::ReadText(pcm);
  ASSERT_GE(bytes.size(), size_t(9 * 48000 * 4));
  const int16_t* decoded = reinterpret_cast<const int16_t*>(bytes.data());
  int crossings = 0;
  double energy = 0;
  for (int n = 48000; n < 9 * 48000; ++n) {
    const int16_t a = decoded[2 * (n - 1)], b = decoded[2 * n];
    if ((a < 0) != (b < 0)) ++crossings;
    energy += double(b) * b;
  }
  EXPECT_NEAR(crossings / 2.0 / 8.0, 1000.0, 5.0);
  const double level =
      10 * std::log10(energy / (8 * 48000)) - 20 * std::log10(16384 / std::sqrt(2.0));
  EXPECT_NEAR(level, 0.0, 1.0);
}

// A component whose thread waits at a gate before it takes anything, so that its ring fills.
class GatedAudioComponent : public PinnedAudioComponent {
 public:
  using PinnedAudioComponent::PinnedAudioComponent;
  void open() { gate_.set_value(); }
  int run() override {
    opened_.wait_for(std::chrono::seconds(60));  // a test that failed early still stops
    return PinnedAudioComponent::run();
  }

 private:
  std::promise<void> gate_;
  std::shared_future<void> opened_ = gate_.get_future().share();
};

struct GatingFactory : PinningFactory {
  GatedAudioComponent* made = nullptr;
  MAB_AudioComponent* createAudioComponent(const MAB_EncodingParams&, int32_t) override {
    return made = new GatedAudioComponent(stream, header);
  }
};

// A block the full ring could not take within 100 ms is lost, and the push says so; the next
// block keeps its own time: the lost 40 ms are coded as silence, so every later unit lies
// where its samples were stamped.
TEST_F(AudioSession, ABlockLostToAFullRingLeavesAGapNotAShift) {
  Configure(AudioSetup{});
  GatingFactory factory;
  StartWith(factory);
  constexpr int kBlock = 1920;  // 40 ms
  auto push = [this](int block) {
    std::vector<int16_t> samples = Tone(kBlock, 1000.0, int64_t(block) * kBlock);
    return MAB_pushAudioSamples(handle_, block * 40, samples.data(), kBlock * 4, 0);
  };
  for (int block = 0; block < 25; ++block) ASSERT_EQ(push(block), 0) << block;
  EXPECT_EQ(push(25), 49);
  factory.made->open();
  ASSERT_EQ(MAB_waitUntilCoded(handle_, 60000), 0);
  for (int block = 26; block < 50; ++block) ASSERT_EQ(push(block), 0) << block;
  ASSERT_EQ(MAB_waitUntilCoded(handle_, 60000), 0);
  uint32_t lost = 0;
  EXPECT_EQ(MAB_getSoundLost(handle_, 0, &lost), 0);
  EXPECT_EQ(lost, 40u);
  EXPECT_EQ(MAB_getSoundLost(handle_, 4, &lost), 1014);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  engine()->setComponentFactory(nullptr);
  EXPECT_EQ(Count("id=2011, label=Skipped frames"), 1);
  // 50 blocks by their stamps: 93 whole frames and the padded rest, after the priming.
  const std::vector<RecordingStream::Unit> units = stream_.units();
  ASSERT_EQ(units.size(), 95u);
  for (size_t n = 0; n < units.size(); ++n) ASSERT_EQ(units[n].cts, int64_t(n) * 1024) << n;
}

// A stop that comes while the ring is full and the last block was lost: what the ring holds is
// coded, and the lost block is silence in its place, so the sound reaches the run's end (26
// blocks: 48 whole frames and the padded rest, after the priming).
TEST_F(AudioSession, AStopCodesTheQueueAndSilenceForTheLostEnd) {
  Configure(AudioSetup{});
  GatingFactory factory;
  StartWith(factory);
  constexpr int kBlock = 1920;  // 40 ms
  for (int block = 0; block <= 25; ++block) {
    std::vector<int16_t> samples = Tone(kBlock, 1000.0, int64_t(block) * kBlock);
    EXPECT_EQ(MAB_pushAudioSamples(handle_, block * 40, samples.data(), kBlock * 4, 0),
              block < 25 ? 0 : 49)
        << block;
  }
  factory.made->open();
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  engine()->setComponentFactory(nullptr);
  const std::vector<RecordingStream::Unit> units = stream_.units();
  ASSERT_EQ(units.size(), 50u);
  for (size_t n = 0; n < units.size(); ++n) ASSERT_EQ(units[n].cts, int64_t(n) * 1024) << n;
}

struct StartCase {
  const char* name;
  AudioSetup setup;
  int32_t result;
  const char* logged;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class AudioSessionStart : public AudioSession, public testing::WithParamInterface<StartCase> {};

TEST_P(AudioSessionStart, LogsTheCodedRateOrRefusesTheCoder) {
  const StartCase& c = GetParam();
  Configure(c.setup);
  EXPECT_EQ(MAB_start(handle_), c.result);
  EXPECT_EQ(Count(c.logged), 1) << Log();
  EXPECT_EQ(MAB_stop(handle_, nullptr), c.result == 0 ? 0 : 22);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSessionStart,
    testing::Values(
        StartCase{"ChosenRate",
                  {0, 2, 0, 56},
                  0,
                  "Audio 0 Codec : MPEG-4 AAC-LC, 56 kbps, 24 kHz, Stereo"},
        StartCase{
            "HeAac", {1, 2, 0, 64}, 25, "MPEG-4 HE-AAC encoder is not available in this build"},
        StartCase{"Celp",
                  {3, 1, 16000, 24},
                  25,
                  "Audio encoder init failed (err=25 : This feature is not available)"},
        StartCase{"StereoBelowItsFloor",
                  {0, 2, 48000, 40},
                  19,
                  "Audio encoder init failed (err=19 : Inconsistent audio configuration"}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
