// The typed accessors the components' interfaces give for their parameters:
// getters and info getters ignore a null output, setters go through the
// parameter's own assignment (enumerations take only listed values).
#pragma once

#include "com/hresult.h"
#include "win32/types.h"

struct ParameterAccessors {
  template <class P>
  static HRESULT Get(const P& parameter, LONG* out) {
    if (out) *out = LONG(parameter);
    return S_OK;
  }
  template <class P, class R>
  static HRESULT Info(const P& parameter, R* out) {
    if (out) parameter.CopyTo(out);
    return S_OK;
  }
  template <class P>
  static HRESULT Put(P& parameter, LONG value) {
    parameter = value;
    return S_OK;
  }
};
