// Seeking and position: IMediaPosition as a base (its IDispatch half answers
// E_NOTIMPL), and a pass-through that answers both seeking interfaces by asking
// the pin upstream of a given input pin.
#pragma once

#include "com/dispatch.h"
#include "dshow/base.h"
#include "dshow/interfaces.h"

// The declarations of the IMediaSeeking methods every seeking object defines (all but
// SetRate, GetRate and GetPreroll), and of the IMediaPosition methods past IDispatch.
#define KR4_IMEDIASEEKING_METHODS                                                             \
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override;                                 \
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;                               \
  STDMETHODIMP IsFormatSupported(const GUID* format) override;                                \
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;                                   \
  STDMETHODIMP GetTimeFormat(GUID* format) override;                                          \
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;                                \
  STDMETHODIMP SetTimeFormat(const GUID* format) override;                                    \
  STDMETHODIMP GetDuration(LONGLONG* duration) override;                                      \
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;                                      \
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;                                \
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, \
                                 const GUID* sourceFormat) override;                          \
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,            \
                            DWORD stopFlags) override;                                        \
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;                      \
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;

#define KR4_IMEDIAPOSITION_METHODS                          \
  STDMETHODIMP get_Duration(REFTIME* length) override;      \
  STDMETHODIMP put_CurrentPosition(REFTIME time) override;  \
  STDMETHODIMP get_CurrentPosition(REFTIME* time) override; \
  STDMETHODIMP get_StopTime(REFTIME* time) override;        \
  STDMETHODIMP put_StopTime(REFTIME time) override;         \
  STDMETHODIMP get_PrerollTime(REFTIME* time) override;     \
  STDMETHODIMP put_PrerollTime(REFTIME time) override;      \
  STDMETHODIMP put_Rate(double rate) override;              \
  STDMETHODIMP get_Rate(double* rate) override;             \
  STDMETHODIMP CanSeekForward(LONG* can) override;          \
  STDMETHODIMP CanSeekBackward(LONG* can) override;

class CMediaPosition : public CUnknown, public Kr4DispatchImpl<IMediaPosition> {
 public:
  CMediaPosition(const char* name, IUnknown* outer, HRESULT* phr = nullptr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
};

class CPosPassThru : public CMediaPosition, public IMediaSeeking {
 public:
  CPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* pin);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  KR4_IMEDIASEEKING_METHODS
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  KR4_IMEDIAPOSITION_METHODS

 private:
  // The upstream pin's interface I with a reference, or E_NOTIMPL/VFW_E_NOT_CONNECTED.
  template <class I>
  HRESULT Peer(I** peer);
  IPin* m_pPin;  // the input pin, not counted: the pass-through lives inside its filter
};
