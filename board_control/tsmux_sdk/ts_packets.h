// Transport packets and the sections and PES headers they carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board_control/tsmux_sdk/es_units.h"

namespace tsmux {

inline constexpr std::size_t kPacketBytes = 188;
inline constexpr std::uint16_t kPatPid = 0;
inline constexpr std::uint16_t kNullPid = 0x1FFF;
using Packet = std::array<std::uint8_t, kPacketBytes>;

// The CRC of PSI sections: polynomial 0x04C11DB7, register starting at all ones, no reflection.
std::uint32_t SectionCrc(const std::uint8_t* data, std::size_t count);

struct ProgramStream {
  StreamType type;
  std::uint16_t pid;
};
std::vector<std::uint8_t> PatSection(std::uint16_t transportStreamId, std::uint16_t program,
                                     std::uint16_t pmtPid);
std::vector<std::uint8_t> PmtSection(std::uint16_t program, std::uint16_t pcrPid,
                                     const std::vector<ProgramStream>& streams);

struct PesFlags {
  std::uint8_t streamId;
  bool align;
  bool copyright;
};
// A PES packet: header with the PTS (and the DTS when it differs), then the payload.
std::vector<std::uint8_t> PesPacket(const PesFlags& flags, int64_t pts90, int64_t dts90,
                                    const std::vector<std::uint8_t>& payload);

// A packet that carries one section, stuffed with 0xFF.
Packet SectionPacket(std::uint16_t pid, std::uint8_t counter,
                     const std::vector<std::uint8_t>& section);
// The next payload packet of a PES: up to 184 bytes from data, the start flagged,
// a short tail padded through the adaptation field. Returns the bytes taken.
std::size_t PayloadPacket(std::uint16_t pid, std::uint8_t counter, bool start,
                          const std::uint8_t* data, std::size_t count, Packet& packet);
// An adaptation-field-only packet with the PCR (27 MHz); it takes no continuity count.
Packet PcrPacket(std::uint16_t pid, std::uint8_t counter, int64_t pcr);
Packet NullPacket();

}  // namespace tsmux
