// Configuration and sub-components. Loading and saving parameters, and the
// sub-component groups, come with the parameter model; until then a component
// has no sub-components and nothing to load or save.
#include "framework/base_component_impl.h"

STDMETHODIMP IBaseComponentImpl::Initialize(IXmlEntry *) { return S_OK; }

STDMETHODIMP IBaseComponentImpl::ReInitialize(IXmlEntry *) {
  CBothMutexes lock(*this);
  return S_OK;
}

STDMETHODIMP IBaseComponentImpl::StoreState(IXmlEntry *) {
  CBothMutexes lock(*this);
  return S_OK;
}

STDMETHODIMP IBaseComponentImpl::UnInitialize(IXmlEntry *pSection) {
  CBothMutexes lock(*this);
  while (RunCount() > 0) Self()->Stop(0, nullptr);
  return Self()->StoreState(pSection);
}

namespace {

template <class T>
HRESULT NoSubComponent(T **out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

STDMETHODIMP IBaseComponentImpl::QueryComponentInterfaceByName(BSTR, REFIID, void **ppInterface) {
  return NoSubComponent(ppInterface);
}
STDMETHODIMP IBaseComponentImpl::QueryComponentInterface(REFIID, void **ppInterface) {
  return NoSubComponent(ppInterface);
}
STDMETHODIMP IBaseComponentImpl::get_SubComponentByName(BSTR, IBaseComponent **ppBC) { return NoSubComponent(ppBC); }
STDMETHODIMP IBaseComponentImpl::get_FirstSubComponent(IBaseComponent **ppBC) { return NoSubComponent(ppBC); }
STDMETHODIMP IBaseComponentImpl::get_NextSubComponent(IBaseComponent **ppBC) { return NoSubComponent(ppBC); }
STDMETHODIMP IBaseComponentImpl::QuerySubComponentInterfaceByName(BSTR, IUnknown **ppInterface) {
  return NoSubComponent(ppInterface);
}
STDMETHODIMP IBaseComponentImpl::get_SubComponentByName(BSTR, IBaseComponentRemote **ppBC) {
  return NoSubComponent(ppBC);
}
STDMETHODIMP IBaseComponentImpl::get_FirstSubComponent(IBaseComponentRemote **ppBC) { return NoSubComponent(ppBC); }
STDMETHODIMP IBaseComponentImpl::get_NextSubComponent(IBaseComponentRemote **ppBC) { return NoSubComponent(ppBC); }
