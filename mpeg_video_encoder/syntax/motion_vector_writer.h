#pragma once

namespace venc {

class VideoBitWriter;

// A vector difference brought into the range [-16f, 16f] that f_code can carry.
int WrapMotionDifference(int difference, int fCode);

// motion_code and motion_residual of one already wrapped component difference.
void WriteMotionVectorComponent(VideoBitWriter& writer, int difference, int fCode);

// dmvector: 0, +1 or -1.
void WriteDualPrimeVector(VideoBitWriter& writer, int value);

}  // namespace venc
