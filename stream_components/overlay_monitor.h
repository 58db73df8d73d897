// The overlay monitor: draws a logo, audio level meters, the VITC and LTC time codes, the
// first two closed-caption bytes and a scrolling plot of encoded packet sizes into the
// video frames of input stream 0 in place; stream 1 brings audio, stream 100 encoded
// packets. It delivers nothing: the components served after it see the drawing.
#pragma once

#include <array>
#include <string>

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "stream_components/internal/monitor_drawing.h"

class COverlayMonitor : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(COverlayMonitor)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  COverlayMonitor();
  ~COverlayMonitor();

  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP EndOfStream(LONG) override { return E_NOTIMPL; }
  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;
  HRESULT OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) override;

  // "Logo On" is only reached through its setter: it is not in the parameter list.
  HRESULT put_LogoOn(LONG on);
  HRESULT put_AudioMeterOn(LONG on);
  HRESULT put_VitcTimeCodeOn(LONG on);
  HRESULT put_VitcTimeCodeFormat(LONG format);

 private:
  // The chained packets a frame carries that the drawing reads; released with the holder.
  struct Chained;
  struct FrameTimes {
    LONGLONG start, mediaStart;
  };

  void TakeAudio(IStreamPacket* packet);
  void TakeEncodedSize(IStreamPacket* packet);
  void DrawFrame(IStreamPacket* packet);
  void DrawLogo(const monitor::BoardFrame& frame);
  std::string TimeCodeText(LONG format, const FrameTimes& times, IStreamPacket* timeCode) const;
  void DrawRate(const monitor::BoardFrame& frame);
  void DrawMeter(const monitor::BoardFrame& frame);

  X_BOOL m_AudioMeterOn, m_ClosedCaptionOn, m_VitcOn;
  X_ENUM m_VitcFormat;
  X_BOOL m_LtcOn;
  X_ENUM m_LtcFormat;
  X_INT m_MeterTransparency;
  X_BOOL m_RateOn;
  X_INT m_RateScale;
  X_BOOL m_LogoOn;

  monitor::ResourceBitmap logo_, glyphs_;
  int peakLeft_ = 0, peakRight_ = 0, heldLeft_ = 0, heldRight_ = 0;
  LONGLONG lastMediaStart_ = 0;
  static constexpr int kRateHistory = 2048;
  std::array<LONG, kRateHistory> rates_{};
  int rateIndex_ = 0;
};
