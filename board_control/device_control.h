// The device control component: one capture board. Opens the board's driver,
// runs the register start-up sequence, probes the video decoder, owns the chip
// sub-components, the reference clock and the two packet pools, and runs the
// capture thread once started.
#pragma once

#include <atomic>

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
#include "framework/x_enum.h"

class CKR4DeviceControl : public Kr4ComObjectRoot,
                          public IBaseComponentImpl,
                          public Kr4DispatchImpl<IDeviceControl>,
                          public Kr4DispatchImpl<II2CControl>,
                          public Kr4DispatchImpl<IGPIOControl>,
                          public Kr4DispatchImpl<IMemoryControl>,
                          public CAuxTimeImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CKR4DeviceControl)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IKalemReferenceClock, m_pKR4RefClock)
  KR4_INTERFACE_ENTRY(IDeviceControl)
  KR4_INTERFACE_ENTRY(II2CControl)
  KR4_INTERFACE_ENTRY(IGPIOControl)
  KR4_INTERFACE_ENTRY(IMemoryControl)
  KR4_INTERFACE_ENTRY(IAuxTime)
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IVideoInput, m_pVideoInput)
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IVideoOutputChip, m_pVideoOutput)
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IAudioInput, m_pAudioInput)
  KR4_END_INTERFACE_MAP()

  explicit CKR4DeviceControl(LONG unit = 0);
  ~CKR4DeviceControl();

  // IBaseComponent
  // The name with the video input's input and standard and the audio input's input.
  STDMETHODIMP get_Info(BSTR* pVal) override;
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  // Asks the capture thread to end before the framework's stop takes the mutexes.
  STDMETHODIMP Stop(LONGLONG llTime, BSTR bstrBrunch) override;
  STDMETHODIMP EndOfStream(LONG lStreamId) override;
  STDMETHODIMP QueryComponentInterfaceByName(BSTR Name, REFIID riid, void** ppInterface) override;
  // Video on streams 0, 4 (352 wide) and 7 (the decoder's size), audio on stream 2.
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION* pConnection,
                                 IStreamPacket** ppFormatPacket) override;
  // Fits the proposal to the decoder (stream 0) or the audio rate (stream 2), then
  // hands it to the connected component.
  STDMETHODIMP TryOutputFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override;
  // The chips' settings reports: video input settings and audio levels.
  STDMETHODIMP NotifyFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override;
  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT OnPause() override;
  HRESULT OnResume() override;

  // IBaseParameter: the lists are the sub-components', in the order video input,
  // audio input, video output; the component's own parameters stay out of them.
  STDMETHODIMP get_ParametersList(BYTE* ParametersList, LONG lLevel) override;
  STDMETHODIMP put_ParametersList(BYTE* ParametersList) override;
  STDMETHODIMP release_ParametersList(BYTE* ParametersList) override;

  // IDeviceControl
  STDMETHODIMP Open(LONG lUnit, LONG* lStatus) override;
  STDMETHODIMP Close(LONG* lStatus) override;
  STDMETHODIMP StartEncoding(LONG lMode, LONG lDuration, LONG* lStatus) override;
  STDMETHODIMP StopEncoding(LONG* lStatus) override;
  STDMETHODIMP PauseEncoding(LONG* lStatus) override;
  STDMETHODIMP ResumeEncoding(LONG* lStatus) override;

  // II2CControl: the bus on the GPIO register of window 1; fails while the board is closed.
  STDMETHODIMP I2CWrite(LONG Address, LONG Sub, BYTE Value) override;
  STDMETHODIMP I2CRead(LONG Address, LONG Sub, BYTE* pValue) override;
  STDMETHODIMP I2CReadBlock(LONG Address, LONG Sub, BYTE* pData, LONG Size) override;
  STDMETHODIMP I2CWriteBlock(LONG Address, LONG Sub, BYTE* pData, LONG Size) override;

  // IGPIOControl: the lines are driven through the I2C bus only.
  STDMETHODIMP ConfigureGPIO(DWORD, DWORD) override { return S_OK; }
  STDMETHODIMP SetGPIO(DWORD, DWORD) override { return S_OK; }
  STDMETHODIMP ReadGPIO(DWORD, DWORD*) override { return S_OK; }
  STDMETHODIMP SetGPIOfast(DWORD, DWORD) override { return S_OK; }

  // IMemoryControl: a 32-bit word of register window dwBank (0 to 2) of an open board.
  STDMETHODIMP MemoryRead(DWORD dwBank, DWORD dwAddress, DWORD* pdwValue) override;
  STDMETHODIMP MemoryWrite(DWORD dwBank, DWORD dwAddress, DWORD dwValue) override;

  // IAuxTime at the frame rate of the current video standard over the frames captured;
  // the counter cannot be set.
  STDMETHODIMP put_TimeCode(LONGLONG newVal) override;
  STDMETHODIMP put_Milliseconds(LONGLONG newVal) override;
  STDMETHODIMP put_FrameNumber(LONGLONG newVal) override;

  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid);

 protected:
  // Board open and close (board_open.cpp), under both component mutexes.
  HRESULT OpenDevice();
  HRESULT CloseDevice();
  bool DeviceOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }
  volatile ULONG* Register(int window, DWORD offset) const;
  void WriteRegister(int window, DWORD offset, ULONG value);
  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize);

  // Capture control and buffer requests of the capture thread.
  HRESULT ArmCaptureChannels();
  HRESULT StartCapture();
  HRESULT StopCapture();
  HRESULT TakeVideoBuffer(BufferDescriptor** descriptor);
  HRESULT ReturnVideoBuffer();

  // The capture thread (capture_thread.cpp): runs until the exit event is set,
  // or ends at once when a pool cannot be activated.
  void EncodingThread();
  // The next filled frame as a packet pointing into the driver's buffer, and the
  // frames waiting behind it (1 when none was taken).
  HRESULT GetVideoPacket(IStreamPacket** packet, LONG* waiting);
  // Releases the thread's reference and gives the frame's buffer back.
  void ReleaseVideoPacket(IStreamPacket* packet);
  void ResetCounters();
  // Waits until the capture thread has ended; a thread still running after
  // the report interval is reported and waited for further.
  void EndCaptureThread();

  // Audio capture (audio_capture.cpp holds the per-channel work): converts channel 0 of
  // up to four descriptors; the others go back unread. The last return's result. Under the
  // sound path's lock.
  HRESULT ProcessAudioBuffers();
  // The references left; 0 for null.
  static ULONG ReleasePacketReference(IStreamPacket* packet);
  boardctl::AudioGains Gains() const;

  HANDLE m_hDevice;
  volatile ULONG* m_pRegisters[3];
  volatile ULONG* m_pI2CRegister;
  volatile ULONG* m_pInterruptControl;
  LONG m_lBoardType;
  PreciseTimer m_Timer;
  I2cBus m_I2CBus{m_Timer};
  IStreamPacketAllocator* VideoPacketAllocator;
  IStreamPacketAllocator* AudioPacketAllocator;
  LONG m_lCaptureSize[2];
  BufferDescriptor m_VideoDescriptor;
  BufferDescriptor m_AudioDescriptor;
  LONGLONG m_llFrameCounter;
  boardctl::DropsAhead m_DropsAhead;
  // The run's periods: opened at the start request, closed at the stop request.
  boardctl::RunEnd m_RunEnd;
  IUnknown* m_pVideoInput;
  IUnknown* m_pVideoOutput;
  IUnknown* m_pAudioInput;
  HANDLE m_hCaptureThread;
  // How long the capture thread may take to end before it is reported; tests shorten it.
  DWORD m_dwCaptureReportMs = boardctl::kCaptureThreadReportMs;
  HANDLE m_hExitEvent;
  HANDLE m_hNotifyEvent;
  LONG m_VideoSettings[9];
  LONG m_lVolumeLeft;
  LONG m_lVolumeRight;
  IKalemReferenceClock* m_pKR4RefClock;
  X_ENUM m_HardwareStatus;
  LONG* m_pVolumeTable;
  boardctl::AudioChannel m_AudioChannels[4];
  // Takes the sound into the channels during a run, whatever the capture thread's pass waits on.
  boardctl::SoundPath m_SoundPath;
  // True from StartEncoding until the thread's last step; the thread clears it.
  std::atomic<bool> m_bCaptureRunning{false};

 private:
  HRESULT RunRegisterStartUp();
  HRESULT CreateEvents();
  HRESULT CreateClock();
  // Each returns the result of its last creation, or hr when it created nothing.
  HRESULT CreateSubComponents(HRESULT hr);
  HRESULT CreatePools(HRESULT hr);
  HRESULT ReleaseDevice();
  void ResetRegisterPointers();
  // The audio input's sample rate, 48000 when it cannot be read.
  LONG SampleRate() const;
  // S_FALSE when the packet has no format block to fit.
  HRESULT FitVideoFormat(IStreamPacket* packet);
  HRESULT FitAudioFormat(IStreamPacket* packet);
  // Calls call with the IBaseParameter of each sub-component; the last query's result.
  template <class Call>
  HRESULT ForEachSubComponentParameters(Call call);
  static unsigned ThreadStart(void* self);
  struct CaptureRun;
  void Notification(CaptureRun& run);
  // One pass of a cycle under both mutexes: *waiting as GetVideoPacket gives it; the number of
  // the frame taken and delivered (without `deliver`, taken and held in the run's HeldFrame),
  // -1 when none was queued.
  LONGLONG CapturePass(CaptureRun& run, LONG* waiting, bool deliver = true);
  // A wait for a notification that timed out takes no frame (its notification may still come),
  // but delivers the periods the board dropped meanwhile, with their sound, under both mutexes.
  void DropsPass(CaptureRun& run);
  // The drops since the last packet delivered, as HeldFrame::DeliverDrops, in the frame count.
  boardctl::HeldFrame::Drops DeliverDrops(CaptureRun& run);
  // The sound the board has given, up to the frame count, under both mutexes (the sound path
  // takes it meanwhile).
  void DeliverSound();
  void AdvanceClock(LONGLONG start, LONGLONG stop);
  // The run's frame count becomes its periods up to `end`, the run's last, with their sound and
  // the frame the drain held.
  void EndRun(CaptureRun& run, LONGLONG end);
  boardctl::FrameRate Rate() const { return boardctl::FrameRateOfStandard(m_VideoSettings[1]); }
  boardctl::FrameRate AuxTimeRate() const override { return Rate(); }
  LONGLONG AuxTimeFrames() const override { return m_RunEnd.Periods(m_llFrameCounter); }
};
