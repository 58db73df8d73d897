// The parameter side of every component: IBaseParameter and its dispatch form
// over the component's parameter list (in creation order). The component owns
// its parameter objects; the list only points at them. Names are compared
// exactly; no operation takes a component mutex.
#pragma once

#include "com/dispatch.h"
#include "framework/item_list.h"
#include "framework/parameter_interfaces.h"

class IBaseParameterImpl : public Kr4DispatchImpl<IBaseParameter>,
                           public Kr4DispatchImpl<IBaseParameterRemote> {
 public:
  typedef CItemList<X_PARAMETER*> ParameterList;

  IBaseParameterImpl() : m_ReadCursor(nullptr), m_WriteCursor(nullptr) {}
  // Not virtual: slots 21 to 28 follow the interface; the COM object deletes the most derived
  // class.
  ~IBaseParameterImpl() = default;

  // get_Parameter and the three Info getters answer S_FALSE also when they found the parameter.
  STDMETHODIMP get_Parameter(BSTR pName, X_PARAMETER** xParam) override;
  STDMETHODIMP put_Parameter(X_PARAMETER* xParam) override;
  STDMETHODIMP get_FirstParameter(IxParameter** xParam) override;
  STDMETHODIMP get_NextParameter(IxParameter** xParam) override;
  STDMETHODIMP put_FirstParameter(IxParameter* xParam) override;
  STDMETHODIMP put_NextParameter(IxParameter* xParam) override;
  // The list argument is a ParameterList of clones (in process only).
  STDMETHODIMP get_ParametersList(BYTE* ParametersList, LONG lLevel) override;
  STDMETHODIMP put_ParametersList(BYTE* ParametersList) override;
  STDMETHODIMP release_ParametersList(BYTE* ParametersList) override;
  // The caller's record gets copies it owns; its previous strings and lists are freed.
  STDMETHODIMP get_EnumParameterInfo(BSTR pName, X_ENUM_PARAMETER* xParam) override;
  STDMETHODIMP get_IntParameterInfo(BSTR pName, X_INT_PARAMETER* xParam) override;
  STDMETHODIMP get_BoolParameterInfo(BSTR pName, X_BOOL_PARAMETER* xParam) override;
  STDMETHODIMP get_ParameterByName(BSTR pName, IxParameter** xParam) override;
  STDMETHODIMP put_ParameterByName(IxParameter* xParam) override;

  virtual HRESULT Reserved1(void*, void*) { return E_NOTIMPL; }
  virtual HRESULT Reserved2(void*) { return E_NOTIMPL; }
  virtual HRESULT Reserved3(void*) { return E_NOTIMPL; }
  virtual HRESULT Reserved4(void*) { return E_NOTIMPL; }
  virtual HRESULT Reserved5(void*) { return E_NOTIMPL; }
  virtual HRESULT Reserved6(void*) { return E_NOTIMPL; }
  virtual HRESULT CloneParameter(X_PARAMETER** ppParameter, X_PARAMETER* pSource);
  // Applies a given parameter to the own one of that name: access flags, then the
  // value (booleans made 0 or 1, integers clamped to the own range, enumerated
  // values only from the current list) or, for text, the text. Components call
  // this first and then react by name.
  virtual HRESULT OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven);

 protected:
  X_PARAMETER* FindParameter(const OLECHAR* name) const;
  // Parameters that are not internal go into the lists handed to the host.
  bool HasPublicParameters() const;
  HRESULT AppendClones(ParameterList* list);
  void ApplyClones(ParameterList* list);
  void DeleteClones(ParameterList* list);
  void LoadParameters(IXmlEntry* section);
  void SaveParameters(IXmlEntry* section);

  ParameterList m_Parameters;
  POSITION m_ReadCursor;
  POSITION m_WriteCursor;
};
