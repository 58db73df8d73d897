/*
 * Answers an output pin's seeking and position calls, keeping its times in 100 ns media time and
 * converting to the chosen format at the edge. Positions come from the timing tracker and limits
 * from the dispatcher, and both pass through the filter's base time, so a change of that base
 * moves them. SetPositions is the centre: it hands a new position to the filter first and deals
 * with the stop afterwards. The interface setters change state under m_lock, while the getters
 * read without it. Detach drops the tracker and dispatcher, so the interface methods that use them
 * test Detached first.
 */
#include "kalemspl/splitter/internal/stream_seeking.h"

#include "kalemspl/splitter/splitter_filter.h"

namespace {

// Stands for a stream end that is not known. It lies so far out that the clamp in SetPositions
// leaves a stop of realistic size as it was asked.
constexpr REFERENCE_TIME kNoStop = 0x7F00000000000000LL;
constexpr LONG kOaTrue = -1;
constexpr LONG kOaFalse = 0;

}  // namespace

// The tracker and dispatcher must not be null, since the body calls into both at once. The stop is
// copied after ReadDefaults has set the default, which makes StopsAtTheEnd true at first.
StreamSeeking::StreamSeeking(IUnknown* outer, bool isVideo, MpegSplitterFilter* filter,
                             kalem::PacketHeaderParser* tracker,
                             kalem::StreamDispatcher* dispatcher)
    : CMediaPosition("stream seeking", outer),
      m_isVideo(isVideo),
      m_pSplitter(filter),
      m_tracker(tracker),
      m_dispatcher(dispatcher) {
  m_tracker->GetTicksPerUnit(&m_ticksPerUnit);
  ReadDefaults();
  m_stop = m_defaultStop;
}

STDMETHODIMP StreamSeeking::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CMediaPosition::NonDelegatingQueryInterface(iid, object);
}

// The flag is raised before the lock is taken, so a call that starts while this one waits already
// answers S_FALSE. The references are dropped under the lock, after a setter that holds it has
// finished.
void StreamSeeking::Detach() {
  m_detached = true;
  CAutoLock lock(&m_lock);
  m_tracker.Clear();
  m_dispatcher.Clear();
}

// The dispatcher's result is not checked: 0 stands unless it supplies a time.
int64_t StreamSeeking::FirstTime() const {
  int64_t first = 0;
  m_dispatcher->GetFirstTime(&first);
  return first;
}

// With base time 0, a first stamp of 90000 ticks and a length of 450000 ticks give a start of
// 10,000,000, a duration of 50,000,000 and so a stop of 60,000,000, that is 6 s. If the dispatcher
// has no first time, the earlier default start stays.
void StreamSeeking::ReadDefaults() {
  int64_t first = 0;
  if (m_dispatcher->GetFirstTime(&first) == kalem::kParseOk)
    m_defaultStart = m_pSplitter->PtsToReferenceTime(first);
  REFERENCE_TIME duration = 0;
  // Where the stream ends on the input's time line, which starts at the earliest stream:
  // a stream that starts later ends later than its length. A stream not measured has no
  // end to stop at.
  m_defaultStop = Duration(&duration) == S_OK ? m_defaultStart + duration : kNoStop;
}

HRESULT StreamSeeking::Duration(REFERENCE_TIME* duration) const {
  int64_t ticks = 0;
  *duration = 0;
  if (m_dispatcher->GetDurationTime(&ticks) != kalem::kParseOk) return S_FALSE;
  *duration = static_cast<REFERENCE_TIME>(static_cast<double>(ticks) * 1000.0 / 9.0);
  return S_OK;
}

// S_FALSE means that the tracker has no record yet. A record with a negative time stamp still
// gives S_OK, but the position stays 0.
HRESULT StreamSeeking::TrackerPosition(REFERENCE_TIME* position) const {
  *position = 0;
  const kalem::TimingRecord* record = m_tracker->GetTimingRecord();
  if (!record) return S_FALSE;
  if (record->pts >= 0) *position = m_pSplitter->PtsToReferenceTime(record->pts);
  return S_OK;
}

bool StreamSeeking::IsUnitFormat(const GUID& format) const {
  return format == TIME_FORMAT_SAMPLE || (m_isVideo && format == TIME_FORMAT_FRAME);
}

STDMETHODIMP StreamSeeking::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = 0x1FF;
  return S_OK;
}

STDMETHODIMP StreamSeeking::CheckCapabilities(DWORD*) { return S_OK; }

STDMETHODIMP StreamSeeking::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME || IsUnitFormat(*format) ? S_OK : S_FALSE;
}

STDMETHODIMP StreamSeeking::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP StreamSeeking::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = m_format;
  return S_OK;
}

STDMETHODIMP StreamSeeking::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == m_format ? S_OK : S_FALSE;
}

STDMETHODIMP StreamSeeking::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  // put_CurrentPosition swaps m_format for the length of one call under this same lock. Without
  // it, a format set in the meantime would be lost when the old one is put back.
  CAutoLock lock(&m_lock);
  if (IsFormatSupported(format) != S_OK) return S_FALSE;
  m_format = *format;
  return S_OK;
}

// ConvertTimeFormat answers S_FALSE when both formats are equal, although it has copied the value,
// so here a result that is not a failure becomes S_OK.
HRESULT StreamSeeking::ToCurrentFormat(LONGLONG mediaTime, LONGLONG* out) {
  const HRESULT hr = ConvertTimeFormat(out, &m_format, mediaTime, &TIME_FORMAT_MEDIA_TIME);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StreamSeeking::ToMediaTime(LONGLONG value, LONGLONG* out) {
  const HRESULT hr = ConvertTimeFormat(out, &TIME_FORMAT_MEDIA_TIME, value, &m_format);
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP StreamSeeking::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  if (Detached()) return S_FALSE;
  REFERENCE_TIME value = 0;
  const HRESULT hr = Duration(&value);
  ToCurrentFormat(value, duration);
  return hr;
}

STDMETHODIMP StreamSeeking::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  if (Detached()) return S_FALSE;
  return ToCurrentFormat(m_stop, stop);
}

STDMETHODIMP StreamSeeking::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  if (Detached()) return S_FALSE;
  REFERENCE_TIME value = 0;
  const HRESULT hr = TrackerPosition(&value);
  ToCurrentFormat(value, current);
  return hr;
}

// Either pointer may be null. An S_FALSE for the current position does not keep the stop from
// being read, and with both wanted the stop's result is the one returned.
STDMETHODIMP StreamSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  const HRESULT hr = current ? GetCurrentPosition(current) : S_OK;
  if (FAILED(hr) || !stop) return hr;
  return GetStopPosition(stop);
}

STDMETHODIMP StreamSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (Detached()) return S_FALSE;
  if (earliest) ToCurrentFormat(m_defaultStart, earliest);
  if (latest) ToCurrentFormat(m_defaultStop, latest);
  return S_OK;
}

STDMETHODIMP StreamSeeking::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  if (Detached()) return S_FALSE;
  return ToCurrentFormat(m_preroll, preroll);
}

// A null format means the current one. Units count from the stream's own first stamp, media time
// from the filter's base. With 3600 ticks per frame and both of those at 90000, frame 50 is 180000
// + 90000 = 270000 ticks, which gives 20,000,000 or 2 s, and the way back gives 50 again.
// Converting between samples and frames answers S_FALSE and leaves the target unwritten.
STDMETHODIMP StreamSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                              LONGLONG source, const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  if (Detached()) return S_FALSE;
  const GUID& to = targetFormat ? *targetFormat : m_format;
  const GUID& from = sourceFormat ? *sourceFormat : m_format;
  if (to == from) {
    *target = source;
    return S_FALSE;
  }
  if (to == TIME_FORMAT_MEDIA_TIME && IsUnitFormat(from)) {
    const auto ticks = static_cast<int64_t>(static_cast<double>(source) * m_ticksPerUnit);
    *target = m_pSplitter->PtsToReferenceTime(ticks + FirstTime());
    return S_OK;
  }
  // Without the test for a positive unit length, a stream of unknown rate would lead to a division
  // by zero.
  if (IsUnitFormat(to) && from == TIME_FORMAT_MEDIA_TIME && m_ticksPerUnit > 0) {
    const double ticks = static_cast<double>(m_pSplitter->ToStreamTicks(source) - FirstTime());
    *target = static_cast<LONGLONG>(ticks / m_ticksPerUnit);
    return S_OK;
  }
  return S_FALSE;
}

STDMETHODIMP StreamSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) {
  if (Detached()) return S_FALSE;
  CAutoLock lock(&m_lock);
  WORD seekFlags = 0;
  if (currentFlags & AM_SEEKING_Segment) seekFlags |= 2;
  if (currentFlags & AM_SEEKING_SeekToKeyFrame) seekFlags |= 4;
  LONGLONG position = 0;
  // Read before the seek and in the current format, so a relative position and a relative stop
  // both count from where the stream was when the call came in.
  HRESULT hr = GetCurrentPosition(&position);
  if (FAILED(hr)) return hr;
  const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  if (current && currentMode != AM_SEEKING_NoPositioning) {
    // The sum is written back into the caller's value, because an incremental stop below adds to
    // the absolute position found here.
    if (currentMode == AM_SEEKING_RelativePositioning) *current += position;
    LONGLONG mediaTime = 0;
    hr = ToMediaTime(*current, &mediaTime);
    if (SUCCEEDED(hr)) hr = m_pSplitter->SeekTo(seekFlags, mediaTime);
    if (FAILED(hr)) return hr;
  }
  const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
  if (stop && stopMode != AM_SEEKING_NoPositioning) {
    if (stopMode == AM_SEEKING_RelativePositioning) *stop += position;
    if (stopMode == AM_SEEKING_IncrementalPositioning && current) *stop += *current;
    LONGLONG mediaTime = 0;
    hr = ToMediaTime(*stop, &mediaTime);
    if (FAILED(hr)) return hr;
    // The base time or the measured length may have changed since the defaults were last read.
    // Refreshing them first keeps the clamp on the present limits, and StopsAtTheEnd then compares
    // with the same end.
    ReadDefaults();
    m_stop = std::clamp(mediaTime, m_defaultStart, m_defaultStop);
  }
  // The times are read back rather than echoed, so the caller sees the clamped stop and the
  // position that the tracker reports.
  if (stop && (stopFlags & AM_SEEKING_ReturnTime)) GetStopPosition(stop);
  if (current && (currentFlags & AM_SEEKING_ReturnTime)) GetCurrentPosition(current);
  return S_OK;
}

STDMETHODIMP StreamSeeking::get_Duration(REFTIME* length) {
  if (!length) return E_POINTER;
  if (Detached()) return S_FALSE;
  REFERENCE_TIME duration = 0;
  const HRESULT hr = Duration(&duration);
  *length = static_cast<double>(duration) / UNITS;
  return hr;
}

// Takes seconds, so 1.5 becomes 15,000,000. The format is switched to media time for the call, as
// SetPositions would otherwise read the number as frames or samples, and it is put back on failure
// too. SetPositions takes m_lock again on this thread, so the lock has to be recursive.
STDMETHODIMP StreamSeeking::put_CurrentPosition(REFTIME time) {
  LONGLONG position = static_cast<LONGLONG>(time * UNITS);
  CAutoLock lock(&m_lock);
  const GUID format = m_format;
  m_format = TIME_FORMAT_MEDIA_TIME;
  const HRESULT hr = SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0);
  m_format = format;
  return hr;
}

STDMETHODIMP StreamSeeking::get_CurrentPosition(REFTIME* time) {
  if (!time) return E_POINTER;
  if (Detached()) return S_FALSE;
  REFERENCE_TIME position = 0;
  const HRESULT hr = TrackerPosition(&position);
  *time = static_cast<double>(position) / UNITS;
  return hr;
}

STDMETHODIMP StreamSeeking::get_StopTime(REFTIME* time) {
  if (!time) return E_POINTER;
  if (Detached()) return S_FALSE;
  *time = static_cast<double>(m_stop) / UNITS;
  return S_OK;
}

// Unlike SetPositions this does not clamp to the stream's limits; the time is stored as given.
STDMETHODIMP StreamSeeking::put_StopTime(REFTIME time) {
  if (Detached()) return S_FALSE;
  CAutoLock lock(&m_lock);
  m_stop = static_cast<REFERENCE_TIME>(time * UNITS);
  return S_OK;
}

STDMETHODIMP StreamSeeking::get_PrerollTime(REFTIME* time) {
  if (!time) return E_POINTER;
  if (Detached()) return S_FALSE;
  *time = static_cast<double>(m_preroll) / UNITS;
  return S_OK;
}

STDMETHODIMP StreamSeeking::put_PrerollTime(REFTIME time) {
  if (Detached()) return S_FALSE;
  CAutoLock lock(&m_lock);
  m_preroll = static_cast<REFERENCE_TIME>(time * UNITS);
  return S_OK;
}

STDMETHODIMP StreamSeeking::put_Rate(double rate) {
  if (Detached()) return S_FALSE;
  CAutoLock lock(&m_lock);
  m_rate = rate;
  m_pSplitter->SetRate(rate);
  return S_OK;
}

STDMETHODIMP StreamSeeking::get_Rate(double* rate) {
  if (!rate) return E_POINTER;
  if (Detached()) return S_FALSE;
  *rate = m_rate;
  return S_OK;
}

// The result of TrackerPosition is not needed: without a record the position is 0, which is then
// compared with the stream's last time. The answer is an automation boolean, where true is -1.
STDMETHODIMP StreamSeeking::CanSeekForward(LONG* can) {
  if (!can) return E_POINTER;
  if (Detached()) return S_FALSE;
  REFERENCE_TIME position = 0;
  int64_t last = 0;
  TrackerPosition(&position);
  const bool before = m_dispatcher->GetLastTime(&last) == kalem::kParseOk &&
                      position < m_pSplitter->PtsToReferenceTime(last);
  *can = before && !m_tracker->IsEnded() ? kOaTrue : kOaFalse;
  return S_OK;
}

STDMETHODIMP StreamSeeking::CanSeekBackward(LONG* can) {
  if (!can) return E_POINTER;
  if (Detached()) return S_FALSE;
  REFERENCE_TIME position = 0;
  TrackerPosition(&position);
  *can = m_pSplitter->PtsToReferenceTime(FirstTime()) < position ? kOaTrue : kOaFalse;
  return S_OK;
}
