/*
 * Finds and opens a board and sends it control requests over one handle. open looks the unit up
 * among the device interfaces, falls back to a fixed device path, and then reads the register
 * windows that writeWindow1 relies on. Requests and register writes therefore need a successful
 * open first. The object owns the handle; close releases it, and the destructor calls close.
 */
#include "tools/kr4client/board_client.h"

#include <vector>

#include "kernel/registers.h"
#include "kernel/setupapi.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/windows.h"

namespace kr4client {
namespace {

HANDLE openFile(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
}

// Gives null when the library lacks the export, so callers must test the result. F comes from
// decltype of the declared function, which supplies the signature without linking to it.
template <class F>
F entry(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

// The device paths of the board's interface class, one per board, in unit order.
std::vector<std::string> interfacePaths() {
  HMODULE setupapi = LoadLibraryA("setupapi.dll");
  // An empty list is not final: open still tries the fixed path.
  if (!setupapi) return {};
  auto getClassDevs = entry<decltype(&SetupDiGetClassDevsA)>(setupapi, "SetupDiGetClassDevsA");
  auto enumInterfaces =
      entry<decltype(&SetupDiEnumDeviceInterfaces)>(setupapi, "SetupDiEnumDeviceInterfaces");
  auto getDetail = entry<decltype(&SetupDiGetDeviceInterfaceDetailA)>(
      setupapi, "SetupDiGetDeviceInterfaceDetailA");
  auto destroy =
      entry<decltype(&SetupDiDestroyDeviceInfoList)>(setupapi, "SetupDiDestroyDeviceInfoList");
  std::vector<std::string> paths;
  HDEVINFO set = getClassDevs ? getClassDevs(&GUID_KR4_DEVICE_INTERFACE, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)
                              : KR4_INVALID_DEVINFO;
  if (set != KR4_INVALID_DEVINFO && enumInterfaces && getDetail && destroy) {
    SP_DEVICE_INTERFACE_DATA data{};
    // SetupAPI checks this size, so it must be set before the first enumeration call.
    data.cbSize = sizeof data;
    DWORD size = 0;
    for (DWORD unit = 0; enumInterfaces(set, nullptr, &GUID_KR4_DEVICE_INTERFACE, unit, &data);
         ++unit) {
      std::string path;
      // The first call passes no buffer and is meant to fail; it reports the bytes needed in size
      // for the second call.
      if (!getDetail(set, &data, nullptr, 0, &size, nullptr) &&
          GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<char> buffer(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // The size of the fixed structure, not of the buffer, which is larger to hold the path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (getDetail(set, &data, detail, size, nullptr, nullptr)) path = detail->DevicePath;
      }
      // An unreadable path is still added, as an empty string, so that later boards keep their
      // unit numbers.
      paths.push_back(path);
    }
    destroy(set);
  }
  FreeLibrary(setupapi);
  return paths;
}

// The boards there are, for the line that says a board was not found.
std::string boardsFound(std::size_t count) {
  if (count == 0) return "there is no board";
  if (count == 1) return "the only board is 0";
  return "the boards are 0 to " + std::to_string(count - 1);
}

}  // namespace

BoardClient::~BoardClient() { close(); }

bool BoardClient::open(DWORD unit, std::string* error) {
  const std::vector<std::string> paths = interfacePaths();
  const std::string path = unit < paths.size() ? paths[unit] : "";
  device_ = path.empty() ? INVALID_HANDLE_VALUE : openFile(path.c_str());
  if (device_ == INVALID_HANDLE_VALUE) device_ = openFile("\\\\.\\KR4Device0");
  if (device_ == INVALID_HANDLE_VALUE) {
    *error = GetLastError() == ERROR_ACCESS_DENIED
                 ? "board " + std::to_string(unit) + " is in use"
                 : "board " + std::to_string(unit) + " not found: " + boardsFound(paths.size());
    return false;
  }
  const DWORD all = 0xFFFFFFFF;
  // A zero window address counts as failure because writeWindow1 adds its offset to it.
  if (!control(IOCTL_KR4_GET_REGISTER_WINDOWS, &all, 4, windows_, sizeof windows_) ||
      !windows_[1]) {
    *error = "the board's register windows are not mapped";
    return false;
  }
  // Not fatal: a driver that does not answer leaves the board as type 1.
  if (!control(IOCTL_KR4_GET_BOARD_TYPE, nullptr, 0, &type_, sizeof type_)) type_ = 1;
  return true;
}

bool BoardClient::control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* error) {
  DWORD returned = 0;
  // Without an OVERLAPPED structure the call returns when the request is done, which lets returned
  // be a local.
  if (DeviceIoControl(device_, code, const_cast<void*>(in), inSize, out, outSize, &returned,
                      nullptr))
    return true;
  if (error) *error = GetLastError();
  return false;
}

bool BoardClient::controlWords(DWORD code, std::initializer_list<DWORD> words) {
  // The request takes a byte count, so two words are sent as 8 bytes.
  std::vector<DWORD> in(words);
  return control(code, in.data(), DWORD(in.size() * 4), nullptr, 0);
}

void BoardClient::writeWindow1(DWORD offset, DWORD value) {
  // The offset is in bytes, so it is added to the integer address before the cast to a pointer.
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(uintptr_t(windows_[1]) + offset), value);
}

void BoardClient::close() {
  if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  device_ = INVALID_HANDLE_VALUE;
}

}  // namespace kr4client
