// The board's analogue inputs and clocks: the video standard, audio drift,
// and Y4M/WAV files named in the settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "board/kr4_board.h"
#include "board/kr4_registers.h"

namespace {

using namespace kr4reg;

// A board with one buffer of `size` bytes whose 64 KB aligned area is returned.
struct BoardWithBuffer {
  explicit BoardWithBuffer(board::BoardSettings s, uint32_t size = 0x100000) : board(0, s), memory(size + 0x10000) {
    uint32_t start = board.dma().allocateBusRange(size + 0x10000);
    board.dma().add(start, size + 0x10000, memory.data());
    bus = (start + 0xFFFF) & ~0xFFFFu;
    area = memory.data() + (bus - start);
  }
  board::Kr4Board board;
  std::vector<uint8_t> memory;
  uint32_t bus;
  uint8_t *area;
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
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kr4board_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string y4m = (dir / "in.y4m").string(), wav = (dir / "in.wav").string();
  // A flat grey picture of luma 100 and a 16-bit stereo sine.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=0x646464:s=320x240:d=0.2 -pix_fmt yuv420p " + y4m +
                         " -f lavfi -i 'sine=frequency=500:sample_rate=48000:duration=0.5,pan=stereo|c0=c0|c1=c0'"
                         " -c:a pcm_s16le " + wav)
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
  const uint32_t ringStart = b.board.dma().allocateBusRange(0x90000), ring = (ringStart + 0xFFFF) & ~0xFFFFu;
  b.board.dma().add(ringStart, 0x90000, ringMemory.data());
  b.board.write(kAudioCaptureDma0, ring | 0xC000);
  b.board.write(kAudioEnables, 0x10);
  b.board.stepFrames(1);
  // ffmpeg's sine source: amplitude 1/8 of full scale, 96 samples a period at 500 Hz.
  int peak = 0;
  for (int i = 0; i < 96; ++i) {
    uint32_t word;
    std::memcpy(&word, ringMemory.data() + (ring - ringStart) + 8 * i, 4);
    peak = std::max(peak, std::abs(int(int16_t(((word & 0x3FFFFFFF) >> 13) & 0xFFFF))));
  }
  EXPECT_NEAR(peak, 4096, 16);
  EXPECT_NEAR(b.area[0], 100, 3);                // luma of the first pixel
  EXPECT_NEAR(b.area[720 * 2 * 300 + 5], 100, 3);
  EXPECT_NEAR(b.area[16], 128, 2);               // its Cb
  board::BoardSettings missing = manual();
  missing.videoFile = (dir / "none.y4m").string();
  board::Kr4Board fallback(0, missing, &error);
  EXPECT_NE(error.find("cannot open video input"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
