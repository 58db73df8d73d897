// The event log: a bounded list of entries (the oldest go first when it is full),
// safe to use from any thread. Advised sinks get a copy of each new entry, called
// outside the log's lock.
//
// Entries come from task memory: GetEmpty hands one to the caller, AddTail takes
// it back; Head/Tail/Next/Previous hand out copies and RemoveHead/RemoveTail the
// entries themselves, which the caller frees with CoTaskMemFree.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "com/dispatch.h"
#include "com/object.h"
#include "framework/host_interfaces.h"

class CEventLog : public Kr4ComObjectRoot, public Kr4DispatchImpl<IEventLog> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CEventLog)
  KR4_INTERFACE_ENTRY(IEventLog)
  KR4_INTERFACE_ENTRY_IID(IID_IDispatch, IEventLog)
  KR4_END_INTERFACE_MAP()

  static constexpr LONG kDefaultMaxCount = 1024;

  void FinalRelease();

  STDMETHODIMP GetEmpty(KLM_EVENT_LOG_ENTRY** pVal) override;
  STDMETHODIMP AddTail(KLM_EVENT_LOG_ENTRY* pVal) override;
  STDMETHODIMP Head(KLM_EVENT_LOG_ENTRY** ppVal) override;
  STDMETHODIMP Tail(KLM_EVENT_LOG_ENTRY** ppVal) override;
  STDMETHODIMP Next(KLM_EVENT_LOG_ENTRY** ppVal) override;
  STDMETHODIMP Previous(KLM_EVENT_LOG_ENTRY** ppVal) override;
  STDMETHODIMP RemoveHead(KLM_EVENT_LOG_ENTRY** ppVal) override;
  STDMETHODIMP RemoveTail(KLM_EVENT_LOG_ENTRY** ppVal) override;
  STDMETHODIMP RemoveAll() override;
  STDMETHODIMP Count(LONG* plVal) override;
  STDMETHODIMP get_MaxCount(LONG* pVal) override;
  STDMETHODIMP put_MaxCount(LONG newVal) override;
  STDMETHODIMP Advise(IEventLogNotify* plVal) override;
  STDMETHODIMP UnAdvise(IEventLogNotify* plVal) override;

 private:
  HRESULT CopyAt(size_t index, KLM_EVENT_LOG_ENTRY** out);
  HRESULT Take(bool head, KLM_EVENT_LOG_ENTRY** out);
  void TrimLocked();

  std::mutex mutex_;
  std::deque<KLM_EVENT_LOG_ENTRY*> entries_;
  size_t cursor_ = 0;  // index of the entry Head/Tail/Next/Previous last gave
  LONG maxCount_ = kDefaultMaxCount;
  std::vector<IEventLogNotify*> sinks_;
};
