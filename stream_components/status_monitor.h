// The status monitor: writes one status line - the branch name, the run state and the
// running time - into the video frames of input stream 0 in place, optionally blinking,
// fading or scrolling. It draws while running and while paused; stopped, its text is empty
// and nothing is drawn. It delivers nothing.
#pragma once

#include <optional>
#include <string>

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "stream_components/internal/monitor_drawing.h"

class CStatusMonitor : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CStatusMonitor)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CStatusMonitor();
  ~CStatusMonitor();

  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP EndOfStream(LONG) override { return E_NOTIMPL; }
  // Frames are processed in every run state, under both component mutexes.
  STDMETHODIMP Receive(LONG lStreamId, IStreamPacket* pPacket) override;
  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT OnPause() override;
  HRESULT OnResume() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;
  HRESULT OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) override;

  // A copy of the text (E_FAIL when there is none); a null text is ignored.
  HRESULT get_StatusText(BSTR* text);
  HRESULT put_StatusText(BSTR text);
  // The effect starts anew when it is changed.
  HRESULT put_SpecialEffect(LONG effect);

 private:
  struct Opacities {
    int text, back;
  };

  std::u16string StateText(const char16_t* state) const;
  void CountRunningTime(LONGLONG start, LONGLONG stop);
  // The opacities for the frame at `ms`, and the rotation of a running text; false when
  // nothing is to be drawn.
  bool Effect(LONGLONG ms, std::size_t length, Opacities* opacities, std::size_t* rotation);

  X_BOOL m_StatusOn, m_CountPause;
  X_INT m_X, m_Y;
  X_ENUM m_Effect;
  X_INT m_Period, m_TextTransparency, m_BackTransparency;
  X_ENUM m_TextColor, m_BackColor;

  monitor::ResourceBitmap glyphs_;
  std::u16string status_;
  std::optional<LONGLONG> lastFrameTime_;
  LONGLONG runningTime_ = 0;             // 100-ns units
  std::optional<LONGLONG> effectStart_;  // milliseconds
  bool visible_ = false;
};
