/*
 * Keeps a locked table from token to subscriber and passes codes to the subscriber a token names.
 * The table owns one reference per subscriber, taken in Subscribe and given back in Unsubscribe or
 * FinalRelease.
 */
#include "host/internal/adviser.h"

namespace {

constexpr ULONG kTokenMark = 0xFF000000u;
constexpr ULONG kIdMask = 0x00FFFFFFu;

}  // namespace

void CAdviser::FinalRelease() {
  for (auto& subscriber : subscribers_) subscriber.second->Release();
  subscribers_.clear();
}

STDMETHODIMP CAdviser::Subscribe(IBaseSubscriber* pBS, LONG* token) {
  if (!pBS || !token) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // With at most 0xFFFFFE tokens in use here, the loop below is sure to find a free one.
  if (subscribers_.size() >= kIdMask) return E_OUTOFMEMORY;
  LONG candidate;
  do {
    // Ids run from 1 to 0xFFFFFF and then start at 1 again, so the first token is 0xFF000001.
    // Tokens still in use are skipped.
    lastId_ = (lastId_ & kIdMask) + 1;
    if (lastId_ > kIdMask) lastId_ = 1;
    candidate = static_cast<LONG>(kTokenMark | lastId_);
  } while (subscribers_.count(candidate));
  try {
    subscribers_.emplace(candidate, pBS);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Taken after the insert, so a failed insert leaves no reference behind, and under the lock, so
  // Unsubscribe cannot release first.
  pBS->AddRef();
  *token = candidate;
  return S_OK;
}

STDMETHODIMP CAdviser::Unsubscribe(LONG token) {
  IBaseSubscriber* subscriber;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = subscribers_.find(token);
    if (it == subscribers_.end()) return S_FALSE;
    subscriber = it->second;
    subscribers_.erase(it);
  }
  subscriber->Release();
  return S_OK;
}

STDMETHODIMP CAdviser::is_Token(LONG token) {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribers_.count(token) ? S_OK : S_FALSE;
}

STDMETHODIMP CAdviser::Advise(LONG token, LONG NCode) {
  IBaseSubscriber* subscriber;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = subscribers_.find(token);
    if (it == subscribers_.end()) return S_FALSE;
    subscriber = it->second;
    // This extra reference keeps the subscriber alive if another thread unsubscribes it during
    // Notify.
    subscriber->AddRef();
  }
  HRESULT hr = subscriber->Notify(NCode);
  subscriber->Release();
  return hr;
}
