#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "general/auth/rtp/internal/au_rtp_scheduler.h"
#include "general/os/tests/os_test_helpers.h"
#include "media_files/stop_deadline.h"
#include "media_files/tests/stop_by_hand.h"

namespace {

class FixedClock : public AU_Clock {
 public:
  int64_t now() override { return time.load(); }
  std::atomic<int64_t> time{0};
};

// A stream's queue reduced to its due times; records when each one was sent.
class FakeStream : public AU_RTPSchedulerCallback {
 public:
  int sendDue(int64_t now, int64_t* nextDue) override {
    ++calls;
    while (!due.empty() && due.front() <= now) {
      sentAt.push_back(now);
      due.pop_front();
    }
    if (due.empty()) return 0;
    *nextDue = due.front();
    return 1;
  }
  std::deque<int64_t> due;
  std::vector<int64_t> sentAt;
  int calls = 0;
};

TEST(RtpScheduler, SendsFromFiveMillisecondsBeforeTheDueTime) {
  ostest::TempFolder folder;
  std::string log = folder.File("log.txt");
  ostest::UseConfig(folder, "log.output=" + log + "\n");
  FixedClock clock;
  AU_RTPScheduler scheduler(&clock);
  FakeStream stream;
  stream.due = {1000, 1000, 1100};
  ASSERT_EQ(scheduler.add(&stream, 1000), 0);
  scheduler.pass(994);
  EXPECT_TRUE(stream.sentAt.empty());
  EXPECT_EQ(stream.calls, 0);
  EXPECT_EQ(scheduler.lastDeparture(), media::Deadline());
  // Due within the early window: the stream is asked, and sends what its queue holds
  // due by now (the scheduler passes its own notion of now).
  const media::Deadline before = std::chrono::steady_clock::now();
  scheduler.pass(995);
  EXPECT_EQ(stream.calls, 1);
  EXPECT_GE(scheduler.lastDeparture(), before);
  EXPECT_LE(scheduler.lastDeparture(), std::chrono::steady_clock::now());
  scheduler.pass(1000);
  EXPECT_EQ(stream.sentAt, (std::vector<int64_t>{1000, 1000}));
  scheduler.pass(1151);  // 51 ms late
  EXPECT_EQ(stream.sentAt.size(), 3u);
  EXPECT_TRUE(scheduler.drain());  // the emptied stream was unregistered
  std::string text = ostest::ReadText(log);
  EXPECT_NE(text.find("Late by 51 ms"), std::string::npos) << text;
  EXPECT_EQ(text.find("Late by 0 ms"), std::string::npos) << text;
  ostest::UseConfig(folder, "");
}

// Sound due at 1000, 1020 and 1040 and pictures at 1000 and 1040, whose session started `late`
// ms late at the pass just made: the first of each have left, and the rest leave on the schedule
// moved by that, not in a burst.
void ExpectTheMovedSchedule(AU_RTPScheduler& scheduler, FakeStream& sound, FakeStream& pictures,
                            int64_t late) {
  EXPECT_EQ(scheduler.startLateness(), late);
  EXPECT_EQ(sound.sentAt, (std::vector<int64_t>{1000}));
  EXPECT_EQ(pictures.sentAt, (std::vector<int64_t>{1000}));
  scheduler.pass(1000 + late + 14);  // 1020 leaves from 1015 on, moved
  EXPECT_EQ(sound.sentAt.size(), 1u);
  scheduler.pass(1000 + late + 20);
  EXPECT_EQ(sound.sentAt, (std::vector<int64_t>{1000, 1020}));
  scheduler.pass(1000 + late + 40);
  EXPECT_EQ(sound.sentAt, (std::vector<int64_t>{1000, 1020, 1040}));
  EXPECT_EQ(pictures.sentAt, (std::vector<int64_t>{1000, 1040}));
}

// A session's first packets, late at the first pass that finds them due (their coders' first
// units on a busy machine, a sending thread that woke late), leave at once, and the whole
// schedule moves later by what the earliest is late, so that the packets queued behind them
// leave at their times, not in a burst; a start later than the longest move is a stall, and
// what it holds beyond that move leaves late.
TEST(RtpScheduler, ALateStartMovesTheScheduleInsteadOfSendingABurst) {
  FixedClock clock;
  AU_RTPScheduler scheduler(&clock);
  FakeStream sound, pictures;
  sound.due = {1000, 1020, 1040};
  pictures.due = {1000, 1040};
  ASSERT_EQ(scheduler.add(&sound, 1000), 0);
  ASSERT_EQ(scheduler.add(&pictures, 1000), 0);
  scheduler.pass(1200);
  ExpectTheMovedSchedule(scheduler, sound, pictures, 200);
  AU_RTPScheduler stalled(&clock);
  FakeStream late;
  late.due = {1000, 1020};
  ASSERT_EQ(stalled.add(&late, 1000), 0);
  stalled.pass(3000);
  EXPECT_EQ(stalled.startLateness(), AU_RTPScheduler::kStartShiftMs);
  EXPECT_EQ(late.sentAt.size(), 2u);
}

// A pause of the whole process after the start (the clock jumps 120 ms between two passes) is no
// late start: every stream's packets due in the jump leave at the pass after it alike, and the
// schedule stays where it was, so both streams are back at their delay with their next packets.
TEST(RtpScheduler, AClockJumpAfterTheStartSendsEveryStreamAlikeAndKeepsTheSchedule) {
  FixedClock clock;
  AU_RTPScheduler scheduler(&clock);
  FakeStream sound, pictures;
  for (int64_t due = 1000; due <= 1200; due += 20) sound.due.push_back(due);
  for (int64_t due = 1000; due <= 1200; due += 40) pictures.due.push_back(due);
  ASSERT_EQ(scheduler.add(&sound, 1000), 0);
  ASSERT_EQ(scheduler.add(&pictures, 1000), 0);
  scheduler.pass(1000);
  scheduler.pass(1140);
  EXPECT_EQ(scheduler.startLateness(), 0);
  EXPECT_EQ(sound.sentAt, (std::vector<int64_t>{1000, 1140, 1140, 1140, 1140, 1140, 1140, 1140}));
  EXPECT_EQ(pictures.sentAt, (std::vector<int64_t>{1000, 1140, 1140, 1140}));
  scheduler.pass(1154);
  EXPECT_EQ(sound.sentAt.size(), 8u);
  scheduler.pass(1160);
  EXPECT_EQ(sound.sentAt.size(), 9u);
  EXPECT_EQ(pictures.sentAt.size(), 5u);
}

// A session's start waits for every expected stream's first packet: sound queued in time waits
// for the pictures' first packet, queued 150 ms late, and the whole schedule moves by that, so
// that neither stream's first packets leave late in a burst. A stream that never queues holds
// the start no longer than the longest move.
TEST(RtpScheduler, TheStartWaitsForEveryExpectedStreamsFirstPacket) {
  FixedClock clock;
  AU_RTPScheduler scheduler(&clock);
  FakeStream sound, pictures;
  scheduler.expect(&sound);
  scheduler.expect(&pictures);
  sound.due = {1000, 1020, 1040};
  ASSERT_EQ(scheduler.add(&sound, 1000), 0);
  scheduler.pass(1000);
  scheduler.pass(1149);
  EXPECT_TRUE(sound.sentAt.empty());
  pictures.due = {1000, 1040};
  ASSERT_EQ(scheduler.add(&pictures, 1000), 0);
  scheduler.pass(1150);
  ExpectTheMovedSchedule(scheduler, sound, pictures, 150);

  AU_RTPScheduler alone(&clock);
  FakeStream only, silent;
  alone.expect(&only);
  alone.expect(&silent);
  only.due = {1000, 1020};
  ASSERT_EQ(alone.add(&only, 1000), 0);
  alone.pass(1000 + AU_RTPScheduler::kStartShiftMs - 1);
  EXPECT_TRUE(only.sentAt.empty());
  alone.pass(1000 + AU_RTPScheduler::kStartShiftMs);
  EXPECT_EQ(alone.startLateness(), AU_RTPScheduler::kStartShiftMs);
  EXPECT_EQ(only.sentAt.size(), 1u);
  // A stream that leaves before its first packet is waited for no more.
  AU_RTPScheduler left(&clock);
  FakeStream staying, leaving;
  left.expect(&staying);
  left.expect(&leaving);
  left.remove(&leaving);
  staying.due = {1000};
  ASSERT_EQ(left.add(&staying, 1000), 0);
  left.pass(1000);
  EXPECT_EQ(staying.sentAt.size(), 1u);
}

TEST(RtpScheduler, AStreamRegistersAgainWithItsNextPacket) {
  FixedClock clock;
  AU_RTPScheduler scheduler(&clock);
  FakeStream a, b;
  a.due = {10};
  b.due = {10, 20};
  ASSERT_EQ(scheduler.add(&a, 10), 0);
  ASSERT_EQ(scheduler.add(&b, 10), 0);
  scheduler.pass(10);
  EXPECT_EQ(a.sentAt.size(), 1u);
  EXPECT_EQ(b.sentAt.size(), 1u);
  EXPECT_FALSE(scheduler.drain());  // b still holds a packet; a is gone
  a.due = {30};
  ASSERT_EQ(scheduler.add(&a, 30), 0);
  scheduler.pass(30);
  EXPECT_EQ(a.sentAt, (std::vector<int64_t>{10, 30}));
  EXPECT_EQ(b.sentAt, (std::vector<int64_t>{10, 30}));
  EXPECT_TRUE(scheduler.drain());
  // A removed stream is never asked again.
  a.due = {40};
  ASSERT_EQ(scheduler.add(&a, 40), 0);
  scheduler.remove(&a);
  scheduler.pass(100);
  EXPECT_EQ(a.sentAt.size(), 2u);
}

TEST(RtpScheduler, DrainWaitsAtMostTheLargestDelay) {
  FixedClock clock;
  AU_RTPScheduler scheduler(&clock);
  FakeStream stream;
  stream.due = {1000000};
  ASSERT_EQ(scheduler.add(&stream, 1000000), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(scheduler.drain());  // delay 0: the slack only
  scheduler.setMaxDelay(80);
  scheduler.setMaxDelay(20);  // the larger value stays
  EXPECT_EQ(scheduler.maxDelay(), 80u);
  EXPECT_FALSE(scheduler.drain());
  double waited =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 2 * AU_RTPScheduler::kSlackMs + 70);
  EXPECT_LT(waited, 20000);  // bounded by the delay, not endless, however busy the machine
}

// A stop keeps to one deadline: a drain whose packets cannot leave before it (a session of a
// long largest delay, units stamped ahead of a clock that no longer moves) ends there, not the
// largest delay later.
TEST(RtpScheduler, DrainEndsAtTheStopsDeadline) {
  using Clock = std::chrono::steady_clock;
  FixedClock clock;
  AU_RTPScheduler scheduler(&clock);
  FakeStream stream;
  stream.due = {1000000};
  ASSERT_EQ(scheduler.add(&stream, 1000000), 0);
  scheduler.setMaxDelay(20000);
  auto seconds = [](Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  };
  const Clock::time_point start = Clock::now();
  {
    const media_test::StopByHand stop(start - media::kStopWait + std::chrono::milliseconds(100));
    EXPECT_FALSE(scheduler.drain());
  }
  EXPECT_LT(seconds(start), 10.0);
  EXPECT_TRUE(stream.sentAt.empty());
}

TEST(RtpScheduler, StopWithoutStartOnlyFreesTheElements) {
  FixedClock clock;
  AU_RTPScheduler scheduler(&clock);
  FakeStream stream;
  stream.due = {5};
  ASSERT_EQ(scheduler.add(&stream, 5), 0);
  scheduler.stop();
  EXPECT_TRUE(scheduler.drain());
  EXPECT_EQ(stream.calls, 0);
}

// The thread follows the clock, less the largest delay, the slack and the B pictures' hold
// (kept only where the scheduler holds for reordering), and ends at stop.
class RtpSchedulerThread : public testing::TestWithParam<bool> {};

TEST_P(RtpSchedulerThread, SendsWhenTheClockReachesTheDueTime) {
  const int64_t hold = GetParam() ? 80 : 0;
  FixedClock clock;
  clock.time = 500;
  AU_RTPScheduler scheduler(&clock, GetParam());
  ASSERT_EQ(scheduler.start(), 0);
  scheduler.setMaxDelay(100);
  scheduler.setHold(80);
  FakeStream stream;
  scheduler.lock();
  stream.due = {500};
  ASSERT_EQ(scheduler.add(&stream, 500), 0);
  scheduler.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  scheduler.lock();
  EXPECT_TRUE(stream.sentAt.empty());  // 500 - 100 is before 495
  scheduler.unlock();
  clock.time = 600 + AU_RTPScheduler::kSlackMs + hold - 10;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  scheduler.lock();
  EXPECT_TRUE(stream.sentAt.empty());  // the slack and the hold keep it yet
  scheduler.unlock();
  clock.time = 600 + AU_RTPScheduler::kSlackMs + hold;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang
  while (!scheduler.drain() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  scheduler.lock();
  EXPECT_EQ(stream.sentAt, (std::vector<int64_t>{500}));
  scheduler.unlock();
  scheduler.stop();
}

INSTANTIATE_TEST_SUITE_P(RtpScheduler, RtpSchedulerThread, testing::Bool());

}  // namespace
