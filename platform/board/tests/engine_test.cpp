// The board's video and audio engines in manual clock mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "board/kr4_board.h"
#include "board/kr4_registers.h"

namespace {

using namespace kr4reg;

struct CountingSink : kernel::InterruptSink {
  void interrupt() override { ++count; }
  int count = 0;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : EngineTest(1) {}
  explicit EngineTest(int type) : board_(0, settings(type)) {
    board_.connectInterrupt(&sink_);
  }
  ~EngineTest() override { board_.connectInterrupt(nullptr); }

  static board::BoardSettings settings(int type) {
    board::BoardSettings s;
    s.clock = board::ClockMode::Manual;
    s.type = type;
    return s;
  }
  struct Area {
    uint32_t bus;  // 64 KB aligned
    uint8_t *memory;
  };
  // A DMA buffer with a 64 KB aligned area of the given size.
  Area addBuffer(uint32_t size) {
    memory_.emplace_back(size + 0x10000, 0xEE);
    uint32_t bus = board_.dma().allocateBusRange(size + 0x10000);
    board_.dma().add(bus, size + 0x10000, memory_.back().data());
    uint32_t aligned = (bus + 0xFFFF) & ~0xFFFFu;
    return {aligned, memory_.back().data() + (aligned - bus)};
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
uint8_t lumaAt(const uint8_t *frame, int width, int height, int x, int y) {
  int stored = height > 288 ? (y % 2 ? height / 2 + y / 2 : y / 2) : y;
  return frame[size_t(stored) * width * 2 + (x / 16) * 32 + x % 16];
}

uint32_t codeOf(const uint8_t *frame, int width, int height) {
  std::vector<uint8_t> luma(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) luma[size_t(y) * width + x] = lumaAt(frame, width, height, x, y);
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
  const uint8_t *frame = area.memory;
  board_.write(kVideoDmaA, bus | 0x8000);
  startVideo();
  board_.stepFrames(3);  // frames 0 and 1 are overwritten by frame 2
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
  Type3EngineTest() : EngineTest(3) {}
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
  const uint8_t *ring = area0.memory;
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

TEST(BoardSettings, ParsesBoardsAndRejectsBadOptions) {
  std::string error;
  auto boards = board::parseBoardSettings(
      "type=3,decoder=saa7111,drift=-50,late_irq=20:2500,consumer_delay=60,poison=1;clock=manual",
      &error);
  ASSERT_TRUE(boards) << error;
  ASSERT_EQ(boards->size(), 2u);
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
  EXPECT_EQ(board::parseBoardSettings("", &error)->size(), 1u);
  EXPECT_TRUE(board::parseBoardSettings("none", &error)->empty());
  for (const char* bad : {"type=2", "decoder=x", "drift=abc", "colour=red", "type", "late_irq=20",
                          "late_irq=0:100", "late_irq=2.5:100", "late_irq=20:-1", "late_irq=:100",
                          "consumer_delay=-5", "consumer_delay=70000", "poison=yes", "poison="}) {
    EXPECT_FALSE(board::parseBoardSettings(bad, &error)) << bad;
  }
}

}  // namespace
