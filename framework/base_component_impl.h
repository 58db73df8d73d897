// The base class of every streaming component: identity, the two component
// mutexes, connections and push delivery, run state by branch and time, command
// lists on the reference clock, and reporting. The concrete COM class supplies
// IUnknown and EndOfStream and overrides the hooks it cares about.
//
// Lock order: m_Mutex1 before m_Mutex2, and a component before the components
// downstream of it; both are recursive.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "com/dispatch.h"
#include "framework/base_parameter_impl.h"
#include "framework/component_interfaces.h"
#include "framework/item_list.h"
#include "framework/mutex_handle.h"

class IBaseComponentImpl : public Kr4DispatchImpl<IBaseComponent>,
                           public Kr4DispatchImpl<IBaseComponentRemote>,
                           public IBaseParameterImpl {
 public:
  IBaseComponentImpl();
  ~IBaseComponentImpl();  // not virtual: the hooks take slots 41 to 54

  // Identity
  STDMETHODIMP get_Info(BSTR* pVal) override;
  STDMETHODIMP get_Name(BSTR* pVal) override;
  STDMETHODIMP put_Name(BSTR newVal) override;
  STDMETHODIMP get_Brunch(BSTR* pVal) override;
  STDMETHODIMP put_Brunch(BSTR newVal) override;
  // Configuration
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP StoreState(IXmlEntry* pSection) override;
  // Connections and delivery
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION* pConnection,
                                 IStreamPacket** ppFormatPacket) override;
  STDMETHODIMP TryOutputFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override;
  STDMETHODIMP NotifyFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override;
  STDMETHODIMP Connect(LONG lOutputStream, IBaseComponent* pDownstreamComponent,
                       LONG lInputStream) override;
  STDMETHODIMP Disconnect(LONG lOutputStream, IBaseComponent* pComponent,
                          LONG lInputStreamId) override;
  STDMETHODIMP DisconnectAll() override;
  STDMETHODIMP NotifyConnect(LONG lInputStream, IBaseComponent* pUpstreamComponent,
                             LONG lOutputStream) override;
  STDMETHODIMP NotifyDisconnect(LONG lInputStream, IBaseComponent* pUpstreamComponent,
                                LONG lOutputStream) override;
  // Takes no lock: a producer calls it holding its own mutexes (a source thread,
  // or ProcessPacket inside Receive) so that connections cannot change under it.
  STDMETHODIMP Deliver(IStreamPacket* iPacket) override;
  STDMETHODIMP Receive(LONG lStreamId, IStreamPacket* iPacket) override;
  // Run state and commands
  STDMETHODIMP Start(LONGLONG llTime, BSTR bstrBrunch) override;
  STDMETHODIMP Pause(LONGLONG llTime, BSTR bstrBrunch) override;
  STDMETHODIMP Resume(LONGLONG llTime, BSTR bstrBrunch) override;
  STDMETHODIMP Stop(LONGLONG llTime, BSTR bstrBrunch) override;
  STDMETHODIMP Command(KLM_CONTROL_COMMAND* plCommandList, LONG lCommandListSize) override;
  // Sub-components
  STDMETHODIMP QueryComponentInterfaceByName(BSTR Name, REFIID riid, void** ppInterface) override;
  STDMETHODIMP QueryComponentInterface(REFIID riid, void** ppInterface) override;
  STDMETHODIMP get_SubComponentByName(BSTR bstrname, IBaseComponent** ppBC) override;
  STDMETHODIMP get_FirstSubComponent(IBaseComponent** ppBC) override;
  STDMETHODIMP get_NextSubComponent(IBaseComponent** ppBC) override;
  // Posted commands and owner
  STDMETHODIMP PostCommand(WF_CONTROL_COMMAND* plCommandList) override;
  STDMETHODIMP PostAndExecuteCommand(WF_CONTROL_COMMAND* plCommandList) override;
  STDMETHODIMP get_Owner(IUnknown** pVal) override;
  STDMETHODIMP put_Owner(IUnknown* newVal) override;

  // The framework's hooks, in their slot order.
  virtual HRESULT ExecuteCommand(KLM_CONTROL_COMMAND* pCommand);
  virtual HRESULT ScheduleCommand(KLM_CONTROL_COMMAND* pCommand);
  virtual HRESULT RepeatCommand(KLM_CONTROL_COMMAND* pCommand);
  virtual HRESULT ScheduleRepeatedCommands();
  virtual HRESULT OnStart() { return S_OK; }
  virtual HRESULT OnStop() { return S_OK; }
  virtual HRESULT OnPause() { return S_OK; }
  virtual HRESULT OnResume() { return S_OK; }
  virtual HRESULT OnConnect(LONG, IBaseComponent*, LONG) { return S_OK; }
  virtual HRESULT OnDisconnect(LONG, IBaseComponent*, LONG) { return S_OK; }
  virtual HRESULT OnNotifyConnect(LONG, IBaseComponent*, LONG) { return S_OK; }
  virtual HRESULT OnNotifyDisconnect(LONG, IBaseComponent*, LONG) { return S_OK; }
  virtual HRESULT ProcessPacket(LONG, IStreamPacket*) { return S_OK; }
  virtual HRESULT ExecuteCustomCommand(KLM_CONTROL_COMMAND*) { return S_OK; }

  // The dispatch form, calling the operations above.
  STDMETHODIMP get_Branch(BSTR* pVal) override { return get_Brunch(pVal); }
  STDMETHODIMP put_Branch(BSTR newVal) override { return put_Brunch(newVal); }
  STDMETHODIMP QuerySubComponentInterfaceByName(BSTR Name, IUnknown** ppInterface) override;
  STDMETHODIMP get_SubComponentByName(BSTR bstrname, IBaseComponentRemote** ppBC) override;
  STDMETHODIMP get_FirstSubComponent(IBaseComponentRemote** ppBC) override;
  STDMETHODIMP get_NextSubComponent(IBaseComponentRemote** ppBC) override;

  // The flattened parameter list with a marker per component and the sub-components' lists.
  STDMETHODIMP get_ParametersList(BYTE* ParametersList, LONG lLevel) override;
  STDMETHODIMP put_ParametersList(BYTE* ParametersList) override;
  STDMETHODIMP release_ParametersList(BYTE* ParametersList) override;

  // printf-style report to the debugger output and, with an event log, the log.
  void DebugMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogEvent(std::u16string_view text, LONG type, LONG priority, HRESULT hr, LONG time);

 protected:
  // Both component mutexes, in their order, for a scope.
  class CBothMutexes {
   public:
    explicit CBothMutexes(IBaseComponentImpl& component)
        : first_(component.m_Mutex1), second_(component.m_Mutex2) {}

   private:
    CMutexLock first_, second_;
  };

  IBaseComponent* Self() { return static_cast<IBaseComponent*>(this); }
  // Names a sub-component, makes this component its owner and appends it to the list,
  // which keeps the caller's reference.
  void AddSubComponent(IUnknown* sub, const OLECHAR* name);
  // Clears each sub-component's owner, releases it and empties the list.
  void ReleaseSubComponents();
  bool Concerns(const WCHAR* branch) const;
  // The input and output streams the component has. Once they are declared,
  // Connect and NotifyConnect refuse any other stream with E_INVALIDARG and record
  // nothing; a component that declares none takes every stream.
  void DeclareStreams(std::initializer_list<LONG> inputs, std::initializer_list<LONG> outputs);
  LONG RunCount() const { return __atomic_load_n(&m_lRunCount, __ATOMIC_ACQUIRE); }
  bool Paused() const { return __atomic_load_n(&m_lPaused, __ATOMIC_ACQUIRE) != 0; }

  CMutexHandle m_Mutex1;
  CMutexHandle m_Mutex2;
  LONG m_lInstance;
  IUnknown* m_pOwner;
  IKalemReferenceClock* m_pReferenceClock;
  IAdviser* m_pAdviser;
  IEventLog* m_pEventLog;
  LONG m_lRunCount;
  LONG m_lPaused;
  // Packets that came since the last stop, or -1 while running or before a first start.
  LONG m_lLostAfterStop = -1;
  CItemList<IUnknown*> m_SubComponents;
  CItemList<KLM_CONNECTION> m_OutputConnections;
  CItemList<KLM_CONNECTION> m_InputConnections;
  CItemList<KLM_CONTROL_COMMAND> m_ScheduledCommands;
  CItemList<KLM_CONTROL_COMMAND> m_RepeatedCommands;
  CItemList<KLM_CONTROL_COMMAND> m_PostedCommands;
  POSITION m_SubComponentCursor;
  WCHAR m_wcName[128];
  WCHAR m_wcBrunch[128];

 private:
  void SetRunCount(LONG count) { __atomic_store_n(&m_lRunCount, count, __ATOMIC_RELEASE); }
  void SetPaused(LONG paused) { __atomic_store_n(&m_lPaused, paused, __ATOMIC_RELEASE); }
  bool HasStream(const std::vector<LONG>& streams, LONG id) const;
  HRESULT ScheduleStateChange(LONG code, LONGLONG time, BSTR branch);
  HRESULT CountLostAfterStop();
  // The first failure of a downstream component, else S_OK.
  HRESULT ForwardDownstream(HRESULT (STDMETHODCALLTYPE IBaseComponent::*operation)(LONGLONG, BSTR),
                            LONGLONG time, BSTR branch);
  HRESULT CommandDownstream(KLM_CONTROL_COMMAND* command);
  HRESULT ReportState(KLM_CONTROL_COMMAND* command);
  HRESULT ExecuteStateChange(KLM_CONTROL_COMMAND* command);
  HRESULT SetClockOrAdviser(KLM_CONTROL_COMMAND* command);
  void SetEventLog(LONGLONG parameter);
  void ExecuteDueCommands(LONGLONG now);
  void CancelScheduled(const KLM_CONTROL_COMMAND& command);
  void NotifySender(const KLM_CONTROL_COMMAND& command, bool adviseTokensUnasked);
  HRESULT InitializeSubComponent(IUnknown* sub, IXmlEntry* pSection);
  HRESULT FirstSubComponent(REFIID riid, void** ppBC);
  HRESULT NextSubComponent(REFIID riid, void** ppBC);
  HRESULT WalkParametersList(BYTE* ParametersList, bool apply);

  bool m_bStreamsDeclared = false;
  std::vector<LONG> m_InputStreams, m_OutputStreams;
};

// The interface entries of a concrete component's map, after its own.
#define KR4_BASE_COMPONENT_INTERFACE_ENTRIES()           \
  KR4_INTERFACE_ENTRY(IBaseComponent)                    \
  KR4_INTERFACE_ENTRY_IID(IID_IDispatch, IBaseComponent) \
  KR4_INTERFACE_ENTRY(IBaseComponentRemote)              \
  KR4_INTERFACE_ENTRY(IBaseParameter)                    \
  KR4_INTERFACE_ENTRY(IBaseParameterRemote)
