// The variant device control's life, its run-state hooks and its small
// interfaces (I2C, register memory, time conversions).
#include "board_variant/kr4t9_device_control.h"

#include "board_control/board_requests.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace {

constexpr DWORD kPrimingMs = 200;

}  // namespace

CKr4t9DeviceControl::CKr4t9DeviceControl()
    : m_hDevice(INVALID_HANDLE_VALUE),
      m_lBoardType(1),
      m_lCaptureSize{720, 576},
      m_VideoDescriptor{},
      m_AudioDescriptor{},
      m_OsdDescriptor{},
      m_hExitEvent(0),
      m_hNotifyEvent(0),
      m_hCaptureThread(0),
      VideoPacketAllocator(nullptr),
      AudioPacketAllocator(nullptr),
      m_pVideoInput(nullptr),
      m_pVideoOutput(nullptr),
      m_pAudioInput(nullptr),
      m_pOsd(nullptr),
      m_pClock(nullptr),
      m_HardwareStatus(Self(), u"Hardware Status", nullptr, 0, 0,
                       {{0, u"Hardware not found"}, {1, u"Hardware OK"}}),
      m_MasterAudio(Self(), u"Master Audio", 1, 1),
      m_llFrameCounter(0) {
  // The on-screen picture comes in on 0; pictures leave on 0, 4 and 7, sound on 2.
  DeclareStreams({0}, {0, 2, 4, 7});
  ResetRegisterPointers();
  m_HardwareStatus.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  m_Parameters.AddTail(&m_HardwareStatus);
  // The variant's codec can start a run with its channels exchanged, and corrects
  // its drift in steps of at least a tenth of a second.
  for (boardctl::AudioChannel& channel : m_AudioChannels) {
    channel.DetectSwap(true);
    channel.SetShortestInterval(4800);
  }
}

CKr4t9DeviceControl::~CKr4t9DeviceControl() {
  if (m_bCaptureRunning) SetEvent(m_hExitEvent);
  EndCaptureThread();
  if (m_pClock) m_pClock->Release();
  m_Parameters.RemoveAll();
}

STDMETHODIMP CKr4t9DeviceControl::Initialize(IXmlEntry* pSection) {
  HRESULT hr = OpenDevice();
  if (FAILED(hr)) return hr;
  hr = IBaseComponentImpl::Initialize(pSection);
  ApplyInputStandard();
  WriteRegister(1, 0x2080, 1);
  ApplyOutputMode(m_Settings.OutputMode());
  ApplyAudioInput(m_Settings.audio[0]);
  // One short capture leaves the board's engines and its OSD memory in a known state.
  StartCapture();
  ClearOsd();
  Sleep(kPrimingMs);
  StopCapture();
  return hr;
}

STDMETHODIMP CKr4t9DeviceControl::ReInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::ReInitialize(pSection);
  ApplyInputStandard();
  ApplyOutputMode(m_Settings.OutputMode());
  ApplyAudioInput(m_Settings.audio[0]);
  return hr;
}

STDMETHODIMP CKr4t9DeviceControl::UnInitialize(IXmlEntry* pSection) {
  // Each pass of the thread holds both mutexes, so it ends before they are taken here.
  StopEncoding(nullptr);
  EndCaptureThread();
  CBothMutexes lock(*this);
  IBaseComponentImpl::UnInitialize(pSection);
  CloseDevice();
  return S_OK;
}

// The board, the pools and the object itself stay while the thread runs, however long that is.
void CKr4t9DeviceControl::EndCaptureThread() {
  boardctl::JoinCaptureThread(&m_hCaptureThread, m_dwCaptureReportMs);
}

HRESULT CKr4t9DeviceControl::OnStart() {
  LONG status = 0;
  return StartEncoding(0, 0, &status);
}

HRESULT CKr4t9DeviceControl::OnStop() { return StopEncoding(nullptr); }

// The capture thread's passes hold both mutexes, one after another while frames wait: asked
// first, it ends after the pass in progress instead of keeping the stop out of the mutexes, once
// it has delivered the frames the driver still queues, which the stop waits for.
STDMETHODIMP CKr4t9DeviceControl::Stop(LONGLONG llTime, BSTR bstrBrunch) {
  if ((llTime == 0 || !m_pReferenceClock) && (!bstrBrunch || Concerns(bstrBrunch)) &&
      RunCount() == 1) {
    StopEncoding(nullptr);
    boardctl::AwaitQueuedFrames(m_hCaptureThread);
  }
  return IBaseComponentImpl::Stop(llTime, bstrBrunch);
}

HRESULT CKr4t9DeviceControl::StartEncoding(LONG, LONG, LONG* plStatus) {
  if (plStatus) *plStatus = 0;
  if (m_bCaptureRunning || !DeviceOpen()) return S_OK;
  // A thread that ended by itself is joined first.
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
  if (m_pClock) m_pClock->put_Time(0);
  return S_OK;
}

unsigned CKr4t9DeviceControl::ThreadStart(void* self) {
  static_cast<CKr4t9DeviceControl*>(self)->EncodingThread();
  return 0;
}

HRESULT CKr4t9DeviceControl::StopEncoding(LONG* plStatus) {
  if (plStatus) *plStatus = 0;
  if (!m_bCaptureRunning) return S_OK;
  // The run ends with the period the board was in at the stop's moment, however far its thread
  // is behind.
  m_RunEnd.Close(m_hDevice, Rate());
  SetEvent(m_hExitEvent);
  return S_OK;
}

// II2CControl: the board control's bus, with the failing transfer named.

STDMETHODIMP CKr4t9DeviceControl::I2CWrite(LONG Address, LONG Sub, BYTE Value) {
  const HRESULT hr = m_I2CBus.I2CWrite(Address, Sub, Value);
  if (hr == E_FAIL) DebugMessage("I2CWrite() failed at %02X-%02X\n", int(Address), int(Sub));
  return hr;
}

STDMETHODIMP CKr4t9DeviceControl::I2CRead(LONG Address, LONG Sub, BYTE* pValue) {
  const HRESULT hr = m_I2CBus.I2CRead(Address, Sub, pValue);
  if (hr == E_FAIL) DebugMessage("I2CRead() failed at %02X-%02X\n", int(Address), int(Sub));
  return hr;
}

STDMETHODIMP CKr4t9DeviceControl::I2CReadBlock(LONG Address, LONG Sub, BYTE* pData, LONG Size) {
  const HRESULT hr = m_I2CBus.I2CReadBlock(Address, Sub, pData, Size);
  if (hr == E_FAIL) DebugMessage("I2CReadBlock() failed at %02X-%02X\n", int(Address), int(Sub));
  return hr;
}

STDMETHODIMP CKr4t9DeviceControl::I2CWriteBlock(LONG Address, LONG Sub, BYTE* pData, LONG Size) {
  const HRESULT hr = m_I2CBus.I2CWriteBlock(Address, Sub, pData, Size);
  if (hr == E_FAIL) DebugMessage("I2CWriteBlock() failed at %02X-%02X\n", int(Address), int(Sub));
  return hr;
}

// IMemoryControl

STDMETHODIMP CKr4t9DeviceControl::MemoryRead(DWORD dwBank, DWORD dwAddress, DWORD* pdwValue) {
  return ReadWindowWord(m_pRegisters, DeviceOpen(), dwBank, dwAddress, pdwValue);
}

STDMETHODIMP CKr4t9DeviceControl::MemoryWrite(DWORD dwBank, DWORD dwAddress, DWORD dwValue) {
  return WriteWindowWord(m_pRegisters, DeviceOpen(), dwBank, dwAddress, dwValue);
}

// IAuxTime

STDMETHODIMP CKr4t9DeviceControl::put_TimeCode(LONGLONG) {
  DebugMessage("put_TimeCode() has to be implemented\n");
  return S_OK;
}

STDMETHODIMP CKr4t9DeviceControl::put_Milliseconds(LONGLONG) {
  DebugMessage("put_Milliseconds() has to be implemented\n");
  return S_OK;
}

STDMETHODIMP CKr4t9DeviceControl::put_FrameNumber(LONGLONG) {
  DebugMessage("put_FrameNumber() has to be implemented\n");
  return S_OK;
}

boardctl::FrameRate CKr4t9DeviceControl::Rate() const {
  return boardctl::FrameRateOfStandard(m_Settings.InputStandard());
}
