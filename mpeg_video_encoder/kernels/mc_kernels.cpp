#include "mpeg_video_encoder/kernels/mc_kernels.h"

#include <utility>

#include "mpeg_video_encoder/kernels/mc_forms.h"

namespace venc {

McKernels McKernelsFor(KernelChoice choice) {
  McKernels table;
  FillMcPlain(&table);
  if (choice.isa >= Isa::Sse2) FillMcSse2(&table);
  if (choice.isa >= Isa::Avx2) FillMcAvx2(&table);
  return table;
}

int McTwoRefEntry(int phase1, int phase2, bool* swap) {
  // Entry of the ordered pair (low, high) in FF FV FH FB VV VH VB HH HB BB.
  static const int kFirstOfRow[4] = {0, 4, 7, 9};
  *swap = phase1 > phase2;
  if (*swap) std::swap(phase1, phase2);
  return kFirstOfRow[phase1] + (phase2 - phase1);
}

}  // namespace venc
