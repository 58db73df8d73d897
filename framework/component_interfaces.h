// The streaming component interfaces and the host's container interfaces.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "framework/host_interfaces.h"
#include "framework/klm_records.h"
#include "framework/packet_interfaces.h"

// These values identify the interfaces to QueryInterface callers, so a changed interface needs a
// new identifier rather than an edited one.
DEFINE_GUID(IID_IBaseComponent, 0x41BCB9E0, 0x554F, 0x480A, 0x87, 0xA7, 0x3A, 0x7F, 0xDC, 0xB9,
            0x69, 0x4C);
DEFINE_GUID(IID_IBaseComponentRemote, 0x5AC39E5A, 0xFA38, 0x41CB, 0x94, 0x1D, 0xD2, 0x46, 0x05,
            0x22, 0x1C, 0x8A);
// Differs from the remote form below in a single hex digit, 0x49113B80 against 0x49113D80. The
// assembly container pair is as close, 0x5AC39E3C against 0x5AC39E5C, so compare the digits when
// copying one.
DEFINE_GUID(IID_IComponentContainer, 0x49113B80, 0xDBE8, 0x4110, 0x82, 0x49, 0xB0, 0x9F, 0x52, 0x59,
            0x25, 0xC1);
DEFINE_GUID(IID_IComponentContainerRemote, 0x49113D80, 0xDBE8, 0x4110, 0x82, 0x49, 0xB0, 0x9F, 0x52,
            0x59, 0x25, 0xC1);
DEFINE_GUID(IID_IAssemblyContainer, 0x5AC39E3C, 0xFA38, 0x41CB, 0x94, 0x1D, 0xD2, 0x46, 0x05, 0x22,
            0x1C, 0x8A);
DEFINE_GUID(IID_IAssemblyContainerRemote, 0x5AC39E5C, 0xFA38, 0x41CB, 0x94, 0x1D, 0xD2, 0x46, 0x05,
            0x22, 0x1C, 0x8A);

// The contract of a streaming component: identity, set-up, format negotiation, connections, packet
// flow, run control and sub-components. The order of the methods is the binary layout. IDispatch
// fills slots 0 to 6, get_Info is slot 7 and put_Owner slot 40, and the derived containers
// continue at 41. Inserting, removing or moving a method shifts every later slot, so callers built
// against the old order would land in the wrong method.
struct IBaseComponent : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Info(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Brunch(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Brunch(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(IXmlEntry* pSection) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReInitialize(IXmlEntry* pSection) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnInitialize(IXmlEntry* pSection) = 0;
  virtual HRESULT STDMETHODCALLTYPE StoreState(IXmlEntry* pSection) = 0;
  // The packet is an output here, whereas TryOutputFormat and NotifyFormat are handed one by the
  // caller.
  virtual HRESULT STDMETHODCALLTYPE QueryOutputFormat(KLM_CONNECTION* pConnection,
                                                      IStreamPacket** ppFormatPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryOutputFormat(KLM_CONNECTION* pConnection,
                                                    IStreamPacket* pFormatPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyFormat(KLM_CONNECTION* pConnection,
                                                 IStreamPacket* pFormatPacket) = 0;
  // The arguments follow the direction of the data: this component's output stream, the downstream
  // component, then that component's input stream.
  virtual HRESULT STDMETHODCALLTYPE Connect(LONG lOutputStream,
                                            IBaseComponent* pDownstreamComponent,
                                            LONG lInputStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect(LONG lOutputStream, IBaseComponent* pComponent,
                                               LONG lInputStreamId) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisconnectAll() = 0;
  // Seen from the receiving side, so the stream numbers are the other way round than in Connect:
  // the own input stream first, the upstream component's output stream last. Both are LONG, so the
  // compiler does not notice a mix-up. NotifyDisconnect has the same order.
  virtual HRESULT STDMETHODCALLTYPE NotifyConnect(LONG lInputStream,
                                                  IBaseComponent* pUpstreamComponent,
                                                  LONG lOutputStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyDisconnect(LONG lInputStream,
                                                     IBaseComponent* pUpstreamComponent,
                                                     LONG lOutputStream) = 0;
  // Takes no stream number, while Receive needs one to tell the receiving component's inputs
  // apart.
  virtual HRESULT STDMETHODCALLTYPE Deliver(IStreamPacket* iPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE Receive(LONG lStreamId, IStreamPacket* iPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndOfStream(LONG lStreamId) = 0;
  // When the call comes from a command, llTime is the command's execution time, which is 0 for one
  // that was scheduled and has come due. The branch string is then freed right after the call, so
  // an implementation that needs it longer must copy it. The same holds for Pause, Resume and
  // Stop.
  virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG llTime, BSTR bstrBrunch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause(LONGLONG llTime, BSTR bstrBrunch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume(LONGLONG llTime, BSTR bstrBrunch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop(LONGLONG llTime, BSTR bstrBrunch) = 0;
  // The records are also outputs, so they must be writable: a state query puts its answer into the
  // return fields, and scheduling rewrites an absolute execution time as a delay. lCommandListSize
  // counts records, not bytes.
  virtual HRESULT STDMETHODCALLTYPE Command(KLM_CONTROL_COMMAND* plCommandList,
                                            LONG lCommandListSize) = 0;
  // The result is untyped, so the caller's pointer must be of the interface that riid names.
  virtual HRESULT STDMETHODCALLTYPE QueryComponentInterfaceByName(BSTR Name, REFIID riid,
                                                                  void** ppInterface) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryComponentInterface(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SubComponentByName(BSTR bstrname,
                                                           IBaseComponent** ppBC) = 0;
  // No position is passed, so the component has to remember it between the calls. Two callers
  // enumerating the same component at once would therefore disturb each other.
  virtual HRESULT STDMETHODCALLTYPE get_FirstSubComponent(IBaseComponent** ppBC) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NextSubComponent(IBaseComponent** ppBC) = 0;
  // Takes a WF_CONTROL_COMMAND, a different record from the one Command takes, and has no count
  // argument.
  virtual HRESULT STDMETHODCALLTYPE PostCommand(WF_CONTROL_COMMAND* plCommandList) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostAndExecuteCommand(WF_CONTROL_COMMAND* plCommandList) = 0;
  // By the COM rule for returned interfaces, the caller releases the owner it gets here.
  virtual HRESULT STDMETHODCALLTYPE get_Owner(IUnknown** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Owner(IUnknown* newVal) = 0;
};
KR4_INTERFACE_ID(IBaseComponent, IID_IBaseComponent)

struct IBaseComponentRemote : IDispatch {
  // The remote form derives from IDispatch directly and is no prefix of IBaseComponent: without
  // get_Info, get_Name is slot 7 here and slot 8 there. A pointer to one form must never be cast
  // to the other; ask QueryInterface for it. Format negotiation, connections, EndOfStream and
  // Command are left out as well.
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR newVal) = 0;
  // Spelled Branch here but Brunch in IBaseComponent, so an implementation of both needs two
  // separate pairs of methods.
  virtual HRESULT STDMETHODCALLTYPE get_Branch(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Branch(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(IXmlEntry* pSection) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReInitialize(IXmlEntry* pSection) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnInitialize(IXmlEntry* pSection) = 0;
  virtual HRESULT STDMETHODCALLTYPE StoreState(IXmlEntry* pSection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Deliver(IStreamPacket* iPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE Receive(LONG lStreamId, IStreamPacket* iPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG llTime, BSTR bstrBrunch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause(LONGLONG llTime, BSTR bstrBrunch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume(LONGLONG llTime, BSTR bstrBrunch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop(LONGLONG llTime, BSTR bstrBrunch) = 0;
  // Without a riid the answer is a plain IUnknown, and the caller has to query it for the
  // interface it wants.
  virtual HRESULT STDMETHODCALLTYPE QuerySubComponentInterfaceByName(BSTR Name,
                                                                     IUnknown** ppInterface) = 0;
  // Sub-components are handed out in their remote form too, so a client can walk down the tree
  // without needing IBaseComponent.
  virtual HRESULT STDMETHODCALLTYPE get_SubComponentByName(BSTR bstrname,
                                                           IBaseComponentRemote** ppBC) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FirstSubComponent(IBaseComponentRemote** ppBC) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NextSubComponent(IBaseComponentRemote** ppBC) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostCommand(WF_CONTROL_COMMAND* plCommandList) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostAndExecuteCommand(WF_CONTROL_COMMAND* plCommandList) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Owner(IUnknown** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Owner(IUnknown* newVal) = 0;
};
KR4_INTERFACE_ID(IBaseComponentRemote, IID_IBaseComponentRemote)

#define KR4_CONTAINER_SUBSCRIPTION                                                    \
  virtual HRESULT STDMETHODCALLTYPE Subscribe(IBaseSubscriber* pBS, LONG* token) = 0; \
  virtual HRESULT STDMETHODCALLTYPE Unsubscribe(LONG token) = 0;

struct IComponentContainer : IBaseComponent {
  // Subscribe fills slot 41 and Unsubscribe slot 42, right after put_Owner. The token that
  // Subscribe writes is what Unsubscribe takes, so the subscriber has to keep it.
  KR4_CONTAINER_SUBSCRIPTION
};
KR4_INTERFACE_ID(IComponentContainer, IID_IComponentContainer)
struct IComponentContainerRemote : IBaseComponentRemote {
  // The same two methods, but in slots 29 and 30, because the remote base is shorter.
  KR4_CONTAINER_SUBSCRIPTION
};
KR4_INTERFACE_ID(IComponentContainerRemote, IID_IComponentContainerRemote)
#undef KR4_CONTAINER_SUBSCRIPTION

#define KR4_BSTR_PROPERTY(name)                                 \
  virtual HRESULT STDMETHODCALLTYPE get_##name(BSTR* pVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE put_##name(BSTR newVal) = 0;
#define KR4_ASSEMBLY_ENTRY_EDITS                                                       \
  virtual HRESULT STDMETHODCALLTYPE delete_InputPropertiesEntry(BSTR pEntryName) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE copy_InputPropertiesEntry(BSTR pEntryName,         \
                                                              BSTR pNewEntryName) = 0; \
  virtual HRESULT STDMETHODCALLTYPE delete_ProfileEntry(BSTR pEntryName) = 0;          \
  virtual HRESULT STDMETHODCALLTYPE copy_ProfileEntry(BSTR pEntryName, BSTR pNewEntryName) = 0;
#define KR4_ASSEMBLY_COMPONENT_PARAMETERS                                                          \
  virtual HRESULT STDMETHODCALLTYPE get_ComponentParameter(                                        \
      BSTR bstrComponentName, BSTR bstrParameterName, LONG* plVal) = 0;                            \
  virtual HRESULT STDMETHODCALLTYPE put_ComponentParameter(BSTR bstrComponentName,                 \
                                                           BSTR bstrParameterName, LONG lVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE get_ComponentParameterText(                                    \
      BSTR bstrComponentName, BSTR bstrParameterName, BSTR* pbstrVal) = 0;                         \
  virtual HRESULT STDMETHODCALLTYPE put_ComponentParameterText(                                    \
      BSTR bstrComponentName, BSTR bstrParameterName, BSTR bstrVal) = 0;
#define KR4_ASSEMBLY_ENUMERATION                                              \
  virtual HRESULT STDMETHODCALLTYPE get_FirstAssembly(BSTR* pVal) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE get_NextAssembly(BSTR* pVal) = 0;         \
  virtual HRESULT STDMETHODCALLTYPE get_FirstProfile(BSTR* pName) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE get_NextProfile(BSTR* pName) = 0;         \
  virtual HRESULT STDMETHODCALLTYPE get_FirstInputProperties(BSTR* pVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE get_NextInputProperties(BSTR* pVal) = 0;
#define KR4_ASSEMBLY_LIST(name)                                  \
  virtual HRESULT STDMETHODCALLTYPE get_##name(LONG* pVal) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE put_##name(LONG newVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE get_##name##Info(X_ENUM_PARAMETER* pVal) = 0;

struct IAssemblyContainer : IBaseComponent {
  // Each macro expands to several slots, so the order of these lines is layout as well. The file
  // name takes slots 41 and 42, each of the three lists takes three slots, 43 to 51, and the entry
  // edits take 52 to 55, which puts ShowPropertyPage at 56.
  KR4_BSTR_PROPERTY(StorageFileName)
  KR4_ASSEMBLY_LIST(AssemblyList)
  KR4_ASSEMBLY_LIST(ProfileList)
  KR4_ASSEMBLY_LIST(InputPropertiesList)
  KR4_ASSEMBLY_ENTRY_EDITS
  virtual HRESULT STDMETHODCALLTYPE ShowPropertyPage(LONG hwndParent, LONG lX, LONG lY) = 0;
  // These properties carry names as text; the list properties above carry a LONG and have an Info
  // getter for an enumeration record.
  KR4_BSTR_PROPERTY(AssemblyName)
  KR4_BSTR_PROPERTY(ProfileName)
  KR4_BSTR_PROPERTY(InputPropertiesName)
  KR4_ASSEMBLY_COMPONENT_PARAMETERS
  KR4_ASSEMBLY_ENUMERATION
};
KR4_INTERFACE_ID(IAssemblyContainer, IID_IAssemblyContainer)

struct IAssemblyContainerRemote : IBaseComponentRemote {
  // Not the local order with gaps: the list properties and ShowPropertyPage are missing, and the
  // enumeration comes before the component parameters, slots 41 to 46 and 47 to 50, while
  // IAssemblyContainer has them the other way round. Bringing the two into line would break
  // existing clients.
  KR4_BSTR_PROPERTY(StorageFileName)
  KR4_ASSEMBLY_ENTRY_EDITS
  KR4_BSTR_PROPERTY(AssemblyName)
  KR4_BSTR_PROPERTY(ProfileName)
  KR4_BSTR_PROPERTY(InputPropertiesName)
  KR4_ASSEMBLY_ENUMERATION
  KR4_ASSEMBLY_COMPONENT_PARAMETERS
};
KR4_INTERFACE_ID(IAssemblyContainerRemote, IID_IAssemblyContainerRemote)

#undef KR4_BSTR_PROPERTY
#undef KR4_ASSEMBLY_ENTRY_EDITS
#undef KR4_ASSEMBLY_COMPONENT_PARAMETERS
#undef KR4_ASSEMBLY_ENUMERATION
#undef KR4_ASSEMBLY_LIST
