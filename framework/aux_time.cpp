/*
 * Converts between milliseconds and time code by way of a frame count, and answers the getters
 * from AuxTimeFrames(); the frame rate enters only through the component's own conversions.
 */
#include "framework/aux_time.h"

STDMETHODIMP CAuxTimeThroughFrames::MillisecondsToTimeCode(LONGLONG ms, LONGLONG* timeCode) {
  LONGLONG frames = 0;
  MillisecondsToFrames(ms, &frames);
  return FramesToTimeCode(frames, timeCode);
}

STDMETHODIMP CAuxTimeThroughFrames::TimeCodeToMilliseconds(LONGLONG timeCode, LONGLONG* ms) {
  LONGLONG frames = 0;
  TimeCodeToFrames(timeCode, &frames);
  return FramesToMilliseconds(frames, ms);
}

STDMETHODIMP CAuxTimeThroughFrames::get_TimeCode(LONGLONG* pVal) {
  return FramesToTimeCode(AuxTimeFrames(), pVal);
}

STDMETHODIMP CAuxTimeThroughFrames::get_Milliseconds(LONGLONG* pVal) {
  return FramesToMilliseconds(AuxTimeFrames(), pVal);
}

STDMETHODIMP CAuxTimeThroughFrames::get_FrameNumber(LONGLONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = AuxTimeFrames();
  return S_OK;
}

// For shift 8 and 2 digits, 0x1234 gives 1 * 10 + 2 = 12, and 0x1F34 gives 10 + 15 = 25.
int64_t TimeCodeField(int64_t timeCode, int shift, int digits) {
  int64_t value = 0;
  for (int i = digits - 1; i >= 0; --i) value = value * 10 + ((timeCode >> (shift + 4 * i)) & 0xF);
  return value;
}
