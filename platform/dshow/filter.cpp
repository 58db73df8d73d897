/*
 * Implements the shared behaviour of filters, their pins and the pin enumerator. Connect on one
 * pin leads through AgreeMediaType to AttemptConnection, which calls ReceiveConnection on the
 * other pin; both ends check direction and type, store the peer and the type, and finish with
 * CompleteConnect, backing out through BreakConnect on failure. The filter's Pause, Run and Stop
 * pass state changes on to connected pins, and Disconnect is refused unless the filter is stopped.
 * CEnumPins works on a counted snapshot and compares the filter's pin version to notice changes.
 */
#include "dshow/filter.h"

#include <cstring>

namespace {

// Capacity counts the terminator and must be at least 1, as capacity - 1 would wrap for 0. With
// capacity 4, "Video" is cut to "Vid" and target[3] is the terminator.
void CopyName(const std::u16string& name, WCHAR* target, size_t capacity) {
  size_t length = name.size() < capacity - 1 ? name.size() : capacity - 1;
  std::memcpy(target, name.data(), length * sizeof(WCHAR));
  target[length] = 0;
}

}  // namespace

CBaseFilter::CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT* phr)
    : CUnknown(name, outer, phr), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::~CBaseFilter() {
  if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

// Deactivates the remaining connected pins even when one fails, keeps the first failure as the
// result and ends up stopped in either case.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  m_State = State_Stopped;
  return result;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  // Set only after the loop, so pins see State_Stopped during Active, and a failing pin leaves the
  // filter stopped.
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  m_tStart = start;
  if (m_State == State_Stopped) {
    // A direct run from stopped goes through Pause first, so pins get Active before Run. Pause
    // takes m_pLock again, so the lock must be one its holder can re-enter.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Run(start);
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_pLock);
  // The new clock is counted before the old one is released, so setting the same clock again
  // cannot free it in between.
  if (clock) clock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *clock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  *pins = new (std::nothrow) CEnumPins(this);
  return *pins ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  CAutoLock lock(m_pLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    // Ids are pin names, the same text QueryId gives out, and must match exactly. GetInterface
    // adds the caller's reference.
    if (candidate && std::u16string_view(candidate->Name()) == std::u16string_view(id))
      return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyName(m_pName, info->achName, MAX_FILTER_NAME);
  info->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  m_pGraph = graph;
  m_pSink = nullptr;
  // The reference from QueryInterface is given back at once and the bare pointer kept: a counted
  // one would tie filter and graph in a cycle. It is good only while the filter is in the graph,
  // and joining a null graph clears it.
  if (graph &&
      SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
    m_pSink->Release();
  m_pName = name ? name : u"";
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time) {
  CAutoLock lock(m_pLock);
  if (!m_pClock) return VFW_E_NO_CLOCK;
  HRESULT hr = m_pClock->GetTime(&time);
  if (SUCCEEDED(hr)) time -= m_tStart;
  return hr;
}

BOOL CBaseFilter::IsActive() const { return m_State != State_Stopped; }

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr, phr),
      m_pName(pinName ? pinName : u""),
      m_dir(direction),
      m_pLock(lock),
      m_pFilter(filter) {}

CBasePin::~CBasePin() {
  if (m_pConnected) m_pConnected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
  if (iid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), object);
  if (iid == IID_IUnknown) return GetInterface(static_cast<IPin*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pConnected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  CMediaType wanted;
  if (type) wanted = *type;
  return AgreeMediaType(receivePin, &wanted);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
  if (!type->IsPartiallySpecified()) return AttemptConnection(receivePin, type);
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0; i < 2; ++i) {
    // With m_bTryMyTypesFirst FALSE, round 0 gives true == false, so the other pin's types go
    // first, and round 1 gives false == false, so this pin's follow. TRUE swaps them.
    bool mine = (i == 0) == (m_bTryMyTypesFirst != FALSE);
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = mine ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
    if (FAILED(hr) || !types) continue;
    hr = TryMediaTypes(receivePin, type, types);
    types->Release();
    if (SUCCEEDED(hr)) return hr;
    // A refusal of every type offered is the more telling answer than no types.
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) failure = hr;
  }
  return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                IEnumMediaTypes* types) {
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  AM_MEDIA_TYPE* offered = nullptr;
  ULONG fetched = 0;
  while (types->Next(1, &offered, &fetched) == S_OK && fetched == 1) {
    CMediaType candidate(*offered);
    DeleteMediaType(offered);
    // A candidate that misses the partial type leaves failure alone, so a list without a match
    // ends as VFW_E_NO_ACCEPTABLE_TYPES, while failed attempts leave the error of the last one.
    if (partial && !candidate.MatchesPartial(partial)) continue;
    HRESULT hr = AttemptConnection(receivePin, &candidate);
    if (SUCCEEDED(hr)) return hr;
    failure = hr;
  }
  return failure;
}

// Connect holds m_pLock around this and has checked that m_pConnected is null. BreakConnect runs
// on each failure, even before a peer was stored, so overrides must cope with a null m_pConnected.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(type);
  if (hr != S_OK) {
    BreakConnect();
    // Only S_OK accepts a type. S_FALSE, E_FAIL and E_INVALIDARG all turn into
    // VFW_E_TYPE_NOT_ACCEPTED, while a more specific failure is passed on.
    return FAILED(hr) && hr != E_FAIL && hr != E_INVALIDARG ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Stored before SetMediaType and CompleteConnect, so their overrides can already use
  // GetConnected.
  m_pConnected = receivePin;
  m_pConnected->AddRef();
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(this, type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The other pin has accepted by now and, if a CBasePin, holds a reference to this one, so it
      // has to be told. After a refused ReceiveConnection it has undone its own side.
      receivePin->Disconnect();
    }
  }
  m_pConnected->Release();
  m_pConnected = nullptr;
  BreakConnect();
  return hr;
}

// The receiving half of AttemptConnection, with the same checks in the same order but only the one
// type offered. On failure it undoes its own side and returns the error, which makes the
// connecting pin back out too.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pConnected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType offered(*type);
  hr = CheckMediaType(&offered);
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) && hr != E_FAIL && hr != E_INVALIDARG ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_pConnected = connector;
  m_pConnected->AddRef();
  hr = SetMediaType(&offered);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (SUCCEEDED(hr)) return S_OK;
  m_pConnected->Release();
  m_pConnected = nullptr;
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
  if (!m_pConnected) return S_FALSE;
  // Here BreakConnect runs while m_pConnected is still set, and a failure from it keeps the
  // connection.
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_pConnected->Release();
  m_pConnected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = m_pConnected;
  if (!m_pConnected) return VFW_E_NOT_CONNECTED;
  m_pConnected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pConnected) {
    *type = CMediaType();
    type->lSampleSize = 1;
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_pFilter;
  m_pFilter->AddRef();
  info->dir = m_dir;
  CopyName(m_pName, info->achName, MAX_PIN_NAME);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) { return Kr4TaskMemString(m_pName, id); }

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CMediaType offered(*type);
  HRESULT hr = CheckMediaType(&offered);
  // Errors from CheckMediaType count as a plain no here, so callers see only S_OK or S_FALSE for a
  // given type.
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  *types = new (std::nothrow) CEnumMediaTypes(this);
  return *types ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
  // Not counted, so whoever sets the sink must keep it alive until another is set.
  m_pQSink = sink;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  HRESULT hr = pin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

CEnumPins::CEnumPins(CBaseFilter* filter) : m_pFilter(filter), m_version(0) {
  m_pFilter->AddRef();
  Snapshot();
}

CEnumPins::~CEnumPins() {
  // Pins go first: their Release forwards to the filter, which the enumerator's own reference
  // keeps alive until the next line.
  ReleasePins();
  m_pFilter->Release();
}

void CEnumPins::Snapshot() {
  m_version = m_pFilter->GetPinVersion();
  for (int i = 0; i < m_pFilter->GetPinCount(); ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (!pin) continue;
    pin->AddRef();
    m_pins.push_back(static_cast<IPin*>(pin));
  }
}

void CEnumPins::ReleasePins() {
  for (IPin* pin : m_pins) pin->Release();
  m_pins.clear();
  m_position = 0;
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IEnumPins) return E_NOINTERFACE;
  return GetInterface(this, object);
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  LONG count = --m_cRef;
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  if (fetched) *fetched = 0;
  else if (count > 1) return E_INVALIDARG;
  if (m_version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG given = 0;
  // With 3 pins and m_position 2, Next(2) gives one pin, sets fetched to 1 and answers S_FALSE.
  while (given < count && m_position < m_pins.size()) {
    pins[given] = m_pins[m_position++];
    pins[given++]->AddRef();
  }
  if (fetched) *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
  if (m_version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Unlike Next it does all or nothing: at position 1 of 3 pins, Skip(3) finds 2 < 3 and leaves
  // the position at 1.
  if (m_pins.size() - m_position < count) return S_FALSE;
  m_position += count;
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  // The reference on m_pFilter keeps the filter alive while the pins are released, before the new
  // snapshot takes the current version and so ends an out-of-sync state.
  ReleasePins();
  Snapshot();
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** copy) {
  if (!copy) return E_POINTER;
  auto* clone = new (std::nothrow) CEnumPins(m_pFilter);
  if (!clone) return E_OUTOFMEMORY;
  clone->m_position = m_position;
  *copy = clone;
  return S_OK;
}
