// mpegscan: lists the headers and the access units the splitter's parsing library
// finds in an MPEG video or audio elementary stream.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block_text.h"
#include "kalemspl/parser/audio_es_parser.h"
#include "kalemspl/parser/video_es_parser.h"

namespace {

using namespace kalem;

constexpr const char* kUsage =
    "usage: mpegscan FILE\n"
    "  Prints every header the parser reads and every access unit it cuts from an\n"
    "  MPEG-1/2 video, MPEG audio, ADTS AAC or AC-3 elementary stream.\n";

// The splitter's read size: headers straddle these reads as they do in playback.
constexpr size_t kReadSize = 16384;

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "mpegscan: %s\n", message.c_str());
  return code;
}

// Prints every header as the parser dispatches it.
class BlockPrinter final : public StreamDetector {
 public:
  BlockPrinter() : StreamDetector(0, 0) {
    for (uint32_t id = 0; id < kInfoBlockIdLimit; ++id) SetHandler(id, &BlockPrinter::Print);
  }

 private:
  uint32_t Print(ParserInfoBlock& block) {
    std::printf("%s\n", mpegscan::DescribeBlock(block).c_str());
    return 0;
  }
};

struct Chain {
  Ref<StartCodeParser> parser;
  const char* kind = nullptr;
  int32_t bufferSize = 0;
};

// Video first, then audio, as the splitter tries them.
Chain Detect(const std::vector<uint8_t>& start) {
  const auto length = static_cast<int32_t>(start.size());
  uint32_t type = 0;
  Ref<StartCodeParser> video = MakeRef<VideoEsParser>(0, 0);
  if (video && video->Probe(start.data(), length, &type) == kParseOk)
    return {video, type == VideoEsParser::kMpeg1VideoType ? "MPEG-1 video" : "MPEG-2 video",
            5000000};
  Ref<StartCodeParser> audio = MakeRef<AudioEsParser>(0, 0);
  if (audio && audio->Probe(start.data(), length, &type) == kParseOk)
    return {audio, type == AudioEsParser::kAc3Type ? "AC-3 audio" : "MPEG audio", 100000};
  return {};
}

struct Totals {
  int64_t units = 0;
  int64_t bytes = 0;
};

void TakeUnits(StreamOutput& output, Totals& totals) {
  const StreamUnitEntry* unit = nullptr;
  int64_t sequence = 0;
  bool last = false;
  while (output.GetUnit(&unit, &sequence, &last) == kParseOk) {
    std::printf("unit %" PRId64 " at %" PRId64 " size %d opened by %s\n", sequence, unit->position,
                unit->length, mpegscan::BlockName(unit->kind));
    ++totals.units;
    totals.bytes += unit->length;
    output.ReleaseUnit();
  }
}

// Parses a piece of the file; false with the parser's code when it stops on an error.
bool ParsePiece(StartCodeParser& parser, const uint8_t* data, size_t size, Totals& totals,
                uint32_t* code) {
  for (size_t done = 0; done < size;) {
    int32_t consumed = 0;
    *code = parser.Parse(data + done, static_cast<int32_t>(size - done), -1, &consumed);
    if (*code != kParseOk && *code != kParseNeedMore) return false;
    done += static_cast<size_t>(consumed);
    TakeUnits(*parser.GetStreamOutput(), totals);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') return Fail(2, "needs one FILE (see --help)");
  const std::string name = std::string("'") + argv[1] + "'";
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return Fail(2, "cannot read " + name + ": " + std::strerror(errno));
  std::vector<uint8_t> piece(kReadSize);
  piece.resize(std::fread(piece.data(), 1, piece.size(), in));
  Chain chain = Detect(piece);
  if (!chain.parser) {
    std::fclose(in);
    return Fail(2, name + " is not an MPEG video or audio elementary stream");
  }
  StartCodeParser& parser = *chain.parser;
  parser.SetSecondParser(MakeRef<BlockPrinter>().get());
  parser.GetStreamOutput()->Open(StreamOutput::kUnitPerEntry, chain.bufferSize, 0);
  parser.SetParseType(1);
  parser.Reset();
  std::printf("stream: %s\n", chain.kind);
  Totals totals;
  uint32_t code = kParseOk;
  int64_t offset = 0;
  while (!piece.empty()) {
    if (!ParsePiece(parser, piece.data(), piece.size(), totals, &code)) {
      std::fclose(in);
      return Fail(1, "parsing stopped in the piece at byte " + std::to_string(offset) +
                         " with code " + std::to_string(code));
    }
    offset += static_cast<int64_t>(piece.size());
    piece.resize(kReadSize);
    piece.resize(std::fread(piece.data(), 1, piece.size(), in));
  }
  const bool readFailed = std::ferror(in) != 0;
  std::fclose(in);
  if (readFailed) return Fail(1, "cannot read " + name + " to its end");
  parser.EndOfData();
  TakeUnits(*parser.GetStreamOutput(), totals);
  std::printf("%" PRId64 " units, %" PRId64 " bytes\n", totals.units, totals.bytes);
  return 0;
}
