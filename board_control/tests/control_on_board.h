// A device control made for a test in a registry of the test's own, and everything the
// test left set up ended in order when it goes: the control uninitialised and released,
// the simulated boards stopped, the registry and its folder removed. A fixture holds it
// as its last member, so that it goes before whatever else the fixture keeps.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "board/kr4_board.h"
#include "com/object.h"
#include "framework/component_interfaces.h"
#include "kernel/system.h"

namespace kr4test {

template <class Control>
class ControlOnBoard {
 public:
  // Creations by class identifier look into the empty registry in a folder named
  // prefix + the process id.
  explicit ControlOnBoard(const std::string& prefix)
      : folder(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder);
    setenv("KR4_REGISTRY", (folder / "registry").c_str(), 1);
    control = new Kr4ComObject<Control>();
    static_cast<IBaseComponent*>(control)->AddRef();
  }
  ~ControlOnBoard() {
    // The sub-components hold their owner until it lets them go.
    control->UnInitialize(nullptr);
    static_cast<IBaseComponent*>(control)->Release();
    kernel::stopKernel();
    unsetenv("KR4_REGISTRY");
    std::filesystem::remove_all(folder);
  }
  ControlOnBoard(const ControlOnBoard&) = delete;
  ControlOnBoard& operator=(const ControlOnBoard&) = delete;

  // The component library and the host's objects (clock, packet pools) in the registry.
  static void RegisterLibrary(const std::string& library) {
    const std::string command = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/" +
                                library + " " + KR4_LIB_DIR + "/libkr4host_objects.so > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  static board::Kr4Board& Board() {
    return dynamic_cast<board::Kr4Board&>(*kernel::boardOf(0));
  }

  const std::filesystem::path folder;
  Control* control;
};

}  // namespace kr4test
