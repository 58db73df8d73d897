/*
 * Tests the alarm facade and the table lookup against the real alarm table and notification
 * thread. The manager is shared by the whole process, so each test that starts it must shut it
 * down as often as it was started; otherwise the next init would answer 1 and old alarms would
 * remain. Listeners copy what they are given, and the tests then compare the return codes with the
 * recorded sequence.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "general/alarm/alarm_manager.h"

namespace {

class Recorder : public ALA_AlarmListener {
 public:
  void onAlarm(const ALA_AlarmRecord& record) override { records.push_back(record); }
  std::vector<ALA_AlarmRecord> records;
};

ALA_ProductInfo Product(const char* name) {
  ALA_ProductInfo product{};
  product.words[0] = 2;
  // The zeroed record and the size less one keep a terminator: at most 17 of the 18 characters are
  // filled.
  strncpy(product.productName, name, sizeof product.productName - 1);
  return product;
}

TEST(AlarmManager, RaiseClearAndEvents) {
  Recorder listener;
  EXPECT_EQ(MAB_raiseAlarm(2003, ALA_RAISED, "a", "b"), 1);  // no manager yet
  ALA_ProductInfo product = Product("kr4");
  ASSERT_EQ(MAB_alarmInit(&product), 0);
  ASSERT_EQ(MAB_addAlarmListener(&listener), 0);
  EXPECT_EQ(MAB_raiseAlarm(2003, ALA_RAISED, "1, fail", nullptr), 0);
  EXPECT_EQ(MAB_raiseAlarm(2003, ALA_RAISED, "again", nullptr), 1);
  EXPECT_EQ(MAB_raiseAlarm(2003, ALA_CLEARED, nullptr, nullptr), 0);
  EXPECT_EQ(MAB_raiseAlarm(2003, ALA_CLEARED, nullptr, nullptr), 1);
  EXPECT_EQ(MAB_raiseAlarm(2002, ALA_EVENT, nullptr, nullptr), 0);
  EXPECT_EQ(MAB_raiseAlarm(2002, ALA_EVENT, nullptr, nullptr), 0);
  EXPECT_EQ(MAB_raiseAlarm(2002, ALA_CLEARED, nullptr, nullptr), 1);  // events are not kept
  // One raise, one clear and two events; the refused calls leave no record.
  ASSERT_EQ(listener.records.size(), 4u);
  const ALA_AlarmRecord& raised = listener.records[0];
  EXPECT_EQ(raised.id, 2003);
  EXPECT_STREQ(raised.label, "Start encoding failed");
  EXPECT_STREQ(raised.information, "1, fail");
  EXPECT_EQ(raised.severity, 1);
  EXPECT_EQ(raised.state, ALA_RAISED);
  EXPECT_STREQ(raised.product.productName, "kr4");
  // As in "2024-05-01T12:00:00Z": 20 characters, with T at index 10 and Z at 19.
  EXPECT_EQ(strlen(raised.date), 20u);
  EXPECT_EQ(raised.date[10], 'T');
  EXPECT_EQ(raised.date[19], 'Z');
  EXPECT_EQ(listener.records[1].state, ALA_CLEARED);
  // The clear passed null texts, so this text comes from the stored raise.
  EXPECT_STREQ(listener.records[1].information, "1, fail");
  EXPECT_EQ(listener.records[2].state, ALA_EVENT);
  EXPECT_EQ(MAB_alarmShutdown(), 0);
  EXPECT_EQ(MAB_alarmShutdown(), 1);
  EXPECT_EQ(MAB_raiseAlarm(2002, ALA_EVENT, nullptr, nullptr), 1);
  EXPECT_EQ(listener.records.size(), 4u);
}

// Runs without a manager, because the lookup reads only the static table.
TEST(AlarmManager, InformationFromTheTable) {
  struct Case {
    int32_t id;
    const char* text1;
    const char* text2;
    int32_t severity;
    const char* label;
    const char* information;
  };
  const Case cases[] = {
      {5, "A", "B", 3, "Disk nearly full", "Free space lower than A.Avail.=B"},
      {8, "A", "B", 3, "Memory nearly full", ""},  // "%%" in its format
      {1, "A", "B", 4, "System has booted", ""},
      {1004, "x", nullptr, 4, "Notice", "x: "},
      {2011, "12", nullptr, 3, "Skipped frames", "12 frames skipped"},
      {9999, "A", "B", 0, "", ""},
  };
  for (const Case& c : cases) {
    ALA_AlarmRecord record{};
    ALA_lookup(c.id, c.text1, c.text2, &record);
    EXPECT_EQ(record.severity, c.severity) << c.id;
    EXPECT_STREQ(record.label, c.label) << c.id;
    EXPECT_STREQ(record.information, c.information) << c.id;
  }
  ALA_AlarmRecord record{};
  ALA_lookup(2001, std::string(300, 'z').c_str(), nullptr, &record);
  // 300 characters are cut to the 128-byte field: 127 and the terminator.
  EXPECT_EQ(strlen(record.information), 127u);
}

TEST(AlarmManager, FirstUsersShutdownLeavesTheSecondOnesAlarmsAndListener) {
  Recorder first, second;
  ALA_ProductInfo one = Product("one"), two = Product("two");
  ASSERT_EQ(MAB_alarmInit(&one), 0);
  ASSERT_EQ(MAB_addAlarmListener(&first), 0);
  EXPECT_EQ(MAB_alarmInit(&two), 1);  // counted; the first product record stays
  ASSERT_EQ(MAB_addAlarmListener(&second), 0);
  EXPECT_EQ(MAB_raiseAlarm(2006, ALA_RAISED, nullptr, nullptr), 0);
  EXPECT_EQ(MAB_removeAlarmListener(&first), 0);
  EXPECT_EQ(MAB_removeAlarmListener(&first), 1);
  EXPECT_EQ(MAB_alarmShutdown(), 0);

  // Two inits against one shutdown leave one user, so the alarm list survives.
  EXPECT_EQ(MAB_raiseAlarm(2006, ALA_RAISED, nullptr, nullptr), 1);  // still raised
  EXPECT_EQ(MAB_raiseAlarm(2006, ALA_CLEARED, nullptr, nullptr), 0);
  ASSERT_EQ(second.records.size(), 2u);
  EXPECT_EQ(second.records[1].state, ALA_CLEARED);
  EXPECT_STREQ(second.records[1].product.productName, "one");
  // Only the raise: this listener was removed before the clear.
  EXPECT_EQ(first.records.size(), 1u);
  EXPECT_EQ(MAB_alarmShutdown(), 0);
  EXPECT_EQ(MAB_raiseAlarm(2006, ALA_RAISED, nullptr, nullptr), 1);
}

TEST(AlarmManager, PollersRunOnTheNotificationThread) {
  struct Poller : ALA_AlarmPoller {
    void poll() override { ++calls; }
    // Atomic, since the notification thread writes it while the test reads it.
    std::atomic<int> calls{0};
  } poller;
  ALA_ProductInfo product = Product("p");
  ASSERT_EQ(MAB_alarmInit(&product), 0);
  // The first call may take about a second, if the thread had begun its first wait before the
  // poller was added. The poller is a local and must outlive the shutdown below.
  ASSERT_EQ(MAB_addAlarmPoller(&poller), 0);
  while (poller.calls == 0) std::this_thread::yield();
  EXPECT_EQ(MAB_alarmShutdown(), 0);
  EXPECT_GE(poller.calls, 1);
}

}  // namespace
