/*
 * Passes each sample through in place, telling the registered callback first. The pin remembers
 * whether its type was set anew, Transform() collects that flag and hands it on with the sample
 * times, and EndOfStream() reports the end before it goes downstream. m_callbackLock guards the
 * accepted type, the callback and its context, and stays held during the call, so a callback must
 * not wait for a thread that is setting any of them. A lent buffer has to be set before either pin
 * connects; from then on the input pin offers and takes just the allocator built over it.
 */
#include "mab/capture/internal/cap_sample_grabber_filter.h"

#include <new>

CAP_DeliveryAllocator::CAP_DeliveryAllocator(BYTE* buffer, HRESULT* phr)
    : CBaseAllocator("SampleGrabberAllocator", nullptr, phr), m_pLent(buffer) {}

// Free() does nothing here, so decommitting leaves the samples on the free list and the destructor
// deletes them itself. The lent buffer stays the caller's and is not freed.
CAP_DeliveryAllocator::~CAP_DeliveryAllocator() {
  Decommit();
  FreeSamples();
}

HRESULT CAP_DeliveryAllocator::Alloc() {
  // Old samples go first, so a second commit does not add to those already on the free list.
  FreeSamples();
  // Samples lie back to back in the lent buffer, each rounded up to the alignment.
  LONG align = m_lAlignment < 1 ? 1 : m_lAlignment;
  // For m_lSize 1000, m_lPrefix 0 and align 16 this is 1015 / 16 * 16 = 1008; sample 1 then begins
  // 1008 bytes after sample 0.
  LONG stride = (m_lSize + m_lPrefix + align - 1) / align * align;
  for (LONG i = 0; i < m_lCount; ++i) {
    HRESULT hr = S_OK;
    auto* sample = new (std::nothrow)
        CMediaSample("delivery sample", this, &hr, m_pLent + i * stride + m_lPrefix, m_lSize);
    if (!sample) return E_OUTOFMEMORY;
    PushFree(sample);
    ++m_lAllocated;
  }
  return CBaseAllocator::Alloc();
}

void CAP_DeliveryAllocator::FreeSamples() {
  while (CMediaSample* sample = PopFree()) {
    delete sample;
    --m_lAllocated;
  }
}

CAP_SampleGrabberInputPin::CAP_SampleGrabberInputPin(CAP_SampleGrabberFilter* filter, HRESULT* phr)
    : CTransformInputPin("SabreloSampleGrabberInputPin", filter, phr, u"Input") {}

CAP_SampleGrabberInputPin::~CAP_SampleGrabberInputPin() {
  if (m_pDelivery) m_pDelivery->NonDelegatingRelease();
}

CAP_SampleGrabberFilter* CAP_SampleGrabberInputPin::grabber() {
  return static_cast<CAP_SampleGrabberFilter*>(m_pTransformFilter);
}

HRESULT CAP_SampleGrabberInputPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(&grabber()->m_callbackLock);
  *type = grabber()->m_accepted;
  return S_OK;
}

HRESULT CAP_SampleGrabberInputPin::SetMediaType(const CMediaType* type) {
  m_bMediaTypeChanged = TRUE;
  return CTransformInputPin::SetMediaType(type);
}

// Reading clears the flag, so one type change is reported once. Transform() asks only when a
// callback is set, so a change made before that waits for the first sample the callback gets.
BOOL CAP_SampleGrabberInputPin::TakeTypeChanged() {
  BOOL changed = m_bMediaTypeChanged;
  m_bMediaTypeChanged = FALSE;
  return changed;
}

STDMETHODIMP CAP_SampleGrabberInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!m_pDelivery) return CTransformInputPin::GetAllocator(allocator);
  if (!allocator) return E_POINTER;
  return m_pDelivery->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                  reinterpret_cast<void**>(allocator));
}

STDMETHODIMP CAP_SampleGrabberInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (m_pDelivery) {
    IMemAllocator* ours = static_cast<IMemAllocator*>(m_pDelivery);
    // Samples must lie in the lent buffer, so an upstream pin that insists on its own allocator is
    // refused.
    if (allocator != ours) return E_FAIL;
    if (readOnly && grabber()->m_bModifiesData) return E_FAIL;
  }
  return CTransformInputPin::NotifyAllocator(allocator, readOnly);
}

STDMETHODIMP CAP_SampleGrabberInputPin::EndOfStream() {
  grabber()->CallEndOfStream();
  return CTransformInputPin::EndOfStream();
}

HRESULT CAP_SampleGrabberInputPin::SetDeliveryBuffer(const ALLOCATOR_PROPERTIES& properties,
                                                     BYTE* buffer) {
  HRESULT hr = S_OK;
  auto* delivery = new (std::nothrow) CAP_DeliveryAllocator(buffer, &hr);
  if (!delivery) return E_OUTOFMEMORY;
  // The new object has no reference yet; this one becomes m_pDelivery's, and releasing it on
  // failure deletes the allocator. The old allocator is given up only after SetProperties()
  // succeeds, so a failed call leaves the pin as it was.
  delivery->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES wanted = properties, actual{};
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  hr = delivery->SetProperties(&wanted, &actual);
  if (FAILED(hr)) {
    delivery->NonDelegatingRelease();
    return hr;
  }
  if (m_pDelivery) m_pDelivery->NonDelegatingRelease();
  m_pDelivery = delivery;
  return S_OK;
}

CAP_SampleGrabberFilter::CAP_SampleGrabberFilter(HRESULT* phr)
    : CTransInPlaceFilter("Sabrelo SampleGrabber", nullptr, CLSID_CAP_SampleGrabber, phr) {}

CAP_SampleGrabberFilter* CAP_SampleGrabberFilter::Create(HRESULT* phr) {
  auto* filter = new (std::nothrow) CAP_SampleGrabberFilter(phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

STDMETHODIMP CAP_SampleGrabberFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_ICAP_SampleGrabber)
    return GetInterface(static_cast<ICAP_SampleGrabber*>(this), object);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* CAP_SampleGrabberFilter::GetPin(int n) {
  // The input pin is ours; the output pin is the transform's.
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CAP_SampleGrabberInputPin(this, &hr);
    if (!m_pInput) return nullptr;
    m_pOutput =
        new (std::nothrow) CTransformOutputPin("transform output pin", this, &hr, u"Output");
    // Both pins exist or neither: a lone input pin would make the next call skip this block with
    // no output pin.
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  return CTransInPlaceFilter::GetPin(n);
}

STDMETHODIMP CAP_SampleGrabberFilter::setAcceptedType(const AM_MEDIA_TYPE* mediaType) {
  CAutoLock lock(&m_callbackLock);
  if (mediaType) m_accepted = *mediaType;
  else m_accepted = CMediaType();
  return S_OK;
}

STDMETHODIMP CAP_SampleGrabberFilter::getConnectedType(AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (!GetPin(0) || !m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(mediaType, &m_pInput->CurrentMediaType());
}

STDMETHODIMP CAP_SampleGrabberFilter::setSampleCallback(CAP_SampleCallback callback,
                                                        void* context) {
  // Taking the lock waits out a call in progress on another thread, so once this returns the old
  // context is no longer used.
  CAutoLock lock(&m_callbackLock);
  m_callback = callback;
  m_context = context;
  return S_OK;
}

STDMETHODIMP CAP_SampleGrabberFilter::setOutputBuffer(const ALLOCATOR_PROPERTIES* properties,
                                                      BYTE* buffer) {
  if (!GetPin(0) || m_pInput->IsConnected() || m_pOutput->IsConnected()) return E_INVALIDARG;
  if (!properties || properties->cBuffers != 1) return E_INVALIDARG;
  if (!buffer) return E_POINTER;
  return Input()->SetDeliveryBuffer(*properties, buffer);
}

HRESULT CAP_SampleGrabberFilter::CheckInputType(const CMediaType* in) {
  CAutoLock lock(&m_callbackLock);
  // Each level of the accepted type counts only when the levels above it are set.
  if (*m_accepted.Type() == GUID_NULL) return S_OK;
  if (*in->Type() != *m_accepted.Type()) return VFW_E_INVALIDMEDIATYPE;
  if (*m_accepted.Subtype() == GUID_NULL) return S_OK;
  if (*in->Subtype() != *m_accepted.Subtype()) return VFW_E_INVALIDMEDIATYPE;
  if (*m_accepted.FormatType() == GUID_NULL) return S_OK;
  return *in->FormatType() == *m_accepted.FormatType() ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

HRESULT CAP_SampleGrabberFilter::Transform(IMediaSample* sample) {
  CAutoLock lock(&m_callbackLock);
  if (!m_callback) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  REFERENCE_TIME segment = Input()->SegmentStart();
  // Sample times count from the segment start: 400000 in a segment begun at 10000000 becomes
  // 10400000.
  start += segment;
  stop += segment;
  HRESULT hr = m_callback(m_context, sample, &start, &stop, Input()->TakeTypeChanged());
  return hr;
}

void CAP_SampleGrabberFilter::CallEndOfStream() {
  CAutoLock lock(&m_callbackLock);
  if (m_callback) m_callback(m_context, nullptr, nullptr, nullptr, FALSE);
}
