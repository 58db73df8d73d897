// The streams a test component has: it refuses a connection to any other with
// E_INVALIDARG, which kr4host reports as a stream that does not exist.
#pragma once

#include "framework/base_component_impl.h"

class CTestStreams : public IBaseComponentImpl {
 public:
  CTestStreams(LONG inputs, LONG outputs) : inputs_(inputs), outputs_(outputs) {}

  STDMETHODIMP NotifyConnect(LONG input, IBaseComponent* upstream, LONG output) override {
    if (input < 0 || input >= inputs_) return E_INVALIDARG;
    return IBaseComponentImpl::NotifyConnect(input, upstream, output);
  }

 protected:
  HRESULT OnConnect(LONG output, IBaseComponent*, LONG) override {
    return output >= 0 && output < outputs_ ? S_OK : E_INVALIDARG;
  }

 private:
  const LONG inputs_, outputs_;
};
