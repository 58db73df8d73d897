// A source delivering pool packets, as a capture thread does, through a chain of
// pass-through components.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/framework/allocation_count.h"
#include "com/ptr.h"
#include "framework/tests/test_components.h"
#include "host/host_class_ids.h"
#include "host/tests/host_registry.h"

namespace {

// Measures packets per second, and allocations per packet, through a source followed by
// pass-through components. A Chain owns the packet pool and the components, and each DeliverOne
// takes one packet from the pool, stamps it and sends it in at the source. The allocation counters
// are read after a warm-up, so what the first packets allocate is not charged to the timed ones.
constexpr int kPoolPackets = 16;
constexpr int kWarmUpPackets = 1000;

class Chain {
 public:
  // Component 0 is the source and the others pass packets on, each connected to the one before it;
  // Arg(4) therefore builds five components.
  explicit Chain(int passThroughs) : components_(passThroughs + 1) {
    pool_.CoCreateInstance(CLSID_StreamPacketAllocator);
    pool_->Activate(kPoolPackets, 4096);
    for (size_t i = 0; i < components_.size(); ++i) {
      CTestComponent* component = MakeTestComponent(components_[i], "stage");
      component->passThrough = i > 0;
      if (i == 0) source_ = component;
      if (i > 0)
        static_cast<CTestComponent*>(components_[i - 1].Get())->Connect(0, components_[i].Get(), 0);
    }
    source_->Start(0, nullptr);
  }
  // The source is stopped before the links are cut and the pool is inactivated. The smart pointers
  // let go only after this body.
  ~Chain() {
    source_->Stop(0, nullptr);
    for (auto& component : components_) component->DisconnectAll();
    pool_->Inactivate();
  }
  bool DeliverOne(LONGLONG time) {
    IStreamPacket* packet = nullptr;
    if (pool_->GetPacket(&packet) != S_OK) return false;
    packet->put_Time(&time, &time);
    packet->put_OriginalStreamId(0);
    source_->DeliverLocked(packet);
    // Drops this function's own reference; without it packets would stay out and the 16 in the
    // pool would run dry.
    packet->Release();
    return true;
  }

 private:
  Kr4ComPtr<IStreamPacketAllocator> pool_;
  std::vector<Kr4ComPtr<IBaseComponent>> components_;
  // Borrowed: components_[0] keeps it alive.
  CTestComponent* source_ = nullptr;
};

void BM_PassThroughChain(benchmark::State& state) {
  // Declared before the chain, so it is still there when the chain creates its pool and when it is
  // torn down.
  HostObjectsRegistry registry;
  if (FAILED(registry.Result())) {
    state.SkipWithError("host objects library not registered");
    return;
  }
  Chain chain(static_cast<int>(state.range(0)));
  LONGLONG time = 0;
  // The timed loop carries on the same clock, so its first packet has time 1001.
  for (int i = 0; i < kWarmUpPackets; ++i) chain.DeliverOne(++time);
  const int64_t taskBefore = TaskMemoryAllocations(), heapBefore = HeapAllocations();
  int64_t packets = 0;
  for (auto _ : state) {
    if (!chain.DeliverOne(++time)) {
      state.SkipWithError("a packet did not come back to its pool");
      break;
    }
    ++packets;
  }
  state.SetItemsProcessed(packets);
  // Avoids a division by zero when the very first timed delivery fails.
  const double perPacket = packets ? 1.0 / static_cast<double>(packets) : 0.0;
  state.counters["task_allocs_per_packet"] =
      static_cast<double>(TaskMemoryAllocations() - taskBefore) * perPacket;
  state.counters["heap_allocs_per_packet"] =
      static_cast<double>(HeapAllocations() - heapBefore) * perPacket;
}
BENCHMARK(BM_PassThroughChain)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
