// One thread delivers through the chain while another stops and disconnects it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "com/task_memory.h"
#include "tests/component_chain/chain_fixture.h"

namespace {

// Delivers from the source, as its own thread would, until told to end.
void DeliverUntil(ComponentChain*, IStreamPacketAllocator* pool, CTestComponent* source,
                  std::atomic<bool>* end, std::atomic<int>* delivered) {
  LONGLONG time = 0;
  while (!end->load()) {
    IStreamPacket* packet = nullptr;
    // An empty pool is no failure here; the loop yields and looks at the end flag again.
    if (pool->GetPacket(&packet) != S_OK) {
      std::this_thread::yield();
      continue;
    }
    ++time;
    packet->put_Time(&time, &time);
    packet->put_OriginalStreamId(0);
    source->DeliverLocked(packet);
    packet->Release();
    // Counts packets handed to the source, whether or not they arrive, so it keeps rising after
    // the chain has stopped.
    ++*delivered;
  }
}

TEST_F(ComponentChain, StopAndDisconnectWhileDeliveringNeitherDeadlocksNorLeaks) {
  filter_->notePackets = sink_->notePackets = false;
  // SetUp has already connected the chain. It is taken apart first, so that the memory count below
  // starts without connections and each round can make its own.
  filter_->DisconnectAll();
  const LONG blocksBefore = Kr4CoTaskMemBlocks();
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(source_->Connect(0, filterHolder_.Get(), 0), S_OK);
    ASSERT_EQ(filter_->Connect(0, sinkHolder_.Get(), 0), S_OK);
    source_->Start(0, TestBstr(u"Main"));
    std::atomic<bool> end{false};
    std::atomic<int> delivered{0};
    std::thread producer(DeliverUntil, this, pool_.Get(), source_, &end, &delivered);
    while (delivered.load() < 20) std::this_thread::yield();
    // The changes run on a thread of their own, so that the wait below can give up on them.
    auto changes = std::async(std::launch::async, [&] {
      source_->Stop(0, TestBstr(u"Main"));
      filter_->DisconnectAll();
      sink_->DisconnectAll();
    });
    if (changes.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "stopping and disconnecting deadlocked against delivery";
      std::_Exit(1);  // the blocked threads cannot be joined
    }
    // The producer holds pointers to this round's locals and must be joined before they go out of
    // scope. Only then is the pool quiet enough to be counted.
    end = true;
    producer.join();
    EXPECT_TRUE(source_->m_OutputConnections.IsEmpty());
    EXPECT_TRUE(sink_->m_InputConnections.IsEmpty());
    EXPECT_TRUE(AllPacketsFree());
  }
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocksBefore);
}

}  // namespace
