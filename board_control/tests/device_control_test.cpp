#include "board_control/device_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "board/board_factory.h"
#include "board/kr4_board.h"
#include "board/kr4_registers.h"
#include "board_control/chips/video_input_chip.h"
#include "board_control/tests/board_fixture.h"
#include "board_control/tests/chip_owner.h"
#include "com/ptr.h"
#include "kernel/system.h"

namespace {

using board::I2cEvent;

// A device control with its internals in reach.
class ProbedDeviceControl : public CKR4DeviceControl {
 public:
  using CKR4DeviceControl::m_HardwareStatus;
  using CKR4DeviceControl::m_pVideoInput;
};

// The I2C events a decoder makes when initialised alone on a board of its own.
class ChipAlone : public kr4test::BoardFixture {
 public:
  template <class Chip>
  std::vector<I2cEvent> Log(board::Decoder decoder) {
    Fit(decoder);
    Kr4ComPtr<IBaseComponent> ownerHolder, chipHolder;
    Kr4CreateComObject<CChipOwner>(nullptr, IID_IBaseComponent,
                                   reinterpret_cast<void**>(&ownerHolder));
    auto* owner = static_cast<CChipOwner*>(ownerHolder.Get());
    owner->bus = &bus();
    owner->window1 = window1();
    Kr4CreateComObject<Chip>(nullptr, IID_IBaseComponent, reinterpret_cast<void**>(&chipHolder));
    chipHolder->put_Owner(ownerHolder.Get());
    EXPECT_EQ(chipHolder->Initialize(nullptr), S_OK);
    chipHolder->put_Owner(nullptr);
    const std::vector<I2cEvent> log = board().i2cLog();
    TearDown();
    return log;
  }
  void TestBody() override {}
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

  // The library's classes in the test's registry, for the sub-components.
  static void RegisterLibrary() {
    const std::string command =
        std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libKR4Control.so > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void StartBoard(int type = 1, board::Decoder decoder = board::Decoder::Saa7113) {
    board::BoardSettings settings;
    settings.type = type;
    settings.decoder = decoder;
    settings.clock = board::ClockMode::Manual;
    ASSERT_TRUE(board::startBoards({settings}));
  }
  board::Kr4Board& Board() { return dynamic_cast<board::Kr4Board&>(*kernel::boardOf(0)); }
  LONG HardwareStatus() { return LONG(control_->m_HardwareStatus); }

  std::filesystem::path folder_;
  ProbedDeviceControl* control_;
};

// Board register offsets of the start-up sequence, window 1 at 0x10000.
std::vector<uint32_t> StartUpWrites() {
  return {0x12014, 0x12014, 0x80,    0x84,    0x84,    0x13058, 0x12004, 0x12048, 0x12024,
          0x12028, 0x12010, 0x12054, 0x12000, 0x1205C, 0x18004, 0x18000, 0x18004, 0x18004,
          0x18000, 0x11018, 0x11008, 0x1300C, 0x13004, 0x80,    0x11004, 0x11000};
}

TEST_F(DeviceControlTest, InitializeRunsTheStartUpSequenceAndReportsTheHardware) {
  StartBoard();
  std::mutex lock;
  std::vector<uint32_t> writes;
  Board().setAccessObserver([&](uint32_t offset, bool write) {
    std::lock_guard<std::mutex> guard(lock);
    if (write && offset != kr4reg::kGpio) writes.push_back(offset);
  });
  EXPECT_EQ(HardwareStatus(), 0);
  EXPECT_EQ(control_->Initialize(nullptr), S_OK);
  Board().setAccessObserver(nullptr);
  // The driver's own writes at open come before the sequence.
  writes.erase(writes.begin(), std::find(writes.begin(), writes.end(), 0x12014u));
  EXPECT_EQ(writes, StartUpWrites());
  EXPECT_EQ(HardwareStatus(), 1);
  DWORD value = 0;
  ASSERT_EQ(control_->MemoryRead(1, 0x2024, &value), S_OK);
  EXPECT_EQ(value, 4u);
  ASSERT_EQ(control_->MemoryRead(1, 0x2028, &value), S_OK);
  EXPECT_EQ(value, 8u);

  EXPECT_EQ(control_->UnInitialize(nullptr), S_OK);
  EXPECT_EQ(HardwareStatus(), 0);
  EXPECT_EQ(control_->MemoryRead(1, 0x2024, &value), E_INVALIDARG);
}

TEST_F(DeviceControlTest, TypeThreeBoardGetsItsOwnStartUpValues) {
  StartBoard(3);
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  DWORD value = 0;
  ASSERT_EQ(control_->MemoryRead(1, 0x2024, &value), S_OK);
  EXPECT_EQ(value, 0x20u);
  ASSERT_EQ(control_->MemoryRead(1, 0x2028, &value), S_OK);
  EXPECT_EQ(value, 0x20u);
}

TEST_F(DeviceControlTest, WithoutABoardInitializeSucceedsAndNothingIsOpen) {
  ASSERT_TRUE(kernel::startKernel(0, nullptr));
  EXPECT_EQ(control_->Initialize(nullptr), S_OK);
  EXPECT_EQ(HardwareStatus(), 0);
  DWORD value = 0;
  EXPECT_EQ(control_->MemoryRead(0, 0, &value), E_INVALIDARG);
  LONG status = -1;
  EXPECT_EQ(control_->StartEncoding(0, 0, &status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(control_->UnInitialize(nullptr), S_OK);
}

// The events up to the first stop (the probe's first transfer); *end is the index after it.
std::vector<I2cEvent> ProbeOf(const std::vector<I2cEvent>& log, size_t* end) {
  const auto stop = std::find_if(log.begin(), log.end(),
                                 [](const I2cEvent& e) { return e.kind == I2cEvent::Stop; });
  *end = size_t(stop - log.begin()) + 1;
  return std::vector<I2cEvent>(log.begin(), stop + 1);
}

// The decoder probe runs over the board's bus and the chip it finds is programmed over it
// exactly as when it is alone on a board.
TEST_F(DeviceControlTest, DecoderProbeCreatesTheFittedChipAndProgramsItOverTheBus) {
  RegisterLibrary();
  StartBoard(1, board::Decoder::Saa7113);
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  std::vector<I2cEvent> log = Board().i2cLog();
  size_t end = 0;
  std::vector<I2cEvent> probe = ProbeOf(log, &end);
  ASSERT_GE(probe.size(), 2u);
  EXPECT_EQ(probe[1], (I2cEvent{I2cEvent::Write, 0x4A, true}));
  ASSERT_NE(control_->m_pVideoInput, nullptr);
  EXPECT_EQ(std::vector<I2cEvent>(log.begin() + end, log.end()),
            ChipAlone().Log<CVideoInputChip_SAA7113>(board::Decoder::Saa7113));
  ASSERT_EQ(control_->UnInitialize(nullptr), S_OK);
  EXPECT_EQ(control_->m_pVideoInput, nullptr);
  kernel::stopKernel();

  // Unanswered at 0x4A: a read at 0x48 whatever it gives, then the SAA7111.
  StartBoard(1, board::Decoder::Saa7111);
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  log = Board().i2cLog();
  probe = ProbeOf(log, &end);
  ASSERT_GE(probe.size(), 2u);
  EXPECT_EQ(probe[1], (I2cEvent{I2cEvent::Write, 0x4A, false}));
  std::vector<I2cEvent> second(log.begin() + end, log.end());
  probe = ProbeOf(second, &end);
  ASSERT_GE(probe.size(), 2u);
  EXPECT_EQ(probe[1], (I2cEvent{I2cEvent::Write, 0x48, true}));
  EXPECT_EQ(std::vector<I2cEvent>(second.begin() + end, second.end()),
            ChipAlone().Log<CVideoInputChip_SAA7111>(board::Decoder::Saa7111));
}

TEST_F(DeviceControlTest, MemoryControlRefusesBanksAndOffsetsOutsideTheWindows) {
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  struct Access {
    DWORD bank, address;
    HRESULT expected;
  };
  for (const Access& access :
       {Access{0, 0x80, S_OK}, Access{2, 0xFFFC, S_OK}, Access{3, 0, E_INVALIDARG},
        Access{0xFFFFFFFF, 0, E_INVALIDARG}, Access{1, 0x10000, E_INVALIDARG}}) {
    DWORD value = 0;
    EXPECT_EQ(control_->MemoryRead(access.bank, access.address, &value), access.expected)
        << access.bank << ":" << access.address;
    EXPECT_EQ(control_->MemoryWrite(access.bank, access.address, 0), access.expected);
  }
  ASSERT_EQ(control_->MemoryWrite(1, 0x2011, 0x46), S_OK);  // rounded down to its word
  DWORD value = 0;
  ASSERT_EQ(control_->MemoryRead(1, 0x2010, &value), S_OK);
  EXPECT_EQ(value, Board().read(0x12010));
}

TEST_F(DeviceControlTest, SecondOpenOfTheBoardFindsItInUse) {
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  auto* second = new Kr4ComObject<ProbedDeviceControl>();
  static_cast<IBaseComponent*>(second)->AddRef();
  EXPECT_EQ(second->Initialize(nullptr), S_OK);
  EXPECT_EQ(second->m_pVideoInput, nullptr);
  DWORD value = 0;
  EXPECT_EQ(second->MemoryRead(0, 0, &value), E_INVALIDARG);
  second->UnInitialize(nullptr);
  static_cast<IBaseComponent*>(second)->Release();
}

TEST_F(DeviceControlTest, UnInitializeWaitsForTheCaptureThreadBeforeClosing) {
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  LONG status = -1;
  ASSERT_EQ(control_->StartEncoding(0, 0, &status), S_OK);
  EXPECT_EQ(control_->UnInitialize(nullptr), S_OK);
  EXPECT_EQ(HardwareStatus(), 0);
  // Opens anew after the close.
  EXPECT_EQ(control_->Initialize(nullptr), S_OK);
  EXPECT_EQ(HardwareStatus(), 1);
}

TEST_F(DeviceControlTest, AuxTimeFollowsTheVideoStandard) {
  IAuxTime* time = nullptr;
  ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(IID_IAuxTime,
                                                                   reinterpret_cast<void**>(&time)),
            S_OK);
  LONGLONG value = 0;
  EXPECT_EQ(time->FramesToMilliseconds(25, &value), S_OK);
  EXPECT_EQ(value, 1000);
  EXPECT_EQ(time->MillisecondsToTimeCode(1000, &value), S_OK);
  EXPECT_EQ(value, 0x100);
  EXPECT_EQ(time->put_TimeCode(0x01000000), S_OK);
  EXPECT_EQ(time->get_TimeCode(&value), S_OK);
  EXPECT_EQ(value, 0);
  time->Release();
}

}  // namespace
