#pragma once

#include "options.h"

#include <string>

namespace kr4venc {

// Encodes the input into the output file. Returns the exit code: 0 done,
// 1 the encoder failed, 2 bad input; message holds the reason.
int RunEncode(const Options& options, std::string& message);

}  // namespace kr4venc
