// The connection of the input: detection of the stream type, the survey passes over
// the file and one output pin per usable elementary stream.
#include <memory>

#include "kalemspl/parser/ts_programs.h"
#include "kalemspl/splitter/internal/media_types.h"
#include "kalemspl/splitter/internal/output_pin.h"
#include "kalemspl/splitter/internal/reader_cursor.h"
#include "kalemspl/splitter/splitter_filter.h"

namespace {

using kalem::ParserManager;
using kalem::StartCodeParser;
using kalem::StreamDetector;

constexpr LONG kStreamingProbe = 100000;
// How far detection reads past junk at the start for a multiplex, and by how much its
// pieces overlap.
constexpr LONGLONG kJunkLimit = 16 << 20;
constexpr LONG kJunkOverlap = 256;

bool IsMultiplex(uint32_t type) {
  return type == ParserManager::kMpeg1System || type == ParserManager::kSplitSystemHeaders ||
         type == ParserManager::kProgramStream || type == ParserManager::kTransportStream;
}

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

constexpr uint32_t kPrivateStream1 = 0xBD;

// The audio kinds a DVD carries in private stream 1, by substream id; null for others.
const char* PrivateAudioKind(uint8_t substream) {
  if (substream >= 0x80 && substream <= 0x87) return "AC-3";
  if (substream >= 0x88 && substream <= 0x8F) return "DTS";
  if (substream >= 0xA0 && substream <= 0xA7) return "LPCM";
  return nullptr;
}

// The map of the selected program of a transport stream; null for other inputs.
const kalem::ProgramStreams* SelectedMap(const ParserManager& manager, uint16_t program) {
  const auto* programs = dynamic_cast<const kalem::TsProgramDetector*>(manager.GetSecondParser());
  uint16_t pid = 0;
  if (!programs || programs->FindProgramMapPid(program, &pid) != kalem::kParseOk) return nullptr;
  return programs->Maps().MapOf(pid);
}

}  // namespace

// The working state of one connection: detection's buffer, the survey passes and the
// pins.
class StreamSurvey {
 public:
  StreamSurvey(MpegSplitterFilter& filter, ParserManager& manager, ReaderCursor& cursor)
      : m_filter(filter), m_manager(manager), m_cursor(cursor), m_passes(manager, cursor) {}
  bool Allocate() {
    m_buffer.reset(new (std::nothrow) BYTE[kStreamingProbe]);
    return m_buffer != nullptr && m_passes.Allocate();
  }
  HRESULT Detect(bool streaming, uint32_t* type);
  bool FindMultiplexPastJunk(LONGLONG total, uint32_t* type);
  kalem::InputSurvey& Passes() { return m_passes; }
  HRESULT MakePins();

 private:
  HRESULT MakePin(uint32_t code, bool wholeFile, StartCodeParser* stream);

  MpegSplitterFilter& m_filter;
  ParserManager& m_manager;
  ReaderCursor& m_cursor;
  kalem::InputSurvey m_passes;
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
  if (FAILED(m_cursor.Read(kalem::InputSurvey::kReadSize, m_buffer.get(), &got))) return E_FAIL;
  const bool detected =
      m_manager.Detect(m_buffer.get(), got, type, 0, total - 1) == kalem::kParseOk;
  if (detected && !m_manager.DetectedOnSyncWordOnly()) return S_OK;
  if (m_manager.RefusedFile()) return E_FAIL;
  if (got == kalem::InputSurvey::kReadSize && FindMultiplexPastJunk(total, type)) return S_OK;
  if (!detected) return E_FAIL;
  // No multiplex further on: the audio stream of the first piece it is.
  if (FAILED(m_cursor.Read(kalem::InputSurvey::kReadSize, m_buffer.get(), &got))) return E_FAIL;
  return m_manager.Detect(m_buffer.get(), got, type, 0, total - 1) == kalem::kParseOk ? S_OK
                                                                                      : E_FAIL;
}

// Junk in front (a recording's unwritten start, a foreign header): a system, program or
// transport stream further on is looked for, the pieces overlapping by a pack header.
// It is read from the first byte as usual: the parsers pass over the junk.
bool StreamSurvey::FindMultiplexPastJunk(LONGLONG total, uint32_t* type) {
  const LONGLONG start = m_cursor.Position();
  const LONG step = kalem::InputSurvey::kReadSize - kJunkOverlap;
  bool found = false;
  LONG got = kalem::InputSurvey::kReadSize;
  for (LONGLONG at = start + step;
       !found && got == kalem::InputSurvey::kReadSize && at - start < kJunkLimit; at += step) {
    m_cursor.SetPosition(at);
    if (FAILED(m_cursor.Read(kalem::InputSurvey::kReadSize, m_buffer.get(), &got))) break;
    found = m_manager.Detect(m_buffer.get(), got, type, 0, total - 1) == kalem::kParseOk &&
            IsMultiplex(*type);
  }
  m_cursor.SetPosition(start);
  return found;
}

HRESULT StreamSurvey::MakePin(uint32_t code, bool wholeFile, StartCodeParser* stream) {
  // A PES stream's pin takes the elementary stream inside it.
  if (code == kVideoPes || code == kAudioPes) stream = stream->GetStream(0);
  if (!stream || !stream->GetSecondParser() || !stream->GetStreamOutput() ||
      !stream->GetPacketHeaderParser())
    return E_FAIL;
  // In a measured input, a stream id that a damaged unit made up gets no pin.
  const kalem::StreamDispatcher* own = stream->GetStreamDispatcher();
  const kalem::StreamDispatcher* input = m_filter.m_dispatcher.get();
  if (input && input->IsReady() && own && own != input && !input->TakesPart(*own)) return S_FALSE;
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
  // Streams that cannot be played are passed over; the others still get their pins. A
  // map's stream passed over is noted, so that a stream that never started (its first
  // packet damaged, say) is not lost without a word.
  const kalem::ProgramStreams* map = SelectedMap(m_manager, m_filter.m_selectedProgram);
  for (uint16_t i = 0; i < count; ++i) {
    // A transport PID's pin takes the elementary stream inside its PES parser.
    StartCodeParser* stream = m_manager.GetElementaryStream(i);
    StreamDetector* detector = stream ? stream->GetSecondParser() : nullptr;
    const bool made = detector && detector->GetStreamType(&code) == kalem::kParseOk &&
                      (IsVideoCode(code) || IsAudioCode(code, false)) &&
                      MakePin(code, false, stream) == S_OK;
    if (!made && map && i < map->stream_count)
      m_filter.m_withoutPin.push_back({map->elementary_pid[i], map->stream_type[i]});
  }
  for (uint8_t substream : m_manager.GetPrivateSubstreams())
    if (const char* kind = PrivateAudioKind(substream))
      m_filter.m_withoutPin.push_back({kPrivateStream1, 0, substream, kind});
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
  kalem::InputSurvey& passes = survey.Passes();
  if (passes.FindStream() != kalem::kParseOk) return E_FAIL;
  passes.Restart();
  if (kalem::PacketHeaderParser* tracker = manager.GetPacketHeaderParser())
    tracker->SetScrCorrection(false);
  if (!m_streaming) {
    if (passes.Measure() != kalem::kParseOk) return E_FAIL;
    m_dispatcher = kalem::Ref<kalem::StreamDispatcher>(manager.GetStreamDispatcher());
  }
  passes.Restart();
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
