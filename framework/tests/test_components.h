// Components and host stand-ins for tests and benchmarks of the framework.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/object.h"
#include "com/ptr.h"
#include "framework/base_component_impl.h"

// What a chain of test components did, in order ("sink:start", "filter:packet 7"...).
class TestJournal {
 public:
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A component that notes its hooks and, as a pass-through, delivers every packet
// it receives on its output stream 0.
class CTestComponent : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTestComponent)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  HRESULT OnStart() override { return Hook("start", startResult); }
  HRESULT OnStop() override { return Hook("stop", stopResult); }
  HRESULT OnPause() override { return Hook("pause", S_OK); }
  HRESULT OnResume() override { return Hook("resume", S_OK); }
  HRESULT OnConnect(LONG, IBaseComponent*, LONG) override { return connectResult; }
  HRESULT OnNotifyConnect(LONG input, IBaseComponent* upstream, LONG output) override {
    KLM_CONNECTION connection = {output, Self(), input};
    IStreamPacket* format = nullptr;
    if (upstream && upstream->QueryOutputFormat(&connection, &format) == S_OK && format) {
      format->get_FormatID(&receivedFormatId);
      format->Release();
    }
    return S_OK;
  }
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION*, IStreamPacket** ppFormatPacket) override;
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override {
    LONGLONG start = 0;
    packet->get_Time(&start, nullptr);
    ++packets;
    if (journal && notePackets) journal->Note(name + ":packet " + std::to_string(start));
    if (!passThrough) return processResult;
    packet->put_OriginalStreamId(0);
    Deliver(packet);
    return processResult;
  }
  HRESULT ExecuteCustomCommand(KLM_CONTROL_COMMAND* command) override {
    return Hook("custom " + std::to_string(command->lControlCode), S_OK);
  }

  // Delivers as a source thread does: holding the component's own mutexes.
  HRESULT DeliverLocked(IStreamPacket* packet) {
    CBothMutexes lock(*this);
    return Deliver(packet);
  }

  // A pass as a source thread makes one: it holds the mutexes while it delivers a
  // packet every `gap` for as long as `more(delivered so far)` says; returns how many.
  template <class More>
  int DeliverWhile(IStreamPacket* packet, std::chrono::milliseconds gap, More more) {
    CBothMutexes lock(*this);
    int delivered = 0;
    for (; more(delivered); ++delivered) {
      Deliver(packet);
      std::this_thread::sleep_for(gap);
    }
    return delivered;
  }

  using IBaseComponentImpl::DeclareStreams;
  using IBaseComponentImpl::m_InputConnections;
  using IBaseComponentImpl::m_lPaused;
  using IBaseComponentImpl::m_lRunCount;
  using IBaseComponentImpl::m_OutputConnections;
  using IBaseComponentImpl::m_pAdviser;
  using IBaseComponentImpl::m_pEventLog;
  using IBaseComponentImpl::m_PostedCommands;
  using IBaseComponentImpl::m_pReferenceClock;
  using IBaseComponentImpl::m_ScheduledCommands;

  std::string name = "component";
  TestJournal* journal = nullptr;
  bool passThrough = false;
  bool notePackets = true;
  LONG offeredFormatId = 0;  // a format packet with this id answers QueryOutputFormat
  LONG receivedFormatId = 0;
  LONG packets = 0;
  HRESULT startResult = S_OK, stopResult = S_OK, connectResult = S_OK, processResult = S_OK;

 private:
  HRESULT Hook(const std::string& what, HRESULT result) {
    if (journal) journal->Note(name + ":" + what);
    return result;
  }
};

// An adviser's subscriber that keeps the codes it is given.
class CTestSubscriber : public Kr4ComObjectRoot, public IBaseSubscriber {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTestSubscriber)
  KR4_INTERFACE_ENTRY(IBaseSubscriber)
  KR4_END_INTERFACE_MAP()
  STDMETHODIMP Notify(LONG code) override {
    codes.push_back(code);
    return S_OK;
  }
  std::vector<LONG> codes;
};

// Makes a test component; the pointer holds the reference.
CTestComponent* MakeTestComponent(Kr4ComPtr<IBaseComponent>& holder, const std::string& name,
                                  TestJournal* journal = nullptr);

// A BSTR for one call.
class TestBstr {
 public:
  explicit TestBstr(const char16_t* text);
  ~TestBstr();
  TestBstr(const TestBstr&) = delete;
  TestBstr& operator=(const TestBstr&) = delete;
  operator BSTR() const { return text_; }

 private:
  BSTR text_;
};

// A command record for a branch.
KLM_CONTROL_COMMAND TestCommand(LONG code, const char16_t* branch, LONGLONG time = 0);
