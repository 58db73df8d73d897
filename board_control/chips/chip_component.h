// What the chip sub-components share: a name, an owner, parameters persisted in
// the owner's configuration section, and the light IBaseComponent of an object
// that configures a chip but never streams. A chip reaches its chip over the
// owner's I2C bus (and, for the video input chips, the owner's register
// windows), queried from the owner at Initialize.
#pragma once

#include <initializer_list>

#include "board_control/parameter_accessors.h"
#include "com/dispatch.h"
#include "framework/base_parameter_impl.h"
#include "framework/component_interfaces.h"
#include "framework/device_interfaces.h"
#include "framework/x_int.h"

class CChipComponent : public Kr4DispatchImpl<IBaseComponent>,
                       public Kr4DispatchImpl<IBaseComponentRemote>,
                       public IBaseParameterImpl,
                       protected ParameterAccessors {
 public:
  STDMETHODIMP get_Info(BSTR* pVal) override { return get_Name(pVal); }
  STDMETHODIMP get_Name(BSTR* pVal) override;
  STDMETHODIMP put_Name(BSTR newVal) override;
  STDMETHODIMP get_Brunch(BSTR* pVal) override;
  STDMETHODIMP put_Brunch(BSTR newVal) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP StoreState(IXmlEntry* pSection) override;
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION*, IStreamPacket**) override { return E_NOTIMPL; }
  STDMETHODIMP TryOutputFormat(KLM_CONNECTION*, IStreamPacket*) override { return E_NOTIMPL; }
  STDMETHODIMP NotifyFormat(KLM_CONNECTION*, IStreamPacket*) override { return E_NOTIMPL; }
  STDMETHODIMP Connect(LONG, IBaseComponent*, LONG) override { return S_OK; }
  STDMETHODIMP Disconnect(LONG, IBaseComponent*, LONG) override { return S_OK; }
  STDMETHODIMP DisconnectAll() override { return S_OK; }
  STDMETHODIMP NotifyConnect(LONG, IBaseComponent*, LONG) override { return S_OK; }
  STDMETHODIMP NotifyDisconnect(LONG, IBaseComponent*, LONG) override { return S_OK; }
  STDMETHODIMP Deliver(IStreamPacket*) override { return S_OK; }
  STDMETHODIMP Receive(LONG, IStreamPacket*) override { return S_OK; }
  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  STDMETHODIMP Start(LONGLONG, BSTR) override { return S_OK; }
  STDMETHODIMP Pause(LONGLONG, BSTR) override { return S_OK; }
  STDMETHODIMP Resume(LONGLONG, BSTR) override { return S_OK; }
  STDMETHODIMP Stop(LONGLONG, BSTR) override { return S_OK; }
  STDMETHODIMP Command(KLM_CONTROL_COMMAND*, LONG) override { return S_OK; }
  STDMETHODIMP QueryComponentInterfaceByName(BSTR, REFIID, void** ppInterface) override;
  STDMETHODIMP QueryComponentInterface(REFIID, void** ppInterface) override;
  STDMETHODIMP get_SubComponentByName(BSTR, IBaseComponent** ppBC) override;
  STDMETHODIMP get_FirstSubComponent(IBaseComponent** ppBC) override;
  STDMETHODIMP get_NextSubComponent(IBaseComponent** ppBC) override;
  STDMETHODIMP PostCommand(WF_CONTROL_COMMAND*) override { return S_OK; }
  STDMETHODIMP PostAndExecuteCommand(WF_CONTROL_COMMAND*) override { return S_OK; }
  STDMETHODIMP get_Owner(IUnknown** pVal) override;
  STDMETHODIMP put_Owner(IUnknown* newVal) override;

  // The dispatch form.
  STDMETHODIMP get_Branch(BSTR* pVal) override { return get_Brunch(pVal); }
  STDMETHODIMP put_Branch(BSTR newVal) override { return put_Brunch(newVal); }
  STDMETHODIMP QuerySubComponentInterfaceByName(BSTR, IUnknown** ppInterface) override;
  STDMETHODIMP get_SubComponentByName(BSTR, IBaseComponentRemote** ppBC) override;
  STDMETHODIMP get_FirstSubComponent(IBaseComponentRemote** ppBC) override;
  STDMETHODIMP get_NextSubComponent(IBaseComponentRemote** ppBC) override;

  // The chip's list opens with a marker named after the chip.
  STDMETHODIMP get_ParametersList(BYTE* ParametersList, LONG lLevel) override;
  STDMETHODIMP put_ParametersList(BYTE* ParametersList) override;
  STDMETHODIMP release_ParametersList(BYTE* ParametersList) override;
  // Stores the value as the framework does, then lets the chip apply it.
  HRESULT OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) override;

 protected:
  explicit CChipComponent(const OLECHAR* defaultName);
  ~CChipComponent();

  IBaseComponent* Self() { return static_cast<IBaseComponent*>(this); }
  // Applies a changed parameter through the chip interface's setter.
  virtual void ApplyParameter(X_PARAMETER* parameter) = 0;

  // Initialize's first step: the class's default name.
  void TakeDefaultName();
  // Initialize's first steps: the default name, then the owner's bus (and its
  // register windows when asked) unless held; the query's result.
  HRESULT BeginInitialize(bool withMemory);
  // With a section: its "Name" attribute when withName, then the listed parameters.
  void LoadSection(IXmlEntry* section, bool withName);
  // Hands a settings block to the owner's NotifyFormat on the given input
  // stream; E_FAIL without an owner.
  HRESULT NotifyOwner(LONG inputStream, const void* format, LONG size);
  void ReleaseBus();
  // Adds parameters to the parameter list in order.
  void List(std::initializer_list<X_PARAMETER*> parameters);
  // The value held to an integer parameter's range.
  static LONG WithinRange(X_INT& parameter, LONG value);

  IUnknown* m_pOwner = nullptr;
  II2CControl* m_pI2C = nullptr;
  IMemoryControl* m_pMemory = nullptr;
  WCHAR m_wcName[128] = {};
  WCHAR m_wcBrunch[128] = {};

 private:
  const OLECHAR* defaultName_;
};

// The interface entries of a chip's map: the IBaseComponent part is its IUnknown.
#define KR4_CHIP_INTERFACE_ENTRIES(ChipInterface) \
  KR4_INTERFACE_ENTRY(IBaseComponent)             \
  KR4_INTERFACE_ENTRY(IBaseParameter)             \
  KR4_INTERFACE_ENTRY(IBaseComponentRemote)       \
  KR4_INTERFACE_ENTRY(IBaseParameterRemote)       \
  KR4_INTERFACE_ENTRY(ChipInterface)              \
  KR4_INTERFACE_ENTRY_IID(IID_IDispatch, IBaseComponent)
