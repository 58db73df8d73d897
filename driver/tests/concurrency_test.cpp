// Requests racing the interrupt routine and the DPC, and the hardware going
// away under an open, capturing client.
#include <atomic>
#include <thread>

#include "driver/tests/driver_helpers.h"

namespace kr4test {
namespace {

class ConcurrencyTest : public DriverTest {
 protected:
  // Steps frames on another thread until told to stop.
  void startStepping() {
    stepper_ = std::thread([this] {
      while (!stop_) step(1);
    });
  }
  void stopStepping() {
    stop_ = true;
    if (stepper_.joinable()) stepper_.join();
  }
  void TearDown() override {
    stopStepping();
    DriverTest::TearDown();
  }
  std::atomic<bool> stop_{false};
  std::thread stepper_;
};

TEST_F(ConcurrencyTest, StopCaptureIsNeverUndoneByAnInterruptInFlight) {
  startBoards({manual()});
  startStepping();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(startCapture(), STATUS_SUCCESS);
    ASSERT_EQ(ioctlWords(IOCTL_KR4_STOP_CAPTURE, {}), STATUS_SUCCESS);
    ASSERT_EQ(readRegister(0x12000) & 4, 0u) << "run bit restored after the stop, round " << i;
  }
}

TEST_F(ConcurrencyTest, EventRegistrationRacesTheDpcSafely) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  startStepping();
  for (uint32_t i = 0; i < 300 || board().framesWritten() < 30; ++i) {
    ASSERT_EQ(ioctlWords(IOCTL_KR4_SET_EVENTS, {1 + i % 8, 0}), STATUS_SUCCESS);
    BufferDescriptor d{};
    if (takeVideo(&d) == STATUS_SUCCESS) {
      ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
    }
  }
  stopStepping();
  int sets = 0;
  for (auto &count : FakeEvents::sets) sets += count;
  EXPECT_GT(sets, 0);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_RELEASE_EVENTS, {}), STATUS_SUCCESS);
  for (auto &alive : FakeEvents::alive) EXPECT_EQ(alive, 0);
}

TEST_F(ConcurrencyTest, HardwareReleasedUnderACapturingClient) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(4);
  BufferDescriptor d{};
  ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);
  kernel::stopKernel();  // Plug and Play stop and remove with the device open
  ULONG returned = 0;
  uint32_t type = 0;
  EXPECT_EQ(ioctl(IOCTL_KR4_GET_BOARD_TYPE, nullptr, 0, &type, 4, &returned), STATUS_SUCCESS);
  uint32_t offset = 0;
  EXPECT_EQ(ioctl(IOCTL_KR4_READ_REGISTER, &offset, 4, &type, 4), STATUS_UNSUCCESSFUL) << "BAR0 is gone";
  EXPECT_EQ(returnVideo(), STATUS_INVALID_PARAMETER) << "its descriptors went with the mapping";
}

}  // namespace
}  // namespace kr4test
