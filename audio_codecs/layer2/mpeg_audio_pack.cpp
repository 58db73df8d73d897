// Frame packing: header, CRC and the audio data of Layer I and Layer II.
#include <cstring>

#include "audio_codecs/layer2/mpeg_audio_crc.h"
#include "audio_codecs/layer2/mpeg_audio_encoder.h"
#include "audio_codecs/layer2/mpeg_audio_tables.h"

namespace audio {
namespace {

// Half rates share the index of their full rate; the ID bit in the header tells them apart. -1
// makes PackFrame refuse the frame.
int SamplingFrequencyIndex(int rateCode) {
  switch (rateCode) {
    case 44:
    case 22:
      return 0;
    case 48:
    case 24:
      return 1;
    case 32:
    case 16:
      return 2;
    default:
      return -1;
  }
}

int ModeExtension(int bound) {
  switch (bound) {
    case 4:
      return 0;
    case 8:
      return 1;
    case 12:
      return 2;
    case 16:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

// Looks the total rate up in the row for this ID and layer and returns its position plus one. For
// example, 192 kbit/s in Layer II at 48 kHz sits at i = 9 and gives 10. A rate that is not in the
// row gives -1.
int MpegAudioEncoder::HeaderBitrateIndex() const {
  const int id = out_.rateCode >= 32 ? 1 : 0;
  const int* rates = kMpegBitRatesKbps[id][out_.layer == 1 ? 0 : 1];
  for (int i = 0; i < kMpegBitRateCount; ++i)
    if (rates[i] == TotalKbps()) return i + 1;
  return -1;
}

// Writes the low width bits of value, highest first, from bitPos_ on. Zero bits are cleared as
// well as ones set, so StoreCrc can write over a field already in the frame.
void MpegAudioEncoder::PutBits(uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bitPos_ & 7));
    if ((value >> i) & 1) frame_[bitPos_ >> 3] |= mask;
    else frame_[bitPos_ >> 3] &= static_cast<uint8_t>(~mask);
    ++bitPos_;
  }
}

// The fields add up to exactly 32 bits and must start at bit 0, because StoreCrc relies on fixed
// positions for the header and the CRC.
void MpegAudioEncoder::PackHeader() {
  PutBits(0xFFF, 12);
  PutBits(out_.rateCode >= 32 ? 1 : 0, 1);
  PutBits(out_.layer == 1 ? 3 : 2, 2);
  PutBits(out_.protection, 1);
  PutBits(static_cast<uint32_t>(HeaderBitrateIndex()), 4);
  PutBits(static_cast<uint32_t>(SamplingFrequencyIndex(out_.rateCode)), 2);
  PutBits(padding_, 1);
  PutBits(0, 1);
  PutBits(out_.mode, 2);
  PutBits(modeExtension_, 2);
  PutBits(out_.copyright, 1);
  PutBits(out_.original, 1);
  PutBits(0, 2);
}

// All values that may have no header code are checked before the frame is touched, so on false the
// buffer and bitPos_ are as they were.
bool MpegAudioEncoder::PackFrame() {
  if (HeaderBitrateIndex() < 0 || SamplingFrequencyIndex(out_.rateCode) < 0) return false;
  const int extension = out_.mode == 1 ? ModeExtension(out_.bound) : 0;
  if (extension < 0) return false;
  modeExtension_ = static_cast<uint16_t>(extension);
  // Bits after the last sample code stay zero.
  std::memset(frame_, 0, sizeof frame_);
  bitPos_ = 0;
  PackHeader();
  // Protection 0 means a CRC follows the header. Its 16 bits are skipped here and filled in by
  // StoreCrc once the side information is written.
  if (out_.protection == 0) bitPos_ += 16;
  if (out_.layer == 1) PackAudioDataLayer1();
  else PackAudioDataLayer2();
  return true;
}

// The CRC covers the header's last 16 bits and the side information up to endBit.
void MpegAudioEncoder::StoreCrc(uint32_t endBit) {
  if (out_.protection != 0) return;
  uint16_t crc = 0xFFFF;
  crc = MpegAudioUpdateCrc16(static_cast<uint32_t>(frame_[2] << 8 | frame_[3]), 16, crc);
  // Bit 48 is the first after the 32 header bits and the 16 CRC bits, so the CRC never covers
  // itself.
  for (uint32_t bit = 48; bit < endBit; ++bit)
    crc = MpegAudioUpdateCrc16((frame_[bit >> 3] >> (7 - (bit & 7))) & 1, 1, crc);
  // Steps back to the reserved field at bit 32, then restores the position so that packing goes on
  // where it stopped.
  const uint32_t end = bitPos_;
  bitPos_ = 32;
  PutBits(crc, 16);
  bitPos_ = end;
}

void MpegAudioEncoder::PackAudioDataLayer1() {
  const int channels = out_.channels;
  const int bound = out_.bound;
  for (int sb = 0; sb < sblimit_; ++sb)
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) PutBits(alloc_[ch][sb], 4);
  StoreCrc(bitPos_);
  // Above the bound the allocation and samples are sent once, but each channel still sends its own
  // scale factor. alloc_ must therefore be equal in both channels there, or a decoder would lose
  // its place.
  for (int sb = 0; sb < sblimit_; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (alloc_[ch][sb]) PutBits(scf_[ch][sb][0], 6);
  for (int g = 0; g < 12; ++g)
    for (int sb = 0; sb < sblimit_; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
        if (alloc_[ch][sb]) PutBits(codes_[ch][sb][g], alloc_[ch][sb] + 1);
}

void MpegAudioEncoder::PackAudioDataLayer2() {
  const int channels = out_.channels;
  const int bound = out_.bound;
  const MpegAudioAllocationTable& table = tables_[table_];
  // allocIndex_ is the number written to the stream, nbal bits wide; alloc_ is the quantiser class
  // that sets the size of the sample codes.
  for (int sb = 0; sb < sblimit_; ++sb)
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
      PutBits(allocIndex_[ch][sb], table.nbal[sb]);
  for (int sb = 0; sb < sblimit_; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (allocIndex_[ch][sb]) PutBits(scfsi_[ch][sb], 2);
  StoreCrc(bitPos_);
  for (int sb = 0; sb < sblimit_; ++sb)
    for (int ch = 0; ch < channels; ++ch) {
      if (!allocIndex_[ch][sb]) continue;
      const int16_t* s = scf_[ch][sb];
      // SelectScaleFactorInfo has already made the shared factors equal. With 1 the first two
      // match and with 3 the last two, so sending s[0] and s[2] covers both cases.
      switch (scfsi_[ch][sb]) {
        case 0:
          PutBits(s[0], 6), PutBits(s[1], 6), PutBits(s[2], 6);
          break;
        case 2:
          PutBits(s[0], 6);
          break;
        default:
          PutBits(s[0], 6), PutBits(s[2], 6);
          break;
      }
    }
  // Each of the 12 rounds takes three samples per subband. A grouped class has one code for all
  // three, which Quantise left in the first of the three places.
  for (int g = 0; g < 12; ++g)
    for (int sb = 0; sb < sblimit_; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        const int c = alloc_[ch][sb];
        if (!c) continue;
        const uint16_t* codes = &codes_[ch][sb][3 * g];
        if (kClassGrouped[c]) {
          PutBits(codes[0], kClassCodeBits[c]);
        } else {
          for (int i = 0; i < 3; ++i) PutBits(codes[i], kClassCodeBits[c]);
        }
      }
}

}  // namespace audio
