// IAuxTime for a component that gives its frame rate and its frame count: frames,
// milliseconds and BCD time codes convert through the free functions of time_code.h.
#pragma once

#include "board_control/time_code.h"
#include "com/dispatch.h"
#include "framework/device_interfaces.h"

class CAuxTimeImpl : public Kr4DispatchImpl<IAuxTime> {
 public:
  STDMETHODIMP FramesToMilliseconds(LONGLONG frames, LONGLONG* ms) override;
  STDMETHODIMP MillisecondsToFrames(LONGLONG ms, LONGLONG* frames) override;
  STDMETHODIMP FramesToTimeCode(LONGLONG frames, LONGLONG* timeCode) override;
  STDMETHODIMP TimeCodeToFrames(LONGLONG timeCode, LONGLONG* frames) override;
  // Through frames, with this component's own conversions.
  STDMETHODIMP MillisecondsToTimeCode(LONGLONG ms, LONGLONG* timeCode) override;
  STDMETHODIMP TimeCodeToMilliseconds(LONGLONG timeCode, LONGLONG* ms) override;
  // The component's frame count as time code, milliseconds and number.
  STDMETHODIMP get_TimeCode(LONGLONG* pVal) override;
  STDMETHODIMP get_Milliseconds(LONGLONG* pVal) override;
  STDMETHODIMP get_FrameNumber(LONGLONG* pVal) override;

 protected:
  virtual boardctl::FrameRate AuxTimeRate() const = 0;
  virtual LONGLONG AuxTimeFrames() const = 0;
};
