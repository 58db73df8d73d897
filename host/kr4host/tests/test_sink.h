// Counts the packets it receives in its read-only parameter "Packets Received",
// which its configuration keeps.
#pragma once

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/x_parameters.h"

class CTestSink : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTestSink)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CTestSink() {
    DeclareStreams({0}, {});
    m_Received.put_AccessFlags(X_TYPE_ACCESS_READONLY);
    m_Parameters.AddTail(&m_Received);
  }

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  HRESULT OnStart() override {
    m_Received = 0;
    return S_OK;
  }
  HRESULT ProcessPacket(LONG, IStreamPacket*) override {
    m_Received = m_Received + 1;
    return S_OK;
  }

 private:
  X_INT m_Received{Self(), u"Packets Received", nullptr, 0, 0, 0, 0x7FFFFFFF};
};
