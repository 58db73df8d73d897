// Configuration of a component from its section, and its sub-components: each
// has a "Group" section of its own, named by its name (when initialising, the
// name followed by the component's instance number is tried first).
#include <string>

#include "com/ptr.h"
#include "framework/base_component_impl.h"
#include "framework/scoped_bstr.h"
#include "framework/sub_component_walk.h"
#include "framework/xml_children.h"

namespace {

// The name is copied out because the BSTR held by the CScopedBstr goes away on return. The result
// of get_Name is not looked at: a null name becomes the empty string, so an unnamed component is
// looked up, and matched, as "".
std::u16string NameOf(IBaseComponent* component) {
  CScopedBstr name;
  component->get_Name(&name);
  return std::u16string(name ? static_cast<const OLECHAR*>(name) : u"");
}

// Looks under the bare name alone: a section called "Mux 2", which Initialize can pick, is not
// considered here, just "Mux". The caller owns the returned entry and puts it in a smart pointer
// with Attach.
IXmlEntry* PlainGroup(IXmlEntry* section, IBaseComponent* component) {
  return FindNamedChild(section, u"Group", NameOf(component).c_str());
}

}  // namespace

// Fails only when sub does not offer IBaseComponent. With no section, or no matching group, the
// sub-component is still initialised, with a null entry, and its own result is dropped.
HRESULT IBaseComponentImpl::InitializeSubComponent(IUnknown* sub, IXmlEntry* pSection) {
  Kr4ComPtr<IBaseComponent> component;
  if (FAILED(component.QueryFrom(sub)) || !component) return E_FAIL;
  Kr4ComPtr<IXmlEntry> group;
  if (pSection) {
    const std::u16string name = NameOf(component.Get());
    // m_lInstance is the number of this component, not of the sub-component. With instance 2 and a
    // sub-component named "Mux", "Mux 2" is tried first and "Mux" second, so several instances can
    // share one group or have their own.
    std::u16string instanceName = name + u' ';
    for (char digit : std::to_string(m_lInstance)) instanceName += static_cast<char16_t>(digit);
    group.Attach(FindNamedChild(pSection, u"Group", instanceName.c_str()));
    if (!group) group.Attach(FindNamedChild(pSection, u"Group", name.c_str()));
  }
  component->Initialize(group.Get());
  return S_OK;
}

// No AddRef is made here while ReleaseSubComponents releases every entry once, so the caller's
// reference passes to the list. An object without IBaseComponent is stored too, but gets no owner
// and no name.
void IBaseComponentImpl::AddSubComponent(IUnknown* sub, const OLECHAR* name) {
  Kr4ComPtr<IBaseComponent> component;
  if (SUCCEEDED(component.QueryFrom(sub)) && component) {
    component->put_Owner(Self());
    CScopedBstr text(name);
    component->put_Name(text);
  }
  m_SubComponents.AddTail(sub);
}

void IBaseComponentImpl::ReleaseSubComponents() {
  while (!m_SubComponents.IsEmpty()) {
    IUnknown* sub = m_SubComponents.RemoveHead();
    Kr4ComPtr<IBaseComponent> component;
    // The owner link is cleared before the release because others may still hold the
    // sub-component, which would otherwise keep pointing at an owner that is going away.
    if (SUCCEEDED(component.QueryFrom(sub)) && component) component->put_Owner(nullptr);
    sub->Release();
  }
}

// Sub-components are initialised before this component's own parameters are loaded, so
// LoadParameters can count on them having been through Initialize. Their failures do not show in
// the result, which is S_OK regardless.
STDMETHODIMP IBaseComponentImpl::Initialize(IXmlEntry* pSection) {
  ForEachSubComponent<IUnknown>(m_SubComponents,
                                [&](IUnknown* sub) { InitializeSubComponent(sub, pSection); });
  LoadParameters(pSection);
  return S_OK;
}

STDMETHODIMP IBaseComponentImpl::ReInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  ForEachSubComponent<IBaseComponent>(m_SubComponents, [&](IBaseComponent* component) {
    Kr4ComPtr<IXmlEntry> group;
    group.Attach(PlainGroup(pSection, component));
    component->ReInitialize(group.Get());
  });
  LoadParameters(pSection);
  return S_OK;
}

STDMETHODIMP IBaseComponentImpl::StoreState(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  // Without a section there is nowhere to write, which counts as success. UnInitialize relies on
  // this when it is called with null.
  if (!pSection) return S_OK;
  SaveParameters(pSection);
  ForEachSubComponent<IBaseComponent>(m_SubComponents, [&](IBaseComponent* component) {
    Kr4ComPtr<IXmlEntry> group;
    group.Attach(PlainGroup(pSection, component));
    component->StoreState(group.Get());
  });
  return S_OK;
}

// Stops the component until its run count is zero, then stores, then takes down the
// sub-components. The loop ends only if Stop lowers the count: a count of 2 takes two calls when
// each lowers it by one. Stop and StoreState go through Self(), so a derived class's overrides
// run.
STDMETHODIMP IBaseComponentImpl::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  while (RunCount() > 0) Self()->Stop(0, nullptr);
  const HRESULT hr = Self()->StoreState(pSection);
  ForEachSubComponent<IBaseComponent>(m_SubComponents, [&](IBaseComponent* component) {
    Kr4ComPtr<IXmlEntry> group;
    // Unlike PlainGroup this creates a missing group, so a sub-component whose state StoreState
    // had no place for gets one now and can store itself in its own UnInitialize.
    group.Attach(FindOrCreateNamedChild(pSection, u"Group", NameOf(component).c_str()));
    component->UnInitialize(group.Get());
  });
  return hr;
}

// Searches the direct sub-components and settles on the first whose name matches. If that one
// lacks the interface its error is returned, and a later one of the same name is not tried. A null
// Name means the empty name.
STDMETHODIMP IBaseComponentImpl::QueryComponentInterfaceByName(BSTR Name, REFIID riid,
                                                               void** ppInterface) {
  if (!ppInterface) return E_POINTER;
  *ppInterface = nullptr;
  CMutexLock lock(m_Mutex1);
  const std::u16string wanted(Name ? static_cast<const OLECHAR*>(Name) : u"");
  HRESULT hr = E_NOINTERFACE;
  bool found = false;
  ForEachSubComponent<IBaseComponent>(m_SubComponents, [&](IBaseComponent* component) {
    // The walk is not broken off from inside the lambda, so the flag turns the remaining visits
    // into no-ops.
    if (found || NameOf(component) != wanted) return;
    found = true;
    hr = component->QueryInterface(riid, ppInterface);
  });
  return hr;
}

// Asks the sub-components in list order until one has the interface. With an empty list the result
// stays E_NOINTERFACE; otherwise a failure is that of the last one asked.
STDMETHODIMP IBaseComponentImpl::QueryComponentInterface(REFIID riid, void** ppInterface) {
  if (!ppInterface) return E_POINTER;
  *ppInterface = nullptr;
  CMutexLock lock(m_Mutex1);
  HRESULT hr = E_NOINTERFACE;
  ForEachSubComponent<IUnknown>(m_SubComponents, [&](IUnknown* sub) {
    if (SUCCEEDED(hr)) return;
    hr = sub->QueryInterface(riid, ppInterface);
  });
  return hr;
}

// The cursor belongs to the component, not to the caller, so two enumerations at once disturb each
// other. GetNext moves it on before the query, so a sub-component lacking riid yields an error
// although others may follow it.
HRESULT IBaseComponentImpl::NextSubComponent(REFIID riid, void** ppBC) {
  if (!ppBC) return E_POINTER;
  *ppBC = nullptr;
  CMutexLock lock(m_Mutex1);
  if (!m_SubComponentCursor) return E_NOINTERFACE;
  IUnknown* sub = m_SubComponents.GetNext(m_SubComponentCursor);
  return sub ? sub->QueryInterface(riid, ppBC) : E_NOINTERFACE;
}

// The inner block gives the mutex back before NextSubComponent takes it for itself.
HRESULT IBaseComponentImpl::FirstSubComponent(REFIID riid, void** ppBC) {
  {
    CMutexLock lock(m_Mutex1);
    m_SubComponentCursor = m_SubComponents.GetHeadPosition();
  }
  return NextSubComponent(riid, ppBC);
}

STDMETHODIMP IBaseComponentImpl::get_SubComponentByName(BSTR bstrname, IBaseComponent** ppBC) {
  return QueryComponentInterfaceByName(bstrname, IID_IBaseComponent,
                                       reinterpret_cast<void**>(ppBC));
}
STDMETHODIMP IBaseComponentImpl::get_FirstSubComponent(IBaseComponent** ppBC) {
  return FirstSubComponent(IID_IBaseComponent, reinterpret_cast<void**>(ppBC));
}
STDMETHODIMP IBaseComponentImpl::get_NextSubComponent(IBaseComponent** ppBC) {
  return NextSubComponent(IID_IBaseComponent, reinterpret_cast<void**>(ppBC));
}
STDMETHODIMP IBaseComponentImpl::QuerySubComponentInterfaceByName(BSTR Name,
                                                                  IUnknown** ppInterface) {
  return QueryComponentInterfaceByName(Name, IID_IUnknown, reinterpret_cast<void**>(ppInterface));
}
// The getters for IBaseComponentRemote are overloads chosen by the type of ppBC; the lookup and
// the cursor are the same as for IBaseComponent.
STDMETHODIMP IBaseComponentImpl::get_SubComponentByName(BSTR bstrname,
                                                        IBaseComponentRemote** ppBC) {
  return QueryComponentInterfaceByName(bstrname, IID_IBaseComponentRemote,
                                       reinterpret_cast<void**>(ppBC));
}
STDMETHODIMP IBaseComponentImpl::get_FirstSubComponent(IBaseComponentRemote** ppBC) {
  return FirstSubComponent(IID_IBaseComponentRemote, reinterpret_cast<void**>(ppBC));
}
STDMETHODIMP IBaseComponentImpl::get_NextSubComponent(IBaseComponentRemote** ppBC) {
  return NextSubComponent(IID_IBaseComponentRemote, reinterpret_cast<void**>(ppBC));
}
