// Command lists: execution, scheduling on the reference clock, repeats and the
// sender's notification.
#include <string_view>
#include <utility>

#include "com/bstr.h"
#include "framework/base_component_impl.h"
#include "framework/host_interfaces.h"

namespace {

// Adviser tokens: the high 32 bits clear and 0xFF in the top byte of the low word.
bool IsTokenForm(LONGLONG value) {
  // 0x00000000FF000012 passes: its high half is 0 and bits 24 to 31 are 0xFF. 0x00000000FE000012
  // fails on the second test, and NotifySender then takes it for a pointer. The casts to unsigned
  // keep the shifts from copying a sign bit.
  return (static_cast<ULONGLONG>(value) >> 32) == 0 &&
         ((static_cast<ULONGLONG>(value) >> 24) & 0xFF) == 0xFF;
}

// Holds a BSTR copy of a command's plain WCHAR branch name for the length of one call. As a
// temporary argument it is freed at the end of the full expression, so the pointer must not be
// used after that.
class CBranchString {
 public:
  explicit CBranchString(const WCHAR* text) : text_(SysAllocString(text)) {}
  ~CBranchString() { SysFreeString(text_); }
  operator BSTR() const { return text_; }

 private:
  BSTR text_;
};

}  // namespace

STDMETHODIMP IBaseComponentImpl::Command(KLM_CONTROL_COMMAND* plCommandList,
                                         LONG lCommandListSize) {
  if (!plCommandList || lCommandListSize <= 0) return S_FALSE;
  // A state query is answered before the lock, so it does not wait here for the mutexes. Only the
  // first record is looked at, and the rest of such a list is ignored.
  if (plCommandList[0].lControlCode == CMD_REPORT_STATE) return ExecuteCommand(&plCommandList[0]);
  CBothMutexes lock(*this);
  // Ends as the result of the last command executed at once. It stays S_FALSE if no command
  // concerns this component or if all were scheduled.
  HRESULT result = S_FALSE;
  for (LONG i = 0; i < lCommandListSize; ++i) {
    KLM_CONTROL_COMMAND* command = &plCommandList[i];
    if (!Concerns(command->wcBrunch)) continue;
    // Without a clock nothing could wake the component later, so timed commands are executed at
    // once too.
    if (command->llExecutionTime == 0 || !m_pReferenceClock) result = ExecuteCommand(command);
    else ScheduleCommand(command);
  }
  // State changes executed above may have put repeats into m_RepeatedCommands; they get their
  // times only now, after the whole list has been handled.
  ScheduleRepeatedCommands();
  return result;
}

HRESULT IBaseComponentImpl::ExecuteCommand(KLM_CONTROL_COMMAND* pCommand) {
  if (!pCommand) return E_POINTER;
  if (pCommand->lControlCode == CMD_REPORT_STATE) return ReportState(pCommand);
  // Command already holds this lock when it calls here, so the same thread takes it a second time.
  CBothMutexes lock(*this);
  switch (pCommand->lControlCode) {
    case CMD_START:
    case CMD_STOP:
    case CMD_PAUSE:
    case CMD_RESUME:
      return ExecuteStateChange(pCommand);
    case CMD_SET_REFERENCE_CLOCK:
    case CMD_SET_ADVISER:
      return SetClockOrAdviser(pCommand);
    case CMD_SET_EVENT_LOG:
      SetEventLog(pCommand->llParameter);
      return S_OK;
    case CMD_SET_LIFE_SUPPORT:
      return S_OK;  // no life-support object here; not passed on
    case CMD_NOTIFY_TIME:
      // llParameter is the current time. The due commands run first, because running them can
      // queue the repeats that the next call schedules.
      ExecuteDueCommands(pCommand->llParameter);
      ScheduleRepeatedCommands();
      return S_OK;
    case CMD_CANCEL_ALL:
      CancelScheduled(*pCommand);
      return S_OK;
    default: {
      HRESULT result = ExecuteCustomCommand(pCommand);
      NotifySender(*pCommand, false);
      return result;
    }
  }
}

HRESULT IBaseComponentImpl::ReportState(KLM_CONTROL_COMMAND* command) {
  std::u16string_view own = m_wcBrunch;
  if (own == command->wcBrunch) {
    command->hrReturnCode = S_OK;
    // A run count of 0 reports a stop whatever Paused says.
    command->llReturnParameter = RunCount() == 0 ? BST_STOP : Paused() ? BST_PAUSE : BST_RUN;
    return S_OK;
  }
  // Only a component whose own branch is "All" passes the query on. The first downstream component
  // that answers S_OK has filled in the record, and the search ends there.
  if (own != u"All") return S_FALSE;
  for (POSITION position = m_OutputConnections.GetHeadPosition(); position;) {
    IBaseComponent* downstream = m_OutputConnections.GetNext(position).pComponent;
    if (downstream && downstream->Command(command, 1) == S_OK) return S_OK;
  }
  return S_FALSE;
}

HRESULT IBaseComponentImpl::ExecuteStateChange(KLM_CONTROL_COMMAND* command) {
  CBranchString branch(command->wcBrunch);
  LONGLONG time = command->llExecutionTime;
  HRESULT result;
  switch (command->lControlCode) {
    case CMD_START:
      result = Self()->Start(time, branch);
      break;
    case CMD_STOP:
      result = Self()->Stop(time, branch);
      break;
    case CMD_PAUSE:
      result = Self()->Pause(time, branch);
      break;
    // Only CMD_RESUME gets here, since ExecuteCommand sends just the four state codes to this
    // method.
    default:
      result = Self()->Resume(time, branch);
      break;
  }
  // For pause and resume the adviser is called without asking is_Token first; for start and stop
  // it is asked.
  NotifySender(*command, command->lControlCode == CMD_PAUSE || command->lControlCode == CMD_RESUME);
  RepeatCommand(command);
  return result;
}

// The new object is taken before the old one is dropped, so that setting the
// same object again cannot free it.
HRESULT IBaseComponentImpl::SetClockOrAdviser(KLM_CONTROL_COMMAND* command) {
  // The parameter carries an interface pointer as an integer. The casts below do not query for the
  // interface, so the sender must pass an object of the type that the control code implies.
  IUnknown* object = reinterpret_cast<IUnknown*>(static_cast<ULONG_PTR>(command->llParameter));
  if (object) object->AddRef();
  IUnknown* previous;
  if (command->lControlCode == CMD_SET_REFERENCE_CLOCK)
    previous = std::exchange(m_pReferenceClock, static_cast<IKalemReferenceClock*>(object));
  else previous = std::exchange(m_pAdviser, static_cast<IAdviser*>(object));
  if (previous) previous->Release();
  return CommandDownstream(command);
}

HRESULT IBaseComponentImpl::CommandDownstream(KLM_CONTROL_COMMAND* command) {
  HRESULT result = S_OK;
  for (POSITION position = m_OutputConnections.GetHeadPosition(); position;) {
    IBaseComponent* downstream = m_OutputConnections.GetNext(position).pComponent;
    // Each connected component gets the command, but only the last one's result is returned; with
    // none connected it is S_OK.
    if (downstream) result = downstream->Command(command, 1);
  }
  return result;
}

void IBaseComponentImpl::SetEventLog(LONGLONG parameter) {
  // Stays null for a parameter of 0, which thereby removes the current log. Otherwise the
  // reference from QueryInterface passes to m_pEventLog and is released when the log is replaced.
  IEventLog* log = nullptr;
  if (IUnknown* object = reinterpret_cast<IUnknown*>(static_cast<ULONG_PTR>(parameter)))
    object->QueryInterface(IID_IEventLog, reinterpret_cast<void**>(&log));
  // The exchange is atomic because DebugMessage reads the pointer without taking the lock.
  IEventLog* previous = __atomic_exchange_n(&m_pEventLog, log, __ATOMIC_ACQ_REL);
  if (previous) previous->Release();
}

// Due commands are taken out first: executing one may change the scheduled list.
void IBaseComponentImpl::ExecuteDueCommands(LONGLONG now) {
  CItemList<KLM_CONTROL_COMMAND> due;
  for (POSITION position = m_ScheduledCommands.GetHeadPosition(); position;) {
    // GetNext moves position on, so the entry's own position is kept for RemoveAt.
    POSITION current = position;
    const KLM_CONTROL_COMMAND& command = m_ScheduledCommands.GetNext(position);
    if (command.llExecutionTime > now) continue;
    due.AddTail(command);
    m_ScheduledCommands.RemoveAt(current);
  }
  while (!due.IsEmpty()) {
    KLM_CONTROL_COMMAND command = due.RemoveHead();
    // The due time has served its purpose; Start, Stop, Pause or Resume gets 0 as its time.
    command.llExecutionTime = 0;
    ExecuteCommand(&command);
  }
}

void IBaseComponentImpl::CancelScheduled(const KLM_CONTROL_COMMAND& cancel) {
  std::u16string_view branch = cancel.wcBrunch;
  // An empty branch or "All" clears the whole schedule with one call to the clock. Any other name
  // removes only the commands of exactly that branch and cancels one notification for each.
  if (branch.empty() || branch == u"All") {
    m_ScheduledCommands.RemoveAll();
    if (m_pReferenceClock) m_pReferenceClock->CancelAll(0);
    return;
  }
  for (POSITION position = m_ScheduledCommands.GetHeadPosition(); position;) {
    POSITION current = position;
    const KLM_CONTROL_COMMAND& command = m_ScheduledCommands.GetNext(position);
    if (branch != command.wcBrunch) continue;
    m_ScheduledCommands.RemoveAt(current);
    if (m_pReferenceClock) m_pReferenceClock->CancelNotify(Self(), CBranchString(branch.data()), 0);
  }
}

// The return parameter names the sender: an adviser token, or an IBaseNotify
// pointer. Without an adviser a token reaches nobody.
void IBaseComponentImpl::NotifySender(const KLM_CONTROL_COMMAND& command,
                                      bool adviseTokensUnasked) {
  LONGLONG target = command.llReturnParameter;
  if (!target) return;
  if (!IsTokenForm(target)) {
    reinterpret_cast<IBaseNotify*>(static_cast<ULONG_PTR>(target))->Notify(command.hrReturnCode);
    return;
  }
  LONG token = static_cast<LONG>(static_cast<ULONG>(target));
  if (m_pAdviser && (adviseTokensUnasked || m_pAdviser->is_Token(token) == S_OK))
    m_pAdviser->Advise(token, command.hrReturnCode);
}

HRESULT IBaseComponentImpl::ScheduleCommand(KLM_CONTROL_COMMAND* pCommand) {
  if (!m_pReferenceClock) return S_OK;
  LONGLONG now = 0;
  m_pReferenceClock->get_Time(&now);
  // A relative time is already the delay; an absolute one is turned into it. With now at 1000, an
  // absolute 1500 becomes a delay of 500. The caller's record is changed in place.
  if (pCommand->llExecutionTime & KLM_ABSOLUTE_TIME) {
    pCommand->llExecutionTime = (pCommand->llExecutionTime & ~KLM_ABSOLUTE_TIME) - now;
    if (pCommand->llExecutionTime <= 0) return S_OK;  // its time has passed
  }
  LONGLONG delay = pCommand->llExecutionTime;
  m_pReferenceClock->NotifyOnce(Self(), CBranchString(pCommand->wcBrunch), delay);
  KLM_CONTROL_COMMAND scheduled = *pCommand;
  // The clock was given the delay, but the list keeps the point in time, because
  // ExecuteDueCommands compares it with the current time. A delay of 500 at 1000 is stored as
  // 1500.
  scheduled.llExecutionTime = now + delay;
  m_ScheduledCommands.AddTail(scheduled);
  return S_OK;
}

HRESULT IBaseComponentImpl::RepeatCommand(KLM_CONTROL_COMMAND* pCommand) {
  if (pCommand->llPeriodTime == 0) return S_OK;
  KLM_CONTROL_COMMAND repeat = *pCommand;
  repeat.llExecutionTime = pCommand->llPeriodTime;
  // The termination time is the span still left, reduced by one period per run. With a period of
  // 10 and a span of 35, the first run leaves 25 and repeats, the second leaves 15 and repeats,
  // the third leaves 5 and stops: three runs in all.
  repeat.llTerminationTime = pCommand->llTerminationTime - pCommand->llPeriodTime;
  if (repeat.llTerminationTime >= repeat.llPeriodTime) m_RepeatedCommands.AddTail(repeat);
  return S_OK;
}

HRESULT IBaseComponentImpl::ScheduleRepeatedCommands() {
  while (!m_RepeatedCommands.IsEmpty()) {
    KLM_CONTROL_COMMAND command = m_RepeatedCommands.RemoveHead();
    // ScheduleCommand never adds to m_RepeatedCommands, so the loop ends. Without a clock the
    // repeats are taken out and dropped.
    ScheduleCommand(&command);
  }
  return S_OK;
}
