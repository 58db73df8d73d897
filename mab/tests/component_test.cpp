#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

#include "mab/plumbing/mab_buffer_pool.h"
#include "mab/plumbing/mab_component.h"
#include "mab/tests/watchdog.h"

namespace {

using mabtest::Within10Seconds;

// Processes buffers by recording their stamps; the stamp failAt ends the thread with 1005.
class RecordingComponent : public MAB_Component {
 public:
  RecordingComponent(MAB_BufferPool* pool, int64_t failAt = -1)
      : MAB_Component("Video"), pool_(pool), failAt_(failAt) {}
  int run() override {
    ++runs;
    return serve([this](MAB_MediaBuffer* buffer) {
      int64_t stamp = buffer->timeStamp();
      pool_->releaseBuffer(buffer);
      if (stamp == failAt_) return 1005;
      stamps.push_back(stamp);
      return 0;
    });
  }
  int close() override { return 0; }

  std::atomic<int> runs{0};
  std::vector<int64_t> stamps;

 private:
  MAB_BufferPool* pool_;
  int64_t failAt_;
};

struct CountingListener : MAB_ErrorListener {
  void onError(int code) override {
    codes.push_back(code);
    ++calls;
    if (!stopOnError) return;
    stopOnError->stopThread();  // as the engine does on a failing thread
    ++stopsReturned;
  }
  std::vector<int> codes;
  std::atomic<int> calls{0};
  std::atomic<int> stopsReturned{0};
  MAB_Component* stopOnError = nullptr;
};

class Component : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(connector_.init(25), 0); }
  void TearDown() override { connector_.finalize(); }
  void Push(int64_t stamp) { ASSERT_EQ(connector_.push(pool_.getBuffer(nullptr, 8, stamp), 0), 0); }

  MAB_BufferPool pool_{"video"};
  MAB_Connector connector_;
};

TEST_F(Component, StartsOnceAndStopsABlockedThreadPromptly) {
  RecordingComponent component(&pool_);
  component.setConnector(&connector_);
  Within10Seconds([&] {
    EXPECT_EQ(component.startThread(), 0);
    EXPECT_EQ(component.startThread(), 1);
    for (int64_t stamp : {10, 20, 30}) Push(stamp);
    while (pool_.freeCount() < 3) std::this_thread::yield();
    component.stopThread();  // the thread waits on an empty ring
  });
  EXPECT_EQ(component.runs, 1);
  EXPECT_EQ(component.stamps, (std::vector<int64_t>{10, 20, 30}));
  EXPECT_TRUE(component.stopRequested());
  EXPECT_EQ(component.startThread(), 0);  // stopped components start again
  component.stopThread();
  EXPECT_EQ(component.runs, 2);
}

TEST_F(Component, KnowsItsNamePriorityAndOneListener) {
  RecordingComponent component(&pool_);
  char name[16];
  component.getName(name);
  EXPECT_STREQ(name, "Video");
  EXPECT_EQ(component.priority(), 3);
  component.setPriority(5);
  EXPECT_EQ(component.priority(), 5);
  component.notifyError(1000);  // no listener: nothing happens
  CountingListener first, second;
  EXPECT_EQ(component.setListener(&first), 0);
  EXPECT_EQ(component.setListener(&second), 1);
  component.notifyError(1001);
  EXPECT_EQ(first.codes, std::vector<int>{1001});
  EXPECT_TRUE(second.codes.empty());
  component.stopThread();  // never started: only the flag
  EXPECT_TRUE(component.stopRequested());
}

TEST_F(Component, ThreadEndingInErrorTellsTheListenerOnce) {
  RecordingComponent component(&pool_, 20);
  CountingListener listener;
  component.setListener(&listener);
  component.setConnector(&connector_);
  Within10Seconds([&] {
    component.startThread();
    for (int64_t stamp : {10, 20, 30}) Push(stamp);
    while (!listener.calls) std::this_thread::yield();
    component.stopThread();
  });
  EXPECT_EQ(listener.codes, std::vector<int>{1005});
  EXPECT_EQ(component.stamps, std::vector<int64_t>{10});
  MAB_MediaBuffer* left = connector_.pop();  // what the thread left stays in the ring
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->timeStamp(), 30);
  pool_.releaseBuffer(left);
}

// The engine stops the session from the thread of the component that failed: that call
// must return on the spot and leave the thread to end itself; a later stop joins it.
TEST_F(Component, StopFromItsOwnThreadReturnsAndALaterStopJoins) {
  RecordingComponent component(&pool_, 1);
  CountingListener listener;
  listener.stopOnError = &component;
  component.setListener(&listener);
  component.setConnector(&connector_);
  Within10Seconds([&] {
    ASSERT_EQ(component.startThread(), 0);
    Push(1);
    while (!listener.stopsReturned) std::this_thread::yield();
    EXPECT_EQ(component.startThread(), 1);  // the thread record waits to be joined
    component.stopThread();
  });
  EXPECT_EQ(listener.codes, std::vector<int>{1005});
  EXPECT_EQ(component.startThread(), 0);
  component.stopThread();
}

TEST_F(Component, DestructorJoinsAThreadThatStoppedItself) {
  CountingListener listener;
  Within10Seconds([&] {
    RecordingComponent component(&pool_, 1);
    listener.stopOnError = &component;
    component.setListener(&listener);
    component.setConnector(&connector_);
    component.startThread();
    Push(1);
    while (!listener.calls) std::this_thread::yield();
  });
  EXPECT_EQ(listener.codes, std::vector<int>{1005});
}

}  // namespace
