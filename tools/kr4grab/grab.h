// kr4grab's run: Y4M pictures in the board layout through the image encoder into the
// incremental file writer, both created through the registry.
#pragma once

#include <string>

#include "options.h"

namespace kr4grab {

// The exit status: 0, 1 for a failed run, 2 for input that cannot be grabbed (nothing
// written). `message` is the one line to print: the summary, or what went wrong.
int RunGrab(const Options& options, std::string& message);

}  // namespace kr4grab
