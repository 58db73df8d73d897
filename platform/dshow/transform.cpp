/*
 * Turns samples arriving on one input pin into samples delivered from one output pin, with the
 * pins handing nearly every decision to the filter that owns them. A sample enters through the
 * input pin's Receive, gets an output buffer carrying its properties, goes through the derived
 * class's Transform and is delivered; the in-place variant works on the sample itself, or on a
 * copy. The input has to be connected before the output, since output types are judged against the
 * input's. Two locks are shared: m_csFilter guards state changes and flushes, m_csReceive guards
 * streaming, and where both are needed m_csFilter is taken first.
 */
#include "dshow/transform.h"

#include <cstring>

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter,
                                       HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, pinName),
      m_pTransformFilter(filter) {}

STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* id) { return Kr4TaskMemString(u"In", id); }

// The filter is asked first and can veto the connection; the base class's own checks run after it
// agrees.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
  return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

// Any result but S_OK refuses the type, S_FALSE included. If the output is already connected, the
// new input type must also convert to the type agreed there, or reconnecting the input would break
// the downstream link.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
  HRESULT hr = m_pTransformFilter->CheckInputType(type);
  if (hr != S_OK) return hr;
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (output && output->IsConnected())
    return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
  return S_OK;
}

// The pin stores the type before the filter hears of it, so the filter's SetMediaType can already
// read it from the pin.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBasePin::SetMediaType(type);
  return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

// Holds the receive lock for the whole sample, so Stop and end of stream wait until it has been
// transformed and delivered. The base call checks the streaming state and fills the SampleProps
// that the filter reads later; a result other than S_OK, such as S_FALSE during a flush, goes back
// without touching the filter.
STDMETHODIMP CTransformInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  return hr == S_OK ? m_pTransformFilter->Receive(sample) : hr;
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
  // Taking the receive lock keeps the end of stream behind a sample still being processed.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  return hr == S_OK ? m_pTransformFilter->EndOfStream() : hr;
}

// Takes the filter lock and not the receive lock: a Receive blocked downstream holds the latter,
// and the flush is what must free it. This pin starts refusing samples before the flush is passed
// on, so nothing new follows it downstream.
STDMETHODIMP CTransformInputPin::BeginFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = CBaseInputPin::BeginFlush();
  return FAILED(hr) ? hr : m_pTransformFilter->BeginFlush();
}

// The reverse order of BeginFlush: downstream leaves its flush first, and then this pin accepts
// samples again, so none arrives at a pin that is still flushing.
STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_pTransformFilter->EndFlush();
  return FAILED(hr) ? hr : CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                            double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter,
                                         HRESULT* phr, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, pinName),
      m_pTransformFilter(filter) {}

CTransformOutputPin::~CTransformOutputPin() {
  // Drops the reference taken when the seeking helper was first asked for; it is null if nobody
  // asked.
  if (m_pPosition) m_pPosition->Release();
}

// Seeking and position requests are answered by a helper that forwards them upstream through the
// input pin. It is made at the first request and kept, so later requests get the same object.
STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMediaPosition || iid == IID_IMediaSeeking) {
    if (!m_pPosition) {
      HRESULT hr = S_OK;
      auto* pass = new (std::nothrow) CPosPassThru(
          "pass-through", GetOwner(), &hr, static_cast<IPin*>(m_pTransformFilter->m_pInput));
      if (!pass) return E_OUTOFMEMORY;
      // The helper is aggregated, so interfaces it hands out count references on the pin's owner.
      // The pin keeps the helper's own inner IUnknown instead: a reference through the outer one
      // would make the pin hold itself alive.
      m_pPosition = pass->NonDelegatingUnknown();
      m_pPosition->AddRef();
    }
    return m_pPosition->QueryInterface(iid, object);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* id) { return Kr4TaskMemString(u"Out", id); }

// The output cannot be connected before the input, because its types are derived from the input's.
HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
  return FAILED(hr) ? hr : CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
  return m_pTransformFilter->DecideBufferSize(allocator, request);
}

// A proposed output type is acceptable when the filter can convert the input's current type to it;
// without an input there is nothing to compare with.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (!input->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBasePin::SetMediaType(type);
  return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  return m_pTransformFilter->GetMediaType(position, type);
}

// S_FALSE from AlterQuality means the filter did not deal with the message, so it goes to the
// quality sink if one is set. Any other result, success or failure, is final.
STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality quality) {
  HRESULT hr = m_pTransformFilter->AlterQuality(quality);
  if (hr != S_FALSE) return hr;
  if (m_pQSink) return m_pQSink->Notify(m_pTransformFilter, quality);
  return VFW_E_NOT_FOUND;
}

CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  // The filter owns both pins; deleting null is harmless if GetPin was never called.
  delete m_pInput;
  delete m_pOutput;
}

// Makes both pins at the first call for any index. They exist together or not at all, which is why
// other methods test m_pInput and then use m_pOutput directly.
CBasePin* CTransformFilter::GetPin(int n) {
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin("transform input pin", this, &hr, u"XForm In");
    if (!m_pInput) return nullptr;
    m_pOutput =
        new (std::nothrow) CTransformOutputPin("transform output pin", this, &hr, u"XForm Out");
    if (!m_pOutput) {
      // Undoes the input pin too, so a later call starts again from nothing instead of finding
      // half a pair.
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// Accepts the same names that the pins' QueryId returns. The result is null when the name is
// unknown; otherwise the caller owns one reference.
STDMETHODIMP CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  std::u16string_view name(id);
  CBasePin* found = name == u"In" ? GetPin(0) : name == u"Out" ? GetPin(1) : nullptr;
  *pin = found;
  if (!found) return VFW_E_NOT_FOUND;
  found->AddRef();
  return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // With a pin missing or unconnected, Pause did not start streaming, so there is no StopStreaming
  // to match; the state and the end-of-stream mark are simply reset.
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // Comes before the receive lock: deactivating the input decommits its allocator and frees a
  // thread waiting there for a buffer, which might otherwise hold up the lock.
  m_pInput->Inactive();
  // The receive lock waits for a sample in progress before streaming stops.
  CAutoLock receiving(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // If StopStreaming fails, the filter keeps its former state and the error goes to the caller.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) return S_OK;
  if (!m_pInput || !m_pInput->IsConnected()) {
    // Nothing will come: tell downstream at once.
    if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
      // Sent once per run: the mark keeps a second Pause from repeating it, and Stop clears it.
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
  } else if (!m_pOutput->IsConnected()) {
    // Input samples are dropped.
  } else if (m_State == State_Stopped) {
    // StartStreaming runs on the way from stopped, not from running back to paused. It comes
    // before the base Pause activates the pins, so the derived class is ready when samples arrive;
    // if it fails, the pins stay inactive.
    CAutoLock receiving(&m_csReceive);
    hr = StartStreaming();
  }
  if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

// A filter using the two-sample Receive must override this. The in-place filter has its own
// Receive and one-sample Transform, so it never gets here.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// Gets an output buffer and gives it the input sample's times and flags, but not its data. On
// success the caller owns one reference to the output sample; on failure it owns none.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** outSample) {
  AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
  // A time that is not marked valid is passed as null, so the allocator does not see a meaningless
  // number.
  REFERENCE_TIME* start = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &props->tStart : nullptr;
  REFERENCE_TIME* stop = (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &props->tStop : nullptr;
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, start, stop, flags);
  if (FAILED(hr)) return hr;
  IMediaSample2* out2 = nullptr;
  if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2)))) {
    AM_SAMPLE2_PROPERTIES outProps;
    // Reads the members before the buffer pointer. Those not replaced below, such as the data
    // length, go back with the output sample's own values.
    out2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                        reinterpret_cast<BYTE*>(&outProps));
    outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
    // A type change belongs to the sample's own side, so that flag is kept from the output sample
    // and the rest come from the input. With type-changed on the output and splice point and time
    // valid on the input, the result has all three.
    outProps.dwSampleFlags = (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
                             (props->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
    outProps.tStart = props->tStart;
    outProps.tStop = props->tStop;
    // Ends the written part just before the stream id, so the output's stream id, media type and
    // buffer stay untouched.
    outProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
    hr = out2->SetProperties(outProps.cbData, reinterpret_cast<BYTE*>(&outProps));
    out2->Release();
  } else {
    if (start) out->SetTime(start, stop);
    out->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    out->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    out->SetDiscontinuity((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
  }
  // A gap left by a dropped sample must show downstream even when the input sample itself was
  // continuous.
  if (m_bSampleSkipped) out->SetDiscontinuity(TRUE);
  LONGLONG mediaStart, mediaEnd;
  if (sample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
    out->SetMediaTime(&mediaStart, &mediaEnd);
  // Checked after the optional steps so that both branches share one exit, where the buffer
  // returns to its allocator.
  if (FAILED(hr)) {
    out->Release();
    return hr;
  }
  *outSample = out;
  return S_OK;
}

// Runs under the receive lock taken by the input pin. Suppose A is dropped and B and C succeed: A
// sets the skipped mark and raises the quality event, B goes out marked as a discontinuity, and C
// carries just its own flags.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  // Samples of other streams, such as control data, are not media to transform and pass through
  // unchanged.
  if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    // The transform dropped the sample: not an error, but quality has changed.
    m_bSampleSkipped = TRUE;
    // One event per Pause is enough; further drops are silent until Pause resets the mark.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // S_FALSE returned upstream would mean stop sending, so a drop is reported as success.
    hr = S_OK;
  }
  // Releases this method's reference on every path; a downstream filter that keeps the sample
  // holds its own.
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  if (!m_pOutput) return S_OK;
  return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() { return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK; }
HRESULT CTransformFilter::EndFlush() { return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK; }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_pOutput && m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate)
                                               : S_OK;
}

CTransInPlaceFilter::CTransInPlaceFilter(const char* name, IUnknown* outer, REFCLSID clsid,
                                         HRESULT*, bool modifiesData)
    : CTransformFilter(name, outer, clsid), m_bModifiesData(modifiesData) {}

// The same buffer serves both sides, so the two types have to be equal.
HRESULT CTransInPlaceFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers a single type, the input's current one, at position 0.
HRESULT CTransInPlaceFilter::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = m_pInput->CurrentMediaType();
  return S_OK;
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
  // The output buffers match the upstream allocator's, so that any input sample fits.
  ALLOCATOR_PROPERTIES upstream{1, 1, 1, 0};
  IMemAllocator* input = nullptr;
  if (SUCCEEDED(m_pInput->GetAllocator(&input))) {
    input->GetProperties(&upstream);
    input->Release();
  }
  ALLOCATOR_PROPERTIES wanted = *request;
  // Takes the larger of each value. A request of 1 buffer of 1000 bytes against an upstream of 4
  // buffers of 4096 becomes 4 of 4096.
  if (wanted.cBuffers < upstream.cBuffers) wanted.cBuffers = upstream.cBuffers;
  if (wanted.cbBuffer < upstream.cbBuffer) wanted.cbBuffer = upstream.cbBuffer;
  if (wanted.cBuffers < 1) wanted.cBuffers = 1;
  if (wanted.cbBuffer < 1) wanted.cbBuffer = 1;
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may succeed with less than was asked, and a buffer smaller than wanted could not
  // hold every input sample.
  return actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

// Makes a writable duplicate in a buffer from the output side, with properties and data. The
// caller owns the result; null means no buffer was available or the data did not fit.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* source) {
  IMediaSample* out = nullptr;
  if (FAILED(InitializeOutputSample(source, &out))) return nullptr;
  BYTE *from = nullptr, *to = nullptr;
  source->GetPointer(&from);
  out->GetPointer(&to);
  LONG length = source->GetActualDataLength();
  // Tested before the copy, so memcpy cannot run past the end of the output buffer.
  if (length > out->GetSize() || FAILED(out->SetActualDataLength(length))) {
    out->Release();
    return nullptr;
  }
  std::memcpy(to, from, length);
  return out;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  // A read-only sample is changed in a copy; one the filter only reads is passed as it is.
  bool copy = m_bModifiesData && m_pInput->IsReadOnly();
  IMediaSample* work = sample;
  if (copy) {
    work = Copy(sample);
    if (!work) return E_UNEXPECTED;
  }
  // S_OK delivers the sample, S_FALSE drops it and is reported upstream as success, and an error
  // is returned without delivery.
  HRESULT hr = Transform(work);
  if (hr == S_OK) hr = m_pOutput->Deliver(work);
  else if (hr == S_FALSE) hr = S_OK;
  // The input sample belongs to the caller, so only a copy made here is released.
  if (copy) work->Release();
  return hr;
}
