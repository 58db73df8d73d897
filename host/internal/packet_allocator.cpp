#include "host/internal/packet_allocator.h"

#include "framework/stream_packet.h"

STDMETHODIMP CStreamPacketAllocator::Activate(LONG lBufferNum, LONG lBufferSize) {
  if (lBufferNum <= 0 || lBufferSize < 0) return E_INVALIDARG;
  std::vector<IStreamPacket*> made;
  for (LONG i = 0; i < lBufferNum; ++i) {
    auto* packet = new (std::nothrow) CStreamPacket(lBufferSize, this);
    LONG size = 0;
    if (packet) packet->get_Size(&size);
    if (!packet || size != lBufferSize) {
      delete packet;
      for (IStreamPacket* p : made) delete static_cast<CStreamPacket*>(p);
      return E_OUTOFMEMORY;
    }
    made.push_back(packet);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_) {
    for (IStreamPacket* p : made) delete static_cast<CStreamPacket*>(p);
    return E_FAIL;  // already active
  }
  try {
    free_.reserve(made.size());
    current_.insert(made.begin(), made.end());
  } catch (...) {
    for (IStreamPacket* p : made) delete static_cast<CStreamPacket*>(p);
    current_.clear();
    return E_OUTOFMEMORY;
  }
  free_ = std::move(made);
  active_ = true;
  return S_OK;
}

STDMETHODIMP CStreamPacketAllocator::Inactivate() {
  AddRef();  // the packets destroyed below drop the pool's last references
  std::vector<IStreamPacket*> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = false;
    idle.swap(free_);
    for (IStreamPacket* p : idle) current_.erase(p);
    retired_.merge(current_);
    current_.clear();
  }
  for (IStreamPacket* p : idle) delete static_cast<CStreamPacket*>(p);
  Release();
  return S_OK;
}

STDMETHODIMP CStreamPacketAllocator::GetPacket(IStreamPacket** pPacket) {
  if (!pPacket) return E_POINTER;
  *pPacket = nullptr;
  IStreamPacket* packet;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || free_.empty()) return E_FAIL;  // none free: the caller does not wait
    packet = free_.back();
    free_.pop_back();
  }
  packet->AddRef();
  *pPacket = packet;
  return S_OK;
}

// Called by a packet whose count reached 0. Deleting a retired packet may drop
// the pool's last reference, so nothing of the pool is touched after it.
STDMETHODIMP CStreamPacketAllocator::ReleasePacket(IStreamPacket* pPacket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_ && current_.count(pPacket)) {
      free_.push_back(pPacket);  // capacity reserved at Activate
      return S_OK;
    }
    if (!retired_.erase(pPacket)) return E_INVALIDARG;  // not one of ours
  }
  delete static_cast<CStreamPacket*>(pPacket);
  return S_OK;
}
