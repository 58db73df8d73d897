// source -> filter -> sink, all in branch "Main", on the host's objects with the
// clock in manual mode at time 0.
#pragma once

#include <gtest/gtest.h>

#include "com/ptr.h"
#include "framework/tests/test_components.h"
#include "host/tests/host_registry.h"

class ComponentChain : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sends one command to a component and returns its result.
  HRESULT Send(CTestComponent* component, LONG code, LONGLONG parameter);
  // Takes packets from the pool, stamps their times and delivers them from the source.
  void DeliverPackets(int count, LONGLONG firstTime);
  // Takes every packet of the pool and gives it back: true when none was missing.
  bool AllPacketsFree();

  static constexpr int kPoolPackets = 8;
  HostObjectsRegistry registry_;
  Kr4ComPtr<IKalemReferenceClock> clock_;
  Kr4ComPtr<IStreamPacketAllocator> pool_;
  Kr4ComPtr<IEventLog> log_;
  Kr4ComPtr<IAdviser> adviser_;
  TestJournal journal_;
  Kr4ComPtr<IBaseComponent> sourceHolder_, filterHolder_, sinkHolder_;
  CTestComponent *source_ = nullptr, *filter_ = nullptr, *sink_ = nullptr;
};
