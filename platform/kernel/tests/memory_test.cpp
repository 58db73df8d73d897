// Register windows and common buffers as the driver and its client see them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "board/internal/kr4_board.h"
#include "board/kr4_registers.h"
#include "kernel/common_buffer.h"
#include "kernel/registers.h"

namespace {

// A manual clock keeps the board from advancing by itself between a test's write and its check.
board::BoardSettings manualBoard() {
  board::BoardSettings s;
  s.clock = board::ClockMode::Manual;
  return s;
}

// mincore fails for an address range with no mapping, so its result alone answers the question and
// the residency byte is ignored. The address must be page aligned.
bool mapped(void* address) {
  unsigned char vec;
  return mincore(address, 4096, &vec) == 0;
}

TEST(RegisterWindow, AccessorReachesTheBoardAndRefusesAccessAcrossTheEnd) {
  board::Kr4Board b(0, manualBoard());
  auto* window1 =
      static_cast<volatile ULONG*>(kernel::mapRegisterWindow(b, 0x10000, 0x10000, true));
  ASSERT_NE(window1, nullptr);
  EXPECT_LT(reinterpret_cast<uintptr_t>(window1), 0x100000000ull);
  // The index counts ULONGs, so the byte offset 0x2000 is divided by 4. Added to the window's base
  // of 0x10000, it reaches the video control register.
  WRITE_REGISTER_ULONG(window1 + 0x2000 / 4, 0x1234);
  EXPECT_EQ(b.read(kr4reg::kVideoControl), 0x1234u);
  EXPECT_EQ(READ_REGISTER_ULONG(window1 + 0x2000 / 4), 0x1234u);
  auto* bytes = reinterpret_cast<volatile uint8_t*>(window1);
  // Four bytes from 0xFFFE would end two bytes past the 0x10000-byte window. The read gives all
  // ones, and the misaligned write to 0x2002 below is dropped; each records one access fault.
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(bytes + 0xFFFE)), 0xFFFFFFFFu);
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(bytes + 0x2002), 7);
  EXPECT_EQ(b.accessFaults().size(), 2u);
  EXPECT_EQ(b.read(kr4reg::kVideoControl), 0x1234u);
  kernel::unmapRegisterWindow(const_cast<ULONG*>(window1));
}

TEST(RegisterWindow, OrdinaryMemoryPassesThrough) {
  ULONG dummy[4] = {1, 2, 3, 4};
  WRITE_REGISTER_ULONG(&dummy[2], 9);
  EXPECT_EQ(READ_REGISTER_ULONG(&dummy[2]), 9u);
}

// A window's address is a handle for the accessors, not readable memory. The faulting read runs in
// a child process, so the parent still has a window to unmap.
TEST(RegisterWindowDeathTest, DirectAccessFaults) {
  board::Kr4Board b(0, manualBoard());
  auto* window = static_cast<volatile ULONG*>(kernel::mapRegisterWindow(b, 0, 0x10000, true));
  EXPECT_DEATH((void)window[0x20], "");
  kernel::unmapRegisterWindow(const_cast<ULONG*>(window));
}

TEST(CommonBuffer, ClientViewSharesThePagesBelow4GBAndUnmapRemovesIt) {
  board::Kr4Board b(0, manualBoard());
  kernel::DmaAdapter adapter(b.dma(), 0x100000);
  // 0x100000 bytes are 256 pages of 4 KB, plus one for a transfer that starts in the middle of a
  // page.
  EXPECT_EQ(adapter.mapRegisters(), 257u);
  auto buffer = adapter.allocateCommonBuffer(0x120000);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->busAddress() % 0x10000, 0x1000u) << "default: 4 KB past a 64 KB boundary";
  auto* client = static_cast<uint8_t*>(buffer->mapIntoProcess());
  ASSERT_NE(client, nullptr);
  EXPECT_LT(reinterpret_cast<uintptr_t>(client) + 0x120000, 0x100000000ull);
  buffer->kernelAddress()[0x11F000] = 0x5A;
  EXPECT_EQ(client[0x11F000], 0x5A);
  // The buffer is larger than the adapter's 0x100000-byte transfer, so this one starts inside it
  // and ends at 0x11F000, still within 0x120000.
  EXPECT_EQ(b.dma().translate(buffer->busAddress() + 0x1F000, 0x100000, "t").memory(),
            buffer->kernelAddress() + 0x1F000);
  buffer->unmapFromProcess(client);
  EXPECT_FALSE(mapped(client));
  // The bus address is saved first because the buffer object is gone after the reset.
  uint32_t bus = buffer->busAddress();
  buffer.reset();
  EXPECT_FALSE(b.dma().translate(bus, 16, "after free"));
}

}  // namespace
