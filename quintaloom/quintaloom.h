// The MPEG-4 encoder component: the end of a capture chain that feeds raw video (input 0,
// board pictures) and 16-bit stereo PCM (input 1) into the MPEG-4 engine, which writes an MP4
// file, streams over RTP, or both. After each start it waits for the formats of its inputs,
// configures and starts the engine, then converts and pushes every packet with millisecond
// times on a base that closes gaps. It also answers IMindlessFileWriter (the file-name
// pattern and the file's length) and IAuxTime (its frame count as time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/object.h"
#include "framework/aux_time.h"
#include "framework/base_component_impl.h"
#include "framework/device_interfaces.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "framework/x_text.h"
#include "quintaloom/internal/audio_feed.h"
#include "quintaloom/internal/engine_calls.h"
#include "quintaloom/internal/engine_settings.h"
#include "quintaloom/internal/frame_conversion.h"
#include "quintaloom/internal/time_base.h"

class Quintaloom : public Kr4ComObjectRoot,
                   public IBaseComponentImpl,
                   public Kr4DispatchImpl<IMindlessFileWriter>,
                   public CAuxTimeThroughFrames {
 public:
  KR4_BEGIN_INTERFACE_MAP(Quintaloom)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY(IMindlessFileWriter)
  KR4_INTERFACE_ENTRY(IAuxTime)
  KR4_END_INTERFACE_MAP()

  static constexpr size_t kVideoFormatBytes = 112;
  static constexpr size_t kAudioFormatBytes = 20;

  Quintaloom();
  ~Quintaloom();

  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP EndOfStream(LONG lStreamId) override;
  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT OnNotifyConnect(LONG lInputStream, IBaseComponent* pUpstream,
                          LONG lOutputStream) override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;
  HRESULT OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) override;

  // The picture size, by "Output Resolution", the line standard and "Aspect Ratio".
  HRESULT get_OutputResolution(LONG* pVal);
  HRESULT put_OutputResolution(LONG newVal);
  HRESULT get_OutputWidth(LONG* pVal);
  HRESULT get_OutputHeight(LONG* pVal);
  HRESULT put_InputResolution(LONG newVal);
  // The upstream picture size (720 x 576 when it gives no format); E_FAIL without an input.
  HRESULT get_InputWidth(LONG* pVal);
  HRESULT get_InputHeight(LONG* pVal);

  // IMindlessFileWriter
  STDMETHODIMP get_filename(BSTR* pVal) override;
  STDMETHODIMP put_filename(BSTR newVal) override;
  STDMETHODIMP get_Length(LONGLONG* pVal) override;
  STDMETHODIMP get_Position(LONGLONG* pVal) override;
  STDMETHODIMP put_Position(LONGLONG newVal) override;

  // IAuxTime, at the rate of the line standard; the put methods change nothing.
  STDMETHODIMP FramesToMilliseconds(LONGLONG frames, LONGLONG* ms) override;
  STDMETHODIMP MillisecondsToFrames(LONGLONG ms, LONGLONG* frames) override;
  STDMETHODIMP FramesToTimeCode(LONGLONG frames, LONGLONG* timeCode) override;
  STDMETHODIMP TimeCodeToFrames(LONGLONG timeCode, LONGLONG* frames) override;
  STDMETHODIMP put_TimeCode(LONGLONG) override { return S_OK; }
  STDMETHODIMP put_Milliseconds(LONGLONG) override { return S_OK; }
  STDMETHODIMP put_FrameNumber(LONGLONG) override { return S_OK; }

  // The engine's entry points; tests put a recording engine in their place before a start.
  void UseEngine(const quint::EngineCalls& calls) { m_Calls = &calls; }
  long LineStandard() const { return m_lLineStandard; }
  float FrameRate() const { return m_fFrameRate; }

 private:
  LONGLONG AuxTimeFrames() const override { return m_llFrameCount; }
  void CreateParameters();
  void ReplaceResolutionLists();
  quint::EncoderSettings Settings();
  // Frame rate and line standard from a video packet's time and media-time spans.
  void DetectStandard(IStreamPacket* packet);
  IStreamPacket* UpstreamFormat(LONG outputStream, IBaseComponent* upstream);
  // The first input connection, when it has an upstream component.
  bool FirstInput(KLM_CONNECTION* connection);
  // Why the connections cannot feed what "Streams" asks for, or "".
  std::string MissingInput();
  // Writes the output size into the upstream's format and asks for it.
  void ProposeOutputSize(LONG outputStream, IBaseComponent* upstream, IStreamPacket* format);
  HRESULT Renegotiate();
  void Configure();
  struct PictureTimes {
    LONGLONG start, stop, mediaStart, mediaStop;
  };
  // The formats come with the first packet of each stream, which is then encoded too.
  void LearnFormat(LONG streamId, IStreamPacket* packet);
  void VideoPacket(const PictureTimes& times, const BYTE* data, LONG length);
  // Pushes the picture in the planar frame, unless the image distance leaves it out.
  void PushPicture(const PictureTimes& times);
  // Stamps a picture's times and counts its frames: its time in milliseconds when it is to be
  // pushed, none when the image distance leaves it out.
  std::optional<int32_t> StampPicture(const PictureTimes& times);
  void PushPictureAt(int32_t ms);
  void AudioPacket(LONGLONG start, LONGLONG stop, const BYTE* data, LONG length);
  // Keeps a copy of sound that came before the engine could start, the latest kAudioBufferBytes.
  void HoldSound(LONGLONG start, LONGLONG stop, const BYTE* data, LONG length);
  void PushSound(LONGLONG start, LONGLONG stop, const BYTE* data, LONG length);
  void Poll();
  // A start, run or stop of the engine that failed fails the component's run once, with the
  // engine's reason: for its file, the file's name and the system's reason.
  void EngineFailed(const char* step, int32_t code);
  quint::FrameSize InputSize() const;
  quint::FrameSize OutputFrameSize();
  HRESULT UpstreamSize(LONG* pVal, LONG fallback, size_t at);
  // A warning or error in the event log and the debugger output.
  void Report(LONG type, const std::string& text);

  const quint::EngineCalls* m_Calls = &quint::kMabEngine;
  MAB_Handle m_hEngine = nullptr;
  quint::FrameConverter m_Converter;
  std::unique_ptr<std::uint8_t[]> m_Planar;
  std::unique_ptr<std::int16_t[]> m_Audio;
  quint::AudioResampler m_Resampler;
  BYTE m_VideoFormat[kVideoFormatBytes] = {};
  BYTE m_AudioFormat[kAudioFormatBytes] = {};
  float m_fFrameRate = 25.0f;
  long m_lLineStandard = 0;
  bool m_bVideoFormatKnown = false;
  bool m_bAudioFormatKnown = false;
  bool m_bConfigured = false;
  // A configuration that was refused is not tried again before the next start.
  bool m_bRefused = false;
  bool m_bDropReported = false;
  bool m_bFailureReported = false;
  std::string m_OutputName;  // the file of the running configuration, when it saves one
  quint::StreamTimeBase m_VideoTime, m_AudioTime;
  // The start of the run's first packet on either stream: both streams' times count from it.
  LONGLONG m_llRunOrigin = -1;
  // The picture converted before the engine could start (its sound had not come yet): it is
  // pushed first once the engine runs.
  std::optional<PictureTimes> m_HeldPicture;
  // The time of the last picture pushed again for the dropped periods of a packet without data:
  // pushed only if no picture follows (at the stop), so that the file lasts the run; a picture
  // that follows ends the last one's time by its own, and a repeat would only cost its coding.
  std::optional<int32_t> m_HeldRepeat;
  // Sound that came before its pictures' format, so before the engine could start: pushed after
  // the held picture, so that the run's first sound is not lost.
  struct HeldSound {
    LONGLONG start, stop;
    std::vector<BYTE> data;
  };
  std::deque<HeldSound> m_HeldSound;
  size_t m_HeldSoundBytes = 0;
  LONG m_lLastPushedMedia = -1;
  LONGLONG m_llFrameCount = 0;
  LONG m_lFileCounter = 0;
  LONGLONG m_llLength = 0;
  MAB_Status m_Status{};

  X_ENUM m_Streams;
  X_INT m_KeyFramePeriod;
  X_INT m_BFramePeriod;
  X_ENUM m_OutputResolution;
  X_ENUM m_AspectRatio;
  X_ENUM m_SpatialFilter;
  X_INT m_VideoBitrate;
  X_INT m_MaxVideoBitrate;
  X_INT m_VideoMaxQuantizer;
  X_INT m_AudioBitrate;
  X_ENUM m_AudioSampleRate;
  X_ENUM m_RateControl;
  X_BOOL m_QuarterPixel;
  X_INT m_Length;
  X_INT m_LengthInMB;
  X_INT m_Position;
  X_TEXT m_Path;
  X_TEXT m_LastUsedPath;
  X_BOOL m_ProgressiveDownload;
  X_BOOL m_Compatibility;
  X_INT m_ImageDistance;
  X_ENUM m_SkipOrDrop;
  X_BOOL m_Deinterlace;
  X_BOOL m_MagnifyGlass;
  X_BOOL m_SaveToFile;
  X_BOOL m_FileHinted;
  X_BOOL m_EnableBroadcast;
  X_TEXT m_IpAddress;
  X_INT m_IpPort;
  X_TEXT m_SessionName;
  X_INT m_MulticastTtl;
  X_INT m_MaxPacketSize;
  X_BOOL m_RtcpFeedback;
  X_ENUM m_InputResolution;
};
