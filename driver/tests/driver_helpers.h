// A manual-clock board with the driver loaded, opened through the kernel
// layer as a client would, and events that count how often they were set.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "board/internal/kr4_board.h"
#include "driver/kr4_ioctl.h"
#include "kernel/system.h"

namespace kr4test {

// Events are handles 1 to 15; sets[h] counts the sets of handle h, alive[h] its references.
struct FakeEvents {
  static std::atomic<int> sets[16];
  static std::atomic<int> alive[16];
  // While held, a set waits (up to 2 s) with inSet raised.
  static std::atomic<bool> holdSets, inSet;
  static void install();
  static void uninstall();
};

class DriverTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Starts the kernel layer with these boards (manual clock unless told) and opens board 0.
  void startBoards(std::vector<board::BoardSettings> boards, bool open = true);
  static board::BoardSettings manual(int type = 1);

  NTSTATUS ioctl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                 ULONG* returned = nullptr);
  NTSTATUS ioctlWords(ULONG code, std::vector<uint32_t> in);
  NTSTATUS takeVideo(BufferDescriptor* d) {
    return ioctl(IOCTL_KR4_GET_VIDEO_BUFFER, nullptr, 0, d, 80);
  }
  NTSTATUS takeAudio(BufferDescriptor* d) {
    return ioctl(IOCTL_KR4_GET_AUDIO_BUFFER, nullptr, 0, d, 80);
  }
  NTSTATUS returnVideo();
  NTSTATUS returnAudio();
  uint32_t readRegister(uint32_t offset);
  // Set capture size, enable capture control, then start capture with the flags.
  NTSTATUS startCapture(uint32_t width = 720, uint32_t height = 576, uint32_t flags = 3);
  void step(int frames) { board().stepFrames(frames); }
  board::Kr4Board& board(int unit = 0) {
    return dynamic_cast<board::Kr4Board&>(*kernel::boardOf(unit));
  }

  std::shared_ptr<kernel::FileObject> file_;
};

// Luma of display pixel (x, y) of a board-layout frame in client memory.
uint8_t lumaAt(const BufferDescriptor& d, int x, int y);
// The frame number burnt into the picture.
uint32_t frameCode(const BufferDescriptor& d);

}  // namespace kr4test
