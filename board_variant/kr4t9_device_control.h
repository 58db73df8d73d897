// The device control of the variant board: opens the variant's driver, programs
// the board, keeps the settings its chip sub-components push to it (the
// settings bus) and writes the board's registers from them, clears the
// on-screen-display memory, and runs one capture thread that delivers video on
// streams 0, 7 and 4 and audio on stream 2. It shares the KR4 board control's
// driver requests, I2C bus, time codes, frame packets and audio channels.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "board_control/audio_capture.h"
#include "board_control/aux_time_impl.h"
#include "board_control/gpio_i2c_bus.h"
#include "board_control/time_code.h"
#include "board_control/timer.h"
#include "board_control/video_delivery.h"
#include "com/object.h"
#include "driver/kr4_ioctl.h"
#include "framework/base_component_impl.h"
#include "framework/device_interfaces.h"
#include "framework/host_interfaces.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"

namespace variant {

// The values the chips last pushed, with the board's start-up defaults.
struct SettingsMirror {
  LONG osdSource = 0;  // run count of the OSD source upstream of input 0
  LONG osdSourceWord = 0;
  LONG videoInput[6] = {512, 0, 0, 720, 480, 0};
  LONG osd[4] = {0, 0, 0, 0};
  LONG videoOutput[3] = {512, 0, 0};
  LONG audio[8] = {256, 48000, 16, 184, 184, 1, 0, 0};

  LONG InputStandard() const { return videoInput[1]; }
  LONG Width() const { return videoInput[3]; }
  LONG Height() const { return videoInput[4]; }
  LONG OutputMode() const { return videoOutput[2]; }
};

}  // namespace variant

class CKr4t9DeviceControl : public Kr4ComObjectRoot,
                            public IBaseComponentImpl,
                            public Kr4DispatchImpl<II2CControl>,
                            public Kr4DispatchImpl<IMemoryControl>,
                            public CAuxTimeImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CKr4t9DeviceControl)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IKalemReferenceClock, m_pClock)
  KR4_INTERFACE_ENTRY(II2CControl)
  KR4_INTERFACE_ENTRY(IMemoryControl)
  KR4_INTERFACE_ENTRY(IAuxTime)
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IVideoInput, m_pVideoInput)
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IVideoOutputChip, m_pVideoOutput)
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IAudioInput, m_pAudioInput)
  KR4_END_INTERFACE_MAP()

  CKr4t9DeviceControl();
  ~CKr4t9DeviceControl();

  // IBaseComponent
  // Opens and programs the board, initialises the sub-components, applies the mirror and
  // primes the board with one short capture that clears the on-screen display.
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  // Asks the capture thread to end before the framework's stop takes the mutexes.
  STDMETHODIMP Stop(LONGLONG llTime, BSTR bstrBrunch) override;
  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  // Video on streams 0, 4 and 7 at the mirror's size, audio on stream 2.
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION* pConnection,
                                 IStreamPacket** ppFormatPacket) override;
  STDMETHODIMP TryOutputFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override;
  // The settings bus: takes no component mutex (the chips call it from the host's thread).
  STDMETHODIMP NotifyFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override;
  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT OnPause() override { return S_OK; }
  HRESULT OnResume() override { return S_OK; }
  // An OSD still image on input 0 goes into the board's OSD buffer (osd_upload.cpp); in
  // Playback its height first sets both chips' standard. S_OK in every case.
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;

  // The device-control operations, as class members.
  virtual HRESULT StartEncoding(LONG lMode, LONG lDuration, LONG* plStatus);
  virtual HRESULT StopEncoding(LONG* plStatus);

  // II2CControl: E_FAIL after a stop and a debug line at the first missing acknowledge.
  STDMETHODIMP I2CWrite(LONG Address, LONG Sub, BYTE Value) override;
  STDMETHODIMP I2CRead(LONG Address, LONG Sub, BYTE* pValue) override;
  STDMETHODIMP I2CReadBlock(LONG Address, LONG Sub, BYTE* pData, LONG Size) override;
  STDMETHODIMP I2CWriteBlock(LONG Address, LONG Sub, BYTE* pData, LONG Size) override;

  // IMemoryControl: a word of register window 0 to 2 of an open board.
  STDMETHODIMP MemoryRead(DWORD dwBank, DWORD dwAddress, DWORD* pdwValue) override;
  STDMETHODIMP MemoryWrite(DWORD dwBank, DWORD dwAddress, DWORD dwValue) override;

  // IAuxTime: the counter cannot be set.
  STDMETHODIMP put_TimeCode(LONGLONG newVal) override;
  STDMETHODIMP put_Milliseconds(LONGLONG newVal) override;
  STDMETHODIMP put_FrameNumber(LONGLONG newVal) override;

 protected:
  // Board open and close, capture control and the OSD buffer (board_open.cpp).
  HRESULT OpenDevice();
  HRESULT CloseDevice();
  bool DeviceOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }
  volatile ULONG* Register(int window, DWORD offset) const;
  void WriteRegister(int window, DWORD offset, ULONG value);
  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize);
  HRESULT StartCapture();
  HRESULT StopCapture();
  HRESULT TakeOsdBuffer(BufferDescriptor** descriptor);
  HRESULT ReturnOsdBuffer();
  // Writes the transparent pattern into the board's OSD buffer; S_OK in every case.
  HRESULT ClearOsd();
  // Converts a " KLM" or "422A" image into the OSD buffer; an image the buffer or the
  // packet cannot hold leaves it unchanged. S_OK in every case.
  HRESULT UploadOsdImage(IStreamPacket* packet);

  // The register appliers (settings.cpp); each takes the applier lock.
  void ApplyAudioInput(LONG input);
  void ApplyVideoStandard(LONG standard);
  void ApplyPassThroughOsd(LONG on);
  void ApplyVideoOsd(LONG on);
  void ApplyStillImageOsd(LONG on);
  void ApplyOutputMode(LONG mode);
  void ApplyOsd();
  void ApplyInputStandard();

  // The capture thread (capture_thread.cpp).
  void EncodingThread();
  HRESULT GetVideoPacket(IStreamPacket** packet, LONG* backlog);
  void ReleaseVideoPacket(IStreamPacket* packet);
  void ResetCounters();
  // Under the sound path's lock.
  HRESULT ProcessAudioBuffers();
  boardctl::FrameRate Rate() const;

  HANDLE m_hDevice;
  volatile ULONG* m_pRegisters[3];
  LONG m_lBoardType;
  PreciseTimer m_Timer;
  I2cBus m_I2CBus{m_Timer};
  LONG m_lCaptureSize[2];
  BufferDescriptor m_VideoDescriptor;
  BufferDescriptor m_AudioDescriptor;
  BufferDescriptor m_OsdDescriptor;
  HANDLE m_hExitEvent;
  HANDLE m_hNotifyEvent;
  HANDLE m_hCaptureThread;
  // How long the capture thread may take to end before it is reported; tests shorten it.
  DWORD m_dwCaptureReportMs = boardctl::kCaptureThreadReportMs;
  std::atomic<bool> m_bCaptureRunning{false};
  IStreamPacketAllocator* VideoPacketAllocator;
  IStreamPacketAllocator* AudioPacketAllocator;
  IUnknown* m_pVideoInput;
  IUnknown* m_pVideoOutput;
  IUnknown* m_pAudioInput;
  IUnknown* m_pOsd;
  IKalemReferenceClock* m_pClock;
  X_ENUM m_HardwareStatus;
  X_BOOL m_MasterAudio;
  variant::SettingsMirror m_Settings;
  // Serialises the appliers' read-modify-writes and the mirror they read.
  std::recursive_mutex m_ApplierLock;
  std::atomic<bool> m_bResync{false};
  // Read by the host's time queries while the capture thread counts.
  std::atomic<LONGLONG> m_llFrameCounter;
  boardctl::DropsAhead m_DropsAhead;
  // The run's periods: opened at the start request, closed at the stop request.
  boardctl::RunEnd m_RunEnd;
  // Notifications the capture thread has finished handling: whoever drives the board
  // step by step waits on it to know the thread is idle again.
  std::atomic<LONGLONG> m_llWakesHandled{0};
  boardctl::AudioChannel m_AudioChannels[5];
  // Takes the sound into the channels during a run, whatever the capture thread's pass waits on.
  boardctl::SoundPath m_SoundPath;

 private:
  struct CaptureRun;
  static unsigned ThreadStart(void* self);
  void EndCaptureThread();
  HRESULT RunStartUp();
  void CreateSubComponents();
  void CreatePools();
  void ResetRegisterPointers();
  // The run's frame count becomes its periods up to `end`, the run's last, with their sound and
  // the frame the drain held.
  void EndRun(CaptureRun& run, LONGLONG end);
  void Wake(CaptureRun& run);
  void Resynchronise(CaptureRun& run);
  // One pass under both mutexes; without `deliver`, the frame taken is held in the run's
  // HeldFrame instead of delivered.
  HRESULT CapturePass(CaptureRun& run, LONG* backlog, bool deliver = true);
  // A wait for a notification that timed out takes no frame (its notification may still come),
  // but delivers the periods the board dropped meanwhile, with their sound, under both mutexes.
  void DropsPass(CaptureRun& run);
  // The drops since the last packet delivered, as HeldFrame::DeliverDrops, in the frame count
  // and the clock: how many periods.
  int64_t DeliverDrops(CaptureRun& run);
  // The sound the board has given, up to the frame count, under both mutexes (the sound path
  // takes it meanwhile).
  HRESULT DeliverSound();
  void FollowImageStandard(LONG height);
  // The chip's interface when the sub-component answers it, else null; the caller releases it.
  template <class I>
  static I* SubInterface(IUnknown* sub) {
    I* chip = nullptr;
    if (!sub || sub->QueryInterface(Kr4Iid<I>(), reinterpret_cast<void**>(&chip)) != S_OK)
      return nullptr;
    return chip;
  }
  LONG SampleRate() const;
  boardctl::FrameRate AuxTimeRate() const override { return Rate(); }
  LONGLONG AuxTimeFrames() const override { return m_RunEnd.Periods(m_llFrameCounter); }
};
