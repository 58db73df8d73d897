// The flattened parameter list: clones of a component's public parameters that
// a host reads, changes and hands back.
#include "framework/base_parameter_impl.h"
#include "framework/parameter_objects.h"

namespace {

// Every walk below must use this one test, because a clone carries no link to its parameter and
// the two are matched by position among the public ones.
bool IsPublic(X_PARAMETER* parameter) {
  return !(parameter->get_AccessFlags() & X_TYPE_ACCESS_INTERNAL);
}

IBaseParameterImpl::ParameterList* AsList(BYTE* list) {
  return reinterpret_cast<IBaseParameterImpl::ParameterList*>(list);
}

}  // namespace

bool IBaseParameterImpl::HasPublicParameters() const {
  for (POSITION p = m_Parameters.GetHeadPosition(); p;) {
    X_PARAMETER* parameter = m_Parameters.GetNext(p);
    if (!parameter) break;
    if (IsPublic(parameter)) return true;
  }
  return false;
}

// The list owns each clone it accepts, and the caller empties it again through ApplyClones or
// DeleteClones. Internal parameters get no clone, so public, internal, public gives two entries.
HRESULT IBaseParameterImpl::AppendClones(ParameterList* list) {
  HRESULT hr = S_OK;
  for (POSITION p = m_Parameters.GetHeadPosition(); p;) {
    X_PARAMETER* parameter = m_Parameters.GetNext(p);
    if (!parameter) break;
    if (!IsPublic(parameter)) continue;
    X_PARAMETER* clone = nullptr;
    hr = CloneParameter(&clone, parameter);
    // A clone the list did not take has no other owner and is deleted here.
    if (clone && !list->AddTail(clone)) {
      DeleteParameterObject(clone);
      hr = E_OUTOFMEMORY;
    }
  }
  return hr;
}

// A list shorter than the parameters ends the walk.
void IBaseParameterImpl::ApplyClones(ParameterList* list) {
  for (POSITION p = m_Parameters.GetHeadPosition(); p && !list->IsEmpty();) {
    X_PARAMETER* parameter = m_Parameters.GetNext(p);
    if (!parameter) break;
    if (!IsPublic(parameter)) continue;
    // Taking the head for each public parameter keeps the pairing: with public A, internal B and
    // public C, the first clone goes to A and the second to C.
    X_PARAMETER* clone = list->RemoveHead();
    // A null entry still uses up its place, so later clones stay aligned, but its parameter is not
    // changed.
    if (clone) OnParameterChanged(parameter, clone);
    DeleteParameterObject(clone);
  }
}

// The same walk as ApplyClones without handing the values over, for a host that read the list and
// changes nothing.
void IBaseParameterImpl::DeleteClones(ParameterList* list) {
  for (POSITION p = m_Parameters.GetHeadPosition(); p && !list->IsEmpty();) {
    X_PARAMETER* parameter = m_Parameters.GetNext(p);
    if (!parameter) break;
    if (IsPublic(parameter)) DeleteParameterObject(list->RemoveHead());
  }
}

STDMETHODIMP IBaseParameterImpl::get_ParametersList(BYTE* ParametersList, LONG) {
  if (!ParametersList) return E_POINTER;
  return AppendClones(AsList(ParametersList));
}

STDMETHODIMP IBaseParameterImpl::put_ParametersList(BYTE* ParametersList) {
  if (!ParametersList) return E_POINTER;
  ApplyClones(AsList(ParametersList));
  return S_OK;
}

STDMETHODIMP IBaseParameterImpl::release_ParametersList(BYTE* ParametersList) {
  if (!ParametersList) return E_POINTER;
  DeleteClones(AsList(ParametersList));
  return S_OK;
}
