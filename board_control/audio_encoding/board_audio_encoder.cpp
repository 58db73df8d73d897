// The audio encoding component's life and stream: pool, transcoder, delivery of
// the coded bytes and, for PCM, the WAV header in front of them.
#include "board_control/audio_encoding/board_audio_encoder.h"

#include <cstring>
#include <string>

#include "board_control/stream_formats.h"
#include "com/activation.h"
#include "com/task_memory.h"
#include "framework/class_ids.h"
#include "framework/device_interfaces.h"
#include "framework/scoped_bstr.h"
#include "media_files/wav.h"

namespace {

// Given to the transcoder for its input side and its output side alike.
constexpr int32_t kTranscoderBuffer = 32768;
// The data length of the header sent before the length is known.
constexpr uint32_t kOpenDataLength = 0x7FFFFFFF;

// 100-ns units and 90 kHz ticks.
LONGLONG ToTicks(LONGLONG units) { return units * 9 / 1000; }
// One second is 10000000 units or 90000 ticks. Both directions cut off the remainder, so a round
// trip can lose a little: 999 units become 8 ticks, which come back as 888 units.
LONGLONG ToUnits(LONGLONG ticks) { return ticks * 1000 / 9; }

// Written byte by byte, so the order does not depend on the machine: 20 becomes 14 00 00 00 in
// hex.
void PutLittleEndian(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

std::u16string TextOf(X_ENUM& parameter) {
  CScopedBstr text;
  parameter.get_Text(&text);
  // A null text must not reach the u16string constructor, which needs a valid pointer, so it
  // becomes an empty string.
  return text ? std::u16string(text) : std::u16string();
}

// The 14-byte audio format block of a packet; false when it has none that long.
bool ReadWaveFormat(IStreamPacket* packet, boardctl::WaveFormatBlock* block) {
  BYTE* format = nullptr;
  LONG size = 0;
  // The size is checked before the copy, so a short format is never read past its end. Of a longer
  // one only the leading part is taken; the sample width is not in it, which is why OpenTranscoder
  // works it out from the byte rate.
  if (packet->get_Format(&format) != S_OK || packet->get_FormatSize(&size) != S_OK || !format ||
      size < LONG(sizeof *block))
    return false;
  std::memcpy(block, format, sizeof *block);
  return true;
}

// The MPEG audio mode of a "Channels Mode".
int32_t MpegMode(LONG channelsMode) {
  // The numbers are those of the two-bit mode field in an MPEG audio frame header. Plain stereo
  // takes the default branch.
  switch (channelsMode) {
    case AUD_MONO:
      return 3;
    case AUD_DUAL:
      return 2;
    case AUD_JSTEREO:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// OnStop and UnInitialize null these pointers after letting go of them, so the destructor acts
// only on what they left and nothing is released twice.
CAudioEncoder::~CAudioEncoder() {
  if (m_pTranscoder) AUDIO_Close(m_pTranscoder);
  if (m_pPool) m_pPool->Release();
}

// The caller owns the returned string and frees it with SysFreeString.
STDMETHODIMP CAudioEncoder::get_Info(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CScopedBstr name;
  get_Name(&name);
  const std::u16string text = (name ? std::u16string(name) : std::u16string()) + u"\r\n\t" +
                              TextOf(m_Encoder) + u", " + TextOf(m_Bitrate) + u" bps, " +
                              TextOf(m_SampleRate) + u" Hz";
  *pVal = SysAllocString(text.c_str());
  return S_OK;
}

STDMETHODIMP CAudioEncoder::Initialize(IXmlEntry* pSection) {
  const HRESULT hr = IBaseComponentImpl::Initialize(pSection);
  ApplySettings();
  // A pool from an earlier call is kept, as a second creation would overwrite the only pointer to
  // it. UnInitialize nulls the pointer, so a later Initialize makes a new pool.
  if (m_pPool) return hr;
  return CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IStreamPacketAllocator, reinterpret_cast<void**>(&m_pPool));
}

STDMETHODIMP CAudioEncoder::ReInitialize(IXmlEntry* pSection) {
  // Both mutexes are held while the settings change. A transcoder that is already open keeps the
  // formats it was given; new settings count when OpenTranscoder next runs.
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::ReInitialize(pSection);
  ApplySettings();
  return hr;
}

STDMETHODIMP CAudioEncoder::UnInitialize(IXmlEntry* pSection) {
  const HRESULT hr = IBaseComponentImpl::UnInitialize(pSection);
  if (m_pPool) m_pPool->Release();
  m_pPool = nullptr;
  return hr;
}

STDMETHODIMP CAudioEncoder::QueryOutputFormat(KLM_CONNECTION* pConnection,
                                              IStreamPacket** ppFormatPacket) {
  if (!pConnection || !ppFormatPacket) return E_FAIL;
  *ppFormatPacket = nullptr;
  // Only stream 0 is answered, and only from the first input connection.
  if (pConnection->lOutputStreamId != 0 || m_InputConnections.IsEmpty()) return E_FAIL;
  POSITION position = m_InputConnections.GetHeadPosition();
  const KLM_CONNECTION& input = m_InputConnections.GetNext(position);
  if (!input.pComponent) return E_FAIL;
  // The same link seen from the upstream side: its output stream, with this component as the
  // receiver.
  KLM_CONNECTION asked = {input.lOutputStreamId, Self(), input.lInputStreamId};
  IStreamPacket* packet = nullptr;
  // The result is not looked at, because an upstream component may answer as this one does, with a
  // packet and E_FAIL. The packet alone decides.
  input.pComponent->QueryOutputFormat(&asked, &packet);
  if (!packet) return E_FAIL;
  BYTE* format = nullptr;
  LONG size = 0;
  if (packet->get_Format(&format) == S_OK && packet->get_FormatSize(&size) == S_OK && format &&
      size > 0) {
    // The byte rate is the bit rate over eight, so 224000 gives 28000. A packet that carries no
    // format skips this and is passed on with only its stream number changed.
    boardctl::WaveFormatBlock block{uint16_t(LONG(m_Encoder)),
                                    uint16_t(m_ChannelsMode == AUD_MONO ? 1 : 2),
                                    uint32_t(LONG(m_SampleRate)), uint32_t(LONG(m_Bitrate) / 8), 1};
    packet->put_Format(reinterpret_cast<BYTE*>(&block), sizeof block);
  }
  packet->put_OriginalStreamId(0);
  *ppFormatPacket = packet;
  return E_FAIL;
}

STDMETHODIMP CAudioEncoder::EndOfStream(LONG) {
  // Nothing is flushed at the end of the stream; the audio still in the transcoder leaves in
  // OnStop.
  CMutexLock lock(m_Mutex1);
  return S_OK;
}

STDMETHODIMP CAudioEncoder::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  *pages = {0, nullptr};
  return S_OK;
}

HRESULT CAudioEncoder::OnStart() {
  // With the count back at zero, DeliverOutput puts a WAV header in front of the first PCM bytes
  // of the new run. The transcoder is not made here, as its input format comes with the first
  // packet.
  m_llPcmBytes = 0;
  m_llLastStop = 0;
  m_lRunEncoder = m_Encoder;
  m_WavFormat = SettingsFormat();
  if (!m_pPool) {
    DebugMessage("AudioPacketAllocator == NULL\n");
    // As an HRESULT, -1 has its sign bit set, so FAILED catches it.
    return HRESULT(-1);
  }
  const HRESULT hr = m_pPool->Activate(kPoolPackets, kPoolPacketBytes);
  if (FAILED(hr)) {
    DebugMessage("AudioPacketAllocator FAILED\n");
    return HRESULT(-1);
  }
  return hr;
}

AudioPcmFormat CAudioEncoder::SettingsFormat() const {
  return {LONG(m_SampleRate), 16, m_ChannelsMode == AUD_MONO ? 1 : 2};
}

HRESULT CAudioEncoder::ProcessPacket(LONG, IStreamPacket* pPacket) {
  if (!pPacket) return S_OK;
  // A packet whose format cannot be used leaves the pointer null. That packet is dropped with S_OK
  // and the next one tries again.
  if (!m_pTranscoder) OpenTranscoder(pPacket);
  if (!m_pTranscoder) return S_OK;
  BYTE* data = nullptr;
  LONG length = 0;
  LONGLONG start = 0;
  pPacket->get_Pointer(&data);
  pPacket->get_ActualDataLength(&length);
  pPacket->get_Time(&start, nullptr);
  AUDIO_PutData(m_pTranscoder, data, length, ToTicks(start));
  return DeliverOutput(S_OK);
}

void CAudioEncoder::OpenTranscoder(IStreamPacket* packet) {
  boardctl::WaveFormatBlock block{};
  // The zero checks protect the divisions below.
  if (!ReadWaveFormat(packet, &block) || block.samplesPerSec == 0 || block.channels == 0) return;
  m_pTranscoder = AUDIO_Init(1);
  if (!m_pTranscoder) return;
  // The sample width is derived from the rates: 192000 bytes a second, over 48000 samples and 2
  // channels, gives 2 bytes, times 8 is 16 bits.
  const AudioPcmFormat input{
      int32_t(block.samplesPerSec),
      int32_t(block.avgBytesPerSec / block.samplesPerSec / block.channels * 8),
      int32_t(block.channels)};
  AUDIO_SetInputFormat(m_pTranscoder, &input, kTranscoderBuffer);
  // Taken again here, so a coder chosen between the start and the first packet counts. From here
  // to the stop the delivery code goes by this copy, not by the setting.
  m_lRunEncoder = m_Encoder;
  if (!SetOutputFormat(input)) DebugMessage("!AUDIO_SetOutputFormat\n");
  if (!AUDIO_CloseInit(m_pTranscoder, nullptr)) DebugMessage("!AUDIO_CloseInit\n");
}

bool CAudioEncoder::SetOutputFormat(const AudioPcmFormat& input) {
  const uint8_t copyright = uint8_t(LONG(m_CopyrightFlag)),
                original = uint8_t(LONG(m_OriginalFlag));
  switch (m_lRunEncoder) {
    case AUD_PCM:
      // The header describes the data written: the input's rate and channels in 16 bits.
      m_WavFormat = {input.sampleRate, 16, input.channels};
      return AUDIO_SetOutputFormatPcm(m_pTranscoder, &m_WavFormat, kTranscoderBuffer);
    case AUD_MPEG_LAYER_1:
    case AUD_MPEG_LAYER_2: {
      const AudioMpegFormat mpeg{LONG(m_SampleRate),
                                 LONG(m_Bitrate),
                                 m_lRunEncoder == AUD_MPEG_LAYER_1 ? 1 : 2,
                                 MpegMode(m_ChannelsMode),
                                 uint8_t(LONG(m_CrcFlag)),
                                 copyright,
                                 original};
      return AUDIO_SetOutputFormatMpeg(m_pTranscoder, &mpeg, kTranscoderBuffer);
    }
    default: {
      const AudioAc3Format ac3{LONG(m_SampleRate),
                               LONG(m_Bitrate),
                               m_ChannelsMode == AUD_MONO ? 1 : 2,
                               0,
                               copyright,
                               original,
                               0,
                               0,
                               0,
                               0,
                               0,
                               1,
                               1,
                               2};
      return AUDIO_SetOutputFormat(m_pTranscoder, &ac3, kTranscoderBuffer);
    }
  }
}

HRESULT CAudioEncoder::DeliverOutput(HRESULT hr) {
  const uint8_t* output = nullptr;
  int32_t length = 0;
  int64_t time = kAudioNoTime;
  // When nothing is ready, the caller's result is handed back unchanged.
  if (!AUDIO_GetData(m_pTranscoder, &output, &length, &time) || length <= 0) return hr;
  uint8_t header[kWavHeaderLength];
  int headerLength = 0;
  // Tested before the count grows, so just the first PCM output of a run gets the header. The
  // count leaves out the header bytes, because RewriteWavHeader uses it as the data length.
  if (m_lRunEncoder == AUD_PCM && m_llPcmBytes == 0)
    headerLength = WriteWavHeader(header, kOpenDataLength, m_WavFormat);
  m_llPcmBytes += length;
  return DeliverBytes(header, headerLength, output, length, ToUnits(time));
}

HRESULT CAudioEncoder::DeliverBytes(const uint8_t* header, int headerLength, const uint8_t* data,
                                    int32_t length, LONGLONG start) {
  IStreamPacket* packet = nullptr;
  HRESULT hr = m_pPool ? m_pPool->GetPacket(&packet) : E_FAIL;
  // A call that succeeds without giving a packet is turned into E_FAIL, so the code below can rely
  // on a packet.
  if (FAILED(hr) || !packet) return FAILED(hr) ? hr : E_FAIL;
  BYTE* buffer = nullptr;
  packet->get_Pointer(&buffer);
  if (headerLength > 0) std::memcpy(buffer, header, size_t(headerLength));
  if (length > 0) std::memcpy(buffer + headerLength, data, size_t(length));
  packet->put_ActualDataLength(headerLength + length);
  packet->put_OriginalStreamId(0);
  // The stop is only a nominal one unit after the start, not the length of the audio. It is kept
  // so that the final header can be given a later time.
  LONGLONG stop = start + 1;
  packet->put_Time(&start, &stop);
  m_llLastStop = stop;
  hr = Deliver(packet);
  // Gives up this method's own reference once delivery is over, whatever the result was.
  packet->Release();
  return hr;
}

// The last audio goes out while the pool and the downstream components still run;
// for PCM the final header follows it, unless no sound came (a file of a header
// alone would play nothing; the writer removes the empty one).
HRESULT CAudioEncoder::OnStop() {
  HRESULT hr = S_OK;
  if (m_pTranscoder && AUDIO_Flush(m_pTranscoder)) hr = DeliverOutput(hr);
  if (m_lRunEncoder == AUD_PCM && m_llPcmBytes > 0) hr = RewriteWavHeader(hr);
  // The pool goes inactive only after the flush and the final header, which both take packets from
  // it through DeliverBytes.
  if (m_pPool) m_pPool->Inactivate();
  if (m_pTranscoder) AUDIO_Close(m_pTranscoder);
  // A null pointer makes the first packet of the next run open a new transcoder.
  m_pTranscoder = nullptr;
  return hr;
}

// A writer that cannot move back (its output is a pipe) keeps the open sizes, which is how a
// streamed WAV is read: the header would land after the sound, so none is sent.
HRESULT CAudioEncoder::RewriteWavHeader(HRESULT hr) {
  bool moved = true;
  for (POSITION position = m_OutputConnections.GetHeadPosition(); position;) {
    const KLM_CONNECTION& connection = m_OutputConnections.GetNext(position);
    IMindlessFileWriter* writer = nullptr;
    // Receivers that are not file writers are passed over and do not count as a failed move. With
    // no writer at all, moved stays true and the header is sent.
    if (!connection.pComponent ||
        connection.pComponent->QueryInterface(IID_IMindlessFileWriter,
                                              reinterpret_cast<void**>(&writer)) != S_OK)
      continue;
    // The move stands before the && so that each writer is still moved after another has refused.
    moved = writer->put_Position(0) == S_OK && moved;
    writer->Release();
  }
  if (!moved) return hr;
  uint8_t header[kWavHeaderLength];
  const int length = WriteWavHeader(header, uint32_t(m_llPcmBytes), m_WavFormat);
  // The header is sent as a packet without data, timed after the last audio: a last start of 1000
  // gave the stop 1001, so this one starts at 1002.
  const HRESULT sent = DeliverBytes(header, length, nullptr, 0, m_llLastStop + 1);
  // A failure to send the header wins; otherwise an earlier error from the flush is kept.
  return sent == S_OK ? hr : sent;
}

// The plain 44-byte header with its format chunk widened to 20 bytes: a zero
// extra-size word and two spare bytes.
int CAudioEncoder::WriteWavHeader(uint8_t* buffer, uint32_t dataLength,
                                  const AudioPcmFormat& format) {
  constexpr int kPlainFormatEnd = 36;
  uint8_t plain[media::kWavHeaderBytes];
  media::MakeWavHeader(format.sampleRate, format.channels, dataLength, plain);
  std::memcpy(buffer, plain, kPlainFormatEnd);
  std::memset(buffer + kPlainFormatEnd, 0, 4);
  // The 8 bytes of the data chunk's header move from offset 36 to 40, which makes 36 + 4 + 8 = 48
  // bytes in all.
  std::memcpy(buffer + kPlainFormatEnd + 4, plain + kPlainFormatEnd,
              media::kWavHeaderBytes - kPlainFormatEnd);
  // The RIFF size counts everything after its own first 8 bytes, 48 - 8 = 40 plus the data, so
  // 1000 bytes of sound give 1040. The open length plus 40 still fits in 32 unsigned bits.
  PutLittleEndian(buffer + 4, dataLength + 40);
  // The format chunk's length must grow from 16 to 20 with the four added bytes, or a reader would
  // look for the data chunk too early.
  PutLittleEndian(buffer + 16, 20);
  return kWavHeaderLength;
}
