/*
 * Passes the calls of the graph and the samples of the reader thread on to the splitter filter,
 * which does the parsing. The reader is made in CheckConnect, positioned and started in Active,
 * stopped in Inactive and destroyed in BreakConnect. Samples, end of stream and the end of a flush
 * run under the filter's streaming lock.
 */
#include "kalemspl/splitter/internal/input_pin.h"

#include "kalemspl/splitter/splitter_filter.h"

SplitterInputPin::SplitterInputPin(MpegSplitterFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(nullptr, filter, lock, phr, u"Input"), m_pSplitter(filter) {}

SplitterInputPin::~SplitterInputPin() = default;

STDMETHODIMP SplitterInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMemInputPin) {
    // COM wants the out pointer cleared when an interface is refused.
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT SplitterInputPin::CheckMediaType(const CMediaType* type) {
  return m_pSplitter->CheckInputType(type);
}

HRESULT SplitterInputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  m_reader = std::make_unique<SourceReaderThread>(this);
  // Without a reader the connection fails later, when the filter reads the input.
  if (FAILED(m_reader->Connect(pin, nullptr, TRUE))) m_reader.reset();
  return hr;
}

HRESULT SplitterInputPin::CompleteConnect(IPin* pin) { return m_pSplitter->OnCompleteConnect(pin); }

HRESULT SplitterInputPin::BreakConnect() {
  m_pSplitter->OnBreakConnect();
  if (m_reader) m_reader->Disconnect();
  Kr4DropAllocator(m_pAllocator);
  m_reader.reset();
  return CBaseInputPin::BreakConnect();
}

HRESULT SplitterInputPin::Active() {
  if (m_reader) {
    // An asynchronous reader counts bytes as media time, one byte being UNITS: byte 2048 becomes
    // 20480000000.
    HRESULT hr = m_reader->Seek(m_pSplitter->AlignedPosition() * UNITS, m_reader->Duration());
    if (SUCCEEDED(hr)) hr = m_reader->Active();
    if (FAILED(hr)) return hr;
  }
  return CBasePin::Active();
}

HRESULT SplitterInputPin::Inactive() {
  if (m_reader) m_reader->Inactive();
  m_pSplitter->SetParserPosition(0);
  m_pSplitter->ResetPinTimes();
  return CBaseInputPin::Inactive();
}

STDMETHODIMP SplitterInputPin::EndOfStream() {
  CAutoLock lock(m_pSplitter->StreamingLock());
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_pSplitter->OnEndOfStream();
  return S_OK;
}

STDMETHODIMP SplitterInputPin::BeginFlush() {
  // Takes the filter lock, not the streaming lock, so a flush can begin while Receive still holds
  // the latter.
  CAutoLock lock(m_pLock);
  const HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  m_pSplitter->OnBeginFlush();
  return hr;
}

STDMETHODIMP SplitterInputPin::EndFlush() {
  CAutoLock lock(m_pSplitter->StreamingLock());
  const HRESULT hr = CBaseInputPin::EndFlush();
  if (FAILED(hr)) return hr;
  return m_pSplitter->OnEndFlush();
}

STDMETHODIMP SplitterInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = S_OK;
  {
    CAutoLock lock(m_pSplitter->StreamingLock());
    hr = CheckStreaming();
    if (hr != S_OK) return hr;
    hr = m_pSplitter->OnReceive(sample);
  }
  // S_FALSE also ends the stream, but without an error event. The streaming lock is released by
  // now, so the graph is not notified under it.
  if (hr != S_OK) ReportError(hr);
  return hr;
}

void SplitterInputPin::ReportError(HRESULT hr) {
  if (FAILED(hr) && hr != VFW_E_WRONG_STATE) m_pSplitter->NotifyEvent(EC_ERRORABORT, hr, 0);
  EndOfStream();
}
