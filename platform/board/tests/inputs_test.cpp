// The board's analogue inputs and clocks: the video standard, audio drift,
// and Y4M/WAV files named in the settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/internal/audio_source.h"
#include "board/internal/kr4_board.h"
#include "board/internal/video_source.h"
#include "board/kr4_registers.h"
#include "media_files/wav.h"
#include "media_files/y4m.h"

namespace {

using namespace kr4reg;

// A board with one buffer of `size` bytes whose 64 KB aligned area is returned.
struct BoardWithBuffer {
  explicit BoardWithBuffer(board::BoardSettings s, uint32_t size = 0x100000)
      : board(0, s), memory(size + 0x10000) {
    uint32_t start = board.dma().allocateBusRange(size + 0x10000);
    board.dma().add(start, size + 0x10000, memory.data());
    bus = (start + 0xFFFF) & ~0xFFFFu;
    area = memory.data() + (bus - start);
  }
  board::Kr4Board board;
  std::vector<uint8_t> memory;
  uint32_t bus;
  uint8_t* area;
};

board::BoardSettings manual() {
  board::BoardSettings s;
  s.clock = board::ClockMode::Manual;
  return s;
}

TEST(BoardInputs, SixtyHertzStandardGives480LinesAndNtscAudioPerFrame) {
  BoardWithBuffer b(manual());
  b.board.decoder().setReg(board::kDecoderModeRegister, board::kDecoder60HzBit);
  b.board.write(kVideoDmaA, b.bus | 0x8000);
  b.board.write(kCaptureControl, kCaptureEnable);
  b.board.write(kVideoControl, kVideoRun);
  b.board.stepFrames(1);
  EXPECT_EQ(b.board.read(kVideoDmaA), b.bus + 720 * 480 * 2);
  BoardWithBuffer ring(manual(), 0x80000);
  ring.board.decoder().setReg(board::kDecoderModeRegister, board::kDecoder60HzBit);
  ring.board.write(kAudioCaptureDma0, ring.bus | 0xC000);
  ring.board.write(kAudioEnables, 0x10);
  ring.board.stepFrames(5);  // 5 x 1601.6 frames of 48 kHz
  EXPECT_EQ(ring.board.read(kAudioCaptureDma0), ring.bus + 8008 * 8);
}

TEST(BoardInputs, AudioDriftInPartsPerMillion) {
  board::BoardSettings s = manual();
  s.driftPpm = 1000;
  BoardWithBuffer ring(s, 0x80000);
  ring.board.write(kAudioCaptureDma0, ring.bus | 0xC000);
  ring.board.write(kAudioEnables, 0x10);
  ring.board.stepFrames(25);  // one second: 48048 frames instead of 48000
  EXPECT_EQ(ring.board.read(kAudioCaptureDma0), ring.bus + 48048 * 8);
}

TEST(BoardInputs, Y4mAndWavFilesFeedTheEngines) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kr4board_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string y4m = (dir / "in.y4m").string(), wav = (dir / "in.wav").string();
  // A flat grey picture of luma 100 and a 16-bit stereo sine.
  ASSERT_EQ(
      std::system(
          ("ffmpeg -v error -y -f lavfi -i color=c=0x646464:s=320x240:d=0.2 -pix_fmt yuv420p " +
           y4m +
           " -f lavfi -i 'sine=frequency=500:sample_rate=48000:duration=0.5,pan=stereo|c0=c0|c1=c0'"
           " -c:a pcm_s16le " +
           wav)
              .c_str()),
      0);
  board::BoardSettings s = manual();
  s.videoFile = y4m;
  s.audioFile = wav;
  std::string error;
  board::Kr4Board check(0, s, &error);
  EXPECT_EQ(error, "");
  BoardWithBuffer b(s, 0x100000);
  b.board.write(kVideoDmaA, b.bus | 0x8000);
  b.board.write(kCaptureControl, kCaptureEnable);
  b.board.write(kVideoControl, kVideoRun);
  std::vector<uint8_t> ringMemory(0x90000);
  const uint32_t ringStart = b.board.dma().allocateBusRange(0x90000),
                 ring = (ringStart + 0xFFFF) & ~0xFFFFu;
  b.board.dma().add(ringStart, 0x90000, ringMemory.data());
  b.board.write(kAudioCaptureDma0, ring | 0xC000);
  b.board.write(kAudioEnables, 0x10);
  b.board.stepFrames(2);  // the frame the engine started in takes in nothing
  // ffmpeg's sine source: amplitude 1/8 of full scale, 96 samples a period at 500 Hz.
  int peak = 0;
  for (int i = 0; i < 96; ++i) {
    uint32_t word;
    std::memcpy(&word, ringMemory.data() + (ring - ringStart) + 8 * i, 4);
    peak = std::max(peak, std::abs(int(int16_t(((word & 0x3FFFFFFF) >> 13) & 0xFFFF))));
  }
  EXPECT_NEAR(peak, 4096, 16);
  EXPECT_NEAR(b.area[0], 100, 3);  // luma of the first pixel
  EXPECT_NEAR(b.area[720 * 2 * 300 + 5], 100, 3);
  EXPECT_NEAR(b.area[16], 128, 2);  // its Cb
  board::BoardSettings missing = manual();
  missing.videoFile = (dir / "none.y4m").string();
  board::Kr4Board fallback(0, missing, &error);
  EXPECT_NE(error.find("cannot open video input"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A Y4M of 64x32 pictures, each of one luma, at `rate` pictures a second, and a mono WAV of
// `frames` samples each numbering itself, in a folder of the test's own that goes with it.
struct NumberedInputs {
  NumberedInputs(const std::vector<uint8_t>& lumas, int frames, int rate = 25)
      : dir(std::filesystem::temp_directory_path() / ("kr4inputs_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir);
    settings.clock = board::ClockMode::Manual;
    settings.videoFile = (dir / "in.y4m").string();
    settings.audioFile = (dir / "in.wav").string();
    std::string error;
    media::Y4mHeader h;
    h.width = 64;
    h.height = 32;
    h.rateNumerator = rate;
    media::Y4mWriter video;
    EXPECT_TRUE(video.Open(settings.videoFile, h, error)) << error;
    for (uint8_t luma : lumas) {
      std::vector<uint8_t> picture(h.PictureBytes(), 128);
      std::fill_n(picture.begin(), 64 * 32, luma);
      EXPECT_TRUE(video.Write(picture.data(), error)) << error;
    }
    EXPECT_TRUE(video.Close(error)) << error;
    std::vector<int16_t> ramp(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) ramp[size_t(i)] = int16_t(i);
    media::WavWriter audio;
    EXPECT_TRUE(audio.Open(settings.audioFile, 48000, 1, error)) << error;
    EXPECT_TRUE(audio.Write(ramp.data(), frames, error)) << error;
    EXPECT_TRUE(audio.Close(error)) << error;
  }
  ~NumberedInputs() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  board::BoardSettings settings;
};

// A board reading its inputs, with an audio ring for channel 0 beside its video buffer.
struct BoardWithRing : BoardWithBuffer {
  explicit BoardWithRing(const board::BoardSettings& s) : BoardWithBuffer(s), ringMemory(0x90000) {
    const uint32_t start = board.dma().allocateBusRange(0x90000);
    ring = (start + 0xFFFF) & ~0xFFFFu;
    board.dma().add(start, 0x90000, ringMemory.data());
    ringArea = ringMemory.data() + (ring - start);
  }
  void EnableAudio() {
    board.write(kAudioCaptureDma0, ring | 0xC000);
    board.write(kAudioEnables, 0x10);
  }
  void StartVideo() {
    board.write(kVideoDmaA, bus | 0x8000);
    board.write(kCaptureControl, kCaptureEnable);
    board.write(kVideoControl, kVideoRun);
  }
  void Stop() {
    board.write(kVideoControl, 0);
    board.write(kAudioEnables, 0);
  }
  // The sample of stereo frame `n` in the ring.
  int16_t Sample(int n) const {
    uint32_t word;
    std::memcpy(&word, ringArea + 8 * n, 4);
    return int16_t(((word & 0x3FFFFFFF) >> 13) & 0xFFFF);
  }
  std::vector<uint8_t> ringMemory;
  uint32_t ring;
  const uint8_t* ringArea;
};

// The inputs start with the engines: after the board stood idle, or with the audio enabled a tick
// before the video, the sound beside each frame is the one the files hold beside it.
TEST(BoardInputs, SoundBesideEachFrameDoesNotDependOnHowLongTheBoardStoodIdle) {
  const NumberedInputs inputs({60, 160}, 4 * 1920);  // frame 0 dark, frame 1 bright
  for (const int idle : {0, 3}) {
    for (const bool audioFirst : {false, true}) {
      SCOPED_TRACE(std::to_string(idle) + (audioFirst ? " idle, audio first" : " idle"));
      BoardWithRing b(inputs.settings);
      b.board.stepFrames(idle);
      b.EnableAudio();
      if (audioFirst) b.board.stepFrames(1);
      b.StartVideo();
      b.board.stepFrames(2);  // the frame the engine started in, then the first whole one
      const int frame = audioFirst ? 1 : 0;
      EXPECT_NEAR(b.area[0], frame ? 160 : 60, 3);
      EXPECT_EQ(b.Sample(1920 * frame), 1920 * frame);
    }
  }
}

struct RateCase {
  const char* name;
  int clipRate;
  bool ntsc;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class ClipRate : public ::testing::TestWithParam<RateCase> {};

// A clip at another rate than the board's: each frame shows the picture the clip shows at the
// frame's time, so that a one-second clip with its one-second sound, looped, keeps each picture
// within one of its sound through three loops.
TEST_P(ClipRate, EachFrameShowsThePictureOfItsTime) {
  const RateCase& c = GetParam();
  std::vector<uint8_t> lumas;
  for (int i = 0; i < c.clipRate; ++i) lumas.push_back(uint8_t(30 + 6 * i));
  const NumberedInputs inputs(lumas, 48000, c.clipRate);
  BoardWithRing b(inputs.settings);
  if (c.ntsc) b.board.decoder().setReg(board::kDecoderModeRegister, board::kDecoder60HzBit);
  const int64_t rate = c.ntsc ? 30000 : 25, scale = c.ntsc ? 1001 : 1;  // the board's
  b.EnableAudio();
  b.StartVideo();
  b.board.stepFrames(1);  // the frame the engine started in takes in nothing
  for (int64_t frame = 0; frame < 3 * rate / scale; ++frame) {
    const int at = int(b.board.read(kAudioCaptureDma0) - b.ring) / 8;
    b.board.stepFrames(1);
    const int picture = (b.area[0] - 30 + 3) / 6;
    const int sample = uint16_t(b.Sample(at));  // the sound at the frame's start
    EXPECT_EQ(picture, frame * c.clipRate * scale / rate % c.clipRate) << "frame " << frame;
    EXPECT_LT(std::abs(picture / double(c.clipRate) - sample / 48000.0), 1.0 / c.clipRate)
        << "the sound is within a picture of its own, frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ClipRate,
                         ::testing::Values(RateCase{"ThirtyOnPal", 30, false},
                                           RateCase{"TwentyFourOnPal", 24, false},
                                           RateCase{"TwentyFiveOnNtsc", 25, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RunCase {
  const char* name;
  int frames;  // whole frames of the first capture
  bool taken;  // the host gave one back
};

// A capture the host took no frame from (a device control's short capture at open) uses up
// nothing of the inputs, however long it ran: the next one starts with its picture and sound.
// After one the host took frames from, the next goes on where it ended.
TEST(BoardInputs, ACaptureTheHostTookNoFrameFromUsesUpNothingOfTheInputs) {
  const std::vector<uint8_t> lumas = {60, 110, 160};
  const NumberedInputs inputs(lumas, 20000);
  for (const RunCase c : {RunCase{"short", 2, false}, RunCase{"past the sound read", 20, false},
                          RunCase{"taken", 2, true}}) {
    SCOPED_TRACE(c.name);
    BoardWithRing b(inputs.settings);
    b.EnableAudio();
    b.StartVideo();
    b.board.stepFrames(1 + c.frames);
    if (c.taken) b.board.bufferReturned(b.bus, 720 * 576 * 2);
    b.Stop();
    b.EnableAudio();
    b.StartVideo();
    b.board.stepFrames(2);
    const int first = c.taken ? c.frames : 0;
    EXPECT_NEAR(b.area[0], lumas[size_t(first) % lumas.size()], 3);
    for (int n : {0, 1, 1919}) EXPECT_EQ(b.Sample(n), first * 1920 + n) << "stereo frame " << n;
  }
}

// Every sample of a plane tells where it sits: (x * 7 + y * 13 + picture * 29 + plane * 41) & 0xFF.
uint8_t marker(int x, int y, int picture, int plane) {
  return uint8_t((x * 7 + y * 13 + picture * 29 + plane * 41) & 0xFF);
}

struct ScaleCase {
  const char* name;
  int width, height;
  media::Chroma chroma;
  int captureWidth, captureHeight;
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }

class BoardVideoFile : public ::testing::TestWithParam<ScaleCase> {};

// Each captured sample is the file's nearest sample, for the file's picture
// the frame number names (looped): the same size copied, others scaled.
TEST_P(BoardVideoFile, RendersTheNearestSampleOfTheLoopedFile) {
  const ScaleCase& c = GetParam();
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("kr4scale_" + std::to_string(getpid()) + c.name + ".y4m"))
                               .string();
  media::Y4mHeader h;
  h.width = c.width;
  h.height = c.height;
  h.chroma = c.chroma;
  const int cw = h.ChromaWidth(), ch = h.ChromaHeight();
  media::Y4mWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(file, h, error)) << error;
  std::vector<uint8_t> picture(h.PictureBytes());
  for (int n = 0; n < 2; ++n) {
    uint8_t* at = picture.data();
    for (int plane = 0; plane < 3; ++plane)
      for (int y = 0; y < (plane ? ch : c.height); ++y)
        for (int x = 0; x < (plane ? cw : c.width); ++x) *at++ = marker(x, y, n, plane);
    ASSERT_TRUE(writer.Write(picture.data(), error)) << error;
  }
  ASSERT_TRUE(writer.Close(error)) << error;
  auto source = board::openY4m(file, &error);
  ASSERT_TRUE(source) << error;
  media::Picture422 p;
  p.Resize(c.captureWidth, c.captureHeight);
  const int w = p.width, half = w / 2;
  for (uint64_t frame : {0, 1, 2}) {  // frame 2 is the file's first picture again
    source->render(frame, p);
    const int n = int(frame % 2), sx = cw == c.width ? 0 : 1, sy = ch == c.height ? 0 : 1;
    for (int line = 0; line < p.height; ++line) {
      const int y = line * c.height / p.height;
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(p.y[size_t(line) * w + x], marker(x * c.width / w, y, n, 0))
            << frame << " " << line << " " << x;
      for (int x = 0; x < half; ++x) {
        const int cx = (2 * x * c.width / w) >> sx;
        ASSERT_EQ(p.cb[size_t(line) * half + x], marker(cx, y >> sy, n, 1))
            << frame << " " << line << " " << x;
        ASSERT_EQ(p.cr[size_t(line) * half + x], marker(cx, y >> sy, n, 2))
            << frame << " " << line << " " << x;
      }
    }
  }
  std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BoardVideoFile,
    ::testing::Values(ScaleCase{"Same720x576", 720, 576, media::Chroma::k420, 720, 576},
                      ScaleCase{"Up360x288Chroma444", 360, 288, media::Chroma::k444, 720, 576},
                      ScaleCase{"Down1000x700Chroma422", 1000, 700, media::Chroma::k422, 352, 288},
                      ScaleCase{"Odd17x17To480", 17, 17, media::Chroma::k420, 480, 576}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// The WAV input is read as it plays and looped: several laps of a file longer than
// the blocks it is read in, each tick's frames asked twice (two channels), give the
// file's nearest sample every time; a mono file feeds both sides.
TEST(BoardAudioFile, PlaysTheNearestSampleOfTheLoopedFileAsItReadsIt) {
  for (const int channels : {2, 1}) {
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("kr4wav_" + std::to_string(getpid()) + "_" + std::to_string(channels) + ".wav"))
            .string();
    constexpr int kRate = 44100, kFrames = 40000;
    std::vector<int16_t> samples(size_t(kFrames) * channels);
    for (int i = 0; i < kFrames; ++i)
      for (int c = 0; c < channels; ++c)
        samples[size_t(i) * channels + c] = int16_t(c ? -i / 2 : i - 20000);
    media::WavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(file, kRate, channels, error)) << error;
    ASSERT_TRUE(writer.Write(samples.data(), kFrames, error)) << error;
    ASSERT_TRUE(writer.Close(error)) << error;
    auto source = board::openWav(file, &error);
    ASSERT_TRUE(source) << error;
    constexpr uint64_t kTick = 1920;
    for (uint64_t tick = 0; tick < 3 * uint64_t(kFrames) * 48000 / kRate / kTick; ++tick) {
      for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t n = tick * kTick; n < (tick + 1) * kTick; ++n) {
          int16_t left = 0, right = 0;
          source->frame(n, &left, &right);
          const size_t at = size_t(n * kRate / 48000 % kFrames) * channels;
          ASSERT_EQ(left, samples[at]) << channels << " " << n;
          ASSERT_EQ(right, samples[at + channels - 1]) << channels << " " << n;
        }
      }
    }
    std::filesystem::remove(file);
  }
}

}  // namespace
