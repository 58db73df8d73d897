/*
 * Holds the log's entries in a deque, oldest first, with one mutex over the entries, the cursor,
 * the limit and the sinks. AddTail appends, trims to the limit and then notifies; the reading
 * methods go through CopyAt, which moves the shared cursor, and the two removing methods through
 * Take. Since the cursor belongs to the log and not to a caller, two readers walking at once move
 * each other's position.
 */
#include "host/internal/host_event_log.h"

#include <algorithm>
#include <cstring>

#include "com/task_memory.h"

namespace {

// The zeroed entry has empty texts. Returns null when task memory runs out.
KLM_EVENT_LOG_ENTRY* NewEntry() {
  auto* entry = static_cast<KLM_EVENT_LOG_ENTRY*>(CoTaskMemAlloc(sizeof(KLM_EVENT_LOG_ENTRY)));
  if (entry) std::memset(entry, 0, sizeof *entry);
  return entry;
}

// Ends each text at index 127, so a text the caller filled completely still has an end.
void Terminate(KLM_EVENT_LOG_ENTRY& entry) {
  entry.wcSender[127] = 0;
  entry.wcBrunch[127] = 0;
  entry.wcText[127] = 0;
}

}  // namespace

void CEventLog::FinalRelease() {
  for (KLM_EVENT_LOG_ENTRY* entry : entries_) CoTaskMemFree(entry);
  entries_.clear();
}

STDMETHODIMP CEventLog::GetEmpty(KLM_EVENT_LOG_ENTRY** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = NewEntry();
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CEventLog::AddTail(KLM_EVENT_LOG_ENTRY* pVal) {
  if (!pVal) return E_POINTER;
  Terminate(*pVal);
  // Copied before the entry joins the list: once the lock is gone, another thread may remove and
  // free the original.
  KLM_EVENT_LOG_ENTRY copy = *pVal;
  std::vector<IEventLogNotify*> sinks;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(pVal);
    TrimLocked();
    sinks = sinks_;
  } catch (...) {
    CoTaskMemFree(pVal);
    return E_OUTOFMEMORY;
  }
  // The sinks get the address of the same copy, which lives only until AddTail returns.
  for (IEventLogNotify* sink : sinks) sink->Notify(&copy);
  return S_OK;
}

// The caller holds the lock. The limit is at least 1, so trimming from the front never frees the
// entry just added.
void CEventLog::TrimLocked() {
  while (entries_.size() > static_cast<size_t>(maxCount_)) {
    CoTaskMemFree(entries_.front());
    entries_.pop_front();
    // Indexes shift down when the front goes: a cursor at 5 moves to 4 and stays on the same
    // entry. At 0 it falls to the new front.
    if (cursor_) --cursor_;
  }
}

// The caller holds the lock. The cursor moves only on success, so Next at the tail returns S_FALSE
// and null as often as it is called, and Previous still works from the tail.
HRESULT CEventLog::CopyAt(size_t index, KLM_EVENT_LOG_ENTRY** out) {
  *out = nullptr;
  if (index >= entries_.size()) return S_FALSE;
  KLM_EVENT_LOG_ENTRY* copy = NewEntry();
  if (!copy) return E_OUTOFMEMORY;
  *copy = *entries_[index];
  cursor_ = index;
  *out = copy;
  return S_OK;
}

STDMETHODIMP CEventLog::Head(KLM_EVENT_LOG_ENTRY** ppVal) {
  if (!ppVal) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  return CopyAt(0, ppVal);
}

STDMETHODIMP CEventLog::Tail(KLM_EVENT_LOG_ENTRY** ppVal) {
  if (!ppVal) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty log asks for index 0, which CopyAt refuses; size() - 1 would wrap around.
  return CopyAt(entries_.empty() ? 0 : entries_.size() - 1, ppVal);
}

STDMETHODIMP CEventLog::Next(KLM_EVENT_LOG_ENTRY** ppVal) {
  if (!ppVal) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // A walk begins with Head: with the cursor at its initial 0, Next gives the second entry.
  return CopyAt(cursor_ + 1, ppVal);
}

STDMETHODIMP CEventLog::Previous(KLM_EVENT_LOG_ENTRY** ppVal) {
  if (!ppVal) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested first because the cursor is unsigned and 0 - 1 would wrap.
  if (cursor_ == 0) {
    *ppVal = nullptr;
    return S_FALSE;
  }
  return CopyAt(cursor_ - 1, ppVal);
}

// Hands over the stored entry itself, without a copy, so the log no longer frees it.
HRESULT CEventLog::Take(bool head, KLM_EVENT_LOG_ENTRY** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *out = nullptr;
  if (entries_.empty()) return S_FALSE;
  if (head) {
    *out = entries_.front();
    entries_.pop_front();
    if (cursor_) --cursor_;
  } else {
    *out = entries_.back();
    // The cursor stays put and may now lie past the end. With five entries and the cursor at 4,
    // Previous then gives index 3, the new tail.
    entries_.pop_back();
  }
  return S_OK;
}

STDMETHODIMP CEventLog::RemoveHead(KLM_EVENT_LOG_ENTRY** ppVal) { return Take(true, ppVal); }
STDMETHODIMP CEventLog::RemoveTail(KLM_EVENT_LOG_ENTRY** ppVal) { return Take(false, ppVal); }

STDMETHODIMP CEventLog::RemoveAll() {
  std::deque<KLM_EVENT_LOG_ENTRY*> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so that the entries are freed without holding up other threads.
    removed.swap(entries_);
    cursor_ = 0;
  }
  for (KLM_EVENT_LOG_ENTRY* entry : removed) CoTaskMemFree(entry);
  return S_OK;
}

STDMETHODIMP CEventLog::Count(LONG* plVal) {
  if (!plVal) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *plVal = static_cast<LONG>(entries_.size());
  return S_OK;
}

STDMETHODIMP CEventLog::get_MaxCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *pVal = maxCount_;
  return S_OK;
}

STDMETHODIMP CEventLog::put_MaxCount(LONG newVal) {
  if (newVal <= 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  maxCount_ = newVal;
  // A lower limit applies at once: going from 10 entries to a limit of 4 frees the oldest six.
  TrimLocked();
  return S_OK;
}

STDMETHODIMP CEventLog::Advise(IEventLogNotify* plVal) {
  if (!plVal) return E_POINTER;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    // No reference is taken, so whoever advises a sink must keep it alive. A sink added twice is
    // called twice, and UnAdvise removes one of the two.
    sinks_.push_back(plVal);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CEventLog::UnAdvise(IEventLogNotify* plVal) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(sinks_.begin(), sinks_.end(), plVal);
  if (it == sinks_.end()) return S_FALSE;
  sinks_.erase(it);
  return S_OK;
}
