#include "host/kr4host/packet_counter.h"

#include "framework/scoped_bstr.h"

HRESULT CPacketCounter::FinalConstruct() {
  CScopedBstr name(u"kr4host"), branch(u"All");
  put_Name(name);
  put_Brunch(branch);
  return S_OK;
}

void CPacketCounter::SetStreams(size_t count) {
  counts_ = std::make_unique<Count[]>(count);
  streams_ = count;
}

bool CPacketCounter::AllEnded() const {
  for (size_t i = 0; i < streams_; ++i)
    if (!counts_[i].ended.load()) return false;
  return streams_ > 0;
}

STDMETHODIMP CPacketCounter::EndOfStream(LONG lStreamId) {
  if (lStreamId >= 0 && static_cast<size_t>(lStreamId) < streams_) counts_[lStreamId].ended = true;
  return S_OK;
}

HRESULT CPacketCounter::ProcessPacket(LONG lStreamId, IStreamPacket*) {
  if (lStreamId >= 0 && static_cast<size_t>(lStreamId) < streams_) ++counts_[lStreamId].packets;
  return S_OK;
}
