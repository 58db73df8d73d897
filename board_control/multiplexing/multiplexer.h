// The multiplexing component: joins the coded video on input stream 0 and the
// coded audio on input stream 1 into a system or program stream (also in VCD,
// SVCD and DVD form) through the stream multiplexer, and delivers the bytes on
// output stream 0 from a pool of its own.
//
// A packet that finds the multiplexer's input buffer for its stream full waits
// in a ring of its stream that grows up to a limit, never in the caller: the
// other input, whose data makes the room, comes on the same capture thread, and
// a live source must not wait on what is downstream of it. A capture that fell
// behind delivers its late pictures ahead of their sound (or the sound ahead),
// and the ring holds them until the other stream catches up. A packet past the
// limit is dropped and counted, with the part of its group of pictures that
// waits in the ring, and the video after it goes in from its next sequence or
// group header; the sound of the dropped pictures' time is dropped with them,
// so that the streams stay together. The first drop of a run and the count at
// the stop go to the event log as warnings.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "audio_codecs/stream_multiplexer_api.h"
#include "board_control/parameter_accessors.h"
#include "board_control/transport_mux/mux_input_ring.h"
#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/host_interfaces.h"
#include "framework/mutex_handle.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"

class CMultiplexer : public Kr4ComObjectRoot,
                     public IBaseComponentImpl,
                     private ParameterAccessors {
 public:
  KR4_BEGIN_INTERFACE_MAP(CMultiplexer)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CMultiplexer();
  ~CMultiplexer();

  // IBaseComponent
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  // Waits for both mutexes without a time-out, also while stopped.
  STDMETHODIMP Receive(LONG lStreamId, IStreamPacket* iPacket) override;
  STDMETHODIMP EndOfStream(LONG lStreamId) override;

  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;

  virtual HRESULT InterfaceSupportsErrorInfo(REFIID) { return S_FALSE; }

  // The type library's IMultiplexer accessors, in process only.
  virtual HRESULT get_Multiplexer(LONG* pVal) { return Get(m_Multiplexer, pVal); }
  virtual HRESULT put_Multiplexer(LONG newVal) { return Put(m_Multiplexer, newVal); }
  virtual HRESULT get_MultiplexerInfo(X_ENUM_PARAMETER* pVal) { return Info(m_Multiplexer, pVal); }
  virtual HRESULT get_MuxrateControlType(LONG* pVal) { return Get(m_MuxrateControlType, pVal); }
  virtual HRESULT put_MuxrateControlType(LONG newVal) { return Put(m_MuxrateControlType, newVal); }
  virtual HRESULT get_MuxrateControlTypeInfo(X_ENUM_PARAMETER* pVal) {
    return Info(m_MuxrateControlType, pVal);
  }
  virtual HRESULT get_SystemHeadersDistance(LONG* pVal) {
    return Get(m_SystemHeadersDistance, pVal);
  }
  virtual HRESULT put_SystemHeadersDistance(LONG newVal) {
    return Put(m_SystemHeadersDistance, newVal);
  }
  virtual HRESULT get_SystemHeadersDistanceInfo(X_INT_PARAMETER* pVal) {
    return Info(m_SystemHeadersDistance, pVal);
  }
  virtual HRESULT get_PacketsPerPack(LONG* pVal) { return Get(m_PacketsPerPack, pVal); }
  virtual HRESULT put_PacketsPerPack(LONG newVal) { return Put(m_PacketsPerPack, newVal); }
  virtual HRESULT get_PacketsPerPackInfo(X_INT_PARAMETER* pVal) {
    return Info(m_PacketsPerPack, pVal);
  }
  virtual HRESULT get_InitialSCR(LONG* pVal) { return Get(m_InitialSCR, pVal); }
  virtual HRESULT put_InitialSCR(LONG newVal) { return Put(m_InitialSCR, newVal); }
  virtual HRESULT get_InitialSCRInfo(X_INT_PARAMETER* pVal) { return Info(m_InitialSCR, pVal); }

 protected:
  X_ENUM m_Multiplexer;
  X_ENUM m_MuxrateControlType;
  X_INT m_SystemHeadersDistance;
  X_INT m_PacketsPerPack;
  X_INT m_InitialSCR;  // held, neither listed nor used

 private:
  // OnStart's set-up of the multiplexer from the upstream formats; the result
  // of OnStart when it fails, with no multiplexer left.
  HRESULT CreateMultiplexer();
  // Queues one packet of a stream, or drops it when its ring is at its limit, and passes on
  // what waits.
  HRESULT Feed(LONG streamId, IStreamPacket* packet);
  // The room a stream's input has for a packet (index 0 video, 1 audio).
  int32_t Usable(int index);
  void PutInput(int index, const uint8_t* data, int32_t length);
  // Delivers what the multiplexer made, with times (start, start + 1), the result into result;
  // false when it made nothing.
  bool DeliverMade(LONGLONG start, HRESULT& result);
  // Moves waiting bytes into the multiplexer's inputs while they have room, delivering the
  // output: the data one stream gives can let the other's go.
  HRESULT PassWaiting(LONGLONG start);
  // Moves what fits of one stream's ring into its input; false when nothing moved.
  bool PassStream(int index);
  // Ends a stream's input once (index 0 video, 1 audio).
  void EndInput(int index);
  // False while video after a drop has not reached a group's start; else the packet's data
  // from the group's headers on.
  bool ResumeVideo(BYTE*& data, LONG& length, LONGLONG start);
  // True for sound that starts within the time of dropped pictures.
  bool SoundOfDroppedVideo(LONGLONG start);
  // Drops a video packet that found its ring at the limit, and with it the rest of its group
  // that waits in the ring.
  void DropVideo(LONGLONG start, bool opensGroup);
  void Drop(bool video, LONGLONG start);
  // The warning of the packets dropped in this run, if any.
  void ReportDropped();
  // Delivers output in pool packets with times (start, start + 1).
  HRESULT DeliverOutput(const uint8_t* data, int32_t length, LONGLONG start);
  // Ends both streams and delivers what the multiplexer still holds.
  HRESULT Flush();
  void DestroyMultiplexer();

  // The packets this multiplexer's pool holds, and their size.
  static constexpr LONG kPoolPackets = 2;
  static constexpr LONG kPoolPacketBytes = 65536;
  IStreamPacketAllocator* m_pPacketAllocator = nullptr;
  MuxHandle m_hMultiplexer = nullptr;
  int32_t m_lVideoStream = -1;
  int32_t m_lAudioStream = -1;
  // Bytes waiting for room in the multiplexer's inputs: video, audio.
  tsmuxc::MuxInputRing m_Waiting[2] = {tsmuxc::MuxInputRing(false), tsmuxc::MuxInputRing(false)};
  std::vector<uint8_t> m_Passing;  // one move's bytes on their way from a ring
  long m_lDropped[2] = {0, 0};     // video, audio packets
  bool m_bFed = false;             // a packet went in during this run
  bool m_bVideoGap = false;        // video was dropped: the next goes in from a group's start
  // The times of dropped pictures, from the first dropped to the first after them, whose sound
  // is dropped too; the last stays open while the video waits for a group's start.
  std::deque<std::pair<LONGLONG, LONGLONG>> m_Gaps;
  // The latest group of pictures while all of it waits in the video ring.
  struct WaitingGroup {
    LONGLONG start = 0;  // its first packet's time
    std::uint32_t bytes = 0;
    long packets = 0;
    bool waiting = false;  // all of it is in the ring
  } m_Group;
};
