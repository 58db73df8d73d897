// Passes every packet it receives on to its output stream 0, and the end of its
// stream to the components after it.
#pragma once

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "host/kr4host/tests/test_streams.h"

class CTestPassThrough : public Kr4ComObjectRoot, public CTestStreams {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTestPassThrough)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CTestPassThrough() : CTestStreams(1, 1) {}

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
    packet->put_OriginalStreamId(0);
    return Deliver(packet);
  }
};
