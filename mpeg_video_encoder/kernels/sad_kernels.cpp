/*
 * Picks the block-cost entries for an instruction set and passes the level on, with the plain set
 * as the default.
 */
#include "mpeg_video_encoder/kernels/sad_kernels.h"

#include "mpeg_video_encoder/kernels/sad_forms.h"

namespace venc {

SadEntries SadEntriesFor(KernelChoice choice) {
  switch (choice.isa) {
    case Isa::Avx2:
      return SadEntriesAvx2(choice.level);
    case Isa::Sse2:
      return SadEntriesSse2(choice.level);
    case Isa::Scalar:
      break;
  }
  return SadEntriesPlain(choice.level);
}

}  // namespace venc
