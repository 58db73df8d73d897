// Working state of one AC-3 sync frame, rebuilt for every frame: the choices
// made for it and the per-channel, per-block arrays the stages fill in turn.
// Channel slots 0..4 are the full-bandwidth channels in bit-stream order,
// 5 the LFE, 6 the coupling channel.
#pragma once

#include <cstdint>

#include "audio_codecs/ac3/ac3_tables.h"

namespace audio::ac3 {

// Bit-stream information; -1 marks a field that is not set.
struct StreamInfo {
  int fscod = -1, frmsizecod = -1, bsmod = -1, acmod = -1, cmixlev = -1, surmixlev = -1,
      dsurmod = -1, lfeon = -1, dialnorm = -1, dialnorm2 = -1, compr = -1, compr2 = -1,
      langcod = -1, langcod2 = -1, mixlevel = -1, roomtyp = -1, mixlevel2 = -1, roomtyp2 = -1,
      copyrightb = -1, origbs = -1, timecod1 = -1, timecod2 = -1;
};

enum ExponentStrategy : uint8_t { kReuse = 0, kD15 = 1, kD25 = 2, kD45 = 3 };

// Bit-allocation record of one block.
struct BlockAllocation {
  int sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  int cplfleak, cplsleak;
  int csnroffst;
  int fsnroffst[kChannelSlots];
  int fgaincod[kChannelSlots];
};

struct Frame {
  StreamInfo info;
  int frameBits = 0;
  int bitsUsed = 0;
  int nfchans = 0;
  bool cplinu = false;
  int cplbegf = 0, cplendf = 0;
  int couplingSubbands = 0;     // 3 + cplendf - cplbegf
  uint8_t cplbndstrc[18] = {};  // by coupling sub-band; 1 joins the previous band
  int couplingBands = 0;
  int chbwcod = 0;
  bool chincpl[kMaxFullChannels] = {};
  int rematrixBands = 0;
  uint8_t rematflg[kBlocks][4] = {};
  uint8_t strategy[kChannelSlots][kBlocks] = {};
  int mstrcplco[kBlocks][kMaxFullChannels] = {};
  int cplcoexp[kBlocks][kMaxFullChannels][18] = {};
  int cplcomant[kBlocks][kMaxFullChannels][18] = {};
  BlockAllocation allocation[kBlocks] = {};

  // First and end (exclusive) bin of a channel slot's coefficients.
  int startBin[kChannelSlots] = {};
  int endBin[kChannelSlots] = {};
  bool Active(int slot) const {
    if (slot < kMaxFullChannels) return slot < nfchans;
    return slot == kLfeChannel ? info.lfeon == 1 : cplinu;
  }
};

// Arrays of one frame's audio, big enough to be kept in the encoder object.
struct FrameData {
  float coef[kChannelSlots][kBlocks][256];
  uint8_t rawExp[kChannelSlots][kBlocks][256];
  uint8_t exp[kChannelSlots][kBlocks][256];
  int16_t psd[kChannelSlots][kBlocks][256];
  int16_t bandPsd[kChannelSlots][kBlocks][kBands];
  int16_t mask[kChannelSlots][kBlocks][kBands];
  uint8_t bap[kChannelSlots][kBlocks][256];
};

}  // namespace audio::ac3
