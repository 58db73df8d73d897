// The video encoding component's run: opening the encoder at start, one picture
// per packet, the drain at stop, and the delivery of coded packets.
#include <cstring>

#include "board_control/video_encoding/board_video_encoder.h"
#include "board_control/video_encoding/format_block.h"
#include "framework/klm_enums.h"
#include "media_files/board_layout.h"

namespace {

constexpr LONG kMpeg2Bit = 0x1000;
constexpr std::int64_t kStopPeriod90 = 3600;
// Fixed quantisers of I, P and B pictures, ended by a 0.
constexpr std::int32_t kFixedQuantisers[] = {1, 2, 3, 0};
// Scene cuts are the caller's to give, and no parameter asks the encoder to look for them.
constexpr bool kSceneChangeDetection = false;

bool IsAnyOf(LONG value, std::initializer_list<LONG> values) {
  for (LONG v : values)
    if (v == value) return true;
  return false;
}

}  // namespace

void CVideoEncoder::SetPendingSize(boardctl::PictureSize size) {
  m_lPendingWidth = size.width;
  m_lPendingHeight = size.height;
}

void CVideoEncoder::SetPictureOffsets() {
  const boardctl::PictureOffsets offsets = boardctl::OffsetsOf(m_lPendingWidth, CodedSize().width);
  m_pMpegEncoder->SetLumaOffset(offsets.luma);
  m_pMpegEncoder->SetChromaOffset(offsets.chroma);
}

boardctl::PictureSize CVideoEncoder::DeliveredSize(boardctl::PictureSize coded) const {
  const bool asOpened = coded.width == m_OpenedSize.width && coded.height == m_OpenedSize.height;
  return asOpened ? m_AdaptiveSize : coded;
}

HRESULT CVideoEncoder::OnStart() {
  m_llInputFrames = 0;
  m_llOutputPictures = 0;
  m_llNextPictureTime90 = -1;
  m_bDrained = 0;
  KLM_CONNECTION input;
  if (!FirstInputConnection(&input)) return E_FAIL;
  if (m_pMpegEncoder) return S_OK;
  if (!venc::CreateMpegVideoEncoder(&m_pMpegEncoder)) return E_FAIL;
  if (!input.pComponent) {
    venc::DestroyMpegVideoEncoder(&m_pMpegEncoder);
    return E_FAIL;
  }
  IStreamPacket* format = UpstreamFormat(input);
  float pictureRate = 25.0f;
  if (format) {
    if (const BYTE* bytes = boardctl::VideoFormatOf(format)) {
      const boardctl::VideoFormatBlock block = boardctl::ReadFormat(bytes);
      m_AspectRatio = block.pictAspectRatioX == block.pictAspectRatioY ? ASR_SQUARE : ASR_RECT_4x3;
    }
    ApplyUpstreamFormat(format);
    if (boardctl::IsNtsc(LONG(m_VideoStandard))) pictureRate = 29.97f;
  }
  const boardctl::PictureSize coded = CodedSize();
  SetPendingSize(coded);
  if (kr4pp::PostProcessor* processor = m_PostProcessing.Instance()) {
    processor->Configure(coded.height < 480, LONG(m_Encoder) == VEN_MPEG2_422 ? 1 : 2, coded.width,
                         coded.height);
    m_pMpegEncoder->SetExternalFilter(processor->Handle());
  }
  const boardctl::PreFilterStrength strength = boardctl::PreFilterOf(LONG(m_PreFilter));
  m_pMpegEncoder->SetPreFilterWeight(strength.weight);
  m_pMpegEncoder->SetPreFilterLimit(strength.limit);
  if (m_lPendingWidth == 704) m_lPendingWidth = 720;
  SetPictureOffsets();
  // Settings the encoder refuses (a named form's rules broken) fail the start
  // rather than leave an encoder without a stream to code.
  if (FAILED(OpenEncoder(pictureRate))) {
    venc::DestroyMpegVideoEncoder(&m_pMpegEncoder);
    return E_FAIL;
  }
  m_OpenedSize = coded;
  m_AdaptiveSize = {m_lPendingWidth, m_lPendingHeight};
  if (format) ProposeFullSize(input, format);
  return S_OK;
}

HRESULT CVideoEncoder::OpenEncoder(float pictureRate) {
  const LONG encoder = m_Encoder;
  const bool is422 = encoder == VEN_MPEG2_422;
  const bool variable = LONG(m_BitrateControl) == BCT_VBR;
  const bool namedForm = IsAnyOf(encoder, {VEN_VCD, VEN_XVCD, VEN_DVD, VEN_SVCD});
  const bool streaming = IsAnyOf(encoder, {VEN_MPEG1_STREAMING, VEN_MPEG2_STREAMING}) ||
                         (LONG(m_SequenceHeaderDistance) > 0 && !namedForm);
  const boardctl::PictureSize coded = CodedSize();
  const std::int32_t weight = boardctl::PreFilterOf(LONG(m_PreFilter)).weight;
  const bool opened = m_pMpegEncoder->Open(
      coded.width, coded.height, LONG(m_InputResolution) == IRN_ADAPTIVE,
      (encoder & kMpeg2Bit) != 0, 1, coded.height < 480, 1, 1, m_ForcedSizeChoice, 1, is422,
      kFixedQuantisers, variable ? 1 : 0, LONG(m_Bitrate),
      variable ? LONG(m_MaxBitrate) : LONG(m_Bitrate), pictureRate, LONG(m_GopSize),
      LONG(m_RefPictureDistance), LONG(m_ClosedGop) != 0, 0, 1, 128, nullptr, is422 ? 0 : 4,
      is422 ? 5 : 8, encoder == VEN_DVD || streaming, encoder == VEN_SVCD,
      encoder == VEN_VCD || encoder == VEN_XVCD || streaming, 4.0 / 3.0, weight != 0,
      kSceneChangeDetection, 1, &m_lPendingWidth, &m_lPendingHeight, m_pTiming);
  return opened ? S_OK : E_FAIL;
}

HRESULT CVideoEncoder::ProcessPacket(LONG, IStreamPacket* pPacket) {
  if (!m_pMpegEncoder || !pPacket) return S_OK;
  BYTE* data = nullptr;
  LONGLONG start = 0, stop = 0, mediaStart = 0, mediaStop = 0;
  pPacket->get_Pointer(&data);
  pPacket->get_Time(&start, &stop);
  pPacket->get_MediaTime(&mediaStart, &mediaStop);
  const LONGLONG frames = mediaStop - mediaStart;
  if (frames <= 0) return S_OK;  // no picture period to time anything by
  LONGLONG missing = data ? frames - 1 : frames;
  const LONGLONG consumed = missing + 1;
  const std::int64_t period90 = ((stop - start) / frames) * 9 / 1000;
  if (missing == 0 &&
      std::uint32_t(m_llInputFrames) % std::uint32_t(LONG(m_EncodedImageDistance)) != 0) {
    m_bPending = false;
    missing = LONG(m_SkipOrDrop) == SOD_ENCODE_SKIPPED_IMAGE ? 1 : 0;
  }
  // The run's first picture after periods the board dropped holds their place as a later one's
  // drops are held: it is coded at the first of them and repeated up to its own.
  if (data && m_llInputFrames == 0 && missing > 0) {
    if (!StorePicture(pPacket, data)) return E_FAIL;
    m_bPending = true;
    m_bPendingRepeat = false;
    m_llPendingTime90 = start * 9 / 1000;
    --missing;
  }
  // A packet without data (periods a board dropped) leaves a repeat pending for its last period:
  // the next packet codes it, or the stop as the stream's last (a repeat coded last would leave
  // the stop's drain to add one picture more). A repeat, not the picture again: such packets come
  // throughout a starved run, and each would cost a whole picture.
  const bool holdLast = !data && m_bPending && missing > 0;
  if (holdLast) --missing;
  HRESULT hr = S_OK;
  bool ran = false;
  // Each picture is coded at its own time: the pending one at its frame's, the
  // repeats standing in for missing frames one period after each other.
  std::int64_t time90 = m_llPendingTime90;
  if (m_bPending) {
    hr = EncodePending(false, time90, period90, &ran);
    if (ran) m_bPending = false;
  }
  while ((m_llOutputPictures > 0 || ran) && missing-- > 0) {
    time90 += period90;
    hr = EncodeStep({nullptr, true, false, false}, time90, period90, &ran);
    if (!ran || FAILED(hr)) break;
  }
  const bool stored = data ? StorePicture(pPacket, data) : holdLast && ran;
  if (stored) {
    m_bPending = true;
    m_bPendingRepeat = !data;
    m_llPendingTime90 = (stop - (stop - start) / frames) * 9 / 1000;
  } else if (data) {
    hr = E_FAIL;
  }
  m_llInputFrames += consumed;
  return hr;
}

bool CVideoEncoder::StorePicture(IStreamPacket* packet, const std::uint8_t* data) {
  const BYTE* format = boardctl::VideoFormatOf(packet);
  LONG length = 0;
  packet->get_ActualDataLength(&length);
  if (!format) return false;
  boardctl::VideoFormatBlock block = boardctl::ReadFormat(format);
  const boardctl::PictureSize input = {block.bitmap.width, block.bitmap.height};
  if (input.width <= 0 || input.height <= 0) return false;
  const size_t bytes = media::BoardPictureBytes(input.width, input.height);
  if (bytes > kWorkBufferBytes || bytes > size_t(length)) {
    DebugMessage("picture of %d x %d does not fit the work buffer or its packet\n",
                 int(input.width), int(input.height));
    return false;
  }
  const boardctl::PictureSize coded = CodedSize();
  block.bitmap.width = coded.width;
  block.bitmap.height = coded.height;
  block.bitmap.sizeImage = 0;
  m_StoredFormat = block;
  const boardctl::SizingPlan plan = boardctl::PlanSizing(input, DeliveredSize(coded));
  m_Sizer.Convert(plan, data, m_pWorkBuffer.get());
  SetPendingSize(plan.stored);
  return true;
}

HRESULT CVideoEncoder::EncodePending(bool last, std::int64_t time90, std::int64_t period90,
                                     bool* ran) {
  if (m_bPendingRepeat) return EncodeStep({nullptr, true, last, false}, time90, period90, ran);
  SetPictureOffsets();
  return EncodeStep({m_pWorkBuffer.get(), false, last, true}, time90, period90, ran);
}

HRESULT CVideoEncoder::EncodeStep(const CodedStep& step, std::int64_t time90, std::int64_t period90,
                                  bool* ran) {
  *ran = false;
  if (!m_pPool) return E_FAIL;
  IStreamPacket* packet = nullptr;
  HRESULT hr = m_pPool->GetPacket(&packet);
  if (FAILED(hr) || !packet) return FAILED(hr) ? hr : E_FAIL;
  *ran = true;
  LONG size = 0;
  BYTE* buffer = nullptr;
  packet->get_Size(&size);
  packet->get_Pointer(&buffer);
  packet->put_Format(reinterpret_cast<BYTE*>(&m_StoredFormat), sizeof m_StoredFormat);
  std::int32_t written = 0, ignored15 = 0, ignored16 = 0, repeats = 0;
  std::uint8_t timeOut[8] = {};
  const bool coded = m_pMpegEncoder->EncodePicture(
      step.picture, m_lPendingWidth == 704 ? 720 : m_lPendingWidth, m_lPendingHeight,
      m_lPendingHeight > 288, 0, step.repeat, std::uint32_t(time90),
      std::uint32_t(std::uint64_t(time90) >> 32), step.last, &m_bDrained, buffer, size, &written,
      timeOut, &ignored15, &ignored16, 0, &repeats);
  // A refused picture fails the step: the stop's drain would otherwise ask for ever.
  if (!coded) hr = E_FAIL;
  if (coded && written > 0) {
    std::int64_t encoderTime = 0;
    std::memcpy(&encoderTime, timeOut, sizeof encoderTime);
    hr = DeliverCoded(packet, buffer, written, encoderTime, period90, step.syncPoint);
  }
  packet->Release();
  return hr;
}

// A packet starts at the time of its first picture in coding order: the stream's
// first picture at the time the encoder reports for it, each later one a picture
// period after the one before. The times so rise in coding order, as the
// multiplexer reads them, and match the presentation times without reordering.
HRESULT CVideoEncoder::DeliverCoded(IStreamPacket* packet, const std::uint8_t* bytes,
                                    std::int32_t count, std::int64_t encoderTime,
                                    std::int64_t period90, bool syncPoint) {
  if (m_llNextPictureTime90 < 0) m_llNextPictureTime90 = encoderTime >= 0 ? encoderTime : 0;
  const std::int64_t time90 = m_llNextPictureTime90;
  const int pictures = boardctl::CountPictureHeaders(bytes, count);
  m_llNextPictureTime90 += (pictures > 0 ? pictures : 1) * period90;
  LONGLONG start = time90 * 1000 / 9;
  LONGLONG stop = start + period90 * 1000 / 9;
  LONGLONG mediaStart = m_llOutputPictures, mediaStop = m_llOutputPictures + 1;
  packet->put_ActualDataLength(count);
  packet->put_OriginalStreamId(0);
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&mediaStart, &mediaStop);
  packet->put_DiscontinuityFlag(0);
  packet->put_SyncPointFlag(syncPoint ? 1 : 0);
  packet->put_PreRollFlag(0);
  const HRESULT hr = Deliver(packet);
  ++m_llOutputPictures;
  return hr;
}

HRESULT CVideoEncoder::OnStop() {
  if (!m_pMpegEncoder) return S_OK;
  std::int64_t time90 = m_llPendingTime90;
  HRESULT hr = S_OK;
  bool ran = false;
  if (m_bPending) {
    hr = EncodePending(true, time90, kStopPeriod90, &ran);
    m_bPending = false;
  }
  while (!m_bDrained && m_llOutputPictures != 0) {
    time90 += kStopPeriod90;
    hr = EncodeStep({nullptr, true, true, false}, time90, kStopPeriod90, &ran);
    if (!ran || FAILED(hr)) break;
  }
  venc::DestroyMpegVideoEncoder(&m_pMpegEncoder);
  return hr;
}
