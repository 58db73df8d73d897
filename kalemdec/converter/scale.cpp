#include "kalemdec/converter/converter.h"

namespace kalem {

// No format has a scaler yet: plans that change the size are refused.
ScalerFn ScalerFor(uint32_t) { return nullptr; }

}  // namespace kalem
