/*
 * Loads whole files and runs shell commands, turning each command's outcome into a single integer.
 */
#include "tool_shell.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/test_support.h"

namespace muxtools {

std::vector<uint8_t> ReadBytes(const std::string& path) { return testsupport::ReadAll(path); }

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

int Shell(const std::string& command, const std::string& out, const std::string& err) {
  const int status = std::system((command + " >" + out + " 2>" + err).c_str());
  // A command that is not found still exits, with the shell's 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace muxtools
