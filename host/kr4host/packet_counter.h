// kr4host's tap: connected beside the downstream components of every output
// stream in the graph, it counts the packets each stream carries and notes
// when a stream ended. Its branch is "All", so every start reaches it.
// Packets of raw pictures (a VIDEOINFOHEADER2 format, as a board delivers
// them) are pictures captured; the frames their media times span beyond their
// own are pictures the board dropped before they were delivered; a packet of raw
// pictures without data carries dropped ones only.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "com/object.h"
#include "framework/base_component_impl.h"

class CPacketCounter : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CPacketCounter)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  // A packet, or an output's format packet, of raw pictures.
  static bool IsPicture(IStreamPacket* packet);

  HRESULT FinalConstruct();
  void SetStreams(size_t count);  // input streams 0 to count - 1
  LONG Packets(size_t stream) const { return counts_[stream].packets.load(); }
  LONG Pictures(size_t stream) const { return counts_[stream].pictures.load(); }
  LONGLONG Dropped(size_t stream) const { return counts_[stream].dropped.load(); }
  bool AllEnded() const;
  // The span of one frame period in 100-ns units, from the first packet of raw pictures that
  // spans any; 0 before one came.
  LONGLONG FramePeriod() const { return framePeriod_.load(); }

  STDMETHODIMP EndOfStream(LONG lStreamId) override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* packet) override;

 private:
  void NoteFramePeriod(IStreamPacket* picture);

  struct Count {
    std::atomic<LONG> packets{0}, pictures{0};
    std::atomic<LONGLONG> dropped{0};
    std::atomic<bool> ended{false};
  };
  std::unique_ptr<Count[]> counts_;
  size_t streams_ = 0;
  std::atomic<LONGLONG> framePeriod_{0};
};
