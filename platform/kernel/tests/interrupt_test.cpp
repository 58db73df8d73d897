// Interrupt routine, Synchronize and the DPC with a manual board.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "board/internal/kr4_board.h"
#include "board/kr4_registers.h"
#include "kernel/interrupt.h"
#include "kernel/interrupt_safe_list.h"

namespace {

using namespace kr4reg;

// One instance is the context of both the interrupt routine and the DPC routine. The counters are
// atomic because the real-time test polls them from its own thread while interrupts and the DPC
// still change them.
struct Counts {
  kernel::Interrupt* interrupt = nullptr;
  kernel::Dpc* dpc = nullptr;
  board::Kr4Board* board = nullptr;
  std::atomic<int> isr{0}, dpcRuns{0}, overlapped{0};
  bool heldInIsr = false;
};

// Claims the interrupt by returning true when the board shows its pending bit, and otherwise
// returns false without counting. The acknowledge is written before the DPC is queued. A refused
// queue call means the DPC is still waiting from an earlier interrupt, which is counted as an
// overlap.
bool isr(kernel::Interrupt& interrupt, void* context) {
  auto* c = static_cast<Counts*>(context);
  c->heldInIsr = interrupt.held();
  uint32_t status = c->board->read(kInterruptStatus);
  if (!(status & kIntPending)) return false;
  c->board->write(kInterruptStatus, status | kIntAcknowledge);
  ++c->isr;
  if (!c->dpc->queue(c->isr, 0)) ++c->overlapped;
  return true;
}

void dpcRoutine(kernel::Dpc&, void* context, uintptr_t, uintptr_t) {
  ++static_cast<Counts*>(context)->dpcRuns;
}

// The parameter is the DPC delay in milliseconds. With a manual clock, frames pass when the test
// calls stepFrames, so the counts after each step are exact.
class InterruptTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    board::BoardSettings s;
    s.clock = board::ClockMode::Manual;
    s.dpcDelayMs = GetParam();
    board_ = std::make_unique<board::Kr4Board>(0, s);
    counts_.board = board_.get();
    counts_.interrupt = &interrupt_;
    counts_.dpc = &dpc_;
    // The pointers in counts_ are set before connecting because the routine dereferences them.
    // Video starts last, once the DPC that the routine queues has been initialized.
    ASSERT_EQ(interrupt_.connect(*board_, isr, &counts_), STATUS_SUCCESS);
    dpc_.initialize(interrupt_, dpcRoutine, &counts_, s.dpcDelayMs);
    board_->write(kVideoControl, kVideoRun);
  }
  void TearDown() override { interrupt_.disconnect(); }

  std::unique_ptr<board::Kr4Board> board_;
  kernel::Interrupt interrupt_;
  kernel::Dpc dpc_;
  Counts counts_;
};

// With delay 0 the counts after two steps are isr 2, dpcRuns 2, overlapped 0. With delay 5 the
// first DPC is still queued at the second interrupt, so that queue call is refused and they are 2,
// 1, 1.
TEST_P(InterruptTest, DpcRunsBeforeTheStepReturnsUnlessLateAndIsNeverQueuedTwice) {
  const bool late = GetParam() > 0;
  board_->stepFrames(1);
  EXPECT_EQ(counts_.isr, 1);
  EXPECT_TRUE(counts_.heldInIsr);
  EXPECT_EQ(counts_.dpcRuns, late ? 0 : 1);
  board_->stepFrames(1);
  EXPECT_EQ(counts_.isr, 2);
  EXPECT_EQ(counts_.dpcRuns, late ? 1 : 2) << "a late DPC runs once for both interrupts";
  EXPECT_EQ(counts_.overlapped, late ? 1 : 0);
  interrupt_.disconnect();
  board_->stepFrames(1);
  EXPECT_EQ(counts_.isr, 2) << "no routine after disconnect";
}

INSTANTIATE_TEST_SUITE_P(OnTimeAndLate, InterruptTest, ::testing::Values(0, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Test name suffixes may hold letters, digits and underscores, hence
                           // DpcDelay0ms and DpcDelay5ms.
                           return "DpcDelay" + std::to_string(info.param) + "ms";
                         });

TEST(InterruptSafeList, KeepsArrivalOrderAndRunsUnderTheInterruptLock) {
  kernel::Interrupt interrupt;
  kernel::InterruptSafeList<int> list(3);
  list.bind(&interrupt);
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(list.removeHead(), nullptr);
  EXPECT_TRUE(list.insertTail(&a));
  EXPECT_TRUE(list.insertTail(&b));
  EXPECT_TRUE(list.insertTail(&c));
  EXPECT_FALSE(list.insertTail(&a)) << "full";
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(list.second(), &b);
  EXPECT_EQ(list.removeHead(), &a);
  EXPECT_EQ(list.head(), &b);
  // After a leaves and returns, the order is b, c, a, so second() gives c.
  EXPECT_TRUE(list.insertTail(&a)) << "the ring wraps";
  EXPECT_EQ(list.second(), &c);
  EXPECT_FALSE(interrupt.held());
  // count() is called here with the interrupt lock already held, so it has to work from inside
  // synchronize.
  EXPECT_TRUE(interrupt.synchronize([&] { return interrupt.held() && list.count() == 3; }));
}

}  // namespace

namespace {

TEST(RealTimeInterrupt, LateDpcOnItsThreadRunsOnceForOverlappingInterrupts) {
  board::BoardSettings s;
  s.dpcDelayMs = 100;  // longer than two PAL frame periods
  board::Kr4Board b(0, s);
  kernel::Interrupt interrupt;
  kernel::Dpc dpc;
  Counts counts;
  counts.board = &b;
  counts.interrupt = &interrupt;
  counts.dpc = &dpc;
  ASSERT_EQ(interrupt.connect(b, isr, &counts), STATUS_SUCCESS);
  dpc.initialize(interrupt, dpcRoutine, &counts, s.dpcDelayMs);
  b.write(kVideoControl, kVideoRun);
  // However late a busy machine runs the board's clock, six interrupts come, and one of them
  // finds the DPC still queued; only a hang waits two minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Both conditions are needed: the routine raises isr before overlapped, and six interrupts alone
  // do not prove that two of them shared a DPC.
  while ((counts.isr < 6 || counts.overlapped == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  interrupt.disconnect();
  const int interrupts = counts.isr;
  EXPECT_GE(interrupts, 6);
  EXPECT_GT(counts.overlapped, 0);
  // An interrupt whose queue call was refused gets no DPC run of its own, so one overlap is enough
  // to keep the runs below the interrupts.
  EXPECT_LT(counts.dpcRuns, interrupts);
}

}  // namespace
