#include "board_control/multiplexing/multiplexer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "board_control/multiplexing/mux_settings.h"
#include "com/activation.h"
#include "framework/class_ids.h"
#include "framework/klm_enums.h"
#include "win32/debug.h"
#include "win32/time.h"

namespace {

constexpr int32_t kVideoInputBytes = 1048576;
constexpr int32_t kAudioInputBytes = 262144;
// Input goes in only with this much room left besides the packet.
constexpr int32_t kVideoMinimumRoom = 131072;
constexpr int32_t kAudioMinimumRoom = 32768;
// What a stream's ring may hold ahead of the other stream, as the transport multiplexer: some
// 30 s of DVD video at its highest rates, and several minutes of sound.
constexpr std::uint32_t kWaitingLimit[2] = {32u << 20, 8u << 20};
// Output taken at stop has no input packet to borrow a time from.
constexpr LONGLONG kStopTime = 1;
// Downstream gives packets back within its Receive; one kept for a second is
// not coming back, and the output it was for is reported lost.
constexpr int kPacketTries = 1000;
// The end of a span of dropped video whose pictures go on from a later group.
constexpr LONGLONG kOpenEnd = std::numeric_limits<LONGLONG>::max();

// The offset of the first sequence or group header in a piece of video, -1 without one.
LONG GroupStart(const BYTE* data, LONG length) {
  for (LONG i = 0; i + 3 < length; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
        (data[i + 3] == 0xB3 || data[i + 3] == 0xB8))
      return i;
  return -1;
}

}  // namespace

CMultiplexer::CMultiplexer()
    : m_Multiplexer(Self(), u"MPEG Multiplexer", nullptr, STF_PROGRAM_STREAM, STF_PROGRAM_STREAM,
                    {{STF_SYSTEM_STREAM, u"System Stream"},
                     {STF_PROGRAM_STREAM, u"Program Stream"},
                     {STF_VOB, u"VOB"},
                     {STF_PROGRAM_STREAM_SVCD, u"SVCD"},
                     {STF_SYSTEM_STREAM_XVCD, u"XVCD"},
                     {STF_SYSTEM_STREAM_VCD, u"VCD"}}),
      m_MuxrateControlType(Self(), u"Muxrate Control Type", nullptr, MCT_VBR, MCT_VBR,
                           {{MCT_VBR, u"Variable"}, {MCT_CBR, u"Constant"}}),
      m_SystemHeadersDistance(Self(), u"System Headers Distance", nullptr, 1, 1, 0, 3000),
      m_PacketsPerPack(Self(), u"Packets Per Pack", nullptr, 4, 4, 1, 15),
      m_InitialSCR(Self(), u"Initial SCR", nullptr, 0, 0, 0, 0) {
  DeclareStreams({0, 1}, {0});  // video and sound in, the stream out
  for (X_PARAMETER* parameter : std::initializer_list<X_PARAMETER*>{
           &m_Multiplexer, &m_MuxrateControlType, &m_SystemHeadersDistance, &m_PacketsPerPack})
    m_Parameters.AddTail(parameter);
}

CMultiplexer::~CMultiplexer() {
  DestroyMultiplexer();
  if (m_pPacketAllocator) m_pPacketAllocator->Release();
  m_Parameters.RemoveAll();
}

STDMETHODIMP CMultiplexer::Initialize(IXmlEntry* pSection) {
  const HRESULT hr = IBaseComponentImpl::Initialize(pSection);
  if (m_pPacketAllocator) return hr;
  return CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IStreamPacketAllocator,
                          reinterpret_cast<void**>(&m_pPacketAllocator));
}

STDMETHODIMP CMultiplexer::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::UnInitialize(pSection);
  if (m_pPacketAllocator) m_pPacketAllocator->Release();
  m_pPacketAllocator = nullptr;
  return hr;
}

STDMETHODIMP CMultiplexer::Receive(LONG lStreamId, IStreamPacket* iPacket) {
  CBothMutexes lock(*this);
  if (iPacket) iPacket->AddRef();
  const HRESULT result = RunCount() > 0 && !Paused() ? ProcessPacket(lStreamId, iPacket) : S_OK;
  if (iPacket) iPacket->Release();
  return result;
}

STDMETHODIMP CMultiplexer::EndOfStream(LONG) {
  CMutexLock lock(m_Mutex1);
  return S_OK;
}

HRESULT CMultiplexer::OnStart() {
  m_lDropped[0] = m_lDropped[1] = 0;
  m_bFed = false;
  m_bVideoGap = false;
  m_Gaps.clear();
  m_Group = {};
  // The rings start empty: they take memory only while one stream runs ahead.
  for (int index : {0, 1}) m_Waiting[index].Allocate(0, kWaitingLimit[index]);
  if (!m_pPacketAllocator) {
    DebugMessage("CMultiplexer::ERROR - PacketAllocator == NULL\n");
    return -1;
  }
  const HRESULT activated = m_pPacketAllocator->Activate(kPoolPackets, kPoolPacketBytes);
  if (FAILED(activated)) {
    DebugMessage("CMultiplexer::ERROR - PacketAllocator FAILED\n");
    return -1;
  }
  if (m_hMultiplexer) return activated;
  const HRESULT created = CreateMultiplexer();
  return FAILED(created) ? created : activated;
}

HRESULT CMultiplexer::CreateMultiplexer() {
  if (m_InputConnections.IsEmpty()) {
    DebugMessage("CMultiplexer::ERROR - Upstream Connections Is Empty()\n");
    return E_FAIL;
  }
  muxc::UpstreamFormats formats;
  for (POSITION position = m_InputConnections.GetHeadPosition(); position;) {
    KLM_CONNECTION connection = m_InputConnections.GetNext(position);
    const bool video = connection.lInputStreamId == 0;
    if ((!video && connection.lInputStreamId != 1) || !connection.pComponent) continue;
    IStreamPacket* format = nullptr;
    connection.pComponent->QueryOutputFormat(&connection, &format);  // only the packet tells
    if (!format) {
      DebugMessage(video ? "CMultiplexer::ERROR - Video QueryOutputFormat() failed\n"
                         : "CMultiplexer::ERROR - Audio QueryOutputFormat() failed\n");
      return E_FAIL;
    }
    if (video) muxc::ReadVideoFormat(format, formats);
    else muxc::ReadAudioFormat(format, formats);
    format->Release();
  }

  const int32_t kind = muxc::MuxKind(m_Multiplexer, formats);
  m_hMultiplexer = MUX_Create(1, formats.audio ? 1 : 0, 0, 0, kind);
  if (!m_hMultiplexer) {
    DebugMessage("Muxer Start ERROR\n");
    return E_FAIL;
  }
  const MuxVideoStreamInfo video = muxc::VideoStreamRecord(formats);
  m_lVideoStream = MUX_AddVideoStream(m_hMultiplexer, &video, kVideoInputBytes);
  if (formats.audio) {
    const MuxAudioStreamInfo audio = muxc::AudioStreamRecord(formats);
    m_lAudioStream = MUX_AddAudioStream(m_hMultiplexer, &audio, kAudioInputBytes);
  }
  // A refused stream would never be fed, and the other one would wait for it
  // without end: the run fails instead.
  const bool refused = m_lVideoStream < 0 || (formats.audio && m_lAudioStream < 0);
  const int32_t started =
      refused               ? -1
      : kind == kMuxKindVcd ? MUX_StartVcd(m_hMultiplexer, 1, true)
      : m_MuxrateControlType == MCT_CBR
          ? MUX_Start(m_hMultiplexer, 0, m_PacketsPerPack, muxc::MuxRate(formats), true, true)
          : MUX_Start(m_hMultiplexer, 0, m_PacketsPerPack, 0, false, true);
  if (started < 0) {
    DebugMessage("Muxer Start ERROR: %s\n",
                 MUX_DescribeError(kind, MUX_GetLastError(m_hMultiplexer)));
    DestroyMultiplexer();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CMultiplexer::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  if (!m_hMultiplexer || !pPacket) return S_OK;
  uint8_t* unused = nullptr;
  int32_t videoRoom = 0, audioRoom = 0;
  MUX_GetFreeSpace(m_hMultiplexer, m_lVideoStream, &unused, &videoRoom);
  MUX_GetFreeSpace(m_hMultiplexer, m_lAudioStream, &unused, &audioRoom);
  if (videoRoom == 0 && audioRoom == 0) {
    OutputDebugStringA("Multiplexer :: Memory Allocation ERROR\n");
    return S_OK;
  }
  if (lStreamId != 0 && lStreamId != 1) return S_OK;
  return Feed(lStreamId, pPacket);
}

HRESULT CMultiplexer::Feed(LONG streamId, IStreamPacket* packet) {
  const int index = streamId == 0 ? 0 : 1;
  BYTE* data = nullptr;
  LONG length = 0;
  LONGLONG start = 0, stop = 0;
  packet->get_Pointer(&data);
  packet->get_ActualDataLength(&length);
  packet->get_Time(&start, &stop);
  if (length <= 0 || !data) return S_OK;
  if (index == 0 && !ResumeVideo(data, length, start)) {
    Drop(true, start);
    return S_OK;
  }
  if (index == 1 && SoundOfDroppedVideo(start)) {
    ++m_lDropped[1];
    return S_OK;
  }
  const bool opensGroup = index == 0 && GroupStart(data, length) >= 0;
  // A packet goes in at once when nothing of its stream waits and it fits, else behind what
  // waits, so that the stream keeps its order.
  HRESULT result = S_OK;
  if (m_Waiting[index].IsEmpty() && length < Usable(index)) {
    PutInput(index, data, length);
    if (index == 0) m_Group.waiting = false;
    DeliverMade(start, result);
  } else if (!m_Waiting[index].Write(data, std::uint32_t(length))) {
    if (index == 0) DropVideo(start, opensGroup);
    else Drop(false, start);
    return S_OK;
  } else if (opensGroup) {
    m_Group = {start, std::uint32_t(length), 1, true};
  } else if (index == 0 && m_Group.waiting) {
    m_Group.bytes += std::uint32_t(length);
    ++m_Group.packets;
  }
  m_bFed = true;
  return SUCCEEDED(result) ? PassWaiting(start) : result;
}

int32_t CMultiplexer::Usable(int index) {
  const int32_t stream = index == 0 ? m_lVideoStream : m_lAudioStream;
  if (stream < 0) return 0;
  uint8_t* unused = nullptr;
  int32_t room = 0;
  MUX_GetFreeSpace(m_hMultiplexer, stream, &unused, &room);
  return room - (index == 0 ? kVideoMinimumRoom : kAudioMinimumRoom);
}

void CMultiplexer::PutInput(int index, const uint8_t* data, int32_t length) {
  if (!MUX_PutData(m_hMultiplexer, index == 0 ? m_lVideoStream : m_lAudioStream, data, length))
    DebugMessage(index == 0 ? "CMultiplexer  Add Video ERROR\n"
                            : "CMultiplexer  Add Audio ERROR\n");
}

bool CMultiplexer::DeliverMade(LONGLONG start, HRESULT& result) {
  const uint8_t* output = nullptr;
  int32_t length = 0;
  if (!MUX_GetData(m_hMultiplexer, &output, &length)) return false;
  result = DeliverOutput(output, length, start);
  return true;
}

HRESULT CMultiplexer::PassWaiting(LONGLONG start) {
  // The multiplexer takes its inputs as far as its output has room, so each output made can
  // make room for more of what waits; a step that moved nothing but made output gets one more
  // try, and two such end the pass.
  HRESULT result = S_OK;
  if (m_Waiting[0].IsEmpty() && m_Waiting[1].IsEmpty()) return result;
  for (int idle = 0; idle < 2 && SUCCEEDED(result);) {
    const bool video = PassStream(0);
    const bool audio = PassStream(1);
    const bool made = DeliverMade(start, result);
    idle = video || audio ? 0 : made ? idle + 1 : 2;
  }
  return result;
}

bool CMultiplexer::PassStream(int index) {
  tsmuxc::MuxInputRing& waiting = m_Waiting[index];
  const std::uint32_t count = waiting.GetCount();
  const int32_t usable = count == 0 ? 0 : Usable(index);
  if (usable <= 0) return false;
  m_Passing.resize(std::min<std::uint32_t>(count, std::uint32_t(usable)));
  const int32_t moved = int32_t(waiting.Read(std::uint32_t(m_Passing.size()), m_Passing.data()));
  // A ring that grew for a lag gives its memory back once the lag is over.
  if (waiting.IsEmpty()) waiting.Allocate(0, kWaitingLimit[index]);
  PutInput(index, m_Passing.data(), moved);
  return true;
}

bool CMultiplexer::ResumeVideo(BYTE*& data, LONG& length, LONGLONG start) {
  if (!m_bVideoGap) return true;
  // The multiplexer times a picture from its group's start, and decoding needs the group's
  // headers: after a gap the pictures go on from a group's start.
  const LONG headers = GroupStart(data, length);
  if (headers < 0) return false;
  data += headers;
  length -= headers;
  m_bVideoGap = false;
  m_Gaps.back().second = start;
  return true;
}

bool CMultiplexer::SoundOfDroppedVideo(LONGLONG start) {
  // The multiplexer times each stream by its own data, so the sound of the dropped pictures
  // goes with them, or every later picture would come before its sound.
  while (!m_Gaps.empty() && m_Gaps.front().second <= start) m_Gaps.pop_front();
  return !m_Gaps.empty() && start >= m_Gaps.front().first;
}

void CMultiplexer::DropVideo(LONGLONG start, bool opensGroup) {
  // The unfinished group still waiting whole in the ring is taken back with the packet: the
  // gap then runs from one group's start to another's, and no group is cut short.
  if (!opensGroup && !m_bVideoGap && m_Group.waiting && m_Group.bytes <= m_Waiting[0].GetCount() &&
      m_Waiting[0].Unwrite(m_Group.bytes)) {
    m_lDropped[0] += m_Group.packets;
    start = m_Group.start;
  }
  m_Group.waiting = false;
  Drop(true, start);
}

// The stream is ahead of the other by more than its ring holds: a capture that
// lost one stream for a long while, say. The packet is lost either way; dropping
// it keeps the capture thread, which carries the other stream too, running.
void CMultiplexer::Drop(bool video, LONGLONG start) {
  if (video && !m_bVideoGap) {
    m_bVideoGap = true;
    m_Gaps.emplace_back(start, kOpenEnd);
  }
  OutputDebugStringA(video ? "Video buffer is full, a video packet is dropped\n"
                           : "Audio buffer is full, an audio packet is dropped\n");
  if (++m_lDropped[video ? 0 : 1] + m_lDropped[video ? 1 : 0] > 1) return;
  LogEvent(video ? u"the video ran ahead of the audio by more than its buffer holds: video "
                   u"packets are dropped"
                 : u"the audio ran ahead of the video by more than its buffer holds: audio "
                   u"packets are dropped",
           ELT_WARNING, ELP_HIGH, S_OK, 0);
}

void CMultiplexer::ReportDropped() {
  if (m_lDropped[0] + m_lDropped[1] == 0) return;
  const std::string text = std::to_string(m_lDropped[0]) + " video and " +
                           std::to_string(m_lDropped[1]) +
                           " audio packets dropped: the input buffers were full";
  LogEvent(std::u16string(text.begin(), text.end()), ELT_WARNING, ELP_HIGH, S_OK, 0);
}

HRESULT CMultiplexer::DeliverOutput(const uint8_t* data, int32_t length, LONGLONG start) {
  HRESULT result = S_OK;
  while (length > 0) {
    IStreamPacket* packet = nullptr;
    for (int tries = 0; tries < kPacketTries && !packet; ++tries) {
      result = m_pPacketAllocator->GetPacket(&packet);
      if (!packet) Sleep(1);
    }
    BYTE* buffer = nullptr;
    LONG size = 0;
    if (packet) {
      packet->get_Pointer(&buffer);
      packet->get_Size(&size);
    }
    if (!buffer || size <= 0) {
      DebugMessage("CMultiplexer::ERROR - no packet from the pool; %d bytes lost\n", int(length));
      if (packet) packet->Release();
      return FAILED(result) ? result : E_FAIL;
    }
    const LONG n = std::min<LONG>(length, size);
    std::memcpy(buffer, data, size_t(n));
    packet->put_ActualDataLength(n);
    packet->put_OriginalStreamId(0);
    LONGLONG stop = start + 1;
    packet->put_Time(&start, &stop);
    result = Deliver(packet);
    packet->Release();
    data += n;
    length -= n;
  }
  return result;
}

HRESULT CMultiplexer::OnStop() {
  ReportDropped();
  HRESULT result = S_OK;
  if (m_hMultiplexer) {
    // A run that took nothing ends with nothing: its headers and end code alone play nothing,
    // and the writer removes the empty file.
    if (m_bFed) result = Flush();
    DestroyMultiplexer();
  }
  if (m_pPacketAllocator) m_pPacketAllocator->Inactivate();
  return result;
}

HRESULT CMultiplexer::Flush() {
  // A stream whose ring is empty ends, which lets what waits of the other go in; then it ends.
  HRESULT result = S_OK;
  for (int round = 0; round < 2; ++round) {
    const HRESULT passed = PassWaiting(kStopTime);
    if (SUCCEEDED(result)) result = passed;
    for (int index : {0, 1})
      if (round == 1 || m_Waiting[index].IsEmpty()) EndInput(index);
  }
  MUX_EndAll(m_hMultiplexer);
  // The end may outgrow the output buffer: take what waits and let further
  // steps run until one gives nothing.
  for (;;) {
    const uint8_t* data = nullptr;
    int32_t size = MUX_GetOutputSize(m_hMultiplexer);
    const bool got = size > 0 ? MUX_ReadOutput(m_hMultiplexer, &data, size)
                              : MUX_GetData(m_hMultiplexer, &data, &size);
    if (!got) break;
    result = DeliverOutput(data, size, kStopTime);
  }
  return result;
}

void CMultiplexer::EndInput(int index) {
  int32_t& stream = index == 0 ? m_lVideoStream : m_lAudioStream;
  if (stream != -1) MUX_EndStream(m_hMultiplexer, stream);
  stream = -1;
}

void CMultiplexer::DestroyMultiplexer() {
  if (m_hMultiplexer) MUX_Destroy(m_hMultiplexer);
  m_hMultiplexer = nullptr;
  m_lVideoStream = m_lAudioStream = -1;
}
