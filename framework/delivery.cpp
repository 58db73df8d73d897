// Push delivery: Deliver hands a packet to every downstream component connected
// to the packet's output stream, on the caller's thread.
#include <string>

#include "framework/base_component_impl.h"
#include "win32/strings.h"

namespace {

// How long a stopped or paused component waits for its first mutex before it
// drops the packet anyway, so that a state change does not hold up the producer.
constexpr DWORD kIdleMutexWait = 10;

}  // namespace

STDMETHODIMP IBaseComponentImpl::Deliver(IStreamPacket* iPacket) {
  if (!iPacket || m_OutputConnections.IsEmpty()) return S_OK;
  LONG streamId = -1;
  if (FAILED(iPacket->get_OriginalStreamId(&streamId))) streamId = -1;
  HRESULT result = S_OK;
  for (POSITION position = m_OutputConnections.GetHeadPosition(); position;) {
    const KLM_CONNECTION& connection = m_OutputConnections.GetNext(position);
    if (connection.pComponent && connection.lOutputStreamId == streamId)
      result = connection.pComponent->Receive(connection.lInputStreamId, iPacket);
  }
  return result;
}

STDMETHODIMP IBaseComponentImpl::Receive(LONG lStreamId, IStreamPacket* iPacket) {
  bool haveFirst = true;
  if (RunCount() == 0 || Paused()) haveFirst = m_Mutex1.Wait(kIdleMutexWait);
  else m_Mutex1.Lock();
  m_Mutex2.Lock();
  if (iPacket) iPacket->AddRef();
  HRESULT result = S_OK;
  if (RunCount() > 0 && !Paused()) result = ProcessPacket(lStreamId, iPacket);
  else if (iPacket && RunCount() == 0 && m_lLostAfterStop >= 0) result = CountLostAfterStop();
  if (iPacket) iPacket->Release();
  m_Mutex2.Unlock();
  if (haveFirst) m_Mutex1.Unlock();
  return result;
}

// A packet that comes once the component has stopped is data the run loses: the
// run fails naming how many, never ends as if it had them. The failure tells the
// producer to end its pass: the rest would be lost too, and the stop waits for it.
HRESULT IBaseComponentImpl::CountLostAfterStop() {
  ++m_lLostAfterStop;
  const std::u16string count = Kr4Utf8ToUtf16(std::to_string(m_lLostAfterStop));
  LogEvent(count + (m_lLostAfterStop == 1 ? u" packet that came after the stop is lost"
                                          : u" packets that came after the stop are lost"),
           ELT_ERROR, ELP_HIGH, E_ABORT, 0);
  return E_ABORT;
}
