// One kr4mab run: the inputs are read, the engine is set up through its entry points,
// fed and stopped, and the run is summed up.
#pragma once

#include <string>

#include "options.h"

namespace kr4mab {

// 0, 2 for input the run cannot use, 1 for an engine failure; message holds the reason.
int RunSession(const Options& options, std::string& message);

}  // namespace kr4mab
