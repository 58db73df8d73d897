// The motion-compensation forms per level and instruction set; chosen in mc_kernels.cpp.
#pragma once

#include "kalemdec/decoder/kernels/mc_kernels.h"

namespace kalem {

extern const McKernels kMcPlain[kMaxDecoderLevel + 1];
extern const McKernels kMcSse2[kMaxDecoderLevel + 1];

// Fills one level's table from a kernel template Form<half case, averaging>.
template <template <int, bool> class Form>
constexpr McKernels MakeMcTable() {
  return {{Form<0, false>::Run, Form<0, true>::Run, Form<1, false>::Run, Form<1, true>::Run,
           Form<2, false>::Run, Form<2, true>::Run, Form<3, false>::Run, Form<3, true>::Run}};
}

}  // namespace kalem
