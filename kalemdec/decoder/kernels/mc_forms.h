// The motion-compensation forms per level and instruction set; chosen in mc_kernels.cpp.
#pragma once

#include "kalemdec/decoder/kernels/mc_kernels.h"

namespace kalem {

extern const McKernels kMcPlain[kMaxDecoderLevel + 1];
extern const McKernels kMcSse2[kMaxDecoderLevel + 1];

// Fills one level's table from a kernel template Form<half case, averaging, field rows>.
template <template <int, bool, bool> class Form>
constexpr McKernels MakeMcTable() {
  return {{Form<0, false, true>::Run, Form<0, true, true>::Run, Form<1, false, true>::Run,
           Form<1, true, true>::Run, Form<2, false, true>::Run, Form<2, true, true>::Run,
           Form<3, false, true>::Run, Form<3, true, true>::Run},
          {Form<0, false, false>::Run, Form<0, true, false>::Run, Form<1, false, false>::Run,
           Form<1, true, false>::Run, Form<2, false, false>::Run, Form<2, true, false>::Run,
           Form<3, false, false>::Run, Form<3, true, false>::Run}};
}

}  // namespace kalem
