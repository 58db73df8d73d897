#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "general/os/os_sync.h"
#include "general/os/tests/os_test_helpers.h"
#include "mab/plumbing/mab_buffer_pool.h"
#include "mab/plumbing/mab_connector.h"

namespace {

constexpr uint32_t kSlots = 25;

class Connector : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(connector_.init(kSlots), 0); }
  void TearDown() override {
    while (MAB_MediaBuffer* buffer = connector_.pop()) pool_.releaseBuffer(buffer);
  }
  MAB_MediaBuffer* Unit(int64_t stamp) { return pool_.getBuffer(nullptr, 64, stamp); }
  int Fill() {
    for (uint32_t i = 0; i < kSlots; ++i)
      if (int result = connector_.push(Unit(i), 0)) return result;
    return 0;
  }

  MAB_BufferPool pool_{"video"};
  MAB_Connector connector_;
};

TEST_F(Connector, FullRingRefusesAtOnceAndKeepsOrder) {
  ASSERT_EQ(Fill(), 0);
  MAB_MediaBuffer* extra = Unit(100);
  EXPECT_EQ(connector_.push(extra, 0), 2);
  EXPECT_EQ(connector_.overflowCount(), 1);
  MAB_MediaBuffer* first = connector_.pop();
  EXPECT_EQ(first->timeStamp(), 0);
  pool_.releaseBuffer(first);
  EXPECT_EQ(connector_.push(extra, 0), 0);
  for (int64_t expected : {1, 2, 3}) {
    MAB_MediaBuffer* buffer = connector_.pop();
    EXPECT_EQ(buffer->timeStamp(), expected);
    pool_.releaseBuffer(buffer);
  }
  int64_t last = -1;
  while (MAB_MediaBuffer* buffer = connector_.pop()) {
    last = buffer->timeStamp();
    pool_.releaseBuffer(buffer);
  }
  EXPECT_EQ(last, 100);
}

// Done means popped and dealt with: a popped item still being coded keeps the wait going,
// and a ring taken down releases it.
TEST_F(Connector, WaitUntilDoneWaitsForTheItemsStoredBeforeIt) {
  using Clock = std::chrono::steady_clock;
  EXPECT_TRUE(connector_.waitUntilDone(connector_.storedCount(), Clock::now()));
  ASSERT_EQ(connector_.push(Unit(0), 0), 0);
  ASSERT_EQ(connector_.push(Unit(1), 0), 0);
  const int64_t queued = connector_.storedCount();
  EXPECT_EQ(queued, 2);
  pool_.releaseBuffer(connector_.pop());
  connector_.itemDone();
  pool_.releaseBuffer(connector_.pop());
  EXPECT_FALSE(connector_.waitUntilDone(queued, Clock::now() + std::chrono::milliseconds(5)));
  // Items stored after the count was taken are not waited for.
  ASSERT_EQ(connector_.push(Unit(2), 0), 0);
  std::thread consumer([this] { connector_.itemDone(); });
  EXPECT_TRUE(connector_.waitUntilDone(queued, Clock::now() + std::chrono::seconds(60)));
  consumer.join();
  EXPECT_EQ(connector_.finalize(), 0);
  EXPECT_TRUE(connector_.waitUntilDone(connector_.storedCount(), Clock::now()));
}

// A stop that drops what a slow consumer has not taken: the buffers and their caption
// records go back to their pools, count as dealt with (a wait on them ends) and as dropped.
TEST_F(Connector, DropQueuedGivesTheBuffersBackAndCountsThem) {
  using Clock = std::chrono::steady_clock;
  MAB_VBIPool captions{"vbi"};
  for (int64_t stamp : {0, 1, 2}) {
    MAB_MediaBuffer* buffer = Unit(stamp);
    if (stamp == 2) buffer->setVbiData(captions.get());
    ASSERT_EQ(connector_.push(buffer, 0), 0);
  }
  MAB_MediaBuffer* coding = connector_.pop();
  const int free = pool_.freeCount();
  EXPECT_EQ(connector_.dropQueued(pool_, captions), 2);
  EXPECT_EQ(pool_.freeCount(), free + 2);
  EXPECT_EQ(captions.freeCount(), 1);
  EXPECT_EQ(connector_.droppedCount(), 2);
  EXPECT_EQ(connector_.pop(), nullptr);
  // The one the consumer holds is still waited for.
  EXPECT_FALSE(connector_.waitUntilDone(connector_.storedCount(), Clock::now()));
  pool_.releaseBuffer(coding);
  connector_.itemDone();
  EXPECT_TRUE(connector_.waitUntilDone(connector_.storedCount(), Clock::now()));
  EXPECT_EQ(connector_.dropQueued(pool_, captions), 0);
}

TEST_F(Connector, PushWaitsForTheConsumerUpToItsLimit) {
  ASSERT_EQ(Fill(), 0);
  std::thread consumer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool_.releaseBuffer(connector_.pop());
  });
  // A limit only a hang reaches; the refused push below waits out its own.
  EXPECT_EQ(connector_.push(Unit(25), 600000), 0);
  consumer.join();
  EXPECT_EQ(connector_.overflowCount(), 0);

  MAB_MediaBuffer* refused = Unit(26);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connector_.push(refused, 100), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(connector_.overflowCount(), 1);
  pool_.releaseBuffer(refused);
}

// Every pop wakes a waiting push: a wakeup lost between the producer's look at the full ring
// and its wait would leave it waiting until its limit, which only a hang reaches.
TEST_F(Connector, WaitingPushesMissNoPop) {
  constexpr int64_t kItems = 20000;
  std::atomic<bool> finished{false};
  std::thread producer([this, &finished] {
    for (int64_t i = 0; i < kItems; ++i) {
      MAB_MediaBuffer* buffer = Unit(i);
      if (connector_.push(buffer, 600000) != 0) {
        pool_.releaseBuffer(buffer);
        break;
      }
    }
    finished = true;
  });
  int64_t next = 0;
  for (;;) {
    const bool last = finished;
    MAB_MediaBuffer* buffer = connector_.pop();
    if (!buffer) {
      if (last) break;
      continue;
    }
    EXPECT_EQ(buffer->timeStamp(), next++);
    pool_.releaseBuffer(buffer);
  }
  producer.join();
  EXPECT_EQ(next, kItems);
  EXPECT_EQ(connector_.overflowCount(), 0);
}

TEST_F(Connector, PopOnEmptyChangesNothing) {
  EXPECT_EQ(connector_.pop(), nullptr);
  EXPECT_EQ(connector_.push(Unit(7), 0), 0);
  MAB_MediaBuffer* buffer = connector_.pop();
  EXPECT_EQ(buffer->timeStamp(), 7);
  EXPECT_EQ(connector_.pop(), nullptr);
  EXPECT_EQ(connector_.push(buffer, 0), 0);  // the ring still works after running dry
  EXPECT_EQ(connector_.overflowCount(), 0);
}

TEST(ConnectorLifecycle, WorksOnlyBetweenInitAndFinalize) {
  MAB_BufferPool pool("audio");
  MAB_Connector connector;
  MAB_MediaBuffer* buffer = pool.getBuffer(nullptr, 4, 0);
  EXPECT_EQ(connector.push(buffer, 0), 1);
  EXPECT_EQ(connector.pop(), nullptr);
  ASSERT_EQ(connector.init(kSlots), 0);
  EXPECT_NE(connector.condition(), 0u);
  EXPECT_EQ(connector.push(buffer, 0), 0);
  EXPECT_EQ(connector.push(pool.getBuffer(nullptr, 4, 0), 0), 0);
  EXPECT_EQ(connector.finalize(), 0);  // destroys both queued buffers, not through the pool
  EXPECT_EQ(pool.freeCount(), 0);
  MAB_MediaBuffer* late = pool.getBuffer(nullptr, 4, 0);
  EXPECT_EQ(connector.push(late, 0), 1);
  EXPECT_EQ(connector.pop(), nullptr);
  pool.releaseBuffer(late);
}

TEST(VBIFifo, QueuesRecordsAndFreesWhatIsLeft) {
  MAB_VBIPool pool("vbi");
  MAB_VBIFifo fifo;
  MAB_VBIData* early = pool.get();
  EXPECT_EQ(fifo.push(early, 0), 1);  // not initialised: the record stays ours
  pool.release(early);
  ASSERT_EQ(fifo.init(2), 0);
  MAB_VBIData* a = pool.get();
  MAB_VBIData* b = pool.get();
  MAB_VBIData* c = pool.get();
  EXPECT_EQ(fifo.push(a, 0), 0);
  EXPECT_EQ(fifo.push(b, 0), 0);
  EXPECT_EQ(fifo.push(c, 0), 2);
  EXPECT_EQ(fifo.overflowCount(), 1);
  EXPECT_EQ(fifo.pop(), a);
  pool.release(a);
  pool.release(c);
  EXPECT_EQ(fifo.finalize(), 0);  // b is freed with the ring
}

// The overflow log's setting against whether the file appears.
struct OverflowLogCase {
  const char* name;
  const char* config;
  bool written;
};

class OverflowLog : public testing::TestWithParam<OverflowLogCase> {};

TEST_P(OverflowLog, IsOpenedUnlessTheSettingReadsFalse) {
  ostest::TempFolder folder;
  setenv("KR4_LOG_DIR", folder.Path().c_str(), 1);
  ostest::UseConfig(folder, GetParam().config);
  MAB_Connector::openOverflowLog();
  {
    MAB_Connector a, b;
    ASSERT_EQ(a.init(kSlots), 0);
    ASSERT_EQ(b.init(kSlots), 0);
    MAB_MediaBuffer buffer;
    for (uint32_t i = 0; i <= kSlots; ++i) a.push(&buffer, 0);
    for (uint32_t i = 0; i < kSlots; ++i) a.pop();
    a.finalize();
    b.finalize();
  }
  MAB_Connector::closeOverflowLog();
  std::string path = folder.File("mabOverflow.log");
  EXPECT_EQ(std::filesystem::exists(path), GetParam().written);
  if (GetParam().written) {
    std::string text = ostest::ReadText(path);
    EXPECT_NE(text.find(":open log file\n"), std::string::npos);
    EXPECT_NE(text.find(", 1 overflows occured during "), std::string::npos) << text;
    EXPECT_NE(text.find(", 0 overflows occured during "), std::string::npos) << text;
  }
  unsetenv("KR4_LOG_DIR");
  ostest::UseConfig(folder, "");
}

INSTANTIATE_TEST_SUITE_P(Settings, OverflowLog,
                         testing::Values(OverflowLogCase{"Absent", "", false},
                                         OverflowLogCase{"False", "overflow.log=false\n", false},
                                         OverflowLogCase{"OtherCase", "overflow.log=False\n", true},
                                         OverflowLogCase{"True", "overflow.log=true\n", true}),
                         [](const testing::TestParamInfo<OverflowLogCase>& info) {
                           return info.param.name;
                         });

// A producer pushing without waiting and a consumer draining on the ring's signal: every
// buffer comes back to the pool once, in order, and the pool stops growing once the ring
// and the two sides hold all it needs.
TEST(ConnectorStress, TwoThreadsKeepOrderAndRecycleEveryBuffer) {
  constexpr int kUnits = 20000;
  MAB_BufferPool pool("video");
  MAB_Connector connector;
  ASSERT_EQ(connector.init(kSlots), 0);
  std::atomic<bool> producing{true};
  int refused = 0, consumed = 0;
  bool ordered = true;
  std::thread consumer([&] {
    int64_t last = -1;
    for (;;) {
      bool finished = !producing.load();
      OS_ConditionTimedWait(connector.condition(), 0.01);
      while (MAB_MediaBuffer* buffer = connector.pop()) {
        ordered = ordered && buffer->timeStamp() > last;
        last = buffer->timeStamp();
        ++consumed;
        pool.releaseBuffer(buffer);
      }
      if (finished) return;
    }
  });
  for (int i = 0; i < kUnits; ++i) {
    MAB_MediaBuffer* buffer = pool.getBuffer(&i, sizeof(i), i);
    ASSERT_NE(buffer, nullptr);
    if (connector.push(buffer, 0)) {
      ++refused;
      pool.releaseBuffer(buffer);
    }
  }
  producing = false;
  consumer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(consumed + refused, kUnits);
  EXPECT_EQ(connector.overflowCount(), refused);
  EXPECT_EQ(pool.freeCount(), pool.allocatedCount());
  // At most the ring's buffers, the one being pushed and the one being processed.
  EXPECT_LE(pool.allocatedCount(), int32_t(kSlots) + 2);
  connector.finalize();
}

}  // namespace
