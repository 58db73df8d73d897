/*
 * Enumerates a pin's media types and carries samples between connected pins through a shared
 * allocator. On connection the output pin's CheckConnect obtains the peer's IMemInputPin, then
 * CompleteConnect settles an allocator and tells the peer through NotifyAllocator. Active commits
 * that allocator, after which GetDeliveryBuffer draws samples from it and Deliver hands them to
 * the peer's Receive. The input pin refuses samples while stopped, flushing or after a run-time
 * error.
 */
#include "dshow/filter.h"

// Holds a reference on the pin for its whole life and remembers the pin's type version, so that a
// later change to the list is noticed.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin)
    : m_pPin(pin), m_version(pin->GetMediaTypeVersion()) {
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IEnumMediaTypes) return E_NOINTERFACE;
  return GetInterface(this, object);
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  LONG count = --m_cRef;
  if (count == 0) delete this;
  // The count is returned from the local copy because the member is gone after the delete.
  return count;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (fetched) *fetched = 0;
  else if (count > 1) return E_INVALIDARG;
  if (m_version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG given = 0;
  while (given < count) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_position, &type) != S_OK) break;
    ++m_position;
    // The caller gets its own task-memory copy, to be freed with DeleteMediaType. Asking for 3
    // with 2 types left stores 2 and returns S_FALSE.
    types[given] = CreateMediaType(&type);
    if (!types[given]) break;
    ++given;
  }
  if (fetched) *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
  if (m_version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  m_position += count;
  CMediaType type;
  // Probes the last type skipped. With 3 types, Skip(2) from position 1 moves to 3 and tests index
  // 2, giving S_OK; Skip(3) tests index 3 and gives S_FALSE, with the position still advanced.
  return m_pPin->GetMediaType(m_position - 1, &type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_position = 0;
  // Taking the current version is what lets an out-of-sync enumerator be used again.
  m_version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** copy) {
  if (!copy) return E_POINTER;
  auto* clone = new (std::nothrow) CEnumMediaTypes(m_pPin);
  if (!clone) return E_OUTOFMEMORY;
  clone->m_position = m_position;
  // Replaces the version the constructor just read, so a clone of an out-of-sync enumerator is out
  // of sync too.
  clone->m_version = m_version;
  *copy = clone;
  return S_OK;
}

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // The allocator is created on first request and kept; later calls hand out the same one until
  // NotifyAllocator replaces it.
  if (!m_pAllocator) {
    HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  return GetInterface(m_pAllocator, reinterpret_cast<void**>(allocator));
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Taking the new reference before dropping the old keeps the object alive when both are the same
  // allocator.
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = readOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  // S_FALSE, meaning a flush is in progress, is passed back as well as the failures.
  if (hr != S_OK) return hr;
  IMediaSample2* sample2 = nullptr;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
    hr = sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
    sample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // A sample of another allocator: its properties through IMediaSample.
    m_SampleProps = {};
    m_SampleProps.cbData = sizeof(m_SampleProps);
    hr = sample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    // GetTime can succeed with only a start time, so the stop flag is set for an exact S_OK alone.
    if (SUCCEEDED(hr))
      m_SampleProps.dwSampleFlags |= Sample_TimeValid | (hr == S_OK ? Sample_StopValid : 0);
    if (sample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= Sample_SyncPoint;
    if (sample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= Sample_Discontinuity;
    if (sample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= Sample_Preroll;
    if (sample->GetMediaType(&m_SampleProps.pMediaType) == S_OK) {
      m_SampleProps.dwSampleFlags |= Sample_TypeChanged;
      DeleteMediaType(m_SampleProps.pMediaType);  // only the flag is looked at below
      m_SampleProps.pMediaType = nullptr;
    }
    m_SampleProps.lActual = sample->GetActualDataLength();
    sample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.cbBuffer = sample->GetSize();
  }
  if (m_SampleProps.dwSampleFlags & Sample_TypeChanged) {
    AM_MEDIA_TYPE* changed = nullptr;
    // Fetched afresh for both paths above, since the second has already freed its copy.
    sample->GetMediaType(&changed);
    CMediaType type;
    if (changed) type = *changed;
    DeleteMediaType(changed);
    // Here changed is only tested for null; its contents were copied into type before it was
    // freed. Any answer but S_OK rejects the new type.
    if (!changed || CheckMediaType(&type) != S_OK) {
      // Stays set so that later samples fail in CheckStreaming, until EndFlush or Inactive clears
      // it.
      m_bRunTimeError = TRUE;
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  HRESULT hr = S_OK;
  *processed = 0;
  while (count-- > 0) {
    // The running total doubles as the index. If the third of 5 samples returns S_FALSE, processed
    // is 2 and S_FALSE is returned.
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  Kr4DropAllocator(m_pAllocator);
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::CheckStreaming() {
  // The order decides the answer: a stopped pin reports the wrong state even while flushing, and a
  // flush hides a run-time error.
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

// During destruction this call runs this class's BreakConnect, not an override in a derived class.
CBaseOutputPin::~CBaseOutputPin() { BreakConnect(); }

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  // Relies on CheckConnect having stored m_pInputPin, so the pin argument is not needed.
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // A connection attempt that failed earlier may have left an interface here.
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = nullptr;
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin)))) {
    m_pInputPin = nullptr;
    return VFW_E_NO_TRANSPORT;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  Kr4DropAllocator(m_pAllocator);
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request{};
  // The result is ignored because request starts zeroed: a pin with no requirements leaves zeros,
  // and the alignment is then raised to 1.
  pin->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;
  // The downstream pin's allocator first, else one of our own.
  auto agree = [&](HRESULT hr) {
    // Carries on from the result of obtaining an allocator. A failure at any step releases it and
    // nulls the pointer, so the second attempt starts empty; on success the caller owns the
    // reference.
    if (SUCCEEDED(hr)) hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
    if (FAILED(hr) && *allocator) {
      (*allocator)->Release();
      *allocator = nullptr;
    }
    return hr;
  };
  HRESULT hr = agree(pin->GetAllocator(allocator));
  return SUCCEEDED(hr) ? S_OK : agree(InitAllocator(allocator));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  // Samples travel through IMemInputPin, while end of stream, flushes and segments go through the
  // connected IPin.
  return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_pConnected) return VFW_E_NOT_CONNECTED;
  return m_pConnected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_pConnected) return VFW_E_NOT_CONNECTED;
  return m_pConnected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_pConnected) return VFW_E_NOT_CONNECTED;
  return m_pConnected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!m_pConnected) return VFW_E_NOT_CONNECTED;
  return m_pConnected->NewSegment(start, stop, rate);
}

HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // GetBuffer fails on an allocator that is not committed, so this must come before samples are
  // requested.
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // Decommitting also wakes a thread blocked in GetBuffer, which then returns with an error.
  return m_pAllocator->Decommit();
}
