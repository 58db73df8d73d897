/*
 * Finds two-byte sync words in an audio elementary stream, turns the header behind each into an
 * info block and skips the rest of the frame. Probe settles which sync word and handler are in
 * force; until then the constructor's MPEG setting holds. The scan leaves the second sync byte in
 * currentCode_, the handler gathers the header into header_, and a reading method decodes it and
 * returns the frame length that sets the skip. shiftRegister_ and the step counts carry a split
 * sync word or header into the next call, so a reset or seek clears them together.
 */
#include "kalemspl/parser/audio_es_parser.h"

#include <algorithm>
#include <cstring>

#include "kalemspl/parser/header_bits.h"

namespace kalem {

namespace {

// kbit/s by [ID bit][layer index][bitrate_index]; index 15 is reserved.
constexpr uint16_t kMpegBitRates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 255},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 255},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 255}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 255},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 255},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 255}}};
// The 0 stands for the reserved code; it must be caught before it serves as a divisor.
constexpr uint32_t kMpegRates[4] = {44100, 48000, 32000, 0};
constexpr uint32_t kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  0,     0,     0,     0};
// Indexed by layer_index, with 3 for ADTS.
constexpr uint32_t kSamplesPerFrame[4] = {384, 1152, 1152, 1024};
constexpr uint32_t kAc3Rates[4] = {48000, 44100, 32000, 0};
// Two neighbouring size codes share one rate, so the index is the code halved: codes 28 and 29
// both give 448.
constexpr uint16_t kAc3BitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};

constexpr int32_t kMpegHeaderBytes = 2;  // behind the sync word
constexpr int32_t kAdtsHeaderBytes = 5;
// crc1, the rate byte, bsid and bsmod, and the longest bit stream information.
constexpr int32_t kAc3HeaderBytes = 18;

class AudioStreamOutput final : public StreamOutput {
 public:
  uint32_t AddEntry(const ParserInfoBlock& block, const TimingRecord* record) override {
    uint32_t result = kParseOk;
    if (!InWindow(block, &result)) return result;
    // A negative start means none is set yet. This runs before the id is looked at, so the first
    // block inside the window fixes the start even if it makes no entry.
    if (WindowStart() < 0) SetWindowStart(block.position);
    if (block.id == kAc3FrameId || block.id == kMpegAudioFrameId || block.id == kLpcmAudioId)
      return AppendEntry(block, record);
    return kParseOk;
  }
};

}  // namespace

AudioEsParser::AudioEsParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : StartCodeParser(firstIdentifier, secondIdentifier) {
  SetSync(2, 0xFFF0, 0xFFF0, kMpegAudioHandler);
  shiftRegister_ = 0;
  SetHandler(kAc3Handler, &AudioEsParser::ParseAc3Header);
  SetHandler(kMpegAudioHandler, &AudioEsParser::ParseMpegAudioHeader);
  SetHandler(kLpcmHandler, &AudioEsParser::ParseLpcmHeader);
  SetStreamOutput(MakeRef<AudioStreamOutput>());
}

// The window keeps the last two bytes in its low half, so a sync word is found at any byte offset.
// On failure the type is 0 and the sync setting stays as it was.
uint32_t AudioEsParser::Probe(const uint8_t* data, int32_t length, uint32_t* type) {
  *type = 0;
  uint32_t window = 0;
  for (int32_t i = 0; i < std::min(length, 1200); ++i) {
    window = (window << 8) | data[i];
    if ((window & 0xFFFF) == 0x0B77) {
      SetSync(2, 0x0B77, 0xFFFF, kAc3Handler);
      *type = kAc3Type;
      return kParseOk;
    }
    if ((window & 0xFFF0) == 0xFFF0) {
      SetSync(2, 0xFFF0, 0xFFF0, kMpegAudioHandler);
      *type = kMpegAudioType;
      return kParseOk;
    }
  }
  return kParseFailed;
}

// Without this, bytes from the new place would be joined to a sync word or header begun at the old
// one.
void AudioEsParser::ClearSteps() {
  shiftRegister_ = 0;
  ac3_.head.step = mpeg_.head.step = lpcm_.head.step = 0;
}

void AudioEsParser::ResetForSeek() {
  StartCodeParser::ResetForSeek();
  ClearSteps();
}

void AudioEsParser::Reset() {
  StartCodeParser::Reset();
  ClearSteps();
}

// The sync word: its first byte may end one call and its second begin the next. When a
// handler runs, the ring entry two behind the ring index is the first sync byte.
int32_t AudioEsParser::ScanForStartCode(const uint8_t* data, int32_t length, int64_t position,
                                        int64_t counter) {
  // Completes a sync word split between calls: with 0xFF left in the register, a first byte of
  // 0xFB gives 0xFFFB and one byte is consumed.
  for (int32_t i = 0; i < std::min(length, 2); ++i) {
    RecordRing(position + i, counter + i);
    shiftRegister_ = (shiftRegister_ << 8) | data[i];
    if (SyncHeld()) {
      currentCode_ = data[i];
      return i + 1;
    }
  }
  // The single byte stays in the register and may be the first half of a sync word.
  if (length == 1) return 1;
  const bool ac3 = SyncMask() != 0xFFF0;
  const uint8_t first = ac3 ? 0x0B : 0xFF;
  // No sync word ended in the first two bytes, so the search starts again at byte 0 with nothing
  // carried over.
  shiftRegister_ = 0;
  currentCode_ = -1;
  for (int32_t i = 0; i < length; ++i) {
    const void* hit = std::memchr(data + i, first, static_cast<size_t>(length - i));
    if (hit == nullptr) break;
    i = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
    RecordRing(position + i, counter + i);
    if (i + 1 == length) {
      // The first sync byte is the last one at hand; the register keeps it so that the next call
      // can complete the pair.
      shiftRegister_ = first;
      break;
    }
    const uint8_t second = data[i + 1];
    // AC-3 needs the exact second byte, while MPEG audio fixes just its high four bits; the low
    // four hold the ID, layer and protection bits.
    if (ac3 ? second == 0x77 : (second & 0xF0) == 0xF0) {
      RecordRing(position + i + 1, counter + i + 1);
      shiftRegister_ = (static_cast<uint32_t>(first) << 8) | second;
      currentCode_ = second;
      return i + 2;
    }
  }
  return length;
}

// Header bytes are gathered inside the parser, so a header cut at the end of the data
// resumes with the next call, and the skip passes over exactly the rest of the frame.
uint32_t AudioEsParser::ParseMpegAudioHeader(ParserInfoBlock** block, const uint8_t* data,
                                             int32_t length, int32_t* used) {
  uint32_t result = kParseOk;
  if (!EnterHandler(block, &mpeg_.head, data, length, used, 8, &result)) return result;
  // Layer bits of 00 in the second sync byte mark ADTS, whose header is longer.
  const bool adts = (currentCode_ & 0x06) == 0;
  const int32_t headerBytes = adts ? kAdtsHeaderBytes : kMpegHeaderBytes;
  result = GatherHeader(
      mpeg_.head, 2, [&](const HeaderBytes&) { return headerBytes; }, data, length, used);
  if (result != kParseOk) return result;
  const int32_t frameBytes = adts ? ReadAdtsFields() : ReadMpegAudioFields();
  // The sync word and the gathered bytes are already consumed: a 576-byte MPEG frame leaves 572 to
  // skip. An unknown length of 0 would go negative, so it is held at 0 and scanning resumes right
  // behind the header.
  SetSkipCount(std::max(0, frameBytes - 2 - headerBytes));
  return FinishHeader(mpeg_.head, 0);
}

int32_t AudioEsParser::ReadMpegAudioFields() {
  MpegAudioFrameInfo& f = mpeg_.fields;
  HeaderBits bits(header_.data(), kMpegHeaderBytes);
  f.sync = 0xFFF0;
  f.id = (currentCode_ >> 3) & 1;
  f.layer_index = 3 - ((currentCode_ >> 1) & 3);
  f.protection_bit = currentCode_ & 1;
  // Layer III at the lower sampling frequencies has half-length frames.
  const bool halfFrames = f.id == 0 && f.layer_index == 2;
  f.samples_per_frame = kSamplesPerFrame[f.layer_index] / (halfFrames ? 2 : 1);
  f.bit_rate = kMpegBitRates[f.id][f.layer_index][bits.Read(4)] * 1000u;
  // With the ID bit clear the rates are half those of the table, for example 22050 instead of
  // 44100.
  f.sampling_frequency = kMpegRates[bits.Read(2)] / (f.id == 0 ? 2 : 1);
  const uint32_t padding = bits.Read(1);
  // The stored bit is 0 at other rates, but the returned length below uses the bit as it was sent.
  f.padding_bit = f.sampling_frequency == 44100 ? padding : 0;
  f.private_bit = bits.Read(1);
  f.mode = bits.Read(2);
  const uint32_t extension = bits.Read(2);
  f.mode_extension = f.layer_index < 2 ? 4 * (extension + 1) : extension;
  f.copyright = bits.Read(1);
  f.original = bits.Read(1);
  f.emphasis = bits.Read(2);
  // Must come before the divisions: a reserved frequency code or bit rate index 0 leaves the
  // length unknown.
  if (f.sampling_frequency == 0 || f.bit_rate == 0) return 0;
  // Layer I counts in four-byte slots.
  if (f.layer_index == 0) {
    // The division is cut to whole slots before the factor 4: 384000 bit/s at 44100 Hz gives 104
    // slots, so 416 bytes, or 420 with padding.
    f.frame_size = 4 * (12 * f.bit_rate / f.sampling_frequency);
    return static_cast<int32_t>(f.frame_size + 4 * padding);
  }
  // 144 is 1152 samples divided by 8 bits, and 72 serves the half-length frames. 128000 bit/s at
  // 44100 Hz gives 417 bytes, 418 with padding.
  f.frame_size = (halfFrames ? 72 : 144) * f.bit_rate / f.sampling_frequency;
  return static_cast<int32_t>(f.frame_size + padding);
}

// The ADTS fixed and variable header; its frame length counts the whole frame.
int32_t AudioEsParser::ReadAdtsFields() {
  MpegAudioFrameInfo& f = mpeg_.fields;
  HeaderBits bits(header_.data(), kAdtsHeaderBytes);
  f.sync = 0xFFF0;
  f.id = (currentCode_ >> 3) & 1;
  f.layer_index = 3;
  f.protection_bit = currentCode_ & 1;
  f.samples_per_frame = kSamplesPerFrame[3];
  f.aac_profile = bits.Read(2);
  f.sampling_frequency = kAdtsRates[bits.Read(4)];
  f.private_bit = bits.Read(1);
  const uint32_t channels = bits.Read(3);
  f.channel_configuration = channels == 7 ? 8 : channels;
  f.mode = channels == 0 ? 3 : 0;
  f.mode_extension = 0;
  f.copyright = bits.Read(1);
  f.original = bits.Read(1);
  bits.Skip(2);
  const int32_t frameLength = static_cast<int32_t>(bits.Read(13));
  f.buffer_fullness = bits.Read(11);
  // The header takes 7 bytes, or 9 when the protection bit is 0 and a CRC follows.
  const int32_t payload = frameLength - (f.protection_bit != 0 ? 7 : 9);
  f.frame_size = static_cast<uint32_t>(payload);
  // A frame holds 1024 samples, so the rate is payload times 8 times frequency over 1024. At 48000
  // Hz a payload of 256 bytes gives 96000 bit/s.
  f.bit_rate = static_cast<uint32_t>(static_cast<int64_t>(f.sampling_frequency) * payload / 128);
  return frameLength;
}

uint32_t AudioEsParser::ParseAc3Header(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                                       int32_t* used) {
  uint32_t result = kParseOk;
  if (!EnterHandler(block, &ac3_.head, data, length, used, 8, &result)) return result;
  result = GatherHeader(
      ac3_.head, 2, [](const HeaderBytes&) { return kAc3HeaderBytes; }, data, length, used);
  if (result != kParseOk) return result;
  // The frame size counts 16-bit words: the skip passes over the whole frame.
  SetSkipCount(std::max(0, ReadAc3Fields() - 2 - kAc3HeaderBytes));
  return FinishHeader(ac3_.head, 0);
}

int32_t AudioEsParser::ReadAc3Fields() {
  Ac3FrameInfo& f = ac3_.fields;
  HeaderBits bits(header_.data(), kAc3HeaderBytes);
  f.sync = 0x0B77;
  bits.Skip(16);  // crc1
  f.sampling_frequency = kAc3Rates[bits.Read(2)];
  const uint32_t sizeCode = bits.Read(6);
  // Codes from 38 up lie beyond the table and give 0, which makes the length unknown below.
  f.bit_rate = sizeCode / 2 < std::size(kAc3BitRates) ? kAc3BitRates[sizeCode / 2] * 1000u : 0;
  // At 44100 Hz the frame length is no whole number of words, so the low bit of the code tells
  // whether one more word is added.
  f.frame_size_bit = f.sampling_frequency == 44100 ? sizeCode & 1 : 0;
  f.samples_per_frame = 1536;
  f.bsid = bits.Read(5);
  f.bsmod = bits.Read(3);
  f.acmod = bits.Read(3);
  // True for acmod 3, 5 and 7, the modes with a centre channel beside left and right. The mix
  // levels are in the stream only for their modes, so a wrong test here would shift all later
  // fields.
  const bool threeFront = (f.acmod & 1) != 0 && f.acmod != 1;
  f.cmixlev = threeFront ? bits.Read(2) : 0;
  f.surmixlev = (f.acmod & 4) != 0 ? bits.Read(2) : 0;
  f.dsurmod = f.acmod == 2 ? bits.Read(2) : 0;
  f.lfeon = bits.Read(1);
  f.dialnorm = bits.Read(5);
  // An optional value is read only when its flag is set; otherwise the field keeps what an earlier
  // frame left, so look at the flag first.
  if ((f.compre = bits.Read(1)) != 0) f.compr = bits.Read(8);
  if ((f.langcode = bits.Read(1)) != 0) f.langcod = bits.Read(8);
  if ((f.audprodie = bits.Read(1)) != 0) f.mixlevel_roomtyp = bits.Read(7);
  if (f.acmod == 0) {  // dual mono: the second channel's set
    f.dialnorm2 = bits.Read(5);
    if ((f.compr2e = bits.Read(1)) != 0) f.compr2 = bits.Read(8);
    if ((f.langcod2e = bits.Read(1)) != 0) f.langcod2 = bits.Read(8);
    if ((f.audprodi2e = bits.Read(1)) != 0) f.mixlevel2_roomtyp2 = bits.Read(7);
  }
  f.copyrightb = bits.Read(1);
  f.origbs = bits.Read(1);
  const uint32_t first = bits.Read(1);
  const int64_t code1 = first != 0 ? bits.Read(14) : 0;
  const uint32_t second = bits.Read(1);
  const int64_t code2 = second != 0 ? bits.Read(14) : 0;
  f.timecode_flags = first * 2 + second;
  // Each half has 14 bits, so the first is moved up by 2^14: halves 1 and 5 give 16389.
  f.timecode = code1 * 16384 + code2;
  f.addbsi = bits.Read(1);
  if (f.addbsi != 0) f.addbsi = bits.Read(6);
  if (f.sampling_frequency == 0 || f.bit_rate == 0) return 0;
  // 1536 samples over 16 bits a word give the factor 96: 448000 bit/s at 48000 Hz is 896 words,
  // returned as 1792 bytes.
  f.frame_size = f.bit_rate * 96 / f.sampling_frequency;
  return static_cast<int32_t>(2 * (f.frame_size + f.frame_size_bit));
}

uint32_t AudioEsParser::ParseLpcmHeader(ParserInfoBlock** block, const uint8_t* data,
                                        int32_t length, int32_t* used) {
  static constexpr uint32_t kBits[4] = {16, 20, 24, 0};
  static constexpr uint32_t kRates[4] = {48000, 96000, 96000, 0};
  uint32_t result = kParseOk;
  if (!EnterHandler(block, &lpcm_.head, data, length, used, 8, &result)) return result;
  result = GatherHeader(
      lpcm_.head, 2, [](const HeaderBytes&) { return 1; }, data, length, used);
  if (result != kParseOk) return result;
  // One byte holds everything: 0x52 reads as 20 bits, 96000 Hz and 2 channels.
  const uint8_t byte = header_[0];
  lpcm_.fields.bits_per_sample = kBits[byte >> 6];
  lpcm_.fields.sampling_frequency = kRates[(byte >> 4) & 3];
  lpcm_.fields.channels = ((byte >> 1) & 7) + 1;
  return FinishHeader(lpcm_.head, 0);
}

}  // namespace kalem
