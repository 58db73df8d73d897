// Opening the variant board (driver, register windows, start-up writes, events,
// sub-components, pools), closing it again, and capture control.
#include <cstring>

#include "board_control/board_requests.h"
#include "board_variant/class_ids.h"
#include "board_variant/kr4t9_device_control.h"
#include "com/activation.h"
#include "framework/class_ids.h"
#include "kernel/registers.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace {

// The register windows point here while the board is closed.
ULONG dummyRegister;

struct StartUpWrite {
  int window;
  DWORD offset;
  ULONG value;
  DWORD sleepMs;
};

// After the interrupt-control pair of window 0; the waits are the board's.
const StartUpWrite kStartUp[] = {
    {1, 0x2000, 0, 0},  {1, 0x2000, 2048, 0}, {1, 0x2014, 0, 1},  {1, 0x2014, 3, 50},
    {1, 0x300C, 0, 0},  {1, 0x3004, 0, 0},    {1, 0x3058, 1, 0},  {1, 0x2004, 0, 0},
    {1, 0x2024, 10, 0}, {1, 0x2028, 4, 0},    {1, 0x2010, 0, 0},  {1, 0x2000, 2048, 0},
    {1, 0x208C, 1, 40}, {1, 0x208C, 0, 0},    {1, 0x1004, 70, 0}, {1, 0x101C, 16, 0},
};

}  // namespace

// The window index is not checked. The pointer holds until the windows are mapped or reset again,
// so fetch it anew rather than keep it.
volatile ULONG* CKr4t9DeviceControl::Register(int window, DWORD offset) const {
  return RegisterAt(m_pRegisters[window], offset);
}

void CKr4t9DeviceControl::WriteRegister(int window, DWORD offset, ULONG value) {
  WRITE_REGISTER_ULONG(Register(window, offset), value);
}

bool CKr4t9DeviceControl::Control(DWORD code, const void* in, DWORD inSize, void* out,
                                  DWORD outSize) {
  return BoardIoControl(m_hDevice, code, in, inSize, out, outSize);
}

// The address of dummyRegister doubles as the mark of an unmapped window, which OpenDevice and
// CloseDevice test for. The I2C bus keeps a register pointer of its own, so it has to be reset
// along with the windows.
void CKr4t9DeviceControl::ResetRegisterPointers() {
  for (auto& window : m_pRegisters) window = &dummyRegister;
  m_I2CBus.SetRegister(&dummyRegister);
}

// Opens in stages and reuses a handle or mapping that is already there, but runs the start-up
// writes on each call. A failing stage returns at once with the status still 0 and what was opened
// still held.
HRESULT CKr4t9DeviceControl::OpenDevice() {
  m_HardwareStatus = 0;
  if (!DeviceOpen()) {
    // Every unit opens the first board: the per-unit classes do not select one.
    DWORD error = 0;
    m_hDevice = OpenDeviceByInterface(GUID_KR4T9_DEVICE_INTERFACE, 0, &error);
    if (!DeviceOpen()) m_hDevice = OpenDevicePath(KR4T9_DEVICE_PATH);
    if (!DeviceOpen()) {
      DebugMessage("\nTHE ERROR: --- HARDWARE NOT FOUND --- \n\n");
      return E_FAIL;
    }
  }
  if (m_pRegisters[0] == &dummyRegister) {
    if (!MapRegisterWindows(m_hDevice, m_pRegisters, &dummyRegister, &m_lBoardType)) return E_FAIL;
    // A mapping call that succeeds but leaves window 0 on the dummy counts as a failure too.
    if (m_pRegisters[0] == &dummyRegister) return E_FAIL;
    m_I2CBus.SetRegister(Register(1, 0x3014));
  }
  HRESULT hr = RunStartUp();
  if (FAILED(hr)) return hr;
  CreateSubComponents();
  CreatePools();
  // RunStartUp began by writing 1 to this register; 130 follows once the notify event is
  // registered and the components and pools have been attempted.
  WriteRegister(0, 0x80, 130);
  m_HardwareStatus = 1;
  return S_OK;
}

HRESULT CKr4t9DeviceControl::RunStartUp() {
  WriteRegister(0, 0x80, 1);
  // Board type 3 adds bit 0x80 and MasterAudio off adds 0x100. With both, the two writes are 0x18F
  // and then 0x19F; with neither, 0x0F and then 0x1F.
  ULONG interrupts = m_lBoardType == 3 ? 143 : 15;
  if (!LONG(m_MasterAudio)) interrupts |= 0x100;
  WriteRegister(0, 0x84, interrupts);
  WriteRegister(0, 0x84, interrupts | 0x10);
  // Table order matters because offsets repeat: 0x2014 takes 0, then 3 after 1 ms, and 0x208C is
  // held at 1 for 40 ms before going back to 0. The waits add up to 91 ms.
  for (const StartUpWrite& step : kStartUp) {
    WriteRegister(step.window, step.offset, step.value);
    if (step.sleepMs) Sleep(step.sleepMs);
  }
  // Both events are auto-reset and start unsignalled, so a wait that sees one also clears it. That
  // is why Wake sets the exit event again after polling it.
  m_hExitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_hNotifyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return SetNotifyEvent(m_hDevice, m_hNotifyEvent);
}

void CKr4t9DeviceControl::CreateSubComponents() {
  struct Sub {
    const CLSID* clsid;
    IUnknown** member;
    const OLECHAR* name;
    const char* text;
  };
  const Sub subs[] = {{&CLSID_Kr4t9VideoInput, &m_pVideoInput, u"Video Input", "Video Input"},
                      {&CLSID_Kr4t9VideoOutput, &m_pVideoOutput, u"Video Output", "Video Output"},
                      {&CLSID_Kr4t9Osd, &m_pOsd, u"Osd", "Osd"},
                      {&CLSID_Kr4t9AudioInput, &m_pAudioInput, u"Audio Input", "Audio Input"}};
  for (const Sub& sub : subs) {
    // A component kept from an earlier open is neither made nor added a second time.
    if (*sub.member) continue;
    if (CoCreateInstance(*sub.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                         reinterpret_cast<void**>(sub.member)) != S_OK ||
        !*sub.member) {
      *sub.member = nullptr;
      // Missing chips are skipped as missing interfaces are.
      DebugMessage("sub-component \"%s\" cannot be created; skipped\n", sub.text);
      continue;
    }
    AddSubComponent(*sub.member, sub.name);
  }
  // A failure here does not fail the open: m_pClock stays null, and the capture thread tests it
  // before use. CloseDevice leaves the clock alone, so a reopen keeps the same one.
  if (!m_pClock)
    CoCreateInstance(CLSID_KalemReferenceClock, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IKalemReferenceClock, reinterpret_cast<void**>(&m_pClock));
}

void CKr4t9DeviceControl::CreatePools() {
  for (IStreamPacketAllocator** pool : {&VideoPacketAllocator, &AudioPacketAllocator})
    if (!*pool)
      CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IStreamPacketAllocator, reinterpret_cast<void**>(pool));
}

HRESULT CKr4t9DeviceControl::CloseDevice() {
  m_HardwareStatus = 0;
  if (DeviceOpen()) WriteRegister(1, 0x2080, 0);
  ReleaseSubComponents();
  // CreateSubComponents skips members that are not null, so they are cleared here for the next
  // open to fill.
  m_pVideoInput = m_pVideoOutput = m_pAudioInput = m_pOsd = nullptr;
  for (IStreamPacketAllocator** pool : {&VideoPacketAllocator, &AudioPacketAllocator}) {
    if (*pool) (*pool)->Release();
    *pool = nullptr;
  }
  const DWORD noEvents[2] = {0, 0};
  // The driver is given zeros in place of the event handles before these are closed. If it
  // refuses, the handles stay open and the close fails.
  if (DeviceOpen() && !Control(IOCTL_KR4_SET_EVENTS, noEvents, sizeof noEvents, nullptr, 0))
    return E_FAIL;
  for (HANDLE* event : {&m_hExitEvent, &m_hNotifyEvent}) {
    if (*event) CloseHandle(*event);
    *event = 0;
  }
  // Nothing open and nothing mapped: closing a closed board ends here with success.
  if (!DeviceOpen() && m_pRegisters[0] == &dummyRegister) return S_OK;
  // These writes need the mapped windows, so they come before ResetRegisterPointers.
  WriteRegister(1, 0x2014, 0);
  Sleep(1);
  WriteRegister(1, 0x2014, 1);
  WriteRegister(1, 0x300C, 0);
  WriteRegister(1, 0x3004, 0);
  ResetRegisterPointers();
  if (!Control(IOCTL_KR4_SET_EVENTS, noEvents, sizeof noEvents, nullptr, 0) ||
      !Control(IOCTL_KR4_RELEASE_EVENTS, nullptr, 0, nullptr, 0))
    return E_FAIL;
  CloseHandle(m_hDevice);
  m_hDevice = INVALID_HANDLE_VALUE;
  return S_OK;
}

// Capture control.

HRESULT CKr4t9DeviceControl::StartCapture() {
  std::memset(&m_VideoDescriptor, 0, sizeof m_VideoDescriptor);
  std::memset(&m_AudioDescriptor, 0, sizeof m_AudioDescriptor);
  // Wake takes the same lock to read the settings. It is held to the end of the method because
  // OutputMode is read again for the last register write.
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  ApplyOutputMode(m_Settings.OutputMode());
  WriteRegister(1, 0x2000, 2048);
  m_lCaptureSize[0] = m_Settings.Width();
  m_lCaptureSize[1] = m_Settings.Height();
  if (!Control(IOCTL_KR4_SET_CAPTURE_SIZE, m_lCaptureSize, sizeof m_lCaptureSize, nullptr, 0))
    return E_FAIL;
  // Sound is started unless the audio input reports input 0. With no such component, or when
  // get_Input fails, the flag stays set; line-in (256) and microphone (257) keep it as well.
  DWORD flags = 3;
  if (IAudioInput* audio = SubInterface<IAudioInput>(m_pAudioInput)) {
    LONG input = 1;
    if (audio->get_Input(&input) == S_OK && input == 0) flags &= ~KR4_START_AUDIO;
    audio->Release();
  }
  WriteRegister(1, 0x2054, 132);
  if (!Control(IOCTL_KR4_START_CAPTURE, &flags, sizeof flags, nullptr, 0)) return E_FAIL;
  SetCaptureControl(m_pRegisters[1]);
  WriteRegister(1, 0x300C, 0);
  // Output mode 1 writes 0x400, other modes 0x411, in both cases after the register has been
  // cleared.
  WriteRegister(1, 0x300C, m_Settings.OutputMode() == 1 ? 1024 : 1041);
  return S_OK;
}

// The two registers are cleared 40 ms before the driver is told to stop. If the driver refuses,
// 0x2000 keeps its value; otherwise it goes to 0, and StartCapture sets it to 2048 again.
HRESULT CKr4t9DeviceControl::StopCapture() {
  WriteRegister(1, 0x300C, 0);
  WriteRegister(1, 0x3004, 0);
  Sleep(40);
  if (!Control(IOCTL_KR4_STOP_CAPTURE, nullptr, 0, nullptr, 0)) return E_FAIL;
  WriteRegister(1, 0x2000, 0);
  return S_OK;
}
