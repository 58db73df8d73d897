/*
 * Codes AMR narrowband and wideband speech with one class, whose differences lie in two constant
 * tables. The bit rate picks a mode, Init opens the matching core, and Encode turns each block of
 * floats into 16-bit samples and has the core code them. The frame that comes back is checked
 * against the size table before it is copied out behind a rebuilt first byte.
 */
#include "mab_audio_coder/encoder/internal/amr_coder.h"

#include <cstring>

#include "general/os/os_debug.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"

namespace aenc {

// Per frame type: bytes of the 3GPP frame buffer and its padding bits; the coded bits are
// what remains after the leading bits the frame buffer skips.
struct AmrFrameSize {
  // Zero marks a frame type that has no frame; AmrUnitBytes then returns 0.
  uint8_t bytes;
  uint8_t paddingBits;
};

// What sets the two codecs apart. modeRates is read up to modeCount only, while sizes is indexed
// by the 4-bit frame type and so needs all 16 entries.
struct AmrVariant {
  bool wideband;
  const char* sizeError;
  uint16_t frameLength;
  int modeCount;
  uint32_t modeRates[9];  // by mode; mode 4 takes any rate the others do not
  uint32_t skippedBits;
  AmrFrameSize sizes[16];
  uint32_t objectType;
  uint32_t bufferSize;
  std::unique_ptr<AmrCore> (*open)(bool dtx);
};

namespace {

// The rates and sizes agree: mode 7 has 31 * 8 - 4 = 244 bits, which is 12200 bit/s over the 20 ms
// of 160 samples at 8000 Hz.
constexpr AmrVariant kAmrNb = {
    false,
    "AMR byte size error",
    160,
    8,
    {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200, 0},
    4,
    {{13, 5},
     {14, 5},
     {16, 6},
     {18, 6},
     {19, 0},
     {21, 5},
     {26, 0},
     {31, 0},
     {6, 6},
     {0, 0},
     {0, 0},
     {0, 0},
     {0, 0},
     {0, 0},
     {0, 0},
     {1, 4}},
    199,
    31,
    OpenAmrNbCore,
};

constexpr AmrVariant kAmrWb = {
    true,
    "AMRWB byte size error",
    320,
    9,
    {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850},
    5,
    {{18, 7},
     {23, 2},
     {33, 6},
     {37, 6},
     {41, 6},
     {47, 6},
     {51, 6},
     {59, 6},
     {61, 6},
     {6, 3},
     {0, 0},
     {0, 0},
     {0, 0},
     {0, 0},
     {0, 0},
     {1, 3}},
    200,
    61,
    OpenAmrWbCore,
};

constexpr uint32_t kVendor = 0x5362726C;  // "Sbrl"
// Bits 8 and 15, which in the narrowband table are the types of the 6-byte and the 1-byte frame.
constexpr uint32_t kDtxModeBits = 0x8100;

}  // namespace

// Stricter than CheckParams, which accepts any rate: 9000 bit/s is not listed but would still be
// coded in mode 4.
bool AmrRateListed(bool wideband, uint32_t bitRate) {
  const AmrVariant& variant = wideband ? kAmrWb : kAmrNb;
  for (int mode = 0; mode < variant.modeCount; ++mode) {
    if (variant.modeRates[mode] == bitRate) return true;
  }
  return false;
}

uint32_t AmrUnitBytes(bool wideband, uint32_t frameType) {
  const AmrVariant& variant = wideband ? kAmrWb : kAmrNb;
  const AmrFrameSize size = variant.sizes[frameType & 15];
  if (size.bytes == 0) return 0;
  // Wideband mode 0 has 18 * 8 - 5 - 7 = 132 coded bits, so 17 bytes and the leading type byte
  // make 18.
  const uint32_t bits = size.bytes * 8u - variant.skippedBits - size.paddingBits;
  return (bits + 7) / 8 + 1;
}

AmrCoder::AmrCoder(bool wideband) : variant_(wideband ? kAmrWb : kAmrNb) {}

int AmrCoder::CheckParams(const CoderParams& params) {
  params_ = params;
  // The fallback for a rate that is not in the table: 7400 bit/s narrowband, 15850 wideband. The
  // parameters are therefore never refused here.
  mode_ = 4;
  for (int mode = 0; mode < variant_.modeCount; ++mode) {
    if (mode != 4 && variant_.modeRates[mode] == params_.bitRate) mode_ = mode;
  }
  dtx_ = params_.options[0] != 0;
  return AE_OK;
}

int AmrCoder::Init(CoderParams& params) {
  if (const int result = CheckParams(params); result != AE_OK) return result;
  pcm_.assign(variant_.frameLength, 0);
  core_ = variant_.open(dtx_);
  if (core_ == nullptr) return AE_ERR_SETUP;
  // Both copies get the length: the caller's goes back through AE_configure, which reports how
  // many samples a call must bring.
  params.frameLength = params_.frameLength = variant_.frameLength;
  return AE_OK;
}

int AmrCoder::Encode(const float* samples, uint8_t* output, uint32_t* outputSize, uint32_t) {
  TruncateToPcm16(samples, pcm_.size(), pcm_.data());
  uint8_t frame[AmrCore::kMaxFrameBytes] = {};
  const int bytes = core_->Encode(mode_, pcm_.data(), frame);
  // The type is read from the frame, not taken from mode_, since with discontinuous transmission
  // the core may answer with another type.
  const uint32_t frameType = (frame[0] >> 3) & 15;
  // Also guards the copy below: bytes is at least 1, so bytes - 1 cannot wrap, and output is
  // untouched on a mismatch.
  if (bytes <= 0 || static_cast<uint32_t>(bytes) != AmrUnitBytes(variant_.wideband, frameType)) {
    OS_DebugError("AE", __FILE__, __LINE__, "%s", variant_.sizeError);
    return AE_ERR_ENCODE;
  }
  // Keeps the type and sets bit 2, with all other bits zero: type 7 gives 0x3C.
  output[0] = static_cast<uint8_t>(frameType * 8 + 4);
  std::memcpy(output + 1, frame + 1, static_cast<size_t>(bytes) - 1);
  *outputSize = static_cast<uint32_t>(bytes);
  return AE_OK;
}

int AmrCoder::WriteDsi(AE_BitWriter& writer) {
  // Narrowband names just the mode in use: mode 7 gives 0x0080, or 0x8180 with discontinuous
  // transmission. Wideband names no speech mode.
  uint32_t modeSet = variant_.wideband ? 0 : 1u << mode_;
  if (dtx_) modeSet |= kDtxModeBits;
  writer.putBits(kVendor, 32);
  writer.putBits(1, 8);  // decoderVersion
  writer.putBits(modeSet, 16);
  writer.putBits(0, 8);  // modeChangePeriod
  writer.putBits(1, 8);  // framesPerSample
  return AE_OK;
}

int AmrCoder::GetHeader(AU_DecoderConfig* header) {
  return FillHeader(header, variant_.objectType, variant_.bufferSize, params_.bitRate, 12);
}

}  // namespace aenc
