// The splitter's chains on any bytes, elementary streams and demultiplexers (transport
// streams too) alike, built by the parser manager with or without a dispatcher: the
// probes, parsers, timing and seeking never read outside the data, divide by nothing
// that is zero, and the units and jumps stay inside what was given.
#include <algorithm>

#include "kalemspl/parser/parser_manager.h"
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

// The transport packets of `payload` on `pid`, the first starting a unit, the last
// padded by an adaptation field.
std::vector<uint8_t> TsPackets(uint16_t pid, std::vector<uint8_t> payload, uint8_t counter) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < payload.size(); at += 184, ++counter) {
    const size_t n = std::min<size_t>(184, payload.size() - at);
    out.insert(out.end(), {0x47, static_cast<uint8_t>((at == 0 ? 0x40 : 0) | pid >> 8),
                           static_cast<uint8_t>(pid),
                           static_cast<uint8_t>((n < 184 ? 0x30 : 0x10) | (counter & 15))});
    if (n < 184) {
      out.push_back(static_cast<uint8_t>(183 - n));
      if (n < 183) out.push_back(0x00);
      out.insert(out.end(), n < 183 ? 182 - n : 0, 0xFF);
    }
    out.insert(out.end(), payload.begin() + static_cast<ptrdiff_t>(at),
               payload.begin() + static_cast<ptrdiff_t>(at + n));
  }
  return out;
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  const std::vector<uint8_t> video = {
      0x05, 0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00,
      0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00,
      0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF,
      0xF3, 0x41, 0x80, 0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x00, 0x00, 0x01, 0xB7};
  // A program stream: an MPEG-2 pack, a system header, a video PES packet with
  // PTS and DTS carrying the video above, and padding; then the same as an MPEG-1
  // system stream, and the PES packet alone.
  const std::vector<uint8_t> pack2 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                                      0x04, 0x01, 0x01, 0x89, 0xC3, 0xF9, 0xFF, 0xFF};
  const std::vector<uint8_t> system = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x01, 0x01,
                                       0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20};
  std::vector<uint8_t> pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 0x0A, 0x31,
                              0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05, 0xA6, 0x41};
  std::vector<uint8_t> packet1 = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x40,
                                  0x20, 0x31, 0x00, 0x05, 0xBF, 0x21};
  const std::vector<uint8_t> padding = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x02, 0xFF, 0xFF};
  const std::vector<uint8_t> pack1 = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00,
                                      0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
  auto wrap = [&](std::vector<uint8_t> packet) {
    packet.insert(packet.end(), video.begin() + 1, video.end());
    const size_t length = packet.size() - 6;
    packet[4] = static_cast<uint8_t>(length >> 8);
    packet[5] = static_cast<uint8_t>(length);
    return packet;
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all = {0x07};
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  pes = wrap(pes);
  packet1 = wrap(packet1);
  // A transport stream: a program table, a map of one video stream on PID 0x100 and
  // the PES packet above, twice.
  const std::vector<uint8_t> pat = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                    0x00, 0x01, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> pmt = {0x00, 0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00,
                                    0x00, 0xE1, 0x00, 0xF0, 0x00, 0x02, 0xE1, 0x00,
                                    0xF0, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> ts =
      join({TsPackets(0, pat, 0), TsPackets(0x1000, pmt, 0), TsPackets(0x100, pes, 0),
            TsPackets(0, pat, 1), TsPackets(0x100, pes, 1)});
  return {video,
          ts,
          join({pack2, system, pes, padding, pack2, pes}),
          join({pack1, system, packet1, padding, pack1, packet1, {0x00, 0x00, 0x01, 0xB9}}),
          join({pes, padding, pes}),
          Repeated({0xFF, 0xFD, 0xA4, 0x00}, 576, 3),                     // Layer II, 48 kHz
          Repeated({0xFF, 0xF3, 0x84, 0x00}, 192, 3),                     // Layer III, 24 kHz
          Repeated({0x0B, 0x77, 0x12, 0x34, 0x08, 0x41, 0x40}, 256, 3),   // AC-3
          Repeated({0xFF, 0xF1, 0x4C, 0x80, 0x19, 0x1F, 0xFC}, 200, 3)};  // ADTS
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
