// Passes every packet it receives on to its output stream 0 (none with "Forward
// Packets" 0), and the end of its stream to the components after it.
#pragma once

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/x_parameters.h"

class CTestPassThrough : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTestPassThrough)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CTestPassThrough() {
    DeclareStreams({0}, {0});
    m_Parameters.AddTail(&m_Forward);
  }

  STDMETHODIMP EndOfStream(LONG) override {
    CBothMutexes lock(*this);
    for (POSITION p = m_OutputConnections.GetHeadPosition(); p;) {
      const KLM_CONNECTION& connection = m_OutputConnections.GetNext(p);
      if (connection.lOutputStreamId == 0 && connection.pComponent)
        connection.pComponent->EndOfStream(connection.lInputStreamId);
    }
    return S_OK;
  }
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override {
    if (!m_Forward) return S_OK;
    packet->put_OriginalStreamId(0);
    return Deliver(packet);
  }

 private:
  X_BOOL m_Forward{Self(), u"Forward Packets", 1, 1};
};
