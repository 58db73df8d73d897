/*
 * Holds the encoder's settings and runs the stages that turn one block of PCM into one coded
 * frame. The setters come first, then Init, then EncodeFrame once per frame. Stages pass results
 * through member arrays, so their order matters: the subband limit and bound feed the
 * psychoacoustic model, whose keys join the scale factors to drive the bit allocation. Padding,
 * allocation and filter histories carry over between frames, so one encoder serves one stream at a
 * time.
 */
#include "audio_codecs/layer2/mpeg_audio_encoder.h"

#include <cmath>
#include <cstring>
#include <new>

namespace audio {

MpegAudioEncoder::MpegAudioEncoder() {
  std::memset(pcm_, 0, sizeof pcm_);
  std::memset(subband_, 0, sizeof subband_);
  std::memset(scf_, 0, sizeof scf_);
  std::memset(scfsi_, 0, sizeof scfsi_);
  std::memset(alloc_, 0, sizeof alloc_);
  std::memset(allocIndex_, 0, sizeof allocIndex_);
  std::memset(codes_, 0, sizeof codes_);
  std::memset(intensity_, 0, sizeof intensity_);
  std::memset(frame_, 0, sizeof frame_);
  std::memset(&continuity_, 0, sizeof continuity_);
  std::memset(scratch_, 0, sizeof scratch_);
  std::memset(decimatorHistory_, 0, sizeof decimatorHistory_);
  std::memset(preFilterIn_, 0, sizeof preFilterIn_);
  std::memset(preFilterOut_, 0, sizeof preFilterOut_);
  BuildAllocationTables(tables_);
  // Entry i is 2^(i/3 - 1), the inverse of scale factor i: entry 3 is 1 and entry 6 is 2.
  for (int i = 0; i < 63; ++i)
    reciprocalScale_[i] = static_cast<float>(std::pow(2.0, i / 3.0 - 1.0));
}

MpegAudioEncoder* MpegAudioEncoder::Create() { return new (std::nothrow) MpegAudioEncoder(); }

void MpegAudioEncoder::Destroy(MpegAudioEncoder* encoder) { delete encoder; }

int MpegAudioEncoder::SetLayer(int layer) {
  if (layer != 1 && layer != 2) return 0;
  out_.layer = static_cast<uint16_t>(layer);
  return 1;
}

int MpegAudioEncoder::SetChannels(int inputCode, int outputMode) {
  out_.mode = static_cast<uint16_t>(outputMode);
  out_.channels = outputMode == 3 ? 1 : 2;
  if (inputCode == 3) inChannels_ = 1;
  else if (inputCode == 0) inChannels_ = 2;
  else return 0;
  return 1;
}

int MpegAudioEncoder::SetSampleRates(uint16_t inputRate, uint16_t outputRate) {
  // Accepts a ratio of 1, 2 or 3, such as 44100 to 22050 or 48000 to 16000; other pairs leave the
  // old codes in place.
  if (inputRate != outputRate && (inputRate >> 1) != outputRate && inputRate / 3 != outputRate)
    return 0;
  inRateCode_ = static_cast<uint16_t>(inputRate / 1000);
  out_.rateCode = static_cast<uint16_t>(outputRate / 1000);
  return 1;
}

int MpegAudioEncoder::SetBitrate(uint16_t totalKbps) {
  out_.kbpsPerChannel = totalKbps;
  return 1;
}

void MpegAudioEncoder::SetErrorProtection(int crc) { out_.protection = crc == 0 ? 1 : 0; }
void MpegAudioEncoder::SetCopyright(uint16_t flag) { out_.copyright = flag; }
void MpegAudioEncoder::SetOriginal(uint16_t flag) { out_.original = flag; }

bool MpegAudioEncoder::Init() {
  // SetBitrate stores the total, so SetChannels and SetBitrate must come before this, and a second
  // Init without a new SetBitrate would halve the rate again.
  if (out_.channels == 2)
    out_.kbpsPerChannel = static_cast<uint16_t>(static_cast<int16_t>(out_.kbpsPerChannel) / 2);
  out_.mixMode = 1;
  out_.bound = kMpegAudioNoBound;
  byteSwap_ = 0;
  if (!filterBank_.Resize(out_.channels)) return false;
  psycho_.Init(out_.rateCode, SamplesPerFrame());
  std::memset(decimatorHistory_, 0, sizeof decimatorHistory_);
  std::memset(preFilterIn_, 0, sizeof preFilterIn_);
  std::memset(preFilterOut_, 0, sizeof preFilterOut_);
  return true;
}

void MpegAudioEncoder::ReleaseFilterBank() { filterBank_.Release(); }

void MpegAudioEncoder::ChooseJointStereoBound() {
  const int b = out_.kbpsPerChannel;
  if (out_.rateCode < 32) out_.bound = b <= 32 ? 4 : b <= 55 ? 8 : b == 56 ? 12 : 16;
  else out_.bound = b <= 64 ? 4 : b == 80 ? 8 : b == 96 ? 12 : 16;
}

int MpegAudioEncoder::EncodeFrame(const int16_t* input, uint8_t* output) {
  output_ = output;
  input_ = input;
  // Runs on the first frame after Init, since SelectAllocationTable then leaves a real bound in
  // its place.
  if (out_.bound == kMpegAudioNoBound) ChooseJointStereoBound();
  ReadInput();

  SelectAllocationTable();
  AnalysisFilterBank();
  ComputeIntensityLevels();
  float keys[2][32];
  psycho_.Run(pcm_, out_.channels, out_.bound, sblimit_, intensity_, keys);
  CombineJointStereo();
  ComputeScaleFactors();
  if (out_.layer == 2) SelectScaleFactorInfo();
  NormaliseSamples();
  AdjustJointStereoScaleFactors();
  ComputeAllocationKeys(keys);
  DecidePadding();
  AllocateBits(keys);
  Quantise();
  // On failure the frame is neither emitted nor counted.
  if (!PackFrame()) return -1;
  EmitFrame();
  ++frameCount_;
  return static_cast<int>(outputBytes_);
}

// Frames at 44.1 and 22.05 kHz are a fraction of a slot long: the fraction is
// carried until it makes up a padding slot.
void MpegAudioEncoder::DecidePadding() {
  if ((out_.rateCode != 44 && out_.rateCode != 22) || frameCount_ == 0) {
    padding_ = 0;
    return;
  }
  // k * total / d is the exact frame length in slots. For Layer II at 44.1 kHz and 128 kbps, 2880
  // * 128 leaves 846 modulo 882, so the remainder goes from 0 to -846: the frame is padded and 36
  // is carried on.
  const int d = out_.rateCode == 44 ? 882 : 441;
  const int k = out_.layer == 1 ? 240 : 2880;
  paddingRemainder_ -= (k * TotalKbps()) % d;
  if (paddingRemainder_ < 0) {
    padding_ = 1;
    paddingRemainder_ += d;
  } else {
    padding_ = 0;
  }
}

int MpegAudioEncoder::FrameLength() const {
  const int t = TotalKbps();
  const double fractional = out_.rateCode == 44 ? 44.1 : out_.rateCode == 22 ? 22.05 : 0.0;
  if (out_.layer == 2) {
    if (fractional > 0.0) return static_cast<int>(std::floor(144.0 * t / fractional)) + padding_;
    return 144 * t / out_.rateCode;
  }
  if (fractional > 0.0) return 4 * (static_cast<int>(std::floor(12.0 * t / fractional)) + padding_);
  return 48 * t / out_.rateCode;
}

void MpegAudioEncoder::EmitFrame() {
  outputBytes_ = static_cast<uint32_t>(FrameLength());
  std::memcpy(output_, frame_, outputBytes_);
}

}  // namespace audio
