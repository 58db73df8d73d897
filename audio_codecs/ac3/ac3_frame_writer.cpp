/*
 * Serialises a finished frame in decoder order, then seals it with two checksums. One routine,
 * WriteAll, serves two purposes: run without mantissas on a bufferless writer it measures the side
 * information, and run with them it produces the output. Both passes therefore agree on every
 * field's presence and width. Parameters that hold for the whole frame go out in block 0, and
 * later blocks only signal their reuse.
 */
#include "audio_codecs/ac3/ac3_frame_writer.h"

#include <cstring>

#include "audio_codecs/ac3/ac3_exponent_analysis.h"
#include "audio_codecs/ac3/ac3_exponents.h"

namespace audio::ac3 {
namespace {

void WriteSyncInfo(const StreamInfo& info, BitWriter& w) {
  w.Put(0x0B77, 16);
  w.Skip(16);  // crc1, filled in last
  w.Put(info.fscod, 2);
  w.Put(info.frmsizecod, 6);
}

// Writes a presence bit, then the value if it is set. The mask keeps a negative value within its
// field: -2 in 8 bits becomes 254.
void WriteOptional(int value, int bits, BitWriter& w) {
  w.Put(value != -1, 1);
  if (value != -1) w.Put(value & ((1 << bits) - 1), bits);
}

void WriteProgramInfo(int dialnorm, int compr, int langcod, int mixlevel, int roomtyp,
                      BitWriter& w) {
  w.Put(dialnorm, 5);
  WriteOptional(compr, 8, w);
  WriteOptional(langcod, 8, w);
  // The two fields share one presence bit, so if either is unset, neither is sent.
  bool production = mixlevel != -1 && roomtyp != -1;
  w.Put(production, 1);
  if (production) {
    w.Put(mixlevel, 5);
    w.Put(roomtyp, 2);
  }
}

void WriteStreamInfo(const StreamInfo& info, BitWriter& w) {
  const int acmod = info.acmod;
  w.Put(8, 5);  // bsid
  w.Put(info.bsmod, 3);
  w.Put(acmod, 3);
  // The centre level exists only in modes 3, 5 and 7, the surround level in 4 to 7. The conditions
  // must match those a decoder applies to acmod, or every later field is read from the wrong
  // position.
  if ((acmod & 1) && acmod != 1) w.Put(info.cmixlev & 3, 2);
  if (acmod & 4) w.Put(info.surmixlev & 3, 2);
  if (acmod == 2) w.Put(info.dsurmod & 3, 2);
  w.Put(info.lfeon, 1);
  WriteProgramInfo(info.dialnorm, info.compr, info.langcod, info.mixlevel, info.roomtyp, w);
  if (acmod == 0)
    WriteProgramInfo(info.dialnorm2, info.compr2, info.langcod2, info.mixlevel2, info.roomtyp2, w);
  w.Put(info.copyrightb, 1);
  w.Put(info.origbs, 1);
  WriteOptional(info.timecod1, 14, w);
  WriteOptional(info.timecod2, 14, w);
  w.Put(0, 1);  // addbsie
}

void WriteCouplingStrategy(const Frame& f, BitWriter& w) {
  w.Put(f.cplinu, 1);
  if (!f.cplinu) return;
  for (int ch = 0; ch < f.nfchans; ++ch) w.Put(f.chincpl[ch], 1);
  if (f.info.acmod == 2) w.Put(0, 1);  // phsflginu
  w.Put(f.cplbegf, 4);
  w.Put(f.cplendf, 4);
  // Starts at 1 because the first sub-band has no bit; it always opens a band.
  for (int s = 1; s < f.couplingSubbands; ++s) w.Put(f.cplbndstrc[s], 1);
}

void WriteCouplingCoordinates(const Frame& f, int block, BitWriter& w) {
  for (int ch = 0; ch < f.nfchans; ++ch) {
    if (!f.chincpl[ch]) continue;
    w.Put(1, 1);  // cplcoe
    w.Put(f.mstrcplco[block][ch], 2);
    // Coordinates are sent per band, not per sub-band, so couplingBands must agree with the
    // structure bits sent in block 0.
    for (int band = 0; band < f.couplingBands; ++band) {
      w.Put(f.cplcoexp[block][ch][band], 4);
      w.Put(f.cplcomant[block][ch][band], 4);
    }
  }
}

// Absolute first exponent (not for coupling), then differences in 7-bit groups.
void WriteExponents(const Frame& f, const FrameData& d, int slot, int block, BitWriter& w) {
  const ExponentLayout layout = LayoutOf(f, slot);
  const int strategy = f.strategy[slot][block];
  const uint8_t* exp = d.exp[slot][block];
  // Number of bins that share one difference: 1, 2 or 4 for D15, D25 and D45. The strategy must
  // not be kReuse, which would give a negative shift; the callers check this.
  const int size = 1 << (strategy - 1);
  int previous, bin;
  if (layout.coupling) {
    // Only the upper bits of the reference are sent, so it is rounded down to even. An exponent of
    // 7 gives reference 6, sent as 3, and the first difference, +1, then belongs to the start bin
    // itself.
    previous = exp[layout.start] & ~1;
    w.Put(previous >> 1, 4);
    bin = layout.start;
  } else {
    previous = exp[layout.start];
    w.Put(previous, 4);
    bin = layout.start + 1;
  }
  const int groups = ExponentGroups(layout, strategy);
  for (int g = 0; g < groups; ++g) {
    int code = 0;
    for (int k = 0; k < 3; ++k, bin += size) {
      // Each difference must lie in -2..2 to become a base-5 digit. Differences 0, +1, -1 give
      // digits 2, 3, 1 and the code 66; the largest code, 124, fits in 7 bits.
      code = code * 5 + (exp[bin] - previous + 2);
      previous = exp[bin];
    }
    w.Put(code, 7);
  }
}

void WriteStrategiesAndExponents(const Frame& f, const FrameData& d, int block, BitWriter& w) {
  if (f.cplinu) w.Put(f.strategy[kCouplingChannel][block], 2);
  for (int ch = 0; ch < f.nfchans; ++ch) w.Put(f.strategy[ch][block], 2);
  const bool lfe = f.info.lfeon == 1;
  // One bit can only tell reuse from new exponents, so the LFE strategy has to be kReuse or kD15.
  if (lfe) w.Put(f.strategy[kLfeChannel][block] != kReuse, 1);
  // A coupled channel sends no bandwidth code, since its end follows from where coupling starts.
  for (int ch = 0; ch < f.nfchans; ++ch)
    if (f.strategy[ch][block] != kReuse && !f.chincpl[ch]) w.Put(f.chbwcod, 6);
  if (f.cplinu && f.strategy[kCouplingChannel][block] != kReuse)
    WriteExponents(f, d, kCouplingChannel, block, w);
  for (int ch = 0; ch < f.nfchans; ++ch) {
    if (f.strategy[ch][block] == kReuse) continue;
    WriteExponents(f, d, ch, block, w);
    w.Put(0, 2);  // gainrng
  }
  if (lfe && f.strategy[kLfeChannel][block] != kReuse) WriteExponents(f, d, kLfeChannel, block, w);
}

void WriteAllocation(const Frame& f, int block, BitWriter& w) {
  const BlockAllocation& a = f.allocation[block];
  w.Put(block == 0, 1);  // baie
  if (block == 0) {
    w.Put(a.sdcycod, 2);
    w.Put(a.fdcycod, 2);
    w.Put(a.sgaincod, 2);
    w.Put(a.dbpbcod, 2);
    w.Put(a.floorcod, 3);
  }
  // SNR offsets and fast gains are repeated in each block, so they may differ between blocks,
  // unlike the parameters above. All fields have fixed widths, so changing an offset leaves the
  // side information's size unchanged.
  w.Put(1, 1);  // snroffste
  w.Put(a.csnroffst, 6);
  if (f.cplinu) {
    w.Put(a.fsnroffst[kCouplingChannel], 4);
    w.Put(a.fgaincod[kCouplingChannel], 3);
  }
  for (int ch = 0; ch < f.nfchans; ++ch) {
    w.Put(a.fsnroffst[ch], 4);
    w.Put(a.fgaincod[ch], 3);
  }
  if (f.info.lfeon == 1) {
    w.Put(a.fsnroffst[kLfeChannel], 4);
    w.Put(a.fgaincod[kLfeChannel], 3);
  }
  if (f.cplinu) {
    w.Put(block == 0, 1);  // cplleake
    if (block == 0) {
      w.Put(a.cplfleak, 3);
      w.Put(a.cplsleak, 3);
    }
  }
  w.Put(0, 1);  // deltbaie
  w.Put(0, 1);  // skiple
}

void WriteBlockHead(const Frame& f, int block, BitWriter& w) {
  for (int ch = 0; ch < f.nfchans; ++ch) w.Put(0, 1);  // blksw: long blocks only
  for (int ch = 0; ch < f.nfchans; ++ch) w.Put(1, 1);  // dithflag
  w.Put(0, 1);                                         // dynrnge
  if (f.info.acmod == 0) w.Put(0, 1);                  // dynrng2e
  w.Put(block == 0, 1);                                // cplstre
  if (block == 0) WriteCouplingStrategy(f, w);
  if (f.cplinu) WriteCouplingCoordinates(f, block, w);
  if (f.info.acmod == 2) {
    w.Put(1, 1);  // rematstr
    // The number of flags is not transmitted. It must equal what a decoder derives from the
    // coupling start.
    for (int band = 0; band < f.rematrixBands; ++band) w.Put(f.rematflg[block][band], 1);
  }
}

}  // namespace

void FrameWriter::WriteAll(const Frame& f, const FrameData& d, BitWriter& w, bool mantissas) {
  WriteSyncInfo(f.info, w);
  WriteStreamInfo(f.info, w);
  for (int block = 0; block < kBlocks; ++block) {
    WriteBlockHead(f, block, w);
    WriteStrategiesAndExponents(f, d, block, w);
    WriteAllocation(f, block, w);
    if (mantissas) mantissas_.WriteBlock(f, d, block, w);
  }
}

// Strategies, exponent layouts and coupling must be settled before this call, as they determine
// the count.
int FrameWriter::SideInformationBits(const Frame& frame, const FrameData& data) {
  BitWriter counter(nullptr, 0);
  WriteAll(frame, data, counter, false);
  return counter.Position();
}

bool FrameWriter::Write(const Frame& frame, const FrameData& data, uint8_t* output) {
  const int bytes = frame.frameBits / 8;
  std::memset(output, 0, bytes);
  BitWriter writer(output, frame.frameBits);
  WriteAll(frame, data, writer, true);
  // The tail needs 18 bits: auxdatae, crcrsv and 16 for crc2. A frame passes only if more than
  // that remains; on failure the output already holds partial data.
  if (frame.frameBits - writer.Position() <= 18) return false;
  // auxdatae and crcrsv stay 0; crc1 covers the first 5/8 of the frame after
  // the sync word, crc2 the rest.
  const int words = bytes / 2;
  // For 256 words this is 2 * (128 + 32) = 320 of 512 bytes.
  const int split = 2 * ((words >> 1) + (words >> 3));
  // crc1 precedes the data it protects, so it can be computed only once all fields up to the split
  // are written.
  uint16_t crc1 = LeadingCrc(output + 2, split - 2);
  output[2] = static_cast<uint8_t>(crc1 >> 8);
  output[3] = static_cast<uint8_t>(crc1);
  uint16_t crc2 = Crc16(output + split, bytes - 2 - split);
  output[bytes - 2] = static_cast<uint8_t>(crc2 >> 8);
  output[bytes - 1] = static_cast<uint8_t>(crc2);
  return true;
}

}  // namespace audio::ac3
