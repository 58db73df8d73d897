// Bit allocation: which subbands get how many quantiser levels within the frame's budget.
#include <algorithm>
#include <cmath>

#include "audio_codecs/layer2/mpeg_audio_encoder.h"
#include "audio_codecs/layer2/mpeg_audio_tables.h"

namespace audio {
namespace {

// Key that closes a heap entry. It is assigned, not computed, so the exact float comparison in
// AllocateBits holds.
constexpr float kNoMoreBits = -1000.0f;

struct AllocationRow {
  uint8_t nbal;
  uint8_t classes[16];
};

constexpr AllocationRow kRows[10] = {
    {0, {0}},
    {4, {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17}},
    {3, {0, 1, 2, 3, 4, 5, 6, 17}},
    {2, {0, 1, 2, 17}},
    {0, {0}},
    {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {3, {0, 1, 2, 4, 5, 6, 7, 8}},
    {2, {0, 1, 2, 4}},
    {4, {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
};

struct Run {
  int lastSubband;
  int row;
};

// The allocation tables of the standards as runs of subbands sharing one row.
constexpr Run kTableRuns[5][5] = {
    {{1, 9}, {7, 7}, {31, 5}},
    {{2, 1}, {10, 2}, {22, 3}, {26, 4}, {31, 5}},
    {{2, 1}, {10, 2}, {22, 3}, {29, 4}, {31, 5}},
    {{1, 9}, {11, 7}, {31, 5}},
    {{3, 6}, {10, 7}, {29, 8}, {31, 5}},
};

// Inverts the scale factor 2^(1 - i/3), since 9.9657842 is 3 / log10(2). Truncation picks the
// larger neighbour: 0.45 gives 6.46, so index 6, whose factor is 0.5. Values up to the smallest
// factor stop at 62, which also keeps zero out of log10.
int ScaleIndexOf(double value) {
  if (value <= 1.20155435e-6) return 62;
  return static_cast<int>(3.0 - 9.9657842 * std::log10(value));
}

}  // namespace

void MpegAudioEncoder::BuildAllocationTables(MpegAudioAllocationTable tables[5]) {
  for (int t = 0; t < 5; ++t) {
    int sb = 0;
    for (const Run& run : kTableRuns[t]) {
      // Tables with fewer than five runs end in {0, 0} entries, which do nothing because sb is
      // already 32.
      for (; sb <= run.lastSubband; ++sb) {
        const AllocationRow& row = kRows[run.row];
        tables[t].nbal[sb] = row.nbal;
        tables[t].nsteps[sb] = row.nbal ? static_cast<uint16_t>(1 << row.nbal) : 0;
        std::copy(row.classes, row.classes + 16, tables[t].classes[sb]);
      }
    }
  }
}

void MpegAudioEncoder::SelectAllocationTable() {
  const int b = out_.kbpsPerChannel;
  const int r = out_.rateCode;
  if (out_.layer == 1) {
    sblimit_ = 32;
  } else if (r == 16 || r == 22 || r == 24) {
    table_ = 4, sblimit_ = 30;
  } else if ((r == 32 || r == 44) && b < 56) {
    if (r == 32) table_ = 3, sblimit_ = 12;
    else table_ = 0, sblimit_ = 8;
  } else if (r == 48) {
    if (b >= 56) table_ = 1, sblimit_ = 27;
    else table_ = 0, sblimit_ = 8;
  } else if (r == 32 || r == 44) {
    if (b < 96) table_ = 1, sblimit_ = 27;
    else table_ = 2, sblimit_ = 30;
  }
  // From bound upward both channels share their samples. Only mode 1 keeps a lower bound;
  // otherwise bound equals sblimit_ and nothing is shared. This also replaces kMpegAudioNoBound.
  if (!(out_.mode == 1 && out_.bound <= sblimit_)) out_.bound = sblimit_;
}

// Key: how far the subband's signal lies above its masking level, in dB.
void MpegAudioEncoder::ComputeAllocationKeys(float keys[2][32]) const {
  for (int ch = 0; ch < out_.channels; ++ch) {
    for (int sb = 0; sb < sblimit_; ++sb) {
      int s = scf_[ch][sb][0];
      if (out_.layer == 2) {
        double sum = 0.0;
        for (int j = 0; j < 3; ++j) {
          const double value = 1.0 / reciprocalScale_[scf_[ch][sb][j]];
          sum += value * value;
        }
        s = ScaleIndexOf(std::sqrt(0.3333 * sum));
      }
      // One index step is a factor of 2^(1/3), about 2 dB, hence 2 * s. keys arrives with the
      // level from the psychoacoustic model: index 20 and a level of 60 give 117 - 40 - 60 = 17.
      keys[ch][sb] = 117.0f - 2.0f * s - keys[ch][sb];
    }
  }
}

// Bits left for samples, scale factors and selection info once the header, allocation fields and
// CRC are paid. Layer II at 48 kHz and 192 kbps in plain stereo: 1152 * 192 / 48 = 4608, less 32
// and 2 * 88 allocation bits, leaves 4400, or 4384 with a CRC. A padding slot is not counted.
int MpegAudioEncoder::AvailableBits() const {
  const int t = TotalKbps();
  const int r = out_.rateCode;
  const int channels = out_.channels;
  int frameBits = 0;
  int headerBits = 32;
  if (out_.layer == 1) {
    if (r == 44) frameBits = 32 * static_cast<int>(std::floor(12.0 * t / 44.1));
    else if (r == 22) frameBits = 32 * static_cast<int>(std::floor(12.0 * t / 22.05));
    else frameBits = 384 * t / r;
    headerBits += 4 * ((channels - 1) * out_.bound + sblimit_);
  } else {
    if (r == 44) frameBits = 8 * static_cast<int>(std::floor(144.0 * t / 44.1));
    else if (r == 22) frameBits = 8 * static_cast<int>(std::floor(144.0 * t / 22.05));
    else frameBits = 1152 * t / r;
    const MpegAudioAllocationTable& table = tables_[table_];
    for (int sb = 0; sb < sblimit_; ++sb)
      headerBits += (sb < out_.bound ? channels : 1) * table.nbal[sb];
  }
  int budget = frameBits - headerBits;
  if (out_.protection == 0) budget -= 16;
  return static_cast<int16_t>(budget);
}

// Cost of the first step of a Layer II subband: samples, scale factors and selection info.
int MpegAudioEncoder::InitialCostLayer2(int ch, int sb, int next) const {
  // Channels that share samples still send their own scale factors and 2-bit selection fields, so
  // the second case adds both.
  if (sb < out_.bound) return kClassFrameBits[next] + kScaleFactorBits[scfsi_[ch][sb]] + 2;
  return kClassFrameBits[next] + kScaleFactorBits[scfsi_[0][sb]] + kScaleFactorBits[scfsi_[1][sb]] +
         4;
}

// Keeps subbands that carried bits in the previous frame at the coarsest quantiser
// rather than letting them drop out, and mutes subbands that only now start to rise.
void MpegAudioEncoder::AllocationContinuity(float keys[2][32], int& budget) {
  MpegAudioContinuity& c = continuity_;
  const int b = out_.kbpsPerChannel;
  const int channels = out_.channels;
  // Outside these rates, and on the first frame, only the history is reset. A hold of 2 marks the
  // subbands as settled.
  if (b < 56 || b > 96 || out_.rateCode < 32 || frameCount_ == 0) {
    for (int sb = 0; sb < sblimit_; ++sb) {
      for (int ch = 0; ch < channels; ++ch) {
        allocIndex_[ch][sb] = 0;
        c.forceCount[ch][sb] = 0;
        c.accumulatedRise[ch][sb] = 0.0f;
        c.previousMinimum[ch][sb] = *std::min_element(scf_[ch][sb], scf_[ch][sb] + 3);
      }
      c.hold[sb] = 2;
    }
    return;
  }
  // Reservations end once a fifth of the budget is gone: from 4400 bits, no new one starts at 3520
  // or below.
  const int limit = (4 * budget) / 5;
  int rise[2][32];
  for (int sb = 0; sb < sblimit_; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      const int16_t m = *std::min_element(scf_[ch][sb], scf_[ch][sb] + 3);
      // A smaller scale index means a louder signal, so a positive difference is a rise. More than
      // 10 steps, over 20 dB, counts as an attack and restarts hold.
      rise[ch][sb] = c.previousMinimum[ch][sb] - m;
      c.previousMinimum[ch][sb] = m;
      c.accumulatedRise[ch][sb] *= 0.96f;
      if (rise[ch][sb] > 10) c.hold[sb] = 0;
    }
  }
  for (int sb = 0; sb < sblimit_; ++sb) {
    const int nch = (channels == 1 || sb >= out_.bound) ? 1 : 2;
    // hold is below 2 in the frame of an attack and in the next one, so the subband can't be muted
    // then.
    if (c.hold[sb] >= 2) {
      bool idle = true;
      for (int ch = 0; ch < channels; ++ch) {
        c.accumulatedRise[ch][sb] += static_cast<float>(rise[ch][sb]);
        if ((allocIndex_[ch][sb] != 0 && ch < nch) || c.accumulatedRise[ch][sb] > 11.0f)
          idle = false;
      }
      if (idle)
        for (int ch = 0; ch < channels; ++ch) keys[ch][sb] = kNoMoreBits;
    }
    for (int ch = 0; ch < nch; ++ch) {
      if (allocIndex_[ch][sb] == 0) continue;
      ++c.forceCount[ch][sb];
      const int maxForce = c.hold[sb] < 2 ? 1 : 3;
      // A reserved subband begins at index 1 with its cost already taken from budget, so
      // AllocateBits charges just the difference for further steps. One that is turned down goes
      // back to zero and competes like the rest.
      if (budget > limit && c.hold[sb] != 0 && c.forceCount[ch][sb] <= maxForce) {
        allocIndex_[ch][sb] = 1;
        budget -= sb < out_.bound
                      ? 62 + kScaleFactorBits[scfsi_[ch][sb]]
                      : 64 + kScaleFactorBits[scfsi_[0][sb]] + kScaleFactorBits[scfsi_[1][sb]];
        keys[ch][sb] -= 11.3f;
      } else {
        allocIndex_[ch][sb] = 0;
      }
    }
    if (c.hold[sb] < 3) ++c.hold[sb];
    if (nch != channels) {
      allocIndex_[1][sb] = 0;
      c.forceCount[1][sb] = 0;
    }
  }
}

// Greedy allocation: the entry with the highest key gets one quantiser step, its key is adjusted
// by the change in SNR, and the heap is reordered, until each entry is closed. The caller's keys
// are changed on the way.
void MpegAudioEncoder::AllocateBits(float keys[2][32]) {
  const int channels = out_.channels;
  const bool layer2 = out_.layer == 2;
  const MpegAudioAllocationTable& table = tables_[table_];
  int budget = AvailableBits();
  int used = 0;
  if (layer2) AllocationContinuity(keys, budget);
  else
    for (int ch = 0; ch < 2; ++ch) std::fill(alloc_[ch], alloc_[ch] + 32, 0);
  int16_t(&level)[2][32] = layer2 ? allocIndex_ : alloc_;
  if (channels == 2)
    for (int sb = out_.bound; sb < sblimit_; ++sb) {
      keys[0][sb] = std::max(keys[0][sb], keys[1][sb]);
      keys[1][sb] = kNoMoreBits;
    }

  // Max-heap of (subband, channel) entries by key, padded to a power of two.
  const int n = sblimit_ * channels;
  int size = 1;
  while (size < n) size <<= 1;
  float key[64];
  int heap[65];
  for (int e = 0; e < size; ++e) key[e] = e < n ? keys[e % channels][e / channels] : kNoMoreBits;
  for (int e = 0; e < n; ++e) {
    int v = e + 1;
    heap[v] = e;
    for (; v > 1 && key[heap[v]] > key[heap[v / 2]]; v /= 2) std::swap(heap[v], heap[v / 2]);
  }
  for (int e = n; e < size; ++e) heap[e + 1] = e;

  while (key[heap[1]] != kNoMoreBits) {
    const int e = heap[1];
    const int ch = e % channels;
    const int sb = e / channels;
    const int a = level[ch][sb];
    int cost;
    float gain;
    if (!layer2) {
      cost = used + (a > 0 ? kLayer1FrameBits[a + 1] - kLayer1FrameBits[a]
                           : kLayer1FrameBits[1] + (sb < out_.bound ? 6 : 12));
      gain = kLayer1Snr[a] - kLayer1Snr[a + 1];
    } else {
      const int current = table.classes[sb][a];
      const int next = table.classes[sb][a + 1];
      cost = used + (a > 0 ? kClassFrameBits[next] - kClassFrameBits[current]
                           : InitialCostLayer2(ch, sb, next));
      gain = kClassSnr[current] - kClassSnr[next];
    }
    if (cost <= budget) {
      key[e] += gain;
      level[ch][sb] = static_cast<int16_t>(a + 1);
      used = cost;
    } else {
      // The entry is closed for good, while cheaper steps in other subbands may still fit.
      key[e] = kNoMoreBits;
    }
    const int now = level[ch][sb];
    // With a 4-bit field, Layer II stops at index 14 for rates from 32 kHz and at 15 below them,
    // which keeps a + 1 inside classes.
    if (!layer2 ? now >= 12 : (out_.rateCode >= 32 ? now + 2 : now + 1) >= table.nsteps[sb])
      key[e] = kNoMoreBits;
    for (int v = 1; 2 * v <= size;) {
      int child = 2 * v;
      if (child + 1 <= size && key[heap[child + 1]] >= key[heap[child]]) ++child;
      if (!(key[heap[child]] > key[heap[v]])) break;
      std::swap(heap[v], heap[child]);
      v = child;
    }
  }

  // Channel 1 was closed at the start for shared subbands, so it takes over channel 0's level
  // here.
  if (channels == 2)
    for (int sb = out_.bound; sb < sblimit_; ++sb) level[1][sb] = level[0][sb];
  if (layer2)
    for (int ch = 0; ch < channels; ++ch)
      for (int sb = 0; sb < sblimit_; ++sb) alloc_[ch][sb] = table.classes[sb][allocIndex_[ch][sb]];
}

}  // namespace audio
