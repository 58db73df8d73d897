// The reference clock: time in 100-ns units that runs at a rate (multiplier /
// divider) of the monotonic clock, and notifications that call a component's
// Command with one CMD_NOTIFY_TIME carrying the clock's time.
//
// Notifications fire on the clock's own timer thread when their time comes, and
// on the caller's thread when put_Time moves the clock past them; never while
// the clock holds its lock. A rate multiplier of 0 stops the clock: its time
// then moves only by put_Time (the manual mode of tests).
#pragma once

#include <memory>

#include "com/dispatch.h"
#include "com/object.h"
#include "framework/component_interfaces.h"
#include "framework/host_interfaces.h"

struct CReferenceClockCore;

class CReferenceClock : public Kr4ComObjectRoot, public Kr4DispatchImpl<IKalemReferenceClock> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CReferenceClock)
  KR4_INTERFACE_ENTRY(IKalemReferenceClock)
  KR4_INTERFACE_ENTRY_IID(IID_IDispatch, IKalemReferenceClock)
  KR4_END_INTERFACE_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  STDMETHODIMP get_Time(LONGLONG* pVal) override;
  STDMETHODIMP put_Time(LONGLONG newVal) override;
  STDMETHODIMP get_Rate(LONG* llMultiplier, LONG* llDivider) override;
  STDMETHODIMP put_Rate(LONG llMultiplier, LONG llDivider) override;
  STDMETHODIMP NotifyOnce(IBaseComponent* pComponent, BSTR bstrBrunch, LONGLONG llTime) override;
  STDMETHODIMP NotifyPeriodicaly(IBaseComponent* pComponent, BSTR bstrBrunch, LONGLONG llPeriod,
                                 LONGLONG llStartTime, LONGLONG llStopTime) override;
  STDMETHODIMP CancelNotify(IBaseComponent* pComponent, BSTR bstrBrunch,
                            LONGLONG llStopTime) override;
  STDMETHODIMP CancelAll(LONGLONG llStopTime) override;

 private:
  HRESULT Add(IBaseComponent* component, BSTR branch, LONGLONG delay, LONGLONG period,
              LONGLONG start, LONGLONG end);

  // The timer thread shares this with the object, so that a callback that drops
  // the clock's last reference does not pull the state from under the thread.
  std::shared_ptr<CReferenceClockCore> core_;
};
