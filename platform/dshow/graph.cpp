/*
 * Holds a list of counted filters and drives them as one unit, while collecting what they report
 * back. State changes and seeks take m_lock; the former walk the filters in an order worked out
 * from the pin connections, the latter in list order. Reports come in through Notify, which takes
 * m_eventLock alone, and go out through GetEvent and WaitForCompletion. Where both locks are held,
 * m_lock is taken first. Leaving the stopped state or setting a position recounts the renderers,
 * so completion is judged against the connections of that moment.
 */
#include "dshow/graph.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "dshow/base.h"
#include "dshow/capture.h"
#include "dshow/filter.h"

namespace {

// One queued notification; the parameters are kept exactly as the filter passed them.
struct Event {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

// The pins of a filter, each counted.
std::vector<IPin*> PinsOf(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  IEnumPins* pinEnum = nullptr;
  // A filter that cannot list its pins looks like one without pins, so callers need no error path
  // of their own.
  if (FAILED(filter->EnumPins(&pinEnum))) return pins;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pinEnum->Next(1, &pin, &fetched) == S_OK && fetched == 1) pins.push_back(pin);
  pinEnum->Release();
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* pin : pins) pin->Release();
  pins.clear();
}

// The filter owning the pin a pin is connected to, counted; or null.
IBaseFilter* PeerFilter(IPin* pin) {
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer))) return nullptr;
  PIN_INFO info{};
  HRESULT hr = peer->QueryPinInfo(&info);
  // The peer pin can go at once: info.pFilter carries its own reference, which passes to the
  // caller.
  peer->Release();
  return SUCCEEDED(hr) ? info.pFilter : nullptr;
}

// A pin whose QueryDirection fails without writing a value counts as an input, because that is the
// starting value.
PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  pin->QueryDirection(&direction);
  return direction;
}

// The graph owns one reference to each filter in m_filters and drops it only in RemoveFilter.
// Public methods call one another with m_lock held (Run calls Pause, and both call Stop), so that
// lock must allow the same thread to enter again.
class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public Kr4DispatchImpl<IMediaControl>,
                     public Kr4DispatchImpl<IMediaEvent>,
                     public IMediaEventSink,
                     public IMediaSeeking,
                     public IAMGraphStreams {
 public:
  CFilterGraph() : CUnknown("filter graph", nullptr), m_completion(TRUE), m_eventReady(TRUE) {}
  // Filters are stopped before their pins are taken apart. RemoveFilter shortens the list by one
  // each round, which ends the loop.
  ~CFilterGraph() override {
    Stop();
    while (!m_filters.empty()) RemoveFilter(m_filters.back());
  }
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // IFilterGraph is a base of IGraphBuilder, so one pointer serves both IIDs.
    if (iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
      return GetInterface(static_cast<IGraphBuilder*>(this), object);
    // IDispatch is inherited twice, through IMediaControl and IMediaEvent. Queries for it are
    // answered with the IMediaControl side, which also fixes whose methods a late-bound caller
    // reaches.
    if (iid == IID_IMediaControl || iid == IID_IDispatch)
      return GetInterface(static_cast<IMediaControl*>(this), object);
    if (iid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), object);
    if (iid == IID_IMediaEventSink)
      return GetInterface(static_cast<IMediaEventSink*>(this), object);
    if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    if (iid == IID_IAMGraphStreams)
      return GetInterface(static_cast<IAMGraphStreams*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // IAMGraphStreams: the graph applies no stream offsets and no latency of its own.
  STDMETHODIMP FindUpstreamInterface(IPin* pin, REFIID iid, void** object, DWORD flags) override {
    if (!pin || !object) return E_POINTER;
    *object = nullptr;
    CAutoLock lock(&m_lock);
    // Zero flags would match none of the tests in FindUpstream, so a nonzero default takes their
    // place.
    return FindUpstream(pin, iid, object, flags ? flags : 7);
  }
  STDMETHODIMP SyncUsingStreamOffset(BOOL) override { return S_OK; }
  STDMETHODIMP SetMaxGraphLatency(REFERENCE_TIME) override { return S_OK; }

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (!filter) return E_POINTER;
    CAutoLock lock(&m_lock);
    // Duplicates are found by pointer, not by name: two filters may share a name, but one filter
    // cannot be listed twice. RemoveFilter and the destructor depend on that.
    if (std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end())
      return VFW_E_DUPLICATE_NAME;
    // Joining comes before AddRef and push_back, so a filter that refuses leaves nothing to undo.
    HRESULT hr = filter->JoinFilterGraph(this, name ? name : u"");
    if (FAILED(hr)) return hr;
    filter->AddRef();
    m_filters.push_back(filter);
    return S_OK;
  }

  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override {
    CAutoLock lock(&m_lock);
    auto found = std::find(m_filters.begin(), m_filters.end(), filter);
    if (found == m_filters.end()) return VFW_E_NOT_FOUND;
    // The pins are collected before disconnecting, so the enumerator is already gone when
    // connections change. Both ends are broken, leaving no neighbour attached to a filter that has
    // left.
    std::vector<IPin*> pins = PinsOf(filter);
    for (IPin* pin : pins) Disconnect(pin);
    ReleaseAll(pins);
    m_filters.erase(found);
    // The filter is told to leave while the graph's reference still keeps it alive; the Release
    // after it may destroy it.
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
    return S_OK;
  }

  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }

  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    if (!name || !filter) return E_POINTER;
    *filter = nullptr;
    CAutoLock lock(&m_lock);
    for (IBaseFilter* candidate : m_filters) {
      FILTER_INFO info{};
      candidate->QueryFilterInfo(&info);
      // QueryFilterInfo hands out a counted graph pointer. Without this release, every lookup by
      // name would leave references behind and the graph would never be destroyed.
      if (info.pGraph) info.pGraph->Release();
      // The comparison is exact, including case, and the filter added first wins when names are
      // equal.
      if (std::u16string_view(info.achName) == std::u16string_view(name)) {
        *filter = candidate;
        candidate->AddRef();
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }

  STDMETHODIMP ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    if (!out || !in) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    return out->Connect(in, type);
  }

  // Breaks the pin's connection and makes it again, so both ends agree a type anew.
  STDMETHODIMP Reconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer))) return VFW_E_NOT_CONNECTED;
    // Connect has to start from the output pin, whichever end the caller passed. If pin is an
    // input, out becomes peer and in becomes pin.
    IPin* out = DirectionOf(pin) == PINDIR_OUTPUT ? pin : peer;
    IPin* in = out == pin ? peer : pin;
    out->Disconnect();
    in->Disconnect();
    HRESULT hr = out->Connect(in, nullptr);
    // The reference from ConnectedTo is held until here, because the peer is still used after both
    // ends have let go of each other.
    peer->Release();
    return hr;
  }

  STDMETHODIMP Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    IPin* peer = nullptr;
    // An unconnected pin gives S_FALSE, which passes SUCCEEDED, so disconnecting twice does no
    // harm.
    if (FAILED(pin->ConnectedTo(&peer))) return S_FALSE;
    HRESULT hr = pin->Disconnect();
    // The far end is released only if the near end agreed; otherwise the near end's failure is
    // returned.
    if (SUCCEEDED(hr)) hr = peer->Disconnect();
    peer->Release();
    return hr;
  }

  STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }

  // IGraphBuilder: only direct connections.
  STDMETHODIMP Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }
  STDMETHODIMP Render(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

  // IMediaControl
  STDMETHODIMP Run() override {
    CAutoLock lock(&m_lock);
    if (m_state == State_Running) return S_OK;
    // Filters go from stopped to running by way of paused. Starting from paused skips this step,
    // so the completion count of the earlier Pause stays valid.
    if (m_state == State_Stopped) {
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    // One start for every stream of the graph: the steady clock's time, in 100 ns units.
    const REFERENCE_TIME start =
        std::chrono::duration_cast<std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10000000>>>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The start time is captured once and handed to each filter unchanged. A clock reading of 2.5
    // s becomes 25,000,000. Reading the clock per filter would give the streams slightly different
    // origins.
    HRESULT hr = Each([start](IBaseFilter* filter) { return filter->Run(start); });
    if (FAILED(hr)) {
      // Some filters may already be running when a later one fails, so the whole graph is brought
      // back to stopped.
      Stop();
      return hr;
    }
    m_state = State_Running;
    return S_OK;
  }

  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_lock);
    // Only a start from stopped clears the completion state. Pausing a running graph keeps it, so
    // renderers that have already finished still count.
    if (m_state == State_Stopped) ResetCompletion();
    HRESULT hr = Each([](IBaseFilter* filter) { return filter->Pause(); });
    if (FAILED(hr)) {
      Stop();
      return hr;
    }
    m_state = State_Paused;
    return S_OK;
  }

  // Every filter is stopped, also after one fails.
  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_lock);
    // Results are ignored so that each filter gets its Stop call. The list holds borrowed
    // pointers, which stay valid because m_lock keeps RemoveFilter out.
    for (IBaseFilter* filter : DownstreamFirst()) filter->Stop();
    m_state = State_Stopped;
    return S_OK;
  }

  // Answers at once with the state the graph last reached; the timeout is not used.
  STDMETHODIMP GetState(LONG, OAFilterState* state) override {
    if (!state) return E_POINTER;
    *state = m_state;
    return S_OK;
  }
  STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP StopWhenReady() override { return Stop(); }

  // IMediaEvent
  STDMETHODIMP GetEventHandle(OAEVENT* event) override {
    if (!event) return E_POINTER;
    *event = static_cast<OAEVENT>(static_cast<HANDLE>(m_eventReady));
    return S_OK;
  }

  STDMETHODIMP GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override {
    if (!code || !param1 || !param2) return E_POINTER;
    // The wait happens outside m_eventLock, since Notify needs that lock to queue anything. A
    // timeout of -1 turns into the largest DWORD, which Windows waits treat as endless.
    if (!m_eventReady.Wait(static_cast<DWORD>(timeout))) return E_ABORT;
    CAutoLock lock(&m_eventLock);
    // Another thread may have taken the last event between the wait and the lock.
    if (m_events.empty()) return E_ABORT;
    Event event = m_events.front();
    m_events.pop_front();
    // The event is reset under the same lock that Queue runs under, so a notification arriving now
    // cannot have its signal wiped out.
    if (m_events.empty()) m_eventReady.Reset();
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
  }

  // S_OK with EC_COMPLETE; the filter's failure code (else E_FAIL) with EC_ERRORABORT;
  // E_ABORT when the time runs out; VFW_E_WRONG_STATE when the graph is stopped.
  STDMETHODIMP WaitForCompletion(LONG timeout, LONG* code) override {
    if (!code) return E_POINTER;
    *code = 0;
    if (m_state == State_Stopped) return VFW_E_WRONG_STATE;
    // Waiting does not consume the signal: m_completion stays set until ResetCompletion, so later
    // calls return the same outcome at once.
    if (!m_completion.Wait(static_cast<DWORD>(timeout))) return E_ABORT;
    CAutoLock lock(&m_eventLock);
    *code = m_completionCode;
    if (m_completionCode == EC_COMPLETE) return S_OK;
    // EC_USERABORT with a parameter of 0 ends up here with a result that is no failure, and so
    // gives E_FAIL.
    return FAILED(m_completionResult) ? m_completionResult : E_FAIL;
  }

  STDMETHODIMP CancelDefaultHandling(LONG) override { return S_OK; }
  STDMETHODIMP RestoreDefaultHandling(LONG) override { return S_OK; }
  STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

  // IMediaEventSink: renderers' EC_COMPLETE are counted into one.
  STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    // Filters may report from their own threads while another thread holds m_lock inside Stop.
    // Taking m_lock here could make the two wait for each other.
    CAutoLock lock(&m_eventLock);
    if (code == EC_COMPLETE) {
      // With two renderers the first report gives 1 < 2 and is swallowed; the second gives 2 < 2,
      // which is false, and completes the graph. With no renderers counted, the first report
      // completes it.
      if (++m_completed < m_renderers) return S_OK;
      Complete(EC_COMPLETE, S_OK);
      Queue({EC_COMPLETE, S_OK, 0});
      return S_OK;
    }
    // For these codes param1 carries the HRESULT that WaitForCompletion later returns. Unlike
    // EC_COMPLETE, one such report is enough.
    if (code == EC_ERRORABORT || code == EC_USERABORT) Complete(code, static_cast<HRESULT>(param1));
    Queue({code, param1, param2});
    return S_OK;
  }

  // IMediaSeeking: passed to every filter that seeks; the first answer counts.
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override {
    return Seek([&](IMediaSeeking* s) { return s->GetCapabilities(capabilities); });
  }
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override {
    return Seek([&](IMediaSeeking* s) { return s->CheckCapabilities(capabilities); });
  }
  STDMETHODIMP IsFormatSupported(const GUID* format) override {
    return Seek([&](IMediaSeeking* s) { return s->IsFormatSupported(format); });
  }
  STDMETHODIMP QueryPreferredFormat(GUID* format) override {
    return Seek([&](IMediaSeeking* s) { return s->QueryPreferredFormat(format); });
  }
  STDMETHODIMP GetTimeFormat(GUID* format) override {
    return Seek([&](IMediaSeeking* s) { return s->GetTimeFormat(format); });
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override {
    return Seek([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(format); });
  }
  STDMETHODIMP SetTimeFormat(const GUID* format) override {
    return Seek([&](IMediaSeeking* s) { return s->SetTimeFormat(format); });
  }
  STDMETHODIMP GetDuration(LONGLONG* duration) override {
    return Seek([&](IMediaSeeking* s) { return s->GetDuration(duration); });
  }
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override {
    return Seek([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override {
    return Seek([&](IMediaSeeking* s) { return s->GetCurrentPosition(current); });
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override {
    return Seek([&](IMediaSeeking* s) {
      return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    });
  }
  // A new position starts a new run towards completion.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                            DWORD stopFlags) override {
    CAutoLock lock(&m_lock);
    // Counted afresh before the seek: a running source may reach its new end before
    // the seek call returns, and that end must count.
    ResetCompletion();
    return SeekEvery(
        [&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
  }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    return Seek([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
  }
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    return Seek([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
  }
  STDMETHODIMP SetRate(double rate) override {
    return Seek([&](IMediaSeeking* s) { return s->SetRate(rate); });
  }
  STDMETHODIMP GetRate(double* rate) override {
    return Seek([&](IMediaSeeking* s) { return s->GetRate(rate); });
  }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
    return Seek([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
  }

 private:
  // The pin itself, then (an input pin) the output pin feeding it, that pin's filter and
  // the filter's input pins with what feeds them, as the flags allow.
  HRESULT FindUpstream(IPin* pin, REFIID iid, void** object, DWORD flags) {
    PIN_DIRECTION direction = DirectionOf(pin);
    DWORD pinFlag =
        direction == PINDIR_INPUT ? AM_INTF_SEARCH_INPUT_PIN : AM_INTF_SEARCH_OUTPUT_PIN;
    // A pin is asked only if the flag for its direction is set; the walk goes on past it either
    // way.
    if ((flags & pinFlag) && SUCCEEDED(pin->QueryInterface(iid, object))) return S_OK;
    if (direction == PINDIR_INPUT) {
      IPin* peer = nullptr;
      // An unconnected input ends this branch of the search.
      if (FAILED(pin->ConnectedTo(&peer))) return E_NOINTERFACE;
      HRESULT hr = FindUpstream(peer, iid, object, flags);
      peer->Release();
      return hr;
    }
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return E_NOINTERFACE;
    HRESULT hr = E_NOINTERFACE;
    if (flags & AM_INTF_SEARCH_FILTER) hr = info.pFilter->QueryInterface(iid, object);
    std::vector<IPin*> pins = PinsOf(info.pFilter);
    // After the first success the remaining pins are skipped, so a found interface is not
    // overwritten by a second one whose reference would then be lost.
    for (IPin* input : pins)
      if (FAILED(hr) && DirectionOf(input) == PINDIR_INPUT)
        hr = FindUpstream(input, iid, object, flags);
    ReleaseAll(pins);
    info.pFilter->Release();
    return SUCCEEDED(hr) ? S_OK : E_NOINTERFACE;
  }

  // Filters ordered so that each comes after every filter downstream of it.
  std::vector<IBaseFilter*> DownstreamFirst() {
    // Each pass moves over the filters whose downstream neighbours are already placed. With
    // source, transform and renderer added in that order, the first pass places only the renderer,
    // the second the transform and the third the source.
    std::vector<IBaseFilter*> ordered, pending(m_filters);
    while (!pending.empty()) {
      size_t before = pending.size();
      for (auto it = pending.begin(); it != pending.end();) {
        if (AllDownstreamIn(*it, ordered, pending)) {
          ordered.push_back(*it);
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
      // A cycle: take the rest as they are.
      if (pending.size() == before) {
        ordered.insert(ordered.end(), pending.begin(), pending.end());
        break;
      }
    }
    return ordered;
  }

  static bool AllDownstreamIn(IBaseFilter* filter, const std::vector<IBaseFilter*>& ordered,
                              const std::vector<IBaseFilter*>& pending) {
    std::vector<IPin*> pins = PinsOf(filter);
    bool ready = true;
    for (IPin* pin : pins) {
      if (DirectionOf(pin) != PINDIR_OUTPUT) continue;
      IBaseFilter* next = PeerFilter(pin);
      if (!next) continue;
      // Only neighbours still pending hold a filter back. A filter connected to itself, or to one
      // outside this graph, would otherwise never become ready.
      bool waiting = next != filter &&
                     std::find(pending.begin(), pending.end(), next) != pending.end() &&
                     std::find(ordered.begin(), ordered.end(), next) == ordered.end();
      // The pointer was needed only for comparing addresses, so its reference can go before the
      // verdict is used.
      next->Release();
      if (waiting) ready = false;
    }
    ReleaseAll(pins);
    return ready;
  }

  // Stops at the first failure and leaves earlier filters in their new state; Run and Pause undo
  // that by calling Stop.
  template <class Step>
  HRESULT Each(Step step) {
    for (IBaseFilter* filter : DownstreamFirst()) {
      HRESULT hr = step(filter);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Calls each filter that offers IMediaSeeking, in the order added. A success replaces the result
  // so far, while a failure is kept only as long as the result is still E_NOTIMPL. Answers of
  // E_FAIL then S_OK give S_OK, and S_OK then E_FAIL also give S_OK. With no seeking filter the
  // result is E_NOTIMPL.
  template <class Call>
  HRESULT Seek(Call call) {
    CAutoLock lock(&m_lock);
    HRESULT result = E_NOTIMPL;
    for (IBaseFilter* filter : m_filters) {
      IMediaSeeking* seeking = nullptr;
      if (FAILED(filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
        continue;
      HRESULT hr = call(seeking);
      seeking->Release();
      if (SUCCEEDED(hr) || result == E_NOTIMPL) result = hr;
    }
    return result;
  }

  // A change of position that one filter failed has failed, whatever the others
  // answered: a source whose pins each forward the same seek acts on one of them and
  // lets the others succeed without doing anything. A filter that cannot seek at all
  // (E_NOTIMPL) does not count.
  template <class Call>
  HRESULT SeekEvery(Call call) {
    // Remembers the first real failure, which Seek alone would hide behind a success. Answers of
    // E_NOTIMPL, S_OK and E_FAIL make Seek return S_OK, but this returns E_FAIL.
    HRESULT failure = S_OK;
    const HRESULT result = Seek([&](IMediaSeeking* seeking) {
      const HRESULT hr = call(seeking);
      if (FAILED(hr) && hr != E_NOTIMPL && SUCCEEDED(failure)) failure = hr;
      return hr;
    });
    return FAILED(failure) ? failure : result;
  }

  // Judged by connections, not by kind: a transform whose outputs are all unconnected counts too.
  // A filter with no connections at all does not.
  static bool IsRenderer(IBaseFilter* filter) {
    std::vector<IPin*> pins = PinsOf(filter);
    bool input = false, output = false;
    for (IPin* pin : pins) {
      IBaseFilter* peer = PeerFilter(pin);
      if (!peer) continue;
      peer->Release();
      (DirectionOf(pin) == PINDIR_OUTPUT ? output : input) = true;
    }
    ReleaseAll(pins);
    return input && !output;
  }

  // The caller holds m_lock, which keeps the list steady. Renderers are counted before m_eventLock
  // is taken, so no filter is called under the lock that Notify needs. Events already queued are
  // kept.
  void ResetCompletion() {
    LONG renderers = 0;
    for (IBaseFilter* filter : m_filters) renderers += IsRenderer(filter) ? 1 : 0;
    CAutoLock lock(&m_eventLock);
    m_renderers = renderers;
    m_completed = 0;
    m_completionCode = 0;
    m_completionResult = S_OK;
    m_completion.Reset();
  }

  void Complete(LONG code, HRESULT result) {
    // The first outcome stands until the next reset: an error abort is not turned into success by
    // a later EC_COMPLETE. The caller holds m_eventLock.
    if (m_completionCode) return;
    m_completionCode = code;
    m_completionResult = result;
    m_completion.Set();
  }

  // Needs m_eventLock held, so the queue and its signal change together.
  void Queue(Event event) {
    m_events.push_back(event);
    m_eventReady.Set();
  }

  CCritSec m_lock;
  // Guards the event queue and the completion fields. Nothing that holds it calls into a filter or
  // takes m_lock.
  CCritSec m_eventLock;
  std::vector<IBaseFilter*> m_filters;  // counted
  FILTER_STATE m_state = State_Stopped;
  // Signalled once a run has an outcome; only ResetCompletion clears it.
  CAMEvent m_completion;
  CAMEvent m_eventReady;
  std::deque<Event> m_events;
  LONG m_renderers = 0;
  LONG m_completed = 0;
  // 0 means no outcome yet; WaitForCompletion and Complete both build on that.
  LONG m_completionCode = 0;
  HRESULT m_completionResult = S_OK;
};

}  // namespace

HRESULT Kr4CreateFilterGraph(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* graph = new (std::nothrow) CFilterGraph();
  if (!graph) return E_OUTOFMEMORY;
  // The temporary reference keeps the graph alive during the query. If iid is unknown, the release
  // below destroys the graph; on success the caller's reference remains.
  graph->NonDelegatingAddRef();
  HRESULT hr = graph->NonDelegatingQueryInterface(iid, object);
  graph->NonDelegatingRelease();
  return hr;
}
