// mpegscan's listing of one file, for the tool and for the fuzz program that runs its loop.
#pragma once

#include <cstdio>

namespace mpegscan {

// Lists the file's headers and units on `out`, messages on `err`; the tool's exit code. A listing
// that `out` did not take is the stream's owner's to say (media::OwnStandardStreams).
int Scan(const char* path, FILE* out, FILE* err);

}  // namespace mpegscan
