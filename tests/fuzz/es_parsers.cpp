// The splitter's elementary-stream parsers on any bytes: the probes and the parsers
// never read outside the data, and the units they cut lie inside what was fed.
#include <algorithm>

#include "kalemspl/parser/audio_es_parser.h"
#include "kalemspl/parser/video_es_parser.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

using namespace kalem;

// The piece-size byte, then `count` frames of one header padded with zeros.
std::vector<uint8_t> Repeated(std::vector<uint8_t> frame, size_t size, int count) {
  frame.resize(size);
  std::vector<uint8_t> stream = {0x10};
  for (int i = 0; i < count; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  return stream;
}

// Feeds the data in pieces whose size the first byte chooses, taking every unit.
void Run(StartCodeParser& parser, const uint8_t* data, size_t size, size_t piece) {
  StreamOutput& output = *parser.GetStreamOutput();
  output.Open(StreamOutput::kUnitPerEntry, 4096, 0);
  parser.SetParseType(piece % 2);
  parser.Reset();
  int64_t unitBytes = 0;
  auto take = [&] {
    const StreamUnitEntry* unit = nullptr;
    int64_t sequence = 0;
    bool last = false;
    while (output.GetUnit(&unit, &sequence, &last) == kParseOk) {
      FuzzCheck(unit->length >= 0 && unit->position >= 0, "a unit has a place and a length");
      unitBytes += unit->length;
      output.ReleaseUnit();
    }
  };
  for (size_t done = 0; done < size;) {
    int32_t consumed = 0;
    const auto length = static_cast<int32_t>(std::min(piece, size - done));
    const uint32_t result = parser.Parse(data + done, length, -1, &consumed);
    FuzzCheck(consumed >= 0 && consumed <= length, "Parse consumes what it was given");
    take();
    if ((result != kParseOk && result != kParseNeedMore) || consumed == 0) break;
    done += static_cast<size_t>(consumed);
  }
  parser.EndOfData();
  take();
  FuzzCheck(unitBytes <= static_cast<int64_t>(size), "units lie inside the data");
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  const std::vector<uint8_t> video = {
      0x05, 0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00,
      0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00,
      0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF,
      0xF3, 0x41, 0x80, 0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x00, 0x00, 0x01, 0xB7};
  return {video, Repeated({0xFF, 0xFD, 0xA4, 0x00}, 576, 3),              // Layer II, 48 kHz
          Repeated({0xFF, 0xF3, 0x84, 0x00}, 192, 3),                     // Layer III, 24 kHz
          Repeated({0x0B, 0x77, 0x12, 0x34, 0x08, 0x41, 0x40}, 256, 3),   // AC-3
          Repeated({0xFF, 0xF1, 0x4C, 0x80, 0x19, 0x1F, 0xFC}, 200, 3)};  // ADTS
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64 * 37;
  ++data;
  --size;
  const auto length = static_cast<int32_t>(size);
  uint32_t type = 0;
  Ref<VideoEsParser> video = MakeRef<VideoEsParser>(0, 0);
  if (video->Probe(data, length, &type) == kParseOk) Run(*video, data, size, piece);
  Ref<AudioEsParser> audio = MakeRef<AudioEsParser>(0, 0);
  audio->Probe(data, length, &type);
  Run(*audio, data, size, piece);
  return 0;
}
