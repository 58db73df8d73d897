// Requests racing the interrupt routine and the DPC, and the hardware going
// away under an open, capturing client.
#include <atomic>
#include <chrono>
#include <thread>

#include "driver/tests/driver_helpers.h"

namespace kr4test {
namespace {

// Forces or provokes overlaps between a client's requests and the interrupt work that a stepped
// board sets off. Two tests let a background thread step frames while requests run in a loop; two
// others hold the interrupt side at a known point and check that a request waits for it. The last
// removes the hardware while a client still captures and holds a buffer. Boards must be started
// before stepping begins, and the stepping thread must end before they are taken down.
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
    // The joinable check allows a second call, as when a test stops the stepping itself and
    // TearDown does it again. The flag stays set, so stepping cannot be started anew in the same
    // test.
    if (stepper_.joinable()) stepper_.join();
  }
  void TearDown() override {
    // Needed when a failed ASSERT leaves a test early: the thread would otherwise step boards
    // being taken down, and destroying a joinable thread ends the program.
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
    // An interrupt routine that read the register before the stop and wrote it back afterwards
    // would set bit 4 again. Many rounds give that overlap a chance to happen.
    ASSERT_EQ(readRegister(0x12000) & 4, 0u) << "run bit restored after the stop, round " << i;
  }
}

TEST_F(ConcurrencyTest, RequestWaitsForAnInterruptRoutineInFlight) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(2);
  // Hold the interrupt routine at its save of the video control register.
  std::atomic<std::thread::id> isrThread{};
  std::atomic<int> phase{0};  // 1: routine held, 2: let it go
  board().setAccessObserver([&](uint32_t offset, bool write, uint32_t) {
    // Only the interrupt thread's read is held; register accesses from other threads pass, or the
    // test would block itself.
    if (offset != 0x12000 || write || std::this_thread::get_id() != isrThread.load()) return;
    int held = 0;
    // Only the first matching read moves the phase from 0 to 1, so later reads in the same step
    // are not held.
    if (!phase.compare_exchange_strong(held, 1)) return;
    for (int i = 0; i < 24000 && phase == 1; ++i)  // up to two minutes: only a hang
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::thread interrupt([&] {
    // Stored before the step, so the observer recognises this thread when the interrupt routine
    // runs on it.
    isrThread = std::this_thread::get_id();
    step(1);
  });
  while (phase == 0) std::this_thread::yield();
  std::atomic<bool> stopped{false};
  std::thread request([&] {
    EXPECT_EQ(ioctlWords(IOCTL_KR4_STOP_CAPTURE, {}), STATUS_SUCCESS);
    stopped = true;
  });
  // Gives the request time to reach the point where it must wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped) << "the stop ran inside the interrupt routine's register sequence";
  // Must come before the joins, since both threads wait on this release.
  phase = 2;
  interrupt.join();
  request.join();
  // The observer refers to local variables, so it is removed before they go out of scope.
  board().setAccessObserver(nullptr);
  EXPECT_EQ(readRegister(0x12000) & 4, 0u);
}

TEST_F(ConcurrencyTest, EventRegistrationWaitsForTheDpcSettingTheOldEvent) {
  startBoards({manual()});
  ASSERT_EQ(ioctlWords(IOCTL_KR4_SET_EVENTS, {9, 0}), STATUS_SUCCESS);
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  // Set before the thread starts, so the very first set of event 9 is caught.
  FakeEvents::holdSets = true;
  std::thread dpc([&] { step(1); });  // the DPC sets event 9 and is held there
  while (!FakeEvents::inSet) std::this_thread::yield();
  std::atomic<bool> registered{false};
  std::thread request([&] {
    EXPECT_EQ(ioctlWords(IOCTL_KR4_SET_EVENTS, {3, 0}), STATUS_SUCCESS);
    registered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(registered) << "event 9 was dropped while the DPC was setting it";
  // The old event must keep its reference for as long as the DPC is using it.
  EXPECT_EQ(FakeEvents::alive[9], 1);
  FakeEvents::holdSets = false;
  dpc.join();
  request.join();
  EXPECT_EQ(FakeEvents::sets[9], 1);
  EXPECT_EQ(FakeEvents::alive[9], 0);
  EXPECT_EQ(FakeEvents::alive[3], 1);
}

TEST_F(ConcurrencyTest, EventRegistrationRacesTheDpcSafely) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  startStepping();
  // Runs for at least 300 rounds and until 30 frames are written, so a slow stepping thread still
  // gets to race.
  for (uint32_t i = 0; i < 300 || board().framesWritten() < 30; ++i) {
    // Cycles through events 1 to 8, so each round replaces a different event: i = 7 gives 8 and i
    // = 8 gives 1 again.
    ASSERT_EQ(ioctlWords(IOCTL_KR4_SET_EVENTS, {1 + i % 8, 0}), STATUS_SUCCESS);
    BufferDescriptor d{};
    // Buffers go straight back so that capture does not run out of them.
    if (takeVideo(&d) == STATUS_SUCCESS) {
      ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
    }
  }
  stopStepping();
  int sets = 0;
  for (auto& count : FakeEvents::sets) sets += count;
  EXPECT_GT(sets, 0);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_RELEASE_EVENTS, {}), STATUS_SUCCESS);
  // A count above 0 would be a replaced event whose reference was never dropped.
  for (auto& alive : FakeEvents::alive) EXPECT_EQ(alive, 0);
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
  // The board type is still answered without the hardware, unlike the register read that follows.
  EXPECT_EQ(ioctl(IOCTL_KR4_GET_BOARD_TYPE, nullptr, 0, &type, 4, &returned), STATUS_SUCCESS);
  uint32_t offset = 0;
  EXPECT_EQ(ioctl(IOCTL_KR4_READ_REGISTER, &offset, 4, &type, 4), STATUS_UNSUCCESSFUL)
      << "BAR0 is gone";
  EXPECT_EQ(returnVideo(), STATUS_INVALID_PARAMETER) << "its descriptors went with the mapping";
}

}  // namespace
}  // namespace kr4test
