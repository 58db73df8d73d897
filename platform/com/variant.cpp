/*
 * Empties VARIANTs: VariantClear frees what vt says the union owns, then marks the record VT_EMPTY
 * so that a second clear has nothing left to free.
 */
#include "com/variant.h"

void VariantInit(VARIANT* v) {
  if (v) v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal) v->punkVal->Release();
      break;
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI4:
    case VT_I8:
      break;
    default:
      // The record is left as it was, vt included.
      return DISP_E_BADVARTYPE;
  }
  v->vt = VT_EMPTY;
  return S_OK;
}
