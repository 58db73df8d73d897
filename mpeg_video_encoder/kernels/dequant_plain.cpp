// Scan reorders and inverse quantisation (the same at every level).
#include <cstdint>
#include <cstring>

#include "mpeg_video_encoder/kernels/dequant_forms.h"
#include "mpeg_video_encoder/kernels/quant_forms.h"

namespace venc {

namespace {

template <bool Transposed>
void Reorder(int16_t* block) {
  // The block is rewritten in place, so values are read from a copy before earlier writes can
  // destroy them.
  int16_t old[64];
  std::memcpy(old, block, sizeof(old));
  for (int i = 0; i < 64; ++i) {
    const int z = kZigzagScan[i];
    // The transposed form swaps row and column: z = 1 (row 0, column 1) reads old[8].
    block[i] = old[Transposed ? (z >> 3) + 8 * (z & 7) : z];
  }
}

}  // namespace

// The standard is fixed by the template instances chosen here, so a filled table serves either
// MPEG-1 or MPEG-2, not both.
void FillReordersAndDequantisers(QuantKernels* t, bool mpeg2) {
  t->reorder = Reorder<false>;
  t->reorderTransposed = Reorder<true>;
  using dequant_plain::Dequantise;
  t->dequantiseIntra = mpeg2 ? Dequantise<true, true> : Dequantise<true, false>;
  t->dequantiseNonIntra = mpeg2 ? Dequantise<false, true> : Dequantise<false, false>;
  t->dequantiseBlocksIntra =
      mpeg2 ? DequantiseBlocks<Dequantise<true, true>> : DequantiseBlocks<Dequantise<true, false>>;
  t->dequantiseBlocksNonIntra = mpeg2 ? DequantiseBlocks<Dequantise<false, true>>
                                      : DequantiseBlocks<Dequantise<false, false>>;
}

}  // namespace venc
