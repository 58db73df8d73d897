// The device control component's life, its run-state hooks and its small
// interfaces (device control, GPIO, register memory, time conversions).
#include "board_control/device_control.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "board_control/board_requests.h"
#include "framework/debug_message.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/thread.h"

CKR4DeviceControl::CKR4DeviceControl(LONG unit)
    : m_hDevice(INVALID_HANDLE_VALUE),
      m_lBoardType(1),
      VideoPacketAllocator(nullptr),
      AudioPacketAllocator(nullptr),
      m_lCaptureSize{720, 576},
      m_VideoDescriptor{},
      m_AudioDescriptor{},
      m_llFrameCounter(0),
      m_pVideoInput(nullptr),
      m_pVideoOutput(nullptr),
      m_pAudioInput(nullptr),
      m_hCaptureThread(0),
      m_hExitEvent(0),
      m_hNotifyEvent(0),
      m_VideoSettings{},
      m_lVolumeLeft(192),
      m_lVolumeRight(192),
      m_pKR4RefClock(nullptr),
      m_HardwareStatus(Self(), u"Hardware Status", nullptr, 0, 0,
                       {{0, u"Hardware not found"}, {1, u"Hardware OK"}}),
      m_pVolumeTable(new LONG[256]) {
  // Pictures on 0, thinned on 4 and resized on 7; sound on 2. It takes no stream.
  DeclareStreams({}, {0, 2, 4, 7});
  m_lInstance = unit;
  ResetRegisterPointers();
  m_HardwareStatus.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  m_Parameters.AddTail(&m_HardwareStatus);
  // Q15 gains of (i - 190) / 2 dB.
  for (int i = 0; i < 256; ++i)
    m_pVolumeTable[i] = LONG(std::pow(10.0, (i - 190) / 40.0) * 32768.0);
}

CKR4DeviceControl::~CKR4DeviceControl() {
  EndCaptureThread();
  m_Parameters.RemoveAll();
  delete[] m_pVolumeTable;
}

STDMETHODIMP CKR4DeviceControl::Initialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  OpenDevice();
  return IBaseComponentImpl::Initialize(pSection);
}

STDMETHODIMP CKR4DeviceControl::ReInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  return IBaseComponentImpl::ReInitialize(pSection);
}

STDMETHODIMP CKR4DeviceControl::UnInitialize(IXmlEntry* pSection) {
  // The thread takes both mutexes for each pass, so it must end before they are held here.
  StopEncoding(nullptr);
  EndCaptureThread();
  CBothMutexes lock(*this);
  IBaseComponentImpl::UnInitialize(pSection);
  CloseDevice();
  return S_OK;
}

void CKR4DeviceControl::EndCaptureThread() {
  boardctl::JoinCaptureThread(&m_hCaptureThread, m_dwCaptureReportMs);
}

STDMETHODIMP CKR4DeviceControl::EndOfStream(LONG) {
  CMutexLock lock(m_Mutex1);
  return S_OK;
}

STDMETHODIMP CKR4DeviceControl::QueryComponentInterfaceByName(BSTR Name, REFIID riid,
                                                              void** ppInterface) {
  CMutexLock lock(m_Mutex1);
  if (!ppInterface) return E_POINTER;
  *ppInterface = nullptr;
  struct Candidate {
    const char* format;
    IUnknown* sub;
  };
  const Candidate candidates[] = {
      {"Video Input %d", m_pVideoInput},   {"Video Input", m_pVideoInput},
      {"Audio Input %d", m_pAudioInput},   {"Audio Input", m_pAudioInput},
      {"Video Output %d", m_pVideoOutput}, {"Video Output", m_pVideoOutput}};
  const std::u16string given = Name ? std::u16string(Name) : std::u16string();
  for (const Candidate& candidate : candidates) {
    char text[32];
    std::snprintf(text, sizeof text, candidate.format, int(m_lInstance));
    if (given != std::u16string(text, text + std::strlen(text))) continue;
    if (candidate.sub) return candidate.sub->QueryInterface(riid, ppInterface);
  }
  return E_FAIL;
}

HRESULT CKR4DeviceControl::OnStart() {
  LONG status = 0;
  return StartEncoding(0, 0, &status);
}

HRESULT CKR4DeviceControl::OnStop() { return StopEncoding(nullptr); }

// While frames wait, the capture thread runs pass after pass, each holding both mutexes, and
// leaves them free only for moments: a stop that took them first could wait as long as a slow
// consumer keeps the frames coming. Asked first, the thread ends after the pass in progress and
// the delivery of the frames the driver still queues, which the stop waits for.
STDMETHODIMP CKR4DeviceControl::Stop(LONGLONG llTime, BSTR bstrBrunch) {
  if ((llTime == 0 || !m_pReferenceClock) && (!bstrBrunch || Concerns(bstrBrunch)) &&
      RunCount() == 1) {
    StopEncoding(nullptr);
    boardctl::AwaitQueuedFrames(m_hCaptureThread);
  }
  return IBaseComponentImpl::Stop(llTime, bstrBrunch);
}

HRESULT CKR4DeviceControl::OnPause() { return PauseEncoding(nullptr); }
HRESULT CKR4DeviceControl::OnResume() { return ResumeEncoding(nullptr); }

HRESULT CKR4DeviceControl::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IDeviceControl ? S_OK : S_FALSE;
}

// IDeviceControl: the board opens in Initialize and closes in UnInitialize.

STDMETHODIMP CKR4DeviceControl::Open(LONG, LONG* lStatus) {
  if (lStatus) *lStatus = 0;
  return S_OK;
}

STDMETHODIMP CKR4DeviceControl::Close(LONG* lStatus) {
  if (lStatus) *lStatus = 0;
  return S_OK;
}

STDMETHODIMP CKR4DeviceControl::StartEncoding(LONG, LONG, LONG* lStatus) {
  if (lStatus) *lStatus = 0;
  if (m_bCaptureRunning || !DeviceOpen()) return S_OK;
  // A thread that ended by itself is joined; an exit request it never saw is stale.
  EndCaptureThread();
  ResetEvent(m_hExitEvent);
  // The sound's pool first, which a starved machine takes a while to set up: the run's sound
  // path takes the board's sound from its start on, however late its capture thread first runs.
  if (!boardctl::ActivateSoundPool(*this, AudioPacketAllocator)) return S_OK;
  {
    // The run's periods count from here, however late its thread first runs: from the engine's
    // start on, so that the board's first period is begun by then.
    CBothMutexes lock(*this);
    ResetCounters();
    StartCapture();
    m_RunEnd.Open(m_hDevice, Rate());
  }
  m_SoundPath.Start([this] { return ProcessAudioBuffers(); });
  m_bCaptureRunning = true;
  m_hCaptureThread = HANDLE(_beginthreadex(nullptr, 0, ThreadStart, this, 0, nullptr));
  if (m_pKR4RefClock) m_pKR4RefClock->put_Time(0);
  else ::DebugMessage("ERROR :: m_pKR4RefClock == NULL\n");
  return S_OK;
}

unsigned CKR4DeviceControl::ThreadStart(void* self) {
  static_cast<CKR4DeviceControl*>(self)->EncodingThread();
  return 0;
}

STDMETHODIMP CKR4DeviceControl::StopEncoding(LONG* lStatus) {
  if (lStatus) *lStatus = 0;
  if (!m_bCaptureRunning) return S_OK;
  // The run ends with the period the board was in at the stop's moment, however far its thread
  // is behind.
  m_RunEnd.Close(m_hDevice, Rate());
  SetEvent(m_hExitEvent);
  return S_OK;
}

STDMETHODIMP CKR4DeviceControl::PauseEncoding(LONG* lStatus) {
  if (lStatus) *lStatus = 0;
  return S_OK;
}

STDMETHODIMP CKR4DeviceControl::ResumeEncoding(LONG* lStatus) {
  if (lStatus) *lStatus = 0;
  return S_OK;
}

// II2CControl

STDMETHODIMP CKR4DeviceControl::I2CWrite(LONG Address, LONG Sub, BYTE Value) {
  return m_I2CBus.I2CWrite(Address, Sub, Value);
}

STDMETHODIMP CKR4DeviceControl::I2CRead(LONG Address, LONG Sub, BYTE* pValue) {
  return m_I2CBus.I2CRead(Address, Sub, pValue);
}

STDMETHODIMP CKR4DeviceControl::I2CReadBlock(LONG Address, LONG Sub, BYTE* pData, LONG Size) {
  return m_I2CBus.I2CReadBlock(Address, Sub, pData, Size);
}

STDMETHODIMP CKR4DeviceControl::I2CWriteBlock(LONG Address, LONG Sub, BYTE* pData, LONG Size) {
  return m_I2CBus.I2CWriteBlock(Address, Sub, pData, Size);
}

// IMemoryControl: windows are 64 KB; a closed board or a word outside them is refused.

STDMETHODIMP CKR4DeviceControl::MemoryRead(DWORD dwBank, DWORD dwAddress, DWORD* pdwValue) {
  return ReadWindowWord(m_pRegisters, DeviceOpen(), dwBank, dwAddress, pdwValue);
}

STDMETHODIMP CKR4DeviceControl::MemoryWrite(DWORD dwBank, DWORD dwAddress, DWORD dwValue) {
  return WriteWindowWord(m_pRegisters, DeviceOpen(), dwBank, dwAddress, dwValue);
}

// IAuxTime

STDMETHODIMP CKR4DeviceControl::put_TimeCode(LONGLONG) {
  ::DebugMessage("put_TimeCode() needs to be implemented\n");
  return S_OK;
}

STDMETHODIMP CKR4DeviceControl::put_Milliseconds(LONGLONG) {
  ::DebugMessage("put_Milliseconds() needs to be implemented\n");
  return S_OK;
}

STDMETHODIMP CKR4DeviceControl::put_FrameNumber(LONGLONG) {
  ::DebugMessage("put_FrameNumber() needs to be implemented\n");
  return S_OK;
}
