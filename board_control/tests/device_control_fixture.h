// A device control on a simulated board with manual clock, created in a
// registry of the test's own, with its internals in reach.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/board_factory.h"
#include "board/kr4_board.h"
#include "board_control/device_control.h"
#include "kernel/system.h"

namespace kr4test {

class ProbedDeviceControl : public CKR4DeviceControl {
 public:
  using CKR4DeviceControl::AudioPacketAllocator;
  using CKR4DeviceControl::m_AudioChannels;
  using CKR4DeviceControl::m_dwCaptureReportMs;
  using CKR4DeviceControl::m_HardwareStatus;
  using CKR4DeviceControl::m_hNotifyEvent;
  using CKR4DeviceControl::m_Mutex1;
  using CKR4DeviceControl::m_Mutex2;
  using CKR4DeviceControl::m_pVideoInput;
  using CKR4DeviceControl::VideoPacketAllocator;
  bool CaptureRunning() const { return m_bCaptureRunning; }
};

class DeviceControlTest : public ::testing::Test {
 protected:
  DeviceControlTest()
      : folder_(std::filesystem::temp_directory_path() / ("kr4dc-" + std::to_string(getpid()))) {
    // Creations by class identifier look into an empty registry of the test's own.
    std::filesystem::create_directories(folder_);
    setenv("KR4_REGISTRY", (folder_ / "registry").c_str(), 1);
    control_ = new Kr4ComObject<ProbedDeviceControl>();
    static_cast<IBaseComponent*>(control_)->AddRef();
  }
  ~DeviceControlTest() override {
    // The sub-components hold their owner until it lets them go.
    control_->UnInitialize(nullptr);
    static_cast<IBaseComponent*>(control_)->Release();
    kernel::stopKernel();
    unsetenv("KR4_REGISTRY");
    std::filesystem::remove_all(folder_);
  }

  // The library's classes in the test's registry, for the sub-components, with the host's
  // clock and packet pools.
  static void RegisterLibrary() {
    const std::string command = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR +
                                "/libKR4Control.so " + KR4_LIB_DIR +
                                "/libkr4host_objects.so > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void StartBoard(int type = 1, board::Decoder decoder = board::Decoder::Saa7113) {
    board::BoardSettings settings;
    settings.type = type;
    settings.decoder = decoder;
    StartBoard(settings);
  }
  void StartBoard(board::BoardSettings settings) {
    settings.clock = board::ClockMode::Manual;
    ASSERT_TRUE(board::startBoards({settings}));
  }
  board::Kr4Board& Board() { return dynamic_cast<board::Kr4Board&>(*kernel::boardOf(0)); }
  LONG HardwareStatus() { return LONG(control_->m_HardwareStatus); }

  std::filesystem::path folder_;
  ProbedDeviceControl* control_;
};

}  // namespace kr4test
