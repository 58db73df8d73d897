// The board's video and audio engines in manual clock mode, and its real-time clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/internal/kr4_board.h"
#include "board/kr4_registers.h"
#include "board/tests/gpio_master.h"
#include "media_files/wav.h"

namespace {

using namespace kr4reg;

struct CountingSink : kernel::InterruptSink {
  void interrupt() override { ++count; }
  int count = 0;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : EngineTest(settings(1)) {}
  explicit EngineTest(const board::BoardSettings& s) : board_(0, s) {
    board_.connectInterrupt(&sink_);
  }
  ~EngineTest() override { board_.connectInterrupt(nullptr); }

  static board::BoardSettings settings(int type, board::Model model = board::Model::Kr4) {
    board::BoardSettings s;
    s.clock = board::ClockMode::Manual;
    s.type = type;
    s.model = model;
    return s;
  }
  struct Area {
    uint32_t bus;  // 64 KB aligned
    uint8_t* memory;
  };
  // A DMA buffer of a board with a 64 KB aligned area of the given size.
  Area addBuffer(board::Kr4Board& board, uint32_t size) {
    memory_.emplace_back(size + 0x10000, 0xEE);
    uint32_t bus = board.dma().allocateBusRange(size + 0x10000);
    board.dma().add(bus, size + 0x10000, memory_.back().data());
    uint32_t aligned = (bus + 0xFFFF) & ~0xFFFFu;
    return {aligned, memory_.back().data() + (aligned - bus)};
  }
  Area addBuffer(uint32_t size) { return addBuffer(board_, size); }
  // Captures one frame of the size the size bits select into the area.
  static void captureFrame(board::Kr4Board& board, const Area& area, uint32_t sizeBits,
                           bool oneField) {
    board.write(kVideoSize, sizeBits);
    board.write(kVideoDmaA, area.bus | 0x8000);
    board.write(kCaptureControl, kCaptureEnable);
    board.write(kVideoControl, kVideoRun | (oneField ? kVideoOneField : 0));
    board.stepFrames(1);
  }
  void startVideo() {
    board_.write(kCaptureControl, kCaptureEnable);
    board_.write(kVideoControl, kVideoRun);
  }

  board::Kr4Board board_;
  CountingSink sink_;
  std::vector<std::vector<uint8_t>> memory_;
};

// Luma of display line y, pixel x, from a board-layout frame.
uint8_t lumaAt(const uint8_t* frame, int width, int height, int x, int y) {
  int stored = height > 288 ? (y % 2 ? height / 2 + y / 2 : y / 2) : y;
  return frame[size_t(stored) * width * 2 + (x / 16) * 32 + x % 16];
}

uint32_t codeOf(const uint8_t* frame, int width, int height) {
  std::vector<uint8_t> luma(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      luma[size_t(y) * width + x] = lumaAt(frame, width, height, x, y);
  return board::readFrameCode(luma.data(), width);
}

TEST_F(EngineTest, FrameGoesToTheProgrammedAddressInBoardLayoutThenInterrupts) {
  uint32_t bus = addBuffer(0x100000).bus;
  board_.write(kVideoDmaA, bus | 0x8000);
  board_.stepFrames(1);
  EXPECT_EQ(sink_.count, 0) << "no interrupt while the engine is stopped";
  startVideo();
  board_.stepFrames(1);
  EXPECT_EQ(sink_.count, 1);
  EXPECT_EQ(board_.read(kVideoDmaA), bus + 720 * 576 * 2);
  EXPECT_TRUE(board_.read(kInterruptStatus) & kIntPending);
  EXPECT_TRUE(board_.read(kFrameStatus) & kFrameComplete);
  EXPECT_FALSE(board_.read(kFrameStatus) & kFrameComplete) << "read to clear";
  board_.write(kInterruptStatus, kIntPending | kIntAcknowledge);
  EXPECT_FALSE(board_.read(kInterruptStatus) & kIntPending);
}

TEST_F(EngineTest, PictureCarriesTheFrameCodeInBothFieldsAndSizeBitsSelectGeometry) {
  Area area = addBuffer(0x100000);
  const uint32_t bus = area.bus;
  const uint8_t* frame = area.memory;
  board_.write(kVideoDmaA, bus | 0x8000);
  startVideo();
  // The frame the engine started in shows frame 0 without using it up; then frames 0 and 1
  // are overwritten by frame 2.
  board_.stepFrames(4);
  EXPECT_EQ(codeOf(frame, 720, 576), 2u);
  // Code 2 sets the cell of bit 14 (x = 264 to 279): display lines 24 and 25
  // are stored lines 12 (first field) and 288 + 12 (second field).
  for (int stored : {12, 300}) EXPECT_EQ(frame[stored * 1440 + (264 / 16) * 32 + 8], 235) << stored;

  board_.write(kVideoSize, kSizeWidth352);
  board_.write(kVideoControl, kVideoRun | kVideoOneField);
  board_.write(kVideoDmaA, bus | 0x8000);
  board_.stepFrames(1);
  EXPECT_EQ(board_.read(kVideoDmaA), bus + 352 * 288 * 2);
  EXPECT_EQ(codeOf(frame, 352, 288), 3u);
}

class Type3EngineTest : public EngineTest {
 protected:
  Type3EngineTest() : EngineTest(settings(3)) {}
};

TEST_F(Type3EngineTest, FramesAlternateBetweenAddressAAndBWithStatusBit9) {
  uint32_t a = addBuffer(0x100000).bus, b = addBuffer(0x100000).bus;
  board_.write(kVideoDmaA, a | 0x8000);
  board_.write(kVideoDmaB, b | 0x8000);
  startVideo();
  for (int i = 0; i < 4; ++i) {
    board_.stepFrames(1);
    bool usedA = i % 2 == 0;
    EXPECT_EQ(bool(board_.read(kInterruptStatus) & kIntAddressA), usedA) << i;
    EXPECT_EQ(board_.read(usedA ? kVideoDmaA : kVideoDmaB), (usedA ? a : b) + 720 * 576 * 2);
    board_.write(usedA ? kVideoDmaA : kVideoDmaB, (usedA ? a : b) | 0x8000);
  }
}

TEST_F(EngineTest, AudioRingsFillPerEnabledChannelWithTheSampleInBits13To28) {
  Area area0 = addBuffer(0x80000);
  const uint32_t ring0 = area0.bus, ring1 = addBuffer(0x80000).bus;
  const uint8_t* ring = area0.memory;
  board_.write(kAudioCaptureDma0, ring0 | 0xC000);
  board_.write(kAudioCaptureDma0 + 4, ring1 | 0xC000);
  board_.write(kAudioEnables, 0x10);  // channel 0 only; 0x11000 does not gate it
  board_.stepFrames(1);
  EXPECT_EQ(board_.read(kAudioCaptureDma0), ring0 + 1920 * 8);
  EXPECT_EQ(board_.read(kAudioCaptureDma0 + 4), ring1);
  double peak = 0;
  for (int i = 0; i < 1920 * 2; ++i) {
    uint32_t w;
    std::memcpy(&w, ring + 4 * i, 4);
    EXPECT_EQ(w & ~0x1FFFE000u, 0u);
    int16_t sample = int16_t(((w & 0x3FFFFFFF) >> 13) & 0xFFFF);
    peak = std::max(peak, std::fabs(double(sample)));
  }
  EXPECT_NEAR(peak, board::kToneAmplitude, 2);
  // 0x80000 bytes hold 65536 frames: after 35 PAL frames the ring has wrapped.
  board_.stepFrames(34);
  EXPECT_EQ(board_.read(kAudioCaptureDma0), ring0 + (35 * 1920 * 8) % 0x80000);
}

TEST_F(EngineTest, DmaOutsideTheBuffersIsLoggedAndNothingIsWritten) {
  addBuffer(0x100000);
  board_.write(kVideoDmaA, 0x7FFF0000u | 0x8000);
  startVideo();
  board_.stepFrames(1);
  EXPECT_EQ(board_.read(kVideoDmaA), 0x7FFF0000u);
  ASSERT_EQ(board_.dma().rejected().size(), 1u);
  for (uint8_t byte : memory_.back()) ASSERT_EQ(byte, 0xEE);
}

TEST_F(EngineTest, UnalignedOrCrossingRegisterAccessIsRefused) {
  board_.write(kBar0Length - 4, 5);
  EXPECT_EQ(board_.read(kBar0Length - 4), 5u);
  EXPECT_EQ(board_.read(kBar0Length - 2), 0xFFFFFFFFu);
  EXPECT_EQ(board_.read(0x102), 0xFFFFFFFFu);
  board_.write(0xFFFFFFFCu, 1);
  EXPECT_EQ(board_.accessFaults().size(), 3u);
}

class VariantEngineTest : public EngineTest {
 protected:
  VariantEngineTest()
      : EngineTest(settings(1, board::Model::Kr4t9)), ring_(addBuffer(kAudioRingBytes)) {}

  // The left samples of channel 0 over a number of PAL frames, with the line
  // volume of both channels (0 to 31) and the analogue path register set.
  std::vector<int16_t> captureTone(int volume, uint8_t analogPath = 0x12, int frames = 1) {
    boardtest::GpioMaster codec(board_);
    EXPECT_TRUE(codec.write(board::Aic23::kAddress, 1, {uint8_t(volume)}));
    EXPECT_TRUE(codec.write(board::Aic23::kAddress, 8, {analogPath}));
    board_.write(kAudioCaptureDma0, ring_.bus | 0xC000);
    board_.write(kAudioEnables, 0x10);
    board_.stepFrames(frames);
    std::vector<int16_t> left(size_t(frames) * 1920);
    for (size_t i = 0; i < left.size(); ++i) {
      int32_t word;
      std::memcpy(&word, ring_.memory + 8 * i, 4);
      left[i] = int16_t(word >> 13);
    }
    return left;
  }

  Area ring_;
};

double rmsDb(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += double(s) * s;
  return 10 * std::log10(sum / samples.size());
}

// ffmpeg's mean volume of a mono 48 kHz recording, in dB.
double meanVolume(const std::vector<int16_t>& samples, const std::string& name) {
  const std::string path = testing::TempDir() + name + "_" + std::to_string(getpid()) + ".wav";
  media::WavWriter wav;
  std::string error;
  EXPECT_TRUE(wav.Open(path, 48000, 1, error) &&
              wav.Write(samples.data(), uint32_t(samples.size()), error) && wav.Close(error))
      << error;
  std::string output;
  if (FILE* pipe =
          popen(("ffmpeg -v info -nostats -i " + path + " -af volumedetect -f null - 2>&1").c_str(),
                "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe)) output += line;
    pclose(pipe);
  }
  std::remove(path.c_str());
  const size_t at = output.find("mean_volume: ");
  EXPECT_NE(at, std::string::npos) << output;
  return at == std::string::npos ? 0 : std::stod(output.substr(at + 13));
}

TEST_F(VariantEngineTest, EachLineVolumeStepMovesTheToneByOneAndAHalfDecibels) {
  const std::vector<int16_t> zeroDb = captureTone(board::Aic23::kZeroDbVolume);
  EXPECT_NEAR(rmsDb(zeroDb), 20 * std::log10(board::kToneAmplitude / std::sqrt(2.0)), 0.01)
      << "23 passes the input";
  double previous = rmsDb(captureTone(0));
  for (int volume = 1; volume <= 31; ++volume) {
    const double level = rmsDb(captureTone(volume));
    EXPECT_NEAR(level - previous, 1.5, 0.05) << volume;
    previous = level;
  }
  const double lowered = meanVolume(captureTone(15, 0x12, 5), "volume15");
  EXPECT_NEAR(meanVolume(captureTone(23, 0x12, 5), "volume23") - lowered, 12.0, 0.5);
}

TEST_F(VariantEngineTest, MicrophoneInputIsSilentAndLineInputBringsTheToneBack) {
  for (int16_t sample : captureTone(23, 0x15)) ASSERT_EQ(sample, 0);
  EXPECT_NEAR(rmsDb(captureTone(23, 0x12)), rmsDb(captureTone(23)), 0.01);
}

// Cr before Cb in each 32-byte group below 704 pixels; luma and wider pictures as on the KR4.
TEST_F(VariantEngineTest, NarrowPicturesCarryCrBeforeCb) {
  struct Case {
    uint32_t sizeBits, width, height;
    bool swapped;
  } cases[] = {
      {kSizeWidth352, 352, 288, true}, {kSizeWidth480, 480, 576, true}, {0, 720, 576, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    board::Kr4Board reference(0, settings(1)), variant(0, settings(1, board::Model::Kr4t9));
    const Area kr4 = addBuffer(reference, 0x100000), kr4t9 = addBuffer(variant, 0x100000);
    captureFrame(reference, kr4, c.sizeBits, c.height <= 288);
    captureFrame(variant, kr4t9, c.sizeBits, c.height <= 288);
    const uint32_t bytes = c.width * c.height * 2;
    int differences = 0;
    for (uint32_t group = 0; group < bytes; group += 32) {
      for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t from = !c.swapped || i < 16 ? i : (i < 24 ? i + 8 : i - 8);
        differences += kr4t9.memory[group + i] != kr4.memory[group + from];
      }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_NE(std::memcmp(kr4t9.memory, kr4.memory, bytes) == 0, c.swapped)
        << "the pattern has chroma to swap";
  }
}

// The variant's device control writes these at start-up and for its settings.
TEST_F(VariantEngineTest, RegistersTheVariantControlWritesKeepTheirValues) {
  const std::pair<uint32_t, uint32_t> writes[] = {
      {0x00080, 130}, {0x00084, 0x9F}, {0x11004, 70},   {0x1101C, 20},
      {0x12014, 3},   {0x12024, 10},   {0x12028, 4},    {0x12054, 0x10084},
      {0x1205C, 2},   {0x12080, 1},    {0x12084, 0x55}, {0x12088, 0x1F},
      {0x1208C, 1},   {0x12090, 0xF},  {0x1300C, 1041}, {0x13058, 1}};
  for (auto [offset, value] : writes) board_.write(offset, value);
  for (auto [offset, value] : writes) EXPECT_EQ(board_.read(offset), value) << std::hex << offset;
  EXPECT_TRUE(board_.accessFaults().empty());
}

TEST(BoardSettings, ParsesBoardsAndRejectsBadOptions) {
  std::string error;
  auto boards = board::parseBoardSettings(
      "type=3,decoder=saa7111,drift=-50,late_irq=20:2500,consumer_delay=60,poison=1;clock=manual,"
      "model=kr4t9,"
      "interface=no;clock=fast",
      &error);
  ASSERT_TRUE(boards) << error;
  ASSERT_EQ(boards->size(), 3u);
  EXPECT_EQ((*boards)[0].type, 3);
  EXPECT_EQ((*boards)[0].decoder, board::Decoder::Saa7111);
  EXPECT_EQ((*boards)[0].driftPpm, -50);
  EXPECT_EQ((*boards)[0].lateIrqFrame, 20u);
  EXPECT_EQ((*boards)[0].lateIrqMs, 2500);
  EXPECT_EQ((*boards)[0].consumerDelayMs, 60);
  EXPECT_TRUE((*boards)[0].poison);
  EXPECT_FALSE((*boards)[1].poison);
  EXPECT_EQ((*boards)[1].lateIrqFrame, 0u);
  EXPECT_EQ((*boards)[1].clock, board::ClockMode::Manual);
  EXPECT_EQ((*boards)[0].clock, board::ClockMode::RealTime);
  EXPECT_EQ((*boards)[2].clock, board::ClockMode::Fast);
  EXPECT_EQ((*boards)[0].model, board::Model::Kr4);
  EXPECT_TRUE((*boards)[0].deviceInterface);
  EXPECT_EQ((*boards)[1].model, board::Model::Kr4t9);
  EXPECT_FALSE((*boards)[1].deviceInterface);
  EXPECT_EQ(board::parseBoardSettings("", &error)->size(), 1u);
  EXPECT_TRUE(board::parseBoardSettings("none", &error)->empty());
  for (const char* bad :
       {"type=2", "decoder=x", "drift=abc", "colour=red", "type", "late_irq=20", "late_irq=0:100",
        "late_irq=2.5:100", "late_irq=20:-1", "late_irq=:100", "consumer_delay=-5",
        "consumer_delay=70000", "poison=yes", "poison=", "clock=slow", "model=kr5",
        "interface=maybe", "model=kr4t9,decoder=saa7111", "decoder=saa7111,model=kr4t9"}) {
    EXPECT_FALSE(board::parseBoardSettings(bad, &error)) << bad;
  }
}

// Memory for one captured frame, the board's capture armed into it with its interrupts to `sink`.
std::vector<uint8_t> ArmCapture(board::Kr4Board& board, kernel::InterruptSink& sink) {
  std::vector<uint8_t> memory(0x110000);
  const uint32_t start = board.dma().allocateBusRange(0x110000), bus = (start + 0xFFFF) & ~0xFFFFu;
  board.dma().add(start, 0x110000, memory.data());
  board.connectInterrupt(&sink);
  board.write(kVideoDmaA, bus | 0x8000);
  board.write(kCaptureControl, kCaptureEnable);
  return memory;
}

// A video input whose drawing waits until released.
struct HeldInput : board::VideoSource {
  void render(uint64_t, board::Picture422&) override {
    std::unique_lock<std::mutex> guard(lock);
    ++draws;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
  }
  bool waitFor(const std::function<bool()>& done) {  // a limit only a hang reaches
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), done);
  }
  void release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }
  std::mutex lock;
  std::condition_variable changed;
  int draws = 0;
  bool released = false;
};

// The real-time clock's periods are a matter of time: an interrupt routine that keeps the
// clock's thread 0.8 s costs the board no period. Those that ended meanwhile are ticked as soon
// as it returns, with the pictures drawn ahead before it (as many as the board keeps), the rest
// without (the driver drops and counts them), and a caller that catches the clock up finds every
// period ended by then ticked, and no more.
TEST(RealTimeClock, EveryPeriodIsTickedHoweverLateItsThreadRuns) {
  using Clock = std::chrono::steady_clock;
  struct StallingSink : kernel::InterruptSink {
    void interrupt() override {
      if (++count == 3) std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    std::atomic<int> count{0};
  } sink;
  board::BoardSettings s;
  board::Kr4Board board(0, s);
  const std::vector<uint8_t> memory = ArmCapture(board, sink);
  const auto before = Clock::now();
  board.write(kVideoControl, kVideoRun);
  const auto started = Clock::now();
  // Polled up to a limit only a hang reaches.
  for (int i = 0; i < 3000 && sink.count < 25; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto asked = Clock::now();
  board.catchUp();
  const int periods = sink.count;
  const uint64_t pictures = board.framesWritten();
  const auto answered = Clock::now();
  board.write(kVideoControl, 0);
  board.connectInterrupt(nullptr);
  const auto inPeriods = [](Clock::duration d) {
    return std::chrono::duration<double>(d).count() / 0.04;
  };
  EXPECT_GE(periods, int(inPeriods(asked - started))) << "every period ended is ticked";
  EXPECT_LE(periods, int(inPeriods(answered - before)) + 1) << "and none before its end";
  EXPECT_GE(periods - int(pictures), 6) << "the periods the thread was kept from pass unpictured";
}

// A late interrupt holds the board's clock, not the host: a host's thread that catches the clock
// up to the late period (as a capture's does while the clock's thread is starved) returns at
// once, and the interrupt waits on the clock's thread, so the capture and its stop go on.
TEST(RealTimeClock, AHostCatchingUpToALateInterruptDoesNotWaitWithIt) {
  using Clock = std::chrono::steady_clock;
  struct CountingSink : kernel::InterruptSink {
    void interrupt() override { ++count; }
    std::atomic<int> count{0};
  } sink;
  board::BoardSettings s;
  s.lateIrqFrame = 1;
  s.lateIrqMs = 60000;
  board::Kr4Board board(0, s);
  const std::vector<uint8_t> memory = ArmCapture(board, sink);
  board.write(kVideoControl, kVideoRun);
  // Polled without a pause, the host's thread is as a rule the first to reach the period's end.
  Clock::duration longest{};
  for (const auto until = Clock::now() + std::chrono::milliseconds(300); Clock::now() < until;) {
    const auto asked = Clock::now();
    board.catchUp();
    longest = std::max(longest, Clock::now() - asked);
  }
  EXPECT_LT(longest, std::chrono::seconds(30)) << "a host's thread waited with the interrupt";
  EXPECT_LE(sink.count, 1) << "the interrupts went on past the late one";
  board.write(kVideoControl, 0);
  board.connectInterrupt(nullptr);
}

// What a picture costs to draw is the simulator's, never the capture's: with the board's drawing
// held up (a clip read from a stalled disk, a starved clock thread), a host's thread catching
// the clock up returns at once, and the periods pass without pictures (the driver drops and
// counts them) until a picture is drawn again.
TEST(RealTimeClock, AHostCatchingUpNeverWaitsForAPictureBeingDrawn) {
  using Clock = std::chrono::steady_clock;
  struct CountingSink : kernel::InterruptSink {
    void interrupt() override { ++count; }
    std::atomic<int> count{0};
  } sink;
  auto owned = std::make_unique<HeldInput>();
  HeldInput& input = *owned;
  board::Kr4Board board(0, board::BoardSettings{}, std::move(owned));
  const std::vector<uint8_t> memory = ArmCapture(board, sink);
  board.write(kVideoControl, kVideoRun);
  ASSERT_TRUE(input.waitFor([&] { return input.draws == 1; })) << "the capture's picture is drawn";
  auto host = std::async(std::launch::async, [&] {
    const int first = sink.count;
    for (const auto until = Clock::now() + std::chrono::milliseconds(400); Clock::now() < until;)
      board.catchUp();
    return sink.count - first;
  });
  const bool returned = host.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  input.release();
  ASSERT_TRUE(returned) << "a host's thread waited for the drawing";
  EXPECT_GE(host.get(), 5) << "the periods go on while the drawing is held";
  EXPECT_EQ(board.framesWritten(), 0u) << "a period whose picture was not drawn shows none";
  for (int i = 0; i < 3000 && board.framesWritten() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(board.framesWritten(), 0u) << "pictures again once drawn";
  board.write(kVideoControl, 0);
  board.connectInterrupt(nullptr);
}

// A video input as slow to draw as a starved machine makes it: 100 ms a picture, two periods
// and a half.
struct SlowInput : board::VideoSource {
  void render(uint64_t frame, board::Picture422& picture) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pattern->render(frame, picture);
  }
  std::unique_ptr<board::VideoSource> pattern = board::makeTestPattern();
};

// A drawing slower than a period (a starved clock thread) is of a frame whose period is still
// under way when it is done: the board shows pictures, each at its own frame, and the periods
// between pass without one (the driver drops and counts them).
TEST(RealTimeClock, ADrawingSlowerThanAPeriodStillShowsPicturesAtTheirFrames) {
  struct CheckingSink : kernel::InterruptSink {
    void interrupt() override {
      const uint64_t written = board->framesWritten();
      if (written == shown) return;
      shown = written;
      auto frame = board->dma().translate(address, 720 * 576 * 2, "checking");
      const uint32_t status = board->read(kVideoStatusA);
      if (frame && codeOf(frame.memory(), 720, 576) != ((status - 1) & 0xFFFF)) ++misplaced;
    }
    board::Kr4Board* board = nullptr;
    uint32_t address = 0;
    uint64_t shown = 0;
    std::atomic<int> misplaced{0};
  } sink;
  board::Kr4Board board(0, board::BoardSettings{}, std::make_unique<SlowInput>());
  sink.board = &board;
  const std::vector<uint8_t> memory = ArmCapture(board, sink);
  sink.address = board.read(kVideoDmaA) & ~0xFFFFu;
  board.write(kVideoControl, kVideoRun);
  // Waited for, not timed: a loaded machine starves the clock's thread further still.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  uint64_t pictures = 0;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    board.catchUp();
    pictures = board.framesWritten();
  } while (pictures < 3 && std::chrono::steady_clock::now() < limit);
  board.write(kVideoControl, 0);
  board.connectInterrupt(nullptr);
  EXPECT_GE(pictures, 3u) << "pictures, though each took longer to draw than its period";
  EXPECT_EQ(sink.misplaced, 0) << "each at its own frame";
}

// A type-3 board fills A and B in turn at every capture period from the start on: the period the
// engine started in holds no whole picture, drawn or not, and takes its turn even while the
// clock's thread has drawn nothing yet, as the driver's first re-arm (onto B) expects. The periods
// after it without a picture keep the turn and leave their address unwritten.
TEST(RealTimeClock, TypeThreeStartTakesItsTurnWithoutADrawnPicture) {
  struct TurnSink : kernel::InterruptSink {
    void interrupt() override {
      std::lock_guard<std::mutex> guard(lock);
      const bool a = (board->read(kInterruptStatus) & kIntAddressA) != 0;
      turns.push_back({a, board->read(a ? kVideoDmaA : kVideoDmaB)});
    }
    size_t count() {
      std::lock_guard<std::mutex> guard(lock);
      return turns.size();
    }
    board::Kr4Board* board = nullptr;
    std::mutex lock;
    std::vector<std::pair<bool, uint32_t>> turns;  // address A, its register
  } sink;
  auto owned = std::make_unique<HeldInput>();
  HeldInput& input = *owned;
  board::BoardSettings s;
  s.type = 3;
  board::Kr4Board board(0, s, std::move(owned));
  sink.board = &board;
  const std::vector<uint8_t> memory = ArmCapture(board, sink);
  std::vector<uint8_t> second(0x110000);
  const uint32_t start = board.dma().allocateBusRange(0x110000);
  board.dma().add(start, 0x110000, second.data());
  const uint32_t a = board.read(kVideoDmaA), b = (start + 0xFFFF) & ~0xFFFFu;
  board.write(kVideoDmaB, b | 0x8000);
  board.write(kVideoControl, kVideoRun);
  ASSERT_TRUE(input.waitFor([&] { return input.draws == 1; })) << "the capture's picture is drawn";
  // Polled up to a limit only a hang reaches.
  for (int i = 0; i < 300000 && sink.count() < 3; ++i) {
    board.catchUp();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  input.release();
  board.write(kVideoControl, 0);
  board.connectInterrupt(nullptr);
  ASSERT_GE(sink.turns.size(), 3u);
  EXPECT_EQ(sink.turns[0], std::make_pair(true, a + 720 * 576 * 2)) << "the start's period fills A";
  EXPECT_EQ(sink.turns[1], std::make_pair(false, b)) << "B's turn, without a picture";
  EXPECT_EQ(sink.turns[2], std::make_pair(false, b)) << "still B's turn";
  EXPECT_EQ(board.framesWritten(), 0u) << "no picture was drawn";
}

}  // namespace
