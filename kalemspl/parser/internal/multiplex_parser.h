// The demultiplexers: MPEG-1 system streams, MPEG-2 program streams and streams of
// bare PES packets. Each reads the multiplex headers byte by byte and hands the
// payload of every audio and video packet, in place, to a child elementary-stream
// parser whose headers reach the per-stream objects of the chain.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kalemspl/parser/multiplex_info.h"
#include "kalemspl/parser/start_code_parser.h"

namespace kalem {

// What the three demultiplexers share: the packet headers of both syntaxes and the
// feeding of packet payloads to a child.
class DemultiplexParser : public StartCodeParser {
 public:
  void ResetForSeek() override;
  void Reset() override;
  void EndOfData() override;
  // The substream ids (first payload byte) of the private stream 1 packets seen, which
  // get no child: DVD AC-3, DTS and LPCM audio.
  const std::vector<uint8_t>& PrivateSubstreams() const { return privateSubstreams_; }
  // The places of the damaged headers met (a pack, system header or packet header that
  // is not one), in order, each once however often it is read.
  const std::vector<int64_t>& DamagedPlaces() const { return damagedPlaces_; }

 protected:
  // Headers are read from this parse level on.
  static constexpr int32_t kHeaderLevel = 4;

  DemultiplexParser(uint16_t firstIdentifier, uint16_t secondIdentifier);

  uint32_t ParseMpeg1Packet(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                            int32_t* used);
  uint32_t ParsePesPacket(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                          int32_t* used);
  // The child for an audio or video stream id, made on its first packet from the
  // payload bytes at hand; an error code when it cannot be made.
  virtual uint32_t ChildFor(uint32_t streamId, const uint8_t* payload, int32_t atHand,
                            StartCodeParser** child) = 0;
  // A new audio (its sync kind probed on the payload at hand) or video child.
  Ref<StartCodeParser> MakeChild(uint32_t streamId, uint16_t second, const uint8_t* payload,
                                 int32_t atHand);
  // Every child, for resets and the end of the data.
  virtual void ForEachChild(void (StartCodeParser::*call)()) = 0;
  // The output of a stream of PES packets: a unit per packet header.
  static Ref<StreamOutput> MakePesStreamOutput();
  // Reads a PES header whose packet length does not bound it; true when it is whole
  // (its fields then in pes_), else `result` is the handler's answer.
  bool ReadUnboundedPesHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                              int32_t* used, uint32_t* result);
  PesHeaderBlock pes_;
  void NoteDamage(int64_t position);
  // Program streams: a packet whose PES header cannot be one is left out, not its length.
  bool checkPesHeaders_ = false;

 private:
  template <class Wanted, class Read>
  bool ReadHeader(ParserInfoBlock** block, ParserInfoBlock& own, Wanted wanted, Read read,
                  const uint8_t* data, int32_t length, int32_t* used, uint32_t* result);
  template <class Wanted, class Read>
  uint32_t ParsePacket(ParserInfoBlock** block, ParserInfoBlock& own, Wanted wanted, Read read,
                       const uint8_t* data, int32_t length, int32_t* used);
  // After a packet's header: skip, end or start feeding its payload.
  uint32_t StartPayload(ParserInfoBlock& block, uint32_t streamId, int32_t packetSize,
                        const uint8_t* data, int32_t length);
  uint32_t FeedPayload(const uint8_t* data, int32_t length, int32_t* used);
  void EndPacket();
  void ClearPacketState();
  // Takes the optional parts of a PES header in turn; null once they run past it.
  struct HeaderCursor {
    const uint8_t* at;
    const uint8_t* end;
    const uint8_t* Take(int32_t n) {
      if (n > end - at) {
        at = end;
        return nullptr;
      }
      const uint8_t* taken = at;
      at += n;
      return taken;
    }
  };
  void ReadMpeg1Packet();
  void NotePrivateSubstream(uint32_t streamId, const uint8_t* payload, int32_t atHand);
  std::vector<uint8_t> privateSubstreams_;
  std::vector<int64_t> damagedPlaces_;
  void ReadPesPacket();
  static void ReadTrickMode(PesHeaderInfo& f, uint8_t b);
  static void ReadPesExtension(PesHeaderInfo& f, HeaderCursor& c);

  PacketHeaderBlock packet_;
  StartCodeParser* feeding_ = nullptr;  // the child taking the current payload
  int32_t bytesToCome_ = 0;
};

// MPEG-1 system and MPEG-2 program streams: one child per audio or video stream id.
class PackStreamParser : public DemultiplexParser {
 public:
  uint16_t GetStreamCount() const override { return static_cast<uint16_t>(streams_.size()); }
  StartCodeParser* GetStream(uint16_t index) const override;
  bool IsOutputFull() const override;
  void Reset() override;

 protected:
  PackStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier);

  uint32_t ChildFor(uint32_t streamId, const uint8_t* payload, int32_t atHand,
                    StartCodeParser** child) override;
  void ForEachChild(void (StartCodeParser::*call)()) override;
  // The pack header of either syntax: `bytes` tells the header's length from what is
  // gathered, `read` fills the fields.
  template <class Bytes, class Read>
  uint32_t ParsePack(ParserInfoBlock** block, Bytes bytes, Read read, const uint8_t* data,
                     int32_t length, int32_t* used);
  PackHeaderBlock pack_;
  SystemHeaderBlock system_;

 private:
  uint32_t ParseSystemHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                             int32_t* used);
  uint32_t OnProgramEnd(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                        int32_t* used);
  void ReadSystemHeader();
  // Drops the child and tracker of each stream its dispatcher wants met again from the
  // first byte: they are made afresh where the stream first appears.
  void ForgetStreamsMetAgain();
  // Gives a new child its stream's detector and tracker from the chain's multiplex kinds.
  uint32_t AttachStreamObjects(StartCodeParser& child, uint32_t streamId);

  ProgramEndBlock programEnd_;
  std::array<Ref<StartCodeParser>, 256> children_;
  std::vector<uint16_t> streams_;  // stream ids in order of first appearance
};

class SystemStreamParser final : public PackStreamParser {
 public:
  static constexpr uint32_t kSystemType = 1;
  static constexpr uint32_t kSplitSystemHeadersType = 3;

  SystemStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier);
  uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type) override;

 private:
  uint32_t ParsePackHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                           int32_t* used);
};

class ProgramStreamParser final : public PackStreamParser {
 public:
  static constexpr uint32_t kProgramType = 8;

  ProgramStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier);
  uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type) override;

 private:
  uint32_t ParsePackHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                           int32_t* used);
};

// A demultiplexer of one elementary stream: the payload of every audio or video
// packet feeds one child, which shares this parser's tracker and dispatcher.
class SingleStreamParser : public DemultiplexParser {
 public:
  uint16_t GetStreamCount() const override { return child_ ? 1 : 0; }
  StartCodeParser* GetStream(uint16_t index) const override;
  bool IsOutputFull() const override;

 protected:
  using DemultiplexParser::DemultiplexParser;

  uint32_t ChildFor(uint32_t streamId, const uint8_t* payload, int32_t atHand,
                    StartCodeParser** child) override;
  void ForEachChild(void (StartCodeParser::*call)()) override;
  // The child's second parser for a stream id; null for none, `made` false when it
  // cannot be made.
  virtual StreamDetector* ChildDetector(uint32_t streamId, bool* made) = 0;

  Ref<StartCodeParser> child_;
};

// PES packets without a pack layer: the child also shares the chain's second parser.
class PesStreamParser final : public SingleStreamParser {
 public:
  static constexpr uint32_t kVideoPesType = 6;
  static constexpr uint32_t kAudioPesType = 7;

  PesStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier);
  uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type) override;

 protected:
  StreamDetector* ChildDetector(uint32_t /*streamId*/, bool* made) override {
    *made = true;
    return GetSecondParser();
  }
};

}  // namespace kalem
