// The packet pool: Activate makes a number of packets with buffers of one size;
// GetPacket hands out a free one at once or fails; a packet whose last reference
// goes comes back through ReleasePacket and keeps its buffer and contents. After
// Inactivate the free packets are destroyed, and so is every packet still out
// when it comes back.
#pragma once

#include <mutex>
#include <unordered_set>
#include <vector>

#include "com/object.h"
#include "framework/packet_interfaces.h"

class CStreamPacketAllocator : public Kr4ComObjectRoot, public IStreamPacketAllocator {
 public:
  KR4_BEGIN_INTERFACE_MAP(CStreamPacketAllocator)
  KR4_INTERFACE_ENTRY(IStreamPacketAllocator)
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP Activate(LONG lBufferNum, LONG lBufferSize) override;
  STDMETHODIMP Inactivate() override;
  STDMETHODIMP GetPacket(IStreamPacket** pPacket) override;
  STDMETHODIMP ReleasePacket(IStreamPacket* pPacket) override;

 private:
  std::mutex mutex_;
  bool active_ = false;
  std::vector<IStreamPacket*> free_;
  std::unordered_set<IStreamPacket*> current_;  // made by the present activation
  std::unordered_set<IStreamPacket*> retired_;  // still out from an earlier one
};
