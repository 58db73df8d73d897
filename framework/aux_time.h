// IAuxTime's common half and its time-code layout: a component answers the four
// conversions at its own frame rate and gives its frame count; the conversions
// through frames and the getters follow from those, through the interface.
#pragma once

#include <cstdint>

#include "com/dispatch.h"
#include "framework/device_interfaces.h"

class CAuxTimeThroughFrames : public Kr4DispatchImpl<IAuxTime> {
 public:
  STDMETHODIMP MillisecondsToTimeCode(LONGLONG ms, LONGLONG* timeCode) override;
  STDMETHODIMP TimeCodeToMilliseconds(LONGLONG timeCode, LONGLONG* ms) override;
  // The component's frame count as time code, milliseconds and number.
  STDMETHODIMP get_TimeCode(LONGLONG* pVal) override;
  STDMETHODIMP get_Milliseconds(LONGLONG* pVal) override;
  STDMETHODIMP get_FrameNumber(LONGLONG* pVal) override;

 protected:
  virtual LONGLONG AuxTimeFrames() const = 0;
};

// The decimal value of a time code's field: `digits` BCD nibbles from bit `shift`,
// the highest first, each read as 0 to 15 so that a malformed digit still counts by
// its value. Frames are at shift 0, seconds 8, minutes 16, five hour digits 24.
int64_t TimeCodeField(int64_t timeCode, int shift, int digits);
