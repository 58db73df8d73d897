// The splitter's chains on any bytes, elementary streams and demultiplexers (transport
// streams too) alike, built by the parser manager with or without a dispatcher: the
// probes, parsers, timing and seeking never read outside the data, divide by nothing
// that is zero, and the units and jumps stay inside what was given.
#include <algorithm>

#include "kalemspl/parser/parser_manager.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/mpeg_seeds.h"

namespace {

using namespace kalem;

void TakeUnits(StreamOutput& output, size_t size) {
  const StreamUnitEntry* unit = nullptr;
  int64_t sequence = 0;
  bool last = false;
  while (output.GetUnit(&unit, &sequence, &last) == kParseOk) {
    FuzzCheck(unit->length >= 0 && unit->length <= static_cast<int64_t>(size),
              "a unit lies inside the data");
    output.ReleaseUnit();
  }
}

// Takes the units of the main output and of every stream found so far, opening each
// output once, when its stream appears.
class Outputs {
 public:
  Outputs(ParserManager& manager, size_t size) : manager_(manager), size_(size) {}
  void Take() {
    TakeFrom(manager_.GetStreamOutput());
    uint16_t count = 0;
    manager_.GetStreamCount(&count);
    for (uint16_t i = 0; i < count; ++i)
      if (StartCodeParser* stream = manager_.GetElementaryStream(i))
        TakeFrom(stream->GetStreamOutput());
  }

 private:
  void TakeFrom(StreamOutput* output) {
    if (output == nullptr) return;
    if (std::find(opened_.begin(), opened_.end(), output) == opened_.end()) {
      output->Open(StreamOutput::kUnitPerEntry, 4096, 0);
      opened_.push_back(output);
    }
    TakeUnits(*output, size_);
  }

  ParserManager& manager_;
  size_t size_;
  std::vector<StreamOutput*> opened_;
};

// Parses from `done` to the end in pieces; false when a call fails.
bool ParseOn(ParserManager& manager, const uint8_t* data, size_t size, size_t piece, size_t& done,
             Outputs& outputs) {
  int32_t consumed = 0;
  const auto length = static_cast<int32_t>(std::min(piece, size - done));
  if (manager.Parse(data + done, length, &consumed) != kParseOk) return false;
  FuzzCheck(consumed >= 0 && consumed <= length, "Parse consumes what it was given");
  done += static_cast<size_t>(consumed);
  outputs.Take();
  return consumed > 0;
}

// A chain without a dispatcher: two passes from the first byte.
void RunWithoutDispatcher(ParserManager& manager, const uint8_t* data, size_t size, size_t piece) {
  Outputs outputs(manager, size);
  manager.SetParseType(piece % 2);
  manager.SetStartPosition(0);
  for (int pass = 0; pass < 2; ++pass) {
    manager.Reset();
    for (size_t done = 0; done < size;)
      if (!ParseOn(manager, data, size, piece, done, outputs)) break;
    manager.EndOfData();
    outputs.Take();
    manager.SelectProgram(static_cast<uint16_t>(pass));
  }
}

// Feeds the data in pieces whose size the first byte chooses through a whole chain,
// going where its dispatcher asks a bounded number of times, and seeks once measured
// (a transport stream in its first program).
void Run(ParserManager& manager, const uint8_t* data, size_t size, size_t piece) {
  StreamDispatcher& dispatcher = *manager.GetStreamDispatcher();
  Outputs outputs(manager, size);
  manager.SetParseType(piece % 2);
  manager.Reset();
  size_t done = 0;
  for (int jumps = 0; jumps < 8;) {
    int64_t next = 0;
    if (dispatcher.TakePendingPosition(&next) == kParseOk) {
      FuzzCheck(next >= 0 && next <= static_cast<int64_t>(size), "jumps stay inside the data");
      manager.ResetForSeek();
      manager.SetStartPosition(next);
      done = static_cast<size_t>(next);
      ++jumps;
    }
    if (done >= size) {
      manager.EndOfData();
      outputs.Take();
      if (dispatcher.IsReady() && jumps < 4) {
        manager.SelectProgram(0);
        dispatcher.SeekToTime(static_cast<int64_t>(size) * 7);
      }
      if (dispatcher.TakePendingPosition(&next) != kParseOk) break;
      dispatcher.SetPendingPosition(next);
      continue;
    }
    if (!ParseOn(manager, data, size, piece, done, outputs)) break;
  }
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  FuzzSeeds seeds = OwnMpegStreams(), found = FoundMpegStreams();
  seeds.insert(seeds.end(), found.begin(), found.end());
  for (std::vector<uint8_t>& seed : seeds) seed.insert(seed.begin(), 0x07);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64 * 37;
  ++data;
  --size;
  uint32_t type = 0;
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  const auto start = static_cast<int32_t>(std::min<size_t>(size, 16384));
  // Odd piece bytes above 128 take the chain the splitter builds when it cannot seek.
  if (data[-1] >= 128 && data[-1] % 2 == 1) {
    if (manager->DetectWithoutDispatcher(data, start, &type) == kParseOk)
      RunWithoutDispatcher(*manager, data, size, piece);
    return 0;
  }
  if (manager->Detect(data, start, &type, 0, static_cast<int64_t>(size) - 1) != kParseOk) return 0;
  Run(*manager, data, size, piece);
  return 0;
}
