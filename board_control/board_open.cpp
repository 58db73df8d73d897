// Finding and opening the board's driver, the register start-up sequence, the
// decoder probe, the sub-components, clock and pools, and closing it all again.
#include <cstring>
#include <vector>

#include "board_control/board_requests.h"
#include "board_control/device_control.h"
#include "com/activation.h"
#include "framework/class_ids.h"
#include "kernel/registers.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

// The register windows point here while the board is closed.
ULONG dummyRegister;

// One register write: the index into m_pRegisters, the offset in that window, the value, and a
// pause after the write, where 0 means none.
struct StartUpStep {
  int window;
  DWORD offset;
  ULONG value;
  DWORD sleepMs;
};

// The writes go out in table order. Some registers occur more than once with different values,
// such as 0x2014 with 0 and then 3, so the rows must not be sorted or merged.
const StartUpStep kStartUp[] = {
    {1, 0x2014, 0, 2},      {1, 0x2014, 3, 100},        {0, 0x80, 1, 0},
    {0, 0x84, 0x0F, 0},     {0, 0x84, 0x1F, 0},         {1, 0x3058, 1, 0},
    {1, 0x2004, 0, 0},      {1, 0x2048, 0, 0},          {1, 0x2024, 4, 0},
    {1, 0x2028, 8, 0},      {1, 0x2010, 0, 0},          {1, 0x2054, 0x30, 0},
    {1, 0x2000, 0, 0},      {1, 0x205C, 1, 0},          {1, 0x8004, 0xFFFFFFFF, 0},
    {1, 0x8000, 0xFFFF, 2}, {1, 0x8004, 0xFFEFFFFF, 0}, {1, 0x8004, 0xFFFF7FFF, 0},
    {1, 0x8000, 0xFFFF, 0}, {1, 0x1018, 1, 0},          {1, 0x1008, 0, 0},
    {1, 0x300C, 0, 0},      {1, 0x3004, 0, 0},          {0, 0x80, 2, 0},
    {1, 0x1004, 0x46, 0},
};

}  // namespace

// dummyRegister is a single ULONG, so offsets make sense only while the windows are mapped.
// CloseDevice therefore writes registers only when the device is open.
volatile ULONG* CKR4DeviceControl::Register(int window, DWORD offset) const {
  return RegisterAt(m_pRegisters[window], offset);
}

void CKR4DeviceControl::WriteRegister(int window, DWORD offset, ULONG value) {
  WRITE_REGISTER_ULONG(Register(window, offset), value);
}

bool CKR4DeviceControl::Control(DWORD code, const void* in, DWORD inSize, void* out,
                                DWORD outSize) {
  return BoardIoControl(m_hDevice, code, in, inSize, out, outSize);
}

HRESULT CKR4DeviceControl::OpenDevice() {
  // Opening twice is refused; CloseDevice has to come first.
  if (DeviceOpen()) return E_FAIL;
  DWORD error = 0;
  m_hDevice = OpenDeviceByInterface(GUID_KR4_DEVICE_INTERFACE, DWORD(m_lInstance), &error);
  // When the search by interface and instance number finds nothing, one fixed device path is
  // tried.
  if (!DeviceOpen()) m_hDevice = OpenDevicePath("\\\\.\\KR4Device0");
  if (!DeviceOpen()) {
    DebugMessage("\nERROR: --- HARDWARE NOT FOUND --- \n\n");
    return E_FAIL;
  }
  // Window 0 pointing at dummyRegister is the sign that nothing is mapped yet. The pointers
  // derived below are set only with a new mapping.
  if (m_pRegisters[0] == &dummyRegister) {
    if (!MapRegisterWindows(m_hDevice, m_pRegisters, &dummyRegister, &m_lBoardType)) return E_FAIL;
    if (m_pRegisters[0] == &dummyRegister) return E_FAIL;
    m_pI2CRegister = Register(1, 0x3014);
    // The bus object is given the register pointer here, before CreateSubComponents probes the
    // decoder over I2C.
    m_I2CBus.SetRegister(m_pI2CRegister);
    m_pInterruptControl = Register(0, 0x84);
  }
  HRESULT hr = RunRegisterStartUp();
  if (hr == S_OK) hr = CreateEvents();
  if (hr != S_OK) return hr;
  // The result is threaded through the next two calls, which hand it back unchanged when they have
  // nothing to create.
  hr = CreateClock();
  hr = CreateSubComponents(hr);
  hr = CreatePools(hr);
  if (m_pVideoInput) AddSubComponent(m_pVideoInput, u"Video Input");
  if (m_pVideoOutput) AddSubComponent(m_pVideoOutput, u"Video Output");
  if (m_pAudioInput) AddSubComponent(m_pAudioInput, u"Audio Input");
  // The same value that StopCapture writes; StartCapture sets this register to 0.
  WriteRegister(1, 0x1000, 15);
  m_HardwareStatus = 1;
  return hr;
}

HRESULT CKR4DeviceControl::RunRegisterStartUp() {
  for (const StartUpStep& step : kStartUp) {
    ULONG value = step.value;
    // Board type 3 gets 0x20 in both registers in place of the table's 4 and 8. The type comes
    // from MapRegisterWindows, so the mapping must be done before this runs.
    if (m_lBoardType == 3 && step.window == 1 && (step.offset == 0x2024 || step.offset == 0x2028))
      value = 0x20;
    WriteRegister(step.window, step.offset, value);
    if (step.sleepMs) Sleep(step.sleepMs);
  }
  return S_OK;
}

HRESULT CKR4DeviceControl::CreateEvents() {
  // Both events reset themselves when a wait is satisfied and start unsignalled. Only the notify
  // event is handed to the driver.
  m_hExitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_hNotifyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return SetNotifyEvent(m_hDevice, m_hNotifyEvent);
}

HRESULT CKR4DeviceControl::CreateClock() {
  // The board's own clock replaces one the host may have sent.
  if (m_pReferenceClock) m_pReferenceClock->Release();
  m_pReferenceClock = nullptr;
  HRESULT hr =
      CoCreateInstance(CLSID_KalemReferenceClock, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IKalemReferenceClock, reinterpret_cast<void**>(&m_pReferenceClock));
  m_pKR4RefClock = m_pReferenceClock;
  // Two members point to the one clock and each holds a reference, which is why CloseDevice
  // releases both.
  if (m_pKR4RefClock) m_pKR4RefClock->AddRef();
  return hr;
}

HRESULT CKR4DeviceControl::CreateSubComponents(HRESULT hr) {
  // The lambda writes to hr by reference, so the method returns the result of the last creation it
  // tried.
  auto create = [&hr](const CLSID& clsid, IUnknown** sub) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(sub));
  };
  if (!m_pVideoInput) {
    BYTE value = 0;
    // The decoder is told by its I2C address: an answer at 0x4A means the SAA7113, otherwise the
    // SAA7111 is created. The byte read is not used, only the result of the read.
    if (I2CRead(0x4A, 0, &value) == S_OK) {
      create(CLSID_VideoInputChip_SAA7113, &m_pVideoInput);
    } else {
      I2CRead(0x48, 0, &value);
      create(CLSID_VideoInputChip_SAA7111, &m_pVideoInput);
    }
  }
  if (!m_pVideoOutput) create(CLSID_VideoOutputChip_SAA7129H, &m_pVideoOutput);
  if (!m_pAudioInput) create(CLSID_AudioInputChip, &m_pAudioInput);
  return hr;
}

HRESULT CKR4DeviceControl::CreatePools(HRESULT hr) {
  // Just the missing pools are created, so one that already exists is kept.
  for (IStreamPacketAllocator** pool : {&VideoPacketAllocator, &AudioPacketAllocator})
    if (!*pool)
      hr = CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IStreamPacketAllocator, reinterpret_cast<void**>(pool));
  return hr;
}

HRESULT CKR4DeviceControl::CloseDevice() {
  m_HardwareStatus = 0;
  if (m_pKR4RefClock) m_pKR4RefClock->Release();
  m_pKR4RefClock = nullptr;
  if (m_pReferenceClock) m_pReferenceClock->Release();
  m_pReferenceClock = nullptr;
  // Two zero handles in place of the events make the driver let go of them. This must come before
  // the handles are closed further down.
  const DWORD noEvents[2] = {0, 0};
  if (DeviceOpen()) {
    WriteRegister(1, 0x1008, 0);
    WriteRegister(1, 0x300C, 0);
    WriteRegister(1, 0x3004, 0);
    if (!Control(IOCTL_KR4_SET_EVENTS, noEvents, sizeof noEvents, nullptr, 0)) return E_FAIL;
  }
  ReleaseSubComponents();
  m_pVideoInput = m_pVideoOutput = m_pAudioInput = nullptr;
  for (IStreamPacketAllocator** pool : {&VideoPacketAllocator, &AudioPacketAllocator}) {
    if (*pool) (*pool)->Release();
    *pool = nullptr;
  }
  // With no device open the requests are skipped, and the method goes on to close the events.
  if (DeviceOpen() && (!Control(IOCTL_KR4_NOP_08, nullptr, 0, nullptr, 0) ||
                       !Control(IOCTL_KR4_SET_EVENTS, noEvents, sizeof noEvents, nullptr, 0)))
    return E_FAIL;
  for (HANDLE* event : {&m_hExitEvent, &m_hNotifyEvent}) {
    if (*event) CloseHandle(*event);
    *event = 0;
  }
  return ReleaseDevice();
}

HRESULT CKR4DeviceControl::ReleaseDevice() {
  // With no device and no mapping there is nothing to undo, so closing a board that was never
  // opened still gives S_OK.
  if (!DeviceOpen() && m_pRegisters[0] == &dummyRegister) return S_OK;
  // The pointers leave the mapped windows before the driver is asked to release and the handle is
  // closed, so none of them is left pointing into the old mapping.
  ResetRegisterPointers();
  if (!Control(IOCTL_KR4_RELEASE_EVENTS, nullptr, 0, nullptr, 0)) return E_FAIL;
  CloseHandle(m_hDevice);
  m_hDevice = INVALID_HANDLE_VALUE;
  return S_OK;
}

void CKR4DeviceControl::ResetRegisterPointers() {
  for (auto& window : m_pRegisters) window = &dummyRegister;
  m_pI2CRegister = m_pInterruptControl = &dummyRegister;
  // The bus object was given its own copy of the pointer in OpenDevice and must be told as well.
  m_I2CBus.SetRegister(m_pI2CRegister);
}

// Capture control and buffer hand-over, used by the capture thread.

HRESULT CKR4DeviceControl::ArmCaptureChannels() {
  // Cleared first, so the channels are set from a known state even when they were already on.
  WriteRegister(1, 0x300C, 0);
  WriteRegister(1, 0x300C, 0x1F);
  return S_OK;
}

HRESULT CKR4DeviceControl::StartCapture() {
  // Both descriptors are cleared so that nothing from an earlier capture is taken for a buffer of
  // this one.
  std::memset(&m_VideoDescriptor, 0, sizeof m_VideoDescriptor);
  std::memset(&m_AudioDescriptor, 0, sizeof m_AudioDescriptor);
  WriteRegister(1, 0x1000, 0);
  // The driver is told the size before it is asked to start, and the board's capture control and
  // channels are set in between.
  m_lCaptureSize[0] = m_VideoSettings[3];
  m_lCaptureSize[1] = m_VideoSettings[4];
  if (!Control(IOCTL_KR4_SET_CAPTURE_SIZE, m_lCaptureSize, sizeof m_lCaptureSize, nullptr, 0))
    return E_FAIL;
  SetCaptureControl(m_pRegisters[1]);
  ArmCaptureChannels();
  const DWORD flags = 3;
  return Control(IOCTL_KR4_START_CAPTURE, &flags, sizeof flags, nullptr, 0) ? S_OK : E_FAIL;
}

HRESULT CKR4DeviceControl::StopCapture() {
  // The board's channels are switched off before the driver is told to stop.
  WriteRegister(1, 0x300C, 0);
  WriteRegister(1, 0x3004, 0);
  if (!Control(IOCTL_KR4_STOP_CAPTURE, nullptr, 0, nullptr, 0)) return E_FAIL;
  WriteRegister(1, 0x1000, 15);
  return S_OK;
}

HRESULT CKR4DeviceControl::TakeVideoBuffer(BufferDescriptor** descriptor) {
  // The :: picks the free function; without it the name would find this member, whose parameters
  // differ. The descriptor is kept in m_VideoDescriptor, from which ReturnVideoBuffer hands it
  // back, so each take is paired with a return before the next.
  return ::TakeVideoBuffer(m_hDevice, &m_VideoDescriptor, descriptor);
}

HRESULT CKR4DeviceControl::ReturnVideoBuffer() {
  return ::ReturnVideoBuffer(m_hDevice, m_VideoDescriptor);
}
