#include "kalemspl/parser/parser_manager.h"

#include <cstring>
#include <iterator>

#include "kalemspl/parser/internal/audio_es_parser.h"
#include "kalemspl/parser/internal/multiplex_dispatcher.h"
#include "kalemspl/parser/internal/multiplex_parser.h"
#include "kalemspl/parser/internal/transport_parser.h"
#include "kalemspl/parser/internal/video_es_parser.h"
#include "kalemspl/parser/ts_programs.h"

namespace kalem {

namespace {

// The objects a chain gets besides its main parser, chosen by the kind of stream.
struct ChainObjects {
  Ref<PacketHeaderParser> tracker;
  Ref<StreamDetector> detector;
};

template <class Tracker, class Detector>
ChainObjects MakeObjects(uint32_t /*type*/) {
  return {MakeRef<Tracker>(), MakeRef<Detector>(0, 0)};
}

// A PES stream is timed and described as the stream its first packet carries.
ChainObjects MakePesObjects(uint32_t type) {
  if (type == PesStreamParser::kVideoPesType)
    return MakeObjects<VideoPacketHeaderParser, VideoStreamDetector>(type);
  return MakeObjects<AudioPacketHeaderParser, AudioStreamDetector>(type);
}

// The candidates in the order their probes are tried.
struct Candidate {
  Ref<StartCodeParser> (*parser)();
  ChainObjects (*objects)(uint32_t type);
  Ref<StreamDispatcher> (*dispatcher)(PacketHeaderParser* tracker, uint32_t type);
};

template <class Parser>
Ref<StartCodeParser> MakeParser() {
  return MakeRef<Parser>(0, 0);
}

template <class Dispatcher>
Ref<StreamDispatcher> MakeDispatcher(PacketHeaderParser* tracker, uint32_t /*type*/) {
  return MakeRef<Dispatcher>(tracker, nullptr);
}

Ref<StreamDispatcher> MakePesDispatcher(PacketHeaderParser* tracker, uint32_t type) {
  if (type == PesStreamParser::kVideoPesType)
    return MakeDispatcher<VideoStreamDispatcher>(tracker, type);
  return MakeDispatcher<AudioStreamDispatcher>(tracker, type);
}

constexpr Candidate kCandidates[] = {
    {MakeParser<TransportStreamParser>, MakeObjects<TsProgramTracker, TsProgramDetector>,
     MakeDispatcher<TransportStreamDispatcher>},
    {MakeParser<ProgramStreamParser>,
     MakeObjects<MultiplexPacketHeaderParser, MultiplexStreamDetector>,
     MakeDispatcher<PackStreamDispatcher>},
    {MakeParser<SystemStreamParser>,
     MakeObjects<MultiplexPacketHeaderParser, MultiplexStreamDetector>,
     MakeDispatcher<PackStreamDispatcher>},
    {MakeParser<PesStreamParser>, MakePesObjects, MakePesDispatcher},
    {MakeParser<VideoEsParser>, MakeObjects<VideoPacketHeaderParser, VideoStreamDetector>,
     MakeDispatcher<VideoStreamDispatcher>},
    {MakeParser<AudioEsParser>, MakeObjects<AudioPacketHeaderParser, AudioStreamDetector>,
     MakeDispatcher<AudioStreamDispatcher>},
};

// Raw 2352-byte CD sectors (a disc image such as a video CD's .bin): each starts with the
// sync pattern 00 FF x 10 00. Their headers and error codes between the payloads would be
// taken for stream bytes, so such an image is refused, not read.
bool IsRawCdImage(const uint8_t* data, int32_t length) {
  static constexpr uint8_t kSync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  constexpr int32_t kSectorBytes = 2352;
  for (int32_t at = 0; at + 12 <= length && at <= kSectorBytes; at += kSectorBytes)
    if (std::memcmp(data + at, kSync, sizeof kSync) != 0) return false;
  return length >= 12;
}

// A WAV file of samples (PCM, float, A-law or mu-law, plain or extensible) holds no MPEG stream,
// though seconds of them hold sync words enough to be read as a few audio frames, so it is
// refused; one whose format says it carries MPEG audio frames is read as their stream.
bool IsWaveOfSamples(const uint8_t* data, int32_t length) {
  if (length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return false;
  for (int64_t at = 12; at + 10 <= length;) {
    const uint32_t size = uint32_t(data[at + 4]) | uint32_t(data[at + 5]) << 8 |
                          uint32_t(data[at + 6]) << 16 | uint32_t(data[at + 7]) << 24;
    if (std::memcmp(data + at, "fmt ", 4) == 0) {
      const unsigned tag = data[at + 8] | data[at + 9] << 8;
      return tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xFFFE;
    }
    at += 8 + int64_t(size) + (size & 1);
  }
  return false;
}

}  // namespace

int ParserManager::Create(ParserManager** slot) {
  if (*slot != nullptr) return 0;
  *slot = new (std::nothrow) ParserManager;
  return *slot != nullptr ? 1 : 0;
}

int ParserManager::Destroy(ParserManager** slot) {
  delete *slot;  // whatever references remain
  *slot = nullptr;
  return 1;
}

uint32_t ParserManager::Detect(const uint8_t* data, int32_t length, uint32_t* type, int64_t start,
                               int64_t end) {
  return Build(data, length, type, true, start, end);
}

uint32_t ParserManager::DetectWithoutDispatcher(const uint8_t* data, int32_t length,
                                                uint32_t* type) {
  return Build(data, length, type, false, -1, -1);
}

uint32_t ParserManager::Build(const uint8_t* data, int32_t length, uint32_t* type,
                              bool withDispatcher, int64_t start, int64_t end) {
  ReleaseChain();
  syncWordOnly_ = false;
  refusedFile_ = IsRawCdImage(data, length) || IsWaveOfSamples(data, length);
  if (length < 1 || refusedFile_) return kParseFailed;
  // Audio frames that fill the data leave only the audio elementary stream to try.
  const bool frames = AudioEsParser::IsFrameSequence(data, length);
  const size_t first = frames ? std::size(kCandidates) - 1 : 0;
  for (size_t i = first; i < std::size(kCandidates); ++i) {
    const Candidate& candidate = kCandidates[i];
    Ref<StartCodeParser> parser = candidate.parser();
    if (!parser || parser->Probe(data, length, type) != kParseOk) continue;
    syncWordOnly_ = i == std::size(kCandidates) - 1 && !frames;
    ChainObjects objects = candidate.objects(*type);
    tracker_ = objects.tracker;
    secondParser_ = objects.detector;
    if (withDispatcher) {
      dispatcher_ = candidate.dispatcher(tracker_.get(), *type);
      if (dispatcher_) dispatcher_->SetRange(start, end);
    }
    parser->SetSecondParser(secondParser_.get());
    parser->SetPacketHeaderParser(tracker_.get());
    parser->SetStreamDispatcher(dispatcher_.get());
    parser_ = std::move(parser);
    return kParseOk;
  }
  *type = 0;
  return kParseFailed;
}

uint32_t ParserManager::Parse(const uint8_t* data, int32_t length, int32_t* consumed) {
  if (!parser_ || length < 1) return kParseFailed;
  const uint32_t result = parser_->Parse(data, length, -1, consumed);
  return result == kParseNeedMore ? kParseOk : result;
}

uint32_t ParserManager::EndOfData() {
  if (!parser_) return kParseFailed;
  parser_->EndOfData();
  return kParseOk;
}

uint32_t ParserManager::Reset() {
  if (!parser_) return kParseFailed;
  parser_->Reset();
  return kParseOk;
}

uint32_t ParserManager::ResetForSeek() {
  if (!parser_) return kParseFailed;
  parser_->ResetForSeek();
  return kParseOk;
}

uint32_t ParserManager::ReleaseChain() {
  parser_.Clear();
  tracker_.Clear();
  secondParser_.Clear();
  dispatcher_.Clear();
  return kParseOk;
}

uint32_t ParserManager::SetEnabled(bool on) {
  if (!parser_) return kParseFailed;
  parser_->SetEnabled(on);
  return kParseOk;
}

uint32_t ParserManager::SetParseType(uint32_t type) {
  if (!parser_) return kParseFailed;
  parser_->SetParseType(type);
  return kParseOk;
}

uint32_t ParserManager::SetParseLevel(int32_t level) {
  if (!parser_) return kParseFailed;
  parser_->SetParseLevel(level);
  return kParseOk;
}

uint32_t ParserManager::SetStartPosition(int64_t position) {
  if (!parser_) return kParseFailed;
  parser_->SetStreamPosition(position);
  return kParseOk;
}

uint32_t ParserManager::GetStartCodePosition(int64_t* position) const {
  if (!parser_) return kParseFailed;
  *position = parser_->GetStartCodePosition();
  return kParseOk;
}

uint32_t ParserManager::GetStartCodeCounter(int64_t* counter) const {
  if (!parser_) return kParseFailed;
  *counter = parser_->GetStartCodeCounter();
  return kParseOk;
}

uint32_t ParserManager::GetProgramCount(uint16_t* count) const {
  *count = 0;
  if (!parser_) return kParseFailed;
  *count = parser_->GetProgramCount();
  return kParseOk;
}

uint32_t ParserManager::SelectProgram(uint16_t program) {
  return parser_ ? parser_->SelectProgram(program) : kParseFailed;
}

uint32_t ParserManager::GetStreamCount(uint16_t* count) const {
  *count = 0;
  if (!parser_) return kParseFailed;
  *count = parser_->GetStreamCount();
  return kParseOk;
}

StartCodeParser* ParserManager::GetStream(uint16_t index) const {
  return parser_ ? parser_->GetStream(index) : nullptr;
}

StartCodeParser* ParserManager::GetElementaryStream(uint16_t index) const {
  StartCodeParser* stream = GetStream(index);
  if (dynamic_cast<TsPesParser*>(stream) != nullptr) stream = stream->GetStream(0);
  // A map may name the PID of a table (0, 1, a map's own): its parser carries no units.
  return stream != nullptr && stream->GetStreamOutput() != nullptr ? stream : nullptr;
}

std::vector<uint8_t> ParserManager::GetPrivateSubstreams() const {
  const auto* demultiplexer = dynamic_cast<const DemultiplexParser*>(parser_.get());
  return demultiplexer ? demultiplexer->PrivateSubstreams() : std::vector<uint8_t>{};
}

std::vector<int64_t> ParserManager::GetDamagedPlaces() const {
  const auto* demultiplexer = dynamic_cast<const DemultiplexParser*>(parser_.get());
  return demultiplexer ? demultiplexer->DamagedPlaces() : std::vector<int64_t>{};
}

}  // namespace kalem
