// mpegscan's listing of a file: the headers and the access units the splitter's parsing
// library finds in it, as the tool prints them.
#include "scan.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "block_text.h"
#include "kalemspl/parser/input_survey.h"
#include "kalemspl/parser/parser_manager.h"
#include "kalemspl/parser/start_code_parser.h"

namespace {

using namespace kalem;

// The splitter's read size: headers straddle these reads as they do in playback.
constexpr size_t kReadSize = InputSurvey::kReadSize;

// Where the listing and the messages go.
struct Streams {
  FILE* out;
  FILE* err;
};

int Fail(const Streams& streams, int code, const std::string& message) {
  std::fprintf(streams.err, "mpegscan: %s\n", message.c_str());
  return code;
}

// Prints every header as the parser dispatches it.
class BlockPrinter final : public StreamDetector {
 public:
  explicit BlockPrinter(FILE* out) : StreamDetector(0, 0), out_(out) {
    for (uint32_t id = 0; id < kInfoBlockIdLimit; ++id) handlers_.Set(id, &BlockPrinter::Print);
  }

 private:
  uint32_t Print(ParserInfoBlock& block) {
    std::fprintf(out_, "%s\n", mpegscan::DescribeBlock(block).c_str());
    return 0;
  }

  FILE* out_;
};

const char* StreamName(uint32_t type) {
  switch (type) {
    case 4:
      return "MPEG-1 video";
    case 9:
      return "MPEG-2 video";
    case 5:
      return "MPEG-1 audio";
    case 10:
      return "MPEG-2 audio";
    case 11:
      return "AC-3 audio";
    case 1:
      return "MPEG-1 system stream";
    case 3:
      return "MPEG-1 system stream with separate audio and video system headers";
    case 6:
      return "video PES stream";
    case 7:
      return "audio PES stream";
    case 8:
      return "MPEG-2 program stream";
    case 13:
      return "MPEG-2 transport stream";
    default:
      return "unknown";
  }
}

// The file read in the splitter's pieces, from any position.
class Source final : public SurveyInput {
 public:
  explicit Source(FILE* file) : file_(file) {}
  bool Seek(int64_t position) { return fseeko(file_, position, SEEK_SET) == 0; }
  size_t Read(std::vector<uint8_t>& piece) {
    piece.resize(kReadSize);
    piece.resize(std::fread(piece.data(), 1, piece.size(), file_));
    return piece.size();
  }
  bool Failed() const { return std::ferror(file_) != 0; }

  bool ReadAtPlace(uint8_t* buffer, int32_t size, int32_t* got) override {
    *got = 0;
    if (!Seek(place_)) return false;
    *got = static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(size), file_));
    return !Failed();
  }
  void AdvancePlace(int32_t count) override { place_ += count; }
  void MovePlace(int64_t position) override { place_ = position; }

 private:
  FILE* file_;
  int64_t place_ = 0;
};

struct Totals {
  FILE* out;
  int64_t units = 0;
  int64_t bytes = 0;
};

void PrintUnit(FILE* out, const StreamUnitEntry& unit, int64_t sequence) {
  std::fprintf(out,
               "unit %" PRId64 " at %" PRId64 " size %d opened by %s pts %" PRId64 " dts %" PRId64
               " ms %" PRId64 "\n",
               sequence, unit.position, unit.length, mpegscan::BlockName(unit.kind), unit.pts,
               unit.dts, unit.ms);
}

// `stream`: the stream id of a demultiplexed stream's units, 0 for the main output.
void TakeUnits(StreamOutput* output, Totals* totals, uint16_t stream) {
  if (output == nullptr) return;  // a transport stream has none of its own
  const StreamUnitEntry* unit = nullptr;
  int64_t sequence = 0;
  bool last = false;
  while (output->GetUnit(&unit, &sequence, &last) == kParseOk) {
    if (stream != 0) std::fprintf(totals->out, "stream 0x%02X ", stream);
    PrintUnit(totals->out, *unit, sequence);
    ++totals->units;
    totals->bytes += unit->length;
    output->ReleaseUnit();
  }
}

// The main parser's units and those of every stream a demultiplexer found.
void TakeAllUnits(ParserManager& manager, Totals* totals) {
  TakeUnits(manager.GetStreamOutput(), totals, 0);
  uint16_t count = 0;
  manager.GetStreamCount(&count);
  for (uint16_t i = 0; i < count; ++i) {
    StartCodeParser* stream = manager.GetElementaryStream(i);
    if (stream != nullptr) TakeUnits(stream->GetStreamOutput(), totals, stream->SecondIdentifier());
  }
}

// Opens the output of the main parser and of every stream found so far.
void OpenOutputs(ParserManager& manager, bool video) {
  if (StreamOutput* output = manager.GetStreamOutput())
    output->Open(StreamOutput::kUnitPerEntry, video ? 5000000 : 100000, 0);
  uint16_t count = 0;
  manager.GetStreamCount(&count);
  for (uint16_t i = 0; i < count; ++i)
    if (StartCodeParser* stream = manager.GetElementaryStream(i))
      // A transport map may name a PID of tables, whose parser has no output.
      if (StreamOutput* output = stream->GetStreamOutput())
        output->Open(StreamOutput::kUnitPerEntry, 5000000, 0);
}

// Parses one piece, taking the units; false with the code when parsing stops on an error.
bool ParsePiece(ParserManager& manager, const std::vector<uint8_t>& piece, Totals* totals,
                uint32_t* code) {
  for (size_t done = 0; done < piece.size();) {
    int32_t consumed = 0;
    *code =
        manager.Parse(piece.data() + done, static_cast<int32_t>(piece.size() - done), &consumed);
    if (*code != kParseOk) return false;
    done += static_cast<size_t>(consumed);
    TakeAllUnits(manager, totals);
  }
  return true;
}

}  // namespace

namespace mpegscan {

int Scan(const char* path, FILE* out, FILE* err) {
  const Streams streams{out, err};
  const std::string name = std::string("'") + path + "'";
  if (std::filesystem::is_directory(path))
    return Fail(streams, 2, name + " is a folder, not a stream file");
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
    return Fail(streams, 2, "cannot read " + name + ": " + std::strerror(errno));
  const int64_t size = ftello(file.get());
  Source source(file.get());
  std::vector<uint8_t> piece;
  source.Seek(0);
  source.Read(piece);
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  uint32_t type = 0;
  if (!manager || manager->Detect(piece.data(), static_cast<int32_t>(piece.size()), &type, 0,
                                  size - 1) != kParseOk)
    return Fail(streams, 2, name + " is not an MPEG video or audio elementary stream");
  const bool video = type == ParserManager::kMpeg1Video || type == ParserManager::kMpeg2Video;
  manager->SetParseType(1);
  // The splitter's survey: the stream found, then measured.
  InputSurvey survey(*manager, source);
  if (!survey.Allocate()) return Fail(streams, 1, "out of memory");
  survey.Restart();
  uint32_t code = survey.FindStream();
  if (code == kParseOk) {
    survey.Restart();
    code = survey.Measure();
  }
  if (code != kParseOk)
    return Fail(streams, 1,
                "parsing stopped with code " + std::to_string(code) + " while measuring");
  // A detector that never saw a whole header of its stream found none.
  if (manager->GetSecondParser()->GetStreamType(&type) != kParseOk)
    return Fail(streams, 2, name + " holds no stream that mpegscan can list");
  manager->SelectProgram(0);  // a transport stream's first program
  OpenOutputs(*manager, video);
  std::fprintf(out, "stream: %s\n", StreamName(type));
  // The listing pass: every header and every unit from the first byte on.
  manager->Reset();
  manager->GetParser()->SetSecondParser(MakeRef<BlockPrinter>(out).get());
  source.Seek(0);
  Totals totals{out};
  // A listing nobody takes any more (its reader gone, its disk full) is not read on.
  for (int64_t offset = 0; !std::ferror(out) && source.Read(piece) > 0;
       offset += static_cast<int64_t>(piece.size())) {
    if (!ParsePiece(*manager, piece, &totals, &code))
      return Fail(streams, 1,
                  "parsing stopped in the piece at byte " + std::to_string(offset) + " with code " +
                      std::to_string(code));
  }
  if (source.Failed()) return Fail(streams, 1, "cannot read " + name + " to its end");
  manager->EndOfData();
  TakeAllUnits(*manager, &totals);
  std::fprintf(out, "%" PRId64 " units, %" PRId64 " bytes\n", totals.units, totals.bytes);
  if (totals.units == 0) return Fail(streams, 2, name + " holds no stream that mpegscan can list");
  int64_t ms = 0, ticks = 0, units = 0;
  const StreamDispatcher* dispatcher = manager->GetStreamDispatcher();
  if (dispatcher != nullptr && dispatcher->GetDurationMs(&ms) == kParseOk &&
      dispatcher->GetDurationTime(&ticks) == kParseOk) {
    std::fprintf(out, "duration: %" PRId64 " ms, %" PRId64 " ticks of 90 kHz", ms, ticks);
    // A multiplex's duration is its longest stream's; it has no units of its own.
    if (dispatcher->GetUnitCount(&units) == kParseOk && units >= 0)
      std::fprintf(out, ", %" PRId64 " units", units);
    std::fprintf(out, "\n");
  } else std::fprintf(out, "duration: unknown\n");
  return 0;
}

}  // namespace mpegscan
