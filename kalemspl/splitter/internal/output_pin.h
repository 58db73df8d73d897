// One output pin per elementary stream: it holds the stream's parser objects,
// turns each complete unit of the stream output into one media sample (or several
// when a unit is larger than a sample) with times from the unit's 90 kHz time
// stamp, and paces the audio and video pins against each other.
#pragma once

#include <memory>
#include <vector>

#include "dshow/filter.h"
#include "kalemspl/parser/start_code_parser.h"
#include "kalemspl/splitter/internal/splitter_interfaces.h"
#include "kalemspl/splitter/internal/stream_seeking.h"

class MpegSplitterFilter;

class SplitterOutputPin : public CBaseOutputPin, public IStreamInfo, public ISpecifyPropertyPages {
 public:
  SplitterOutputPin(MpegSplitterFilter* filter, HRESULT* phr, LPCWSTR name, const CMediaType& type,
                    bool isVideo, kalem::StreamOutput* output, kalem::StreamDispatcher* dispatcher,
                    kalem::PacketHeaderParser* tracker, kalem::StreamDetector* detector);
  ~SplitterOutputPin() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;

  STDMETHODIMP GetStreamType(DWORD* type) override;
  STDMETHODIMP GetFirstIdentifier(WORD* id) override;
  STDMETHODIMP GetStreamIdentifier(WORD* id) override;
  STDMETHODIMP GetStreamInfo(void** record) override;
  STDMETHODIMP GetFirstMs(LONGLONG* value) override;
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // Delivers the stream output's complete units: S_OK when all went out, the pacing
  // holds the rest or the pin has passed its stop, S_FALSE when a buffer could not be
  // had, a failure of the downstream pin as it came. Units after the stop are dropped.
  HRESULT DeliverPending(bool throttle);
  bool HasPendingUnits() const;
  LONG PendingUnits() const { return HasPendingUnits() ? m_output->UnitCount() : 0; }
  // The stream output ended and holds no unit, or the pin has passed its stop: this
  // pin no longer paces the others.
  bool HasEnded() const;
  // The segment has reached the pin's stop position; a new segment starts it over.
  bool PastStop() const { return m_pastStop; }
  // 90 kHz time stamp of the next unit, -1 when none.
  int64_t GetFirstPendingTime() const;
  // Drops units before the start time (streaming: keeps them); false when none is left.
  bool ReachStartTime();
  void ResetStartTime();
  void SetStartTime(REFERENCE_TIME time);
  bool IsVideo() const { return m_isVideo; }
  // Lets go of the parser objects, which go with the chain: the pin is out of the filter.
  void Retire();
  // What a seek needs of the stream: its first time stamp (0 before it is timed) and
  // the last one the dispatcher measured (0 without).
  int64_t FirstTime() const;
  int64_t EndTime() const;

 private:
  struct UnitTimes {
    bool valid = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    REFERENCE_TIME unscaledStart = 0;  // before the corrections, for the stop-time test
    bool joined = false;               // the first unit of a new time base
    bool resumed = false;              // the first unit after the stream paused
  };
  void BeginSegmentIfPending();
  UnitTimes TimeUnit(const kalem::StreamUnitEntry& unit);
  // Notes the unit's stamp, and whether it starts a new time base or resumes the stream.
  void FollowJoins(const kalem::StreamUnitEntry& unit, UnitTimes* times);
  // What the unit's stamp gains on the input's time line (joined files).
  int64_t LineShift(const kalem::StreamUnitEntry& unit) const;
  void ForgetJoins();
  // Copies the unit into one or more samples; the first carries the times.
  HRESULT SendUnit(const kalem::StreamUnitEntry& unit, const UnitTimes& times);
  HRESULT SendBytes(const kalem::StreamUnitEntry& unit, const UnitTimes& times);
  HRESULT SendPiece(const BYTE* data, LONG length, const UnitTimes* times);
  bool MustHold() const;
  REFERENCE_TIME& OwnStreamTime() const;

  MpegSplitterFilter* m_pSplitter;
  bool m_newSegment = false;
  kalem::Ref<kalem::StreamDetector> m_detector;
  kalem::Ref<kalem::StreamOutput> m_output;
  kalem::Ref<kalem::StreamDispatcher> m_dispatcher;
  kalem::Ref<kalem::PacketHeaderParser> m_tracker;
  std::unique_ptr<StreamSeeking> m_seeking;
  REFERENCE_TIME m_startTime = 0;
  REFERENCE_TIME m_firstStart;
  REFERENCE_TIME m_previousStop;
  REFERENCE_TIME m_unitDuration = 0;
  int64_t m_lastTimeStamp = -1;  // as the unit carried it
  int64_t m_lastClockRun = -1;   // that unit's
  // Files joined: added to the stamps of the current time base (90 kHz), the joins met
  // in this segment and the latest stamp delivered, shifted.
  int64_t m_joinShift = 0;
  size_t m_joinsMet = 0;
  int64_t m_latestStamp = -1;
  double m_unitTicks = 0;
  CMediaType m_type;
  // Sent before a segment's first picture when it does not start with it (after a
  // seek): a decoder fed this pin alone needs it to start.
  std::vector<BYTE> m_sequenceHeader;
  bool m_isVideo;
  double m_rate = 1.0;
  LONG m_splitUnits = 0;
  bool m_pastStop = false;
};
