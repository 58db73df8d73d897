// IAuxTime for a component that gives its frame rate and its frame count: frames,
// milliseconds and BCD time codes convert through the free functions of time_code.h.
#pragma once

#include "board_control/time_code.h"
#include "framework/aux_time.h"

class CAuxTimeImpl : public CAuxTimeThroughFrames {
 public:
  STDMETHODIMP FramesToMilliseconds(LONGLONG frames, LONGLONG* ms) override;
  STDMETHODIMP MillisecondsToFrames(LONGLONG ms, LONGLONG* frames) override;
  STDMETHODIMP FramesToTimeCode(LONGLONG frames, LONGLONG* timeCode) override;
  STDMETHODIMP TimeCodeToFrames(LONGLONG timeCode, LONGLONG* frames) override;

 protected:
  virtual boardctl::FrameRate AuxTimeRate() const = 0;
};
