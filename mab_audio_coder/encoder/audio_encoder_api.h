// The audio encoder interface: plain functions on an opaque handle that wrap one audio coder
// (AAC family, MPEG-4 CELP, AMR-NB, AMR-WB, QCELP-13K or MP3) chosen at configuration.
#pragma once

#include <cstdint>

#include "general/auth/au_records.h"

// Results of every entry point.
enum : int {
  AE_OK = 0,
  AE_ERR_MEMORY = 1,      // a coder could not allocate a working buffer
  AE_ERR_CODEC = 2,       // unknown codec type, or the coder could not be allocated
  AE_ERR_HANDLE = 3,      // invalid handle, or the instance could not be allocated
  AE_ERR_SETUP = 5,       // set-up, header or library failure
  AE_ERR_ENCODE = 6,      // a frame could not be encoded
  AE_ERR_SBR_CONFIG = 8,  // combination refused by the SBR coder, or more than two channels
  AE_ERR_SAMPLING_RATE = 9,
  AE_ERR_CHANNELS = 10,  // channel count or sample width
  AE_ERR_BIT_RATE = 12,
  AE_ERR_NOT_CONFIGURED = 16,
};

// The most bytes one access unit of any coder takes: size AE_encode's output to it.
enum : uint32_t { AE_MAX_ACCESS_UNIT_BYTES = 4096 };

enum : uint32_t {
  AE_CODEC_AAC = 0,
  AE_CODEC_CELP = 1,
  AE_CODEC_AMR_NB = 2,
  AE_CODEC_AMR_WB = 3,
  AE_CODEC_QCELP = 4,
  AE_CODEC_MP3 = 5,
};

// Cleared by the caller before it is filled. The option bytes are read per codec: AAC family
// 0/1 stereo-coding flags, 4 constant rate, 5 SBR, 6 aacPlus core, 7 alternative output;
// AMR 0 discontinuous transmission; QCELP 0 half rate, 1 fixed rate; MP3 0 constant bit rate
// and 4 to 7 the lowpass (constant rate) or quality (variable rate) as a float.
struct AE_Params {
  uint32_t samplingRate;
  uint8_t channels;
  uint8_t bitsPerSample;  // must be 16
  uint32_t bitRate;
  uint16_t frameLength;  // written by AE_configure: samples per channel of one access unit
  uint32_t codecType;
  uint8_t options[8];
  uint32_t sbrSignalling;  // 0 implicit, 1 explicit backward-compatible, 2 explicit hierarchical
  float peakRatio;         // largest to mean bits of one frame
  float bandwidth;         // Hz; -1 lets the coder choose
  uint8_t reservoirControl;
};

struct AE_Encoder;
typedef AE_Encoder* AE_Handle;

int AE_create(AE_Handle* handle);
int AE_configure(AE_Handle handle, AE_Params* params);
// 1 when this build has the codec core that AE_configure would set up for params, else 0.
int AE_isAvailable(const AE_Params* params);
// Codes one frame of frameLength interleaved samples per channel (floats in the 16-bit range)
// into accessUnit->data, which the caller sizes; stamps it with the sample clock, which
// counts the samples of the units given so far and of those lost (a failed call loses one,
// so that the next unit keeps its own time). A coder that answers late gives a unit of
// size 0 for its first frames; the decoder configuration's priming says where the input
// starts in the units.
int AE_encode(AE_Handle handle, const float* samples, AU_AccessUnit* accessUnit);
// At the end of the input: the next unit the coder still holds, stamped as by AE_encode;
// size 0 once it holds none. AE_encode is not called after it.
int AE_flush(AE_Handle handle, AU_AccessUnit* accessUnit);
// The decoder configuration owns its decoder-specific information until AE_deleteMMFHeader.
int AE_createMMFHeader(AE_Handle handle, AU_DecoderConfig* header);
int AE_deleteMMFHeader(AE_Handle handle, AU_DecoderConfig* header);
int AE_destroy(AE_Handle* handle);
int AE_getVersion(int* major, int* minor, int* patch);
