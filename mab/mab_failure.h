// What a host tells when the engine fails: the engine's message for a result, whether the
// result is its output file's, and the system's reason, which the engine's codes do not carry.
#pragma once

#include <cstdint>
#include <string>

namespace mab_failure {

// "<step> failed: <the engine's text> (<code>)".
std::string EngineMessage(const char* step, int32_t code);
// The MP4 file could not be made (27) or its library failed writing it (module 2).
bool IsFileFailure(int32_t code);
// The system's reason why path cannot be made or take more bytes, or empty: one byte is
// appended and taken off again, unless another writer holds the file; a file the probe made is
// removed. A disk that takes nothing within a second says so.
std::string WriteProblem(const std::string& path);
// The same for an MP4 file, which must be one it can seek in (a FIFO is refused, never opened).
std::string MovieProblem(const std::string& path);

}  // namespace mab_failure
