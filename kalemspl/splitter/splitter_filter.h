// The MPEG splitter filter: one input pin pulling an MPEG-1/2 file from an
// asynchronous reader, one output pin per usable elementary stream found when the
// input connects, and one parser manager that the reader thread feeds. Its six
// tuning values live in the registry under its class key.
#pragma once

#include <memory>
#include <vector>

#include "dshow/filter.h"
#include "kalemspl/parser/parser_manager.h"
#include "kalemspl/splitter/internal/input_pin.h"
#include "kalemspl/splitter/internal/splitter_interfaces.h"
#include "kalemspl/splitter/internal/time_base_joins.h"

// Where the splitter keeps its six tuning values:
// CLSID\{21BAFC20-7F9C-48eb-818B-CC759FB16029}\InprocServer32 under HKEY_CLASSES_ROOT.
extern const char kSplitterSettingsKey[];

class ReaderCursor;
class SplitterOutputPin;
class StreamSurvey;

// The stream information page, for the filter's and the pins' ISpecifyPropertyPages.
HRESULT StreamFormatPages(CAUUID* pages);

class MpegSplitterFilter : public CBaseFilter,
                           public ISplitterSettings,
                           public IStreamInfo,
                           public ISpecifyPropertyPages {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
  static const AMOVIESETUP_FILTER* SetupRecord();
  ~MpegSplitterFilter() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  const AMOVIESETUP_FILTER* GetSetupData() override { return SetupRecord(); }
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  STDMETHODIMP GetPages(CAUUID* pages) override;

  STDMETHODIMP GetSettings(LONG* sampleSize, LONG* parseMode, LONG* parseType, LONG* parseLevel,
                           LONGLONG* videoBufferTime) override;
  STDMETHODIMP SetSettings(LONG sampleSize, LONG parseMode, LONG parseType, LONG parseLevel,
                           LONGLONG videoBufferTime) override;
  STDMETHODIMP SetStreaming(LONG flag) override;
  STDMETHODIMP GetProgramCount(WORD* count) override;
  STDMETHODIMP SelectProgram(WORD index) override;

  STDMETHODIMP GetStreamType(DWORD* type) override;
  STDMETHODIMP GetFirstIdentifier(WORD* id) override;
  STDMETHODIMP GetStreamIdentifier(WORD* id) override;
  STDMETHODIMP GetStreamInfo(void** record) override;
  STDMETHODIMP GetFirstMs(LONGLONG* value) override;

  // Calls of the input pin.
  void OnBeginFlush();
  HRESULT OnEndFlush();
  void OnEndOfStream();
  HRESULT OnReceive(IMediaSample* sample);
  HRESULT CheckInputType(const CMediaType*) { return S_OK; }
  HRESULT OnCompleteConnect(IPin* upstream);
  void OnBreakConnect() { ReleaseStreams(); }
  CCritSec* StreamingLock() { return &m_streamingLock; }
  LONGLONG AlignedPosition() const { return m_alignedPosition; }

  // Restarts the parser at a byte position (0: from the first byte).
  HRESULT SetParserPosition(LONGLONG position);
  // 100-ns stream time to a 90 kHz time stamp, and back.
  LONGLONG ToStreamTicks(LONGLONG time) const;
  REFERENCE_TIME PtsToReferenceTime(int64_t pts) const;
  void RefreshBaseTime();
  // Repositions the whole input at a stream time (100-ns units) for every pin; flags:
  // bit 0 no downstream flush, bit 2 resume at a key picture, bit 3 no new segment.
  HRESULT SeekTo(WORD flags, LONGLONG time);
  void SetRate(double rate) { m_rate = rate; }
  void ResetPinTimes();
  void SetPinStartTimes(LONGLONG time);

  // A stream of the selected transport program's map that got no output pin.
  struct StreamWithoutPin {
    uint32_t pid;
    uint32_t streamType;
    // A program stream's private stream 1 audio instead: its substream id and kind.
    int substream = -1;
    const char* kind = nullptr;
  };
  // Since the input connected: a transport program's streams and a program stream's
  // private audio without a pin.
  const std::vector<StreamWithoutPin>& StreamsWithoutPin() const { return m_withoutPin; }
  // The places of the damaged headers the parser passed over since the input connected,
  // in order; call it while the filter is stopped.
  std::vector<int64_t> DamagedPlaces() const;

 private:
  friend class SplitterOutputPin;
  friend class StreamSurvey;
  MpegSplitterFilter(IUnknown* outer, HRESULT* phr);
  // Detection, the survey passes and the pins of a new connection.
  HRESULT Survey(StreamSurvey& survey);

  HRESULT CreateOutputPin(LPCWSTR name, const CMediaType& type, bool isVideo,
                          kalem::StartCodeParser* stream);
  void RemoveOutputPins();
  HRESULT ReleaseStreams();
  void RestartParser();
  // Reads from where the dispatcher asks until its search is done; the last place
  // read from goes to resume.
  HRESULT SearchInput(BYTE* buffer, LONGLONG* resume);
  HRESULT DeliverEachPin(bool throttle);
  // At the end of the input or of a flush: every unit the pins hold goes out.
  HRESULT DrainPins();
  LONG PendingUnits();
  template <class Call>
  void ForEachConnectedPin(Call call);
  bool AllPinsHaveData();
  bool AllPinsReadyToStart();
  int64_t LargestFirstPendingTime();
  // Every connected pin of the kind (video or audio) has delivered its last unit.
  bool StreamKindEnded(bool video);

  CCritSec m_filterLock;
  CCritSec m_streamingLock;
  CCritSec m_pinListLock;
  CCritSec m_receiveLock;
  SplitterInputPin m_input;
  CGenericList<SplitterOutputPin> m_outputs;
  std::vector<std::unique_ptr<SplitterOutputPin>> m_retired;
  std::vector<StreamWithoutPin> m_withoutPin;
  kalem::ParserManager* m_pManager = nullptr;
  kalem::Ref<kalem::StreamDispatcher> m_dispatcher;
  std::unique_ptr<ReaderCursor> m_cursor;
  bool m_seeking = false;
  LONG m_sampleSize = 2048;
  bool m_primed = false;
  LONG m_streaming = 0;
  // Bits 0 and 3 of the last SeekTo: the pins neither flush downstream nor start a segment.
  bool m_seekWithoutFlush = false;
  bool m_seekWithoutNewSegment = false;
  WORD m_selectedProgram = 0;
  bool m_audioPinPresent = false;
  bool m_videoPinPresent = false;
  LONGLONG m_requestedPosition = 0;
  LONGLONG m_alignedPosition = 0;
  LONG m_parseMode = 0;
  LONG m_parseType = 1;
  LONG m_parseLevel = 8;
  LONGLONG m_videoBufferTime = 5000000;
  int64_t m_baseTime = 0;
  TimeBaseJoins m_joins;
  REFERENCE_TIME m_audioStreamTime = -1;
  REFERENCE_TIME m_videoStreamTime = -1;
  double m_rate = 1.0;
  // Every pin forwards the same seek: one in each round over the connected pins acts.
  LONG m_seekRequests = 0;
};
