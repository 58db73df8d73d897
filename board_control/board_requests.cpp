// Driver requests shared by the device controls of every board.
#include "board_control/board_requests.h"

#include <vector>

#include "kernel/registers.h"
#include "kernel/setupapi.h"
#include "win32/file.h"
#include "win32/module.h"

namespace {

template <class F>
F Entry(HMODULE module, const char* name) {
  // The cast is unchecked, so F must match the export's real signature. A missing export gives
  // null, which callers test before calling.
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

HRESULT Result(bool ok) { return ok ? S_OK : E_FAIL; }

HRESULT TakeBuffer(HANDLE device, DWORD code, BufferDescriptor* held,
                   BufferDescriptor** descriptor) {
  // On failure *descriptor keeps its old value. On success it points at the caller's own held, so
  // the next take into the same held changes what an earlier pointer shows.
  if (!BoardIoControl(device, code, nullptr, 0, held, sizeof *held)) return E_FAIL;
  *descriptor = held;
  return S_OK;
}

}  // namespace

HANDLE OpenDevicePath(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
}

// Finds the device path through setupapi.dll, loaded for this call only. *error starts as
// ERROR_INVALID_PARAMETER and keeps that value where no more exact reason is read, for example
// when the library does not load or index is past the last present interface.
HANDLE OpenDeviceByInterface(const GUID& interfaceClass, DWORD index, DWORD* error) {
  *error = ERROR_INVALID_PARAMETER;
  HMODULE setupapi = LoadLibraryA("setupapi.dll");
  if (!setupapi) return INVALID_HANDLE_VALUE;
  auto getClassDevs = Entry<decltype(&SetupDiGetClassDevsA)>(setupapi, "SetupDiGetClassDevsA");
  if (!getClassDevs) {
    FreeLibrary(setupapi);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE device = INVALID_HANDLE_VALUE;
  HDEVINFO set =
      getClassDevs(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == KR4_INVALID_DEVINFO) *error = GetLastError();
  auto enumInterfaces =
      Entry<decltype(&SetupDiEnumDeviceInterfaces)>(setupapi, "SetupDiEnumDeviceInterfaces");
  auto getDetail = Entry<decltype(&SetupDiGetDeviceInterfaceDetailA)>(
      setupapi, "SetupDiGetDeviceInterfaceDetailA");
  std::vector<char> buffer;
  SP_DEVICE_INTERFACE_DATA data{};
  // The setup functions check cbSize, so it has to be filled in before the enumeration.
  data.cbSize = sizeof data;
  DWORD size = 0;
  // The order matters: each test guards the next. The first getDetail call passes no buffer and is
  // expected to fail with ERROR_INSUFFICIENT_BUFFER, leaving in size the bytes the path needs;
  // GetLastError must follow it directly.
  if (set != KR4_INVALID_DEVINFO && enumInterfaces && getDetail &&
      enumInterfaces(set, nullptr, &interfaceClass, index, &data) &&
      !getDetail(set, &data, nullptr, 0, &size, nullptr) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // cbSize is the size of the fixed structure, not of the buffer; the allocated length goes
    // separately as size.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (getDetail(set, &data, detail, size, nullptr, nullptr)) {
      *error = 0;
      device = OpenDevicePath(detail->DevicePath);
      // Read at once, because the cleanup calls below may replace the thread's last error.
      if (device == INVALID_HANDLE_VALUE) *error = GetLastError();
    } else {
      *error = GetLastError();
    }
  }
  auto destroy =
      Entry<decltype(&SetupDiDestroyDeviceInfoList)>(setupapi, "SetupDiDestroyDeviceInfoList");
  // The set is destroyed before FreeLibrary, since destroy points into the library.
  if (set != KR4_INVALID_DEVINFO && destroy) destroy(set);
  FreeLibrary(setupapi);
  return device;
}

bool BoardIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out,
                    DWORD outSize) {
  // Without an OVERLAPPED, DeviceIoControl requires a place for the byte count. The count is
  // dropped, so an answer shorter than outSize still counts as success.
  DWORD returned = 0;
  return DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &returned,
                         nullptr);
}

bool MapRegisterWindows(HANDLE device, volatile ULONG* windows[3], volatile ULONG* dummy,
                        LONG* boardType) {
  const DWORD all = 0xFFFFFFFF;
  uint32_t addresses[3] = {};
  if (!BoardIoControl(device, IOCTL_KR4_GET_REGISTER_WINDOWS, &all, 4, addresses, sizeof addresses))
    return false;
  // The driver gives 32-bit addresses, widened here to pointers. A zero becomes dummy, so register
  // access needs no null test per bank. If the request above fails, windows and *boardType stay
  // untouched.
  for (int i = 0; i < 3; ++i)
    windows[i] = addresses[i] ? reinterpret_cast<volatile ULONG*>(uintptr_t(addresses[i])) : dummy;
  *boardType = 1;
  // The result is ignored on purpose: a refused request leaves the 1 set just before.
  BoardIoControl(device, IOCTL_KR4_GET_BOARD_TYPE, nullptr, 0, boardType, sizeof *boardType);
  return true;
}

volatile ULONG* RegisterAt(volatile ULONG* window, DWORD offset) {
  // The sum is made on an integer so that offset counts bytes, not ULONGs. Clearing the two low
  // bits aligns it: 0x3007 becomes 0x3004.
  return reinterpret_cast<volatile ULONG*>(reinterpret_cast<uintptr_t>(window) + (offset & ~3u));
}

HRESULT ReadWindowWord(volatile ULONG* const windows[3], bool open, DWORD bank, DWORD offset,
                       DWORD* value) {
  if (!value) return E_POINTER;
  // bank is tested before it indexes windows; being unsigned, a negative bank passed by a caller
  // arrives as a large number and is refused too.
  if (bank > 2 || offset >= KR4_REGISTER_WINDOW_LENGTH || !open) return E_INVALIDARG;
  *value = READ_REGISTER_ULONG(RegisterAt(windows[bank], offset));
  return S_OK;
}

HRESULT WriteWindowWord(volatile ULONG* const windows[3], bool open, DWORD bank, DWORD offset,
                        DWORD value) {
  if (bank > 2 || offset >= KR4_REGISTER_WINDOW_LENGTH || !open) return E_INVALIDARG;
  WRITE_REGISTER_ULONG(RegisterAt(windows[bank], offset), value);
  return S_OK;
}

HRESULT SetNotifyEvent(HANDLE device, HANDLE event) {
  // The request takes 32-bit slots. Windows handles have only 32 significant bits, so the cast
  // loses nothing; the second slot is sent as zero.
  const uint32_t events[2] = {uint32_t(uintptr_t(event)), 0};
  return Result(BoardIoControl(device, IOCTL_KR4_SET_EVENTS, events, sizeof events, nullptr, 0));
}

void SetCaptureControl(volatile ULONG* window1) {
  // 0x3004 is a byte offset, hence the integer sum. The whole word is written without reading it
  // first.
  WRITE_REGISTER_ULONG(
      reinterpret_cast<volatile ULONG*>(reinterpret_cast<uintptr_t>(window1) + 0x3004), 0x8000);
}

HRESULT TakeVideoBuffer(HANDLE device, BufferDescriptor* held, BufferDescriptor** descriptor) {
  return TakeBuffer(device, IOCTL_KR4_GET_VIDEO_BUFFER, held, descriptor);
}

HRESULT TakeAudioBuffer(HANDLE device, BufferDescriptor* held, BufferDescriptor** descriptor) {
  return TakeBuffer(device, IOCTL_KR4_GET_AUDIO_BUFFER, held, descriptor);
}

HRESULT ReturnVideoBuffer(HANDLE device, const BufferDescriptor& held) {
  return Result(
      BoardIoControl(device, IOCTL_KR4_RETURN_VIDEO_BUFFER, &held, sizeof held, nullptr, 0));
}

HRESULT ReturnAudioBuffer(HANDLE device, const BufferDescriptor& held, uint32_t* writtenOver) {
  uint32_t frames = 0;
  // The frame count is asked for only when the caller wants it; otherwise the request goes out
  // with no output buffer.
  const bool returned =
      BoardIoControl(device, IOCTL_KR4_RETURN_AUDIO_BUFFER, &held, sizeof held,
                     writtenOver ? &frames : nullptr, writtenOver ? sizeof frames : 0);
  // A failed request reports 0, never a leftover value.
  if (writtenOver) *writtenOver = returned ? frames : 0;
  return Result(returned);
}

uint32_t CompletedPeriods(HANDLE device) {
  uint32_t periods = 0;
  return BoardIoControl(device, IOCTL_KR4_GET_FRAME_COUNT, nullptr, 0, &periods, sizeof periods)
             ? periods
             : 0;
}

uint32_t DropsBeforeNextFrame(HANDLE device) {
  uint32_t words[2] = {};
  // Only the second word is used; the first is read because the answer has two.
  return BoardIoControl(device, IOCTL_KR4_GET_PENDING_DROPS, nullptr, 0, words, sizeof words)
             ? words[1]
             : 0;
}

// Each loop ends at the first take that fails, whether the queue is empty or the request was
// refused. Each buffer goes back before the next take overwrites its descriptor. Capture should be
// stopped first, as the restart in Notification does, or new buffers may keep a loop going.
void DiscardQueuedBuffers(HANDLE device, BufferDescriptor* video, BufferDescriptor* audio) {
  BufferDescriptor* taken = nullptr;
  while (TakeVideoBuffer(device, video, &taken) == S_OK) ReturnVideoBuffer(device, *video);
  while (TakeAudioBuffer(device, audio, &taken) == S_OK) ReturnAudioBuffer(device, *audio);
}
