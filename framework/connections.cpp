// Connections between output and input streams, and the default format answers.
#include "framework/base_component_impl.h"

#include <algorithm>

namespace {

// Removes the first record with these three values; true when one was found.
bool RemoveConnection(CItemList<KLM_CONNECTION>& list, LONG output, IBaseComponent* component,
                      LONG input) {
  for (POSITION position = list.GetHeadPosition(); position;) {
    // GetNext moves position past the record it returns, so the place of the record itself has to
    // be kept for RemoveAt. The reference is dead after the removal, hence the return straight
    // away.
    POSITION current = position;
    const KLM_CONNECTION& connection = list.GetNext(position);
    if (connection.lOutputStreamId == output && connection.pComponent == component &&
        connection.lInputStreamId == input) {
      list.RemoveAt(current);
      return true;
    }
  }
  return false;
}

}  // namespace

// Until this is called HasStream accepts any id. Afterwards just the listed ones pass: with
// outputs {0, 1}, connecting output 2 gives E_INVALIDARG, and an empty list refuses them all. A
// second call replaces both lists.
void IBaseComponentImpl::DeclareStreams(std::initializer_list<LONG> inputs,
                                        std::initializer_list<LONG> outputs) {
  m_InputStreams.assign(inputs);
  m_OutputStreams.assign(outputs);
  m_bStreamsDeclared = true;
}

bool IBaseComponentImpl::HasStream(const std::vector<LONG>& streams, LONG id) const {
  return !m_bStreamsDeclared || std::find(streams.begin(), streams.end(), id) != streams.end();
}

// This default agrees without writing the packet pointer, so a caller must set it to null
// beforehand and must not take S_OK to mean that a packet came back.
STDMETHODIMP IBaseComponentImpl::QueryOutputFormat(KLM_CONNECTION*, IStreamPacket**) {
  return S_OK;
}
STDMETHODIMP IBaseComponentImpl::TryOutputFormat(KLM_CONNECTION*, IStreamPacket*) { return S_OK; }
STDMETHODIMP IBaseComponentImpl::NotifyFormat(KLM_CONNECTION*, IStreamPacket*) { return S_OK; }

// Records the connection, lets the derived class react in OnConnect, then tells the downstream
// side, which records the mirror image. A null downstream component leaves a record on this side
// only.
STDMETHODIMP IBaseComponentImpl::Connect(LONG lOutputStream, IBaseComponent* pDownstreamComponent,
                                         LONG lInputStream) {
  CBothMutexes lock(*this);
  if (!HasStream(m_OutputStreams, lOutputStream)) return E_INVALIDARG;
  if (!m_OutputConnections.AddTail({lOutputStream, pDownstreamComponent, lInputStream}))
    return E_OUTOFMEMORY;
  HRESULT hr = OnConnect(lOutputStream, pDownstreamComponent, lInputStream);
  if (FAILED(hr) || !pDownstreamComponent) return hr;
  hr = pDownstreamComponent->NotifyConnect(lInputStream, Self(), lOutputStream);
  // A downstream component without that input takes nothing: the connection is not made.
  if (hr == E_INVALIDARG) {
    // Takes back both earlier steps, the record and OnConnect. E_INVALIDARG is the sole answer
    // handled this way, so NotifyConnect must keep it for "no such input".
    RemoveConnection(m_OutputConnections, lOutputStream, pDownstreamComponent, lInputStream);
    OnDisconnect(lOutputStream, pDownstreamComponent, lInputStream);
  }
  return hr;
}

STDMETHODIMP IBaseComponentImpl::NotifyConnect(LONG lInputStream,
                                               IBaseComponent* pUpstreamComponent,
                                               LONG lOutputStream) {
  CBothMutexes lock(*this);
  if (!HasStream(m_InputStreams, lInputStream)) return E_INVALIDARG;
  // The record has the same layout as on the output side: output id, the other component, input
  // id. RemoveConnection depends on that to serve both lists.
  if (!m_InputConnections.AddTail({lOutputStream, pUpstreamComponent, lInputStream}))
    return E_OUTOFMEMORY;
  OnNotifyConnect(lInputStream, pUpstreamComponent, lOutputStream);
  return S_OK;
}

// OnDisconnect runs even when no record matched or pComponent is null. The downstream side is told
// only if OnDisconnect succeeds.
STDMETHODIMP IBaseComponentImpl::Disconnect(LONG lOutputStream, IBaseComponent* pComponent,
                                            LONG lInputStreamId) {
  CBothMutexes lock(*this);
  if (pComponent) RemoveConnection(m_OutputConnections, lOutputStream, pComponent, lInputStreamId);
  HRESULT hr = OnDisconnect(lOutputStream, pComponent, lInputStreamId);
  if (SUCCEEDED(hr) && pComponent)
    hr = pComponent->NotifyDisconnect(lInputStreamId, Self(), lOutputStream);
  return hr;
}

STDMETHODIMP IBaseComponentImpl::NotifyDisconnect(LONG lInputStream,
                                                  IBaseComponent* pUpstreamComponent,
                                                  LONG lOutputStream) {
  CBothMutexes lock(*this);
  // A record that is already gone is no error, so being told twice is harmless to the list.
  RemoveConnection(m_InputConnections, lOutputStream, pUpstreamComponent, lInputStream);
  OnNotifyDisconnect(lInputStream, pUpstreamComponent, lOutputStream);
  return S_OK;
}

// The upstream side is asked without holding this component's mutexes: it takes
// its own and then ours, the order in which it delivers to us. Holding ours while
// waiting for theirs would deadlock against a delivery in progress.
STDMETHODIMP IBaseComponentImpl::DisconnectAll() {
  // A copy is walked because every upstream Disconnect normally calls back into our
  // NotifyDisconnect, which removes records from m_InputConnections and would pull the list from
  // under a direct walk.
  CItemList<KLM_CONNECTION> upstream;
  {
    CBothMutexes lock(*this);
    for (POSITION position = m_InputConnections.GetHeadPosition(); position;) {
      const KLM_CONNECTION& connection = m_InputConnections.GetNext(position);
      if (connection.pComponent) upstream.AddTail(connection);
    }
  }
  for (POSITION position = upstream.GetHeadPosition(); position;) {
    const KLM_CONNECTION& connection = upstream.GetNext(position);
    connection.pComponent->Disconnect(connection.lOutputStreamId, Self(),
                                      connection.lInputStreamId);
  }

  CBothMutexes lock(*this);
  HRESULT result = S_OK;
  while (!m_OutputConnections.IsEmpty()) {
    // The record is copied out and removed before anyone is told, so the loop ends even when a
    // notification fails.
    KLM_CONNECTION connection = m_OutputConnections.RemoveHead();
    if (!connection.pComponent) continue;
    // Each connection overwrites the result, so the caller sees that of the last one handled.
    result =
        OnDisconnect(connection.lOutputStreamId, connection.pComponent, connection.lInputStreamId);
    if (SUCCEEDED(result))
      result = connection.pComponent->NotifyDisconnect(connection.lInputStreamId, Self(),
                                                       connection.lOutputStreamId);
  }
  return result;
}
