/*
 * Turns queued parser units into timed DirectShow samples and sends them downstream.
 * DeliverPending opens a segment if one is due, then takes units one at a time through TimeUnit,
 * which works out the times, and SendUnit, which copies the bytes into samples. m_newSegment links
 * the steps: while it is set, BeginSegmentIfPending resets the timing state, and SendPiece clears
 * it with the first sample. The audio and video pins pace each other through stream times kept in
 * the filter.
 */
#include "kalemspl/splitter/internal/output_pin.h"

#include <cstdlib>
#include <cstring>

#include "kalemspl/splitter/internal/media_types.h"
#include "kalemspl/splitter/splitter_filter.h"
#include "win32/debug.h"

namespace {

constexpr REFERENCE_TIME kNone = static_cast<REFERENCE_TIME>(0x8000000000000000ULL);
// The factor 1000 / 9 turns 90 kHz ticks into 100 ns units: 90 ticks are 1 ms, and 90 * 1000 / 9 =
// 10000.
constexpr REFERENCE_TIME kLateStart = kalem::kTimeBaseJump * 1000 / 9;
constexpr REFERENCE_TIME kNoStopTime = 0x7F00000000000000LL;
constexpr LONG kAudioBufferBytes = 100000;
constexpr LONG kVideoBufferBytes = 5000000;
// Audio waits while it runs this far ahead of the video.
constexpr REFERENCE_TIME kAudioLead = 9000000;

}  // namespace

SplitterOutputPin::SplitterOutputPin(MpegSplitterFilter* filter, HRESULT* phr, LPCWSTR name,
                                     const CMediaType& type, bool isVideo,
                                     kalem::StreamOutput* output,
                                     kalem::StreamDispatcher* dispatcher,
                                     kalem::PacketHeaderParser* tracker,
                                     kalem::StreamDetector* detector)
    : CBaseOutputPin(nullptr, filter, &filter->m_filterLock, phr, name),
      m_pSplitter(filter),
      m_detector(detector),
      m_output(output),
      m_dispatcher(dispatcher),
      m_tracker(tracker),
      m_firstStart(kNone),
      m_previousStop(kNone),
      m_type(type),
      m_sequenceHeader(isVideo ? SequenceHeaderOf(type) : std::vector<BYTE>{}),
      m_isVideo(isVideo) {
  int64_t first = 0;
  if (m_dispatcher && m_dispatcher->GetFirstTime(&first) == kalem::kParseOk)
    m_startTime = filter->PtsToReferenceTime(first);
  double ticks = 0;
  // A unit of 3600 ticks, say, gives 3600 * 1000 / 9 = 400000, or 40 ms. If the tracker cannot
  // tell, the duration stays 0.
  if (m_tracker && m_tracker->GetTicksPerUnit(&ticks) == kalem::kParseOk) {
    m_unitTicks = ticks;
    m_unitDuration = static_cast<REFERENCE_TIME>(ticks * 1000.0 / 9.0);
  }
  if (m_dispatcher && m_tracker)
    m_seeking = std::make_unique<StreamSeeking>(GetOwner(), isVideo, filter, tracker, dispatcher);
}

SplitterOutputPin::~SplitterOutputPin() = default;

void SplitterOutputPin::Retire() {
  // m_seeking was given the tracker and dispatcher too, so it is detached before the pin drops its
  // own references.
  if (m_seeking) m_seeking->Detach();
  m_detector.Clear();
  m_output.Clear();
  m_dispatcher.Clear();
  m_tracker.Clear();
}

STDMETHODIMP SplitterOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IStreamInfo) return GetInterface(static_cast<IStreamInfo*>(this), object);
  if (iid == IID_ISpecifyPropertyPages)
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  if (m_seeking && (iid == IID_IMediaSeeking || iid == IID_IMediaPosition)) {
    CAutoLock lock(m_pLock);
    return m_seeking->NonDelegatingQueryInterface(iid, object);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT SplitterOutputPin::Active() {
  m_newSegment = true;
  // The base class fails to activate a pin that has no allocator, so an unconnected pin reports
  // success here and does not keep the filter from starting.
  return IsConnected() ? CBaseOutputPin::Active() : S_OK;
}

HRESULT SplitterOutputPin::Inactive() {
  const HRESULT hr = CBaseOutputPin::Inactive();
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT SplitterOutputPin::CheckMediaType(const CMediaType* type) {
  return *type == m_type ? S_OK : S_FALSE;
}

HRESULT SplitterOutputPin::GetMediaType(int position, CMediaType* type) {
  if (position >= 1) return VFW_S_NO_MORE_ITEMS;
  *type = m_type;
  return S_OK;
}

HRESULT SplitterOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                            ALLOCATOR_PROPERTIES* request) {
  if (m_pSplitter->m_parseMode == 1) {
    request->cBuffers = 16;
    request->cbBuffer = 2 * m_pSplitter->m_sampleSize;
  } else {
    request->cBuffers = m_isVideo ? 4 : 16;
    request->cbBuffer = m_isVideo ? kVideoBufferBytes : kAudioBufferBytes;
  }
  request->cbAlign = 1;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer ||
      actual.cbAlign < request->cbAlign)
    return E_FAIL;
  return S_OK;
}

// Refers to a field of the filter, so the other pin's MustHold sees what this pin writes. A
// negative value means no time and turns pacing off.
REFERENCE_TIME& SplitterOutputPin::OwnStreamTime() const {
  return m_isVideo ? m_pSplitter->m_videoStreamTime : m_pSplitter->m_audioStreamTime;
}

HRESULT SplitterOutputPin::CompleteConnect(IPin* pin) {
  CAutoLock lock(m_pLock);
  if (!m_output) return S_FALSE;
  const uint32_t opened =
      m_output->Open(static_cast<uint32_t>(m_pSplitter->m_parseMode),
                     m_isVideo ? kVideoBufferBytes : kAudioBufferBytes, m_pSplitter->m_sampleSize);
  if (opened != kalem::kParseOk) return E_OUTOFMEMORY;
  m_output->SetActive(true);
  OwnStreamTime() = m_startTime;
  (m_isVideo ? m_pSplitter->m_videoPinPresent : m_pSplitter->m_audioPinPresent) = true;
  if (m_pSplitter->m_streaming) m_pSplitter->m_primed = false;
  if (m_seeking) m_seeking->SetPreroll(0);
  m_pSplitter->RefreshBaseTime();
  m_rate = 1.0;
  return CBaseOutputPin::CompleteConnect(pin);
}

HRESULT SplitterOutputPin::BreakConnect() {
  CAutoLock lock(m_pLock);
  if (m_output) m_output->Close();
  OwnStreamTime() = -1;
  (m_isVideo ? m_pSplitter->m_videoPinPresent : m_pSplitter->m_audioPinPresent) = false;
  m_pSplitter->RefreshBaseTime();
  m_rate = 1.0;
  return CBaseOutputPin::BreakConnect();
}

HRESULT SplitterOutputPin::DeliverEndOfStream() {
  m_newSegment = true;
  return CBaseOutputPin::DeliverEndOfStream();
}

HRESULT SplitterOutputPin::DeliverBeginFlush() {
  return m_pSplitter->m_seekWithoutFlush ? S_OK : CBaseOutputPin::DeliverBeginFlush();
}

HRESULT SplitterOutputPin::DeliverEndFlush() {
  m_newSegment = true;
  return m_pSplitter->m_seekWithoutFlush ? S_OK : CBaseOutputPin::DeliverEndFlush();
}

STDMETHODIMP SplitterOutputPin::GetStreamType(DWORD* type) {
  if (!m_detector) return S_FALSE;
  uint32_t code = 0;
  m_detector->GetStreamType(&code);
  *type = code;
  return S_OK;
}

STDMETHODIMP SplitterOutputPin::GetFirstIdentifier(WORD* id) {
  if (!m_detector) return S_FALSE;
  *id = m_detector->FirstIdentifier();
  return S_OK;
}

STDMETHODIMP SplitterOutputPin::GetStreamIdentifier(WORD* id) {
  if (!m_detector) return S_FALSE;
  *id = m_detector->StreamIdentifier();
  return S_OK;
}

STDMETHODIMP SplitterOutputPin::GetStreamInfo(void** record) {
  if (!m_detector) return S_FALSE;
  const kalem::ParserInfoBlock* block = nullptr;
  const uint32_t result = m_detector->GetStreamInfo(&block);
  *record = const_cast<kalem::ParserInfoBlock*>(block);
  return static_cast<HRESULT>(result);
}

STDMETHODIMP SplitterOutputPin::GetFirstMs(LONGLONG* value) {
  int64_t ms = 0;
  if (!m_dispatcher || m_dispatcher->GetFirstMs(&ms) != kalem::kParseOk) return S_OK;
  *value = ms;
  return S_FALSE;
}

STDMETHODIMP SplitterOutputPin::GetPages(CAUUID* pages) { return StreamFormatPages(pages); }

bool SplitterOutputPin::HasPendingUnits() const {
  return IsConnected() && m_output && m_output->UnitCount() > 0;
}

bool SplitterOutputPin::HasEnded() const {
  // A retired pin, or one past its stop with units still queued, counts as ended. Otherwise the
  // other pin would wait for a stream time that no longer moves.
  return !m_output || m_pastStop || (m_output->HasEnded() && m_output->UnitCount() == 0);
}

int64_t SplitterOutputPin::GetFirstPendingTime() const {
  if (!m_output || m_output->UnitCount() == 0) return -1;
  const kalem::StreamUnitEntry* unit = nullptr;
  int64_t sequence = 0;
  bool last = false;
  // Looks at the next unit without using it up. The stamp is read before UngetUnit gives the entry
  // back.
  if (m_output->GetUnit(&unit, &sequence, &last) != kalem::kParseOk) return -1;
  const int64_t pts = unit->pts;
  m_output->UngetUnit();
  return pts;
}

bool SplitterOutputPin::ReachStartTime() {
  if (!m_output) return true;
  // A stream read as it comes starts at the latest first stamp of the streams: what a
  // stream holds before it goes out too, stamped from time 0 or untimed.
  if (m_pSplitter->m_streaming) return m_output->UnitCount() > 0;
  while (m_output->UnitCount() > 0) {
    const kalem::StreamUnitEntry* unit = nullptr;
    int64_t sequence = 0;
    bool last = false;
    if (m_output->GetUnit(&unit, &sequence, &last) != kalem::kParseOk) return false;
    // The stamp is moved onto the input's time line before it is compared with m_startTime.
    // Untimed units fail the test and are dropped; the unit that passes is put back for
    // DeliverPending.
    if (unit->pts >= 0 &&
        m_pSplitter->PtsToReferenceTime(unit->pts + LineShift(*unit)) >= m_startTime) {
      m_output->UngetUnit();
      return true;
    }
    m_output->ReleaseUnit();
  }
  return false;
}

void SplitterOutputPin::ResetStartTime() { SetStartTime(0); }

void SplitterOutputPin::SetStartTime(REFERENCE_TIME time) {
  m_newSegment = true;
  m_lastTimeStamp = -1;
  ForgetJoins();
  if (m_seeking) {
    m_seeking->SetCurrentPosition(time);
  } else {
    m_startTime = time;
  }
  OwnStreamTime() = time;
}

int64_t SplitterOutputPin::FirstTime() const {
  const kalem::TimingRecord* first = m_tracker ? m_tracker->GetFirstRecord() : nullptr;
  return first ? first->pts : 0;
}

int64_t SplitterOutputPin::EndTime() const {
  int64_t last = 0;
  if (!m_dispatcher || m_dispatcher->GetLastTime(&last) != kalem::kParseOk) return 0;
  return last;
}

void SplitterOutputPin::BeginSegmentIfPending() {
  // m_newSegment stays set until SendPiece has a buffer to send, so a delivery held or failed
  // before that comes through here again and starts from the same state.
  if (!m_newSegment) return;
  m_lastTimeStamp = -1;
  ForgetJoins();
  m_startTime = m_seeking && !m_pSplitter->m_streaming ? m_seeking->CurrentPosition() : 0;
  OwnStreamTime() = m_startTime;
  m_firstStart = m_previousStop = kNone;
  m_pastStop = false;
}

bool SplitterOutputPin::MustHold() const {
  MpegSplitterFilter& f = *m_pSplitter;
  if (!f.m_audioPinPresent || !f.m_videoPinPresent) return false;
  if (f.m_audioStreamTime < 0 || f.m_videoStreamTime < 0) return false;
  // A stream that has ended holds nothing back any more.
  if (f.StreamKindEnded(!m_isVideo)) return false;
  // Video waits until audio is more than m_videoBufferTime ahead, and audio waits once it is more
  // than 0.9 s ahead. With audio at 2.0 s and video at 1.0 s the lead is 10000000, above
  // kAudioLead, so audio waits.
  const REFERENCE_TIME lead = f.m_audioStreamTime - f.m_videoStreamTime;
  return m_isVideo ? lead <= f.m_videoBufferTime : lead > kAudioLead;
}

void SplitterOutputPin::ForgetJoins() {
  m_joinShift = 0;
  m_joinsMet = 0;
  m_latestStamp = -1;
}

int64_t SplitterOutputPin::LineShift(const kalem::StreamUnitEntry& unit) const {
  return m_dispatcher ? m_dispatcher->LineShift(unit.position) : 0;
}

// A stamp further than kTimeBaseJump from the last one starts a new time base (files
// joined, a clock restarted): its times continue where this stream stopped, or where
// the input's time line, measured by the survey, has the part that starts there. A
// segment that starts in a later part (after a seek) starts where the line has it. A
// stream that leaps forward while the input's clock runs on only paused: it keeps its
// times.
void SplitterOutputPin::FollowJoins(const kalem::StreamUnitEntry& unit, UnitTimes* times) {
  const int64_t pts = unit.pts;
  const bool lined = m_dispatcher && m_dispatcher->Line().Parts().size() > 1;
  if (pts >= 0 && m_lastTimeStamp < 0 && m_latestStamp < 0) m_joinShift = LineShift(unit);
  // Compares the stamps as the units carried them: m_joinShift belongs to the old time base and
  // would distort the distance.
  const bool leap = pts >= 0 && m_lastTimeStamp >= 0 && m_latestStamp >= 0 &&
                    std::llabs(pts - m_lastTimeStamp) > kalem::kTimeBaseJump;
  times->resumed =
      leap && kalem::ResumesAfterPause(m_lastTimeStamp, m_lastClockRun, pts, unit.clockRun);
  const bool joined = times->joined = leap && !times->resumed;
  // Without a measured line the shift comes from m_joins, which the filter's pins share. It is
  // given the join's number within the segment and the stamp at which this stream would go on:
  // with the latest at 900000 and 3600 ticks a unit, that is 903600.
  if (joined && lined) m_joinShift = LineShift(unit);
  else if (joined)
    m_joinShift = m_pSplitter->m_joins.Shift(
        m_joinsMet++, pts, m_latestStamp + static_cast<int64_t>(m_unitTicks + 0.5));
  if (pts >= 0) {
    m_lastTimeStamp = pts;
    m_lastClockRun = unit.clockRun;
    // Pictures come in decoding order, so a stamp can be lower than the one before. Keeping the
    // highest makes a join continue after the latest picture.
    m_latestStamp = std::max(m_latestStamp, pts + m_joinShift);
  }
}

SplitterOutputPin::UnitTimes SplitterOutputPin::TimeUnit(const kalem::StreamUnitEntry& unit) {
  UnitTimes times;
  FollowJoins(unit, &times);
  // An untimed unit returns the defaults: valid stays false, its sample goes out without times,
  // and m_previousStop is left for the next unit.
  if (unit.pts < 0) return times;
  const int64_t pts = unit.pts + m_joinShift;
  const REFERENCE_TIME r = m_pSplitter->PtsToReferenceTime(pts) - m_startTime;
  // Audio starts at the previous stop, while its own stop still comes from its stamp, so jitter
  // does not add up. With a duration of 240000, units stamped at 0 and 250000 become 0 to 240000
  // and 240000 to 490000. After a pause the unit's own time is used, which keeps the gap.
  REFERENCE_TIME start = r;
  // Audio samples follow each other without gaps while their stamps jitter.
  if (!m_isVideo && m_previousStop != kNone && !times.resumed) start = m_previousStop;
  // With m_firstStart set here, a segment's first audio unit escapes the move to 0 below and keeps
  // its offset from the video.
  if (!m_isVideo && m_previousStop == kNone) m_firstStart = r;
  const REFERENCE_TIME stop = r + m_unitDuration;
  // A first picture at 400000 lasting 400000 goes out as 0 to 800000: its start moves to 0 below
  // while its stop stays. This field keeps 400000 for the stop test in DeliverPending.
  times.unscaledStart = start;
  // A segment's first picture starts it, unless the stream itself starts later (one
  // that a recording switched to part-way).
  if (start > 0 && start < kLateStart && m_firstStart == kNone) start = 0;
  // Decoding stamps rise steadily where presentation stamps go back and forth. The result is not
  // relative to m_startTime, so the two pins' times compare directly.
  if (unit.dts >= 0)
    OwnStreamTime() = m_pSplitter->PtsToReferenceTime(unit.dts + m_joinShift) + m_unitDuration;
  m_firstStart = start;
  m_previousStop = stop;
  times.start = static_cast<REFERENCE_TIME>(static_cast<double>(start) / m_rate);
  times.stop = static_cast<REFERENCE_TIME>(static_cast<double>(stop) / m_rate);
  // A unit that begins before the segment and ends in it keeps its own negative start.
  times.valid = times.stop > 0 && times.stop >= times.start;
  return times;
}

HRESULT SplitterOutputPin::SendPiece(const BYTE* data, LONG length, const UnitTimes* times) {
  IMediaSample* sample = nullptr;
  if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return S_FALSE;
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer))) {
    sample->Release();
    return S_FALSE;
  }
  length = std::min(length, sample->GetSize());
  std::memcpy(buffer, data, static_cast<size_t>(length));
  sample->SetActualDataLength(length);
  if (times && times->valid) {
    REFERENCE_TIME start = times->start, stop = times->stop;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
  }
  sample->SetDiscontinuity(m_newSegment || (times && (times->joined || times->resumed)));
  // The new segment has to reach the downstream pin before its first sample, because sample times
  // count from the segment's start.
  if (m_newSegment && !m_pSplitter->m_seekWithoutNewSegment)
    DeliverNewSegment(m_pSplitter->m_streaming ? 0 : m_startTime,
                      m_seeking ? m_seeking->StopPosition() : kNoStopTime, m_rate);
  m_newSegment = false;
  const HRESULT hr = Deliver(sample);
  sample->Release();
  // A success code such as S_FALSE from downstream becomes S_OK, so S_FALSE from this method is
  // left to mean that no buffer could be had.
  return FAILED(hr) ? hr : S_OK;
}

// A segment's first unit without a sequence header in front gets the stream's.
HRESULT SplitterOutputPin::SendUnit(const kalem::StreamUnitEntry& unit, const UnitTimes& times) {
  static constexpr uint8_t kSequenceCode[] = {0, 0, 1, 0xB3};
  const bool headed = unit.length >= 4 && std::memcmp(unit.data, kSequenceCode, 4) == 0;
  // m_newSegment still marks the segment's first unit here, because SendPiece clears it later.
  // Audio has an empty m_sequenceHeader and leaves by this line.
  if (!m_newSegment || m_sequenceHeader.empty() || headed) return SendBytes(unit, times);
  std::vector<BYTE> joined(m_sequenceHeader);
  joined.insert(joined.end(), unit.data, unit.data + unit.length);
  // The copy leaves the parser's own entry untouched. The vector joined must live until SendBytes
  // returns, by which time its bytes are in the samples.
  kalem::StreamUnitEntry headedUnit = unit;
  headedUnit.data = joined.data();
  headedUnit.length = static_cast<int32_t>(joined.size());
  return SendBytes(headedUnit, times);
}

HRESULT SplitterOutputPin::SendBytes(const kalem::StreamUnitEntry& unit, const UnitTimes& times) {
  LONG size = 0;
  {
    ALLOCATOR_PROPERTIES properties{};
    if (m_pAllocator) m_pAllocator->GetProperties(&properties);
    size = std::max<LONG>(properties.cbBuffer, 1);
  }
  if (unit.length > size && m_splitUnits++ == 0)
    OutputDebugStringA("KALEM MPEG Splitter: a unit larger than a sample goes out in pieces\n");
  const BYTE* data = unit.data;
  LONG left = unit.length;
  const UnitTimes* pieceTimes = &times;
  // Runs once even for an empty unit. With samples of 100000 bytes, a unit of 250000 goes out as
  // 100000, 100000 and 50000, and the first piece alone has times.
  do {
    const LONG piece = std::min(left, size);
    const HRESULT hr = SendPiece(data, piece, pieceTimes);
    if (hr != S_OK) return hr;
    data += piece;
    left -= piece;
    pieceTimes = nullptr;
  } while (left > 0);
  return S_OK;
}

HRESULT SplitterOutputPin::DeliverPending(bool throttle) {
  if (!m_output) return S_OK;
  LONG count = m_output->UnitCount();
  REFERENCE_TIME stopTime = kNoStopTime;
  if (m_seeking) {
    m_rate = m_seeking->Rate();
    if (!m_seeking->StopsAtTheEnd()) stopTime = m_seeking->StopPosition();
  }
  if (m_rate < 0) throttle = false;
  BeginSegmentIfPending();
  bool last = false;
  for (; count > 0 && !last; --count) {
    // Tested for each unit because TimeUnit moves this pin's stream time. Nothing has been taken
    // from m_output yet, so a held unit is still the next one on the following call.
    if (!m_pastStop && throttle && MustHold()) return S_OK;
    const kalem::StreamUnitEntry* unit = nullptr;
    int64_t sequence = 0;
    if (m_output->GetUnit(&unit, &sequence, &last) != kalem::kParseOk) return S_FALSE;
    // Past its stop the pin drops its stream's units, while reading goes on for the
    // other pins.
    if (m_pastStop) {
      m_output->ReleaseUnit();
      continue;
    }
    const UnitTimes times = TimeUnit(*unit);
    const HRESULT hr = SendUnit(*unit, times);
    m_output->ReleaseUnit();
    if (hr != S_OK) return hr;
    // The stop is a stream position, so the start before rate scaling is used. With the segment at
    // 100000000 and the stop at 120000000, a unit starting at 20000000 is still sent and then sets
    // m_pastStop. An untimed unit counts as lying at the segment's start.
    if ((times.valid ? times.unscaledStart : 0) + m_startTime >= stopTime) m_pastStop = true;
  }
  return S_OK;
}
