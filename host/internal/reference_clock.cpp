/*
 * Offers a settable clock with timed notifications on top of a core object that it shares with a
 * thread of its own. The methods change the core's time, rate and entries under the core's mutex,
 * and wake the thread when a change may affect what is due next. Each entry holds a reference to
 * its component; callbacks and releases happen after unlocking, because they can run component
 * code that calls the clock again.
 */
#include "host/internal/reference_clock.h"

#include <algorithm>
#include <cstring>

#include "host/internal/reference_clock_core.h"

namespace {

// Keeps at most 127 characters and ends them with a zero; a null branch becomes an empty text.
void CopyBranch(WCHAR (&field)[128], BSTR branch) {
  size_t length = branch ? std::min<size_t>(SysStringLen(branch), 127) : 0;
  if (length) std::memcpy(field, branch, length * sizeof(WCHAR));
  field[length] = 0;
}

}  // namespace

HRESULT CReferenceClock::FinalConstruct() {
  try {
    core_ = std::make_shared<CReferenceClockCore>();
    // The base time is set before the thread starts and can read it.
    core_->Rebase(0);
    // The thread gets its own shared pointer, so the core can outlive the clock object.
    core_->thread = std::thread(CReferenceClockCore::Run, core_);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void CReferenceClock::FinalRelease() {
  // There is no core if its allocation failed in FinalConstruct.
  if (!core_) return;
  CReferenceClockCore::Entries left;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->ending = true;
    // Emptied under the same lock that sets ending, so the thread finds no entries left when it
    // next gets the mutex.
    left.swap(core_->entries);
  }
  core_->wake.notify_all();
  if (core_->thread.joinable()) {
    // A thread cannot join itself. From any other thread, join waits until a callback in progress
    // has finished.
    if (core_->thread.get_id() == std::this_thread::get_id())
      core_->thread
          .detach();  // the last reference went inside a callback; the thread keeps the core
    else core_->thread.join();
  }
  CReferenceClockCore::ReleaseAll(left);
}

STDMETHODIMP CReferenceClock::get_Time(LONGLONG* pVal) {
  if (!pVal) return E_POINTER;
  std::lock_guard<std::mutex> lock(core_->mutex);
  *pVal = core_->NowLocked();
  return S_OK;
}

STDMETHODIMP CReferenceClock::put_Time(LONGLONG newVal) {
  CReferenceClockCore::Entries due;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->Rebase(newVal);
    due = core_->TakeDue(newVal);
  }
  core_->wake.notify_all();
  // Entries that the new time makes due are fired here, on the thread of the caller, before
  // put_Time returns.
  CReferenceClockCore::Fire(due, newVal);
  return S_OK;
}

STDMETHODIMP CReferenceClock::get_Rate(LONG* llMultiplier, LONG* llDivider) {
  if (!llMultiplier || !llDivider) return E_POINTER;
  // Read under one lock, so the multiplier and divider belong to the same put_Rate.
  std::lock_guard<std::mutex> lock(core_->mutex);
  *llMultiplier = core_->multiplier;
  *llDivider = core_->divider;
  return S_OK;
}

STDMETHODIMP CReferenceClock::put_Rate(LONG llMultiplier, LONG llDivider) {
  if (llMultiplier < 0 || llDivider <= 0) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // The current time is worked out while the old rate still stands; afterwards the new rate
    // would be applied to time that has already passed.
    core_->Rebase(core_->NowLocked());
    core_->multiplier = llMultiplier;
    core_->divider = llDivider;
  }
  core_->wake.notify_all();
  return S_OK;
}

HRESULT CReferenceClock::Add(IBaseComponent* component, BSTR branch, LONGLONG delay,
                             LONGLONG period, LONGLONG start, LONGLONG end) {
  KLM_NOTIFY_ENTRY entry = {component, 0, period, end, {}};
  CopyBranch(entry.wcBrunch, branch);
  try {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // A nonzero start is a clock time and overrides the delay. At clock time 1000, a delay of 50
    // gives 1050, while a start of 3000 gives 3000.
    entry.llNotificationTime = start ? start : core_->NowLocked() + delay;
    core_->entries.push_back(entry);
    // Follows the insert, so a failed insert leaves no reference to give back, and stays under the
    // lock, so a cancel cannot release first.
    component->AddRef();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  core_->wake.notify_all();
  return S_OK;
}

STDMETHODIMP CReferenceClock::NotifyOnce(IBaseComponent* pComponent, BSTR bstrBrunch,
                                         LONGLONG llTime) {
  if (!pComponent) return E_POINTER;
  // llTime is a delay from now, not a clock time; the period of 0 marks a single notification.
  return Add(pComponent, bstrBrunch, llTime, 0, 0, 0);
}

// The start and stop times are clock times; a start of 0 means one period from
// now and a stop of 0 never.
STDMETHODIMP CReferenceClock::NotifyPeriodicaly(IBaseComponent* pComponent, BSTR bstrBrunch,
                                                LONGLONG llPeriod, LONGLONG llStartTime,
                                                LONGLONG llStopTime) {
  if (!pComponent) return E_POINTER;
  if (llPeriod <= 0) return E_INVALIDARG;
  return Add(pComponent, bstrBrunch, llPeriod, llPeriod, llStartTime, llStopTime);
}

// A null branch cancels every notification of the component.
STDMETHODIMP CReferenceClock::CancelNotify(IBaseComponent* pComponent, BSTR bstrBrunch, LONGLONG) {
  CReferenceClockCore::Entries dropped;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Null and empty differ: an empty branch matches only entries whose branch text is empty.
    std::u16string_view branch = bstrBrunch ? bstrBrunch : u"";
    auto& entries = core_->entries;
    for (auto it = entries.begin(); it != entries.end();) {
      // Found before the splice, which moves the node into the other list; stepping on from it
      // would then walk that list.
      auto next = std::next(it);
      if (it->pComponent == pComponent && (!bstrBrunch || branch == it->wcBrunch))
        dropped.splice(dropped.end(), entries, it);
      it = next;
    }
  }
  CReferenceClockCore::ReleaseAll(dropped);
  return S_OK;
}

// Entries that put_Time has already taken as due can still fire after this returns.
STDMETHODIMP CReferenceClock::CancelAll(LONGLONG) {
  CReferenceClockCore::Entries dropped;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    dropped.swap(core_->entries);
  }
  CReferenceClockCore::ReleaseAll(dropped);
  return S_OK;
}
