/*
 * Ends a stream: the input pin passes type checks, samples and end of stream to its sink, which
 * reports EC_COMPLETE. End of stream may come before the filter runs, so m_endPending carries it
 * over to Run, while Stop and a flush discard it. Seeking goes to a CPosPassThru made on first
 * request.
 */
#include "dshow/sink.h"

#include "dshow/position.h"

Kr4SampleRecord Kr4RecordSample(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props) {
  Kr4SampleRecord record{sample->GetActualDataLength(), S_OK, 0, 0, props.dwSampleFlags};
  // The times start at 0, so timeResult tells whether they were really set.
  record.timeResult = sample->GetTime(&record.start, &record.stop);
  return record;
}

Kr4SinkInput::Kr4SinkInput(Kr4Sink* sink, CCritSec* lock)
    : CBaseInputPin("sink input", sink, lock, nullptr, u"Input"), m_pSink(sink) {}

HRESULT Kr4SinkInput::CheckMediaType(const CMediaType* type) { return m_pSink->Accept(type); }

HRESULT Kr4SinkInput::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (SUCCEEDED(hr)) m_pSink->Connected(*type);
  return hr;
}

STDMETHODIMP Kr4SinkInput::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  // Success codes other than S_OK, such as S_FALSE, also keep the sample from the sink.
  return hr == S_OK ? m_pSink->Consume(sample, m_SampleProps) : hr;
}

STDMETHODIMP Kr4SinkInput::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_pSink->Ended();
  return S_OK;
}

STDMETHODIMP Kr4SinkInput::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_pSink->m_endPending = false;
  return CBaseInputPin::BeginFlush();
}

Kr4Sink::Kr4Sink(const char* name, const CLSID& clsid)
    : CBaseFilter(name, nullptr, &m_lock, clsid), m_pin(this, &m_lock) {}

Kr4Sink::~Kr4Sink() {
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP Kr4Sink::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMediaSeeking || iid == IID_IMediaPosition) {
    if (!m_pPosition) {
      HRESULT hr = S_OK;
      // Aggregated on the filter's owner, so its seeking interfaces share the filter's identity;
      // the inner unknown is held until the destructor.
      auto* pass = new CPosPassThru("sink seeking", GetOwner(), &hr, &m_pin);
      m_pPosition = pass->NonDelegatingUnknown();
      m_pPosition->AddRef();
    }
    return m_pPosition->QueryInterface(iid, object);
  }
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP Kr4Sink::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_lock);
  const HRESULT hr = CBaseFilter::Run(start);
  if (SUCCEEDED(hr) && m_endPending) {
    // Cleared before notifying, so pausing and running again does not repeat the event.
    m_endPending = false;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  return hr;
}

STDMETHODIMP Kr4Sink::Stop() {
  CAutoLock lock(&m_lock);
  m_endPending = false;
  return CBaseFilter::Stop();
}

void Kr4Sink::Ended() {
  CAutoLock lock(&m_lock);
  StreamEnded();
  if (m_State == State_Running) NotifyEvent(EC_COMPLETE, S_OK, 0);
  else m_endPending = true;
}
