// The AAC headers the AAC-family coders write: the AudioSpecificConfig fields, and the ADTS
// header that carries the same fields in front of each unit.
#pragma once

#include <cstdint>

#include "general/util/bit_io.h"

namespace aenc {

// 96000 -> 0 ... 8000 -> 11; 15 for any other rate.
uint32_t SamplingFrequencyIndex(uint32_t samplingRate);

// The samplingFrequencyIndex, followed by the 24-bit frequency after the escape index 15.
void PutSamplingFrequency(AE_BitWriter& writer, uint32_t samplingRate);

// An AAC-LC AudioSpecificConfig: object type 2, the rate, the channel configuration, then
// frameLengthFlag, dependsOnCoreCoder and extensionFlag. More than two channels: 8.
int WriteAacLcConfig(AE_BitWriter& writer, uint32_t samplingRate, uint32_t channels,
                     uint32_t frameLength);

// The largest raw unit of an AAC frame: the decoder's input buffer of 6144 bits a channel.
constexpr uint32_t AacMaxUnitBytes(uint32_t channels) { return channels * 6144 / 8; }

// The objectTypeIndication (ISO/IEC 14496-1) of AAC-LC: 0x67 for MPEG-2 AAC-LC, which option
// byte 2 asks for, else 0x40, MPEG-4 audio.
inline uint32_t AacLcObjectType(uint8_t mpeg2Option) { return mpeg2Option ? 0x67 : 0x40; }

constexpr uint32_t kAdtsHeaderBytes = 7;

// An ADTS header (MPEG-4, AAC-LC, no CRC) for a raw unit of unitBytes; the rate must have an
// index below 15.
void WriteAdtsHeader(uint8_t* out, uint32_t samplingRate, uint32_t channels, uint32_t unitBytes);

}  // namespace aenc
