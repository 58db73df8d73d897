// kr4mab with the engine's own capture: the devices of the engine's input lists are
// selected and recorded or streamed until --seconds or an interrupt.
#pragma once

#include <string>

#include "options.h"

namespace kr4mab {

// As RunSession: 0, 2 for a device that is not listed, 1 for an engine failure.
// --list-devices prints the inputs, one per line with its index, and answers 0.
int RunCapture(const Options& options, std::string& message);

}  // namespace kr4mab
