// The block routines' forms, one set per instruction set; chosen in block_kernels.cpp.
#pragma once

#include "kalemdec/decoder/kernels/block_kernels.h"

namespace kalem {

extern const BlockKernels kBlockKernelsPlain;
extern const BlockKernels kBlockKernelsSse2;
extern const BlockKernels kBlockKernelsAvx2;

// The vector form a decoder runs when asked for KernelForm::Vector: AVX2 or SSE2.
KernelForm BestVectorForm();

// The plain adjustment, also the vector form's tail.
void AdjustLumaPlain(uint8_t* luma, int count, int brightness, int contrast);

// Constants of the AAN flowgraph, shared by every form so that they round alike.
inline constexpr float kAanSqrt2 = 1.414213562f;
inline constexpr float kAanC2 = 1.847759065f;
inline constexpr float kAanC6a = 1.082392200f;
inline constexpr float kAanC6b = -2.613125930f;

}  // namespace kalem
