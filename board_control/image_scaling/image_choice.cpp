/*
 * Leaves the choice of kernel form to one shared Kr4FormChoice, whose current index is cast
 * straight to ImageIsa.
 */
#include "board_control/image_scaling/image_resizer.h"
#include "cpu/cpu_features.h"

namespace boardimg {
namespace {

Kr4FormChoice choice({0, 1, 1, 1, 1});

}  // namespace

ImageIsa CurrentImageIsa() { return static_cast<ImageIsa>(choice.Current()); }

void SetImageIsaOverride(int isa) { choice.SetOverride(isa); }

}  // namespace boardimg
