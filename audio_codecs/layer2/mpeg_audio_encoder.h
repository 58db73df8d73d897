// MPEG audio Layer I/II encoder: 16-bit PCM in, one coded frame out per call.
#pragma once

#include <cstdint>

#include "audio_codecs/layer2/polyphase_analysis.h"
#include "audio_codecs/layer2/psycho_model.h"

namespace audio {

inline constexpr int kMpegAudioMaxFrameBytes = 1728;
inline constexpr int kMpegAudioNoBound = 0xFFFF;

// Settings the frame header and most stages read.
struct MpegAudioOutputConfig {
  uint16_t channels = 2;
  uint16_t rateCode = 44100;      // no valid code until SetSampleRates
  uint16_t kbpsPerChannel = 160;  // total until Init halves it for two channels
  uint16_t bound = kMpegAudioNoBound;
  uint16_t mixMode = 1;
  uint16_t layer = 2;
  uint16_t protection = 1;  // header protection_bit: 0 means a CRC follows
  uint16_t mode = 0;
  uint16_t original = 0;
  uint16_t copyright = 0;
};

// Layer II allocation table: bits of the allocation field and quantiser class per index.
struct MpegAudioAllocationTable {
  uint8_t nbal[32];
  uint16_t nsteps[32];
  uint8_t classes[32][16];
};

// Bit-rate history of one subband that keeps allocations from flickering between frames.
struct MpegAudioContinuity {
  int16_t previousMinimum[2][32];
  int16_t forceCount[2][32];
  float accumulatedRise[2][32];
  int16_t hold[32];
};

class MpegAudioEncoder {
 public:
  static MpegAudioEncoder* Create();
  static void Destroy(MpegAudioEncoder* encoder);

  int SetLayer(int layer);
  int SetChannels(int inputCode, int outputMode);
  int SetSampleRates(uint16_t inputRate, uint16_t outputRate);
  int SetBitrate(uint16_t totalKbps);
  void SetErrorProtection(int crc);
  void SetCopyright(uint16_t flag);
  void SetOriginal(uint16_t flag);
  bool Init();
  // Encodes samples_per_frame x (input rate / output rate) sample frames; returns
  // the frame length in bytes or -1 when the header cannot be formed.
  int EncodeFrame(const int16_t* input, uint8_t* output);
  void ReleaseFilterBank();

  // Frame stages, in pipeline order; public so that tests can drive one stage.
  void ChooseJointStereoBound();
  void SelectAllocationTable();
  int ReadInput();
  void ReadPcm(int count, int offset, float* plane0, float* plane1) const;
  void Decimate(float* samples, int count, int factor, int channel, float* out);
  void ConvertChannels(int count);
  void PreFilter(int count);
  void AnalysisFilterBank();
  void ComputeIntensityLevels();
  void CombineJointStereo();
  void ComputeScaleFactors();
  void SelectScaleFactorInfo();
  void NormaliseSamples();
  void AdjustJointStereoScaleFactors();
  void ComputeAllocationKeys(float keys[2][32]) const;
  void DecidePadding();
  int AvailableBits() const;
  void AllocateBits(float keys[2][32]);
  void Quantise();
  bool PackFrame();
  void EmitFrame();

  int SamplesPerFrame() const { return out_.layer == 1 ? 384 : 1152; }
  int TotalKbps() const { return out_.kbpsPerChannel * out_.channels; }
  int FrameLength() const;
  int HeaderBitrateIndex() const;
  uint16_t SubbandLimit() const { return sblimit_; }
  const MpegAudioOutputConfig& Output() const { return out_; }

  // Per-frame data, by channel and subband.
  float pcm_[2][1152];
  float subband_[2][32][36];
  int16_t scf_[2][32][3];
  int16_t scfsi_[2][32];
  int16_t alloc_[2][32];       // Layer I code or Layer II quantiser class
  int16_t allocIndex_[2][32];  // Layer II allocation index, kept for the next frame
  uint16_t codes_[2][32][36];
  float intensity_[2][32];

 private:
  MpegAudioEncoder();
  static void BuildAllocationTables(MpegAudioAllocationTable tables[5]);
  void AllocationContinuity(float keys[2][32], int& budget);
  int InitialCostLayer2(int ch, int sb, int next) const;
  void PackHeader();
  void PackAudioDataLayer1();
  void PackAudioDataLayer2();
  void StoreCrc(uint32_t endBit);
  void PutBits(uint32_t value, int width);

  MpegAudioOutputConfig out_;
  uint16_t inChannels_ = 2;
  uint16_t inRateCode_ = 44100;
  uint16_t byteSwap_ = 0;
  const int16_t* input_ = nullptr;
  uint8_t* output_ = nullptr;
  uint32_t outputBytes_ = 0;

  uint32_t frameCount_ = 0;
  int32_t paddingRemainder_ = 0;
  uint16_t padding_ = 0;
  uint8_t frame_[1730];
  uint32_t bitPos_ = 0;
  uint16_t sblimit_ = 32;
  uint16_t table_ = 0;
  uint16_t modeExtension_ = 0;

  MpegAudioAllocationTable tables_[5];
  MpegAudioContinuity continuity_;
  MpegAudioPsychoModel psycho_;
  PolyphaseAnalysis filterBank_;
  float scratch_[2][1152];
  float decimatorHistory_[2][5][4];
  float preFilterIn_[2][20];
  float preFilterOut_[2][20];
  float reciprocalScale_[63];
};

}  // namespace audio
