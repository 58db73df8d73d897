// Start, pause, resume and stop by branch, at once or at a time on the clock.
// A component starts after the components downstream of it and stops before them.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "framework/base_component_impl.h"
#include "media_files/stop_deadline.h"

namespace {

// A timed call without a branch concerns every component, as the untimed one does.
constexpr WCHAR kEveryBranch[] = u"All";
// How long an untimed stop waits for a pass that holds the mutexes: until the
// stop's deadline, so that what the pass still delivers reaches components that
// still run. A stop nobody decided keeps the same wait from its call.
DWORD PassWaitMs() {
  using namespace std::chrono;
  const media::Deadline now = steady_clock::now();
  const media::Deadline deadline = media::StopDeadlineFrom(now);
  return static_cast<DWORD>(
      std::max<milliseconds::rep>(0, duration_cast<milliseconds>(deadline - now).count()));
}

}  // namespace

HRESULT IBaseComponentImpl::ScheduleStateChange(LONG code, LONGLONG time, BSTR branch) {
  KLM_CONTROL_COMMAND command = {};
  command.lControlCode = code;
  command.llExecutionTime = time;
  std::u16string_view name = branch ? branch : kEveryBranch;
  std::memcpy(command.wcBrunch, name.data(), std::min<size_t>(name.size(), 127) * sizeof(WCHAR));
  ScheduleCommand(&command);
  return S_FALSE;
}

HRESULT IBaseComponentImpl::ForwardDownstream(
    HRESULT (STDMETHODCALLTYPE IBaseComponent::*operation)(LONGLONG, BSTR), LONGLONG time,
    BSTR branch) {
  HRESULT first = S_OK;
  for (POSITION position = m_OutputConnections.GetHeadPosition(); position;) {
    IBaseComponent* downstream = m_OutputConnections.GetNext(position).pComponent;
    const HRESULT result = downstream ? (downstream->*operation)(time, branch) : S_OK;
    if (FAILED(result) && SUCCEEDED(first)) first = result;
  }
  return first;
}

STDMETHODIMP IBaseComponentImpl::Start(LONGLONG llTime, BSTR bstrBrunch) {
  CBothMutexes lock(*this);
  if (bstrBrunch && !Concerns(bstrBrunch)) return S_FALSE;
  if (llTime && m_pReferenceClock) return ScheduleStateChange(CMD_START, llTime, bstrBrunch);
  // A chain that does not start fails its source's Start, and the event log
  // names the component that failed (a warning with the failure's code: the
  // component may have logged the error itself).
  const HRESULT downstream = ForwardDownstream(&IBaseComponent::Start, llTime, bstrBrunch);
  LONG previous = RunCount();
  if (previous == 0) m_lLostAfterStop = -1;
  SetRunCount(previous + 1);
  HRESULT result = previous == 0 ? OnStart() : S_FALSE;
  if (FAILED(result)) LogEvent(u"Start failed", ELT_WARNING, ELP_HIGH, result, 0);
  LogEvent(u"Start", ELT_WEFTLINE_NOTIFICATION_EVENT, ELP_NORMAL, WFE_COMMAND_START, 0);
  return FAILED(downstream) && SUCCEEDED(result) ? downstream : result;
}

STDMETHODIMP IBaseComponentImpl::Pause(LONGLONG llTime, BSTR bstrBrunch) {
  CBothMutexes lock(*this);
  if (bstrBrunch && !Concerns(bstrBrunch)) return S_FALSE;
  if (llTime && m_pReferenceClock) return ScheduleStateChange(CMD_PAUSE, llTime, bstrBrunch);
  HRESULT result = S_FALSE;
  if (!Paused()) {
    SetPaused(1);
    result = OnPause();
  }
  ForwardDownstream(&IBaseComponent::Pause, llTime, bstrBrunch);
  LogEvent(u"Pause", ELT_WEFTLINE_NOTIFICATION_EVENT, ELP_NORMAL, WFE_COMMAND_PAUSE, 0);
  return result;
}

STDMETHODIMP IBaseComponentImpl::Resume(LONGLONG llTime, BSTR bstrBrunch) {
  CBothMutexes lock(*this);
  if (bstrBrunch && !Concerns(bstrBrunch)) return S_FALSE;
  if (llTime && m_pReferenceClock) return ScheduleStateChange(CMD_RESUME, llTime, bstrBrunch);
  ForwardDownstream(&IBaseComponent::Resume, llTime, bstrBrunch);
  HRESULT result = S_FALSE;
  if (Paused()) {
    result = OnResume();  // the flag still reads set while the hook runs
    SetPaused(0);
  }
  LogEvent(u"Resume", ELT_WEFTLINE_NOTIFICATION_EVENT, ELP_NORMAL, WFE_COMMAND_RESUME, 0);
  return result;
}

STDMETHODIMP IBaseComponentImpl::Stop(LONGLONG llTime, BSTR bstrBrunch) {
  const bool waitFirst = (!llTime || !m_pReferenceClock) && RunCount() != 0;
  // Past the deadline the stop goes downstream first, so the chain still ends in time; what
  // the pass delivers after that is counted lost where it arrives.
  const bool held = waitFirst && m_Mutex1.Wait(PassWaitMs());
  const bool forwarded = waitFirst && !held && (!bstrBrunch || Concerns(bstrBrunch));
  if (forwarded) ForwardDownstream(&IBaseComponent::Stop, llTime, bstrBrunch);
  CBothMutexes lock(*this);
  if (held) m_Mutex1.Unlock();  // the lock holds it as well
  if (bstrBrunch && !Concerns(bstrBrunch)) return S_FALSE;
  if (llTime && m_pReferenceClock) return ScheduleStateChange(CMD_STOP, llTime, bstrBrunch);
  HRESULT result = S_FALSE;
  LONG count = RunCount();
  if (count > 1) {
    SetRunCount(count - 1);
  } else if (count == 1) {
    SetPaused(0);
    result = OnStop();  // the count still reads 1 while the hook runs
    m_lLostAfterStop = 0;
    SetRunCount(0);
  }
  if (!forwarded) ForwardDownstream(&IBaseComponent::Stop, llTime, bstrBrunch);
  LogEvent(u"Stop", ELT_WEFTLINE_NOTIFICATION_EVENT, ELP_NORMAL, WFE_COMMAND_STOP, 0);
  return result;
}
