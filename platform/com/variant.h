// VARIANT as far as this system uses it: the type codes, the record that
// IDispatch::Invoke names, and VariantInit/VariantClear for the kinds it holds.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"

typedef unsigned short VARTYPE;
typedef SHORT VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_RECORD = 36,
};

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    ULONG ulVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
  };
} VARIANT, VARIANTARG;

void VariantInit(VARIANT* v);
// Frees a BSTR, releases an interface; DISP_E_BADVARTYPE for kinds it does not know.
HRESULT VariantClear(VARIANT* v);
