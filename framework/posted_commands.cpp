// Posted commands: the 32-bit form for hosts that cannot pass 64-bit values.
#include <algorithm>
#include <cstring>

#include "com/task_memory.h"
#include "framework/base_component_impl.h"

namespace {

constexpr LONGLONG kHundredNsPerMs = 10000;

// Milliseconds to 100-ns units, keeping the absolute-time mark of bit 31.
LONGLONG PostedTime(LONG value) {
  // The value is widened before the multiplication, since 2147483647 ms would not fit 32 bits in
  // 100-ns units. 1500 gives 15000000, and 0x80000014 gives 200000 plus the mark.
  LONGLONG time = static_cast<LONGLONG>(static_cast<ULONG>(value) & 0x7FFFFFFFu) * kHundredNsPerMs;
  return value < 0 ? time | KLM_ABSOLUTE_TIME : time;
}

// The unsigned cast keeps the shift from copying the sign bit: 0xFF000005 gives 0xFF.
bool IsToken(LONG value) { return (static_cast<ULONG>(value) >> 24) == 0xFF; }

// A 32-bit field cannot carry a pointer here: only numbers and adviser tokens.
bool NeedsPointer(const WF_CONTROL_COMMAND& posted) {
  // A zero parameter carries no object, so these codes pass with it.
  bool setsObject = posted.lControlCode == CMD_SET_REFERENCE_CLOCK ||
                    posted.lControlCode == CMD_SET_ADVISER ||
                    posted.lControlCode == CMD_SET_EVENT_LOG;
  return (setsObject && posted.lParameter != 0) ||
         (posted.lReturnParameter != 0 && !IsToken(posted.lReturnParameter));
}

}  // namespace

STDMETHODIMP IBaseComponentImpl::PostCommand(WF_CONTROL_COMMAND* plCommandList) {
  if (!plCommandList) return E_POINTER;
  const WF_CONTROL_COMMAND& posted = *plCommandList;
  if (NeedsPointer(posted)) return E_INVALIDARG;
  // Zeroing matters for the branch: only its characters are copied below, without a terminator.
  KLM_CONTROL_COMMAND command = {};
  command.lControlCode = posted.lControlCode;
  command.llExecutionTime = PostedTime(posted.lExecutionTime);
  command.llPeriodTime = PostedTime(posted.lPeriodTime);
  command.llTerminationTime = PostedTime(posted.lTerminationTime);
  // Sign-extended, so -1 stays -1, unlike the return parameter below.
  command.llParameter = posted.lParameter;
  command.llReturnParameter =
      static_cast<ULONG>(posted.lReturnParameter);  // a token keeps its high word clear
  command.hrReturnCode = posted.hrReturnCode;
  if (posted.bstrBranch) {
    size_t length = std::min<size_t>(SysStringLen(posted.bstrBranch), 127);
    std::memcpy(command.wcBrunch, posted.bstrBranch, length * sizeof(WCHAR));
  }
  return m_PostedCommands.AddTail(command) ? S_OK : E_OUTOFMEMORY;
}

// Runs everything queued so far, not just this command. It was added last, so its results are read
// from the last array element.
STDMETHODIMP IBaseComponentImpl::PostAndExecuteCommand(WF_CONTROL_COMMAND* plCommandList) {
  HRESULT result = PostCommand(plCommandList);
  if (FAILED(result) || m_PostedCommands.IsEmpty()) return result;
  // The queue is emptied only after the allocation succeeded; on E_OUTOFMEMORY the commands stay
  // queued.
  LONG count = m_PostedCommands.GetCount();
  auto* commands =
      static_cast<KLM_CONTROL_COMMAND*>(CoTaskMemAlloc(sizeof(KLM_CONTROL_COMMAND) * count));
  if (!commands) return E_OUTOFMEMORY;
  for (LONG i = 0; i < count; ++i) commands[i] = m_PostedCommands.RemoveHead();
  result = Command(commands, count);
  plCommandList->hrReturnCode = commands[count - 1].hrReturnCode;
  // Only the low 32 bits of the return parameter fit the caller's field.
  plCommandList->lReturnParameter = static_cast<LONG>(commands[count - 1].llReturnParameter);
  CoTaskMemFree(commands);
  return result;
}
