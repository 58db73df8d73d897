// The driver as a client reaches it: SetupAPI loaded by name, CreateFile on
// the interface path, DeviceIoControl, events and register windows, CloseHandle.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "board/internal/audio_source.h"
#include "board/internal/board_settings.h"
#include "driver/tests/driver_helpers.h"
#include "kernel/registers.h"
#include "kernel/setupapi.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/windows.h"

namespace kr4test {
namespace {

// Plays a client program against simulated boards: a test starts boards with startClient, turns an
// interface class into a path, opens it, sends requests, and checks the answers against what
// board() shows from the hardware side. interfacePath, open and control are the usual chain, and
// startCapture bundles the requests that must come before frames flow. Boards on the manual clock
// move only when a test steps them, so results can be checked right after a step; one test lets
// its board run by itself. Handles from open and event are kept in handles_, which owns them until
// close or TearDown.
class ClientTest : public DriverTest {
 protected:
  void TearDown() override {
    // The handles close while the driver and boards still stand, because closing one runs the
    // driver's own cleanup. That also covers a test that left early through a failed ASSERT.
    for (HANDLE h : handles_) CloseHandle(h);
    DriverTest::TearDown();
  }
  // The device path of interface member `index` of a class through "setupapi.dll", or "".
  static std::string interfacePath(DWORD index,
                                   const GUID& interfaceClass = GUID_KR4_DEVICE_INTERFACE) {
    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    if (!setupapi) return "";
    // The functions are looked up by name, as a client without an import library does. The
    // decltype of each header declaration gives the address its exact signature.
    auto getClassDevs = reinterpret_cast<decltype(&SetupDiGetClassDevsA)>(
        GetProcAddress(setupapi, "SetupDiGetClassDevsA"));
    auto enumInterfaces = reinterpret_cast<decltype(&SetupDiEnumDeviceInterfaces)>(
        GetProcAddress(setupapi, "SetupDiEnumDeviceInterfaces"));
    auto getDetail = reinterpret_cast<decltype(&SetupDiGetDeviceInterfaceDetailA)>(
        GetProcAddress(setupapi, "SetupDiGetDeviceInterfaceDetailA"));
    auto destroy = reinterpret_cast<decltype(&SetupDiDestroyDeviceInfoList)>(
        GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList"));
    std::string path;
    // 0x12 is DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, so the set lists interfaces of devices that
    // are present, not setup classes.
    HDEVINFO set = getClassDevs(&interfaceClass, nullptr, nullptr, 0x12);
    SP_DEVICE_INTERFACE_DATA data{};
    // The size a 32-bit client passes: two DWORDs and a 4-byte pointer around a 16-byte GUID, 4 +
    // 16 + 4 + 4 = 28.
    data.cbSize = 28;
    DWORD size = 0;
    // An index past the last interface fails the enumeration and leaves the path empty. The first
    // detail call is meant to fail: with no buffer it must report ERROR_INSUFFICIENT_BUFFER and
    // store the needed size, which the second call then uses.
    if (set != KR4_INVALID_DEVINFO && enumInterfaces(set, nullptr, &interfaceClass, index, &data) &&
        !getDetail(set, &data, nullptr, 0, &size, nullptr) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      std::vector<char> buffer(size);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      // The fixed part of the structure as a 32-bit client counts it: a 4-byte cbSize and one char
      // of DevicePath. The path's real length counts in the buffer size, not here.
      detail->cbSize = 5;
      if (getDetail(set, &data, detail, size, nullptr, nullptr)) path = detail->DevicePath;
    }
    // Must come before FreeLibrary, since destroy points into the library.
    if (set != KR4_INVALID_DEVINFO) destroy(set);
    FreeLibrary(setupapi);
    return path;
  }
  // Boards without an opened device, and the client's real events.
  void startClient(std::vector<board::BoardSettings> boards) {
    startBoards(std::move(boards), false);
    FakeEvents::uninstall();
  }
  HANDLE open(const std::string& path) {
    // Both share flags are given, so when a second open is refused, the refusal comes from the
    // driver's exclusive device and not from the share mode.
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    // A failed open is not recorded, so TearDown closes only real handles.
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  void close(HANDLE h) {
    // Forgotten before it is closed, or TearDown would close the same value a second time.
    std::erase(handles_, h);
    EXPECT_TRUE(CloseHandle(h));
  }
  // Input is given in 32-bit words and sent as bytes: {720, 576} goes out as 8 bytes, and an empty
  // list as length 0. The returned count is dropped, so tests that check it call DeviceIoControl
  // themselves.
  static bool control(HANDLE h, DWORD code, std::vector<DWORD> in = {}, void* out = nullptr,
                      DWORD outSize = 0) {
    DWORD returned = 0;
    return DeviceIoControl(h, code, in.data(), DWORD(in.size() * 4), out, outSize, &returned,
                           nullptr);
  }
  // The client's start: register windows, board type, the event, capture size,
  // capture control through window 1, then capture with audio.
  void startCapture(HANDLE h, HANDLE event, DWORD width, DWORD height) {
    // A failed ASSERT in here leaves only this helper; the calling test goes on.
    DWORD windows[3] = {}, type = 0;
    ASSERT_TRUE(control(h, IOCTL_KR4_GET_REGISTER_WINDOWS, {0xFFFFFFFF}, windows, 12));
    ASSERT_TRUE(control(h, IOCTL_KR4_GET_BOARD_TYPE, {}, &type, 4));
    EXPECT_EQ(type, 1u);
    // Registered before the start, so the first frame's signal has an event to go to.
    ASSERT_TRUE(control(h, IOCTL_KR4_SET_EVENTS, {DWORD(event), 0}));
    ASSERT_TRUE(control(h, IOCTL_KR4_SET_CAPTURE_SIZE, {width, height}));
    // The pointer counts ULONGs, hence the division by 4. Window 1 begins at board offset 0x10000,
    // so this reaches register 0x13004.
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(uintptr_t(windows[1])) + 0x3004 / 4,
                         0x8000);
    ASSERT_TRUE(control(h, IOCTL_KR4_START_CAPTURE, {3}));
  }
  HANDLE event() {
    // Auto-reset and initially unset: a successful wait uses up the signal, so the next wait needs
    // a new one.
    handles_.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    return handles_.back();
  }
  std::vector<HANDLE> handles_;
};

// Manual-clock boards of the models KR4_BOARDS names.
std::vector<board::BoardSettings> manualBoards(const char* text) {
  std::string error;
  auto boards = board::parseBoardSettings(text, &error);
  EXPECT_TRUE(boards) << error;
  // Overrides whatever clock the text chose, so no frame arrives before a test steps the board.
  for (auto& b : *boards) b.clock = board::ClockMode::Manual;
  return *boards;
}

TEST_F(ClientTest, InterfacesAreFoundByClassAndTheDeviceOpensExclusively) {
  // The second board reports type 3, which later proves that the second path leads to it and not
  // to the first board.
  startClient({manual(), manual(3)});
  const std::string first = interfacePath(0), second = interfacePath(1);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(interfacePath(2), "");
  HANDLE h = open(first);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(open(first), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(open("\\\\.\\KR4Device0"), INVALID_HANDLE_VALUE) << "the driver makes no symbolic link";
  HANDLE h2 = open(second);
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  DWORD type = 0, returned = 0;
  ASSERT_TRUE(
      DeviceIoControl(h2, IOCTL_KR4_GET_BOARD_TYPE, nullptr, 0, &type, 4, &returned, nullptr));
  EXPECT_EQ(type, 3u);
  close(h);
  EXPECT_NE(open(first), INVALID_HANDLE_VALUE) << "free again after the close";
}

TEST_F(ClientTest, FailedRequestsShowTheirWin32ErrorAndRegisterWindowsReachTheBoard) {
  startClient({manual()});
  HANDLE h = open(interfacePath(0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Aligned to 4 but far outside the registers. Adding the 4-byte access size wraps to 0 in 32
  // bits, so a bound check done on that sum would let it pass.
  DWORD offset = 0xFFFFFFFC, value = 0, returned = 0;
  EXPECT_FALSE(
      DeviceIoControl(h, IOCTL_KR4_READ_REGISTER, &offset, 4, &value, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), 31u);  // ERROR_GEN_FAILURE
  EXPECT_FALSE(
      DeviceIoControl(h, IOCTL_KR4_SET_EVENTS + 4, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD windows[3] = {};
  DWORD all = 0xFFFFFFFF;
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_KR4_GET_REGISTER_WINDOWS, &all, 4, windows, 12, &returned, nullptr));
  auto* window1 = reinterpret_cast<volatile ULONG*>(uintptr_t(windows[1]));
  // Checked in both directions: a client write at 0x3004 in the window shows at board offset
  // 0x13004, and a board write at 0x12018 is read back at 0x2018.
  WRITE_REGISTER_ULONG(window1 + 0x3004 / 4, 0x8000);
  EXPECT_EQ(board().read(0x13004), 0x8000u);
  board().write(0x12018, 77);
  EXPECT_EQ(READ_REGISTER_ULONG(window1 + 0x2018 / 4), 77u);
}

TEST_F(ClientTest, EventIsSetPerFrameAndCloseDuringCaptureStopsAndUnmaps) {
  startClient({manual()});
  HANDLE h = open(interfacePath(0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  handles_.push_back(event);
  DWORD returned = 0;
  DWORD events[2] = {event, 0}, size[2] = {720, 576}, flags = 3, control[2] = {0x13004, 0x8000};
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KR4_SET_EVENTS, events, 8, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_KR4_SET_CAPTURE_SIZE, size, 8, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_KR4_WRITE_REGISTER, control, 8, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_KR4_START_CAPTURE, &flags, 4, nullptr, 0, &returned, nullptr));
  // Starting alone must not signal; the event belongs to completed frames.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // Two steps, because the first frame after a start only re-arms the engine and the second is the
  // first one delivered.
  step(2);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  BufferDescriptor d{};
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_KR4_GET_VIDEO_BUFFER, nullptr, 0, &d, 80, &returned, nullptr));
  EXPECT_EQ(returned, 80u);
  void* frame = reinterpret_cast<void*>(uintptr_t(d.userAddress));
  unsigned char page;
  // mincore serves as a probe for a mapping: it returns 0 for a mapped page and fails for an
  // unmapped one. It takes only page-aligned addresses, so the low 12 bits are cleared.
  EXPECT_EQ(mincore(reinterpret_cast<void*>(uintptr_t(d.userAddress) & ~0xFFFul), 4096, &page), 0);
  EXPECT_EQ(frameCode(d), 0u) << "the first whole frame holds the source's first picture";

  close(h);  // while capturing, holding a buffer and with the event registered
  EXPECT_NE(mincore(reinterpret_cast<void*>(uintptr_t(frame) & ~0xFFFul), 4096, &page), 0)
      << "the client's mapping is gone";
  // Bit 4 of register 0x12000 is the engine's run bit.
  EXPECT_EQ(board().read(0x12000) & 4, 0u) << "the engine stopped";
  const uint64_t written = board().framesWritten();
  step(3);
  EXPECT_EQ(board().framesWritten(), written);
  // Sets the run bit behind the driver's back, so the board works again although no client is
  // there.
  board().write(0x12000,
                0x4004);  // interrupts after the close meet an idle device with empty lists
  step(3);
  // The client's own handle to the event is still open, so the timeout means that nobody set it,
  // not that the wait failed.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the event was dropped at close";

  h = open(interfacePath(0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The new open gives no event and no size, and the start must still succeed.
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_KR4_WRITE_REGISTER, control, 8, nullptr, 0, &returned, nullptr));
  EXPECT_TRUE(
      DeviceIoControl(h, IOCTL_KR4_START_CAPTURE, &flags, 4, nullptr, 0, &returned, nullptr))
      << "the next open starts idle";
}

TEST_F(ClientTest, EachDriverListsAndServesOnlyItsOwnModel) {
  startClient(manualBoards("model=kr4;model=kr4t9"));
  const std::string kr4 = interfacePath(0), kr4t9 = interfacePath(0, GUID_KR4T9_DEVICE_INTERFACE);
  ASSERT_FALSE(kr4.empty());
  ASSERT_FALSE(kr4t9.empty());
  // Index 0 exists in each class and index 1 in neither, so neither driver lists the other's
  // board.
  EXPECT_EQ(interfacePath(1), "");
  EXPECT_EQ(interfacePath(1, GUID_KR4T9_DEVICE_INTERFACE), "");
  EXPECT_EQ(open("\\\\.\\KR4Device0"), INVALID_HANDLE_VALUE)
      << "the KR4 driver makes no symbolic link";

  BufferDescriptor osd{};
  HANDLE h = open(kr4);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Different marks go to the same register through each handle; reading 0x1111 on board 0 and
  // 0x2222 on board 1 shows that the handles do not share a board.
  ASSERT_TRUE(control(h, IOCTL_KR4_WRITE_REGISTER, {0x84, 0x1111}));
  EXPECT_FALSE(control(h, IOCTL_KR4_TAKE_OSD_BUFFER, {}, &osd, 80))
      << "no on-screen display on the KR4";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE v = open(kr4t9);
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(control(v, IOCTL_KR4_WRITE_REGISTER, {0x84, 0x2222}));
  EXPECT_EQ(board(0).read(0x84), 0x1111u);
  EXPECT_EQ(board(1).read(0x84), 0x2222u);
  // The variant is still open through its interface path, so its fixed path must be refused too,
  // until the close below.
  EXPECT_EQ(open(KR4T9_DEVICE_PATH), INVALID_HANDLE_VALUE) << "one device behind both names";
  close(v);
  v = open(KR4T9_DEVICE_PATH);
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(control(v, IOCTL_KR4_WRITE_REGISTER, {0x84, 0x3333}));
  EXPECT_EQ(board(1).read(0x84), 0x3333u);
  // Takes the first pair of boards down, so that the same test can start a board with other
  // settings.
  TearDown();

  startClient(manualBoards("model=kr4t9,interface=no"));
  EXPECT_EQ(interfacePath(0, GUID_KR4T9_DEVICE_INTERFACE), "");
  EXPECT_NE(open(KR4T9_DEVICE_PATH), INVALID_HANDLE_VALUE) << "the device path still leads to it";
  EXPECT_EQ(open("\\\\.\\KR4Device0"), INVALID_HANDLE_VALUE);
}

TEST_F(ClientTest, OsdBufferIsLentOnceAndHoldsWhatTheClientWrote) {
  startClient(manualBoards("model=kr4t9"));
  HANDLE h = open(KR4T9_DEVICE_PATH);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BufferDescriptor d{}, again{};
  // Twenty zero words make the 80-byte descriptor. The same zeros are accepted further down while
  // the buffer is lent, so this refusal is about the lending and not the contents.
  EXPECT_FALSE(control(h, IOCTL_KR4_RETURN_OSD_BUFFER, std::vector<DWORD>(20))) << "nothing lent";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // One byte short of 80. The full-size request right after succeeds, so a refused take must not
  // count as lending the buffer.
  EXPECT_FALSE(control(h, IOCTL_KR4_TAKE_OSD_BUFFER, {}, &d, 79)) << "short descriptor";
  ASSERT_TRUE(control(h, IOCTL_KR4_TAKE_OSD_BUFFER, {}, &d, 80));
  EXPECT_FALSE(control(h, IOCTL_KR4_TAKE_OSD_BUFFER, {}, &again, 80)) << "lent already";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_GE(d.capacity, 1036900u) << "a 720x576 picture in cells fits";
  ASSERT_NE(d.dataAddress, 0u);

  auto* osd = reinterpret_cast<uint8_t*>(uintptr_t(d.dataAddress));
  // i * 7 alone repeats every 256 bytes; the slow i / 251 term breaks that, so misplaced blocks
  // show. Byte 0 holds 0, while byte 256 holds 1792 + 1, which is 1 after the cut to 8 bits.
  for (uint32_t i = 0; i < d.capacity; ++i) osd[i] = uint8_t(i * 7 + i / 251);
  const std::vector<uint8_t> held = board().osdMemory();
  ASSERT_EQ(held.size(), d.capacity);
  EXPECT_TRUE(std::equal(held.begin(), held.end(), osd))
      << "the board fetches what the client wrote";

  EXPECT_TRUE(control(h, IOCTL_KR4_RETURN_OSD_BUFFER, std::vector<DWORD>(20)));
  EXPECT_FALSE(control(h, IOCTL_KR4_RETURN_OSD_BUFFER, std::vector<DWORD>(20)))
      << "returned already";
  ASSERT_TRUE(control(h, IOCTL_KR4_TAKE_OSD_BUFFER, {}, &again, 80));
  EXPECT_EQ(again.dataAddress, d.dataAddress);
  // Closed with the buffer still lent, so the take after the reopen works only if the close ended
  // the loan.
  close(h);
  h = open(KR4T9_DEVICE_PATH);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(control(h, IOCTL_KR4_TAKE_OSD_BUFFER, {}, &again, 80))
      << "a close takes the buffer back";
}

// The sequence of the driver's clients on a variant board running by itself: every frame in
// order, and channel 0's samples one unbroken 1 kHz tone. Its clock is the fast one, which gives
// the frames, interrupts and audio of a real-time run but waits for the buffers to come back, so
// a client slower than the frame rate (here one frame held for a dozen frame periods, more than
// the driver's buffers hold) loses no frame.
TEST_F(ClientTest, VariantCapturesTwoHundredFiftyContiguousFramesWithTheToneOnChannelZero) {
  board::BoardSettings variant;
  variant.model = board::Model::Kr4t9;
  variant.clock = board::ClockMode::Fast;
  startClient({variant});
  HANDLE h = open(interfacePath(0, GUID_KR4T9_DEVICE_INTERFACE)), frameEvent = event();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  startCapture(h, frameEvent, 720, 576);
  std::vector<uint32_t> codes;
  std::vector<int16_t> left;
  uint32_t dropped = 0;
  BufferDescriptor d{};
  // The audio after each frame, as the fast clock's next frame follows a return at once; on
  // until the sound has caught up with the frames too.
  while (codes.size() < 250 || left.size() < 248u * 1920) {
    // Two minutes is far beyond any normal wait, so running into it means a hang.
    ASSERT_EQ(WaitForSingleObject(frameEvent, 120000), WAIT_OBJECT_0)
        << "after " << codes.size() << " frames";
    // The auto-reset event can stand for several frames, so buffers are taken until none is left.
    // Sound is drained on the last pass too, when no picture came.
    for (bool took = true; took;) {
      took = control(h, IOCTL_KR4_GET_VIDEO_BUFFER, {}, &d, 80);
      if (took) {
        codes.push_back(frameCode(d));
        dropped += d.dropped;
        // Sleeps while the hundredth frame is still held, before its return.
        if (codes.size() == 100) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(control(h, IOCTL_KR4_RETURN_VIDEO_BUFFER, std::vector<DWORD>(20)));
      }
      // The same descriptor is reused for sound, so everything needed from the picture must be
      // read before this.
      while (control(h, IOCTL_KR4_GET_AUDIO_BUFFER, {}, &d, 80)) {
        // A sound buffer can be split in two where it wraps. Reading the data part first and the
        // wrapped part second keeps the samples in order.
        for (auto [address, length] :
             {std::pair{d.dataAddress, d.dataLength}, {d.wrapAddress, d.indexOrWrapLength}}) {
          const auto* words = reinterpret_cast<const int32_t*>(uintptr_t(address));
          // A sample pair is two 32-bit words, hence 8 bytes, with the left one first. Buffers of
          // other channels are skipped here but still returned below.
          for (uint32_t i = 0; d.bufferIndex == 0 && i < length / 8; ++i)
            left.push_back(int16_t(words[2 * i] >> 13));
        }
        ASSERT_TRUE(control(h, IOCTL_KR4_RETURN_AUDIO_BUFFER, std::vector<DWORD>(20)));
      }
    }
  }
  EXPECT_TRUE(control(h, IOCTL_KR4_STOP_CAPTURE));
  EXPECT_TRUE(control(h, IOCTL_KR4_RELEASE_EVENTS));
  close(h);

  EXPECT_EQ(dropped, 0u);
  for (size_t i = 1; i < codes.size(); ++i) ASSERT_EQ(codes[i], codes[i - 1] + 1) << "frame " << i;
  ASSERT_GE(left.size(), 248u * 1920);
  // The 1 kHz tone repeats every 48 samples, a whole number, so samples one period apart must be
  // exactly equal: sample 48 equals sample 0. A slip in phase at a buffer border breaks this.
  const int period = 48000 / board::kToneHz;
  for (size_t i = period; i < left.size(); ++i)
    ASSERT_EQ(left[i], left[i - period]) << "sample " << i;
  // The peak also confirms the shift used above: one bit more or less would halve or double it.
  EXPECT_NEAR(*std::max_element(left.begin(), left.end()), board::kToneAmplitude, 2);
}

// The same frame through each driver at 352 wide: the variant's groups carry Cr before Cb.
TEST_F(ClientTest, VariantChromaArrivesSwappedAt352Wide) {
  startClient(manualBoards("model=kr4;model=kr4t9"));
  HANDLE handles[2] = {open(interfacePath(0)), open(KR4T9_DEVICE_PATH)};
  BufferDescriptor frames[2]{};
  for (int unit : {0, 1}) {
    ASSERT_NE(handles[unit], INVALID_HANDLE_VALUE);
    startCapture(handles[unit], event(), 352, 288);
  }
  for (int unit : {0, 1}) {
    board(unit).stepFrames(2);  // the first frame after a start only re-arms
    ASSERT_TRUE(control(handles[unit], IOCTL_KR4_GET_VIDEO_BUFFER, {}, &frames[unit], 80));
  }
  ASSERT_EQ(frames[0].width, 352u);
  // Equal codes show that both boards delivered the same picture; without that, comparing bytes
  // would mean nothing.
  ASSERT_EQ(frameCode(frames[0]), frameCode(frames[1]));
  const auto* kr4 = reinterpret_cast<const uint8_t*>(uintptr_t(frames[0].dataAddress));
  const auto* kr4t9 = reinterpret_cast<const uint8_t*>(uintptr_t(frames[1].dataAddress));
  int differences = 0;
  // A group is 32 bytes: 16 that must match in place, then two runs of 8 that change places. Bytes
  // 16 to 23 of the KR4 appear at 24 to 31 of the variant, and the other way round.
  for (uint32_t group = 0; group < 352 * 288 * 2; group += 32) {
    differences += !std::equal(kr4 + group, kr4 + group + 16, kr4t9 + group) ||
                   !std::equal(kr4 + group + 16, kr4 + group + 24, kr4t9 + group + 24) ||
                   !std::equal(kr4 + group + 24, kr4 + group + 32, kr4t9 + group + 16);
  }
  EXPECT_EQ(differences, 0);
  // If both chroma runs were equal all over the picture, the count above would be 0 even without a
  // swap.
  EXPECT_FALSE(std::equal(kr4, kr4 + 352 * 288 * 2, kr4t9)) << "the picture has chroma to swap";
}

}  // namespace
}  // namespace kr4test
