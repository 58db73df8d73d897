// The adviser: subscribers are named by tokens 0xFF000000 | id, which no object
// pointer resembles; Advise passes a code to one subscriber. No call waits for a
// subscriber: the lock covers only the table, and Notify runs outside it.
#pragma once

#include <map>
#include <mutex>

#include "com/dispatch.h"
#include "com/object.h"
#include "framework/host_interfaces.h"

class CAdviser : public Kr4ComObjectRoot, public Kr4DispatchImpl<IAdviser> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CAdviser)
  KR4_INTERFACE_ENTRY(IAdviser)
  KR4_INTERFACE_ENTRY_IID(IID_IDispatch, IAdviser)
  KR4_END_INTERFACE_MAP()

  void FinalRelease();

  STDMETHODIMP Subscribe(IBaseSubscriber* pBS, LONG* token) override;
  STDMETHODIMP Unsubscribe(LONG token) override;
  STDMETHODIMP is_Token(LONG token) override;
  STDMETHODIMP Advise(LONG token, LONG NCode) override;

 private:
  std::mutex mutex_;
  std::map<LONG, IBaseSubscriber*> subscribers_;  // each held with a reference
  ULONG lastId_ = 0;
};
