/*
 * Builds the three-component chain for a test, drives it and takes it apart again. SetUp connects
 * source to filter to sink before it sends the clock and the adviser, because both go to the
 * source alone and reach the others through the connections. Whatever Send passes on is addressed
 * to branch "Main", the one SetUp gives all three components. DeliverPackets draws on the same
 * pool that AllPacketsFree empties and refills, so a packet still held somewhere shows up there.
 */
#include <vector>

#include "host/host_class_ids.h"
#include "tests/component_chain/chain_fixture.h"

void ComponentChain::SetUp() {
  ASSERT_EQ(registry_.Result(), S_OK);
  ASSERT_EQ(clock_.CoCreateInstance(CLSID_KalemReferenceClock), S_OK);
  ASSERT_EQ(pool_.CoCreateInstance(CLSID_StreamPacketAllocator), S_OK);
  ASSERT_EQ(log_.CoCreateInstance(CLSID_Kr4EventLog), S_OK);
  ASSERT_EQ(adviser_.CoCreateInstance(CLSID_Kr4Adviser), S_OK);
  ASSERT_EQ(clock_->put_Rate(0, 1), S_OK);
  ASSERT_EQ(pool_->Activate(kPoolPackets, 188), S_OK);
  source_ = MakeTestComponent(sourceHolder_, "source", &journal_);
  filter_ = MakeTestComponent(filterHolder_, "filter", &journal_);
  sink_ = MakeTestComponent(sinkHolder_, "sink", &journal_);
  for (CTestComponent* component : {source_, filter_, sink_})
    component->put_Brunch(TestBstr(u"Main"));
  filter_->passThrough = true;
  source_->offeredFormatId = FID_VIDEO_KLM422;
  filter_->offeredFormatId = FID_VIDEO_MPEG2;
  ASSERT_EQ(source_->Connect(0, filterHolder_.Get(), 0), S_OK);
  ASSERT_EQ(filter_->Connect(0, sinkHolder_.Get(), 0), S_OK);
  ASSERT_EQ(Send(source_, CMD_SET_REFERENCE_CLOCK, reinterpret_cast<LONGLONG>(clock_.Get())), S_OK);
  ASSERT_EQ(Send(source_, CMD_SET_ADVISER, reinterpret_cast<LONGLONG>(adviser_.Get())), S_OK);
}

void ComponentChain::TearDown() {
  // Null when an assertion in SetUp failed before the components were made; then there is nothing
  // to take apart.
  if (!source_) return;
  clock_->CancelAll(0);
  for (CTestComponent* component : {source_, filter_, sink_}) {
    component->UnInitialize(nullptr);
    component->DisconnectAll();
    Send(component, CMD_SET_EVENT_LOG, 0);
  }
  Send(source_, CMD_SET_REFERENCE_CLOCK, 0);
  Send(source_, CMD_SET_ADVISER, 0);
  pool_->Inactivate();
}

HRESULT ComponentChain::Send(CTestComponent* component, LONG code, LONGLONG parameter) {
  KLM_CONTROL_COMMAND command = TestCommand(code, u"Main");
  command.llParameter = parameter;
  return component->Command(&command, 1);
}

void ComponentChain::DeliverPackets(int count, LONGLONG firstTime) {
  for (int i = 0; i < count; ++i) {
    IStreamPacket* packet = nullptr;
    // A failed assertion here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(pool_->GetPacket(&packet), S_OK);
    // Each packet lasts one unit: with firstTime 8, the third runs from 10 to 11.
    LONGLONG start = firstTime + i, stop = start + 1;
    packet->put_Time(&start, &stop);
    packet->put_OriginalStreamId(0);
    source_->Deliver(packet);
    packet->Release();
  }
}

bool ComponentChain::AllPacketsFree() {
  // Packets are held until the pool refuses, so that none is counted twice.
  std::vector<IStreamPacket*> taken;
  IStreamPacket* packet = nullptr;
  while (pool_->GetPacket(&packet) == S_OK) taken.push_back(packet);
  for (IStreamPacket* p : taken) p->Release();
  return taken.size() == kPoolPackets;
}
