// The headers of the multiplex layers: pack headers, system headers, MPEG-1 packet
// headers and MPEG-2 PES headers, as the demultiplexers hand them on.
#pragma once

#include <cstdint>

#include "kalemspl/parser/info_block.h"

namespace kalem {

struct PackHeaderInfo {
  uint32_t marker;  // 2 for an MPEG-1 pack, 1 for MPEG-2
  uint32_t reserved0;
  uint64_t scr;              // 33-bit system_clock_reference base, 90 kHz
  uint32_t scr_extension;    // MPEG-2: 27 MHz remainder
  uint32_t mux_rate;         // 22 bits, in 50-byte units per second
  uint32_t stuffing_length;  // MPEG-2 pack_stuffing_length
  uint32_t reserved1[3];
};

struct SystemStreamEntry {
  uint32_t stream_id;
  uint32_t buffer_bound_scale;
  uint32_t buffer_size_bound;
};

struct SystemHeaderInfo {
  static constexpr int kMaxEntries = 48;
  // 1 MPEG-1, 2 MPEG-1 with separate audio and video system headers, 4 MPEG-2.
  uint32_t stream_kind;
  uint32_t header_length;
  uint32_t rate_bound;
  uint32_t audio_bound;
  uint32_t fixed_flag;
  uint32_t csps_flag;
  uint32_t audio_lock_flag;
  uint32_t video_lock_flag;
  uint32_t video_bound;
  uint32_t reserved_byte;
  uint32_t entry_count;
  SystemStreamEntry entries[kMaxEntries];
  uint32_t bytes_left;
};

// An MPEG-1 packet header.
struct PacketHeaderInfo {
  uint32_t stream_id;
  uint32_t packet_size;  // packet_length + 6: the whole packet from its start code
  uint32_t std_flag;
  uint32_t std_buffer_scale;
  uint32_t std_buffer_size;
  uint32_t time_stamp_code;  // 2 PTS, 3 PTS and DTS, else none
  uint64_t pts;
  uint64_t dts;
  int32_t bytes_to_come;  // packet bytes after what has been read
  uint32_t reserved;
};

// An MPEG-2 PES header; optional fields a packet does not carry keep earlier values.
struct PesHeaderInfo {
  uint32_t stream_id;
  uint32_t packet_size;  // PES_packet_length + 6
  uint32_t scrambling_control;
  uint32_t priority;
  uint32_t data_alignment;
  uint32_t copyright;
  uint32_t original_or_copy;
  uint32_t pts_dts_flags;
  uint32_t escr_flag;
  uint32_t es_rate_flag;
  uint32_t trick_mode_flag;
  uint32_t additional_copy_info_flag;
  uint32_t crc_flag;
  uint32_t extension_flag;
  uint32_t header_data_length;
  uint32_t reserved0;
  uint64_t pts;
  uint64_t dts;
  uint64_t escr_base;
  uint32_t escr_extension;
  uint32_t es_rate;
  int32_t bytes_to_come;  // packet bytes after what has been read
  uint32_t reserved1;
  uint32_t trick_mode_control;
  uint32_t field_id;
  uint32_t intra_slice_refresh;
  uint32_t frequency_truncation;
  uint32_t rep_cntrl;
  uint32_t additional_copy_info;
  uint32_t previous_pes_packet_crc;
  uint32_t pes_private_data_flag;
  uint32_t pack_header_field_flag;
  uint32_t program_packet_sequence_counter_flag;
  uint32_t p_std_buffer_flag;
  uint32_t pes_extension_flag_2;
  uint8_t pes_private_data[16];
  uint32_t pack_field_length;
  uint32_t program_packet_sequence_counter;
  uint32_t mpeg1_mpeg2_identifier;
  uint32_t original_stuff_length;
  uint32_t p_std_buffer_scale;
  uint32_t p_std_buffer_size;
  uint32_t pes_extension_field_length;
};

using PackHeaderBlock = InfoBlock<PackHeaderInfo, kPackHeaderId>;
using SystemHeaderBlock = InfoBlock<SystemHeaderInfo, kSystemHeaderId>;
using PacketHeaderBlock = InfoBlock<PacketHeaderInfo, kPacketHeaderId>;
using PesHeaderBlock = InfoBlock<PesHeaderInfo, kPesHeaderId>;
using ProgramEndBlock = EmptyInfoBlock<kProgramEndId>;

// The stream id and presentation time of either kind of packet header; -1: no PTS.
struct PacketFacts {
  uint32_t stream_id = 0;
  int64_t pts = -1;
};
inline PacketFacts FactsOf(const ParserInfoBlock& block) {
  if (block.id == kPacketHeaderId) {
    const auto& f = block.As<PacketHeaderInfo>();
    const bool stamped = f.time_stamp_code == 2 || f.time_stamp_code == 3;
    return {f.stream_id, stamped ? static_cast<int64_t>(f.pts) : -1};
  }
  const auto& f = block.As<PesHeaderInfo>();
  const bool stamped = f.pts_dts_flags == 2 || f.pts_dts_flags == 3;
  return {f.stream_id, stamped ? static_cast<int64_t>(f.pts) : -1};
}

// The system header's stream count: the first header's bounds; a later header that
// changes both bounds while one stream is expected announces a stream of its own (a
// video CD's separate audio and video system headers).
struct BoundsUpdate {
  int32_t expected;
  bool split;  // the later header announced a separate stream
};
inline BoundsUpdate CountStreams(int32_t expected, uint32_t oldAudio, uint32_t oldVideo,
                                 const SystemHeaderInfo& header) {
  const auto announced = static_cast<int32_t>(header.audio_bound + header.video_bound);
  if (oldAudio == 0 && oldVideo == 0) return {announced, false};
  const bool split =
      header.audio_bound != oldAudio && header.video_bound != oldVideo && expected == 1;
  return {split ? announced + 1 : expected, split};
}

inline bool IsAudioStreamId(uint32_t id) { return id >= 0xC0 && id <= 0xDF; }
inline bool IsVideoStreamId(uint32_t id) { return id >= 0xE0 && id <= 0xEF; }

}  // namespace kalem
