/*
 * Serves a component's parameters by name and by enumeration. Calls that take a name search
 * m_Parameters from its head through FindParameter, while the First/Next pairs walk the list with
 * one cursor for reading and one for writing, kept in the object between calls. Writes find the
 * own parameter and hand it, with the given one, to OnParameterChanged. A First call has to
 * precede its Next calls, because both cursors start out null.
 */
#include "framework/base_parameter_impl.h"

#include <string_view>

#include "framework/parameter_objects.h"
#include "framework/scoped_bstr.h"
#include "framework/x_parameters.h"

namespace {

template <class Interface>
HRESULT ClearOut(Interface** out) {
  if (!out) return S_FALSE;
  *out = nullptr;
  return S_OK;
}

// The own parameter as its class, when it has the type the record asks for.
template <class Class, class Record>
HRESULT CopyInfo(X_PARAMETER* parameter, bool typeMatches, Record* record) {
  // The static_cast checks nothing at run time, so the caller's comparison of get_Type is what
  // makes it valid.
  if (parameter && record && typeMatches) static_cast<Class*>(parameter)->CopyTo(record);
  return S_FALSE;
}

}  // namespace

X_PARAMETER* IBaseParameterImpl::FindParameter(const OLECHAR* name) const {
  // A null name is searched as an empty one, since a string_view cannot be built from a null
  // pointer. It therefore matches a parameter whose own name is null or empty.
  const std::u16string_view wanted(name ? name : u"");
  for (POSITION p = m_Parameters.GetHeadPosition(); p;) {
    X_PARAMETER* parameter = m_Parameters.GetNext(p);
    // A null entry ends the search, so parameters behind it are not found by name; LoadParameters
    // and SaveParameters skip such an entry and go on.
    if (!parameter) break;
    const BSTR own = parameter->get_Name();
    if (std::u16string_view(own ? own : u"") == wanted) return parameter;
  }
  return nullptr;
}

STDMETHODIMP IBaseParameterImpl::get_Parameter(BSTR pName, X_PARAMETER** xParam) {
  if (xParam) *xParam = FindParameter(pName);
  return S_FALSE;
}

STDMETHODIMP IBaseParameterImpl::put_Parameter(X_PARAMETER* xParam) {
  if (!xParam) return S_FALSE;
  X_PARAMETER* own = FindParameter(xParam->get_Name());
  return own ? OnParameterChanged(own, xParam) : S_FALSE;
}

STDMETHODIMP IBaseParameterImpl::get_FirstParameter(IxParameter** xParam) {
  m_ReadCursor = m_Parameters.GetHeadPosition();
  return get_NextParameter(xParam);
}

STDMETHODIMP IBaseParameterImpl::get_NextParameter(IxParameter** xParam) {
  // ClearOut runs first, so the caller's pointer is already null when the end of the list is
  // reported with S_FALSE.
  if (ClearOut(xParam) != S_OK || !m_ReadCursor) return S_FALSE;
  X_PARAMETER* parameter = m_Parameters.GetNext(m_ReadCursor);
  // QueryInterface adds a reference that the caller has to release. The cursor has moved on by
  // then, even if the query fails.
  return parameter ? parameter->QueryInterface(IID_IxParameter, reinterpret_cast<void**>(xParam))
                   : S_FALSE;
}

STDMETHODIMP IBaseParameterImpl::put_FirstParameter(IxParameter* xParam) {
  m_WriteCursor = m_Parameters.GetHeadPosition();
  return put_NextParameter(xParam);
}

STDMETHODIMP IBaseParameterImpl::put_NextParameter(IxParameter* xParam) {
  if (!xParam || !m_WriteCursor) return S_FALSE;
  // The own parameter is picked by position: the second put goes to the second list entry, and no
  // names are compared here.
  X_PARAMETER* own = m_Parameters.GetNext(m_WriteCursor);
  return own ? OnParameterChanged(own, xParam) : S_FALSE;
}

STDMETHODIMP IBaseParameterImpl::get_ParameterByName(BSTR pName, IxParameter** xParam) {
  if (ClearOut(xParam) != S_OK) return S_FALSE;
  X_PARAMETER* parameter = FindParameter(pName);
  return parameter ? parameter->QueryInterface(IID_IxParameter, reinterpret_cast<void**>(xParam))
                   : S_FALSE;
}

STDMETHODIMP IBaseParameterImpl::put_ParameterByName(IxParameter* xParam) {
  if (!xParam) return S_FALSE;
  X_PARAMETER* given = nullptr;
  HRESULT hr = xParam->QueryInterface(IID_X_PARAMETER, reinterpret_cast<void**>(&given));
  if (FAILED(hr)) return hr;
  CScopedBstr name;
  xParam->get_xName(&name);
  X_PARAMETER* own = FindParameter(name);
  hr = own ? OnParameterChanged(own, given) : S_FALSE;
  // Gives back the reference from QueryInterface, on the unknown-name path too.
  given->Release();
  return hr;
}

STDMETHODIMP IBaseParameterImpl::get_EnumParameterInfo(BSTR pName, X_ENUM_PARAMETER* xParam) {
  X_PARAMETER* parameter = FindParameter(pName);
  // Text parameters pass as well as enumerated ones; both are read as X_ENUM.
  const bool isList =
      parameter && (parameter->get_Type() == X_TYPE_ENUM || parameter->get_Type() == X_TYPE_TEXT);
  return CopyInfo<X_ENUM>(parameter, isList, xParam);
}

STDMETHODIMP IBaseParameterImpl::get_IntParameterInfo(BSTR pName, X_INT_PARAMETER* xParam) {
  X_PARAMETER* parameter = FindParameter(pName);
  return CopyInfo<X_INT>(parameter, parameter && parameter->get_Type() == X_TYPE_INT, xParam);
}

STDMETHODIMP IBaseParameterImpl::get_BoolParameterInfo(BSTR pName, X_BOOL_PARAMETER* xParam) {
  X_PARAMETER* parameter = FindParameter(pName);
  return CopyInfo<X_BOOL>(parameter, parameter && parameter->get_Type() == X_TYPE_BOOL, xParam);
}

HRESULT IBaseParameterImpl::CloneParameter(X_PARAMETER** ppParameter, X_PARAMETER* pSource) {
  // With either pointer null, *ppParameter is left untouched.
  if (!ppParameter || !pSource) return E_POINTER;
  *ppParameter = CloneParameterObject(pSource);
  return S_OK;
}

void IBaseParameterImpl::LoadParameters(IXmlEntry* section) {
  if (!section) return;
  for (POSITION p = m_Parameters.GetHeadPosition(); p;)
    if (X_PARAMETER* parameter = m_Parameters.GetNext(p)) parameter->Load(section);
}

void IBaseParameterImpl::SaveParameters(IXmlEntry* section) {
  if (!section) return;
  for (POSITION p = m_Parameters.GetHeadPosition(); p;)
    if (X_PARAMETER* parameter = m_Parameters.GetNext(p)) parameter->Save(section);
}
