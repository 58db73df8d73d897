#include "host/kr4host/packet_counter.h"

#include <algorithm>

#include "framework/scoped_bstr.h"

namespace {

constexpr LONG kVideoInfoHeader2Bytes = 112;  // the format block of a board's raw pictures

// The frames a packet of raw pictures stands for beyond its own picture: its media
// times count frames, and the board's packet after dropped ones spans them too; one
// without data (periods the board dropped) has no picture of its own. -1 for a packet
// that is no picture.
LONGLONG FramesDropped(IStreamPacket* packet, bool* picture) {
  if (!CPacketCounter::IsPicture(packet)) return -1;
  LONGLONG start = 0, stop = 0;
  BYTE* data = nullptr;
  if (FAILED(packet->get_MediaTime(&start, &stop))) return -1;
  packet->get_Pointer(&data);
  *picture = data != nullptr;
  return std::max<LONGLONG>(stop - start - (*picture ? 1 : 0), 0);
}

}  // namespace

void CPacketCounter::NoteFramePeriod(IStreamPacket* packet) {
  LONGLONG start = 0, stop = 0, first = 0, end = 0;
  if (framePeriod_.load() != 0 || FAILED(packet->get_Time(&start, &stop)) ||
      FAILED(packet->get_MediaTime(&first, &end)) || end <= first || stop <= start)
    return;
  framePeriod_ = (stop - start) / (end - first);
}

bool CPacketCounter::IsPicture(IStreamPacket* packet) {
  LONG formatSize = 0;
  return packet && SUCCEEDED(packet->get_FormatSize(&formatSize)) &&
         formatSize == kVideoInfoHeader2Bytes;
}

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

HRESULT CPacketCounter::ProcessPacket(LONG lStreamId, IStreamPacket* packet) {
  if (lStreamId < 0 || static_cast<size_t>(lStreamId) >= streams_) return S_OK;
  Count& count = counts_[lStreamId];
  ++count.packets;
  bool picture = false;
  if (const LONGLONG dropped = FramesDropped(packet, &picture); dropped >= 0) {
    if (picture) ++count.pictures;
    count.dropped += dropped;
    NoteFramePeriod(packet);
  }
  return S_OK;
}
