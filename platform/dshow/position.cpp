/*
 * Answers position and seeking queries for a filter by forwarding them to whatever feeds its input
 * pin. Both interface families take the same path: a forwarding method calls Peer, which follows
 * the pin's connection upstream and queries the pin there, then makes one call on the result and
 * releases it. Nothing is kept between calls but the input pin pointer, so a reconnected pin is
 * picked up by the next call, and an unconnected one fails the forwarded calls with
 * VFW_E_NOT_CONNECTED.
 */
#include "dshow/position.h"

CMediaPosition::CMediaPosition(const char* name, IUnknown* outer, HRESULT* phr)
    : CUnknown(name, outer, phr) {}

// IMediaPosition derives from IDispatch, so one pointer serves both IIDs; the cast picks that
// base's vtable. Other IIDs fall through to CUnknown.
STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMediaPosition || iid == IID_IDispatch)
    return GetInterface(static_cast<IMediaPosition*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

CPosPassThru::CPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* pin)
    : CMediaPosition(name, outer, phr), m_pPin(pin) {
  // This body writes *phr only for a null pin, so a failure recorded earlier in construction is
  // not overwritten with success.
  if (!pin && phr) *phr = E_POINTER;
}

// IMediaSeeking needs its own cast because this class inherits it as a separate base;
// CMediaPosition still answers for IMediaPosition and IDispatch.
STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CMediaPosition::NonDelegatingQueryInterface(iid, object);
}

template <class I>
HRESULT CPosPassThru::Peer(I** peer) {
  *peer = nullptr;
  IPin* connected = nullptr;
  HRESULT hr = m_pPin->ConnectedTo(&connected);
  // Whatever the reason ConnectedTo failed, the caller sees an unconnected pin, and *peer stays
  // null.
  if (FAILED(hr)) return VFW_E_NOT_CONNECTED;
  hr = connected->QueryInterface(Kr4Iid<I>(), reinterpret_cast<void**>(peer));
  // The queried interface carries its own reference, so the pin's can go now; the caller releases
  // *peer.
  connected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Each call asks the upstream pin's interface and releases it again.
#define KR4_PASS(I, call)    \
  I* peer = nullptr;         \
  HRESULT hr = Peer(&peer);  \
  if (FAILED(hr)) return hr; \
  hr = peer->call;           \
  peer->Release();           \
  return hr;

// The macro is a whole method body: it declares peer and hr and ends in return, so nothing can
// usefully follow it and it cannot appear twice in one scope. When Peer fails, the method returns
// before touching its arguments, so output values stay as the caller left them.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* capabilities){
    KR4_PASS(IMediaSeeking, GetCapabilities(capabilities))} STDMETHODIMP
    CPosPassThru::CheckCapabilities(DWORD* capabilities){
        KR4_PASS(IMediaSeeking, CheckCapabilities(capabilities))} STDMETHODIMP
    CPosPassThru::IsFormatSupported(const GUID* format){
        KR4_PASS(IMediaSeeking, IsFormatSupported(format))} STDMETHODIMP
    CPosPassThru::QueryPreferredFormat(GUID* format){
        KR4_PASS(IMediaSeeking, QueryPreferredFormat(format))} STDMETHODIMP
    CPosPassThru::GetTimeFormat(GUID* format){
        KR4_PASS(IMediaSeeking, GetTimeFormat(format))} STDMETHODIMP
    CPosPassThru::IsUsingTimeFormat(const GUID* format){
        KR4_PASS(IMediaSeeking, IsUsingTimeFormat(format))} STDMETHODIMP
    CPosPassThru::SetTimeFormat(const GUID* format){
        KR4_PASS(IMediaSeeking,
                 SetTimeFormat(format))} STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* duration){
        KR4_PASS(IMediaSeeking,
                 GetDuration(duration))} STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* stop){
        KR4_PASS(IMediaSeeking, GetStopPosition(stop))} STDMETHODIMP
    CPosPassThru::GetCurrentPosition(LONGLONG* current){
        KR4_PASS(IMediaSeeking, GetCurrentPosition(current))} STDMETHODIMP
    CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat){
        KR4_PASS(IMediaSeeking,
                 ConvertTimeFormat(target, targetFormat, source, sourceFormat))} STDMETHODIMP
    CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                               DWORD stopFlags){
        KR4_PASS(IMediaSeeking, SetPositions(current, currentFlags, stop, stopFlags))} STDMETHODIMP
    CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop){
        KR4_PASS(IMediaSeeking, GetPositions(current, stop))} STDMETHODIMP
    CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest){
        KR4_PASS(IMediaSeeking,
                 GetAvailable(earliest, latest))} STDMETHODIMP CPosPassThru::SetRate(double rate){
        KR4_PASS(IMediaSeeking, SetRate(rate))} STDMETHODIMP CPosPassThru::GetRate(double* rate){
        KR4_PASS(IMediaSeeking, GetRate(rate))} STDMETHODIMP
    CPosPassThru::GetPreroll(LONGLONG* preroll){KR4_PASS(IMediaSeeking, GetPreroll(preroll))}

// These ask upstream for IMediaPosition and do not convert from IMediaSeeking. With an upstream
// pin that offers only IMediaSeeking, GetDuration is forwarded while get_Duration returns
// E_NOTIMPL.
STDMETHODIMP CPosPassThru::get_Duration(REFTIME* length){
    KR4_PASS(IMediaPosition,
             get_Duration(length))} STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME time){
    KR4_PASS(IMediaPosition, put_CurrentPosition(time))} STDMETHODIMP
    CPosPassThru::get_CurrentPosition(REFTIME* time){
        KR4_PASS(IMediaPosition,
                 get_CurrentPosition(time))} STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* time){
        KR4_PASS(IMediaPosition,
                 get_StopTime(time))} STDMETHODIMP CPosPassThru::put_StopTime(REFTIME time){
        KR4_PASS(IMediaPosition,
                 put_StopTime(time))} STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* time){
        KR4_PASS(IMediaPosition,
                 get_PrerollTime(time))} STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME time){
        KR4_PASS(IMediaPosition,
                 put_PrerollTime(time))} STDMETHODIMP CPosPassThru::put_Rate(double rate){
        KR4_PASS(IMediaPosition, put_Rate(rate))} STDMETHODIMP CPosPassThru::get_Rate(double* rate){
        KR4_PASS(IMediaPosition,
                 get_Rate(rate))} STDMETHODIMP CPosPassThru::CanSeekForward(LONG* can){
        KR4_PASS(IMediaPosition,
                 CanSeekForward(can))} STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* can) {
  KR4_PASS(IMediaPosition, CanSeekBackward(can))
}
