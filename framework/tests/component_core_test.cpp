// The component base alone: identity, reporting, run state, branches,
// connections, delivery, commands and posted commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "com/dispatch.h"
#include "framework/debug_message.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "media_files/stop_deadline.h"
#include "media_files/tests/stop_by_hand.h"
#include "win32/debug.h"
#include "win32/strings.h"

namespace {

// Keeps every entry it is given.
class CTestLog : public Kr4ComObjectRoot, public Kr4DispatchImpl<IEventLog> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTestLog)
  KR4_INTERFACE_ENTRY(IEventLog)
  KR4_END_INTERFACE_MAP()
  STDMETHODIMP GetEmpty(KLM_EVENT_LOG_ENTRY** pVal) override {
    *pVal = &spare;
    return S_OK;
  }
  // The entry is copied, because GetEmpty hands out the same spare each time and the next event
  // overwrites it.
  STDMETHODIMP AddTail(KLM_EVENT_LOG_ENTRY* pVal) override {
    entries.push_back(*pVal);
    return S_OK;
  }
  STDMETHODIMP Head(KLM_EVENT_LOG_ENTRY**) override { return E_NOTIMPL; }
  STDMETHODIMP Tail(KLM_EVENT_LOG_ENTRY**) override { return E_NOTIMPL; }
  STDMETHODIMP Next(KLM_EVENT_LOG_ENTRY**) override { return E_NOTIMPL; }
  STDMETHODIMP Previous(KLM_EVENT_LOG_ENTRY**) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveHead(KLM_EVENT_LOG_ENTRY**) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveTail(KLM_EVENT_LOG_ENTRY**) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveAll() override { return E_NOTIMPL; }
  STDMETHODIMP Count(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_MaxCount(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_MaxCount(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(IEventLogNotify*) override { return E_NOTIMPL; }
  STDMETHODIMP UnAdvise(IEventLogNotify*) override { return E_NOTIMPL; }
  KLM_EVENT_LOG_ENTRY spare = {};
  std::vector<KLM_EVENT_LOG_ENTRY> entries;
};

// Knows one token and counts its references.
class CTestAdviser : public Kr4ComObjectRoot, public Kr4DispatchImpl<IAdviser> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTestAdviser)
  KR4_INTERFACE_ENTRY(IAdviser)
  KR4_END_INTERFACE_MAP()
  STDMETHODIMP Subscribe(IBaseSubscriber*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Unsubscribe(LONG) override { return E_NOTIMPL; }
  // S_FALSE is a success code too, so a caller has to compare with S_OK to recognise a token.
  STDMETHODIMP is_Token(LONG token) override { return token == kToken ? S_OK : S_FALSE; }
  STDMETHODIMP Advise(LONG token, LONG code) override {
    advised.push_back({token, code});
    return S_OK;
  }
  // Reads the count directly; measuring it with AddRef and Release would disturb what the test
  // checks.
  ULONG References() { return refs_; }
  // The top byte 0xFF is what lets PostCommand accept the value as a token. As a LONG it is
  // negative, so the tests widen it through ULONG.
  static constexpr LONG kToken = static_cast<LONG>(0xFF000005u);
  std::vector<std::pair<LONG, LONG>> advised;
};

// Has no reference count: a test keeps it on the stack and must let it outlive the commands that
// carry its address.
class CTestNotify : public IBaseNotify {
 public:
  STDMETHODIMP Notify(LONG code) override {
    codes.push_back(code);
    return S_OK;
  }
  std::vector<LONG> codes;
};

// The holder owns the only reference, so the returned pointer is valid just as long as the holder
// keeps the object.
template <class T, class I>
T* Make(Kr4ComPtr<I>& holder) {
  Kr4CreateComObject<T>(nullptr, Kr4Iid<I>(), reinterpret_cast<void**>(&holder));
  return static_cast<T*>(holder.Get());
}

// The command carries the object as a plain number and adds no reference; the caller's holder must
// keep it alive during the call.
KLM_CONTROL_COMMAND SetCommand(LONG code, IUnknown* object) {
  KLM_CONTROL_COMMAND command = TestCommand(code, u"All");
  command.llParameter = reinterpret_cast<LONGLONG>(object);
  return command;
}

std::string Utf8(const WCHAR* text) { return Kr4Utf16ToUtf8(text); }

// Gives each test a component named "unit" that writes to the journal, and a log that is not
// connected until SetLog is called.
class ComponentCore : public ::testing::Test {
 protected:
  ComponentCore() {
    component_ = MakeTestComponent(holder_, "unit", &journal_);
    log_ = Make<CTestLog>(logHolder_);
  }
  void SetLog() {
    KLM_CONTROL_COMMAND command = SetCommand(CMD_SET_EVENT_LOG, logHolder_.Get());
    ASSERT_EQ(component_->Command(&command, 1), S_OK);
  }
  // The return code starts as E_FAIL, so reading S_OK afterwards proves that the component filled
  // the command in.
  LONG ReportedState(const char16_t* branch) {
    KLM_CONTROL_COMMAND command = TestCommand(CMD_REPORT_STATE, branch);
    command.hrReturnCode = E_FAIL;
    EXPECT_EQ(component_->Command(&command, 1), S_OK);
    EXPECT_EQ(command.hrReturnCode, S_OK);
    return static_cast<LONG>(command.llReturnParameter);
  }

  // Declared before the component's holder, so it is destroyed after it and the component can
  // write to it until the end.
  TestJournal journal_;
  Kr4ComPtr<IBaseComponent> holder_;
  CTestComponent* component_;
  Kr4ComPtr<IEventLog> logHolder_;
  CTestLog* log_;
};

// The fixture's component already has a name, so this test creates a bare one directly.
TEST_F(ComponentCore, FreshComponentHasNothingSet) {
  Kr4ComPtr<IBaseComponent> holder;
  Kr4CreateComObject<CTestComponent>(nullptr, IID_IBaseComponent,
                                     reinterpret_cast<void**>(&holder));
  auto* fresh = static_cast<CTestComponent*>(holder.Get());
  BSTR name = nullptr, branch = nullptr;
  fresh->get_Name(&name);
  fresh->get_Brunch(&branch);
  // SysStringLen gives 0 for a null BSTR too, so both null and an empty string count as not set.
  EXPECT_EQ(SysStringLen(name), 0u);
  EXPECT_EQ(SysStringLen(branch), 0u);
  SysFreeString(name);
  SysFreeString(branch);
  EXPECT_EQ(fresh->m_lRunCount, 0);
  EXPECT_EQ(fresh->m_pReferenceClock, nullptr);
  EXPECT_EQ(fresh->m_pEventLog, nullptr);
  EXPECT_EQ(fresh->m_pAdviser, nullptr);
}

TEST_F(ComponentCore, LongNamesAreCutTo127Characters) {
  std::u16string longName(200, u'n');
  ASSERT_EQ(component_->put_Name(TestBstr(longName.c_str())), S_OK);
  ASSERT_EQ(component_->put_Brunch(TestBstr(longName.c_str())), S_OK);
  BSTR name = nullptr;
  // The branch is read back through the remote interface and the name through the component
  // itself; the limit of 127 has to show in both.
  Kr4ComPtr<IBaseComponentRemote> remote;
  ASSERT_EQ(remote.QueryFrom(holder_.Get()), S_OK);
  remote->get_Branch(&name);
  EXPECT_EQ(SysStringLen(name), 127u);
  SysFreeString(name);
  // A null name is allowed and clears the earlier one.
  component_->put_Name(nullptr);
  component_->get_Name(&name);
  EXPECT_EQ(SysStringLen(name), 0u);
  SysFreeString(name);
}

TEST_F(ComponentCore, DebugMessagesOverLongAreReplacedByTheWarning) {
  const std::string warning =
      "\n      !!! --- PANIC --- !!!   debug message ignored due to large size.\n\n";
  // The order matters: a log once set stays connected for the later cases, so those without a log
  // come first. 256 characters are the longest text printed and 257 bring the warning, which is
  // not logged. Without a log a line feed is added even after an existing one, so "line\n" prints
  // with two; with a log it prints with one.
  struct Case {
    bool withLog;
    std::string text, printed;
    size_t logged;
  } cases[] = {
      {false, std::string(256, 'a'), std::string(256, 'a') + "\n", 0},
      {false, std::string(257, 'a'), warning, 0},
      {false, "line\n", "line\n\n", 0},
      {true, "line\n", "line\n", 1},
      {true, std::string(256, 'b'), std::string(256, 'b') + "\n", 1},
      {true, std::string(300, 'c'), warning, 0},
  };
  for (const Case& c : cases) {
    if (c.withLog) SetLog();
    // Drops whatever was logged before, so the count below belongs to this case alone.
    log_->entries.clear();
    Kr4DebugCapture capture;
    component_->DebugMessage("%s", c.text.c_str());
    EXPECT_EQ(capture.Text(), c.printed) << c.text.size();
    ASSERT_EQ(log_->entries.size(), c.logged);
    if (c.logged) {
      EXPECT_EQ(log_->entries[0].lType, ELT_DEBUG_INFO);
      EXPECT_EQ(log_->entries[0].lPriority, ELP_NORMAL);
      EXPECT_EQ(Utf8(log_->entries[0].wcSender), "unit");
      // The index size - 2 skips a final line feed: "line\n" has 5 characters and index 3 is the
      // "e". In the text of 256 equal letters any index gives the same one.
      EXPECT_EQ(Utf8(log_->entries[0].wcText).back(),
                c.text[c.text.size() - 2]);  // line feed cut, text cut to 127
    }
  }
}

TEST_F(ComponentCore, FreeDebugMessageIsCutToItsBuffer) {
  Kr4DebugCapture capture;
  DebugMessage("%s", std::string(400, 'x').c_str());
  // The free function cuts where the component's method prints its warning: 255 of the 400
  // characters remain and no line feed is added.
  EXPECT_EQ(capture.Text(), std::string(255, 'x'));
}

TEST_F(ComponentCore, LogTextIsCutTo127Characters) {
  SetLog();
  component_->put_Brunch(TestBstr(u"Main"));
  // The last two arguments are the result code and the time; both must reach the entry unchanged.
  component_->LogEvent(std::u16string(200, u't'), ELT_INFO, ELP_LOW, E_FAIL, 9);
  ASSERT_EQ(log_->entries.size(), 1u);
  const KLM_EVENT_LOG_ENTRY& entry = log_->entries[0];
  EXPECT_EQ(Utf8(entry.wcText), std::string(127, 't'));
  EXPECT_EQ(Utf8(entry.wcBrunch), "Main");
  EXPECT_EQ(entry.hrHresult, E_FAIL);
  EXPECT_EQ(entry.lTime, 9);
}

TEST_F(ComponentCore, OwnerIsHeldAndDropped) {
  IUnknown* owner = nullptr;
  EXPECT_EQ(component_->get_Owner(nullptr), E_FAIL);
  // Having no owner is not an error: the call succeeds and gives null.
  EXPECT_EQ(component_->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, nullptr);
  ASSERT_EQ(component_->put_Owner(logHolder_.Get()), S_OK);
  ASSERT_EQ(component_->get_Owner(&owner), S_OK);
  EXPECT_NE(owner, nullptr);
  // get_Owner returned a reference of its own, which has to be given back before the owner is
  // dropped.
  owner->Release();
  EXPECT_EQ(component_->put_Owner(nullptr), S_OK);
  // The variable still holds the old address here, so the null below shows that the call wrote it.
  EXPECT_EQ(component_->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, nullptr);
}

TEST_F(ComponentCore, StartAndStopNest) {
  // A success code other than S_OK and S_FALSE, so that the hook's own result can be told from the
  // codes Stop gives by itself.
  component_->stopResult = static_cast<HRESULT>(0x00040001);
  EXPECT_EQ(component_->Start(0, nullptr), S_OK);
  EXPECT_EQ(component_->Start(0, nullptr), S_FALSE);
  // Two starts make a count of 2. This stop lowers it to 1 without calling the hook, so the
  // journal still shows only the start; the next one reaches 0 and calls it.
  EXPECT_EQ(component_->Stop(0, nullptr), S_FALSE);
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"unit:start"}));
  EXPECT_EQ(component_->Stop(0, nullptr), static_cast<HRESULT>(0x00040001));
  // A stop on a component that is not running changes nothing and adds no line to the journal.
  EXPECT_EQ(component_->Stop(0, nullptr), S_FALSE);
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"unit:start", "unit:stop"}));
  EXPECT_EQ(component_->m_lRunCount, 0);
}

TEST_F(ComponentCore, BranchRuleDecidesWhoIsConcerned) {
  struct Case {
    const char16_t *own, *given;
    // A call concerns a component when its branch is null or "All", when the component's own
    // branch is "All", or when the names are equal, with case counting.
    HRESULT result;
  } cases[] = {{u"Main", u"Other", S_FALSE}, {u"Main", u"Main", S_OK},    {u"Main", u"All", S_OK},
               {u"All", u"Other", S_OK},     {u"Main", u"main", S_FALSE}, {u"Main", nullptr, S_OK}};
  for (const Case& c : cases) {
    component_->put_Brunch(TestBstr(c.own));
    EXPECT_EQ(c.given ? component_->Start(0, TestBstr(c.given)) : component_->Start(0, nullptr),
              c.result);
    // A null branch always concerns the component, so the count is back at 0 for the next case,
    // also after a start that was refused.
    component_->Stop(0, nullptr);
  }
}

TEST_F(ComponentCore, PauseNestsAndStopClearsIt) {
  component_->put_Brunch(TestBstr(u"Main"));
  EXPECT_EQ(component_->Pause(0, nullptr), S_OK);  // a stopped component can be paused
  EXPECT_EQ(component_->Pause(0, nullptr), S_FALSE);
  // Starting does not clear the pause set before it, so the state reads paused and not running.
  component_->Start(0, nullptr);
  EXPECT_EQ(ReportedState(u"Main"), BST_PAUSE);
  // A packet on the stack keeps its first reference of 1, so balanced AddRef and Release calls
  // never bring it to 0 and delete it.
  CStreamPacket packet;
  // A paused component accepts the packet with S_OK but does not process it.
  EXPECT_EQ(component_->Receive(0, &packet), S_OK);
  EXPECT_EQ(component_->packets, 0);
  EXPECT_EQ(component_->Resume(0, nullptr), S_OK);
  EXPECT_EQ(component_->Resume(0, nullptr), S_FALSE);
  EXPECT_EQ(ReportedState(u"Main"), BST_RUN);
  // Pausing a running component and stopping it has to leave the pause flag clear for the next
  // start.
  component_->Pause(0, nullptr);
  component_->Stop(0, nullptr);
  EXPECT_EQ(component_->m_lPaused, 0);
  component_->Pause(0, nullptr);
  // The component is now paused and stopped at once, and stopped is what it reports.
  EXPECT_EQ(ReportedState(u"Main"), BST_STOP);
}

TEST_F(ComponentCore, ReceiveOnAStoppedComponentDropsThePacket) {
  auto* packet = new CStreamPacket();
  EXPECT_EQ(component_->Receive(3, packet), S_OK);
  EXPECT_EQ(component_->packets, 0);
  // The new packet began with 1, so 2 here proves that Receive kept no reference. The two releases
  // below then remove this one and the first, and the second of them deletes the packet.
  EXPECT_EQ(packet->AddRef(), 2u);  // the count is as it was
  packet->Release();
  packet->Release();
}

TEST_F(ComponentCore, DeliverReachesEveryConnectionOfTheStream) {
  Kr4ComPtr<IBaseComponent> firstHolder, secondHolder;
  auto* first = MakeTestComponent(firstHolder, "first");
  auto* second = MakeTestComponent(secondHolder, "second");
  // Both connections leave on stream 4, so one packet must reach both components.
  component_->Connect(4, firstHolder.Get(), 0);
  component_->Connect(4, secondHolder.Get(), 1);
  first->Start(0, nullptr);
  second->Start(0, nullptr);
  // A distinct success code, to show that Deliver passes on a result that differs from S_OK.
  second->processResult = static_cast<HRESULT>(0x00040002);
  CStreamPacket packet;
  // Nothing is connected to stream 5: the packet reaches nobody, and that still counts as success.
  packet.put_OriginalStreamId(5);
  EXPECT_EQ(component_->Deliver(&packet), S_OK);
  EXPECT_EQ(first->packets + second->packets, 0);
  packet.put_OriginalStreamId(4);
  EXPECT_EQ(component_->Deliver(&packet), static_cast<HRESULT>(0x00040002));
  EXPECT_EQ(first->packets, 1);
  EXPECT_EQ(second->packets, 1);
  // The links are removed while all three components exist; the local holders go before the
  // fixture's component does.
  component_->DisconnectAll();
}

// A source whose pass is still delivering when its stop comes, into the fixture's component.
class PassAtTheStop : public ComponentCore {
 protected:
  PassAtTheStop() {
    source_ = MakeTestComponent(sourceHolder_, "source");
    source_->Connect(0, holder_.Get(), 0);
    // Start goes downstream first, so this starts the fixture's component as well and each of the
    // two has a run count of 1.
    source_->Start(0, nullptr);
    packet_.put_OriginalStreamId(0);
  }
  // Runs before the members of either fixture class are destroyed, so the link is cut while both
  // components live.
  ~PassAtTheStop() override { source_->DisconnectAll(); }
  // Stops the source once its pass runs; the pass delivers while `more(delivered)` says so.
  template <class More>
  int StopDuringAPass(std::chrono::milliseconds gap, More more) {
    // Set from inside the pass, so Stop is called only when the pass is really under way. The
    // plain delivered count is read only after the join.
    std::atomic<bool> passing{false};
    int delivered = 0;
    std::thread pass([&] {
      delivered = source_->DeliverWhile(&packet_, gap, [&](int count) {
        passing = true;
        return more(count);
      });
    });
    while (!passing) std::this_thread::yield();
    source_->Stop(0, nullptr);
    pass.join();
    return delivered;
  }
  bool DownstreamStopped() {
    // Read atomically, because the pass's thread asks while the test's thread is changing the
    // count in Stop.
    return __atomic_load_n(&component_->m_lRunCount, __ATOMIC_ACQUIRE) == 0;
  }
  std::vector<std::string> Errors() {
    std::vector<std::string> errors;
    // The log also receives the start and stop notifications, so only entries of the error type
    // are picked.
    for (const KLM_EVENT_LOG_ENTRY& entry : log_->entries)
      if (entry.lType == ELT_ERROR) errors.push_back(Utf8(entry.wcText));
    return errors;
  }

  Kr4ComPtr<IBaseComponent> sourceHolder_;
  CTestComponent* source_;
  CStreamPacket packet_;
};

TEST_F(PassAtTheStop, ItsPacketsReachTheComponentsDownstreamBeforeTheyStop) {
  SetLog();
  // Longer than the quarter second a stop once waited before it went downstream first.
  const int delivered =
      StopDuringAPass(std::chrono::milliseconds(100), [](int count) { return count < 6; });
  // Six packets 100 ms apart take about half a second. Stop has to wait that long, so the
  // component downstream is still running when the last one arrives and none is reported lost.
  EXPECT_EQ(delivered, 6);
  EXPECT_EQ(component_->packets, 6);
  EXPECT_TRUE(DownstreamStopped());
  EXPECT_EQ(Errors(), std::vector<std::string>());
}

TEST_F(PassAtTheStop, PastTheStopsDeadlineWhatComesAfterTheStopIsCountedLost) {
  SetLog();
  // Dates the stop back by all but 100 ms of kStopWait, so the deadline passes while the pass
  // still runs and Stop goes downstream without waiting for its end.
  const media_test::StopByHand stop(std::chrono::steady_clock::now() - media::kStopWait +
                                    std::chrono::milliseconds(100));
  // Three packets after the component downstream stopped; the count's limit is only a hang's.
  int afterTheStop = 0;
  const int delivered = StopDuringAPass(std::chrono::milliseconds(10), [&](int count) {
    // Asked before each delivery: three packets go out after the stop was seen, and the fourth
    // sighting ends the pass.
    if (DownstreamStopped()) ++afterTheStop;
    return afterTheStop <= 3 && count < 3000;
  });
  const int lost = delivered - component_->packets;
  // Not exactly 3, because the stop can also fall between the question and the delivery, and that
  // packet is lost as well.
  EXPECT_GE(lost, 3);
  // Each lost packet writes one error with the running total, so the last text names the full
  // number and there are as many errors as lost packets.
  EXPECT_EQ(Errors().back(), std::to_string(lost) + " packets that came after the stop are lost");
  EXPECT_EQ(Errors().size(), static_cast<size_t>(lost));
  // The producer is told, so that it ends a pass whose packets would all be lost.
  EXPECT_EQ(component_->Receive(0, &packet_), E_ABORT);
}

TEST_F(ComponentCore, ConnectionsAreRecordedOnBothSidesAndRemovedByDisconnectAll) {
  Kr4ComPtr<IBaseComponent> upHolder, downHolder;
  auto* up = MakeTestComponent(upHolder, "up");
  auto* down = MakeTestComponent(downHolder, "down");
  up->offeredFormatId = FID_VIDEO_KLM422;
  EXPECT_EQ(up->Connect(2, holder_.Get(), 0), S_OK);
  EXPECT_EQ(component_->receivedFormatId, FID_VIDEO_KLM422);  // asked for in OnNotifyConnect
  // From here the component's own connect hook fails, which Connect has to return to its caller.
  component_->connectResult = E_FAIL;
  EXPECT_EQ(component_->Connect(0, downHolder.Get(), 1), E_FAIL);
  EXPECT_EQ(down->m_InputConnections.GetCount(), 0);         // not told
  EXPECT_EQ(component_->m_OutputConnections.GetCount(), 1);  // but recorded
  component_->connectResult = S_OK;
  EXPECT_EQ(component_->Connect(0, downHolder.Get(), 1), S_OK);
  EXPECT_EQ(component_->Disconnect(9, downHolder.Get(), 9),
            S_OK);  // nothing to remove, still notified
  // Called on the middle component only; it must clear its own lists and also the entries that its
  // neighbours on both sides keep about it.
  EXPECT_EQ(component_->DisconnectAll(), S_OK);
  EXPECT_EQ(component_->m_InputConnections.GetCount(), 0);
  EXPECT_EQ(component_->m_OutputConnections.GetCount(), 0);
  EXPECT_EQ(up->m_OutputConnections.GetCount(), 0);
  EXPECT_EQ(down->m_InputConnections.GetCount(), 0);
}

// A component that declared its streams refuses a connection to any other, on
// either side, and neither side records it; one that declared none takes any.
TEST_F(ComponentCore, AConnectionToAStreamAComponentDoesNotHaveIsRefused) {
  Kr4ComPtr<IBaseComponent> upHolder, downHolder;
  auto* up = MakeTestComponent(upHolder, "up");
  auto* down = MakeTestComponent(downHolder, "down");
  // The first list holds the input streams and the second the outputs: up offers outputs 0 and 2,
  // down takes inputs 0 and 1 and offers output 0.
  up->DeclareStreams({}, {0, 2});
  down->DeclareStreams({0, 1}, {0});
  struct Case {
    // The first three cases fail on the output side and the next four on the input side, including
    // negative and very large numbers; only the last two name streams that both sides have.
    LONG output, input;
    HRESULT result;
  } const cases[] = {{1, 0, E_INVALIDARG},      {3, 1, E_INVALIDARG}, {-1, 0, E_INVALIDARG},
                     {0, 2, E_INVALIDARG},      {2, 7, E_INVALIDARG}, {0, -1, E_INVALIDARG},
                     {2, 100000, E_INVALIDARG}, {0, 0, S_OK},         {2, 1, S_OK}};
  // Counts the accepted connections. Both sides must show exactly this number after every case, so
  // a refusal that left a record on one side would be caught.
  int made = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(up->Connect(c.output, downHolder.Get(), c.input), c.result)
        << c.output << " to " << c.input;
    made += c.result == S_OK;
    EXPECT_EQ(up->m_OutputConnections.GetCount(), made) << c.output << " to " << c.input;
    EXPECT_EQ(down->m_InputConnections.GetCount(), made) << c.output << " to " << c.input;
  }
  EXPECT_EQ(down->Connect(0, holder_.Get(), 100000), S_OK);  // declared nothing: takes any
  EXPECT_EQ(up->Connect(2, holder_.Get(), 5), S_OK);
  // The connection from down to the fixture's component does not involve up, so down has to be
  // disconnected separately.
  EXPECT_EQ(up->DisconnectAll(), S_OK);
  EXPECT_EQ(down->DisconnectAll(), S_OK);
}

TEST_F(ComponentCore, SettingTheSameAdviserAgainKeepsIt) {
  Kr4ComPtr<IAdviser> adviserHolder;
  auto* adviser = Make<CTestAdviser>(adviserHolder);
  KLM_CONTROL_COMMAND command = SetCommand(CMD_SET_ADVISER, adviserHolder.Get());
  // The same object is set three times. A reference added each time without releasing the former
  // one would make the count 4 instead of 2.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(component_->Command(&command, 1), S_OK);
  EXPECT_EQ(adviser->References(), 2u);  // ours and the component's
  // A zero parameter takes the adviser away, and the component must give back its reference.
  command.llParameter = 0;
  component_->Command(&command, 1);
  EXPECT_EQ(adviser->References(), 1u);
}

TEST_F(ComponentCore, SenderIsNotifiedByTokenOrPointer) {
  CTestNotify notify;
  KLM_CONTROL_COMMAND start = TestCommand(CMD_START, u"All");
  // 77 and 78 differ on purpose: 77 is sent while there is no adviser and must not show up in any
  // record.
  start.hrReturnCode = 77;
  // Widened through ULONG to keep the high word clear; a signed conversion would give
  // 0xFFFFFFFFFF000005.
  start.llReturnParameter = static_cast<ULONG>(CTestAdviser::kToken);
  EXPECT_EQ(component_->Command(&start, 1), S_OK);  // no adviser: the token reaches nobody
  Kr4ComPtr<IAdviser> adviserHolder;
  auto* adviser = Make<CTestAdviser>(adviserHolder);
  KLM_CONTROL_COMMAND set = SetCommand(CMD_SET_ADVISER, adviserHolder.Get());
  component_->Command(&set, 1);
  KLM_CONTROL_COMMAND custom = TestCommand(CMD_CUSTOM + 3, u"All");
  custom.hrReturnCode = 78;
  custom.llReturnParameter = start.llReturnParameter;
  component_->Command(&custom, 1);
  // Converted to the interface pointer first, because the component gets only a number and has to
  // find an IBaseNotify at that address.
  custom.llReturnParameter = reinterpret_cast<LONGLONG>(static_cast<IBaseNotify*>(&notify));
  component_->Command(&custom, 1);
  // One entry each: the token went to the adviser alone and the pointer to the notify object
  // alone.
  EXPECT_EQ(adviser->advised, (std::vector<std::pair<LONG, LONG>>{{CTestAdviser::kToken, 78}}));
  EXPECT_EQ(notify.codes, std::vector<LONG>{78});
  KLM_CONTROL_COMMAND life = TestCommand(CMD_SET_LIFE_SUPPORT, u"All");
  EXPECT_EQ(component_->Command(&life, 1), S_OK);
}

TEST_F(ComponentCore, PostedCommandsBecomeCommandsOrAreRefused) {
  WF_CONTROL_COMMAND posted = {};
  posted.lControlCode = CMD_START;
  posted.lExecutionTime = 1500;
  // Bit 31 marks an absolute time and the rest is 20 ms, so the queued value is the mark plus
  // 200000.
  posted.lPeriodTime = static_cast<LONG>(0x80000000u | 20);
  posted.lReturnParameter = CTestAdviser::kToken;
  posted.bstrBranch = SysAllocString(u"All");
  ASSERT_EQ(component_->PostCommand(&posted), S_OK);
  // Taking the command out leaves the queue empty, which the checks below rely on.
  KLM_CONTROL_COMMAND queued = component_->m_PostedCommands.RemoveHead();
  EXPECT_EQ(queued.llExecutionTime, 15000000);
  EXPECT_EQ(queued.llPeriodTime, KLM_ABSOLUTE_TIME | 200000);
  EXPECT_EQ(queued.llReturnParameter, 0xFF000005ll);  // high word clear: still a token
  EXPECT_EQ(Utf8(queued.wcBrunch), "All");

  WF_CONTROL_COMMAND pointer = posted;
  // The top byte of 0x1000 is not 0xFF, so the value is neither zero nor a token and is refused as
  // a pointer.
  pointer.lReturnParameter = 0x1000;
  EXPECT_EQ(component_->PostCommand(&pointer), E_INVALIDARG);
  pointer = posted;
  pointer.lControlCode = CMD_SET_REFERENCE_CLOCK;
  pointer.lParameter = 0x2000;
  EXPECT_EQ(component_->PostCommand(&pointer), E_INVALIDARG);
  // A refused command must not leave anything in the queue.
  EXPECT_TRUE(component_->m_PostedCommands.IsEmpty());

  WF_CONTROL_COMMAND report = {};
  report.lControlCode = CMD_REPORT_STATE;
  // E_FAIL again serves as a start value that the executed command has to replace.
  report.hrReturnCode = E_FAIL;
  report.bstrBranch = SysAllocString(u"");
  // The queue is empty before this call, so the report is the only command run, and its results
  // are copied back into the caller's structure.
  EXPECT_EQ(component_->PostAndExecuteCommand(&report), S_OK);
  EXPECT_EQ(report.hrReturnCode, S_OK);
  EXPECT_EQ(report.lReturnParameter, BST_STOP);
  SysFreeString(report.bstrBranch);
  // The test still owns both branch strings after posting. The copy named pointer shares this one,
  // so it is freed once.
  SysFreeString(posted.bstrBranch);
}

}  // namespace
