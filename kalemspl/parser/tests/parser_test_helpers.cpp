/*
 * Feeds bytes held in memory to the parsers under test and gathers what they report, beside
 * reference values taken from ffmpeg and ffprobe. RunParser drives a single parser in pieces of a
 * chosen size, while Drive pushes a whole input through a ParserManager and follows the positions
 * its dispatcher asks for. SurveyStream detects the stream, runs the survey passes and then calls
 * Drive for a full listing. In both kinds of run a BlockRecorder set as second parser copies the
 * info blocks, and TakeUnits empties the stream output after each successful parse call, then once
 * more after EndOfData.
 */
#include "kalemspl/parser/tests/parser_test_helpers.h"

#include <sstream>

#include "kalemspl/parser/input_survey.h"
#include "kalemspl/parser/internal/parse_status.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "tests/support/test_support.h"

namespace kalem::test {

// Writes the lowest `bits` bits of value, most significant first, so Put(5, 3) at the start of a
// byte leaves 0xA0. A zero byte is appended only when the current one is full, so an empty writer
// must start with used_ at 8 for bytes_.back() to exist.
BitWriter& BitWriter::Put(uint64_t value, int bits) {
  for (int bit = bits - 1; bit >= 0; --bit) {
    if (used_ == 8) {
      bytes_.push_back(0);
      used_ = 0;
    }
    bytes_.back() |= static_cast<uint8_t>(((value >> bit) & 1) << (7 - used_));
    ++used_;
  }
  return *this;
}

// Goes through Put, so the bytes need not fall on a byte boundary: after four single bits, each
// one straddles two stored bytes.
BitWriter& BitWriter::Bytes(std::initializer_list<uint8_t> bytes) {
  for (uint8_t byte : bytes) Put(byte, 8);
  return *this;
}

// Returns a copy; the unwritten low bits of an unfinished last byte are zero.
std::vector<uint8_t> BitWriter::Take() const { return bytes_; }

BlockRecorder::BlockRecorder() : StreamDetector(0, 0) {
  // One handler serves every id below the limit, so blocks of different kinds land in a single
  // list in the order they arrive.
  for (uint32_t id = 0; id < kInfoBlockIdLimit; ++id) handlers_.Set(id, &BlockRecorder::Record);
}

// Copies the block's bytes, so the record does not depend on the parser's memory; a block without
// data is kept with an empty vector.
uint32_t BlockRecorder::Record(ParserInfoBlock& block) {
  const auto* data = static_cast<const uint8_t*>(block.data);
  blocks.push_back(
      {block.id, block.position,
       data == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(data, data + block.size)});
  return kParseOk;
}

void PrintTo(const SeenUnit& unit, std::ostream* os) {
  *os << "{at " << unit.position << " length " << unit.length << " kind " << unit.kind << " pts "
      << unit.pts << " dts " << unit.dts << " ms " << unit.ms << "}";
}

// Stops at the first GetUnit that is not kParseOk. The fields are copied before ReleaseUnit gives
// the entry back; the payload itself is not kept, only its length.
void TakeUnits(StreamOutput& output, std::vector<SeenUnit>& units) {
  const StreamUnitEntry* unit = nullptr;
  int64_t sequence = 0;
  bool last = false;
  while (output.GetUnit(&unit, &sequence, &last) == kParseOk) {
    units.push_back({unit->position, unit->length, unit->kind, unit->pts, unit->dts, unit->ms});
    output.ReleaseUnit();
  }
}

// `piece` must be above zero, or the loop would offer empty input forever. After an error the
// units and blocks gathered so far are still returned, with run.error set.
ParseRun RunParser(StartCodeParser& parser, const std::vector<uint8_t>& bytes, size_t piece) {
  Ref<BlockRecorder> recorder = MakeRef<BlockRecorder>();
  parser.SetSecondParser(recorder.get());
  StreamOutput& output = *parser.GetStreamOutput();
  output.Open(StreamOutput::kUnitPerEntry, 100000, 0);
  parser.SetParseType(1);
  parser.Reset();
  ParseRun run;
  for (size_t done = 0; done < bytes.size();) {
    const size_t size = std::min(piece, bytes.size() - done);
    int32_t consumed = 0;
    const uint32_t result =
        parser.Parse(bytes.data() + done, static_cast<int32_t>(size), -1, &consumed);
    // kParseNeedMore is normal here, since a small piece can end inside a header.
    if (result != kParseOk && result != kParseNeedMore) {
      run.error = result;
      break;
    }
    // Advances by what was consumed, not by what was offered, so an unread tail is offered again
    // at the front of the next piece.
    done += static_cast<size_t>(consumed);
    TakeUnits(output, run.units);
  }
  parser.EndOfData();
  TakeUnits(output, run.units);
  run.blocks = std::move(recorder->blocks);
  parser.SetSecondParser(nullptr);
  return run;
}

namespace {

// The main output's units unless another is named; a transport stream has no output
// of its own.
void TakeOutput(ParserManager& manager, StreamOutput* source, std::vector<SeenUnit>& units) {
  if (StreamOutput* output = source ? source : manager.GetStreamOutput()) TakeUnits(*output, units);
}

}  // namespace

// Returns kParseOk when done() holds or the input ends with no position pending, and the parser's
// own result on failure, which here includes kParseNeedMore. With null `units` the output is still
// emptied, but the units are thrown away.
uint32_t Drive(ParserManager& manager, const std::vector<uint8_t>& bytes,
               std::vector<SeenUnit>* units, const std::function<bool()>& done,
               StreamOutput* source) {
  StreamDispatcher& dispatcher = *manager.GetStreamDispatcher();
  std::vector<SeenUnit> dropped;
  std::vector<SeenUnit>& taken = units != nullptr ? *units : dropped;
  size_t position = 0;
  // Only jumps are counted, so a search that keeps asking for new positions ends in kParseFailed
  // instead of looping forever.
  for (int jumps = 0; jumps < 64;) {
    int64_t next = -1;
    // A pending position is served before done() is asked and before more bytes are parsed, so no
    // data from the old place follows a seek request.
    if (dispatcher.TakePendingPosition(&next) == kParseOk) {
      manager.ResetForSeek();
      manager.SetStartPosition(next);
      position = static_cast<size_t>(next);
      ++jumps;
    }
    if (done()) return kParseOk;
    if (position >= bytes.size()) {
      manager.EndOfData();
      TakeOutput(manager, source, taken);
      // EndOfData can itself lead to a new position. Taking it is the only test used for one, so
      // it is put back for the single place that performs jumps.
      if (dispatcher.TakePendingPosition(&next) != kParseOk) return kParseOk;
      dispatcher.SetPendingPosition(next);  // taken at the top of the loop
      continue;
    }
    int32_t consumed = 0;
    const auto size = static_cast<int32_t>(std::min<size_t>(16384, bytes.size() - position));
    const uint32_t result = manager.Parse(bytes.data() + position, size, &consumed);
    if (result != kParseOk) return result;
    position += static_cast<size_t>(consumed);
    TakeOutput(manager, source, taken);
  }
  return kParseFailed;
}

namespace {

// Bytes in memory as the survey reads them.
class MemoryInput final : public SurveyInput {
 public:
  // Keeps a reference, so the vector must outlive this object.
  explicit MemoryInput(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // Reading leaves the place alone; AdvancePlace moves it. With 10 bytes and the place at 8, a
  // request for 4 gives 2, and at or past the end it succeeds with *got at 0.
  bool ReadAtPlace(uint8_t* buffer, int32_t size, int32_t* got) override {
    const size_t at = std::min(static_cast<size_t>(place_), bytes_.size());
    *got = static_cast<int32_t>(std::min(static_cast<size_t>(size), bytes_.size() - at));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), *got, buffer);
    return true;
  }
  void AdvancePlace(int32_t count) override { place_ += count; }
  void MovePlace(int64_t position) override { place_ = position; }

 private:
  const std::vector<uint8_t>& bytes_;
  int64_t place_ = 0;
};

}  // namespace

// FindStream and Measure run only while no error is set, and the first failure is returned before
// any listing is made.
Survey SurveyStream(ParserManager& manager, const std::vector<uint8_t>& bytes) {
  Survey survey;
  const auto length = static_cast<int32_t>(std::min<size_t>(bytes.size(), 16384));
  survey.error =
      manager.Detect(bytes.data(), length, &survey.type, 0, static_cast<int64_t>(bytes.size()) - 1);
  if (survey.error != kParseOk) return survey;
  manager.SetParseType(1);
  // The splitter's survey, then a listing from the first byte.
  MemoryInput input(bytes);
  InputSurvey passes(manager, input);
  if (!passes.Allocate()) survey.error = kParseNullPointer;
  passes.Restart();
  if (survey.error == kParseOk) survey.error = passes.FindStream();
  passes.Restart();
  if (survey.error == kParseOk) survey.error = passes.Measure();
  if (survey.error != kParseOk) return survey;
  StreamDispatcher& dispatcher = *manager.GetStreamDispatcher();
  if (StreamOutput* output = manager.GetStreamOutput())
    output->Open(StreamOutput::kUnitPerEntry, 100000, 0);
  // Replaces the type from Detect with the detector's answer, asked before the recorder is
  // installed as second parser.
  manager.GetSecondParser()->GetStreamType(&survey.type);
  manager.SelectProgram(0);  // a transport stream's times are its first program's
  manager.Reset();
  Ref<BlockRecorder> recorder = MakeRef<BlockRecorder>();
  manager.GetParser()->SetSecondParser(recorder.get());
  // The condition is never true, so the listing runs to the end of the input; the durations and
  // unit count are read after that.
  survey.error = Drive(manager, bytes, &survey.listing.units, [] { return false; });
  survey.listing.blocks = std::move(recorder->blocks);
  dispatcher.GetDurationMs(&survey.durationMs);
  dispatcher.GetDurationTime(&survey.durationTime);
  dispatcher.GetUnitCount(&survey.unitCount);
  return survey;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) { return testsupport::ReadAll(path); }

// An ffmpeg failure gives an empty vector, which callers can test for.
std::vector<uint8_t> MakeStream(const std::string& arguments, const std::string& path) {
  return testsupport::MadeByFfmpeg(arguments, path) ? ReadFileBytes(path) : std::vector<uint8_t>{};
}

// Maps each header field's name to its values in the order they occur in the stream.
std::map<std::string, std::vector<long long>> TraceFields(const std::string& path) {
  const auto traced = venc::fixture::Run("ffmpeg -nostdin -hide_banner -c:v mpeg2video -i '" +
                                         path + "' -c copy -bsf:v trace_headers -f null -");
  std::map<std::string, std::vector<long long>> fields;
  std::istringstream lines(traced.output);
  bool extradata = false;  // the first sequence header again, before the packets
  for (std::string line; std::getline(lines, line);) {
    if (line.find("] Extradata") != std::string::npos) extradata = true;
    if (line.find("] Packet: ") != std::string::npos) extradata = false;
    // "[trace_headers @ 0x...] <bit position> <name> <bits> = <value>"
    const size_t head = line.find("] ");
    const size_t equals = line.rfind(" = ");
    if (extradata || head == std::string::npos || equals == std::string::npos || equals < head)
      continue;
    std::istringstream tokens(line.substr(head + 2, equals - head - 2));
    std::string bitPosition, name, bits;
    // Requiring a third token of only 0s and 1s drops other log lines that contain an equals sign.
    // For example, "32 horizontal_size_value 000010110000 = 176" adds 176 under
    // horizontal_size_value.
    if (tokens >> bitPosition >> name >> bits && bits.find_first_not_of("01") == std::string::npos)
      fields[name].push_back(std::stoll(line.substr(equals + 3)));
  }
  return fields;
}

// Gives one number per packet that has the entry. "N/A" becomes -1, which keeps lists of different
// entries in step, while a missing or empty entry is left out.
std::vector<double> ProbePackets(const std::string& path, const std::string& entry,
                                 const std::string& streams) {
  // Every entry the tests ask for, from one ffprobe run per file and streams (and per content
  // and streams in a test run).
  using Packets = std::vector<std::map<std::string, std::string>>;
  const Packets& packets = venc::fixture::KeptPerFile(path, streams, [&] {
    Packets all;
    std::istringstream lines(venc::fixture::PrintedOnce(
        "ffprobe -v error -of compact -select_streams " + streams +
            " -show_entries packet=pts,pts_time,dts,dts_time,duration,duration_time,size",
        path));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("packet|", 0) != 0) continue;
      std::istringstream parts(line);
      std::map<std::string, std::string> fields;
      // The leading "packet" part has no equals sign and so drops out here.
      for (std::string part; std::getline(parts, part, '|');)
        if (const size_t eq = part.find('='); eq != std::string::npos)
          fields[part.substr(0, eq)] = part.substr(eq + 1);
      all.push_back(std::move(fields));
    }
    return all;
  });
  std::vector<double> values;
  for (const auto& packet : packets) {
    const auto value = packet.find(entry);
    if (value == packet.end() || value->second.empty()) continue;
    values.push_back(value->second == "N/A" ? -1 : std::stod(value->second));
  }
  return values;
}

}  // namespace kalem::test
