/*
 * Resets the working frame from the encoder's settings and fixes everything that does not depend
 * on the audio. SetUpFrame needs the frame size code beforehand, fills in defaults, looks up the
 * bandwidth and derives the coupling layout, the end bins and the rematrixing bands from it.
 * Coupling has to be settled before the last two, because both depend on where it begins.
 */
#include "audio_codecs/ac3/ac3_frame_setup.h"

namespace audio::ac3 {
namespace {

int OrDefault(int value, int fallback) { return value == -1 ? fallback : value; }

// Fields without a default here, such as compr or timecod1, stay -1, and the frame writer turns
// that into a cleared presence bit.
void FillDefaults(StreamInfo& info) {
  info.bsmod = OrDefault(info.bsmod, 0);
  // Codes 1 (-4.5 dB centre, -6 dB surround): what decoders use for the reserved code 3.
  info.cmixlev = OrDefault(info.cmixlev, 1);
  info.surmixlev = OrDefault(info.surmixlev, 1);
  info.dsurmod = OrDefault(info.dsurmod, 0);
  info.dialnorm = OrDefault(info.dialnorm, 31);
  info.dialnorm2 = OrDefault(info.dialnorm2, 31);
  info.copyrightb = OrDefault(info.copyrightb, 1);
  info.origbs = OrDefault(info.origbs, 1);
}

// Blocks 1 to 5 must hold the same decay, sgaincod, dbpbcod and floor codes as block 0, because
// the writer sends these in block 0 only.
void SetAllocationDefaults(Frame& frame) {
  for (BlockAllocation& a : frame.allocation) {
    a = BlockAllocation{};
    a.sdcycod = 2;
    a.fdcycod = 1;
    a.sgaincod = 1;
    a.dbpbcod = 2;
    a.floorcod = 4;
    for (int& code : a.fgaincod) code = 4;
  }
}

void SetUpCoupling(Frame& frame, int begin, int end) {
  frame.cplinu = true;
  frame.cplbegf = begin;
  frame.cplendf = end - 2;
  // Equals end - begin + 1: begin 4 and end 8 give 5 sub-bands of 12 bins, from bin 85 up to but
  // excluding 145. Sub-band 0 has no structure bit, as it opens the first band.
  frame.couplingSubbands = 3 + frame.cplendf - frame.cplbegf;
  const uint8_t* structure = CouplingBandStructure(end - begin);
  frame.couplingBands = 1;
  for (int s = 1; s < frame.couplingSubbands; ++s) {
    frame.cplbndstrc[s] = structure[s - 1];
    if (!structure[s - 1]) ++frame.couplingBands;
  }
  for (int ch = 0; ch < frame.nfchans; ++ch) frame.chincpl[ch] = true;
  frame.startBin[kCouplingChannel] = 37 + 12 * begin;
  frame.endBin[kCouplingChannel] = 12 * end + 49;
}

int RematrixBandCount(const Frame& frame) {
  if (!frame.cplinu || frame.cplbegf > 2) return 4;
  return frame.cplbegf == 0 ? 2 : 3;
}

}  // namespace

int ChooseFrameSizeCode(const EncoderState& state) {
  const int fscod = state.settings.fscod;
  const int larger = state.baseFrameSizeCode + 1;
  double nominal = state.bitRateKbps * 1000.0 / (state.sampleRate / 1536.0);
  // Average frame length if this frame took the larger code. At 44100 Hz and 128 kbit/s the
  // nominal length is about 4458.2 bits, not a whole number of words, so the two codes have to
  // alternate. A tie keeps the base code.
  double average = (16.0 * FrameWords(fscod, larger) + static_cast<double>(state.bitsWritten)) /
                   static_cast<double>(state.framesWritten + 1);
  return nominal > average ? larger : state.baseFrameSizeCode;
}

bool SetUpFrame(EncoderState& state, int frmsizecod) {
  Frame& frame = state.frame;
  const StreamInfo& s = state.settings;
  if (s.fscod < 0 || s.fscod > 2 || frmsizecod < 0 || frmsizecod > 37 || s.acmod < 0 ||
      s.acmod > 7 || s.lfeon < 0 || s.lfeon > 1)
    return false;
  frame = Frame{};
  frame.info = s;
  frame.info.frmsizecod = frmsizecod;
  FillDefaults(frame.info);
  frame.frameBits = FrameWords(s.fscod, frmsizecod) * 16;
  frame.nfchans = kFullChannels[s.acmod];
  SetAllocationDefaults(frame);

  BandwidthChoice choice = ChooseBandwidth(s.fscod, s.acmod, frmsizecod / 2);
  // By now state.frame has been overwritten, whereas the range check above fails without touching
  // it.
  if (choice.end == 0) return false;
  int fullEnd;
  if (choice.couplingBegin < 0) {
    // For end 12 this gives chbwcod 40 and end bin 193, the same as 12 * 12 + 49.
    frame.chbwcod = 4 * choice.end - 8;
    fullEnd = 3 * frame.chbwcod + 73;
  } else {
    SetUpCoupling(frame, choice.couplingBegin, choice.end);
    fullEnd = frame.startBin[kCouplingChannel];
  }
  for (int ch = 0; ch < frame.nfchans; ++ch) frame.endBin[ch] = fullEnd;
  frame.endBin[kLfeChannel] = kLfeEnd;
  if (s.acmod == 2) frame.rematrixBands = RematrixBandCount(frame);
  return true;
}

}  // namespace audio::ac3
