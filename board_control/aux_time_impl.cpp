/*
 * Converts between frames, milliseconds and time codes by handing each call to a free function
 * together with the component's rate. AuxTimeRate is asked anew on each conversion, after the null
 * check, which answers a null result pointer with E_POINTER.
 */
#include "board_control/aux_time_impl.h"

STDMETHODIMP CAuxTimeImpl::FramesToMilliseconds(LONGLONG frames, LONGLONG* ms) {
  if (!ms) return E_POINTER;
  *ms = boardctl::FramesToMilliseconds(AuxTimeRate(), frames);
  return S_OK;
}

STDMETHODIMP CAuxTimeImpl::MillisecondsToFrames(LONGLONG ms, LONGLONG* frames) {
  if (!frames) return E_POINTER;
  *frames = boardctl::MillisecondsToFrames(AuxTimeRate(), ms);
  return S_OK;
}

STDMETHODIMP CAuxTimeImpl::FramesToTimeCode(LONGLONG frames, LONGLONG* timeCode) {
  if (!timeCode) return E_POINTER;
  *timeCode = boardctl::FramesToTimeCode(AuxTimeRate(), frames);
  return S_OK;
}

STDMETHODIMP CAuxTimeImpl::TimeCodeToFrames(LONGLONG timeCode, LONGLONG* frames) {
  if (!frames) return E_POINTER;
  *frames = boardctl::TimeCodeToFrames(AuxTimeRate(), timeCode);
  return S_OK;
}
