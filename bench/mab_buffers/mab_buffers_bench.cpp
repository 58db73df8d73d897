// Nanoseconds per unit for the engine's media hand-over: a pool get/release pair, a
// connector push/pop round trip on one thread, and a ping-pong between two threads.
#include <benchmark/benchmark.h>

#include <thread>

#include "general/os/os_sync.h"
#include "mab/plumbing/mab_buffer_pool.h"
#include "mab/plumbing/mab_connector.h"

namespace {

void PoolGetRelease(benchmark::State& state) {
  MAB_BufferPool pool("video");
  pool.releaseBuffer(pool.getBuffer(nullptr, uint32_t(state.range(0)), 0));
  for (auto _ : state) {
    pool.releaseBuffer(pool.getBuffer(nullptr, uint32_t(state.range(0)), 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PoolGetRelease)->Arg(4096)->Arg(622080);

void ConnectorRoundTrip(benchmark::State& state) {
  MAB_Connector connector;
  connector.init(25);
  MAB_MediaBuffer buffer;
  int64_t lost = 0;
  for (auto _ : state) {
    connector.push(&buffer, 0);
    lost += connector.pop() != &buffer;
  }
  state.SetItemsProcessed(state.iterations());
  if (lost) state.SkipWithError("the ring lost a buffer");
}
BENCHMARK(ConnectorRoundTrip);

// Ping-pong across two threads: the benchmark thread pushes a buffer to an echo thread,
// which waits on its ring's signal as a component does and pushes it back; one iteration
// is two hand-overs with their wake-ups.
MAB_MediaBuffer* WaitAndPop(MAB_Connector& connector) {
  MAB_MediaBuffer* buffer;
  while (!(buffer = connector.pop())) OS_ConditionWait(connector.condition());
  return buffer;
}

void ConnectorPingPong(benchmark::State& state) {
  MAB_Connector there, back;
  there.init(25);
  back.init(25);
  MAB_MediaBuffer ball, stop;
  std::thread echo([&] {
    for (MAB_MediaBuffer* buffer; (buffer = WaitAndPop(there)) != &stop;) back.push(buffer, 0);
  });
  for (auto _ : state) {
    there.push(&ball, 0);
    WaitAndPop(back);
  }
  there.push(&stop, 0);
  echo.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ConnectorPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
