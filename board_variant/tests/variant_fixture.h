// A variant device control on a simulated kr4t9 board with a manual clock,
// created in a registry of the test's own with the host's pools and clock, its
// internals in reach, and a recorder of its register writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board/internal/board_factory.h"
#include "board/internal/kr4_board.h"
#include "board_control/tests/control_on_board.h"
#include "board_variant/kr4t9_device_control.h"
#include "board_variant/settings_packets.h"
#include "framework/stream_packet.h"
#include "kernel/system.h"

namespace kr4t9test {

class ProbedControl : public CKr4t9DeviceControl {
 public:
  using CKr4t9DeviceControl::ApplyOutputMode;
  using CKr4t9DeviceControl::m_AudioChannels;
  using CKr4t9DeviceControl::m_dwCaptureReportMs;
  using CKr4t9DeviceControl::m_HardwareStatus;
  using CKr4t9DeviceControl::m_hExitEvent;
  using CKr4t9DeviceControl::m_hNotifyEvent;
  using CKr4t9DeviceControl::m_Mutex1;
  using CKr4t9DeviceControl::m_Mutex2;
  using CKr4t9DeviceControl::m_Settings;
  using CKr4t9DeviceControl::m_SoundPath;
  bool CaptureRunning() const { return m_bCaptureRunning; }
  LONGLONG WakesHandled() const { return m_llWakesHandled; }
};

using kr4test::WaitUntil;

// BAR0 offsets of the two register windows.
constexpr uint32_t W0 = 0x00000, W1 = 0x10000;
// The I2C lines' register: its bus traffic is not part of the register story.
constexpr uint32_t kGpio = W1 + 0x3014;

struct RegisterWrite {
  uint32_t offset, value;
  bool operator==(const RegisterWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RegisterWrite& w) {
  return out << std::hex << "{0x" << w.offset << ", " << std::dec << w.value << "}";
}

// The whole list (gtest shortens long containers).
inline std::string Listed(const std::vector<RegisterWrite>& writes) {
  std::ostringstream out;
  for (const RegisterWrite& w : writes) out << w << ' ';
  return out.str();
}

class VariantTest : public ::testing::Test {
 protected:
  // The variant library in the test's registry.
  static void RegisterLibrary() { Made::RegisterLibrary("libKr4t9.so"); }

  // A manual clock unless the settings ask for the fast one.
  void StartBoard(board::BoardSettings settings = {}) {
    settings.model = board::Model::Kr4t9;
    if (settings.clock != board::ClockMode::Fast) settings.clock = board::ClockMode::Manual;
    ASSERT_TRUE(board::startBoards({settings}));
  }
  board::Kr4Board& Board() { return Made::Board(); }

  // Records the register writes of the host (not the I2C lines) from now on.
  void RecordWrites() {
    Board().setAccessObserver([this](uint32_t offset, bool write, uint32_t value) {
      if (!write || offset == kGpio) return;
      std::lock_guard<std::mutex> guard(writesLock_);
      writes_.push_back({offset, value});
    });
  }
  std::vector<RegisterWrite> Writes() {
    std::lock_guard<std::mutex> guard(writesLock_);
    return writes_;
  }
  uint32_t Read(uint32_t offset) { return Board().read(offset); }

  // A chip interface of the control, delegated to its sub-component; the control holds it.
  template <class I>
  I* Chip() {
    I* chip = nullptr;
    static_cast<IBaseComponent*>(control_)->QueryInterface(Kr4Iid<I>(),
                                                           reinterpret_cast<void**>(&chip));
    if (chip) chip->Release();
    return chip;
  }
  // A parameter change as the host makes it.
  template <class I>
  HRESULT Change(X_PARAMETER& given) {
    IBaseParameter* parameters = nullptr;
    Chip<I>()->QueryInterface(IID_IBaseParameter, reinterpret_cast<void**>(&parameters));
    const HRESULT hr = parameters->put_Parameter(&given);
    parameters->Release();
    return hr;
  }

  // Pushes a settings packet as a chip would.
  HRESULT Push(LONG id, std::vector<LONG> values) {
    return variant::NotifyOwnerFormat(static_cast<IBaseComponent*>(control_), nullptr, id,
                                      values.data(), int(values.size()));
  }

  // A format packet on a connection of the test's choice (an upstream component's format).
  HRESULT Send(LONG outputStream, LONG inputStream, std::vector<LONG> values) {
    CStreamPacket* packet = new CStreamPacket();
    packet->put_Format(reinterpret_cast<BYTE*>(values.data()), LONG(values.size() * 4));
    KLM_CONNECTION connection{outputStream, nullptr, inputStream};
    const HRESULT hr = control_->NotifyFormat(&connection, packet);
    packet->Release();
    return hr;
  }

  std::mutex writesLock_;
  std::vector<RegisterWrite> writes_;
  // Last, so that the control ends while the recorder above still takes its writes.
  using Made = kr4test::ControlOnBoard<ProbedControl>;
  Made made_{"kr4t9-"};
  ProbedControl* const control_ = made_.control;
  const std::filesystem::path& folder_ = made_.folder;
};

}  // namespace kr4t9test
