// Every level and instruction set the kernel tables can be filled for, for table-driven tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace venc {

// Levels 1..3 with the scalar models and every instruction set this processor has.
std::vector<KernelChoice> AllKernelChoices();
std::string ChoiceName(const KernelChoice& choice);
// Parameterised tests print a choice by its name.
void PrintTo(const KernelChoice& choice, std::ostream* os);

}  // namespace venc
