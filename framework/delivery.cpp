// Push delivery: Deliver hands a packet to every downstream component connected
// to the packet's output stream, on the caller's thread.
#include "framework/base_component_impl.h"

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
  if (iPacket) iPacket->Release();
  m_Mutex2.Unlock();
  if (haveFirst) m_Mutex1.Unlock();
  return result;
}
