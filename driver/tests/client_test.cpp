// The driver as a client reaches it: SetupAPI loaded by name, CreateFile on
// the interface path, DeviceIoControl, events and register windows, CloseHandle.
#include <sys/mman.h>

#include "driver/tests/driver_helpers.h"
#include "kernel/registers.h"
#include "kernel/setupapi.h"
#include "win32/windows.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace kr4test {
namespace {

class ClientTest : public DriverTest {
 protected:
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
    DriverTest::TearDown();
  }
  // The device path of interface member `index` through "setupapi.dll", or "".
  static std::string interfacePath(DWORD index) {
    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    if (!setupapi) return "";
    auto getClassDevs = reinterpret_cast<decltype(&SetupDiGetClassDevsA)>(GetProcAddress(setupapi, "SetupDiGetClassDevsA"));
    auto enumInterfaces =
        reinterpret_cast<decltype(&SetupDiEnumDeviceInterfaces)>(GetProcAddress(setupapi, "SetupDiEnumDeviceInterfaces"));
    auto getDetail = reinterpret_cast<decltype(&SetupDiGetDeviceInterfaceDetailA)>(
        GetProcAddress(setupapi, "SetupDiGetDeviceInterfaceDetailA"));
    auto destroy =
        reinterpret_cast<decltype(&SetupDiDestroyDeviceInfoList)>(GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList"));
    std::string path;
    HDEVINFO set = getClassDevs(&GUID_KR4_DEVICE_INTERFACE, nullptr, nullptr, 0x12);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = 28;
    DWORD size = 0;
    if (set != KR4_INVALID_DEVINFO && enumInterfaces(set, nullptr, &GUID_KR4_DEVICE_INTERFACE, index, &data) &&
        !getDetail(set, &data, nullptr, 0, &size, nullptr) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      std::vector<char> buffer(size);
      auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      detail->cbSize = 5;
      if (getDetail(set, &data, detail, size, nullptr, nullptr)) path = detail->DevicePath;
    }
    if (set != KR4_INVALID_DEVINFO) destroy(set);
    FreeLibrary(setupapi);
    return path;
  }
  // Boards without an opened device, and the client's real events.
  void startClient(std::vector<board::BoardSettings> boards) {
    startBoards(std::move(boards), false);
    FakeEvents::uninstall();
  }
  HANDLE open(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  void close(HANDLE h) {
    std::erase(handles_, h);
    EXPECT_TRUE(CloseHandle(h));
  }
  std::vector<HANDLE> handles_;
};

TEST_F(ClientTest, InterfacesAreFoundByClassAndTheDeviceOpensExclusively) {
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
  ASSERT_TRUE(DeviceIoControl(h2, IOCTL_KR4_GET_BOARD_TYPE, nullptr, 0, &type, 4, &returned, nullptr));
  EXPECT_EQ(type, 3u);
  close(h);
  EXPECT_NE(open(first), INVALID_HANDLE_VALUE) << "free again after the close";
}

TEST_F(ClientTest, FailedRequestsShowTheirWin32ErrorAndRegisterWindowsReachTheBoard) {
  startClient({manual()});
  HANDLE h = open(interfacePath(0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD offset = 0xFFFFFFFC, value = 0, returned = 0;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KR4_READ_REGISTER, &offset, 4, &value, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), 31u);  // ERROR_GEN_FAILURE
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KR4_SET_EVENTS + 4, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD windows[3] = {};
  DWORD all = 0xFFFFFFFF;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KR4_GET_REGISTER_WINDOWS, &all, 4, windows, 12, &returned, nullptr));
  auto *window1 = reinterpret_cast<volatile ULONG *>(uintptr_t(windows[1]));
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
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KR4_SET_CAPTURE_SIZE, size, 8, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KR4_WRITE_REGISTER, control, 8, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KR4_START_CAPTURE, &flags, 4, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  step(2);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  BufferDescriptor d{};
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KR4_GET_VIDEO_BUFFER, nullptr, 0, &d, 80, &returned, nullptr));
  EXPECT_EQ(returned, 80u);
  void *frame = reinterpret_cast<void *>(uintptr_t(d.userAddress));
  unsigned char page;
  EXPECT_EQ(mincore(reinterpret_cast<void *>(uintptr_t(d.userAddress) & ~0xFFFul), 4096, &page), 0);
  EXPECT_EQ(frameCode(d), board().framesWritten() - 1);

  close(h);  // while capturing, holding a buffer and with the event registered
  EXPECT_NE(mincore(reinterpret_cast<void *>(uintptr_t(frame) & ~0xFFFul), 4096, &page), 0)
      << "the client's mapping is gone";
  EXPECT_EQ(board().read(0x12000) & 4, 0u) << "the engine stopped";
  const uint64_t written = board().framesWritten();
  step(3);
  EXPECT_EQ(board().framesWritten(), written);
  board().write(0x12000, 0x4004);  // interrupts after the close meet an idle device with empty lists
  step(3);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the event was dropped at close";

  h = open(interfacePath(0));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KR4_WRITE_REGISTER, control, 8, nullptr, 0, &returned, nullptr));
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_KR4_START_CAPTURE, &flags, 4, nullptr, 0, &returned, nullptr))
      << "the next open starts idle";
}

}  // namespace
}  // namespace kr4test
