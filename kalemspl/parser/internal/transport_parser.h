// The transport stream demultiplexer: 188-byte packets, one child parser per PID.
// PIDs whose first unit starts with a start-code prefix carry PES packets and get a
// `TsPesParser` with its own detector, tracker and dispatcher, so that each becomes a
// stream the caller reads like one of its own; the program tables (PID 0, PID 1 and
// the other section PIDs) go to `PsiSectionParser`s, whose sections reach the chain.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kalemspl/parser/internal/multiplex_parser.h"
#include "kalemspl/parser/ts_info.h"

namespace kalem {

// The PES packets of one PID. A packet ends at the next unit start, not by its length;
// its payload goes to an elementary-stream child made at the first audio or video packet.
class TsPesParser final : public SingleStreamParser {
 public:
  TsPesParser(uint16_t firstIdentifier, uint16_t pid);
  uint32_t Parse(const uint8_t* data, int32_t length, int32_t limit, int32_t* consumed) override;
  // 6 at the first video start code, 7 at the first audio one.
  uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type) override;

 protected:
  // The elementary stream's detector, kept by this PID's PES detector.
  StreamDetector* ChildDetector(uint32_t streamId, bool* made) override;

 private:
  uint32_t ParseTsPesHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                            int32_t* used);
  // Payload of the current packet to the child; 0 bytes taken ends the call.
  uint32_t FeedChild(const uint8_t* data, int32_t length, int64_t position, int32_t* used);
};

// The sections of one PID: association (PID 0 only), access, map and private
// sections. A section is gathered whole and then read within its own length.
class PsiSectionParser final : public StartCodeParser {
 public:
  // The longest section_length of the program tables.
  static constexpr int32_t kMaxTableSection = 1021;

  PsiSectionParser(uint16_t firstIdentifier, uint16_t pid);
  ~PsiSectionParser() override;
  uint32_t Parse(const uint8_t* data, int32_t length, int32_t limit, int32_t* consumed) override;
  void ResetForSeek() override;
  void Reset() override;
  // The streams of the first complete map on this PID; null before it.
  const ProgramStreams* Streams() const;
  // The association tables; null on PIDs other than 0.
  const PatSectionInfo* Association() const { return pat_ ? &pat_->fields : nullptr; }

 private:
  uint32_t Pid() const { return SecondIdentifier(); }
  uint32_t ReadSection(const uint8_t* data, int32_t length, int32_t* used);
  int32_t SectionSize() const;
  uint32_t HandleSection();
  bool ReadAssociation();
  bool ReadMap();
  void ReadAccess();
  void ReadPrivate();
  void ClearSectionState();

  std::unique_ptr<CatSectionBlock> cat_;
  std::unique_ptr<PatSectionBlock> pat_;
  std::unique_ptr<PmtSectionBlock> pmt_;
  PrivateSectionBlock private_;
  int32_t pendingSkip_ = -1;
  int64_t sectionPosition_ = -1;
  std::vector<uint8_t> section_;
};

class TransportStreamParser final : public StartCodeParser {
 public:
  static constexpr int32_t kPacketSize = 188;
  static constexpr uint32_t kTransportType = 13;

  TransportStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier);
  ~TransportStreamParser() override;

  // The selected program's elementary streams, in map order: a stream is a
  // `TsPesParser` (its elementary-stream parser is its GetStream(0)); taking one
  // switches it on.
  uint16_t GetStreamCount() const override;
  StartCodeParser* GetStream(uint16_t index) const override;
  // Programs with a map, once the detector is done.
  uint16_t GetProgramCount() const override;
  // Switches every stream off and takes program `program`'s times; 1 until the
  // programs are known or when there is no such program.
  uint32_t SelectProgram(uint16_t program) override;
  uint32_t Parse(const uint8_t* data, int32_t length, int32_t limit, int32_t* consumed) override;
  bool IsOutputFull() const override;
  uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type) override;
  void ResetForSeek() override;
  void Reset() override;
  void EndOfData() override;
  // The child parser of a PID; borrowed, null when there is none.
  StartCodeParser* ChildOf(uint32_t pid) const;

 private:
  enum Step : uint32_t { kHeader0, kHeader1, kHeader2, kAdaptation, kChildren, kPrefix, kPayload };
  // Payload bytes that tell a PES PID (a start-code prefix and stream id) from a section one.
  static constexpr int32_t kPrefixSize = 4;

  // The next sync byte from `from` that starts a packet; `amount` when there is none.
  static int32_t FindSync(const uint8_t* data, int32_t amount, int32_t from);
  // What becomes of the packet whose sync byte begins `bytes` (`size` of them at hand).
  enum class Verdict { kTake, kDrop, kWait };
  static Verdict JudgePacket(const uint8_t* bytes, int32_t size, bool inStep, bool atEnd);
  // The most bytes from a sync byte that a verdict needs: up to the next packet of one that
  // may start inside this one.
  static constexpr int32_t kJudgedBytes = 2 * kPacketSize;
  // A sync byte whose verdict needs bytes past the end of the data waits, with the bytes
  // after it: a packet with bytes cut out of it would take the next one's first bytes.
  // Returns how many bytes of `data` were used.
  int32_t Hold(const uint8_t* data, int32_t amount, int32_t from, bool inStep);
  // The held packet start with the new data (`used`: how many of its bytes were taken):
  // its packet and any whole ones held after it taken or dropped as their verdicts say.
  uint32_t DecideHeld(const uint8_t* data, int32_t amount, bool atEnd, int32_t* used);
  // Drops the held bytes before the first sync byte at or after `from`.
  void DropHeldTo(size_t from);
  uint32_t ParsePacket(const uint8_t* data, int32_t length, int32_t* used);
  void ReadPacketHeader(uint8_t byte);
  uint32_t ReadAdaptationField(const uint8_t* data, int32_t length, int32_t* used);
  void DecodeAdaptationField();
  uint32_t PrepareChild(const uint8_t* data, int32_t length, int32_t* used);
  uint32_t MakeChild(uint32_t pid, const uint8_t* payload);
  uint32_t MakePesChild(uint32_t pid, uint32_t streamId, const uint8_t* payload, int32_t atHand);
  // A section parser with the chain's own objects attached.
  Ref<StartCodeParser> MakeSectionChild(uint32_t pid);
  Ref<StartCodeParser>* SlotOf(uint32_t pid);
  void FeedPayload(const uint8_t* data, int32_t length, int32_t* used);
  void EndOfPacket();
  bool PayloadDropped() const;
  void ForEachChild(void (StartCodeParser::*call)());
  void ClearPacketState();

  TsPacketHeaderBlock packet_;
  AdaptationFieldBlock adaptation_;
  std::array<uint8_t, kPacketSize> field_{};  // the adaptation field being gathered
  int32_t fieldSize_ = 0;
  std::array<uint8_t, kPrefixSize> prefix_{};
  int32_t prefixSize_ = 0;
  int64_t syncPosition_ = -1;
  int64_t syncCounter_ = 0;
  std::vector<uint8_t> held_;  // from a sync byte, fewer than kJudgedBytes
  int64_t heldPosition_ = -1;
  int64_t heldCounter_ = 0;
  bool heldInStep_ = false;
  // Where the packet after the last whole one starts; -1 after a jump.
  int64_t stepEnd_ = -1;
  bool dropRest_ = false;
  int32_t selected_ = -1;
  Ref<StartCodeParser> selectedMap_;
  Ref<StartCodeParser> association_;
  Ref<StartCodeParser> access_;
  std::vector<Ref<StartCodeParser>> children_;
  std::vector<uint16_t> childPids_;  // in order of appearance
  std::array<int8_t, kPidCount> lastContinuity_;
};

}  // namespace kalem
