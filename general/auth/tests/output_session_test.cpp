/*
 * Checks what the null stream, the fan-out session and the synchronized session answer and pass
 * on, using recording sessions that can be told to fail. A typical test puts recorders under the
 * session, creates a stream, drives it and compares the result codes with what reached each log.
 * The logs are held by shared pointers because closing the session under test deletes the
 * recorders, and their last entries are read after that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "general/auth/au_multi_session.h"
#include "general/auth/au_null_stream.h"
#include "general/auth/au_synchronized_session.h"
#include "general/auth/tests/recording_session.h"

namespace {

using autest::RecordingSession;
using autest::SessionFailCodes;
using autest::SessionLog;

// Fields other than the ID are zero; the recording session reads only the ID.
AU_StreamInfo Info(uint32_t esId) {
  AU_StreamInfo info{};
  info.esId = esId;
  return info;
}

// Matches a whole entry, so "close 20" does not find "close 201"; neither position nor repetition
// is checked.
bool Called(const SessionLog& log, const std::string& call) {
  return std::find(log.calls.begin(), log.calls.end(), call) != log.calls.end();
}

TEST(NullOutputStream, TakesEverythingAndHasNoStatistics) {
  AU_NullOutputStream stream;
  AU_DecoderConfig config{};
  uint8_t byte = 7;
  AU_AccessUnit unit{0, 0, AU_FLAG_RANDOM_ACCESS, &byte, 1, 0};
  uint32_t stats[AU_STATS_WORDS] = {};
  EXPECT_EQ(stream.open(&config), 0);
  EXPECT_EQ(stream.writeAU(&unit), 0);
  EXPECT_EQ(stream.configure(&config), 0);
  EXPECT_EQ(stream.close(), 0);
  EXPECT_EQ(stream.getStats(stats), 1004);
}

// A fan-out over no sessions still hands out a usable stream. Opening it with a null configuration
// works because there is no branch to pass it to.
TEST(MultiOutputSession, WithoutSessionsMakesEmptyFanOuts) {
  AU_MultiOutputSession multi;
  EXPECT_EQ(multi.open(), 0);
  AU_StreamInfo info = Info(201);
  AU_OutputStream* stream = nullptr;
  ASSERT_EQ(multi.createStream(&info, &stream), 0);
  ASSERT_NE(stream, nullptr);
  uint32_t stats[AU_STATS_WORDS];
  EXPECT_EQ(stream->getStats(stats), 1004);
  EXPECT_EQ(stream->open(nullptr), 0);
  EXPECT_EQ(stream->close(), 0);
  EXPECT_EQ(multi.close(), 0);
}

// The first session has already made stream 101 when the second refuses with 1015, so the caller
// must get the code and a null stream although one branch exists.
TEST(MultiOutputSession, FailingSecondCreateRegistersNothing) {
  auto first = std::make_shared<SessionLog>(), second = std::make_shared<SessionLog>();
  AU_MultiOutputSession multi;
  // The fan-out owns the session, so this pointer may be used only until multi.close() deletes it.
  auto* kept = new RecordingSession(first);
  multi.addSession(kept);
  SessionFailCodes fail;
  fail.createStream = 1015;
  multi.addSession(new RecordingSession(second, fail));
  AU_StreamInfo info = Info(101);
  AU_OutputStream* stream = nullptr;
  EXPECT_EQ(multi.createStream(&info, &stream), 1015);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(kept->StreamCount(), 1u);  // the first session keeps its stream until closed
  EXPECT_EQ(multi.close(), 0);
  // Logged by the stream's destructor, which runs when its session is deleted.
  EXPECT_TRUE(Called(*first, "delete 101"));
  EXPECT_TRUE(Called(*second, "session deleted"));
}

// Each session of the fan-out has one stream; which inner operations fail is the case.
struct FanOutCase {
  const char* name;
  // Codes the two recorders are told to answer; the numbers after them are the answers expected
  // from the fan-out.
  SessionFailCodes first, second;
  int open, write, close, stats;
  // False where the first branch's failed open must keep the second from being opened.
  bool secondOpened;
};

class FanOutStream : public testing::TestWithParam<FanOutCase> {};

// Opening stops at the first failure, while writing and closing reach both branches and answer the
// first failure. The recorders accept a write without a successful open, so the steps after a
// failed open can still be checked.
TEST_P(FanOutStream, FollowsTheFailureRules) {
  const FanOutCase& c = GetParam();
  auto first = std::make_shared<SessionLog>(), second = std::make_shared<SessionLog>();
  AU_MultiOutputSession multi;
  multi.addSession(new RecordingSession(first, c.first));
  multi.addSession(new RecordingSession(second, c.second));
  AU_StreamInfo info = Info(201);
  AU_OutputStream* stream = nullptr;
  ASSERT_EQ(multi.createStream(&info, &stream), 0);
  EXPECT_EQ(stream->open(nullptr), c.open);
  EXPECT_EQ(Called(*second, "open 201"), c.secondOpened);
  uint8_t bytes[3] = {1, 2, 3};
  AU_AccessUnit unit{0, 0, 0, bytes, 3, 0};
  EXPECT_EQ(stream->writeAU(&unit), c.write);
  EXPECT_EQ(first->bytes.size(), 3u);  // every branch got the unit
  EXPECT_EQ(second->bytes.size(), 3u);
  uint32_t stats[AU_STATS_WORDS] = {};
  EXPECT_EQ(stream->getStats(stats), c.stats);
  // The recorder fills the words before it answers its code, so they hold 201 even where 1007 is
  // expected.
  EXPECT_EQ(stats[0], 201u);
  EXPECT_EQ(stream->close(), c.close);
  EXPECT_TRUE(Called(*first, "close 201"));
  EXPECT_TRUE(Called(*second, "close 201"));
  multi.close();
}

// The braces fill the codes by position (open, write, close, stats, configure), so the order of
// the fields in FailCodes matters here. The session's own codes stay 0, which lets createStream
// succeed.
SessionFailCodes StreamFails(int open, int write, int close, int stats) {
  SessionFailCodes codes;
  codes.stream = {open, write, close, stats, 0};
  return codes;
}

// Statistics come from the first branch: when only the second fails with 1007, the expected answer
// is 0. In the last case writes fail with 11 and 21 and closes with 12 and 22, and the first
// branch's 11 and 12 win.
INSTANTIATE_TEST_SUITE_P(
    Cases, FanOutStream,
    testing::Values(FanOutCase{"AllSucceed", {}, {}, 0, 0, 0, 0, true},
                    FanOutCase{"FirstFailsEverything",
                               StreamFails(1000, 1005, 1006, 1007),
                               {},
                               1000,
                               1005,
                               1006,
                               1007,
                               false},
                    FanOutCase{"SecondFailsEverything",
                               {},
                               StreamFails(1000, 1005, 1006, 1007),
                               1000,
                               1005,
                               1006,
                               0,
                               true},
                    FanOutCase{"BothFailFirstAnswered", StreamFails(0, 11, 12, 0),
                               StreamFails(0, 21, 22, 0), 0, 11, 12, 0, true}),
    [](const testing::TestParamInfo<FanOutCase>& info) { return info.param.name; });

// Opening and setting the duration stop at the first failing session, but closing goes on to the
// end and deletes both.
TEST(MultiOutputSession, WalksSessionsInOrderAndClosesThemAll) {
  auto first = std::make_shared<SessionLog>(), second = std::make_shared<SessionLog>();
  SessionFailCodes failOpen, failClose;
  failOpen.open = 1005;
  failOpen.duration = 1006;
  failClose.close = 1007;
  AU_MultiOutputSession multi;
  multi.addSession(new RecordingSession(first, failOpen));
  multi.addSession(new RecordingSession(second, failClose));
  EXPECT_EQ(multi.open(), 1005);
  EXPECT_FALSE(Called(*second, "session open"));
  const uint8_t levels[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(multi.setProfileLevels(levels), 0);
  // The recorder logs the element at index 3, here 4. Finding it in the second log shows that the
  // call went past the first session.
  EXPECT_TRUE(Called(*second, "levels 4"));
  EXPECT_EQ(multi.setDuration(900), 1006);
  EXPECT_FALSE(Called(*second, "duration 900"));
  EXPECT_EQ(multi.refresh(), 0);
  // The first session closes with 0, so the answer is the second one's 1007.
  EXPECT_EQ(multi.close(), 1007);
  EXPECT_TRUE(Called(*first, "session deleted"));
  EXPECT_TRUE(Called(*second, "session deleted"));
}

TEST(SynchronizedOutputSession, RefusesASecondOrNullSession) {
  auto log = std::make_shared<SessionLog>();
  AU_SynchronizedOutputSession sync;
  EXPECT_EQ(sync.setSession(nullptr), 1014);
  EXPECT_EQ(sync.setSession(new RecordingSession(log)), 0);
  // Lives on the stack, so a refused session must stay the caller's: taking ownership would delete
  // an object that was never allocated with new.
  RecordingSession refused(std::make_shared<SessionLog>());
  EXPECT_EQ(sync.setSession(&refused), 1014);
  EXPECT_EQ(sync.open(), 0);
  EXPECT_EQ(sync.close(), 0);
  EXPECT_TRUE(Called(*log, "session deleted"));
}

TEST(SynchronizedOutputSession, ForwardsAndAnswersTheInnerClose) {
  auto log = std::make_shared<SessionLog>();
  SessionFailCodes fail;
  fail.close = 1000;
  fail.stream.configure = 1014;
  AU_SynchronizedOutputSession sync;
  sync.setSession(new RecordingSession(log, fail));
  ASSERT_EQ(sync.open(), 0);
  AU_StreamInfo info = Info(301);
  AU_OutputStream* stream = nullptr;
  ASSERT_EQ(sync.createStream(&info, &stream), 0);
  // The recorder ignores the configuration, so null is enough to see its code come back.
  EXPECT_EQ(stream->configure(nullptr), 1014);
  uint32_t stats[AU_STATS_WORDS] = {};
  EXPECT_EQ(stream->getStats(stats), 0);
  // The recorder writes the ID into each word, so a late index shows that the array is handed
  // through beyond its start.
  EXPECT_EQ(stats[11], 301u);
  EXPECT_EQ(sync.setDuration(90000), 0);
  EXPECT_EQ(sync.close(), 1000);
  // The wrapper closed its stream before the session closed.
  auto closeStream = std::find(log->calls.begin(), log->calls.end(), "close 301");
  // If "close 301" were missing, its search would give end(), which is not less than any position,
  // and the check would fail.
  auto closeSession = std::find(log->calls.begin(), log->calls.end(), "session close");
  EXPECT_LT(closeStream, closeSession);
  EXPECT_TRUE(Called(*log, "duration 90000"));
}

// Two encoder threads write into one fan-out of two sessions: each session must see every
// unit whole, never two writers at once.
TEST(SynchronizedOutputSession, TwoWritersNeverInterleave) {
  auto first = std::make_shared<SessionLog>(), second = std::make_shared<SessionLog>();
  // Not deleted here, because setSession hands it over to the synchronized session.
  auto* multi = new AU_MultiOutputSession;
  multi->addSession(new RecordingSession(first));
  multi->addSession(new RecordingSession(second));
  AU_SynchronizedOutputSession sync;
  sync.setSession(multi);
  ASSERT_EQ(sync.open(), 0);
  AU_OutputStream* streams[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    AU_StreamInfo info = Info(201 + i);
    ASSERT_EQ(sync.createStream(&info, &streams[i]), 0);
  }
  constexpr int kUnits = 200, kSize = 97;
  // Each thread has its own stream and buffer. The buffer is refilled as soon as writeAU returns,
  // so the bytes must have been taken by then.
  auto writer = [&](int id) {
    std::vector<uint8_t> bytes(kSize);
    for (int n = 0; n < kUnits; ++n) {
      // Thread 0 uses the values 0 to 127 and thread 1 128 to 255, so a unit mixed from both
      // cannot look uniform. For thread 1, unit 130 is filled with 128 + 2 = 130.
      for (int i = 0; i < kSize; ++i) bytes[i] = uint8_t(id * 128 + n % 128);
      AU_AccessUnit unit{n, n, 0, bytes.data(), kSize, 0};
      streams[id]->writeAU(&unit);
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  // Both threads must have ended before the logs are read, since their vectors have no lock of
  // their own.
  a.join();
  b.join();
  for (const auto& log : {first, second}) {
    EXPECT_FALSE(log->overlapped);
    // 2 * 200 * 97 = 38800 bytes. It is an ASSERT because the loop below steps by whole units and
    // would run past the end of a shorter log.
    ASSERT_EQ(log->bytes.size(), size_t(2 * kUnits * kSize));
    for (size_t unit = 0; unit < log->bytes.size(); unit += kSize)
      EXPECT_TRUE(std::all_of(log->bytes.begin() + unit, log->bytes.begin() + unit + kSize,
                              [&](uint8_t b) { return b == log->bytes[unit]; }))
          << "unit at " << unit << " mixed";
  }
  EXPECT_EQ(sync.close(), 0);
}

}  // namespace
