// The front of the parsing library: looks at the first bytes of an input, decides
// what kind of MPEG stream it is, builds the chain that parses it (main parser,
// packet-header parser, stream detector and, normally, stream dispatcher) and passes
// the caller's calls on to the main parser. Operations answer 0 for success and 1
// for failure; every forwarding operation fails while there is no chain.
#pragma once

#include <cstdint>
#include <vector>

#include "kalemspl/parser/internal/ref_counted.h"
#include "kalemspl/parser/start_code_parser.h"

namespace kalem {

class ParserManager : public RefCounted {
 public:
  // Stream type codes of detection.
  static constexpr uint32_t kMpeg1System = 1;
  static constexpr uint32_t kSplitSystemHeaders = 3;
  static constexpr uint32_t kVideoPes = 6;
  static constexpr uint32_t kAudioPes = 7;
  static constexpr uint32_t kProgramStream = 8;
  static constexpr uint32_t kTransportStream = 13;
  static constexpr uint32_t kMpeg1Video = 4;
  static constexpr uint32_t kMpeg2Video = 9;
  static constexpr uint32_t kMpegAudio = 10;
  static constexpr uint32_t kAc3Audio = 11;

  // A new manager into an empty slot: 1 when made, 0 when the slot holds one already
  // or memory runs out.
  static int Create(ParserManager** slot);
  static int Destroy(ParserManager** slot);

  // Builds the chain for the stream the buffer begins, with a dispatcher over the
  // input's bytes start to end.
  uint32_t Detect(const uint8_t* data, int32_t length, uint32_t* type, int64_t start, int64_t end);
  uint32_t DetectWithoutDispatcher(const uint8_t* data, int32_t length, uint32_t* type);
  // The last detection took an audio elementary stream on a sync word alone, no chain of
  // frames filling the data: random bytes hold one as often as not.
  bool DetectedOnSyncWordOnly() const { return syncWordOnly_; }
  // The last detection refused a file whose bytes are not to be read as a stream though some
  // may look like one: raw CD sectors, a WAV file of samples.
  bool RefusedFile() const { return refusedFile_; }
  // The whole buffer, without a limit; a header cut at the end is not an error.
  uint32_t Parse(const uint8_t* data, int32_t length, int32_t* consumed);
  uint32_t EndOfData();
  uint32_t Reset();
  // SetStartPosition must follow before the next Parse.
  uint32_t ResetForSeek();
  uint32_t ReleaseChain();
  uint32_t SetEnabled(bool on);
  uint32_t SetParseType(uint32_t type);
  uint32_t SetParseLevel(int32_t level);
  uint32_t SetStartPosition(int64_t position);
  uint32_t GetStartCodePosition(int64_t* position) const;
  uint32_t GetStartCodeCounter(int64_t* counter) const;
  bool IsStopped() const { return parser_ && parser_->IsStopped(); }
  // Borrowed; null when the chain has none.
  StartCodeParser* GetParser() const { return parser_.get(); }
  StreamOutput* GetStreamOutput() const { return parser_ ? parser_->GetStreamOutput() : nullptr; }
  StreamDetector* GetSecondParser() const { return secondParser_.get(); }
  PacketHeaderParser* GetPacketHeaderParser() const { return tracker_.get(); }
  StreamDispatcher* GetStreamDispatcher() const { return dispatcher_.get(); }
  uint32_t GetProgramCount(uint16_t* count) const;
  uint32_t SelectProgram(uint16_t program);
  uint32_t GetStreamCount(uint16_t* count) const;
  StartCodeParser* GetStream(uint16_t index) const;
  // The elementary-stream parser of stream `index`: GetStream's, or in a transport
  // stream the one inside that PID's PES parser; null when there is none yet or it has
  // no stream output.
  StartCodeParser* GetElementaryStream(uint16_t index) const;
  // A program or system stream's private stream 1 substream ids seen (none for other
  // inputs): streams without a parser.
  std::vector<uint8_t> GetPrivateSubstreams() const;
  // The places of the damaged pack, system and packet headers a system or program stream's
  // passes met, in order (none for other inputs).
  std::vector<int64_t> GetDamagedPlaces() const;

 private:
  uint32_t Build(const uint8_t* data, int32_t length, uint32_t* type, bool withDispatcher,
                 int64_t start, int64_t end);

  Ref<StreamDispatcher> dispatcher_;
  Ref<StartCodeParser> parser_;
  Ref<PacketHeaderParser> tracker_;
  Ref<StreamDetector> secondParser_;
  bool syncWordOnly_ = false;
  bool refusedFile_ = false;
};

}  // namespace kalem
