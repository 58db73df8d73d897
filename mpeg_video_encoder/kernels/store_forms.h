// Per-instruction-set forms of the pixel-store kernels.
#pragma once

#include "mpeg_video_encoder/kernels/store_kernels.h"

namespace venc {

inline int StoreWidthMmx(int width) { return width == 8 ? 8 : 4; }

StoreKernels StoreKernelsPlain(int level);
StoreKernels StoreKernelsSse2(int level);

}  // namespace venc
