// Counts the packets it receives in its read-only parameter "Packets Received",
// which its configuration keeps. With "Warn Of Packets" it tells the count in a
// warning at the first packet and again at the stop, as a writer tells what it dropped.
#pragma once

#include <string>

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
    m_Parameters.AddTail(&m_Warn);
  }

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  HRESULT OnStart() override {
    m_Received = 0;
    return S_OK;
  }
  HRESULT OnStop() override {
    Warn();
    return S_OK;
  }
  HRESULT ProcessPacket(LONG, IStreamPacket*) override {
    m_Received = m_Received + 1;
    if (LONG(m_Received) == 1) Warn();
    return S_OK;
  }

 private:
  void Warn() {
    if (!LONG(m_Warn)) return;
    const std::string text = std::to_string(LONG(m_Received)) + " packets received";
    LogEvent(std::u16string(text.begin(), text.end()), ELT_WARNING, ELP_HIGH, S_OK, 0);
  }

  X_INT m_Received{Self(), u"Packets Received", nullptr, 0, 0, 0, 0x7FFFFFFF};
  X_BOOL m_Warn{Self(), u"Warn Of Packets", 0, 0};
};
