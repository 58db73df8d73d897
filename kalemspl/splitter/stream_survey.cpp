// The connection of the input: detection of the stream type, the survey passes over
// the file and one output pin per usable elementary stream.
#include <functional>
#include <memory>

#include "kalemspl/splitter/media_types.h"
#include "kalemspl/splitter/output_pin.h"
#include "kalemspl/splitter/reader_cursor.h"
#include "kalemspl/splitter/splitter_filter.h"

namespace {

using kalem::ParserManager;
using kalem::StartCodeParser;
using kalem::StreamDetector;

constexpr LONG kSurveyRead = 16384;
constexpr LONG kStreamingProbe = 100000;

enum StreamCode : uint32_t {
  kMpeg1Video = 4,
  kMpeg1Audio = 5,
  kVideoPes = 6,
  kAudioPes = 7,
  kMpeg2Video = 9,
  kMpeg2Audio = 10,
  kAc3 = 11,
};

bool IsVideoCode(uint32_t code) {
  return code == kMpeg1Video || code == kMpeg2Video || code == kVideoPes;
}
bool IsAudioCode(uint32_t code, bool wholeFile) {
  return code == kMpeg1Audio || code == kMpeg2Audio || code == kAudioPes ||
         (wholeFile && code == kAc3);
}

// The media type from a detector's description: S_FALSE for a stream without a pin.
HRESULT BuildType(uint32_t code, bool wholeFile, const StreamDetector& detector, CMediaType* type) {
  const kalem::ParserInfoBlock* info = nullptr;
  if (detector.GetStreamInfo(&info) != kalem::kParseOk || !info || !info->data) return S_FALSE;
  if (IsVideoCode(code) && info->id == kalem::kVideoStreamInfoId)
    return BuildVideoMediaType(type, info->As<kalem::VideoStreamInfo>());
  if (!IsAudioCode(code, wholeFile)) return S_FALSE;
  if (info->id == kalem::kMpegAudioFrameId)
    return BuildMpegAudioMediaType(type, info->As<kalem::MpegAudioFrameInfo>());
  if (code == kAc3 && info->id == kalem::kAc3FrameId)
    return BuildAc3MediaType(type, info->As<kalem::Ac3FrameInfo>());
  return S_FALSE;
}

bool UpstreamIsAStream(IPin* upstream) {
  PIN_INFO info{};
  if (FAILED(upstream->QueryPinInfo(&info)) || !info.pFilter) return false;
  IAMOpenProgress* progress = nullptr;
  const bool found = SUCCEEDED(
      info.pFilter->QueryInterface(IID_IAMOpenProgress, reinterpret_cast<void**>(&progress)));
  info.pFilter->Release();
  if (!found) return false;
  LONGLONG total = 0, current = 0;
  progress->QueryProgress(&total, &current);
  progress->Release();
  return true;
}

}  // namespace

// The working state of one connection: the read buffer and the loop of the passes.
class StreamSurvey {
 public:
  StreamSurvey(MpegSplitterFilter& filter, ParserManager& manager, ReaderCursor& cursor)
      : m_filter(filter), m_manager(manager), m_cursor(cursor) {}
  bool Allocate() {
    m_buffer.reset(new (std::nothrow) BYTE[kStreamingProbe]);
    return m_buffer != nullptr;
  }
  HRESULT Detect(bool streaming, uint32_t* type);
  // Reads and parses until done() holds or the input ends for good; `jumps`: reading
  // goes on where the dispatcher asks.
  bool Pass(const std::function<bool()>& done, bool jumps);
  void Restart() {
    m_manager.Reset();
    m_cursor.Rewind();
    m_manager.SetStartPosition(0);
  }
  HRESULT MakePins();

 private:
  // Whether the dispatcher asked for a place, which is then where reading goes on.
  bool TakePendingPosition();
  HRESULT MakePin(uint32_t code, bool wholeFile, StartCodeParser* stream);

  MpegSplitterFilter& m_filter;
  ParserManager& m_manager;
  ReaderCursor& m_cursor;
  std::unique_ptr<BYTE[]> m_buffer;
};

HRESULT StreamSurvey::Detect(bool streaming, uint32_t* type) {
  LONG got = 0;
  if (streaming) {
    if (FAILED(m_cursor.Read(kStreamingProbe, m_buffer.get(), &got))) return E_FAIL;
    return m_manager.DetectWithoutDispatcher(m_buffer.get(), got, type) == kalem::kParseOk ? S_OK
                                                                                           : E_FAIL;
  }
  LONGLONG total = 0;
  if (FAILED(m_cursor.GetLength(&total))) return E_FAIL;
  if (FAILED(m_cursor.Read(kSurveyRead, m_buffer.get(), &got))) return E_FAIL;
  return m_manager.Detect(m_buffer.get(), got, type, 0, total - 1) == kalem::kParseOk ? S_OK
                                                                                      : E_FAIL;
}

bool StreamSurvey::TakePendingPosition() {
  kalem::StreamDispatcher* dispatcher = m_manager.GetStreamDispatcher();
  int64_t position = 0;
  if (!dispatcher || dispatcher->TakePendingPosition(&position) != kalem::kParseOk) return false;
  m_cursor.SetPosition(position);
  if (position == 0) {
    m_manager.Reset();
  } else {
    m_manager.ResetForSeek();
  }
  m_manager.SetStartPosition(position);
  return true;
}

bool StreamSurvey::Pass(const std::function<bool()>& done, bool jumps) {
  bool ended = false;
  for (int jumped = 0; !done();) {
    if (jumps && TakePendingPosition() && ++jumped > kMaxCursorJumps) return true;
    LONG got = 0;
    if (FAILED(m_cursor.Read(kSurveyRead, m_buffer.get(), &got))) return false;
    if (got == 0) {
      // A second end without a new place to read from ends the pass as it stands.
      if (ended) return true;
      ended = true;
      m_manager.EndOfData();
      continue;
    }
    ended = false;
    int32_t used = 0;
    if (m_manager.Parse(m_buffer.get(), got, &used) != kalem::kParseOk) return false;
    m_cursor.Advance(used);
    if (got < kSurveyRead && used == got) m_manager.EndOfData();
  }
  return true;
}

HRESULT StreamSurvey::MakePin(uint32_t code, bool wholeFile, StartCodeParser* stream) {
  // A PES stream's pin takes the elementary stream inside it.
  if (code == kVideoPes || code == kAudioPes) stream = stream->GetStream(0);
  if (!stream || !stream->GetSecondParser() || !stream->GetStreamOutput() ||
      !stream->GetPacketHeaderParser())
    return E_FAIL;
  CMediaType type;
  const HRESULT hr = BuildType(code, wholeFile, *stream->GetSecondParser(), &type);
  if (hr != S_OK) return hr;
  const bool video = IsVideoCode(code);
  return m_filter.CreateOutputPin(video ? u"Video" : u"Audio", type, video, stream);
}

HRESULT StreamSurvey::MakePins() {
  uint16_t count = 0;
  if (m_manager.GetStreamCount(&count) != kalem::kParseOk) return E_FAIL;
  uint32_t code = 0;
  if (count == 0) {
    StreamDetector* detector = m_manager.GetSecondParser();
    if (!detector || detector->GetStreamType(&code) != kalem::kParseOk) return E_FAIL;
    if (!IsVideoCode(code) && !IsAudioCode(code, true)) return S_OK;
    return FAILED(MakePin(code, true, m_manager.GetParser())) ? E_FAIL : S_OK;
  }
  // Streams that cannot be played are passed over; the others still get their pins.
  for (uint16_t i = 0; i < count; ++i) {
    // A transport PID's pin takes the elementary stream inside its PES parser.
    StartCodeParser* stream = m_manager.GetElementaryStream(i);
    StreamDetector* detector = stream ? stream->GetSecondParser() : nullptr;
    if (!detector || detector->GetStreamType(&code) != kalem::kParseOk) continue;
    if (IsVideoCode(code) || IsAudioCode(code, false)) MakePin(code, false, stream);
  }
  return S_OK;
}

HRESULT MpegSplitterFilter::OnCompleteConnect(IPin* upstream) {
  ReleaseStreams();
  SourceReaderThread* reader = m_input.Reader();
  if (!ParserManager::Create(&m_pManager) || !reader || !reader->Reader()) {
    ReleaseStreams();
    return E_FAIL;
  }
  m_cursor = std::make_unique<ReaderCursor>(reader->Reader());
  StreamSurvey survey(*this, *m_pManager, *m_cursor);
  if (UpstreamIsAStream(upstream)) m_streaming = 1;
  const HRESULT hr = Survey(survey);
  if (FAILED(hr)) ReleaseStreams();
  return hr;
}

HRESULT MpegSplitterFilter::Survey(StreamSurvey& survey) {
  uint32_t type = 0;
  if (!survey.Allocate() || FAILED(survey.Detect(m_streaming, &type))) return E_FAIL;
  ParserManager& manager = *m_pManager;
  manager.SetParseType(static_cast<uint32_t>(m_parseType));
  manager.SetStartPosition(m_cursor->Position());
  StreamDetector* detector = manager.GetSecondParser();
  if (!detector || !survey.Pass([detector] { return detector->IsDone(); }, false)) return E_FAIL;
  survey.Restart();
  kalem::PacketHeaderParser* tracker = manager.GetPacketHeaderParser();
  if (tracker) tracker->SetScrCorrection(false);
  if (!m_streaming) {
    // No jump before every stream is timed: a stream whose first unit lay behind the
    // jump would take a later unit for its first.
    if (tracker && !survey.Pass([tracker] { return tracker->IsActive(); }, false)) return E_FAIL;
    m_dispatcher = kalem::Ref<kalem::StreamDispatcher>(manager.GetStreamDispatcher());
    kalem::StreamDispatcher* dispatcher = m_dispatcher.get();
    if (dispatcher && !survey.Pass([dispatcher] { return dispatcher->IsReady(); }, true))
      return E_FAIL;
  }
  survey.Restart();
  uint16_t programs = 0;
  if (manager.GetProgramCount(&programs) == kalem::kParseOk && programs > 0) {
    if (m_selectedProgram >= programs) m_selectedProgram = 0;
    manager.SelectProgram(m_selectedProgram);
  }
  // The selected program's first time is time 0; without a dispatcher, time stamp 0 is.
  m_baseTime = 0;
  RefreshBaseTime();
  if (FAILED(survey.MakePins())) return E_FAIL;
  return manager.SetParseLevel(m_parseLevel) == kalem::kParseOk ? S_OK : E_FAIL;
}
