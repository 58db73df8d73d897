// The records of a transport stream: packet headers, adaptation fields and the
// program-specific sections, and the program bookkeeping that the detector, the
// tracker and the dispatcher of a transport chain share.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kalemspl/parser/info_block.h"

namespace kalem {

// PIDs are 13 bits.
inline constexpr uint32_t kPidCount = 8192;

struct TsPacketHeaderInfo {
  uint32_t bytes_left;  // of the packet, after what has been read
  uint32_t transport_error_indicator;
  uint32_t payload_unit_start_indicator;
  uint32_t transport_priority;
  uint32_t pid;
  uint32_t transport_scrambling_control;
  uint32_t adaptation_field_control;
  uint32_t continuity_counter;
};

struct AdaptationFieldInfo {
  uint32_t adaptation_field_length;
  uint32_t discontinuity_indicator;
  uint32_t random_access_indicator;
  uint32_t elementary_stream_priority_indicator;
  uint32_t pcr_flag;
  uint32_t opcr_flag;
  uint32_t splicing_point_flag;
  uint32_t transport_private_data_flag;
  uint32_t adaptation_field_extension_flag;
  uint64_t program_clock_reference_base;
  uint32_t program_clock_reference_extension;
  uint64_t original_program_clock_reference_base;
  uint32_t original_program_clock_reference_extension;
  uint32_t splice_countdown;
  uint32_t transport_private_data_length;
  uint32_t adaptation_field_extension_length;
  uint32_t ltw_flag;
  uint32_t piecewise_rate_flag;
  uint32_t seamless_splice_flag;
  uint32_t ltw_valid_flag;
  uint32_t ltw_offset;
  uint32_t piecewise_rate;
  uint32_t splice_type;
  uint64_t dts_next_au;
};

// The programs of an association table. Sections are counted by their number, so a
// repeated section neither counts twice nor adds its programs again.
struct ProgramTable {
  static constexpr int32_t kMaxPrograms = 65536;

  uint32_t complete = 0;
  int32_t sections_received = 0;
  int32_t version = -1;
  uint32_t has_network_pid = 0;
  uint32_t network_pid = 0;
  int32_t program_count = 0;
  std::bitset<256> sections;
  std::array<uint32_t, kMaxPrograms> map_pid{};             // in table order
  std::array<int32_t, kPidCount> program_of_pid = Unset();  // program_number - 1

  void Restart(int32_t newVersion);
  // The table of another; only the programs it holds are copied.
  void CopyFrom(const ProgramTable& other);
  // false when the table is full.
  bool Add(uint32_t programNumber, uint32_t pid);
  // Counts a section by its number; true when it had not come before.
  bool NoteSection(uint32_t number, uint32_t last);
  bool Has(uint32_t number) const { return sections.test(number & 0xFF); }

 private:
  static std::array<int32_t, kPidCount> Unset() {
    std::array<int32_t, kPidCount> a;
    a.fill(-1);
    return a;
  }
};

struct PatSectionInfo {
  uint32_t table_id;
  uint32_t section_syntax_indicator;
  uint32_t section_length;
  uint32_t section_bytes_left;
  uint32_t transport_stream_id;
  uint32_t version_number;
  uint32_t current_next_indicator;
  uint32_t section_number;
  uint32_t last_section_number;
  uint32_t program_number;
  uint32_t pid;
  uint32_t crc_32;
  ProgramTable current;
  ProgramTable next;
};

struct CatSectionInfo {
  uint32_t table_id;
  uint32_t section_syntax_indicator;
  uint32_t section_length;
  uint32_t section_bytes_left;
  uint32_t version_number;
  uint32_t current_next_indicator;
  uint32_t section_number;
  uint32_t last_section_number;
  uint32_t descriptor_tag;
  uint32_t descriptor_length;
  uint32_t descriptor_bytes_left;
  uint32_t ca_system_id;
  uint32_t ca_pid;
  uint32_t crc_32;
};

// The elementary streams of a program map, fixed by the first complete map section.
struct ProgramStreams {
  static constexpr int32_t kMaxStreams = 256;
  uint32_t complete;
  uint32_t map_pid;  // the PID the map came on
  int32_t stream_count;
  std::array<uint32_t, kMaxStreams> stream_type;
  std::array<uint32_t, kMaxStreams> elementary_pid;
};

struct PmtSectionInfo {
  uint32_t table_id;
  uint32_t section_syntax_indicator;
  uint32_t section_length;
  uint32_t section_bytes_left;
  uint32_t program_number;
  uint32_t version_number;
  uint32_t current_next_indicator;
  uint32_t section_number;
  uint32_t last_section_number;
  uint32_t pcr_pid;
  uint32_t program_info_length;
  uint32_t program_info_bytes_left;
  uint32_t stream_type;
  uint32_t elementary_pid;
  uint32_t es_info_length;
  uint32_t es_info_bytes_left;
  uint32_t crc_32;
  ProgramStreams streams;
};

struct PrivateSectionInfo {
  uint32_t pid;
  uint32_t table_kind;  // always 0x40
  uint32_t section_syntax_indicator;
  uint32_t private_indicator;
  uint32_t section_length;
  uint32_t section_bytes_left;
};

using TsPacketHeaderBlock = InfoBlock<TsPacketHeaderInfo, kTsPacketHeaderId>;
using AdaptationFieldBlock = InfoBlock<AdaptationFieldInfo, kAdaptationFieldId>;
using PatSectionBlock = InfoBlock<PatSectionInfo, kAssociationSectionId>;
using CatSectionBlock = InfoBlock<CatSectionInfo, kAccessSectionId>;
using PmtSectionBlock = InfoBlock<PmtSectionInfo, kMapSectionId>;
using PrivateSectionBlock = InfoBlock<PrivateSectionInfo, kPrivateSectionId>;

// Audio and video stream types, the ones a program must have measured: MPEG-1/2 video and
// audio, and ADTS AAC. Left out, an AAC stream whose first packet comes after the video's
// was first timed after the measuring pass's jump, and played from there.
inline constexpr uint32_t kAdtsAacStreamType = 0x0F;
inline bool IsTimedStreamType(uint32_t type) {
  return (type >= 1 && type <= 4) || type == kAdtsAacStreamType;
}

// What a transport chain knows of its programs: a copy of the association table, a
// copy of each program map and the PIDs that carry private sections.
class ProgramMaps {
 public:
  // What is known of the child of an elementary PID.
  enum class ChildState { kNone, kIncomplete, kComplete };
  struct Judgement {
    bool judged = false;  // every program listed has a map or a mark
    bool complete = false;
    int32_t expected = 0;  // streams of audio or video types
    int32_t present = 0;   // streams with a child
  };

  // An association section: the copy is made from the first complete table and
  // renewed by every later one. True when a copy exists.
  bool OnAssociation(const PatSectionInfo& section);
  void OnMap(const PmtSectionInfo& section);
  void MarkPrivate(uint32_t pid);

  const ProgramTable* Table() const { return table_.get(); }
  int32_t ProgramCount() const { return programCount_; }
  void SetProgramCount(int32_t count) { programCount_ = count; }
  const ProgramStreams* MapOf(uint32_t pid) const {
    return pid < kPidCount ? maps_[pid].get() : nullptr;
  }
  // Programs of the copy, in table order, with a map (`withMap`) or a map or a mark.
  int32_t CountPrograms(bool withMap) const;
  // The map PID of the index-th program with a map; false when there is none.
  bool FindMapPid(uint32_t index, uint32_t* pid) const;
  // Whether every program listed has a map or a mark and, if so, every audio or
  // video stream of those maps a complete child.
  Judgement Judge(const std::function<ChildState(uint32_t pid)>& child) const;

 private:
  bool IsMapPid(uint32_t pid) const {
    return table_ && pid < kPidCount && table_->program_of_pid[pid] >= 0;
  }

  std::unique_ptr<ProgramTable> table_;
  int32_t programCount_ = 0;
  std::array<std::unique_ptr<ProgramStreams>, kPidCount> maps_;
  std::vector<uint16_t> mapPids_;  // the PIDs with a map copy, so a judgement walks only them
  std::bitset<kPidCount> marks_;
};

}  // namespace kalem
