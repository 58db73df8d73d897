/*
 * Wraps the AC-3 encoder in functions on a handle: creation turns rates into stream codes, setters
 * store options in the encoder's state, and each encode call runs one frame through the whole
 * chain. The input stage comes first, rematrixing and coupling work on the coefficients, exponents
 * are chosen, bits are allocated and the frame is written. The steps hand their results on through
 * the shared Frame and FrameData, so their order is fixed.
 */
#include "audio_codecs/ac3/ac3_encoder.h"

#include <new>

#include "audio_codecs/ac3/ac3_bit_search.h"
#include "audio_codecs/ac3/ac3_coupling.h"
#include "audio_codecs/ac3/ac3_encoder_state.h"
#include "audio_codecs/ac3/ac3_exponent_analysis.h"
#include "audio_codecs/ac3/ac3_frame_setup.h"
#include "audio_codecs/ac3/ac3_frame_writer.h"
#include "audio_codecs/ac3/ac3_rematrix.h"
#include "audio_codecs/ac3/ac3_tables.h"

namespace audio {

struct Ac3Encoder {
  ac3::EncoderState state;
  ac3::FrameWriter writer;
};

namespace {

// The position in the table is the code stored in the stream; -1 marks a rate the table does not
// hold.
int SampleRateCode(int sampleRate) {
  for (int code = 0; code < 3; ++code)
    if (ac3::kSampleRates[code] == sampleRate) return code;
  return -1;
}

int BitRateIndex(int kbps) {
  for (int index = 0; index < ac3::kBitRateCount; ++index)
    if (ac3::kBitRatesKbps[index] == kbps) return index;
  return -1;
}

int StoreFlag(Ac3Encoder* encoder, int ac3::StreamInfo::*field, int value) {
  if (encoder == nullptr) return 0;
  encoder->state.settings.*field = value != 0 ? 1 : 0;
  return 1;
}

int StoreValue(Ac3Encoder* encoder, int ac3::StreamInfo::*field, int value) {
  if (encoder == nullptr) return 0;
  encoder->state.settings.*field = value;
  return 1;
}

int StoreLevel(Ac3Encoder* encoder, int ac3::StreamInfo::*field, int value) {
  if (value < 0 || value > 4) return 0;
  return StoreValue(encoder, field, value);
}

}  // namespace

int Ac3EncoderCreate(Ac3Encoder** handle, int sampleRate, int bitRateKbps, int acmod, int lfe,
                     int inputBits) {
  if (handle == nullptr) return 0;
  const int fscod = SampleRateCode(sampleRate);
  const int index = BitRateIndex(bitRateKbps);
  // Everything is checked before the allocation, so *handle is written only on success and a
  // failed call leaves it as it was.
  if (fscod < 0 || index < 0 || acmod < 0 || acmod > 7 || inputBits < 0 || inputBits > 32) return 0;
  Ac3Encoder* encoder = new (std::nothrow) Ac3Encoder;
  if (encoder == nullptr) return 0;
  ac3::EncoderState& s = encoder->state;
  s.sampleRate = sampleRate;
  s.bitRateKbps = bitRateKbps;
  // Each bit rate owns two adjacent frame-size codes; index 14 has 28 and 29.
  s.baseFrameSizeCode = 2 * index;
  s.inputBits = inputBits;
  s.settings.fscod = fscod;
  s.settings.acmod = acmod;
  s.settings.lfeon = lfe != 0 ? 1 : 0;
  *handle = encoder;
  return 1;
}

int Ac3EncoderCarriesMode(int sampleRate, int bitRateKbps, int acmod) {
  const int fscod = SampleRateCode(sampleRate);
  const int index = BitRateIndex(bitRateKbps);
  if (fscod < 0 || index < 0 || acmod < 0 || acmod > 7) return 0;
  return ac3::ChooseBandwidth(fscod, acmod, index).end != 0 ? 1 : 0;
}

const int* Ac3EncoderBitRates(int* count) {
  *count = ac3::kBitRateCount;
  return ac3::kBitRatesKbps;
}

int Ac3EncoderDestroy(Ac3Encoder** handle) {
  if (handle == nullptr) return 0;
  // Deleting null is allowed in C++, so a second call through the same variable frees nothing and
  // still returns 1.
  delete *handle;
  *handle = nullptr;
  return 1;
}

int Ac3EncoderGetMaxFrameBytes(const Ac3Encoder* encoder) {
  if (encoder == nullptr) return 0;
  const ac3::EncoderState& s = encoder->state;
  // The odd code of the pair gives the longer frame where the two differ. Words are two bytes, and
  // one byte is spare: 896 words ask for 1793.
  return 2 * ac3::FrameWords(s.settings.fscod, s.baseFrameSizeCode + 1) + 1;
}

int Ac3EncoderSetCopyright(Ac3Encoder* e, int value) {
  return StoreFlag(e, &ac3::StreamInfo::copyrightb, value);
}
int Ac3EncoderSetOriginal(Ac3Encoder* e, int value) {
  return StoreFlag(e, &ac3::StreamInfo::origbs, value);
}
int Ac3EncoderSetServiceMode(Ac3Encoder* e, int value) {
  return StoreFlag(e, &ac3::StreamInfo::bsmod, value);
}
int Ac3EncoderSetLanguageCode(Ac3Encoder* e, int value) {
  return StoreValue(e, &ac3::StreamInfo::langcod, value);
}
int Ac3EncoderSetLanguageCode2(Ac3Encoder* e, int value) {
  return StoreValue(e, &ac3::StreamInfo::langcod2, value);
}
int Ac3EncoderSetCentreMixLevel(Ac3Encoder* e, int value) {
  return StoreLevel(e, &ac3::StreamInfo::cmixlev, value);
}
int Ac3EncoderSetSurroundMixLevel(Ac3Encoder* e, int value) {
  return StoreLevel(e, &ac3::StreamInfo::surmixlev, value);
}
int Ac3EncoderSetSurroundMode(Ac3Encoder* e, int value) {
  return StoreLevel(e, &ac3::StreamInfo::dsurmod, value);
}

int Ac3EncoderSetDcFilter(Ac3Encoder* encoder, int value) {
  if (encoder == nullptr) return 0;
  encoder->state.input.dcFilter = value != 0;
  return 1;
}

int Ac3EncoderSetLfeFilter(Ac3Encoder* encoder, int value) {
  if (encoder == nullptr) return 0;
  encoder->state.input.lfeFilter = value != 0;
  return 1;
}

int Ac3EncoderEncodeFrame(Ac3Encoder* encoder, const int32_t* input, uint8_t* output, int* size) {
  if (encoder == nullptr || input == nullptr || output == nullptr || size == nullptr) return 0;
  ac3::EncoderState& s = encoder->state;
  if (!ac3::SetUpFrame(s, ac3::ChooseFrameSizeCode(s))) return 0;
  ac3::Frame& frame = s.frame;
  ac3::FrameData& data = s.data;
  s.input.Run(input, s.inputBits, frame, data);
  // Mode 2 is plain stereo, the one mode for which AC-3 defines rematrixing.
  if (frame.info.acmod == 2) ac3::Rematrix(frame, data);
  if (frame.cplinu) ac3::Couple(frame, data);
  // Exponents must describe the coefficients that are really coded, so both steps above have to
  // come first.
  ac3::AnalyseSpectrum(frame, data);
  // Exponents count as side information, so this total is known only once their strategies are
  // chosen.
  int sideBits = encoder->writer.SideInformationBits(frame, data);
  if (!ac3::AllocateBits(frame, data, sideBits)) return 0;
  if (!encoder->writer.Write(frame, data, output)) return 0;
  // Only a frame that was written counts; every earlier return leaves the totals and *size alone.
  s.framesWritten += 1;
  s.bitsWritten += frame.frameBits;
  *size = frame.frameBits / 8;
  return 1;
}

}  // namespace audio
