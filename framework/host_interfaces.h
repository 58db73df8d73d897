// The host's objects as the components call them: configuration store, reference
// clock, event log, adviser and their callbacks.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "framework/klm_records.h"

// Only pointers to these two types are used below, so a declaration is enough and their headers
// need not be included. IXmlEntry and IXmlStorage also refer to each other, so one has to be
// announced ahead.
struct IBaseComponent;
struct IXmlStorage;

// Differs from IID_IDeviceControl in the first field alone: 0xBDD55B7C here, 0xBDD48B7C there.
DEFINE_GUID(IID_IXmlEntry, 0xBDD55B7C, 0xAE5A, 0x4566, 0x9D, 0x6D, 0x11, 0x3F, 0xF6, 0xC1, 0x2F,
            0x8F);
DEFINE_GUID(IID_IXmlStorage, 0xBDD55B7D, 0xAE5A, 0x4566, 0x9D, 0x6D, 0x11, 0x3F, 0xF6, 0xC1, 0x2F,
            0x8F);
DEFINE_GUID(IID_IKalemReferenceClock, 0xF0A81C93, 0xB841, 0x4764, 0xAF, 0x34, 0x2E, 0x76, 0xE0,
            0xBE, 0x30, 0xF3);
DEFINE_GUID(IID_IAdviser, 0xD0A8D11D, 0xF77A, 0x419A, 0xA9, 0x55, 0xE4, 0xA6, 0x5C, 0x15, 0x80,
            0x09);
DEFINE_GUID(IID_IBaseSubscriber, 0x2835CBF1, 0xA0D3, 0x42C0, 0xAB, 0xFF, 0x84, 0xF0, 0x8C, 0xD8,
            0x60, 0x31);
// This id and the next belong to callbacks that do not derive from IUnknown, so no type is tied to
// them with KR4_INTERFACE_ID below.
DEFINE_GUID(IID_IBaseNotify, 0x41BCB9E3, 0x554F, 0x480A, 0x87, 0xA7, 0x3A, 0x7F, 0xDC, 0xB9, 0x69,
            0x4C);
DEFINE_GUID(IID_IEventLogNotify, 0x41CBC9DA, 0x554F, 0x480A, 0x87, 0xA7, 0x3A, 0x7F, 0xDC, 0xB9,
            0x69, 0x4C);
DEFINE_GUID(IID_IEventLog, 0x41CBC9DB, 0x554F, 0x480A, 0x87, 0xA7, 0x3A, 0x7F, 0xDC, 0xB9, 0x69,
            0x4C);

// One element of the configuration tree, reached from its parent or from the storage. Entries come
// back as interface pointers, which by the COM rule the caller releases; the helpers in the
// configuration code hand theirs to smart pointers with Attach.
struct IXmlEntry : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Storage(IXmlStorage** pStorage) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NextEntry(BSTR pEntryName, IXmlEntry** pEntry) = 0;
  // The ByName forms narrow the search by a second string, the name attribute, which is how one
  // "Group" among several is told from the others.
  virtual HRESULT STDMETHODCALLTYPE get_ChildEntryByName(BSTR pEntryName, BSTR pNameAttribute,
                                                         IXmlEntry** pEntry) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NextEntryByName(BSTR pEntryName, BSTR pNameAttribute,
                                                        IXmlEntry** pEntry) = 0;
  // Takes no name attribute, so a new entry that is to be found by name needs it set afterwards
  // with put_AttributeBSTR.
  virtual HRESULT STDMETHODCALLTYPE create_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) = 0;
  // The caller frees the string it receives, as usual for a BSTR result.
  virtual HRESULT STDMETHODCALLTYPE get_AttributeBSTR(BSTR pAttributeName, BSTR* ppValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AttributeBSTR(BSTR pAttributeName, BSTR pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AttributeLONG(BSTR pAttributeName, LONG* ppValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AttributeLONG(BSTR pAttributeName, LONG pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ChildEntry(IXmlEntry* pEntry) = 0;
  virtual HRESULT STDMETHODCALLTYPE clone_Entry(IXmlEntry** pEntry) = 0;
};
KR4_INTERFACE_ID(IXmlEntry, IID_IXmlEntry)

struct IXmlStorage : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Load(BSTR pLocation) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(BSTR pLocation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Root(IXmlEntry** pEntry) = 0;
  // These three repeat the entry methods at the level of the storage, without the ByName forms;
  // for those, go through get_Root.
  virtual HRESULT STDMETHODCALLTYPE get_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NextEntry(BSTR pEntryName, IXmlEntry** pEntry) = 0;
  virtual HRESULT STDMETHODCALLTYPE create_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) = 0;
};
KR4_INTERFACE_ID(IXmlStorage, IID_IXmlStorage)

// Times in 100-ns units.
struct IKalemReferenceClock : IDispatch {
  // One second is 10,000,000 units, so a LONG would overflow after about 214 seconds; hence
  // LONGLONG.
  virtual HRESULT STDMETHODCALLTYPE get_Time(LONGLONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Time(LONGLONG newVal) = 0;
  // The rate is a fraction of two whole numbers, which can hold a ratio such as 30000/1001
  // exactly.
  virtual HRESULT STDMETHODCALLTYPE get_Rate(LONG* llMultiplier, LONG* llDivider) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Rate(LONG llMultiplier, LONG llDivider) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyOnce(IBaseComponent* pComponent, BSTR bstrBrunch,
                                               LONGLONG llTime) = 0;
  // A request is marked by the component and the bstrBrunch string, the same pair CancelNotify
  // takes. The period is in clock units too: 40 ms is 400,000.
  virtual HRESULT STDMETHODCALLTYPE NotifyPeriodicaly(IBaseComponent* pComponent, BSTR bstrBrunch,
                                                      LONGLONG llPeriod, LONGLONG llStartTime,
                                                      LONGLONG llStopTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelNotify(IBaseComponent* pComponent, BSTR bstrBrunch,
                                                 LONGLONG llStopTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelAll(LONGLONG llStopTime) = 0;
};
KR4_INTERFACE_ID(IKalemReferenceClock, IID_IKalemReferenceClock)

struct IBaseSubscriber : IUnknown {
  // Carries just the code and no token, so a subscriber with several subscriptions cannot tell
  // from the call which one it came through.
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG NCode) = 0;
};
KR4_INTERFACE_ID(IBaseSubscriber, IID_IBaseSubscriber)

// Subscription tokens carry 0xFF in their top byte, which no object pointer has.
struct IAdviser : IDispatch {
  // Being a signed LONG with 0xFF on top, a token is negative: 0xFF000001 is -16777215. Do not
  // test for a positive value to see whether there is one. The three lower bytes leave 16,777,216
  // different tokens.
  virtual HRESULT STDMETHODCALLTYPE Subscribe(IBaseSubscriber* pBS, LONG* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unsubscribe(LONG token) = 0;
  // The answer is the HRESULT itself, as there is no out parameter.
  virtual HRESULT STDMETHODCALLTYPE is_Token(LONG token) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(LONG token, LONG NCode) = 0;
};
KR4_INTERFACE_ID(IAdviser, IID_IAdviser)

// Callbacks without IUnknown: the sender keeps the object alive.
struct IBaseNotify {
  // Has the same signature as IBaseSubscriber::Notify, so a class deriving from both gets one
  // override for both. The Notify of IEventLogNotify takes a record and stays a separate overload.
  // Neither callback declares a virtual destructor, so do not delete an object through such a
  // pointer.
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG lContext) = 0;
};
struct IEventLogNotify {
  virtual HRESULT STDMETHODCALLTYPE Notify(KLM_EVENT_LOG_ENTRY* pVal) = 0;
};

// A list of event records worked from both ends. GetEmpty supplies a record and AddTail takes one;
// both pass bare pointers without reference counts.
struct IEventLog : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetEmpty(KLM_EVENT_LOG_ENTRY** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddTail(KLM_EVENT_LOG_ENTRY* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Head(KLM_EVENT_LOG_ENTRY** ppVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Tail(KLM_EVENT_LOG_ENTRY** ppVal) = 0;
  // No position is passed besides the entry pointer itself, unlike the component lists, where the
  // caller holds a POSITION.
  virtual HRESULT STDMETHODCALLTYPE Next(KLM_EVENT_LOG_ENTRY** ppVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Previous(KLM_EVENT_LOG_ENTRY** ppVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHead(KLM_EVENT_LOG_ENTRY** ppVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveTail(KLM_EVENT_LOG_ENTRY** ppVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAll() = 0;
  virtual HRESULT STDMETHODCALLTYPE Count(LONG* plVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MaxCount(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MaxCount(LONG newVal) = 0;
  // UnAdvise takes the same pointer to end the registration. The callback has no AddRef by which
  // the log could hold it, so the object must stay alive for as long as it is registered.
  virtual HRESULT STDMETHODCALLTYPE Advise(IEventLogNotify* plVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnAdvise(IEventLogNotify* plVal) = 0;
};
KR4_INTERFACE_ID(IEventLog, IID_IEventLog)
