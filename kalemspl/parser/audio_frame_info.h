// The fields of the audio frame headers (MPEG audio and ADTS, AC-3, LPCM), each
// right-aligned in a 32-bit word unless said otherwise.
#pragma once

#include <cstdint>

#include "kalemspl/parser/info_block.h"

namespace kalem {

// MPEG audio Layers I to III and AAC in ADTS framing (layer_index 3).
struct MpegAudioFrameInfo {
  uint32_t sync;         // 0xFFF0
  uint32_t id;           // the ID bit
  uint32_t layer_index;  // 0 Layer I, 1 Layer II, 2 Layer III, 3 ADTS
  uint32_t samples_per_frame;
  uint32_t frame_size;      // MPEG: bytes without padding; ADTS: bytes after the header
  uint32_t protection_bit;  // 1: no CRC
  uint32_t aac_profile;
  uint32_t bit_rate;            // bits per second
  uint32_t sampling_frequency;  // Hz, 0 for reserved codes
  uint32_t padding_bit;         // kept at 44100 Hz only
  uint32_t private_bit;
  uint32_t mode;
  uint32_t channel_configuration;  // ADTS; 7 stored as 8
  uint32_t buffer_fullness;        // ADTS
  uint32_t mode_extension;         // Layers I and II: the bound (4 to 16); Layer III as sent
  uint32_t copyright;
  uint32_t original;
  uint32_t emphasis;
  // MPEG audio: the frames that a Xing/Info or VBRI frame at the start announces for
  // the whole stream; 0 without one.
  uint32_t stream_frames;
};
static_assert(sizeof(MpegAudioFrameInfo) == 76);

struct Ac3FrameInfo {
  uint32_t sync;  // 0x0B77
  uint32_t sampling_frequency;
  uint32_t bit_rate;
  uint32_t samples_per_frame;  // 1536
  uint32_t frame_size;         // 16-bit words, without the extra word of odd codes at 44.1 kHz
  uint32_t acmod;
  uint32_t bsid;
  uint32_t bsmod;
  uint32_t frame_size_bit;  // the low bit of frmsizecod at 44.1 kHz
  uint32_t copyrightb;
  uint32_t origbs;
  uint32_t cmixlev;
  uint32_t surmixlev;
  uint32_t dsurmod;
  uint32_t lfeon;
  uint32_t dialnorm;
  uint32_t compre;
  uint32_t compr;
  uint32_t langcode;
  uint32_t langcod;
  uint32_t audprodie;
  uint32_t mixlevel_roomtyp;
  uint32_t dialnorm2;
  uint32_t compr2e;
  uint32_t compr2;
  uint32_t langcod2e;
  uint32_t langcod2;
  uint32_t audprodi2e;
  uint32_t mixlevel2_roomtyp2;
  uint32_t timecode_flags;  // timecod1e x 2 + timecod2e
  int64_t timecode;         // timecod1 x 16384 + timecod2
  uint32_t addbsi;          // addbsil when addbsie is set
  uint32_t reserved;
};
static_assert(sizeof(Ac3FrameInfo) == 136);

struct LpcmAudioInfo {
  uint32_t sampling_frequency;
  uint32_t bits_per_sample;
  uint32_t channels;
};
static_assert(sizeof(LpcmAudioInfo) == 12);

using MpegAudioFrameBlock = InfoBlock<MpegAudioFrameInfo, kMpegAudioFrameId>;
using Ac3FrameBlock = InfoBlock<Ac3FrameInfo, kAc3FrameId>;
using LpcmAudioBlock = InfoBlock<LpcmAudioInfo, kLpcmAudioId>;

}  // namespace kalem
