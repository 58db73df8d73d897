// The second parser and the packet-header parser of a transport stream chain. Both
// follow the program tables and judge, on every packet header, whether each program
// has its map and each audio or video stream of the maps a complete per-PID object:
// the detector then is done (the programs may be listed and chosen), the tracker active.
#pragma once

#include <array>
#include <cstdint>

#include "kalemspl/parser/internal/packet_header_parser.h"
#include "kalemspl/parser/internal/stream_detector.h"
#include "kalemspl/parser/ts_info.h"

namespace kalem {

class TsProgramDetector final : public StreamDetector {
 public:
  static constexpr uint32_t kTransportType = 13;

  TsProgramDetector(uint16_t firstIdentifier, uint16_t streamIdentifier);
  ~TsProgramDetector() override;

  // The PES detector of a PID, made on first request for an audio or video stream id;
  // borrowed, null otherwise or when memory runs out.
  PesStreamDetector* DetectorFor(uint32_t pid, uint32_t streamId);
  // The program table when done.
  uint32_t GetStreamInfo(const ParserInfoBlock** info) const override;
  void EndOfData() override;
  // Programs that have a map; 1 while not done.
  uint32_t GetProgramCount(uint16_t* count) const;
  // The map PID of the index-th program that has a map.
  uint32_t FindProgramMapPid(uint16_t index, uint16_t* pid) const;
  const ProgramMaps& Maps() const { return maps_; }

 private:
  uint32_t OnAssociation(ParserInfoBlock& block);
  uint32_t OnMap(ParserInfoBlock& block);
  uint32_t OnPrivate(ParserInfoBlock& block);
  uint32_t OnPacketHeader(ParserInfoBlock& block);
  uint32_t Ignore(ParserInfoBlock&) { return 0; }

  ProgramMaps maps_;
  std::unique_ptr<InfoBlock<ProgramTable, kProgramTableId>> info_;
  std::array<Ref<PesStreamDetector>, kPidCount> streams_;
};

class TsProgramTracker final : public StreamTrackers {
 public:
  TsProgramTracker();
  void EndOfData() override;

 private:
  uint32_t OnAssociation(ParserInfoBlock& block);
  uint32_t OnMap(ParserInfoBlock& block);
  uint32_t OnPrivate(ParserInfoBlock& block);
  uint32_t OnPacketHeader(ParserInfoBlock& block);
  uint32_t Ignore(ParserInfoBlock&) { return 0; }

  ProgramMaps maps_;
};

}  // namespace kalem
