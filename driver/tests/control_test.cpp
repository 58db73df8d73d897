// The control codes: buffer lengths, states and the refusals clients rely on.
#include "driver/tests/driver_helpers.h"

namespace kr4test {
namespace {

// Opens one manual-clock board before each test, so frames pass only when a test steps them.
// GoogleTest skips the test body after a fatal failure in SetUp, so the tests use the open device
// unchecked.
class ControlTest : public DriverTest {
 protected:
  void SetUp() override { startBoards({manual()}); }
};

TEST_F(ControlTest, ShortBuffersAndUnknownCodesAreInvalid) {
  struct Case {
    ULONG code, in, out;
  } cases[] = {
      {IOCTL_KR4_GET_REGISTER_WINDOWS, 0, 4},
      {IOCTL_KR4_SET_CAPTURE_SIZE, 4, 0},
      {IOCTL_KR4_SET_MODE, 2, 0},
      {IOCTL_KR4_GET_VIDEO_BUFFER, 0, 79},
      {IOCTL_KR4_GET_AUDIO_BUFFER, 0, 40},
      {IOCTL_KR4_RETURN_VIDEO_BUFFER, 79, 0},
      {IOCTL_KR4_RETURN_AUDIO_BUFFER, 80, 0},  // none outstanding
      {IOCTL_KR4_START_CAPTURE, 3, 0},
      {IOCTL_KR4_GET_STATUS, 0, 3},
      {IOCTL_KR4_START_PLAYBACK, 0, 0},
      {IOCTL_KR4_SET_EVENTS, 4, 0},
      {IOCTL_KR4_WRITE_REGISTER, 4, 0},
      {IOCTL_KR4_READ_REGISTER, 4, 2},
      {IOCTL_KR4_GET_BOARD_TYPE, 0, 2},
      {IOCTL_KR4_SET_EVENTS + 4, 8, 8},
      {0x222002, 0, 0},
      {0x2220C4, 0, 4},
  };
  // Both buffers exceed the longest length in the table, 80, so a refusal for length has to come
  // from the length passed and not from the memory behind it.
  std::vector<uint8_t> in(96), out(96);
  for (const Case& c : cases) {
    EXPECT_EQ(ioctl(c.code, c.in ? in.data() : nullptr, c.in, c.out ? out.data() : nullptr, c.out),
              STATUS_INVALID_PARAMETER)
        << std::hex << c.code;
  }
}

TEST_F(ControlTest, WindowsBoardTypeStatusAndNoOperations) {
  uint32_t windows[3] = {};
  ULONG returned = 0;
  // Room for 8 bytes yields two windows and must leave the third word at 0; 12 bytes yield all
  // three, while 4 are refused in the test above.
  EXPECT_EQ(ioctl(IOCTL_KR4_GET_REGISTER_WINDOWS, nullptr, 0, windows, 8, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(windows[2], 0u);
  EXPECT_EQ(ioctl(IOCTL_KR4_GET_REGISTER_WINDOWS, nullptr, 0, windows, 12, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 12u);
  for (uint32_t w : windows) EXPECT_NE(w, 0u);
  uint32_t type = 0;
  EXPECT_EQ(ioctl(IOCTL_KR4_GET_BOARD_TYPE, nullptr, 0, &type, 4, &returned), STATUS_SUCCESS);
  EXPECT_EQ(type, 1u);
  uint32_t status = 7;
  EXPECT_EQ(ioctl(IOCTL_KR4_GET_STATUS, nullptr, 0, &status, 4, &returned), STATUS_SUCCESS);
  EXPECT_EQ(status, 0u);
  for (ULONG code : {IOCTL_KR4_NOP_04, IOCTL_KR4_NOP_08, IOCTL_KR4_NOP_30, IOCTL_KR4_NOP_34}) {
    EXPECT_EQ(ioctl(code, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  }
  EXPECT_EQ(ioctlWords(IOCTL_KR4_SET_MODE, {5}), STATUS_SUCCESS);
}

TEST_F(ControlTest, RegisterRequestsServeOnlyWholeAlignedRegistersInsideBar0) {
  EXPECT_EQ(ioctlWords(IOCTL_KR4_WRITE_REGISTER, {0x2FFFC, 0x55}), STATUS_SUCCESS);
  EXPECT_EQ(readRegister(0x2FFFC), 0x55u);
  // 0xFFFFFFFC is aligned, but adding 4 wraps it to 0, which a bounds check on the sum would let
  // through. 0x30000 is the first offset past the end, the next three would run over it, and 0x102
  // lies inside but is not a multiple of 4.
  for (uint32_t offset : {0xFFFFFFFCu, 0x30000u, 0x2FFFDu, 0x2FFFEu, 0x2FFFFu, 0x102u}) {
    uint32_t value = 0;
    EXPECT_EQ(ioctl(IOCTL_KR4_READ_REGISTER, &offset, 4, &value, 4), STATUS_UNSUCCESSFUL)
        << std::hex << offset;
    EXPECT_EQ(ioctlWords(IOCTL_KR4_WRITE_REGISTER, {offset, 1}), STATUS_UNSUCCESSFUL)
        << std::hex << offset;
  }
  EXPECT_TRUE(board().accessFaults().empty()) << "nothing reached the board";
}

TEST_F(ControlTest, SecondVideoBufferWithoutReturnIsInvalid) {
  BufferDescriptor a{}, b{};
  EXPECT_EQ(takeVideo(&a), STATUS_SUCCESS);  // ten queued since the open
  // Nine buffers are still queued, so the refusal comes from the one still out. Taking and
  // returning must alternate.
  EXPECT_EQ(takeVideo(&b), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(returnVideo(), STATUS_SUCCESS);
  EXPECT_EQ(returnVideo(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(takeVideo(&b), STATUS_SUCCESS);
}

// Too few queued buffers give STATUS_UNSUCCESSFUL, whereas asking again with one still out gives
// STATUS_INVALID_PARAMETER; the two refusals must stay distinct.
TEST_F(ControlTest, VideoBufferOutsideCaptureNeedsTwoQueued) {
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(2);  // the first frame only re-arms; the second completes one buffer
  ASSERT_EQ(ioctlWords(IOCTL_KR4_STOP_CAPTURE, {}), STATUS_SUCCESS);
  BufferDescriptor d{};
  EXPECT_EQ(takeVideo(&d), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(2);
  EXPECT_EQ(takeVideo(&d), STATUS_SUCCESS) << "during capture one is enough";
  step(1);  // audio: the first completion after the re-arm only records the positions
  BufferDescriptor a{};
  EXPECT_EQ(takeAudio(&a), STATUS_SUCCESS);
  EXPECT_EQ(takeAudio(&a), STATUS_INVALID_PARAMETER);
}

TEST_F(ControlTest, StartCaptureWhileCapturingFailsAndChangesNothing) {
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(3);
  const uint32_t control = readRegister(0x12000), address = readRegister(0);
  // Sent directly because startCapture() would first send a new size and write 0x13004, and the
  // refused start would no longer be tested alone.
  EXPECT_EQ(ioctlWords(IOCTL_KR4_START_CAPTURE, {3}), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(readRegister(0x12000), control);
  EXPECT_EQ(readRegister(0), address);
  BufferDescriptor d{};
  EXPECT_EQ(takeVideo(&d), STATUS_SUCCESS);
  EXPECT_EQ(d.frameNumber, 1u) << "the completed frames stay queued";
}

TEST_F(ControlTest, EventsAreSetPerCompletedFrameAndDroppedAtRelease) {
  ASSERT_EQ(ioctlWords(IOCTL_KR4_SET_EVENTS, {3, 4}), STATUS_SUCCESS);
  EXPECT_EQ(FakeEvents::alive[3], 1);
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1);
  EXPECT_EQ(FakeEvents::sets[3], 1) << "the first frame after the start sets the event";
  // Four more frames bring the total to 1 + 4 = 5: one set per frame, including the first, which
  // completes no buffer.
  step(4);
  EXPECT_EQ(FakeEvents::sets[3], 5);
  EXPECT_EQ(FakeEvents::sets[4], 0) << "the audio event is never set";
  // A new pair replaces the old one as a whole: both earlier references go, though the second
  // handle is now 0.
  ASSERT_EQ(ioctlWords(IOCTL_KR4_SET_EVENTS, {5, 0}), STATUS_SUCCESS);
  EXPECT_EQ(FakeEvents::alive[3], 0);
  EXPECT_EQ(FakeEvents::alive[4], 0);
  step(1);
  EXPECT_EQ(FakeEvents::sets[5], 1);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_RELEASE_EVENTS, {}), STATUS_SUCCESS);
  EXPECT_EQ(FakeEvents::alive[5], 0);
  // startCapture() wrote 0x8000 here; once the events are released it must read 0.
  EXPECT_EQ(readRegister(0x13004), 0u);
}

}  // namespace
}  // namespace kr4test
