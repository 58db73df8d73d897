// The video encoding component's life, parameters, formats and upstream
// negotiation, resolution accessors and time conversions.
#include "board_control/video_encoding/board_video_encoder.h"

#include "board_control/video_encoding/format_block.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "com/activation.h"
#include "framework/class_ids.h"
#include "framework/klm_enums.h"
#include "framework/scoped_bstr.h"

namespace {

using boardctl::ReadFormat;
using boardctl::VideoFormatOf;

std::u16string TextOf(X_ENUM& parameter) {
  CScopedBstr text;
  parameter.get_Text(&text);
  return text ? std::u16string(text) : std::u16string();
}

HRESULT Hand(LONG* out, LONG value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

CVideoEncoder::CVideoEncoder()
    : m_Encoder(Self(), u"Encoder", nullptr, VEN_MPEG2, VEN_MPEG2,
                {{VEN_MPEG2_422, u"MPEG2 4:2:2"},
                 {VEN_MPEG2, u"MPEG2"},
                 {VEN_MPEG1, u"MPEG1"},
                 {VEN_DVD, u"DVD"},
                 {VEN_SVCD, u"SVCD"},
                 {VEN_XVCD, u"XVCD"},
                 {VEN_VCD, u"VCD"}}),
      m_OutputResolution(Self(), u"Output Resolution", nullptr, 0, 0,
                         {{0, u"FD1 (720)"},
                          {5, u"FD1 (704)"},
                          {1, u"2/3 D1"},
                          {2, u"HD1"},
                          {3, u"SIF"},
                          {4, u"QSIF"}}),
      m_PreFilter(Self(), u"PreFilter", nullptr, 0, 0,
                  {{0, u"None"},
                   {1, u"Light"},
                   {2, u"Medium Light"},
                   {3, u"Medium"},
                   {4, u"Medium Strong"},
                   {5, u"Strong"}}),
      m_BitrateControl(Self(), u"Bitrate Control", nullptr, BCT_VBR, BCT_VBR,
                       {{BCT_VBR, u"Variable"}, {BCT_CBR, u"Constant"}}),
      m_Bitrate(Self(), u"Bitrate", u"Kbps", 5000000, 5000000, 100000, 50000000, 400),
      m_MaxBitrate(Self(), u"Max Bitrate", u"Kbps", 8500000, 8500000, 200000, 15000000, 400),
      m_GopSize(Self(), u"GOP Size", nullptr, 15, 15, 1, 30),
      m_RefPictureDistance(Self(), u"RefPicture Distance", nullptr, 3, 3, 0, 5),
      m_SequenceHeaderDistance(Self(), u"Sequence Header Distance", nullptr, 1, 1, 0, 3000),
      m_ClosedGop(Self(), u"Closed GOP Flag", 0, 0),
      m_EncodedImageDistance(Self(), u"Encoded Image Distance", nullptr, 1, 1, 1, 10),
      m_SkipOrDrop(Self(), u"Skip Or Drop", nullptr, SOD_ENCODE_SKIPPED_IMAGE,
                   SOD_ENCODE_SKIPPED_IMAGE,
                   {{SOD_ENCODE_SKIPPED_IMAGE, u"Encode Skipped"}, {SOD_DROP_IMAGE, u"Drop"}}),
      m_UseLogoInsertion(Self(), u"Use Logo Insertion", 0, 0),
      m_InputResolution(Self(), u"Input Resolution", nullptr, IRN_ADAPTIVE, IRN_ADAPTIVE,
                        {{IRN_ADAPTIVE, u"Adaptive"}}),
      m_AspectRatio(Self(), u"Aspect Ratio", nullptr, ASR_RECT_4x3, ASR_RECT_4x3,
                    {{ASR_RECT_4x3, u"4:3"}, {ASR_SQUARE, u"Square"}}),
      m_VideoStandard(Self(), u"Video Standard", nullptr, STD_PAL, STD_PAL,
                      {{STD_PAL, u"PAL"}, {STD_NTSC, u"NTSC"}}),
      m_pWorkBuffer(new std::uint8_t[kWorkBufferBytes]) {
  DeclareStreams({0}, {0});
  m_AspectRatio.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  // The list holds addresses of members, in this order. Input Resolution, Aspect Ratio and Video
  // Standard are left out of it.
  for (X_PARAMETER* parameter : std::initializer_list<X_PARAMETER*>{
           &m_Encoder, &m_OutputResolution, &m_PreFilter, &m_BitrateControl, &m_Bitrate,
           &m_MaxBitrate, &m_GopSize, &m_RefPictureDistance, &m_SequenceHeaderDistance,
           &m_ClosedGop, &m_EncodedImageDistance, &m_SkipOrDrop, &m_UseLogoInsertion})
    m_Parameters.AddTail(parameter);
}

CVideoEncoder::~CVideoEncoder() {
  // The list is emptied first because it points at members that are destroyed before the base
  // class. The pool is still held here only when UnInitialize has not run since the last
  // Initialize, as that call sets the pointer to null.
  m_Parameters.RemoveAll();
  if (m_pMpegEncoder) venc::DestroyMpegVideoEncoder(&m_pMpegEncoder);
  if (m_pPool) m_pPool->Release();
}

STDMETHODIMP CVideoEncoder::get_Info(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CScopedBstr name;
  get_Name(&name);
  const std::u16string text = (name ? std::u16string(name) : std::u16string()) + u"\r\n\t" +
                              TextOf(m_Encoder) + u", " + TextOf(m_OutputResolution) + u", " +
                              Widen(std::to_string(LONG(m_Bitrate))) + u" Kbps, " +
                              TextOf(m_BitrateControl);
  *pVal = SysAllocString(text.c_str());
  return S_OK;
}

STDMETHODIMP CVideoEncoder::Initialize(IXmlEntry* pSection) {
  IBaseComponentImpl::Initialize(pSection);
  put_InputResolution(m_InputResolution);
  // Stores the value it already has; the point is the Renegotiate behind it, which reads the
  // standard from a connected upstream and proposes full-size pictures.
  put_OutputResolution(m_OutputResolution);
  if (!m_pPool)
    CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IStreamPacketAllocator, reinterpret_cast<void**>(&m_pPool));
  if (!m_pPool) {
    DebugMessage("VideoPacketAllocator == NULL\n");
    return E_FAIL;
  }
  // Four packets of 524288 bytes, 2 MiB in all. On failure the pool pointer is kept, and
  // UnInitialize or the destructor releases it.
  if (m_pPool->Activate(kPoolPackets, kPoolPacketBytes) != S_OK) {
    DebugMessage("VideoPacketAllocator FAILED\n");
    return E_FAIL;
  }
  // Bind releases an old binding itself; this call matters when logo insertion is now off and a
  // binding is left from an earlier Initialize.
  m_PostProcessing.Release();
  if (m_UseLogoInsertion) m_PostProcessing.Bind();
  return S_OK;
}

STDMETHODIMP CVideoEncoder::ReInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  IBaseComponentImpl::ReInitialize(pSection);
  put_InputResolution(m_InputResolution);
  put_OutputResolution(m_OutputResolution);
  return S_OK;
}

STDMETHODIMP CVideoEncoder::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  if (m_pPool) m_pPool->Inactivate();
  m_PostProcessing.Release();
  IBaseComponentImpl::UnInitialize(pSection);
  if (m_pPool) m_pPool->Release();
  // Null keeps the destructor from releasing the pool a second time and makes the next Initialize
  // create a new one.
  m_pPool = nullptr;
  return S_OK;
}

STDMETHODIMP CVideoEncoder::EndOfStream(LONG) {
  CMutexLock lock(m_Mutex1);
  return S_OK;
}

// Edits the upstream's own format packet in place and passes it on, reference included, so fields
// not set below keep the upstream's values. The caller releases the packet.
STDMETHODIMP CVideoEncoder::QueryOutputFormat(KLM_CONNECTION* pConnection,
                                              IStreamPacket** ppFormatPacket) {
  if (!pConnection || !ppFormatPacket) return E_FAIL;
  if (pConnection->lOutputStreamId != 0) {
    *ppFormatPacket = nullptr;
    return E_FAIL;
  }
  KLM_CONNECTION input;
  if (!FirstInputConnection(&input)) return E_FAIL;
  IStreamPacket* packet = UpstreamFormat(input);
  BYTE* format = VideoFormatOf(packet);
  if (!format) {
    if (packet) packet->Release();
    return E_FAIL;
  }
  const boardctl::PictureSize coded = CodedSize();
  const bool constant = LONG(m_BitrateControl) == BCT_CBR;
  boardctl::VideoFormatBlock block = ReadFormat(format);
  block.source = block.target = {0, 0, coded.width, coded.height};
  block.bitRate = uint32_t(LONG(m_Bitrate));
  // This field carries the peak rate: the bitrate again for constant control, the Max Bitrate
  // parameter for variable.
  block.bitErrorRate = uint32_t(constant ? LONG(m_Bitrate) : LONG(m_MaxBitrate));
  block.avgTimePerFrame = 0;
  block.interlaceFlags = block.copyProtectFlags = 0;
  // Fixed at 4:3, here and in the pels fields below; the Aspect Ratio parameter affects the block
  // only through the coded width.
  block.pictAspectRatioX = 4;
  block.pictAspectRatioY = 3;
  block.bitmap.width = coded.width;
  block.bitmap.height = coded.height;
  block.bitmap.planes = 1;
  block.bitmap.bitCount = 16;
  block.bitmap.compression = uint32_t(LONG(m_Encoder));
  block.bitmap.sizeImage = 0;
  block.bitmap.xPelsPerMeter = 4;
  block.bitmap.yPelsPerMeter = 3;
  block.bitmap.clrUsed = block.bitmap.clrImportant = 0;
  std::memcpy(format, &block, sizeof block);
  packet->put_OriginalStreamId(0);
  *ppFormatPacket = packet;
  return E_FAIL;  // callers go by the packet
}

STDMETHODIMP CVideoEncoder::NotifyFormat(KLM_CONNECTION*, IStreamPacket* pFormatPacket) {
  const BYTE* format = VideoFormatOf(pFormatPacket);
  if (!format) return S_OK;
  const boardctl::VideoFormatBlock block = ReadFormat(format);
  // Two bytes a pixel, as 4:2:2 needs; abs covers a negative height, which marks a top-down
  // bitmap. 720 x 576 takes 829440 of the buffer's 1244160 bytes, while 1920 x 1080 would take
  // 4147200 and is refused.
  const size_t bytes =
      size_t(std::abs(block.bitmap.width)) * size_t(std::abs(block.bitmap.height)) * 2;
  if (bytes > kWorkBufferBytes) {
    DebugMessage("picture of %d x %d is larger than the work buffer\n", int(block.bitmap.width),
                 int(block.bitmap.height));
    return E_FAIL;
  }
  return S_OK;
}

boardctl::PictureSize CVideoEncoder::CodedSize() const {
  return boardctl::CodedSize(LONG(m_OutputResolution), LONG(m_AspectRatio), LONG(m_VideoStandard));
}

// Kept as a fraction so that the NTSC rate, 30000/1001, stays exact in the integer time
// conversions.
boardctl::FrameRate CVideoEncoder::Rate() const {
  return boardctl::IsNtsc(LONG(m_VideoStandard)) ? boardctl::FrameRate{30000, 1001}
                                                 : boardctl::FrameRate{25, 1};
}

// The caller owns the packet returned. The result code is ignored because a component may fill the
// packet and still return E_FAIL, as QueryOutputFormat above does.
IStreamPacket* CVideoEncoder::UpstreamFormat(const KLM_CONNECTION& connection) {
  if (!connection.pComponent) return nullptr;
  KLM_CONNECTION asked = connection;
  IStreamPacket* packet = nullptr;
  connection.pComponent->QueryOutputFormat(&asked, &packet);
  return packet;
}

// Needs a non-null packet, which both callers check. The spans start at zero, so if no times are
// written the media span is 0 and the standard becomes PAL. A span of 400000 over one media unit
// gives PAL, 333667 gives NTSC.
void CVideoEncoder::ApplyUpstreamFormat(IStreamPacket* format) {
  LONGLONG start = 0, stop = 0, mediaStart = 0, mediaStop = 0;
  format->get_Time(&start, &stop);
  format->get_MediaTime(&mediaStart, &mediaStop);
  m_VideoStandard = boardctl::StandardOfSpans(stop - start, mediaStop - mediaStart);
}

// Takes over the caller's reference and releases it at the end, so the packet must not be used
// afterwards. The standard must be up to date before the call, since it picks 480 or 576 lines.
void CVideoEncoder::ProposeFullSize(const KLM_CONNECTION& connection, IStreamPacket* format) {
  if (BYTE* bytes = VideoFormatOf(format)) {
    boardctl::VideoFormatBlock block = ReadFormat(bytes);
    block.bitmap.width = 720;
    block.bitmap.height = boardctl::IsNtsc(LONG(m_VideoStandard)) ? 480 : 576;
    std::memcpy(bytes, &block, sizeof block);
  }
  // Same stream ids, but with this component as the peer, because the upstream is the one being
  // asked. Its pointer is known to be non-null: UpstreamFormat gives no packet without one.
  KLM_CONNECTION proposal = {connection.lOutputStreamId, Self(), connection.lInputStreamId};
  connection.pComponent->TryOutputFormat(&proposal, format);
  format->Release();
}

bool CVideoEncoder::FirstInputConnection(KLM_CONNECTION* connection) const {
  if (m_InputConnections.IsEmpty()) return false;
  POSITION position = m_InputConnections.GetHeadPosition();
  *connection = m_InputConnections.GetNext(position);
  return true;
}

// Having no connection or no upstream format counts as success, so a parameter can be set before
// anything is connected. The standard is read first because the proposed height depends on it.
HRESULT CVideoEncoder::Renegotiate(bool detectStandard) {
  KLM_CONNECTION connection;
  if (!FirstInputConnection(&connection)) return S_OK;
  IStreamPacket* format = UpstreamFormat(connection);
  if (!format) return S_OK;
  if (detectStandard) ApplyUpstreamFormat(format);
  ProposeFullSize(connection, format);
  return S_OK;
}

// Uses the arguments instead of the connection list, so it does not depend on the new connection
// being listed yet. An upstream without a format does not fail the connection.
HRESULT CVideoEncoder::OnNotifyConnect(LONG lInputStream, IBaseComponent* pUpstream,
                                       LONG lOutputStream) {
  const KLM_CONNECTION connection = {lOutputStream, pUpstream, lInputStream};
  IStreamPacket* format = UpstreamFormat(connection);
  if (!format) return S_OK;
  ApplyUpstreamFormat(format);
  ProposeFullSize(connection, format);
  return S_OK;
}

HRESULT CVideoEncoder::OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) {
  const HRESULT hr = IBaseComponentImpl::OnParameterChanged(pOwn, pGiven);
  if (FAILED(hr)) return hr;
  const std::u16string name =
      pOwn->get_Name() ? std::u16string(pOwn->get_Name()) : std::u16string();
  // The names must match those given in the constructor. The setter's result is dropped, so the
  // base class result is what the caller sees.
  if (name == u"Output Resolution") put_OutputResolution(pOwn->get_Value());
  else if (name == u"Input Resolution") put_InputResolution(pOwn->get_Value());
  return hr;
}

// Resolution accessors

HRESULT CVideoEncoder::get_ResolutionInfo(X_ENUM_PARAMETER* pVal) {
  if (pVal) m_OutputResolution.CopyTo(pVal);
  return S_OK;
}

HRESULT CVideoEncoder::get_Resolution(LONG* pVal) { return Hand(pVal, m_OutputResolution); }

HRESULT CVideoEncoder::put_Resolution(LONG newVal) {
  m_OutputResolution = newVal;
  return Renegotiate(true);
}

HRESULT CVideoEncoder::get_HSize(LONG* pVal) { return Hand(pVal, CodedSize().width); }

HRESULT CVideoEncoder::get_VSize(LONG* pVal) { return Hand(pVal, CodedSize().height); }

HRESULT CVideoEncoder::put_InputResolution(LONG newVal) {
  m_InputResolution = newVal;
  return S_OK;
}

// 720 stands when nothing is connected or the upstream gives no usable format; otherwise
// InputFormatSize overwrites it.
HRESULT CVideoEncoder::get_InputHSize(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 720;
  return InputFormatSize(pVal, nullptr);
}

HRESULT CVideoEncoder::get_InputVSize(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 576;
  return InputFormatSize(nullptr, pVal);
}

HRESULT CVideoEncoder::InputFormatSize(LONG* width, LONG* height) {
  KLM_CONNECTION connection;
  if (!FirstInputConnection(&connection)) return S_OK;
  if (!connection.pComponent) return E_FAIL;
  IStreamPacket* format = UpstreamFormat(connection);
  if (const BYTE* bytes = VideoFormatOf(format)) {
    const boardctl::VideoFormatBlock block = ReadFormat(bytes);
    if (width) *width = block.bitmap.width;
    if (height) *height = block.bitmap.height;
  }
  // Released only now because bytes points into the packet; this also covers a packet without a
  // usable format.
  if (format) format->Release();
  return S_OK;
}

// IAuxTime

STDMETHODIMP CVideoEncoder::FramesToMilliseconds(LONGLONG frames, LONGLONG* ms) {
  if (!ms) return E_POINTER;
  // Adding half the divisor rounds to the nearest millisecond. Two NTSC frames: 2 * 1000 * 1001 +
  // 15000 = 2017000, over 30000 gives 67, where plain division would give 66.
  const boardctl::FrameRate rate = Rate();
  *ms = (frames * 1000 * rate.d + rate.n / 2) / rate.n;
  return S_OK;
}

STDMETHODIMP CVideoEncoder::MillisecondsToFrames(LONGLONG ms, LONGLONG* frames) {
  if (!frames) return E_POINTER;
  // The rate division is rounded but the final one by 1000 cuts off, so only whole frames count.
  // At 25 Hz, 80 ms gives 2000 / 1000 = 2 and 79 ms gives 1975 / 1000 = 1.
  const boardctl::FrameRate rate = Rate();
  *frames = ((ms * rate.n + rate.d / 2) / rate.d) / 1000;
  return S_OK;
}
