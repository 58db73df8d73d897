/*
 * Starts boards, opens the driver through the kernel layer and sends it control codes as a client
 * would. Starting installs the fake event resolver first, so handles given to the driver later
 * resolve to counting events. The request helpers all go through one ioctl wrapper, which needs
 * the file opened at the start. The event counters are static and shared by all tests, so each
 * start resets them.
 */
#include "driver/tests/driver_helpers.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "board/internal/board_factory.h"
#include "board/internal/video_source.h"

namespace kr4test {

std::atomic<int> FakeEvents::sets[16];
std::atomic<int> FakeEvents::alive[16];
std::atomic<bool> FakeEvents::holdSets{false};
std::atomic<bool> FakeEvents::inSet{false};

namespace {

class FakeEvent : public kernel::EventReference {
 public:
  explicit FakeEvent(HANDLE h) : h_(h) { ++FakeEvents::alive[h_]; }
  ~FakeEvent() override { --FakeEvents::alive[h_]; }
  // inSet goes up before the wait, so a test can see that a set is under way, and the count rises
  // only after the hold ends. inSet falls last, when the set is already counted.
  void set() override {
    FakeEvents::inSet = true;
    for (int i = 0; i < 24000 && FakeEvents::holdSets; ++i)  // up to two minutes
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++FakeEvents::sets[h_];
    FakeEvents::inSet = false;
  }

 private:
  HANDLE h_;
};

std::shared_ptr<kernel::EventReference> resolve(HANDLE h) {
  return h < 16 ? std::make_shared<FakeEvent>(h) : nullptr;
}

kernel::EventResolver previousResolver = nullptr;

}  // namespace

// Must be paired with uninstall(): a second call in a row would save resolve itself as the
// previous resolver and lose the real one.
void FakeEvents::install() {
  for (int i = 0; i < 16; ++i) sets[i] = alive[i] = 0;
  holdSets = inSet = false;
  previousResolver = kernel::setEventResolver(resolve);
}

void FakeEvents::uninstall() {
  if (previousResolver) kernel::setEventResolver(previousResolver);
  previousResolver = nullptr;
}

void DriverTest::startBoards(std::vector<board::BoardSettings> boards, bool open) {
  FakeEvents::install();
  ASSERT_TRUE(board::startBoards(boards));
  if (!open) return;
  auto paths = kernel::interfacePaths(GUID_KR4_DEVICE_INTERFACE);
  ASSERT_FALSE(paths.empty());
  ASSERT_EQ(kernel::openDevice(paths[0], &file_), STATUS_SUCCESS);
}

// Can run twice: a test that starts boards in a loop calls it itself, and GoogleTest calls it
// again, finding no file and no saved resolver.
void DriverTest::TearDown() {
  if (file_) file_->close();
  file_.reset();
  kernel::stopKernel();
  FakeEvents::uninstall();
}

board::BoardSettings DriverTest::manual(int type) {
  board::BoardSettings s;
  s.clock = board::ClockMode::Manual;
  s.type = type;
  return s;
}

NTSTATUS DriverTest::ioctl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                           ULONG* returned) {
  ULONG bytes = 0;
  NTSTATUS status = file_->deviceControl(code, in, inLength, out, outLength, &bytes);
  if (returned) *returned = bytes;
  return status;
}

NTSTATUS DriverTest::ioctlWords(ULONG code, std::vector<uint32_t> in) {
  return ioctl(code, in.data(), ULONG(in.size() * 4), nullptr, 0);
}

NTSTATUS DriverTest::returnVideo() {
  BufferDescriptor d{};
  return ioctl(IOCTL_KR4_RETURN_VIDEO_BUFFER, &d, 80, nullptr, 0);
}

NTSTATUS DriverTest::returnAudio() {
  BufferDescriptor d{};
  return ioctl(IOCTL_KR4_RETURN_AUDIO_BUFFER, &d, 80, nullptr, 0);
}

uint32_t DriverTest::readRegister(uint32_t offset) {
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(ioctl(IOCTL_KR4_READ_REGISTER, &offset, 4, &value, 4), STATUS_SUCCESS);
  return value;
}

NTSTATUS DriverTest::startCapture(uint32_t width, uint32_t height, uint32_t flags) {
  NTSTATUS status = ioctlWords(IOCTL_KR4_SET_CAPTURE_SIZE, {width, height});
  if (!NT_SUCCESS(status)) return status;
  status = ioctlWords(IOCTL_KR4_WRITE_REGISTER,
                      {0x13004, 0x8000});  // capture control, as the client does
  if (!NT_SUCCESS(status)) return status;
  return ioctlWords(IOCTL_KR4_START_CAPTURE, {flags});
}

uint8_t lumaAt(const BufferDescriptor& d, int x, int y) {
  auto* frame = reinterpret_cast<const uint8_t*>(uintptr_t(d.dataAddress));
  int h = int(d.height), w = int(d.width);
  int stored = h > 288 ? (y % 2 ? h / 2 + y / 2 : y / 2) : y;
  return frame[size_t(stored) * w * 2 + (x / 16) * 32 + x % 16];
}

uint32_t frameCode(const BufferDescriptor& d) {
  const uint32_t lines = board::kCodeFirstLine + board::kCodeLines;
  std::vector<uint8_t> luma(size_t(d.width) * lines);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < d.width; ++x)
      luma[size_t(y) * d.width + x] = lumaAt(d, int(x), int(y));
  return board::readFrameCode(luma.data(), int(d.width));
}

}  // namespace kr4test
