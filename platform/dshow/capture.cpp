/*
 * Provides a filter with one input pin that accepts every media type and reports the end of the
 * stream, registers the creators for it and for the filter graph, and turns result codes into
 * text. The end of stream goes from the pin to the filter, which sends EC_COMPLETE at once if
 * running and otherwise holds it until a successful Run. Stop discards a held end.
 */
#include "dshow/capture.h"

#include <cstdio>
#include <new>

#include "com/activation.h"
#include "dshow/filter.h"
#include "dshow/graph.h"

namespace {

class NullRenderer;

class NullRendererPin : public CBaseInputPin {
 public:
  NullRendererPin(NullRenderer* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP EndOfStream() override;

 private:
  // Not counted: the pin is a member of the filter, so it cannot outlive it.
  NullRenderer* m_pRenderer;
};

class NullRenderer : public CBaseFilter {
 public:
  NullRenderer()
      : CBaseFilter("null renderer", nullptr, &m_lock, CLSID_NullRenderer), m_pin(this, &m_lock) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  STDMETHODIMP Run(REFERENCE_TIME start) override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Run(start);
    // An end that arrived before Run is reported here, after the base class has accepted the new
    // state. Complete clears the flag, so the next Run does not report it again.
    if (SUCCEEDED(hr) && m_endPending) Complete();
    return hr;
  }
  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_lock);
    // Without this, an end held from before the stop would be reported by the next Run.
    m_endPending = false;
    return CBaseFilter::Stop();
  }
  void Ended() {
    CAutoLock lock(&m_lock);
    if (m_State == State_Running) Complete();
    else m_endPending = true;
  }

 private:
  // Both callers hold m_lock, which guards m_endPending.
  void Complete() {
    m_endPending = false;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  // Declared before m_pin, so the lock is built before the pin that is given its address and
  // destroyed after it.
  CCritSec m_lock;
  NullRendererPin m_pin;
  bool m_endPending = false;
};

NullRendererPin::NullRendererPin(NullRenderer* filter, CCritSec* lock)
    : CBaseInputPin("null renderer input", filter, lock, nullptr, u"In"), m_pRenderer(filter) {}

STDMETHODIMP NullRendererPin::EndOfStream() {
  // Any result but S_OK, success codes included, goes back to the caller and the end is not
  // recorded.
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_pRenderer->Ended();
  return S_OK;
}

HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, LPVOID* object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* renderer = new (std::nothrow) NullRenderer();
  if (!renderer) return E_OUTOFMEMORY;
  // A new object has a count of zero. This reference keeps it alive through the query: on success
  // the count goes 1, 2, 1 and the caller owns the last one; on failure the release takes it to 0
  // and deletes the object.
  renderer->NonDelegatingAddRef();
  HRESULT hr = renderer->NonDelegatingQueryInterface(iid, object);
  renderer->NonDelegatingRelease();
  return hr;
}

HRESULT CreateGraph(IUnknown* outer, REFIID iid, LPVOID* object) {
  return outer ? CLASS_E_NOAGGREGATION : Kr4CreateFilterGraph(iid, object);
}

// The constructor of this static object does the registering, during static initialisation.
const struct CaptureRegistration {
  CaptureRegistration() {
    Kr4RegisterBuiltinClass(CLSID_FilterGraph, CreateGraph);
    Kr4RegisterBuiltinClass(CLSID_NullRenderer, CreateNullRenderer);
  }
} gCaptureRegistration;

struct ErrorText {
  HRESULT code;
  const char* text;
};

const ErrorText kTexts[] = {
    {S_OK, "No error."},
    {S_FALSE, "The operation completed only in part."},
    {E_FAIL, "Unspecified error."},
    {E_POINTER, "Invalid pointer."},
    {E_INVALIDARG, "An argument is invalid."},
    {E_OUTOFMEMORY, "Not enough memory."},
    {E_NOTIMPL, "Not implemented."},
    {E_NOINTERFACE, "No such interface supported."},
    {VFW_E_INVALIDMEDIATYPE, "The media type is not valid."},
    {VFW_E_INVALIDSUBTYPE, "The media subtype is not valid."},
    {VFW_E_ALREADY_CONNECTED, "The pin is already connected."},
    {VFW_E_NO_ACCEPTABLE_TYPES, "The pins have no media type in common."},
    {VFW_E_NOT_CONNECTED, "The pin is not connected."},
    {VFW_E_NOT_COMMITTED, "The allocator is not committed."},
    {VFW_E_CANNOT_CONNECT, "No combination of filters could make the connection."},
    {VFW_E_NOT_STOPPED, "The operation needs the graph stopped."},
    {VFW_E_WRONG_STATE, "The filter is in the wrong state for the operation."},
    {VFW_E_TYPE_NOT_ACCEPTED, "The media type was not accepted."},
    {VFW_E_DUPLICATE_NAME, "A filter of that name is already in the graph."},
    {VFW_E_TIMEOUT, "The operation timed out."},
    {REGDB_E_CLASSNOTREG, "The class is not registered."},
    {CLASS_E_NOAGGREGATION, "The class cannot be aggregated."},
};

}  // namespace

DWORD AMGetErrorText(HRESULT hr, char* text, DWORD length) {
  // A zero length must stop here, as length - 1 below would wrap around.
  if (!text || length == 0) return 0;
  const char* known = nullptr;
  for (const ErrorText& entry : kTexts)
    if (entry.code == hr) known = entry.text;
  // snprintf returns the length the whole text needs, even when it cuts it. "No error." needs 9,
  // so a length of 5 stores "No e" and 4 is returned, the characters before the terminator.
  int written = known ? snprintf(text, length, "%s", known)
                      : snprintf(text, length, "Unknown error 0x%08X.", static_cast<unsigned>(hr));
  return written < 0                           ? 0
         : written >= static_cast<int>(length) ? length - 1
                                               : static_cast<DWORD>(written);
}
