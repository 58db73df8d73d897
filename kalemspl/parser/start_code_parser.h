// The base of every parser of the library: finds start codes (or a derived
// parser's sync word) across buffer boundaries, hands each one to its handler from
// a flat table, ties every header to its place in the source, and passes each parsed
// header to the attached objects: the second parser, the packet-header parser, the
// stream dispatcher and the parser's own stream output.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "kalemspl/parser/info_block.h"
#include "kalemspl/parser/internal/packet_header_parser.h"
#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/internal/ref_counted.h"
#include "kalemspl/parser/internal/stream_detector.h"
#include "kalemspl/parser/internal/stream_dispatcher.h"
#include "kalemspl/parser/internal/stream_output.h"

namespace kalem {

class StartCodeParser : public RefCounted {
 public:
  static constexpr int kHandlerCount = 512;

  void SetEnabled(bool on) { enabled_ = on; }
  void SetParseLevel(int32_t level) { parseLevel_ = level; }
  int32_t ParseLevel() const { return parseLevel_; }
  // Non-zero: Parse works through the whole buffer; 0: it returns once a unit is complete.
  void SetParseType(uint32_t type) { parseType_ = type; }
  // Where in the source the next byte given to Parse lies; -1 makes Parse refuse.
  void SetStreamPosition(int64_t position) { streamPosition_ = position; }
  int64_t StreamPosition() const { return streamPosition_; }
  int64_t ParsedBytes() const { return parsedBytes_; }
  // Stream position and parsed-bytes counter of the first byte of the last start code.
  int64_t GetStartCodePosition() const { return positionRing_[ringIndex_]; }
  int64_t GetStartCodeCounter() const { return counterRing_[ringIndex_]; }
  bool IsStopped() const { return stopped_; }
  uint16_t FirstIdentifier() const { return firstIdentifier_; }
  uint16_t SecondIdentifier() const { return secondIdentifier_; }

  // Borrowed; null when none is attached.
  StreamOutput* GetStreamOutput() const { return output_.get(); }
  StreamDetector* GetSecondParser() const { return secondParser_.get(); }
  PacketHeaderParser* GetPacketHeaderParser() const { return tracker_.get(); }
  StreamDispatcher* GetStreamDispatcher() const { return dispatcher_.get(); }
  // Each adds a reference to the new object and releases the one it replaces.
  void SetSecondParser(StreamDetector* detector) { secondParser_ = Ref<StreamDetector>(detector); }
  void SetPacketHeaderParser(PacketHeaderParser* tracker) {
    tracker_ = Ref<PacketHeaderParser>(tracker);
  }
  // Also links the dispatcher to this parser's stream output.
  void SetStreamDispatcher(StreamDispatcher* dispatcher);

  virtual uint16_t GetStreamCount() const { return 0; }
  virtual StartCodeParser* GetStream(uint16_t /*index*/) const { return nullptr; }
  virtual uint16_t GetProgramCount() const { return 0; }
  virtual uint32_t SelectProgram(uint16_t /*program*/) { return 0; }

  // Parses length bytes, or limit when it is not -1 and smaller. Returns 0, the
  // need-more code (the last header continues in the next call) or an error.
  virtual uint32_t Parse(const uint8_t* data, int32_t length, int32_t limit, int32_t* consumed);
  // Complete units wait to be taken from the stream output.
  virtual bool IsOutputFull() const { return output_ && output_->UnitCount() > 0; }
  // 0 with a stream type code when the data looks like this parser's stream.
  virtual uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type);
  // Before data from another place: the stream position must be set again.
  virtual void ResetForSeek();
  // Before parsing again from the first byte, counted from 0.
  virtual void Reset();
  virtual void EndOfData();

  // Hands a finished header to the second parser, the packet-header parser, the
  // dispatcher and the stream output, in that order; the first refusal is returned.
  uint32_t DispatchInfoBlock(ParserInfoBlock* block);
  // The same for headers that open no unit: no timing record, no stream output.
  uint32_t DispatchInfoBlockNoOutput(ParserInfoBlock* block);
  // The per-packet value a transport stream hands its children: 1 when the packet
  // starts a unit.
  void SetUnitStart(uint32_t start) { unitStart_ = start; }

 protected:
  // (out: the block being filled or null, data, bytes, out: bytes used): 0 done,
  // kParseNeedMore when the data ran out inside the header, else an error.
  using Handler = uint32_t (StartCodeParser::*)(ParserInfoBlock** block, const uint8_t* data,
                                                int32_t length, int32_t* used);

  // The bytes of the header now being read, kept across Parse calls so that the
  // input may be cut at any byte.
  class HeaderBytes {
   public:
    static constexpr int32_t kCapacity = 264;  // a quant matrix extension with four matrices
    void Clear() { size_ = 0; }
    int32_t size() const { return size_; }
    const uint8_t* data() const { return bytes_.data(); }
    uint8_t operator[](int32_t i) const { return bytes_[static_cast<size_t>(i)]; }
    // Bit `bit` counted from the first byte's most significant bit.
    uint32_t Bit(int32_t bit) const {
      return (bytes_[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
    }
    // Takes bytes until `wanted` are held; false when the data ran out first.
    bool TakeUntil(int32_t wanted, const uint8_t* data, int32_t length, int32_t* used);

   private:
    std::array<uint8_t, kCapacity> bytes_{};
    int32_t size_ = 0;
  };

  StartCodeParser(uint16_t firstIdentifier, uint16_t secondIdentifier);
  ~StartCodeParser() override;

  // Searches for 00 00 01 xx; returns the bytes consumed. Sets the current code on a hit.
  virtual int32_t ScanForStartCode(const uint8_t* data, int32_t length, int64_t position,
                                   int64_t counter);

  template <class Derived>
  void SetHandler(int index, uint32_t (Derived::*handler)(ParserInfoBlock**, const uint8_t*,
                                                          int32_t, int32_t*)) {
    handlers_[static_cast<size_t>(index)] = static_cast<Handler>(handler);
  }
  void SetSync(uint16_t length, uint32_t pattern, uint32_t mask, int32_t forcedHandler);
  uint32_t SyncMask() const { return mask_; }
  // The shift register holds the sync pattern.
  bool SyncHeld() const { return (shiftRegister_ & mask_) == pattern_; }
  void SetStreamOutput(Ref<StreamOutput> output) { output_ = std::move(output); }
  void RecordRing(int64_t position, int64_t counter) {
    positionRing_[ringIndex_] = position;
    counterRing_[ringIndex_] = counter;
    ringIndex_ = (ringIndex_ + 1) & 3;
  }
  int64_t RingPosition(int back) const { return positionRing_[(ringIndex_ - back) & 3]; }
  int64_t RingCounter(int back) const { return counterRing_[(ringIndex_ - back) & 3]; }

  // Reads header bytes until `wanted(header)` are held; the first byte of a header
  // stamps the block with the ring entry `back` places behind the ring index.
  // kParseOk when the header is whole, kParseNeedMore when all the data was used first.
  template <class Wanted>
  uint32_t GatherHeader(ParserInfoBlock& block, int back, Wanted wanted, const uint8_t* data,
                        int32_t length, int32_t* used);
  // Ends a whole header: the search goes on after it, and the block is dispatched.
  uint32_t FinishHeader(ParserInfoBlock& block, uint32_t shiftRegister);
  // Ends a whole header that opens no unit (a damaged one): the search goes on after
  // it, and nothing is dispatched.
  void DropHeader(ParserInfoBlock& block, uint32_t shiftRegister);
  // The shift register that holds the header's last three bytes, recorded at their
  // places: a header whose bytes stopped where damage showed (FinishHeader, DropHeader)
  // may have taken the first bytes of the next start code.
  uint32_t HeaderTail(const ParserInfoBlock& block);
  // The handler's head shared by the header parsers: 0 bytes given, null pointers,
  // and a parse level below the header's threshold, which skips the header. True
  // when the handler goes on; `result` is its answer otherwise.
  // `own` is the handler's block, or null while it is not known yet.
  bool EnterHandler(ParserInfoBlock** block, ParserInfoBlock* own, const uint8_t* data,
                    int32_t length, int32_t* used, int32_t level, uint32_t* result);

  void SetStopped() { stopped_ = true; }
  // The head of every Parse: how many bytes the call may take; false when it ends at
  // once with `result` (no stream position yet; or switched off or stopped, when it
  // takes everything).
  bool BeginParse(int32_t length, int32_t limit, int32_t* amount, int32_t* consumed,
                  uint32_t* result) const {
    *amount = limit != -1 && limit < length ? limit : length;
    *result = kParseOk;
    if (streamPosition_ == -1) {
      *result = kParseNoPosition;
      return false;
    }
    if (enabled_ && !stopped_) return true;
    *consumed = *amount;
    return false;
  }
  // The end of a Parse call: the stream output takes the bytes consumed, and the
  // positions move on past them.
  uint32_t FinishParse(const uint8_t* data, int32_t done, uint32_t result);
  // The positions move on past bytes a derived Parse consumed.
  void Advance(int32_t bytes) {
    streamPosition_ += bytes;
    parsedBytes_ += bytes;
  }
  // Stops or not after the bytes just handled, as the base Parse loop does.
  bool MustStop(uint32_t result) const {
    return result != 0 || stopped_ || (parseType_ == 0 && IsOutputFull());
  }

  uint32_t unitStart_ = 0;
  void SetSkipCount(int32_t skip) { skipCount_ = skip; }

  // The shift register before any byte: no start code can end in it.
  static constexpr uint32_t kAllOnes = 0xFFFFFFFF;
  uint32_t shiftRegister_ = kAllOnes;
  int32_t currentCode_ = -1;
  HeaderBytes header_;

 private:
  uint32_t DefaultHandler(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                          int32_t* used);
  bool PrefixInProgress() const {
    return (shiftRegister_ & 0xFF) == 0 || (shiftRegister_ & 0xFFFFFF) == 0x000001;
  }
  uint32_t DispatchToDetectorAndTracker(ParserInfoBlock* block);
  int32_t ScanFresh(const uint8_t* data, int32_t length, int64_t position, int64_t counter);
  void ClearPositions(int64_t position);

  std::array<Handler, kHandlerCount> handlers_;
  bool stopped_ = false;
  bool enabled_ = true;
  int32_t parseLevel_ = 255;
  uint32_t parseType_ = 0;
  uint16_t startCodeLength_ = 4;
  uint32_t pattern_ = 0x00000100;
  uint32_t mask_ = 0xFFFFFF00;
  int32_t forcedHandler_ = -1;
  uint32_t ringIndex_ = 0;
  int64_t streamPosition_ = -1;
  int64_t parsedBytes_ = 0;
  std::array<int64_t, 4> positionRing_{-1, -1, -1, -1};
  std::array<int64_t, 4> counterRing_{};
  int32_t skipCount_ = 0;
  uint16_t firstIdentifier_;
  uint16_t secondIdentifier_;
  Ref<StreamOutput> output_;
  Ref<StreamDetector> secondParser_;
  Ref<PacketHeaderParser> tracker_;
  Ref<StreamDispatcher> dispatcher_;
};

template <class Wanted>
uint32_t StartCodeParser::GatherHeader(ParserInfoBlock& block, int back, Wanted wanted,
                                       const uint8_t* data, int32_t length, int32_t* used) {
  if (header_.size() == 0) {
    block.position = RingPosition(back);
    block.counter = RingCounter(back);
  }
  for (;;) {
    const int32_t need = std::min<int32_t>(wanted(header_), HeaderBytes::kCapacity);
    if (header_.size() >= need) return kParseOk;
    if (!header_.TakeUntil(need, data, length, used)) {
      block.step = static_cast<uint32_t>(header_.size());
      return kParseNeedMore;
    }
  }
}

}  // namespace kalem
