// A device control on a simulated board with manual clock, created in a
// registry of the test's own, with its internals in reach.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "board/internal/board_factory.h"
#include "board/internal/kr4_board.h"
#include "board_control/device_control.h"
#include "board_control/tests/control_on_board.h"
#include "kernel/system.h"

namespace kr4test {

// Names the base's members again in a public section so that tests and the shared helpers can
// reach them: BetweenPasses locks m_Mutex1 and m_Mutex2, and AudioStateOf also needs m_SoundPath
// and m_AudioChannels. A member the helpers start to use has to be added here too.
class ProbedDeviceControl : public CKR4DeviceControl {
 public:
  using CKR4DeviceControl::AudioPacketAllocator;
  using CKR4DeviceControl::m_AudioChannels;
  using CKR4DeviceControl::m_AudioDescriptor;
  using CKR4DeviceControl::m_dwCaptureReportMs;
  using CKR4DeviceControl::m_HardwareStatus;
  using CKR4DeviceControl::m_hDevice;
  using CKR4DeviceControl::m_hExitEvent;
  using CKR4DeviceControl::m_hNotifyEvent;
  using CKR4DeviceControl::m_Mutex1;
  using CKR4DeviceControl::m_Mutex2;
  using CKR4DeviceControl::m_pVideoInput;
  using CKR4DeviceControl::m_RunEnd;
  using CKR4DeviceControl::m_SoundPath;
  using CKR4DeviceControl::ResetCounters;
  using CKR4DeviceControl::StartCapture;
  using CKR4DeviceControl::StopCapture;
  using CKR4DeviceControl::VideoPacketAllocator;
  bool CaptureRunning() const { return m_bCaptureRunning; }
};

class DeviceControlTest : public ::testing::Test {
 protected:
  // The library's classes in the test's registry, for the sub-components.
  static void RegisterLibrary() { Made::RegisterLibrary("libKR4Control.so"); }

  void StartBoard(int type = 1, board::Decoder decoder = board::Decoder::Saa7113) {
    board::BoardSettings settings;
    settings.type = type;
    settings.decoder = decoder;
    StartBoard(settings);
  }
  // Sets the manual clock whatever the caller asked for. A failed start ends this function but not
  // the calling test.
  void StartBoard(board::BoardSettings settings) {
    settings.clock = board::ClockMode::Manual;
    ASSERT_TRUE(board::startBoards({settings}));
  }
  board::Kr4Board& Board() { return Made::Board(); }
  LONG HardwareStatus() { return LONG(control_->m_HardwareStatus); }

  using Made = ControlOnBoard<ProbedDeviceControl>;
  // Must stay ahead of control_ and folder_, which are initialised from it in declaration order.
  // Those two own nothing: the control and the folder end with made_, so a test may leave the
  // control initialised.
  Made made_{"kr4dc-"};
  ProbedDeviceControl* const control_ = made_.control;
  const std::filesystem::path& folder_ = made_.folder;
};

}  // namespace kr4test
