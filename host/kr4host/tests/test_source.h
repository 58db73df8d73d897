// A source that delivers empty packets on output stream 0 at a steady rate on
// the reference clock, from a thread of its own: packet n is due half a period
// after the n-th period began, so a run of whole seconds holds a whole number of
// packets however the start and the stop fall. A stop first delivers every
// packet due by then, so a starved thread loses none. After "Packet Count"
// packets (0: no end) it signals the end of its stream. "Stop Delay" holds its
// stop that long after that: a slow stop, which makes the next source's stop late. "Start Delay"
// holds its start likewise: a slow start, which makes the next source's start late.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/packet_interfaces.h"
#include "framework/x_parameters.h"

class CTestSource : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTestSource)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CTestSource();
  void FinalRelease();

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  HRESULT OnStart() override;
  HRESULT OnStop() override;

 private:
  void Produce(LONGLONG start, LONGLONG period, LONG count);
  void EndStreams();

  static constexpr LONG kMinRate = 1, kMaxRate = 1000, kMaxCount = 1000000;
  X_INT m_Rate{Self(), u"Packets Per Second", u"1/s", 25, 25, kMinRate, kMaxRate};
  X_INT m_Count{Self(), u"Packet Count", nullptr, 0, 0, 0, kMaxCount};
  X_ENUM m_Pattern{Self(), u"Pattern", nullptr, 0, 0, {{0, u"Empty"}, {1, u"Counter"}}};
  X_BOOL m_Discontinuity{Self(), u"Mark First Packet", 1, 1};
  X_TEXT m_Label{Self(), u"Label", nullptr, 0, 0, {{0, u"test source"}}};
  X_INT m_StopDelay{Self(), u"Stop Delay", u"ms", 0, 0, 0, 10000};
  X_INT m_StartDelay{Self(), u"Start Delay", u"ms", 0, 0, 0, 10000};

  Kr4ComPtr<IKalemReferenceClock> clock_;
  Kr4ComPtr<IStreamPacketAllocator> pool_;
  std::vector<KLM_CONNECTION> downstream_;  // output stream 0 at the start
  std::atomic<bool> stopping_{false};
  std::atomic<LONGLONG> stopAt_{0};  // clock time of the stop
  std::thread thread_;
};
