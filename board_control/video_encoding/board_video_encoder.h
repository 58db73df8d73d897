// The video encoding component: turns the device control's 4:2:2 frames into an
// MPEG-1 or MPEG-2 video elementary stream. Each frame is held for one packet as
// the pending picture, brought to the size the encoder takes, and encoded when
// the next packet arrives; coded bytes leave on output stream 0 from the
// component's own pool, each packet timed by its first picture.
#pragma once

#include <cstdint>
#include <memory>

#include "board_control/aux_time_impl.h"
#include "board_control/stream_formats.h"
#include "board_control/time_code.h"
#include "board_control/video_encoding/chrono_for_encod.h"
#include "board_control/video_encoding/coded_size.h"
#include "board_control/video_encoding/picture_sizing.h"
#include "board_control/video_encoding/post_processing.h"
#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/device_interfaces.h"
#include "framework/host_interfaces.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "mpeg_video_encoder/mpeg_video_encoder.h"

class CVideoEncoder : public Kr4ComObjectRoot, public IBaseComponentImpl, public CAuxTimeImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CVideoEncoder)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY(IAuxTime)
  KR4_END_INTERFACE_MAP()

  // The work buffer holds one picture of up to 720 x 576 pixels (and room to spare).
  static constexpr std::size_t kWorkBufferBytes = 720 * 576 * 3;

  CVideoEncoder();
  ~CVideoEncoder();

  // IBaseComponent
  STDMETHODIMP get_Info(BSTR* pVal) override;
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  // The upstream's format made into the coded stream's; E_FAIL even when it was filled.
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION* pConnection,
                                 IStreamPacket** ppFormatPacket) override;
  STDMETHODIMP TryOutputFormat(KLM_CONNECTION*, IStreamPacket*) override { return E_FAIL; }
  // E_FAIL for a picture format larger than the work buffer.
  STDMETHODIMP NotifyFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override;
  STDMETHODIMP EndOfStream(LONG lStreamId) override;

  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT OnNotifyConnect(LONG lInputStream, IBaseComponent* pUpstream,
                          LONG lOutputStream) override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;
  HRESULT OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) override;

  // The resolution accessors, in process only.
  virtual HRESULT get_ResolutionInfo(X_ENUM_PARAMETER* pVal);
  virtual HRESULT get_Resolution(LONG* pVal);
  virtual HRESULT put_Resolution(LONG newVal);
  virtual HRESULT get_HSize(LONG* pVal);
  virtual HRESULT get_VSize(LONG* pVal);
  virtual HRESULT put_InputResolution(LONG newVal);
  virtual HRESULT get_InputHSize(LONG* pVal);
  virtual HRESULT get_InputVSize(LONG* pVal);
  virtual HRESULT put_OutputResolution(LONG newVal) { return put_Resolution(newVal); }
  virtual HRESULT get_OutputHSize(LONG* pVal) { return get_HSize(pVal); }
  virtual HRESULT get_OutputVSize(LONG* pVal) { return get_VSize(pVal); }

  // IAuxTime at the picture rate of the detected standard, milliseconds rounded; the
  // frame number is the count of coded packets delivered.
  STDMETHODIMP FramesToMilliseconds(LONGLONG frames, LONGLONG* ms) override;
  STDMETHODIMP MillisecondsToFrames(LONGLONG ms, LONGLONG* frames) override;
  STDMETHODIMP put_TimeCode(LONGLONG) override { return S_OK; }
  STDMETHODIMP put_Milliseconds(LONGLONG) override { return S_OK; }
  STDMETHODIMP put_FrameNumber(LONGLONG) override { return S_OK; }

 protected:
  // One call into the encoder: a picture, a repeat of the last, or a drain step.
  struct CodedStep {
    const std::uint8_t* picture = nullptr;
    bool repeat = false;
    bool last = false;
    bool syncPoint = false;
  };

  boardctl::PictureSize CodedSize() const;
  bool FirstInputConnection(KLM_CONNECTION* connection) const;
  // The upstream's format packet for a connection, or null.
  IStreamPacket* UpstreamFormat(const KLM_CONNECTION& connection);
  // The upstream format's picture size into the non-null arguments.
  HRESULT InputFormatSize(LONG* width, LONG* height);
  // Asks the upstream for full-size pictures of the current standard.
  void ProposeFullSize(const KLM_CONNECTION& connection, IStreamPacket* format);
  HRESULT Renegotiate(bool detectStandard);
  void ApplyUpstreamFormat(IStreamPacket* format);
  HRESULT OpenEncoder(float pictureRate);
  void SetPictureOffsets();
  // Encodes one step into a pool packet and delivers what was written; the
  // GetPacket or Deliver result, S_FALSE when the pool had no packet.
  HRESULT EncodeStep(const CodedStep& step, std::int64_t time90, std::int64_t period90, bool* ran);
  // Encodes the pending picture or repeat at its time (the stream's last at the stop).
  HRESULT EncodePending(bool last, std::int64_t time90, std::int64_t period90, bool* ran);
  HRESULT DeliverCoded(IStreamPacket* packet, const std::uint8_t* bytes, std::int32_t count,
                       std::int64_t encoderTime, std::int64_t period90, bool syncPoint);
  // Copies a new picture into the work buffer at the size the encoder takes; false
  // for a picture without a format, larger than the work buffer or than its data.
  bool StorePicture(IStreamPacket* packet, const std::uint8_t* data);
  void SetPendingSize(boardctl::PictureSize size);
  // The size pictures are delivered to the encoder at, for this coded size.
  boardctl::PictureSize DeliveredSize(boardctl::PictureSize coded) const;
  boardctl::FrameRate Rate() const;
  boardctl::FrameRate AuxTimeRate() const override { return Rate(); }
  LONGLONG AuxTimeFrames() const override { return m_llOutputPictures; }

  X_ENUM m_Encoder;
  X_ENUM m_OutputResolution;
  X_ENUM m_PreFilter;
  X_ENUM m_BitrateControl;
  X_INT m_Bitrate;
  X_INT m_MaxBitrate;
  X_INT m_GopSize;
  X_INT m_RefPictureDistance;
  X_INT m_SequenceHeaderDistance;
  X_BOOL m_ClosedGop;
  X_INT m_EncodedImageDistance;
  X_ENUM m_SkipOrDrop;
  X_BOOL m_UseLogoInsertion;
  X_ENUM m_InputResolution;
  X_ENUM m_AspectRatio;
  X_ENUM m_VideoStandard;

  venc::MpegVideoEncoder* m_pMpegEncoder = nullptr;
  std::unique_ptr<std::uint8_t[]> m_pWorkBuffer;
  bool m_bPending = false;
  // What is pending is a repeat of the stored picture, not the picture itself.
  bool m_bPendingRepeat = false;
  std::int32_t m_lPendingWidth = 720;
  std::int32_t m_lPendingHeight = 576;
  // The pending picture's own time (90 kHz): the start of its frame.
  std::int64_t m_llPendingTime90 = 0;
  boardctl::VideoFormatBlock m_StoredFormat{};
  LONGLONG m_llInputFrames = 0;
  LONGLONG m_llOutputPictures = 0;
  // The packets this encoder's pool holds, and their size.
  static constexpr LONG kPoolPackets = 4;
  static constexpr LONG kPoolPacketBytes = 524288;
  IStreamPacketAllocator* m_pPool = nullptr;
  boardctl::PictureSizer m_Sizer;
  ChronoForEncod m_Chrono;
  boardctl::PostProcessingBinding m_PostProcessing;
  std::uint8_t m_bDrained = 0;

  // The encoder's choices at open: the coded size it was opened with and the size it
  // asked pictures to be delivered at (adaptive size).
  boardctl::PictureSize m_OpenedSize;
  boardctl::PictureSize m_AdaptiveSize;
  // The time (90 kHz) of the next coded picture in coding order; -1 before the first.
  std::int64_t m_llNextPictureTime90 = -1;

  // What the encoder is opened with for its adaptive size: the timing object and the
  // size choice (0: from the presets).
  venc::LimitedChrono* m_pTiming = &m_Chrono;
  std::uint8_t m_ForcedSizeChoice = 0;
};
