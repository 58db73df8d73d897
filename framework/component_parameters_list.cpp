// The component's flattened parameter list, with its sub-components' lists after its own.
#include "com/ptr.h"
#include "framework/base_component_impl.h"
#include "framework/parameter_objects.h"
#include "framework/sub_component_walk.h"
#include "framework/x_bool.h"

// The component's list: a marker named after the component (value the level,
// default -1), the clones of its public parameters, then its sub-components' lists.
STDMETHODIMP IBaseComponentImpl::get_ParametersList(BYTE* ParametersList, LONG lLevel) {
  if (!ParametersList) return E_POINTER;
  auto* list = reinterpret_cast<ParameterList*>(ParametersList);
  HRESULT hr = S_OK;
  if (HasPublicParameters()) {
    list->AddTail(new X_BOOL(Self(), m_wcName, lLevel, -1));
    hr = AppendClones(list);
    --lLevel;
  }
  ForEachSubComponent<IBaseParameter>(m_SubComponents, [&](IBaseParameter* parameters) {
    parameters->get_ParametersList(ParametersList, lLevel);
  });
  return hr;
}

STDMETHODIMP IBaseComponentImpl::put_ParametersList(BYTE* ParametersList) {
  return WalkParametersList(ParametersList, true);
}

STDMETHODIMP IBaseComponentImpl::release_ParametersList(BYTE* ParametersList) {
  return WalkParametersList(ParametersList, false);
}

HRESULT IBaseComponentImpl::WalkParametersList(BYTE* ParametersList, bool apply) {
  if (!ParametersList) return E_POINTER;
  auto* list = reinterpret_cast<ParameterList*>(ParametersList);
  if (HasPublicParameters() && !list->IsEmpty()) {
    DeleteParameterObject(list->RemoveHead());  // the marker
    if (apply) ApplyClones(list);
    else DeleteClones(list);
  }
  ForEachSubComponent<IBaseParameter>(m_SubComponents, [&](IBaseParameter* parameters) {
    if (apply) parameters->put_ParametersList(ParametersList);
    else parameters->release_ParametersList(ParametersList);
  });
  return S_OK;
}
