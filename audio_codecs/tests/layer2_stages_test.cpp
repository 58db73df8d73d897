// Single stages of the Layer I/II encoder on hand-made subband data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio_codecs/layer2/mpeg_audio_encoder.h"
#include "audio_codecs/layer2/polyphase_analysis.h"

namespace {

using audio::MpegAudioEncoder;

struct Destroyer {
  void operator()(MpegAudioEncoder* e) const {
    e->ReleaseFilterBank();
    MpegAudioEncoder::Destroy(e);
  }
};

std::unique_ptr<MpegAudioEncoder, Destroyer> Encoder(int mode, int kbps, int layer = 2) {
  std::unique_ptr<MpegAudioEncoder, Destroyer> e(MpegAudioEncoder::Create());
  e->SetLayer(layer);
  e->SetChannels(mode == 3 ? 3 : 0, mode);
  e->SetSampleRates(48000, 48000);
  e->SetBitrate(static_cast<uint16_t>(kbps));
  e->Init();
  e->ChooseJointStereoBound();
  e->SelectAllocationTable();
  return e;
}

TEST(Layer2Stages, ScaleFactorSelection) {
  auto e = Encoder(0, 224);
  const int16_t cases[][3] = {{10, 10, 10}, {4, 9, 14}, {10, 11, 30}, {20, 19, 18}};
  const int16_t scfsi[] = {2, 0, 1, 2};
  const int16_t merged[][3] = {{10, 10, 10}, {4, 9, 14}, {10, 10, 30}, {18, 18, 18}};
  for (int i = 0; i < 4; ++i) std::memcpy(e->scf_[0][i], cases[i], sizeof cases[i]);
  e->SelectScaleFactorInfo();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e->scfsi_[0][i], scfsi[i]) << i;
    EXPECT_EQ(std::vector<int16_t>(e->scf_[0][i], e->scf_[0][i] + 3),
              std::vector<int16_t>(merged[i], merged[i] + 3))
        << i;
  }
}

TEST(Layer2Stages, GroupedQuantisation) {
  auto e = Encoder(0, 224);
  std::memset(e->alloc_, 0, sizeof e->alloc_);
  e->alloc_[0][0] = 1;  // 3 levels, three samples per code
  e->alloc_[0][1] = 3;  // 7 levels, one sample per code
  const float samples[] = {-1.0f, 0.0f, 0.999f};
  std::memcpy(e->subband_[0][0], samples, sizeof samples);
  std::memcpy(e->subband_[0][1], samples, sizeof samples);
  e->subband_[0][1][3] = 1.0f;  // full scale stays on the top level
  e->Quantise();
  EXPECT_EQ(e->codes_[0][0][0], 21);
  EXPECT_EQ(e->codes_[0][1][0], 0);
  EXPECT_EQ(e->codes_[0][1][1], 3);
  EXPECT_EQ(e->codes_[0][1][2], 6);
  EXPECT_EQ(e->codes_[0][1][3], 6);
}

// Channels in opposite phase above the bound: the second is turned over before both
// are combined, so the sum keeps the signal.
TEST(Layer2Stages, AntiCorrelatedJointSubbandsAreFlipped) {
  auto e = Encoder(1, 192);
  ASSERT_EQ(e->Output().bound, 12);
  for (int sb = 0; sb < 32; ++sb)
    for (int i = 0; i < 36; ++i) {
      e->subband_[0][sb][i] = 0.3f * std::sin(0.7f * i + sb);
      e->subband_[1][sb][i] = -e->subband_[0][sb][i];
    }
  e->ComputeIntensityLevels();
  for (int sb = 12; sb < e->SubbandLimit(); ++sb)
    EXPECT_EQ(e->subband_[1][sb][5], e->subband_[0][sb][5]) << sb;
  EXPECT_EQ(e->subband_[1][3][5], -e->subband_[0][3][5]);  // below the bound nothing changes
  e->CombineJointStereo();
  EXPECT_NEAR(e->subband_[0][20][5], 0.3f * std::sin(0.7f * 5 + 20) * 1.41421356f, 1e-5);
}

// A constant gives its level in the lowest subband; a tone at a subband's centre gives
// about unit amplitude in that subband.
TEST(Layer2Stages, AnalysisFilterBank) {
  audio::PolyphaseAnalysis bank;
  ASSERT_TRUE(bank.Resize(2));
  std::vector<float> pcm(1152);
  float out[32][36];
  for (float& s : pcm) s = 0.5f;
  for (int frame = 0; frame < 2; ++frame) bank.Filter(0, pcm.data(), 36, out);
  EXPECT_NEAR(out[0][35], 0.5f, 1e-3);
  for (int k = 1; k < 32; ++k) EXPECT_NEAR(out[k][35], 0.0f, 1e-3) << k;

  const double hz = (5 + 0.5) / 64.0;  // cycles per sample at the centre of subband 5
  for (int frame = 0; frame < 2; ++frame) {
    for (int i = 0; i < 1152; ++i)
      pcm[i] = static_cast<float>(std::sin(2 * M_PI * hz * (frame * 1152 + i)));
    bank.Filter(1, pcm.data(), 36, out);
  }
  float peak = 0.0f;
  for (int b = 0; b < 36; ++b) peak = std::max(peak, std::fabs(out[5][b]));
  EXPECT_NEAR(peak, 1.0f, 0.05f);
  EXPECT_LT(std::fabs(out[9][20]), 1e-3);
}

// A stereo input whose channels cancel gives silence when encoded as one channel.
TEST(Layer2Stages, OppositeChannelsAverageToSilence) {
  std::unique_ptr<MpegAudioEncoder, Destroyer> e(MpegAudioEncoder::Create());
  e->SetChannels(0, 3);
  e->SetSampleRates(48000, 48000);
  e->SetBitrate(96);
  ASSERT_TRUE(e->Init());
  std::vector<int16_t> pcm(2304);
  for (size_t i = 0; i < 1152; ++i) {
    pcm[2 * i] = static_cast<int16_t>(10000 * std::sin(i * 0.05));
    pcm[2 * i + 1] = static_cast<int16_t>(-pcm[2 * i]);
  }
  uint8_t out[audio::kMpegAudioMaxFrameBytes];
  ASSERT_EQ(e->EncodeFrame(pcm.data(), out), 288);
  for (int i = 0; i < 1152; ++i) ASSERT_EQ(e->pcm_[0][i], 0.0f);
}

// Allocation at 48 kHz. Keys are dB above the masking level; -1000 marks an entry
// that takes no more bits. Layer II cases may follow one coded frame of silence,
// after which subband 5 is said to have carried `priorIndex` in that frame.
TEST(Layer2Stages, AllocationEdgeCases) {
  struct Case {
    const char* name;
    int layer, mode, kbps;  // mode 0 stereo, 3 mono; total kbit/s
    bool afterOneFrame;
    int priorIndex;
    std::map<int, float> keys;    // by subband, the same in every channel; the rest -1000
    std::map<int, int> expected;  // Layer I code or Layer II index by subband; the rest 0
  };
  const Case cases[] = {
      // Only the entry above -1000 gets bits, up to Layer I's top code 12; one below
      // -1000 never reaches the top of the heap.
      {"OnlyKeysAboveMinus1000TakeBits",
       1,
       3,
       192,
       false,
       0,
       {{3, 30.0f}, {4, -1500.0f}},
       {{3, 12}}},
      // Two channels' allocation fields alone outgrow a 32 kbit/s Layer I frame.
      {"UnpayableBudgetGivesNoBits", 1, 0, 32, false, 0, {{0, 30.0f}, {1, 30.0f}, {7, 30.0f}}, {}},
      // Layer II at MPEG-1 rates never takes the last index of a row (16 steps here).
      {"LayerIIStopsBelowTheLastIndex", 2, 3, 112, false, 0, {{5, 30.0f}}, {{5, 14}}},
      // At 112 kbit/s per channel every frame takes the reset path: nothing is held.
      {"ResetAt112DropsTheHeldSubband", 2, 3, 112, true, 3, {}, {}},
      {"ResetAt112LetsNewSubbandsIn", 2, 3, 112, true, 0, {{5, 30.0f}}, {{5, 14}}},
      // At 64 kbit/s a subband that carried bits keeps the coarsest quantiser, and one
      // that did not and has not risen stays idle whatever its key.
      {"HoldAt64KeepsTheCoarsestQuantiser", 2, 3, 64, true, 3, {}, {{5, 1}}},
      {"HoldAt64KeepsQuietSubbandsIdle", 2, 3, 64, true, 0, {{5, 30.0f}}, {}},
      // The first frame takes the reset path at any rate.
      {"FirstFrameHoldsNothing", 2, 3, 64, false, 3, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Encoder(c.mode, c.kbps, c.layer);
    const int channels = c.mode == 3 ? 1 : 2;
    if (c.afterOneFrame) {
      std::vector<int16_t> silence(1152 * channels);
      uint8_t out[audio::kMpegAudioMaxFrameBytes];
      ASSERT_GT(e->EncodeFrame(silence.data(), out), 0);
    }
    std::memset(e->allocIndex_, 0, sizeof e->allocIndex_);
    e->allocIndex_[0][5] = static_cast<int16_t>(c.priorIndex);
    float keys[2][32];
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 32; ++sb) keys[ch][sb] = c.keys.count(sb) ? c.keys.at(sb) : -1000.0f;
    e->AllocateBits(keys);
    for (int ch = 0; ch < channels; ++ch)
      for (int sb = 0; sb < e->SubbandLimit(); ++sb) {
        const int expected = c.expected.count(sb) ? c.expected.at(sb) : 0;
        const int got = c.layer == 1 ? e->alloc_[ch][sb] : e->allocIndex_[ch][sb];
        EXPECT_EQ(got, expected) << "channel " << ch << " subband " << sb;
      }
  }
}

}  // namespace
