/*
 * Runs the splitter filter: input bytes go through the parser chain and come out as units on a
 * changing list of output pins. OnReceive parses until each connected pin has data or has ended,
 * waits until they are ready to start, then delivers. SeekTo borrows the same chain to search the
 * input through m_cursor while the reader is parked, then restarts the reader at the byte it
 * found. The pins and their seeking objects share m_baseTime, the tick value that counts as time
 * 0. Where both are needed, m_filterLock is taken before m_pinListLock or m_streamingLock.
 */
#include "kalemspl/splitter/splitter_filter.h"

#include "com/com.h"
#include "dshow/registry_dword.h"
#include "kalemspl/parser/input_survey.h"
#include "kalemspl/splitter/internal/output_pin.h"
#include "kalemspl/splitter/internal/reader_cursor.h"

const char kSplitterSettingsKey[] = "CLSID\\{21BAFC20-7F9C-48eb-818B-CC759FB16029}\\InprocServer32";

namespace {

DEFINE_GUID(MEDIASUBTYPE_DVD_LPCM_AUDIO, 0xE06D8032, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F,
            0x6C, 0xBB, 0xEA);

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1VideoCD},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_DOLBY_AC3},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DVD_LPCM_AUDIO},
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_DVD_LPCM_AUDIO},
};
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
};
// The number of types is deduced from the array, so a type added to a table is counted without
// further change.
template <size_t N>
constexpr AMOVIESETUP_PIN Pin(LPCWSTR name, BOOL output, BOOL zero,
                              const AMOVIESETUP_MEDIATYPE (&types)[N]) {
  return {name, FALSE, output, zero, FALSE, &CLSID_NULL, nullptr, N, types};
}
const AMOVIESETUP_PIN kPins[] = {
    Pin(u"Input", FALSE, FALSE, kInputTypes),
    Pin(u"Audio Output", TRUE, TRUE, kAudioTypes),
    Pin(u"Video Output", TRUE, TRUE, kVideoTypes),
};
// The 3 is the number of entries in kPins and has to be changed along with that table.
const AMOVIESETUP_FILTER kSetup = {&CLSID_KalemMpegSplitter, u"KALEM MPEG Splitter", 0x00500000, 3,
                                   kPins};

}  // namespace

// The array comes from CoTaskMemAlloc because the caller of GetPages frees it with CoTaskMemFree.
// If the allocation fails the count goes back to 0, so it never promises an element that is not
// there.
HRESULT StreamFormatPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 1;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_StreamFormatPage;
  return S_OK;
}

const AMOVIESETUP_FILTER* MpegSplitterFilter::SetupRecord() { return &kSetup; }

CUnknown* MpegSplitterFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) MpegSplitterFilter(outer, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

MpegSplitterFilter::MpegSplitterFilter(IUnknown* outer, HRESULT* phr)
    : CBaseFilter("KALEM MPEG Splitter", outer, &m_filterLock, CLSID_KalemMpegSplitter, phr),
      m_input(this, &m_filterLock, phr) {
  const char* key = kSplitterSettingsKey;
  m_streaming = static_cast<LONG>(GetRegistryDword(key, "ISTREAMING", m_streaming));
  m_sampleSize = static_cast<LONG>(GetRegistryDword(key, "SAMPLE_SIZE", m_sampleSize));
  m_parseMode = static_cast<LONG>(GetRegistryDword(key, "PARSEMODE_FLAG", m_parseMode));
  m_parseType = static_cast<LONG>(GetRegistryDword(key, "PARSETYPE_FLAG", m_parseType));
  // The stored DWORD is read back as a signed value: 0xFFFFFFFF becomes -1 and not 4294967295.
  m_videoBufferTime = static_cast<int32_t>(
      GetRegistryDword(key, "TIMEVIDEO_BUFF", static_cast<DWORD>(m_videoBufferTime)));
  m_parseLevel = static_cast<LONG>(GetRegistryDword(key, "PARSELEVEL_FLAG", m_parseLevel));
  // Brings the state that belongs to one input to its start values, the same ones that later
  // releases restore.
  ReleaseStreams();
}

MpegSplitterFilter::~MpegSplitterFilter() {
  const char* key = kSplitterSettingsKey;
  SetRegistryDword(key, "SAMPLE_SIZE", static_cast<DWORD>(m_sampleSize));
  SetRegistryDword(key, "PARSEMODE_FLAG", static_cast<DWORD>(m_parseMode));
  SetRegistryDword(key, "PARSETYPE_FLAG", static_cast<DWORD>(m_parseType));
  SetRegistryDword(key, "TIMEVIDEO_BUFF", static_cast<DWORD>(m_videoBufferTime));
  SetRegistryDword(key, "PARSELEVEL_FLAG", static_cast<DWORD>(m_parseLevel));
  ReleaseStreams();
}

STDMETHODIMP MpegSplitterFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_ISplitterSettings)
    return GetInterface(static_cast<ISplitterSettings*>(this), object);
  if (iid == IID_IStreamInfo) return GetInterface(static_cast<IStreamInfo*>(this), object);
  if (iid == IID_ISpecifyPropertyPages)
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

int MpegSplitterFilter::GetPinCount() {
  CAutoLock lock(&m_pinListLock);
  return 1 + m_outputs.GetCount();
}

// Index 0 is the input and outputs count from 1, which is why n may equal the size of the list.
// With two outputs, 2 gives the second and 3 gives null.
CBasePin* MpegSplitterFilter::GetPin(int n) {
  CAutoLock lock(&m_pinListLock);
  if (n < 0 || n > m_outputs.GetCount()) return nullptr;
  if (n == 0) return &m_input;
  POSITION position = m_outputs.GetHeadPosition();
  SplitterOutputPin* pin = nullptr;
  for (int i = 0; i < n; ++i) pin = m_outputs.GetNext(position);
  return pin;
}

// Takes no lock itself. The position moves on before the call is made. Unconnected pins are
// skipped, so an output that nobody uses neither holds back delivery nor counts towards a stop.
template <class Call>
void MpegSplitterFilter::ForEachConnectedPin(Call call) {
  POSITION position = m_outputs.GetHeadPosition();
  while (position) {
    SplitterOutputPin* pin = m_outputs.GetNext(position);
    if (pin->IsConnected()) call(*pin);
  }
}

STDMETHODIMP MpegSplitterFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) {
    HRESULT hr = S_OK;
    // The outputs are made active before the input, because the input's reader can send its first
    // sample as soon as it starts. After the first failure the remaining pins are not activated
    // and the filter stays stopped.
    ForEachConnectedPin([&](SplitterOutputPin& pin) {
      if (SUCCEEDED(hr)) hr = pin.Active();
    });
    if (FAILED(hr)) return hr;
    // The reader's first sample waits on the streaming lock, so the state must change
    // before it is let go: a sample that still found the filter stopped would end the
    // run with no end of stream, and the graph would wait for it forever.
    CAutoLock streaming(&m_streamingLock);
    if (m_input.IsConnected()) {
      hr = m_input.Active();
      if (FAILED(hr)) return hr;
    }
    m_State = State_Paused;
    return S_OK;
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP MpegSplitterFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  // The input is stopped outside the streaming lock. The reader's samples wait on that lock, so
  // holding it here could leave this thread and the reader waiting for each other.
  m_input.Inactive();
  {
    CAutoLock streaming(&m_streamingLock);
    ForEachConnectedPin([](SplitterOutputPin& pin) { pin.Inactive(); });
  }
  SetParserPosition(0);
  if (m_pManager) m_pManager->Reset();
  m_State = State_Stopped;
  m_seekWithoutFlush = m_seekWithoutNewSegment = false;
  return S_OK;
}

STDMETHODIMP MpegSplitterFilter::GetPages(CAUUID* pages) { return StreamFormatPages(pages); }

STDMETHODIMP MpegSplitterFilter::GetSettings(LONG* sampleSize, LONG* parseMode, LONG* parseType,
                                             LONG* parseLevel, LONGLONG* videoBufferTime) {
  *sampleSize = m_sampleSize;
  *parseMode = m_parseMode;
  *parseType = m_parseType;
  *parseLevel = m_parseLevel;
  *videoBufferTime = m_videoBufferTime;
  return S_OK;
}

STDMETHODIMP MpegSplitterFilter::SetSettings(LONG sampleSize, LONG parseMode, LONG parseType,
                                             LONG parseLevel, LONGLONG videoBufferTime) {
  CAutoLock lock(&m_filterLock);
  // The values shape the parser chain and the pins: they wait for a free input.
  if (m_input.IsConnected()) return S_FALSE;
  m_sampleSize = sampleSize;
  m_parseMode = parseMode;
  m_parseType = parseType;
  m_parseLevel = parseLevel;
  m_videoBufferTime = videoBufferTime;
  return S_OK;
}

STDMETHODIMP MpegSplitterFilter::SetStreaming(LONG flag) {
  m_streaming = flag;
  return S_OK;
}

STDMETHODIMP MpegSplitterFilter::GetProgramCount(WORD* count) {
  *count = 0;
  if (!m_pManager) return S_FALSE;
  return static_cast<HRESULT>(m_pManager->GetProgramCount(count));
}

// Changes the program by disconnecting the input and connecting it again to the same upstream pin.
// The choice is stored first, and ReleaseStreams does not reset it, so it outlives the
// reconnection. An index past the last program answers S_FALSE and changes nothing.
STDMETHODIMP MpegSplitterFilter::SelectProgram(WORD index) {
  if (!m_pManager) return S_FALSE;
  uint16_t count = 0;
  const uint32_t result = m_pManager->GetProgramCount(&count);
  if (result != kalem::kParseOk) return static_cast<HRESULT>(result);
  if (count == 0 || index == m_selectedProgram) return S_OK;
  if (index >= count) return S_FALSE;
  m_selectedProgram = index;
  IPin* upstream = m_input.GetConnected();
  if (!upstream) return S_OK;
  // Disconnecting may drop the last reference held through the connection, so one is kept until
  // the pin has been connected again.
  upstream->AddRef();
  upstream->Disconnect();
  m_input.Disconnect();
  const HRESULT hr = m_input.Connect(upstream, nullptr);
  upstream->Release();
  return hr;
}

STDMETHODIMP MpegSplitterFilter::GetStreamType(DWORD* type) {
  if (!m_pManager || !m_pManager->GetSecondParser()) return S_FALSE;
  uint32_t code = 0;
  const uint32_t result = m_pManager->GetSecondParser()->GetStreamType(&code);
  *type = code;
  return static_cast<HRESULT>(result);
}

STDMETHODIMP MpegSplitterFilter::GetFirstIdentifier(WORD* id) {
  if (!m_pManager || !m_pManager->GetSecondParser()) return S_FALSE;
  *id = m_pManager->GetSecondParser()->FirstIdentifier();
  return S_OK;
}

STDMETHODIMP MpegSplitterFilter::GetStreamIdentifier(WORD* id) {
  if (!m_pManager || !m_pManager->GetSecondParser()) return S_FALSE;
  *id = m_pManager->GetSecondParser()->StreamIdentifier();
  return S_OK;
}

STDMETHODIMP MpegSplitterFilter::GetStreamInfo(void** record) {
  if (!m_pManager || !m_pManager->GetSecondParser()) return S_FALSE;
  const kalem::ParserInfoBlock* block = nullptr;
  const uint32_t result = m_pManager->GetSecondParser()->GetStreamInfo(&block);
  *record = const_cast<kalem::ParserInfoBlock*>(block);
  return static_cast<HRESULT>(result);
}

STDMETHODIMP MpegSplitterFilter::GetFirstMs(LONGLONG* value) {
  int64_t ms = 0;
  if (!m_dispatcher || m_dispatcher->GetFirstMs(&ms) != kalem::kParseOk) return S_OK;
  *value = ms;
  return S_FALSE;
}

bool MpegSplitterFilter::AllPinsHaveData() {
  bool all = true;
  ForEachConnectedPin([&](SplitterOutputPin& pin) {
    // A pin whose stream has ended waits for nothing more.
    if (!pin.HasPendingUnits() && !pin.HasEnded()) all = false;
  });
  return all;
}

// Every connected pin is asked, even after one has said no, so ReachStartTime runs on all of them
// at each attempt.
bool MpegSplitterFilter::AllPinsReadyToStart() {
  bool all = true;
  ForEachConnectedPin([&](SplitterOutputPin& pin) {
    if (!pin.ReachStartTime()) all = false;
  });
  return all;
}

// Picks the base time for streaming. With audio pending at 90000 and video at 93600 the base is
// 93600: video then starts at time 0 and the earlier audio lands at -400,000, or 40 ms before it.
// The search starts from 0, so negative stamps do not count.
int64_t MpegSplitterFilter::LargestFirstPendingTime() {
  int64_t largest = 0;
  ForEachConnectedPin(
      [&](SplitterOutputPin& pin) { largest = std::max(largest, pin.GetFirstPendingTime()); });
  return largest;
}

// Also true when no connected pin is of the asked kind, so a missing stream counts as ended.
bool MpegSplitterFilter::StreamKindEnded(bool video) {
  bool ended = true;
  ForEachConnectedPin([&](SplitterOutputPin& pin) {
    if (pin.IsVideo() == video && !pin.HasEnded()) ended = false;
  });
  return ended;
}

// Samples that arrive during a seek are dropped with S_OK, so the reader does not take them for an
// error. A result other than S_OK from delivery goes back to the caller at once, including the
// S_FALSE that says every pin has passed its stop.
HRESULT MpegSplitterFilter::OnReceive(IMediaSample* sample) {
  CAutoLock lock(&m_receiveLock);
  LONG length = sample->GetActualDataLength();
  if (length <= 0 || m_seeking) return S_OK;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  if (sample->IsDiscontinuity() == S_OK) {
    // A discontinuity means that the bytes no longer follow on from the last sample. The chain is
    // set to the requested position before it sees any of them, or it would join two unrelated
    // pieces.
    SetParserPosition(m_requestedPosition);
    if (m_streaming) {
      m_primed = false;
      m_baseTime = 0;
    }
  }
  // m_seeking is tested on each pass, so a seek that begins during a long sample makes the rest of
  // it fall away.
  while (length > 0 && !m_seeking) {
    int32_t used = 0;
    if (!m_pManager || m_pManager->Parse(data, length, &used) != kalem::kParseOk) return E_FAIL;
    data += used;
    length -= used;
    if (!AllPinsHaveData()) continue;
    // Taken once before the start: a stream whose first time stamp is 0 leaves the base 0,
    // and taking it again later would restart the times at whatever unit is pending then.
    if (m_streaming && !m_primed && m_baseTime == 0) m_baseTime = LargestFirstPendingTime();
    // Once primed, the pins are not asked again here. In streaming mode a discontinuity or
    // RestartParser clears the flag, and the start is then worked out anew.
    if (!m_primed) m_primed = AllPinsReadyToStart();
    if (!m_primed) continue;
    hr = DeliverEachPin(true);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

// After a first result other than S_OK the later pins get no delivery, but they are still counted.
// With two pins, one past its stop gives S_OK and both past it give S_FALSE. With no connected pin
// the result is S_OK, so parsing goes on.
HRESULT MpegSplitterFilter::DeliverEachPin(bool throttle) {
  HRESULT hr = S_OK;
  LONG pins = 0, pastStop = 0;
  ForEachConnectedPin([&](SplitterOutputPin& pin) {
    if (hr == S_OK && pin.HasPendingUnits()) hr = pin.DeliverPending(throttle);
    ++pins;
    if (pin.PastStop()) ++pastStop;
  });
  // Reading ends once every pin has reached its own stop.
  return hr == S_OK && pins > 0 && pastStop == pins ? S_FALSE : hr;
}

LONG MpegSplitterFilter::PendingUnits() {
  LONG units = 0;
  ForEachConnectedPin([&](SplitterOutputPin& pin) { units += pin.PendingUnits(); });
  return units;
}

// If the pending count runs 10, 4, 4, the second paced pass moved nothing, and one pass without
// pacing sends the last 4. An S_FALSE or a failure from a pass ends the draining early.
HRESULT MpegSplitterFilter::DrainPins() {
  // Paced while that moves anything; what the pacing still holds then goes out as it is.
  for (LONG pending = PendingUnits(); pending > 0;) {
    const HRESULT hr = DeliverEachPin(true);
    if (hr != S_OK) return hr;
    const LONG left = PendingUnits();
    if (left == pending) return DeliverEachPin(false);
    pending = left;
  }
  return S_OK;
}

// The order matters: the parser closes its last units, the pins send them, and the end of stream
// follows them. The result of DrainPins is ignored so that the end of stream goes out even after a
// failed delivery; a graph that never received it would keep waiting.
void MpegSplitterFilter::OnEndOfStream() {
  // The last unit of every stream is complete only once the parser knows the data ended.
  if (m_pManager) m_pManager->EndOfData();
  DrainPins();
  ForEachConnectedPin([](SplitterOutputPin& pin) { pin.DeliverEndOfStream(); });
  RestartParser();
}

void MpegSplitterFilter::OnBeginFlush() {
  ForEachConnectedPin([](SplitterOutputPin& pin) { pin.DeliverBeginFlush(); });
}

HRESULT MpegSplitterFilter::OnEndFlush() {
  DrainPins();
  ForEachConnectedPin([](SplitterOutputPin& pin) { pin.DeliverEndFlush(); });
  RestartParser();
  return S_OK;
}

// In streaming mode the primed flag and the base time are cleared together, because OnReceive
// takes a new base only when both are unset. Otherwise the base is kept, as the times of the input
// do not change when reading moves.
void MpegSplitterFilter::RestartParser() {
  if (m_pManager) m_pManager->ResetForSeek();
  if (m_streaming) {
    m_primed = false;
    m_baseTime = 0;
  }
}

// Keeps both the exact position, which OnReceive applies again at a discontinuity, and the one
// rounded down to the allocator's alignment: 5000 with an alignment of 2048 becomes 4096. An
// alignment of 0 counts as 1, which avoids a division by zero. Recorded joins are dropped because
// they are numbered in the order met, and that order starts again from the new place.
HRESULT MpegSplitterFilter::SetParserPosition(LONGLONG position) {
  if (!m_pManager) return S_FALSE;
  m_requestedPosition = position;
  m_alignedPosition = position;
  m_joins.Clear();
  SourceReaderThread* reader = m_input.Reader();
  if (reader && reader->Allocator()) {
    ALLOCATOR_PROPERTIES properties{};
    reader->Allocator()->GetProperties(&properties);
    const LONGLONG align = std::max<LONG>(properties.cbAlign, 1);
    m_alignedPosition = position / align * align;
  }
  if (position == 0) {
    m_pManager->Reset();
  } else {
    m_pManager->ResetForSeek();
    m_pManager->SetStartPosition(m_alignedPosition);
  }
  return S_OK;
}

// Turns 100 ns units into 90 kHz ticks: 10,000,000 becomes 90000, and the base is added. The cast
// cuts off the fraction, so a round trip can lose a tick: with base 0, tick 1 becomes 111, and 111
// gives 0.999, cut to 0.
LONGLONG MpegSplitterFilter::ToStreamTicks(LONGLONG time) const {
  return static_cast<LONGLONG>(static_cast<double>(time) * 9.0 / 1000.0) + m_baseTime;
}

REFERENCE_TIME MpegSplitterFilter::PtsToReferenceTime(int64_t pts) const {
  return static_cast<REFERENCE_TIME>(static_cast<double>(pts - m_baseTime) * 1000.0 / 9.0);
}

void MpegSplitterFilter::RefreshBaseTime() {
  int64_t first = 0;
  if (m_dispatcher && m_dispatcher->GetFirstTime(&first) == kalem::kParseOk) m_baseTime = first;
}

void MpegSplitterFilter::ResetPinTimes() {
  ForEachConnectedPin([](SplitterOutputPin& pin) { pin.ResetStartTime(); });
}

void MpegSplitterFilter::SetPinStartTimes(LONGLONG time) {
  ForEachConnectedPin([time](SplitterOutputPin& pin) { pin.SetStartTime(time); });
}

// The pin is deleted here if its constructor reports a failure or the list cannot take it; after
// that it belongs to the filter. In streaming mode it gets no dispatcher, and SeekTo refuses that
// mode as well. The pin version rises under both locks together with the list, so an enumerator
// can tell that its view is old.
HRESULT MpegSplitterFilter::CreateOutputPin(LPCWSTR name, const CMediaType& type, bool isVideo,
                                            kalem::StartCodeParser* stream) {
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow)
      SplitterOutputPin(this, &hr, name, type, isVideo, stream->GetStreamOutput(),
                        m_streaming ? nullptr : stream->GetStreamDispatcher(),
                        stream->GetPacketHeaderParser(), stream->GetSecondParser());
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  CAutoLock lock(&m_filterLock);
  CAutoLock list(&m_pinListLock);
  if (!m_outputs.AddTail(pin)) {
    delete pin;
    return E_OUTOFMEMORY;
  }
  IncrementPinVersion();
  return S_OK;
}

void MpegSplitterFilter::RemoveOutputPins() {
  CAutoLock lock(&m_filterLock);
  CAutoLock list(&m_pinListLock);
  while (m_outputs.GetCount() > 0) {
    SplitterOutputPin* pin = m_outputs.RemoveHead();
    if (IPin* peer = pin->GetConnected()) {
      peer->Disconnect();
      pin->Disconnect();
    }
    // Whoever still enumerates the old pins may hold them: they live on, inert, with the filter.
    pin->Retire();
    m_retired.emplace_back(pin);
  }
  IncrementPinVersion();
}

std::vector<int64_t> MpegSplitterFilter::DamagedPlaces() const {
  return m_pManager ? m_pManager->GetDamagedPlaces() : std::vector<int64_t>{};
}

// Takes things apart from the outside in: the pins go first because they were built on objects of
// the parser chain, then the cursor and the dispatcher, and the chain and its manager last. It
// also serves the constructor, when there may be nothing to release.
HRESULT MpegSplitterFilter::ReleaseStreams() {
  RemoveOutputPins();
  m_withoutPin.clear();
  m_cursor.reset();
  m_dispatcher.Clear();
  if (m_pManager) {
    m_pManager->ReleaseChain();
    kalem::ParserManager::Destroy(&m_pManager);
  }
  m_seeking = false;
  m_baseTime = 0;
  m_joins.Clear();
  m_requestedPosition = m_alignedPosition = 0;
  m_audioStreamTime = m_videoStreamTime = -1;
  m_rate = 1.0;
  m_primed = false;
  m_seekWithoutFlush = m_seekWithoutNewSegment = false;
  m_audioPinPresent = m_videoPinPresent = false;
  return S_OK;
}

// Feeds the chain from the cursor until the dispatcher calls the search done, jumping whenever it
// asks for another position. The last jump is left in resume as the byte to read on from, and
// resume keeps the caller's value if no jump was asked for. The buffer must hold kSearchRead
// bytes.
HRESULT MpegSplitterFilter::SearchInput(BYTE* buffer, LONGLONG* resume) {
  constexpr LONG kSearchRead = 16384;
  if (m_dispatcher->IsSearchDone()) return S_OK;  // no stream had anything to search
  bool ended = false;
  for (int jumped = 0; !m_dispatcher->IsSearchDone();) {
    int64_t position = 0;
    if (m_dispatcher->TakePendingPosition(&position) == kalem::kParseOk) {
      // Bounds the search, so an input whose stamps never settle ends in a failure instead of
      // endless jumping.
      if (++jumped > kalem::InputSurvey::kMaxJumps) return E_FAIL;
      m_cursor->SetPosition(position);
      m_pManager->ResetForSeek();
      m_pManager->SetStartPosition(position);
      *resume = position;
      ended = false;
    }
    LONG got = 0;
    if (FAILED(m_cursor->Read(kSearchRead, buffer, &got))) return E_FAIL;
    if (got == 0) {
      // The end again with nowhere else to read: the search cannot finish.
      if (ended) return E_FAIL;
      ended = true;
      // The end of the data can complete a last unit, which may finish the search or ask for
      // another jump. So the loop goes round once more, and only a second empty read without a
      // jump fails.
      m_pManager->EndOfData();
      continue;
    }
    int32_t used = 0;
    if (m_pManager->Parse(buffer, got, &used) != kalem::kParseOk) return E_FAIL;
    // Moves on by the bytes used, not those read: if 16000 of 16384 were used, the next read
    // brings the other 384 again.
    m_cursor->Advance(used);
  }
  // A found unit leaves its landing to come; a search that gave up left nothing.
  return m_dispatcher->IsSeekComplete() ? E_FAIL : S_OK;
}

// Moves all pins together to one time. The target is found in ticks by a search through the input,
// and the reader then goes on from the byte that the search left in resume. S_FALSE means that
// seeking is not possible here, as in streaming mode.
HRESULT MpegSplitterFilter::SeekTo(WORD flags, LONGLONG time) {
  constexpr size_t kWorkBuffer = 32768;
  SourceReaderThread* reader = m_input.Reader();
  LONGLONG resume = 0;
  HRESULT result = S_OK;
  {
    CAutoLock lock(&m_filterLock);
    if (!m_cursor || m_streaming || !m_dispatcher) return S_FALSE;
    int64_t target = ToStreamTicks(time);
    m_pManager->GetStartCodePosition(&resume);
    LONG connected = 0;
    int64_t largestFirst = 0, largestEnd = 0;
    ForEachConnectedPin([&](SplitterOutputPin& pin) {
      ++connected;
      // A stream that starts part-way (a recording switched to it) leaves the start
      // where the others have it.
      if (pin.FirstTime() - m_baseTime < kalem::kTimeBaseJump)
        largestFirst = std::max(largestFirst, pin.FirstTime());
      largestEnd = std::max(largestEnd, pin.EndTime());
    });
    // An application's seek can arrive once through each connected pin, and one of them does the
    // work. With two pins the first call counts 1 and seeks, the second counts 2 and returns S_OK,
    // and the third wraps to 1 and seeks again.
    if (++m_seekRequests > connected) m_seekRequests = 1;
    if (m_seekRequests != 1) return S_OK;
    // Times before the start are raised to the base, and times past the end of the longest stream
    // are lowered to it.
    target = std::min(std::max(target, m_baseTime), largestEnd);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kWorkBuffer]);
    if (!buffer) return E_POINTER;
    m_seeking = true;
    m_seekWithoutFlush = (flags & 1) != 0;
    m_seekWithoutNewSegment = (flags & 8) != 0;
    // The reader thread parses with the same chain: it is parked before the chain is reset.
    if (!IsStopped() && reader) {
      reader->PauseForSeek();
      reader->SetFlushDownstream(FALSE);
    }
    m_pManager->ResetForSeek();
    m_dispatcher->ResetSearch();
    // A search is worth making only when the target lies past the first stamp of the streams that
    // begin together. With first stamps of 90000 and 93600, a target of 92000 simply reads from
    // byte 0.
    if (largestFirst < target) {
      m_dispatcher->SetSnapToKeyPicture((flags & 4) != 0);
      result = m_dispatcher->SeekToTime(target) == kalem::kParseOk
                   ? SearchInput(buffer.get(), &resume)
                   : E_FAIL;
      // A position still waiting in the dispatcher is taken and thrown away, so that a later
      // search does not jump to it.
      int64_t dropped = 0;
      m_dispatcher->TakePendingPosition(&dropped);
    } else {
      resume = 0;
      m_pManager->Reset();
    }
    if (SUCCEEDED(result) && target == m_baseTime) ResetPinTimes();
    if (SUCCEEDED(result) && target != m_baseTime) SetPinStartTimes(time);
    // A failed search falls back to the start of the input with the pins' times reset. The failure
    // is still returned, after the reader has been set going again.
    if (FAILED(result)) {
      m_dispatcher->ResetSearch();
      resume = 0;
      ResetPinTimes();
    }
    m_seeking = false;
    // Must follow the search, which left the chain wherever its last read ended. It also records
    // the position that OnReceive uses at the next discontinuity.
    SetParserPosition(resume);
  }
  if (!IsStopped() && reader) reader->Resume();
  if (reader) {
    // The reader takes byte positions multiplied by UNITS, as asynchronous file readers in
    // DirectShow do: byte 4096 is passed as 40,960,000,000.
    reader->Seek(resume * UNITS, reader->Duration());
    reader->SetFlushDownstream(TRUE);
  }
  return result;
}
