// The board device: where the usable areas of the DMA buffers lie, and the
// output direction.
#include "driver/tests/driver_helpers.h"
#include "win32/debug.h"

namespace kr4test {
namespace {

class DeviceTest : public DriverTest {};

// Buffers are allocated in order from 0x10000000 plus the board's bus offset:
// ten video buffers of 0x120000 bytes, then four audio buffers of 0xA0000.
TEST_F(DeviceTest, UsableAreasLieOnTheSecondBoundaryForVideoAndTheFirstForAudio) {
  struct Case {
    uint32_t busOffset, videoInto, audioInto;
  } cases[] = {{0x0000, 0x10000, 0x0000}, {0x1000, 0x1F000, 0xF000}, {0xF000, 0x11000, 0x1000}};
  for (const Case& c : cases) {
    board::BoardSettings s = manual();
    s.busOffset = c.busOffset;
    startBoards({s});
    const uint32_t video0 = 0x10000000 + c.busOffset, audio0 = video0 + 10 * 0x120000;
    BufferDescriptor v{}, a{};
    ASSERT_EQ(takeVideo(&v), STATUS_SUCCESS);
    ASSERT_EQ(takeAudio(&a), STATUS_SUCCESS);
    EXPECT_EQ(v.bufferIndex, 0u);
    EXPECT_EQ(v.busAddress - video0, c.videoInto) << std::hex << c.busOffset;
    EXPECT_LE(v.busAddress - video0 + v.capacity, 0x120000u);
    EXPECT_EQ(a.busAddress - audio0, c.audioInto) << std::hex << c.busOffset;
    EXPECT_LE(a.busAddress - audio0 + a.capacity, 0xA0000u);
    TearDown();
  }
}

TEST_F(DeviceTest, OutputPlaysReturnedBuffersAndReplaysWhenNoneCame) {
  startBoards({manual()});
  Kr4DebugCapture debug;
  EXPECT_EQ(ioctlWords(IOCTL_KR4_RESTART_PLAYBACK, {0}), STATUS_SUCCESS)
      << "prepares and starts from idle";
  EXPECT_EQ(ioctlWords(IOCTL_KR4_RESTART_PLAYBACK, {0}), STATUS_INVALID_PARAMETER)
      << "flags only while idle";
  EXPECT_EQ(readRegister(0x12054), 0x84u);
  EXPECT_EQ(readRegister(0x12000) & 0x4004, 0x4004u);
  const uint32_t first = readRegister(4);
  step(1);  // the first output frame only re-arms
  EXPECT_EQ(FakeEvents::sets[2], 0);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_SET_EVENTS, {2, 0}), STATUS_SUCCESS);
  BufferDescriptor d{};
  ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);  // the client fills it ...
  EXPECT_EQ(first & 0xFFFF0000u, d.busAddress);
  ASSERT_EQ(returnVideo(), STATUS_SUCCESS);  // ... and hands it back to be played
  step(1);
  EXPECT_EQ(FakeEvents::sets[2], 1);
  EXPECT_EQ(readRegister(4) & 0xFFFF0000u, d.busAddress) << "the returned buffer plays next";
  EXPECT_EQ(debug.Text().find("NO VDATA"), std::string::npos);
  step(1);
  EXPECT_NE(debug.Text().find("NO VDATA"), std::string::npos)
      << "nothing returned: the oldest plays again";
  ASSERT_EQ(ioctlWords(IOCTL_KR4_STOP_PLAYBACK, {}), STATUS_SUCCESS);
  EXPECT_EQ(readRegister(0x12000) & 4, 0u);
  EXPECT_EQ(ioctl(IOCTL_KR4_RESTART_PLAYBACK, nullptr, 0, nullptr, 0), STATUS_INVALID_PARAMETER)
      << "no prepared output to start";
  EXPECT_EQ(ioctlWords(IOCTL_KR4_START_PLAYBACK, {0}), STATUS_SUCCESS);
  EXPECT_EQ(readRegister(0x12000) & 4, 0u) << "prepared, not started";
  EXPECT_EQ(ioctl(IOCTL_KR4_RESTART_PLAYBACK, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(readRegister(0x12000) & 4, 4u);
}

}  // namespace
}  // namespace kr4test
