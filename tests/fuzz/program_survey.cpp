// The survey the splitter and mpegscan run when they open a system or program stream,
// on small streams whose start codes are rewritten: the first byte says how many, and
// each pair after it which start code becomes which (a pack, a system header, a
// program end, padding, a packet of another stream id...). A damaged unit costs that
// unit: once the stream is detected, finding its streams and measuring them never
// fail. It feeds the survey directly, from memory, thousands of inputs a second.
#include <algorithm>
#include <cstring>

#include "kalemspl/parser/input_survey.h"
#include "kalemspl/parser/parser_manager.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/mpeg_seeds.h"

namespace {

using namespace kalem;

constexpr uint8_t kCodes[] = {0xBA, 0xBB, 0xB9, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xD8,
                              0xE0, 0xE1, 0xEA, 0x00, 0x01, 0xB3, 0xB5, 0xB7, 0xB8, 0xFF};
constexpr uint32_t kSystemTypes[] = {1, 3, 8};

class MemoryInput final : public SurveyInput {
 public:
  explicit MemoryInput(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool ReadAtPlace(uint8_t* buffer, int32_t size, int32_t* got) override {
    const size_t left = place_ < bytes_.size() ? bytes_.size() - place_ : 0;
    *got = static_cast<int32_t>(std::min(left, static_cast<size_t>(size)));
    if (*got > 0) std::memcpy(buffer, bytes_.data() + place_, static_cast<size_t>(*got));
    return true;
  }
  void AdvancePlace(int32_t count) override { place_ += static_cast<size_t>(count); }
  void MovePlace(int64_t position) override { place_ = static_cast<size_t>(position); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t place_ = 0;
};

// Where each 00 00 01 xx starts.
std::vector<size_t> StartCodes(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> found;
  for (size_t i = 0; i + 3 < bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) found.push_back(i);
  return found;
}

bool IsPackStream(const std::vector<uint8_t>& bytes) {
  return bytes.size() > 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0xBA;
}

}  // namespace

// The system and program streams of the other MPEG seeds, as they are and with one
// of their start codes rewritten, and the inputs that found faults.
FuzzSeeds MakeFuzzSeeds() {
  FuzzSeeds streams = OwnMpegStreams(), peer = PeerMpegStreams(), seeds = FoundSurveyInputs();
  streams.insert(streams.end(), peer.begin(), peer.end());
  for (const std::vector<uint8_t>& stream : streams) {
    if (!IsPackStream(stream)) continue;
    for (const std::vector<uint8_t>& prefix :
         {std::vector<uint8_t>{0}, {1, 2, 0}, {1, 3, 2}, {1, 4, 12}, {2, 1, 9, 6, 5}}) {
      seeds.push_back(prefix);
      seeds.back().insert(seeds.back().end(), stream.begin(), stream.end());
    }
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t rewrites = data[0] % 8;
  if (size < 1 + 2 * rewrites) return 0;
  std::vector<uint8_t> stream(data + 1 + 2 * rewrites, data + size);
  const std::vector<size_t> codes = StartCodes(stream);
  for (size_t i = 0; i < rewrites && !codes.empty(); ++i)
    stream[codes[data[1 + 2 * i] % codes.size()] + 3] = kCodes[data[2 + 2 * i] % sizeof kCodes];
  if (stream.empty()) return 0;
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  uint32_t type = 0;
  const auto start = static_cast<int32_t>(std::min<size_t>(stream.size(), InputSurvey::kReadSize));
  if (!manager ||
      manager->Detect(stream.data(), start, &type, 0, static_cast<int64_t>(stream.size()) - 1) !=
          kParseOk ||
      std::find(std::begin(kSystemTypes), std::end(kSystemTypes), type) == std::end(kSystemTypes))
    return 0;
  MemoryInput input(stream);
  InputSurvey survey(*manager, input);
  FuzzCheck(survey.Allocate(), "the survey's buffer");
  manager->SetStartPosition(0);
  FuzzCheck(survey.FindStream() == kParseOk, "a damaged unit does not stop the detection");
  survey.Restart();
  FuzzCheck(survey.Measure() == kParseOk, "a damaged unit does not stop the measuring");
  return 0;
}
