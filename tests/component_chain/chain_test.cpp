// A source -> filter -> sink chain driven through the host's objects, with the
// reference clock moved by hand.
#include <string>
#include <vector>

#include "tests/component_chain/chain_fixture.h"
#include "win32/strings.h"

namespace {

constexpr LONGLONG kSecond = 10000000;  // 100-ns units

// Matches the text anywhere in a line and keeps the journal's order, so one component's lines can
// be compared without those of the others between them.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::string& what) {
  std::vector<std::string> kept;
  for (const std::string& line : lines)
    if (line.find(what) != std::string::npos) kept.push_back(line);
  return kept;
}

TEST_F(ComponentChain, NegotiatesFormatsAndDeliversInOrderBackToThePool) {
  EXPECT_EQ(filter_->receivedFormatId, FID_VIDEO_KLM422);
  EXPECT_EQ(sink_->receivedFormatId, FID_VIDEO_MPEG2);
  DeliverPackets(3, 100);  // stopped: dropped on the way
  EXPECT_EQ(filter_->packets, 0);
  ASSERT_EQ(source_->Start(0, TestBstr(u"Main")), S_OK);
  // Start has just written "sink:start", which the search for "sink:" below would also keep.
  journal_.Clear();
  // Forty packets go through a pool of eight, so it works only if packets come back. Round r
  // stamps the times 8r to 8r + 7, which makes the expected journal run from 0 to 39 without a
  // gap.
  for (int round = 0; round < 5; ++round) DeliverPackets(kPoolPackets, round * kPoolPackets);
  std::vector<std::string> expected;
  for (int i = 0; i < 5 * kPoolPackets; ++i) expected.push_back("sink:packet " + std::to_string(i));
  EXPECT_EQ(Only(journal_.Lines(), "sink:"), expected);
  EXPECT_EQ(filter_->packets, 5 * kPoolPackets);
  EXPECT_TRUE(AllPacketsFree());
}

// Start and resume run the hooks from the sink up to the source, so a receiver is running before
// its sender; pause and stop run them from the source down. Four of the five commands change the
// state, which gives twelve lines for three components.
TEST_F(ComponentChain, StartsDownstreamFirstAndStopsItsOwnHookFirst) {
  EXPECT_EQ(source_->Start(0, TestBstr(u"Main")), S_OK);
  EXPECT_EQ(source_->Pause(0, TestBstr(u"Main")), S_OK);
  EXPECT_EQ(source_->Pause(0, TestBstr(u"Main")),
            S_FALSE);  // already paused: no hook, still forwarded
  EXPECT_EQ(source_->Resume(0, TestBstr(u"Main")), S_OK);
  EXPECT_EQ(source_->Stop(0, TestBstr(u"Main")), S_OK);
  EXPECT_EQ(journal_.Lines(),
            (std::vector<std::string>{"sink:start", "filter:start", "source:start",     //
                                      "source:pause", "filter:pause", "sink:pause",     //
                                      "sink:resume", "filter:resume", "source:resume",  //
                                      "source:stop", "filter:stop", "sink:stop"}));
}

TEST_F(ComponentChain, OtherBranchesAreNotConcerned) {
  sink_->put_Brunch(TestBstr(u"Preview"));
  EXPECT_EQ(source_->Start(0, TestBstr(u"Other")), S_FALSE);
  EXPECT_TRUE(journal_.Lines().empty());
  EXPECT_EQ(source_->Start(0, TestBstr(u"Main")),
            S_OK);  // the sink of another branch stays stopped
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"filter:start", "source:start"}));
  // The sink is not running when this stop reaches it. Its count of 1 after the next start shows
  // that a stop without a start does not push the count below zero.
  EXPECT_EQ(source_->Stop(0, TestBstr(u"All")), S_OK);
  EXPECT_EQ(source_->Start(0, TestBstr(u"All")), S_OK);
  EXPECT_EQ(sink_->m_lRunCount, 1);
}

TEST_F(ComponentChain, TimedStartsRunAtTheirTime) {
  clock_->put_Time(10 * kSecond);
  EXPECT_EQ(source_->Start(5 * kSecond, TestBstr(u"Main")), S_FALSE);  // relative: at 15 s
  // One 100-ns unit short of the due time, nothing may have run.
  clock_->put_Time(15 * kSecond - 1);
  EXPECT_EQ(sink_->m_lRunCount, 0);
  clock_->put_Time(15 * kSecond);
  EXPECT_EQ(source_->m_lRunCount, 1);
  EXPECT_EQ(sink_->m_lRunCount, 1);  // forwarded at once from the notification
  EXPECT_TRUE(source_->m_ScheduledCommands.IsEmpty());

  // The flag makes the value a time on the clock instead of a delay. The clock stands at 15 s, so
  // 20 s is still to come and 12 s is over. Both calls return S_FALSE, and only the count of
  // scheduled commands tells them apart.
  EXPECT_EQ(source_->Stop(KLM_ABSOLUTE_TIME | (20 * kSecond), TestBstr(u"Main")), S_FALSE);
  EXPECT_EQ(source_->Stop(KLM_ABSOLUTE_TIME | (12 * kSecond), TestBstr(u"Main")),
            S_FALSE);  // passed: dropped
  EXPECT_EQ(source_->m_ScheduledCommands.GetCount(), 1);
  clock_->put_Time(19 * kSecond);
  EXPECT_EQ(source_->m_lRunCount, 1);
  clock_->put_Time(20 * kSecond);
  EXPECT_EQ(source_->m_lRunCount, 0);
  EXPECT_EQ(sink_->m_lRunCount, 0);
}

// A run takes place when its whole period ends by the termination time: those at 0, 10 and 20 s
// end at 10, 20 and 30 s, while one at 30 s would end at 40 s, past the limit of 35 s.
TEST_F(ComponentChain, RepeatedCommandRunsAsOftenAsItsPeriodFitsItsEnd) {
  Kr4ComPtr<IBaseSubscriber> subscriber;
  Kr4CreateComObject<CTestSubscriber>(nullptr, IID_IBaseSubscriber,
                                      reinterpret_cast<void**>(&subscriber));
  LONG token = 0;
  ASSERT_EQ(adviser_->Subscribe(subscriber.Get(), &token), S_OK);
  KLM_CONTROL_COMMAND start = TestCommand(CMD_START, u"Main");
  start.llPeriodTime = 10 * kSecond;
  start.llTerminationTime = 35 * kSecond;
  // The adviser hands this code to the subscriber named by the token, once for each run, so three
  // runs leave three codes.
  start.hrReturnCode = 0x1234;
  start.llReturnParameter = static_cast<ULONG>(token);
  EXPECT_EQ(source_->Command(&start, 1), S_OK);
  // The clock goes on well past 35 s, so that a run too many would show in the counts.
  for (LONGLONG t = 1; t <= 60; ++t) clock_->put_Time(t * kSecond);
  EXPECT_EQ(static_cast<CTestSubscriber*>(subscriber.Get())->codes, (std::vector<LONG>(3, 0x1234)));
  EXPECT_EQ(source_->m_lRunCount, 3);  // at 0, 10 and 20 s
  EXPECT_TRUE(source_->m_ScheduledCommands.IsEmpty());
  adviser_->Unsubscribe(token);
}

TEST_F(ComponentChain, ClockAndAdviserReachTheChainTheEventLogOnlyItsComponent) {
  // SetUp gave the clock and the adviser to the source only; finding them at the sink proves that
  // they were forwarded.
  EXPECT_EQ(sink_->m_pReferenceClock, clock_.Get());
  EXPECT_EQ(sink_->m_pAdviser, adviser_.Get());
  ASSERT_EQ(Send(source_, CMD_SET_EVENT_LOG, reinterpret_cast<LONGLONG>(log_.Get())), S_OK);
  EXPECT_EQ(filter_->m_pEventLog, nullptr);
  Send(filter_, CMD_SET_EVENT_LOG, reinterpret_cast<LONGLONG>(log_.Get()));
  source_->Start(0, TestBstr(u"Main"));
  source_->Stop(0, TestBstr(u"Main"));
  struct Expected {
    const char *sender, *text;
    LONG code;
  } expected[] = {{"filter", "Start", WFE_COMMAND_START},
                  {"source", "Start", WFE_COMMAND_START},
                  {"filter", "Stop", WFE_COMMAND_STOP},  // logged after forwarding, as Start is
                  {"source", "Stop", WFE_COMMAND_STOP}};
  // The sink has no event log, so two components and two commands make four entries.
  LONG count = 0;
  log_->Count(&count);
  ASSERT_EQ(count, 4);
  for (const Expected& e : expected) {
    KLM_EVENT_LOG_ENTRY* entry = nullptr;
    ASSERT_EQ(log_->RemoveHead(&entry), S_OK);
    EXPECT_EQ(Kr4Utf16ToUtf8(entry->wcSender), e.sender);
    EXPECT_EQ(Kr4Utf16ToUtf8(entry->wcText), e.text);
    EXPECT_EQ(Kr4Utf16ToUtf8(entry->wcBrunch), "Main");
    EXPECT_EQ(entry->lType, ELT_WEFTLINE_NOTIFICATION_EVENT);
    EXPECT_EQ(entry->lPriority, ELP_NORMAL);
    EXPECT_EQ(entry->hrHresult, e.code);
    // An entry taken from the log belongs to the caller, who frees it as task memory.
    CoTaskMemFree(entry);
  }
}

TEST_F(ComponentChain, StateReportPassesThroughAComponentOfEveryBranch) {
  // The source answers to every branch and so passes each question on. The filter, in "Main",
  // gives its paused state, but it stops the question for "Preview" before that reaches the sink.
  source_->put_Brunch(TestBstr(u"All"));
  sink_->put_Brunch(TestBstr(u"Preview"));
  filter_->Start(0, TestBstr(u"Main"));
  filter_->Pause(0, TestBstr(u"Main"));
  struct Case {
    const char16_t* branch;
    HRESULT result;
    LONGLONG state;
  } cases[] = {// a component of another branch does not pass the question on
               {u"Main", S_OK, BST_PAUSE},
               {u"Preview", S_FALSE, -1},
               {u"Other", S_FALSE, -1}};
  for (const Case& c : cases) {
    KLM_CONTROL_COMMAND report = TestCommand(CMD_REPORT_STATE, c.branch);
    // Set beforehand, so that an unanswered question is seen to leave the value alone.
    report.llReturnParameter = -1;
    EXPECT_EQ(source_->Command(&report, 1), c.result);
    EXPECT_EQ(report.llReturnParameter, c.state);
  }
}

TEST_F(ComponentChain, CancelAllDropsEveryScheduledCommand) {
  source_->Start(3 * kSecond, TestBstr(u"Main"));
  source_->Start(4 * kSecond, TestBstr(u"Main"));
  // This one waits in the filter's own list, which is why the source counts two commands below and
  // not three.
  filter_->Start(5 * kSecond, TestBstr(u"Main"));
  KLM_CONTROL_COMMAND cancel = TestCommand(CMD_CANCEL_ALL, u"");
  EXPECT_EQ(source_->Command(&cancel, 1),
            S_FALSE);  // an empty branch does not concern branch "Main"
  EXPECT_EQ(source_->m_ScheduledCommands.GetCount(), 2);
  // ExecuteCommand acts without the branch check that made Command turn the same request away.
  EXPECT_EQ(source_->ExecuteCommand(&cancel), S_OK);
  EXPECT_TRUE(source_->m_ScheduledCommands.IsEmpty());
  // Past all three due times of 3, 4 and 5 s, so a notification left over would have started
  // something.
  clock_->put_Time(10 * kSecond);
  EXPECT_EQ(filter_->m_lRunCount, 0);  // the clock dropped every notification
  EXPECT_EQ(source_->m_lRunCount, 0);
}

}  // namespace
