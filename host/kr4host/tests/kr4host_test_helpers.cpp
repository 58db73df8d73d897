/*
 * Gives a test its own temporary folder and registry and runs the built programs there through the
 * shell. The constructor sets KR4_REGISTRY before it runs kr4reg, so that run and the later ones
 * inherit the same registry. Each run sends its output to two files in the folder, which are read
 * back into the result.
 */
#include "host/kr4host/tests/kr4host_test_helpers.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

Kr4hostSandbox::Kr4hostSandbox() {
  char pattern[] = "/tmp/kr4host-XXXXXX";
  dir_ = mkdtemp(pattern);
  setenv("KR4_REGISTRY", Path("registry").c_str(), 1);
  const CommandResult registered =
      Run(std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libkr4host_objects.so " +
          KR4_BIN_DIR + "/libkr4host_test_components.so");
  ready_ = registered.exitCode == 0;
}

Kr4hostSandbox::~Kr4hostSandbox() {
  unsetenv("KR4_REGISTRY");
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void Kr4hostSandbox::Write(const std::string& name, const std::string& text) const {
  std::ofstream(Path(name), std::ios::binary) << text;
}

std::string Kr4hostSandbox::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CommandResult Kr4hostSandbox::Run(const std::string& commandLine) const {
  CommandResult result;
  const std::string out = Path("stdout"), err = Path("stderr");
  // Each run truncates both files, so a result holds the output of its own command alone.
  const int status = std::system((commandLine + " >" + out + " 2>" + err).c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = Read("stdout");
  result.err = Read("stderr");
  return result;
}

CommandResult Kr4hostSandbox::Kr4host(const std::string& arguments) const {
  return Run(std::string(KR4_BIN_DIR) + "/kr4host " + arguments);
}
