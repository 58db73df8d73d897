// The host's objects, created by class identifier as the components create them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "com/ptr.h"
#include "framework/tests/test_components.h"
#include "host/host_class_ids.h"
#include "host/tests/host_registry.h"

namespace {

// The registry member registers the library in its constructor, before SetUp runs; a failure there
// is fatal, so the test body is skipped.
class HostObjects : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(registry_.Result(), S_OK); }
  HostObjectsRegistry registry_;
};

TEST_F(HostObjects, PoolHandsOutEachPacketOnceAndKeepsItsContents) {
  Kr4ComPtr<IStreamPacketAllocator> pool;
  ASSERT_EQ(pool.CoCreateInstance(CLSID_StreamPacketAllocator), S_OK);
  IStreamPacket* packet = nullptr;
  EXPECT_EQ(pool->GetPacket(&packet), E_FAIL);  // not active
  ASSERT_EQ(pool->Activate(2, 100), S_OK);
  // A pool that is already active refuses to be activated again.
  EXPECT_EQ(pool->Activate(2, 100), E_FAIL);
  IStreamPacket *first = nullptr, *second = nullptr;
  ASSERT_EQ(pool->GetPacket(&first), S_OK);
  ASSERT_EQ(pool->GetPacket(&second), S_OK);
  EXPECT_EQ(pool->GetPacket(&packet), E_FAIL);  // none free: no waiting
  EXPECT_EQ(packet, nullptr);
  BYTE* buffer = nullptr;
  first->get_Pointer(&buffer);
  // Five bytes take in the terminating zero, which the string comparison below relies on.
  std::memcpy(buffer, "kept", 5);
  first->Release();
  ASSERT_EQ(pool->GetPacket(&packet), S_OK);  // the only free one
  // With second still out, the pool of two can only hand back the same object.
  EXPECT_EQ(packet, first);
  second->Release();
  packet->get_Pointer(&buffer);
  // Reuse must not clear the buffer: the text written before the release is still there.
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "kept");
  EXPECT_EQ(pool->Inactivate(), S_OK);
  packet->Release();  // out at Inactivate: destroyed now (the sanitizer checks the rest)
}

TEST_F(HostObjects, PoolServesManyThreads) {
  Kr4ComPtr<IStreamPacketAllocator> pool;
  ASSERT_EQ(pool.CoCreateInstance(CLSID_StreamPacketAllocator), S_OK);
  ASSERT_EQ(pool->Activate(8, 16), S_OK);
  std::atomic<int> got{0};
  std::vector<std::thread> threads;
  // Each of the four threads holds at most one packet at a time, so they need no more than 4 of
  // the 8.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        IStreamPacket* packet = nullptr;
        if (pool->GetPacket(&packet) != S_OK) continue;
        ++got;
        // The extra reference makes the first Release leave the packet out; only the second may
        // return it to the pool.
        packet->AddRef();
        packet->Release();
        packet->Release();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_GT(got.load(), 0);
  std::vector<IStreamPacket*> all(8);
  for (auto& packet : all) ASSERT_EQ(pool->GetPacket(&packet), S_OK);  // every packet came back
  for (auto* packet : all) packet->Release();
  pool->Inactivate();
}

TEST_F(HostObjects, ManualClockFiresWhenPutTimePassesADueTime) {
  Kr4ComPtr<IKalemReferenceClock> clock;
  ASSERT_EQ(clock.CoCreateInstance(CLSID_KalemReferenceClock), S_OK);
  // A rate of 0 makes the clock stand still, so time moves only through put_Time and the test
  // decides each step. A zero divisor is refused.
  ASSERT_EQ(clock->put_Rate(0, 1), S_OK);
  EXPECT_EQ(clock->put_Rate(1, 0), E_INVALIDARG);
  clock->put_Time(1000);
  LONGLONG now = 0;
  clock->get_Time(&now);
  EXPECT_EQ(now, 1000);

  TestJournal journal;
  Kr4ComPtr<IBaseComponent> holder;
  CTestComponent* component = MakeTestComponent(holder, "timed", &journal);
  component->put_Brunch(TestBstr(u"Main"));
  KLM_CONTROL_COMMAND set = TestCommand(CMD_SET_REFERENCE_CLOCK, u"All");
  // The command carries the clock's pointer as an integer; the same command with 0 at the end
  // takes the clock away from the component.
  set.llParameter = reinterpret_cast<LONGLONG>(clock.Get());
  component->Command(&set, 1);
  // The clock stands at 1000, so a start 500 later falls due at 1500: 1499 must not run the
  // component, 1500 must.
  EXPECT_EQ(component->Start(500, TestBstr(u"Main")), S_FALSE);  // scheduled for 1500
  clock->put_Time(1499);
  EXPECT_EQ(component->m_lRunCount, 0);
  clock->put_Time(1500);
  EXPECT_EQ(component->m_lRunCount, 1);

  // Falls due at 1600. With the notification cancelled, the jump to 5000 passes that time and the
  // component stays running.
  EXPECT_EQ(component->Stop(100, TestBstr(u"Main")), S_FALSE);
  clock->CancelNotify(holder.Get(), TestBstr(u"Main"), 0);
  clock->put_Time(5000);
  EXPECT_EQ(component->m_lRunCount, 1);  // the clock no longer calls
  set.llParameter = 0;
  component->Command(&set, 1);
}

TEST_F(HostObjects, RunningClockCallsBackFromItsThread) {
  Kr4ComPtr<IKalemReferenceClock> clock;
  ASSERT_EQ(clock.CoCreateInstance(CLSID_KalemReferenceClock), S_OK);
  ASSERT_EQ(clock->put_Rate(100, 1), S_OK);  // 100 times real time
  Kr4ComPtr<IBaseComponent> holder;
  CTestComponent* component = MakeTestComponent(holder, "timed");
  KLM_CONTROL_COMMAND set = TestCommand(CMD_SET_REFERENCE_CLOCK, u"All");
  set.llParameter = reinterpret_cast<LONGLONG>(clock.Get());
  component->Command(&set, 1);
  component->Start(2000000, nullptr);  // 0.2 s of clock time, 2 ms here
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang
  // The count is raised on the clock's thread while this one polls it, hence the atomic loads.
  while (__atomic_load_n(&component->m_lRunCount, __ATOMIC_ACQUIRE) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(__atomic_load_n(&component->m_lRunCount, __ATOMIC_ACQUIRE), 1);
  set.llParameter = 0;
  component->Command(&set, 1);
}

// Notes the clock time of every notification it gets.
class CNotifiedComponent : public CTestComponent {
 public:
  // Notes the time before handing the command to the base class, so the component still handles it
  // as usual.
  HRESULT ExecuteCommand(KLM_CONTROL_COMMAND* command) override {
    if (command->lControlCode == CMD_NOTIFY_TIME) times.push_back(command->llParameter);
    return CTestComponent::ExecuteCommand(command);
  }
  std::vector<LONGLONG> times;
};

TEST_F(HostObjects, PeriodicNotificationsRunFromStartToStop) {
  Kr4ComPtr<IKalemReferenceClock> clock;
  ASSERT_EQ(clock.CoCreateInstance(CLSID_KalemReferenceClock), S_OK);
  clock->put_Rate(0, 1);
  Kr4ComPtr<IBaseComponent> holder;
  Kr4CreateComObject<CNotifiedComponent>(nullptr, IID_IBaseComponent,
                                         reinterpret_cast<void**>(&holder));
  auto* component = static_cast<CNotifiedComponent*>(holder.Get());
  // A period of 0 would never advance and is refused.
  EXPECT_EQ(clock->NotifyPeriodicaly(holder.Get(), TestBstr(u"All"), 0, 0, 0), E_INVALIDARG);
  ASSERT_EQ(clock->NotifyPeriodicaly(holder.Get(), TestBstr(u"All"), 10, 100, 130), S_OK);
  // Steps of 5 against a period of 10 show that nothing fires between due times, as at 95 or 105.
  // The end time 130 is included, while 140 and later bring no more calls.
  for (LONGLONG t = 95; t <= 160; t += 5) clock->put_Time(t);
  EXPECT_EQ(component->times, (std::vector<LONGLONG>{100, 110, 120, 130}));
}

class CountingSink : public IEventLogNotify {
 public:
  STDMETHODIMP Notify(KLM_EVENT_LOG_ENTRY* entry) override {
    // Copies the entry, so the test can look at it after the call, whatever becomes of the log's
    // own.
    last = *entry;
    ++count;
    return S_OK;
  }
  KLM_EVENT_LOG_ENTRY last = {};
  int count = 0;
};

TEST_F(HostObjects, EventLogIsBoundedAndTellsItsSinks) {
  Kr4ComPtr<IEventLog> log;
  ASSERT_EQ(log.CoCreateInstance(CLSID_Kr4EventLog), S_OK);
  // Five entries with times 0 to 4 go into a log of three, so 2, 3 and 4 remain.
  ASSERT_EQ(log->put_MaxCount(3), S_OK);
  CountingSink sink;
  log->Advise(&sink);
  for (LONG i = 0; i < 5; ++i) {
    KLM_EVENT_LOG_ENTRY* entry = nullptr;
    ASSERT_EQ(log->GetEmpty(&entry), S_OK);
    entry->lTime = i;
    // Fills the whole text without a final zero; the log must set the last character, index 127,
    // to zero itself.
    for (WCHAR& c : entry->wcText) c = u'x';  // unterminated
    ASSERT_EQ(log->AddTail(entry), S_OK);
  }
  // The sink hears of all five entries, including those the log later drops.
  EXPECT_EQ(sink.count, 5);
  EXPECT_EQ(sink.last.wcText[127], 0);
  LONG count = 0;
  log->Count(&count);
  EXPECT_EQ(count, 3);
  KLM_EVENT_LOG_ENTRY* entry = nullptr;
  ASSERT_EQ(log->Head(&entry), S_OK);
  EXPECT_EQ(entry->lTime, 2);  // the oldest went first
  // Entries from Head, Next and RemoveTail belong to the caller, who frees each one.
  CoTaskMemFree(entry);
  ASSERT_EQ(log->Next(&entry), S_OK);
  EXPECT_EQ(entry->lTime, 3);
  CoTaskMemFree(entry);
  ASSERT_EQ(log->RemoveTail(&entry), S_OK);
  EXPECT_EQ(entry->lTime, 4);
  CoTaskMemFree(entry);
  // The sink lives on the stack and is destroyed before the log, so it must be taken off first.
  log->UnAdvise(&sink);
  log->RemoveAll();
  log->Count(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(log->Head(&entry), S_FALSE);
}

TEST_F(HostObjects, AdviserTokensCarryTheMarkAndReachTheirSubscriber) {
  Kr4ComPtr<IAdviser> adviser;
  ASSERT_EQ(adviser.CoCreateInstance(CLSID_Kr4Adviser), S_OK);
  Kr4ComPtr<IBaseSubscriber> subscriber;
  Kr4CreateComObject<CTestSubscriber>(nullptr, IID_IBaseSubscriber,
                                      reinterpret_cast<void**>(&subscriber));
  LONG first = 0, second = 0;
  ASSERT_EQ(adviser->Subscribe(subscriber.Get(), &first), S_OK);
  // Subscribing the same object twice must give two tokens, each of which can be ended by itself.
  ASSERT_EQ(adviser->Subscribe(subscriber.Get(), &second), S_OK);
  EXPECT_NE(first, second);
  // The mark is the top byte, 0xFF. The cast to unsigned matters: such a token is negative as a
  // LONG, and shifting it would drag the sign along. 0x1234 lacks the mark and is no token.
  EXPECT_EQ(static_cast<ULONG>(first) >> 24, 0xFFu);
  EXPECT_EQ(adviser->is_Token(first), S_OK);
  EXPECT_EQ(adviser->is_Token(0x1234), S_FALSE);
  EXPECT_EQ(adviser->Advise(second, 42), S_OK);
  EXPECT_EQ(adviser->Unsubscribe(second), S_OK);
  EXPECT_EQ(adviser->Advise(second, 43), S_FALSE);
  // Code 42 arrived once, through the second token; 43 came after that token ended and must not
  // show up.
  EXPECT_EQ(static_cast<CTestSubscriber*>(subscriber.Get())->codes, std::vector<LONG>{42});
}

}  // namespace
