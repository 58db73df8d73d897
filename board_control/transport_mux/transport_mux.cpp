#include "board_control/transport_mux/transport_mux.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>

#include "com/activation.h"
#include "framework/class_ids.h"
#include "framework/debug_message.h"
#include "media_files/stop_deadline.h"
#include "win32/strings.h"

namespace {

constexpr LONG kMuxPoolPackets = 16;
constexpr LONG kMuxPoolPacketBytes = 16384;
constexpr std::uint32_t kVideoRingBytes = 2097152;
constexpr std::uint32_t kAudioRingBytes = 524288;
// The library sends nothing of one stream until the other's data of the same time has come,
// and a capture that fell behind delivers the pictures of its late periods before their sound
// (each repeat a whole picture at a constant rate): the rings grow to hold such a span. A starved
// capture may deliver most of its run's pictures ahead of their sound (a 12 s one, some 9 MB);
// 32 MB holds some 40 s of 6 Mbit/s video.
constexpr std::uint32_t kVideoRingLimit = 32 << 20;
constexpr std::uint32_t kAudioRingLimit = 8 << 20;
// The library is set up once this much has come, and driven while the rings
// hold at least the drive amounts.
constexpr LONG kSetUpVideoPackets = 3;
constexpr std::uint32_t kSetUpVideoBytes = 60000;
constexpr std::uint32_t kSetUpAudioBytes = 5000;
constexpr std::uint32_t kDriveVideoBytes = 10000;
constexpr std::uint32_t kDriveAudioBytes = 2000;
constexpr std::int32_t kMuxRateMbps = 10;
constexpr std::int32_t kTsPacketBytes = 188;

// The elementary-stream bytes one transport packet carries: its payload after any adaptation
// field, less the header of a PES packet it starts.
std::uint64_t ElementaryBytes(const std::uint8_t* packet) {
  const unsigned control = (packet[3] >> 4) & 3;
  if ((control & 1) == 0) return 0;
  std::int32_t at = 4;
  if (control & 2) at += 1 + packet[4];
  if ((packet[1] & 0x40) && at + 9 <= kTsPacketBytes) at += 9 + packet[at + 8];
  return at < kTsPacketBytes ? std::uint64_t(kTsPacketBytes - at) : 0;
}

template <class T>
void PutField(std::uint8_t* record, std::size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

CTransportMux::CTransportMux()
    : m_VideoPid(Self(), u"Video PID", nullptr, 49, 49, 0, 8190),
      m_VideoPesId(Self(), u"Video PES ID", nullptr, 224, 224, 224, 239),
      m_AudioPid(Self(), u"Audio PID", nullptr, 52, 52, 0, 8190),
      m_AudioPesId(Self(), u"Audio PES ID", nullptr, 192, 192, 192, 223),
      m_PcrPid(Self(), u"PCR PID", nullptr, 49, 49, 0, 8190),
      m_PmtPid(Self(), u"PMT PID", nullptr, 48, 48, 0, 8190),
      m_ProgramNumber(Self(), u"Program Number", nullptr, 1, 1, 1, 65535),
      m_TransportStreamId(Self(), u"Transport Stream ID in PAT", nullptr, 1, 1, 0, 65535),
      m_PatPerSecond(Self(), u"PAT per Second", nullptr, 10, 10, 1, 10),
      m_PmtPerSecond(Self(), u"PMT per Second", nullptr, 10, 10, 1, 10),
      m_PcrPeriod(Self(), u"PCR period (ms)", nullptr, 90, 90, 30, 1000),
      m_VideoUnitsPerPes(Self(), u"Video AU per Packet", nullptr, 1, 1, 1, 10),
      m_VideoAlign(Self(), u"Video Align On PES", 0, 0),
      m_VideoCopyright(Self(), u"Video Copyright", 0, 0),
      m_AudioUnitsPerPes(Self(), u"Audio AU per Packet", nullptr, 3, 3, 1, 30),
      m_AudioAlign(Self(), u"Audio Align OnPES", 0, 0),
      m_AudioCopyright(Self(), u"AudioCopyright", 0, 0) {
  DeclareStreams({0, 1}, {0});  // video and sound in, the stream out
  for (X_PARAMETER* parameter : std::initializer_list<X_PARAMETER*>{
           &m_VideoPid, &m_VideoPesId, &m_AudioPid, &m_AudioPesId, &m_PcrPid, &m_PmtPid,
           &m_ProgramNumber, &m_TransportStreamId, &m_PatPerSecond, &m_PmtPerSecond, &m_PcrPeriod,
           &m_VideoUnitsPerPes, &m_VideoAlign, &m_VideoCopyright, &m_AudioUnitsPerPes,
           &m_AudioAlign, &m_AudioCopyright})
    m_Parameters.AddTail(parameter);
  m_VideoRing.Allocate(kVideoRingBytes, kVideoRingLimit);
  m_AudioRing.Allocate(kAudioRingBytes, kAudioRingLimit);
  LoadTsLibrary();
}

CTransportMux::~CTransportMux() {
  CloseHandle();
  if (m_pHeld) m_pHeld->Release();
  if (m_pPacketAllocator) m_pPacketAllocator->Release();
  if (m_Library.module) FreeLibrary(m_Library.module);
  m_Parameters.RemoveAll();
}

void CTransportMux::LoadTsLibrary() {
  m_Library.module = LoadLibraryA(tsmux::kLibraryName);
  if (!m_Library.module) return;
  const auto entry = [this](const char* name) { return GetProcAddress(m_Library.module, name); };
  m_Library.sinit = reinterpret_cast<tsmux::SinitEntry>(entry(tsmux::kSinitEntry));
  m_Library.mux = reinterpret_cast<tsmux::MuxEntry>(entry(tsmux::kMuxEntry));
  m_Library.close = reinterpret_cast<tsmux::CloseEntry>(entry(tsmux::kCloseEntry));
  const auto initsdk = reinterpret_cast<tsmux::InitSdkEntry>(entry(tsmux::kInitSdkEntry));
  if (initsdk) initsdk(HoldNever, OnOutput, OnError, OnWarning, OnInput, nullptr);
}

STDMETHODIMP CTransportMux::Initialize(IXmlEntry* pSection) {
  IBaseComponentImpl::Initialize(pSection);
  if (!m_pPacketAllocator)
    CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IStreamPacketAllocator, reinterpret_cast<void**>(&m_pPacketAllocator));
  if (!m_pPacketAllocator) {
    DebugMessage("PacketAllocator == NULL\n");
    return -1;
  }
  const HRESULT activated = m_pPacketAllocator->Activate(kMuxPoolPackets, kMuxPoolPacketBytes);
  if (FAILED(activated)) {
    DebugMessage("PacketAllocator FAILED\n");
    return -1;
  }
  return activated;
}

STDMETHODIMP CTransportMux::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::UnInitialize(pSection);
  if (m_pPacketAllocator) {
    m_pPacketAllocator->Inactivate();
    m_pPacketAllocator->Release();
  }
  m_pPacketAllocator = nullptr;
  return hr;
}

STDMETHODIMP CTransportMux::EndOfStream(LONG) {
  CMutexLock lock(m_Mutex1);
  return S_OK;
}

HRESULT CTransportMux::OnStart() {
  m_lVideoPackets = 0;
  m_lLost = {};
  m_Multiplexed = {};
  m_bSetUpPending = true;
  // A run starts from its own input, with no handle left from the one before.
  m_VideoRing.Clear();
  m_AudioRing.Clear();
  CloseHandle();
  return S_OK;
}

HRESULT CTransportMux::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  BYTE* data = nullptr;
  LONG length = 0;
  if (pPacket) {
    pPacket->get_Pointer(&data);
    pPacket->get_ActualDataLength(&length);
  }
  const std::uint32_t count = data && length > 0 ? std::uint32_t(length) : 0;
  if (lStreamId == 0) {
    if (!m_VideoRing.Write(data, count)) ReportLoss(true);
    ++m_lVideoPackets;
  } else if (lStreamId == 1) {
    if (!m_AudioRing.Write(data, count)) ReportLoss(false);
  } else {
    DebugMessage("CTransportMux::Receive() ERROR : Invalid Stream ID --- \n");
  }
  if (m_bSetUpPending && m_lVideoPackets > kSetUpVideoPackets &&
      m_VideoRing.GetCount() > kSetUpVideoBytes && m_AudioRing.GetCount() > kSetUpAudioBytes) {
    Configure();
    m_bSetUpPending = false;
  }
  if (!m_bSetUpPending && m_hMux) {
    while (m_VideoRing.GetCount() >= kDriveVideoBytes &&
           m_AudioRing.GetCount() >= kDriveAudioBytes &&
           m_Library.mux(m_hMux) == tsmux::kMayContinue) {
    }
  }
  return S_OK;
}

// A packet that does not fit its ring is lost from the stream, and the run goes on: a live
// capture that fell behind for a while keeps what came after. The host hears of the first loss
// and, at the stop, of how many, so that a run missing pictures or sound does not pass for whole.
void CTransportMux::ReportLoss(bool video) {
  DebugMessage(video ? "CTransportMux  Add Video ERROR\n" : "CTransportMux  Add Audio ERROR\n");
  if (++m_lLost[video ? 0 : 1] + m_lLost[video ? 1 : 0] > 1) return;
  LogEvent(video ? u"Video ring full: video packets are lost"
                 : u"Audio ring full: audio packets are lost",
           ELT_WARNING, ELP_HIGH, S_OK, 0);
}

void CTransportMux::ReportLosses() {
  if (m_lLost[0] + m_lLost[1] == 0) return;
  LogEvent(Kr4Utf8ToUtf16(std::to_string(m_lLost[0]) + " video and " + std::to_string(m_lLost[1]) +
                          " audio packets lost: their rings were full"),
           ELT_WARNING, ELP_HIGH, S_OK, 0);
}

// A stop before enough of both streams came to set the library up writes nothing of what the rings
// hold (a starved capture may have given seconds of pictures and too little of their sound): the
// host hears how much.
void CTransportMux::ReportUnstarted() {
  const std::uint32_t video = m_VideoRing.GetCount(), audio = m_AudioRing.GetCount();
  if (video + audio == 0) return;
  LogEvent(Kr4Utf8ToUtf16(std::to_string(video) + " video and " + std::to_string(audio) +
                          " audio bytes lost: the stop came before enough of both streams to "
                          "start the transport stream"),
           ELT_WARNING, ELP_HIGH, S_OK, 0);
}

void CTransportMux::FillRecord() {
  std::uint8_t* r = m_Record.data();
  m_Record.fill(0);
  PutField<void*>(r, tsmux::kContextOffset, this);
  PutField<double>(r, tsmux::kPatRateOffset, m_PatPerSecond);
  PutField<double>(r, tsmux::kPmtRateOffset, m_PmtPerSecond);
  PutField<std::int32_t>(r, tsmux::kStreamIdOffset, m_TransportStreamId);
  PutField<std::int32_t>(r, tsmux::kMuxRateOffset, kMuxRateMbps);
  PutField<std::uint32_t>(r, tsmux::kProgramPidsOffset, tsmux::ProgramPids(m_PcrPid, m_PmtPid));
  PutField<std::int32_t>(r, tsmux::kProgramNumberOffset, m_ProgramNumber);
  PutField<std::int32_t>(r, tsmux::kPcrPeriodOffset, m_PcrPeriod);
  struct Stream {
    std::size_t offset;
    LONG pid, pesId, units, align, copyright;
    tsmuxc::MuxInputRing* ring;
  };
  for (const Stream& s : {Stream{tsmux::kVideoOffset, m_VideoPid, m_VideoPesId, m_VideoUnitsPerPes,
                                 m_VideoAlign, m_VideoCopyright, &m_VideoRing},
                          Stream{tsmux::kAudioOffset, m_AudioPid, m_AudioPesId, m_AudioUnitsPerPes,
                                 m_AudioAlign, m_AudioCopyright, &m_AudioRing}}) {
    PutField<std::uint32_t>(
        r, s.offset + tsmux::kStreamWord,
        tsmux::StreamWord(std::uint32_t(s.pid), s.align != 0, s.copyright != 0));
    PutField<std::int32_t>(r, s.offset + tsmux::kStreamUnits, s.units);
    PutField<std::int32_t>(r, s.offset + tsmux::kStreamPesId, s.pesId);
    PutField<void*>(r, s.offset + tsmux::kStreamInput, s.ring);
  }
}

void CTransportMux::Configure() {
  FillRecord();
  CloseHandle();
  m_hMux = m_Library.sinit ? m_Library.sinit(m_Record.data()) : nullptr;
  if (!m_hMux) DebugMessage("CTSMuxer::Error in mux_sinit\n");
}

void CTransportMux::CloseHandle() {
  if (m_hMux && m_Library.close) m_Library.close(m_hMux);
  m_hMux = nullptr;
}

HRESULT CTransportMux::OnStop() {
  // The host says a component's last warning: packets lost to full rings outweigh the rest.
  if (m_bSetUpPending) ReportUnstarted();
  ReportLosses();
  m_LastDeliver = S_OK;
  m_bDelivered = false;
  if (!m_bSetUpPending && m_hMux) Drain();
  CloseHandle();
  if (m_pHeld) DeliverHeld();
  return m_bDelivered ? m_LastDeliver : S_OK;
}

// The rings' last content goes out until the stop's deadline. A starved run may hold many
// seconds of it (pictures that came ahead of their sound); what is left at the deadline, in the
// rings or in the library's own buffers, is lost, and the run fails naming it.
void CTransportMux::Drain() {
  const media::Deadline deadline = media::StopDeadlineFrom(std::chrono::steady_clock::now());
  while (m_Library.mux(m_hMux) == tsmux::kMayContinue) {
    if (std::chrono::steady_clock::now() < deadline) continue;
    // A step that sent the last bytes leaves the stream to end: nothing is lost.
    const std::uint64_t video = NotMultiplexed(m_VideoRing, 0),
                        audio = NotMultiplexed(m_AudioRing, 1);
    if (video + audio > 0)
      LogEvent(Kr4Utf8ToUtf16(std::to_string(video) + " video and " + std::to_string(audio) +
                              " audio bytes not multiplexed by the stop's deadline are lost"),
               ELT_ERROR, ELP_HIGH, E_FAIL, 0);
    return;
  }
}

std::uint64_t CTransportMux::NotMultiplexed(tsmuxc::MuxInputRing& ring, int stream) {
  return ring.GetCount() + ring.Taken() - m_Multiplexed[size_t(stream)];
}

void CTransportMux::CountMultiplexed(const std::uint8_t* data, std::int32_t count) {
  for (; count >= kTsPacketBytes; data += kTsPacketBytes, count -= kTsPacketBytes) {
    const LONG pid = LONG(data[1] & 0x1F) << 8 | data[2];
    if (pid == m_VideoPid || pid == m_AudioPid)
      m_Multiplexed[pid == m_VideoPid ? 0 : 1] += ElementaryBytes(data);
  }
}

HRESULT CTransportMux::DeliverHeld() {
  LONGLONG start = 0, stop = 1;
  m_pHeld->put_Time(&start, &stop);
  m_LastDeliver = Deliver(m_pHeld);
  m_bDelivered = true;
  m_pHeld->Release();
  m_pHeld = nullptr;
  return m_LastDeliver;
}

void CTransportMux::PackOutput(const std::uint8_t* data, std::int32_t count) {
  while (count > 0) {
    if (!m_pHeld) {
      if (!m_pPacketAllocator) return;
      m_pPacketAllocator->GetPacket(&m_pHeld);
      if (!m_pHeld) return;  // the rest of this output is lost
      m_pHeld->put_ActualDataLength(0);
    }
    BYTE* buffer = nullptr;
    LONG size = 0, fill = 0;
    m_pHeld->get_Pointer(&buffer);
    m_pHeld->get_Size(&size);
    m_pHeld->get_ActualDataLength(&fill);
    const LONG n = std::min<LONG>(count, size - fill);
    std::memcpy(buffer + fill, data, size_t(n));
    m_pHeld->put_ActualDataLength(fill + n);
    m_pHeld->put_OriginalStreamId(0);
    data += n;
    count -= n;
    if (fill + n == size) DeliverHeld();
  }
}

int CTransportMux::HoldNever() { return 0; }

void CTransportMux::OnOutput(void* context, const std::uint8_t* data, std::int32_t count) {
  if (!context || !data || count <= 0) return;
  auto* mux = static_cast<CTransportMux*>(context);
  mux->CountMultiplexed(data, count);
  mux->PackOutput(data, count);
}

void CTransportMux::OnError(void*, int code, const char* text1, const char* text2,
                            const char* text3) {
  ::DebugMessage(" TS_MUX_ERROR # %d\n", code);
  ::DebugMessage("TSMS_SDK Error #%d %s %s %s\n", code, text1 ? text1 : "", text2 ? text2 : "",
                 text3 ? text3 : "");
}

void CTransportMux::OnWarning(void*, int code, const wchar_t* text1, const wchar_t* text2,
                              const wchar_t* text3) {
  ::DebugMessage("TSMS_SDK Warning #%d .%ls %ls %ls\n", code, text1 ? text1 : L"",
                 text2 ? text2 : L"", text3 ? text3 : L"");
}

void CTransportMux::OnInput(void* context, tsmux::InputBuffer* b) {
  auto* ring = static_cast<tsmuxc::MuxInputRing*>(context);
  if (!ring || !b || b->ended) return;
  const auto read = [&](std::uint8_t* to, std::ptrdiff_t max) {
    return max > 0 ? std::ptrdiff_t(ring->Read(std::uint32_t(max), to)) : 0;
  };
  // One byte always stays free, so that a full buffer differs from an empty one.
  if (b->read == b->write) {
    b->read = b->emptyMark = b->base;
    b->write = b->base + read(b->base, b->size - 1);
  } else if (b->write < b->read) {
    b->write += read(b->write, b->read - b->write - 1);
  } else {
    const std::ptrdiff_t room = b->size - (b->write - b->base) - (b->read == b->base ? 1 : 0);
    b->write += read(b->write, room);
    if (b->write == b->end) {
      b->write = b->base;
      b->write += read(b->base, b->read - b->base - 1);
    }
  }
}
