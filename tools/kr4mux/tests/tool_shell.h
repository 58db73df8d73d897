// Files and shell commands for the tests that judge kr4mux with outside tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace muxtools {

std::vector<uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);

// Runs a shell command; its stdout and stderr land in the given files.
// Returns the exit code, or -1 when the command did not exit.
int Shell(const std::string& command, const std::string& out = "/dev/null",
          const std::string& err = "/dev/null");

}  // namespace muxtools
