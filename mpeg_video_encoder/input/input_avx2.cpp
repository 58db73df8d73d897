// AVX2 forms of the input kernels: the SSE2 forms already keep up with memory for these, so the
// table reuses them.
#include "mpeg_video_encoder/input/input_forms.h"

namespace venc {

InputKernels InputKernelsAvx2(int level) { return InputKernelsSse2(level); }

}  // namespace venc
