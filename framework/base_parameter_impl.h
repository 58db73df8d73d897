// The parameter side of every component: IBaseParameter and its dispatch form
// over the component's parameter list. The parameter model fills these
// operations in; until then they answer E_NOTIMPL and the list stays empty.
#pragma once

#include "com/dispatch.h"
#include "framework/item_list.h"
#include "framework/parameter_interfaces.h"

class IBaseParameterImpl : public Kr4DispatchImpl<IBaseParameter>, public Kr4DispatchImpl<IBaseParameterRemote> {
 public:
  IBaseParameterImpl() : m_ReadCursor(nullptr), m_WriteCursor(nullptr) {}
  // Not virtual: slots 21 to 28 follow the interface; the COM object deletes the most derived class.
  ~IBaseParameterImpl() = default;

  STDMETHODIMP get_Parameter(BSTR, X_PARAMETER **xParam) override { return Clear(xParam); }
  STDMETHODIMP put_Parameter(X_PARAMETER *) override { return E_NOTIMPL; }
  STDMETHODIMP get_FirstParameter(IxParameter **xParam) override { return Clear(xParam); }
  STDMETHODIMP get_NextParameter(IxParameter **xParam) override { return Clear(xParam); }
  STDMETHODIMP put_FirstParameter(IxParameter *) override { return E_NOTIMPL; }
  STDMETHODIMP put_NextParameter(IxParameter *) override { return E_NOTIMPL; }
  STDMETHODIMP get_ParametersList(BYTE *, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP put_ParametersList(BYTE *) override { return E_NOTIMPL; }
  STDMETHODIMP release_ParametersList(BYTE *) override { return E_NOTIMPL; }
  STDMETHODIMP get_EnumParameterInfo(BSTR, X_ENUM_PARAMETER *) override { return E_NOTIMPL; }
  STDMETHODIMP get_IntParameterInfo(BSTR, X_INT_PARAMETER *) override { return E_NOTIMPL; }
  STDMETHODIMP get_BoolParameterInfo(BSTR, X_BOOL_PARAMETER *) override { return E_NOTIMPL; }
  STDMETHODIMP get_ParameterByName(BSTR, IxParameter **xParam) override { return Clear(xParam); }
  STDMETHODIMP put_ParameterByName(IxParameter *) override { return E_NOTIMPL; }

  virtual HRESULT Reserved1(void *, void *) { return E_NOTIMPL; }
  virtual HRESULT Reserved2(void *) { return E_NOTIMPL; }
  virtual HRESULT Reserved3(void *) { return E_NOTIMPL; }
  virtual HRESULT Reserved4(void *) { return E_NOTIMPL; }
  virtual HRESULT Reserved5(void *) { return E_NOTIMPL; }
  virtual HRESULT Reserved6(void *) { return E_NOTIMPL; }
  virtual HRESULT CloneParameter(X_PARAMETER **, X_PARAMETER *) { return E_NOTIMPL; }
  virtual HRESULT OnParameterChanged(X_PARAMETER *, X_PARAMETER *) { return E_NOTIMPL; }

 protected:
  CItemList<X_PARAMETER *> m_Parameters;
  POSITION m_ReadCursor;
  POSITION m_WriteCursor;

 private:
  template <class T>
  static HRESULT Clear(T **out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
};
