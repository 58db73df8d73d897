// OnParameterChanged of the base: how a given parameter changes an own one.
#include "com/ptr.h"
#include "framework/base_parameter_impl.h"

namespace {

// Above the maximum becomes the maximum, then below the minimum the minimum:
// with the minimum above the maximum, the minimum wins.
HRESULT ClampToRange(X_PARAMETER* own, LONG* value) {
  Kr4ComPtr<IxParameterInt> range;
  HRESULT hr = own->QueryInterface(IID_IxParameterInt, reinterpret_cast<void**>(&range));
  if (FAILED(hr)) return hr;
  LONG min = 0, max = 0;
  range->get_xMin(&min);
  range->get_xMax(&max);
  if (*value > max) *value = max;
  if (*value < min) *value = min;
  return S_OK;
}

// The text is copied; the value of a text parameter is not.
void CopyText(X_PARAMETER* own, X_PARAMETER* given) {
  BSTR text = nullptr;
  given->get_Text(&text);
  if (!text) return;
  own->put_Text(text);
  SysFreeString(text);
}

}  // namespace

HRESULT IBaseParameterImpl::OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) {
  if (!pOwn || !pGiven) return E_POINTER;
  const LONG type = pOwn->get_Type();
  if (type != pGiven->get_Type()) return S_FALSE;
  pOwn->put_AccessFlags(pGiven->get_AccessFlags());
  const LONG old = pOwn->get_Value();
  LONG value = pGiven->get_Value();
  switch (type) {
    case X_TYPE_BOOL:
      value = value != 0;
      pOwn->put_Value(value);
      break;
    case X_TYPE_INT: {
      const HRESULT hr = ClampToRange(pOwn, &value);
      if (FAILED(hr)) return hr;
      pOwn->put_Value(value);
      break;
    }
    case X_TYPE_ENUM:
      pOwn->put_Value(value);
      break;
    case X_TYPE_TEXT:
      CopyText(pOwn, pGiven);
      return S_FALSE;
  }
  return value == old && pOwn != pGiven ? S_FALSE : S_OK;
}
