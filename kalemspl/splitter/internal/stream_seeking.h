// The seeking object of an output pin: IMediaSeeking and IMediaPosition over the
// pin's stream. It reports the stream's duration and positions from its dispatcher
// and timing tracker, converts between media time and frames, and hands position
// changes to the filter, which carries the seek out for all pins.
#pragma once

#include <atomic>

#include "dshow/position.h"
#include "kalemspl/parser/start_code_parser.h"

class MpegSplitterFilter;

class StreamSeeking : public CMediaPosition, public IMediaSeeking {
 public:
  // outer: the pin, which hands out the object's interfaces and counts its references.
  StreamSeeking(IUnknown* outer, bool isVideo, MpegSplitterFilter* filter,
                kalem::PacketHeaderParser* tracker, kalem::StreamDispatcher* dispatcher);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  KR4_IMEDIASEEKING_METHODS
  STDMETHODIMP SetRate(double rate) override { return put_Rate(rate); }
  STDMETHODIMP GetRate(double* rate) override { return get_Rate(rate); }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  KR4_IMEDIAPOSITION_METHODS

  // The pin's side: where its segment starts and stops, and at what rate.
  REFERENCE_TIME CurrentPosition() const { return m_current; }
  REFERENCE_TIME StopPosition() const { return m_stop; }
  // The stop still at the measured end: the stream plays to the end of its data, which a
  // file made of joined streams may hold past the measured end.
  bool StopsAtTheEnd() const { return m_stop == m_defaultStop; }
  double Rate() const { return m_rate; }
  void SetCurrentPosition(REFERENCE_TIME time) { m_current = time; }
  void SetPreroll(REFERENCE_TIME preroll) { m_preroll = preroll; }
  // The pin has left the filter: every call answers S_FALSE from now on.
  void Detach();

 private:
  bool Detached() const { return m_detached.load(); }
  HRESULT Duration(REFERENCE_TIME* duration) const;
  HRESULT TrackerPosition(REFERENCE_TIME* position) const;
  int64_t FirstTime() const;
  bool IsUnitFormat(const GUID& format) const;
  // A media-time value in the current format, and back.
  HRESULT ToCurrentFormat(LONGLONG mediaTime, LONGLONG* out);
  HRESULT ToMediaTime(LONGLONG value, LONGLONG* out);
  void ReadDefaults();

  CCritSec m_lock;
  std::atomic<bool> m_detached{false};
  bool m_isVideo;
  MpegSplitterFilter* m_pSplitter;
  kalem::Ref<kalem::PacketHeaderParser> m_tracker;
  kalem::Ref<kalem::StreamDispatcher> m_dispatcher;
  GUID m_format = TIME_FORMAT_MEDIA_TIME;
  REFERENCE_TIME m_current = 0;
  REFERENCE_TIME m_stop = 0;
  REFERENCE_TIME m_defaultStart = 0;
  REFERENCE_TIME m_defaultStop = 0;
  REFERENCE_TIME m_preroll = 0;
  double m_rate = 1.0;
  double m_ticksPerUnit = 0;
};
