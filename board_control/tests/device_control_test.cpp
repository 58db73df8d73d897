/*
 * Drives a device control against simulated boards and checks what reaches the hardware and what
 * comes back: register writes, I2C transfers, offered formats, parameters and memory access. A
 * typical test starts a board, calls Initialize, looks, and leaves the ending to the fixture.
 * Where sub-components are needed, RegisterLibrary has to come before Initialize, because they are
 * created by class identifier from the test's registry. Helpers cut the recorded traffic into
 * comparable pieces: InitializeWrites is held against the fixed list of StartUpWrites, and
 * TransfersTo against what ChipAlone records for the same chip class.
 */
#include "board_control/device_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "board/internal/board_factory.h"
#include "board/internal/kr4_board.h"
#include "board/kr4_registers.h"
#include "board_control/chips/video_input_chip.h"
#include "board_control/stream_formats.h"
#include "board_control/tests/board_fixture.h"
#include "board_control/tests/chip_owner.h"
#include "board_control/tests/device_control_fixture.h"
#include "com/ptr.h"
#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "kernel/system.h"

namespace {

using board::I2cEvent;
using kr4test::DeviceControlTest;
using kr4test::ProbedDeviceControl;

// The I2C events a decoder makes when initialised alone on a board of its own.
class ChipAlone : public kr4test::BoardFixture {
 public:
  // Runs outside gtest's own test cycle, so it fits the board and calls TearDown itself. The log
  // is copied before TearDown ends the board it belongs to.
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
    // The chip holds its owner until told to let go, so it is detached before the holders are
    // released.
    chipHolder->put_Owner(nullptr);
    const std::vector<I2cEvent> log = board().i2cLog();
    TearDown();
    return log;
  }
  // gtest declares TestBody pure virtual; the empty body lets the class be created as a plain
  // object inside another test.
  void TestBody() override {}
};

// Board register writes of the start-up sequence (offset, value), window 1 at 0x10000;
// a type-3 board takes 0x20 in both 0x2024 and 0x2028.
std::vector<std::pair<uint32_t, uint32_t>> StartUpWrites(bool typeThree) {
  // Order and repeats count, as the whole list is compared: 0x12014 must get 0 and then 3. An
  // entry such as 0x12024 is offset 0x2024 of bank 1 in MemoryRead.
  return {{0x12014, 0},
          {0x12014, 3},
          {0x80, 1},
          {0x84, 0x0F},
          {0x84, 0x1F},
          {0x13058, 1},
          {0x12004, 0},
          {0x12048, 0},
          {0x12024, typeThree ? 0x20u : 4u},
          {0x12028, typeThree ? 0x20u : 8u},
          {0x12010, 0},
          {0x12054, 0x30},
          {0x12000, 0},
          {0x1205C, 1},
          {0x18004, 0xFFFFFFFF},
          {0x18000, 0xFFFF},
          {0x18004, 0xFFEFFFFF},
          {0x18004, 0xFFFF7FFF},
          {0x18000, 0xFFFF},
          {0x11018, 1},
          {0x11008, 0},
          {0x1300C, 0},
          {0x13004, 0},
          {0x80, 2},
          {0x11004, 0x46},
          {0x11000, 15}};
}

// The register writes Initialize makes after the driver's own writes at open (the I2C
// lines' register aside).
std::vector<std::pair<uint32_t, uint32_t>> InitializeWrites(board::Kr4Board& board,
                                                            CKR4DeviceControl* control) {
  // Guards the list inside the observer, in case registers are written from more than one thread.
  std::mutex lock;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  board.setAccessObserver([&](uint32_t offset, bool write, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock);
    if (write && offset != kr4reg::kGpio) writes.emplace_back(offset, value);
  });
  EXPECT_EQ(control->Initialize(nullptr), S_OK);
  // The observer refers to this function's locals, so it has to be removed before they go out of
  // scope.
  board.setAccessObserver(nullptr);
  // Cuts off everything before the first write to 0x12014, which opens the expected sequence. If
  // that write never comes the list ends up empty and the caller's comparison fails.
  writes.erase(writes.begin(), std::find_if(writes.begin(), writes.end(),
                                            [](const auto& w) { return w.first == 0x12014u; }));
  return writes;
}

TEST_F(DeviceControlTest, InitializeRunsTheStartUpSequenceAndReportsTheHardware) {
  StartBoard();
  EXPECT_EQ(HardwareStatus(), 0);
  EXPECT_EQ(InitializeWrites(Board(), control_), StartUpWrites(false));
  EXPECT_EQ(HardwareStatus(), 1);
  // Reads one start-up value back through the control itself: 4 is what a board other than type 3
  // gets at 0x2024. After UnInitialize the same read is refused.
  DWORD value = 0;
  ASSERT_EQ(control_->MemoryRead(1, 0x2024, &value), S_OK);
  EXPECT_EQ(value, 4u);

  EXPECT_EQ(control_->UnInitialize(nullptr), S_OK);
  EXPECT_EQ(HardwareStatus(), 0);
  EXPECT_EQ(control_->MemoryRead(1, 0x2024, &value), E_INVALIDARG);
}

TEST_F(DeviceControlTest, TypeThreeBoardGetsItsOwnStartUpValues) {
  StartBoard(3);
  EXPECT_EQ(InitializeWrites(Board(), control_), StartUpWrites(true));
}

TEST_F(DeviceControlTest, WithoutABoardInitializeSucceedsAndNothingIsOpen) {
  // Starts the kernel with no boards at all, so Initialize finds nothing to open and still returns
  // S_OK.
  ASSERT_TRUE(kernel::startKernel(0, nullptr));
  EXPECT_EQ(control_->Initialize(nullptr), S_OK);
  EXPECT_EQ(HardwareStatus(), 0);
  DWORD value = 0;
  EXPECT_EQ(control_->MemoryRead(0, 0, &value), E_INVALIDARG);
  // Begins at -1 so that the 0 expected below must have been written by StartEncoding.
  LONG status = -1;
  EXPECT_EQ(control_->StartEncoding(0, 0, &status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(control_->UnInitialize(nullptr), S_OK);
}

// The events up to the first stop (the probe's first transfer); *end is the index after it.
std::vector<I2cEvent> ProbeOf(const std::vector<I2cEvent>& log, size_t* end) {
  // The log must contain a stop, as the result includes it. With the first stop at index 5, six
  // events are returned and *end is 6, where the next transfer begins.
  const auto stop = std::find_if(log.begin(), log.end(),
                                 [](const I2cEvent& e) { return e.kind == I2cEvent::Stop; });
  *end = size_t(stop - log.begin()) + 1;
  return std::vector<I2cEvent>(log.begin(), stop + 1);
}

// The transfers of the log addressed to one chip (write or read address), in order.
std::vector<I2cEvent> TransfersTo(const std::vector<I2cEvent>& log, uint8_t address) {
  // Whether to keep events is decided at a start and holds until the next one, so the data and
  // stop events follow their address byte. A repeated start is judged anew by the address after
  // it.
  std::vector<I2cEvent> kept;
  bool keep = false;
  for (size_t i = 0; i < log.size(); ++i) {
    // Bit 0 of the address byte tells read from write; masking it makes 0x4A and 0x4B both count
    // as chip 0x4A. A start at the very end of the log has no address and is dropped.
    if (log[i].kind == I2cEvent::Start)
      keep = i + 1 < log.size() && (log[i + 1].value & 0xFE) == address;
    if (keep) kept.push_back(log[i]);
  }
  return kept;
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
  // Event 0 is the start and event 1 the address byte; its last field tells whether a chip
  // acknowledged it.
  EXPECT_EQ(probe[1], (I2cEvent{I2cEvent::Write, 0x4A, true}));
  ASSERT_NE(control_->m_pVideoInput, nullptr);
  // The comparison begins after the probe, since a chip initialised alone on its board is not
  // probed first and its log has no such transfer.
  EXPECT_EQ(TransfersTo(std::vector<I2cEvent>(log.begin() + end, log.end()), 0x4A),
            TransfersTo(ChipAlone().Log<CVideoInputChip_SAA7113>(board::Decoder::Saa7113), 0x4A));
  ASSERT_EQ(control_->UnInitialize(nullptr), S_OK);
  EXPECT_EQ(control_->m_pVideoInput, nullptr);
  // Ends the first board so that one with another decoder can be started; the same control is then
  // initialised again.
  kernel::stopKernel();

  // Unanswered at 0x4A: a read at 0x48 whatever it gives, then the SAA7111.
  StartBoard(1, board::Decoder::Saa7111);
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  log = Board().i2cLog();
  probe = ProbeOf(log, &end);
  ASSERT_GE(probe.size(), 2u);
  EXPECT_EQ(probe[1], (I2cEvent{I2cEvent::Write, 0x4A, false}));
  // The rest of the log after the unanswered probe. From here on, end counts from the start of
  // this shorter list, not of log.
  std::vector<I2cEvent> second(log.begin() + end, log.end());
  probe = ProbeOf(second, &end);
  ASSERT_GE(probe.size(), 2u);
  EXPECT_EQ(probe[1], (I2cEvent{I2cEvent::Write, 0x48, true}));
  EXPECT_EQ(TransfersTo(std::vector<I2cEvent>(second.begin() + end, second.end()), 0x48),
            TransfersTo(ChipAlone().Log<CVideoInputChip_SAA7111>(board::Decoder::Saa7111), 0x48));
  // The video output chip follows the decoders on the same bus.
  EXPECT_FALSE(TransfersTo(second, 0x88).empty());
}

// The format block of a packet as T, with the packet's times.
template <class T>
T FormatOf(IStreamPacket* packet, LONGLONG* stop = nullptr) {
  // Copies the block out, so the result stays usable after the caller releases the packet. A wrong
  // size is reported as a failure, and a missing block gives a zeroed T. The start time must be 0
  // for all formats read here.
  BYTE* format = nullptr;
  LONG size = 0;
  packet->get_Format(&format);
  packet->get_FormatSize(&size);
  EXPECT_EQ(size_t(size), sizeof(T));
  T block{};
  if (format) std::memcpy(&block, format, sizeof block);
  LONGLONG start = -1, end = 0;
  packet->get_Time(&start, &end);
  EXPECT_EQ(start, 0);
  if (stop) *stop = end;
  return block;
}

// What one output stream is expected to offer: picture size and stop time in units of 100 ns.
struct OfferedVideo {
  LONG stream;
  LONG width, height;
  LONGLONG stop;
};

// The decoder's settings reports reach the device control: the formats it offers and fits
// follow the decoder's standard and resolution.
TEST_F(DeviceControlTest, OutputFormatsFollowTheDecodersSettingsReports) {
  RegisterLibrary();
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  Kr4ComPtr<IVideoInput> decoder;
  ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(
                IID_IVideoInput, reinterpret_cast<void**>(&decoder)),
            S_OK);
  // Asks for the format of one stream. On success the caller gets a packet it has to release.
  auto offered = [&](LONG stream, IStreamPacket** packet) {
    KLM_CONNECTION connection{stream, nullptr, 0};
    return control_->QueryOutputFormat(&connection, packet);
  };
  // PAL: 1000 frames at 25 a second last 40 s, or 400000000 units of 100 ns. NTSC: 1000 frames at
  // 30000/1001 a second last 33.3666666 s, cut to 333666666.
  const LONGLONG palStop = 400000000, ntscStop = 333666666;  // 1000 frames
  // Standard 0 is PAL and 256 NTSC. NTSC runs last and stays set, and the checks after the loop
  // depend on it: the height of 240 and the "NTSC" in the info text.
  for (const auto& [standard, cases] :
       {std::pair{0L, std::vector<OfferedVideo>{{0, 352, 576, palStop}, {7, 720, 576, palStop}}},
        std::pair{256L,
                  std::vector<OfferedVideo>{{4, 352, 480, ntscStop}, {7, 720, 480, ntscStop}}}}) {
    ASSERT_EQ(decoder->put_Standard(standard), S_OK);
    for (const OfferedVideo& c : cases) {
      IStreamPacket* packet = nullptr;
      ASSERT_EQ(offered(c.stream, &packet), S_OK) << c.stream;
      LONGLONG stop = 0;
      const auto block = FormatOf<boardctl::VideoFormatBlock>(packet, &stop);
      EXPECT_EQ(block.bitmap.width, c.width) << standard << "/" << c.stream;
      EXPECT_EQ(block.bitmap.height, c.height) << standard << "/" << c.stream;
      EXPECT_EQ(block.target.right, c.width);
      // Two bytes a pixel: 720 x 576 gives 829440.
      EXPECT_EQ(block.bitmap.sizeImage, uint32_t(c.width * c.height * 2));
      EXPECT_EQ(stop, c.stop);
      packet->Release();
    }
  }

  // A proposal of 176 x 144 selects SIF and is rewritten with the decoder's size.
  auto* proposal = new CStreamPacket();
  boardctl::VideoFormatBlock block = boardctl::MakeVideoFormat(176, 144);
  proposal->put_Format(reinterpret_cast<BYTE*>(&block), sizeof block);
  KLM_CONNECTION connection{0, nullptr, 0};
  EXPECT_EQ(control_->TryOutputFormat(&connection, proposal), S_OK);
  block = FormatOf<boardctl::VideoFormatBlock>(proposal);
  EXPECT_EQ(block.bitmap.width, 352);
  EXPECT_EQ(block.bitmap.height, 240);
  proposal->Release();
  // The choice made through stream 0 is stored in the decoder as resolution 3, so stream 7, which
  // offered 480 lines in the loop, now offers 240 as well.
  LONG resolution = -1;
  decoder->get_Resolution(&resolution);
  EXPECT_EQ(resolution, 3);
  IStreamPacket* packet = nullptr;
  ASSERT_EQ(offered(7, &packet), S_OK);
  EXPECT_EQ(FormatOf<boardctl::VideoFormatBlock>(packet).bitmap.height, 240);
  packet->Release();

  // Audio at the default rate without an audio input; other streams have no format.
  LONGLONG stop = 0;
  // Four bytes a sample frame at 48000 a second make 192000 bytes a second; the stop time of
  // 10000000 is one second.
  ASSERT_EQ(offered(2, &packet), S_OK);
  const auto wave = FormatOf<boardctl::WaveFormatBlock>(packet, &stop);
  EXPECT_EQ(wave.samplesPerSec, 48000u);
  EXPECT_EQ(wave.avgBytesPerSec, 192000u);
  EXPECT_EQ(wave.blockAlign, 4);
  EXPECT_EQ(stop, 10000000);
  packet->Release();
  EXPECT_EQ(offered(3, &packet), E_FAIL);
  EXPECT_EQ(control_->QueryOutputFormat(nullptr, &packet), E_FAIL);

  CScopedBstr info;
  ASSERT_EQ(static_cast<IBaseComponent*>(control_)->get_Info(&info), S_OK);
  CScopedBstr name;
  static_cast<IBaseComponent*>(control_)->get_Name(&name);
  // The name may be null, and a string must not be built from a null pointer, so an empty one
  // takes its place.
  EXPECT_EQ(std::u16string(info), std::u16string(name ? name : u"") +
                                      u"\r\n\tVideo : Composite1, NTSC\r\n\tAudio : Analog");

  ASSERT_EQ(control_->UnInitialize(nullptr), S_OK);
  EXPECT_EQ(offered(0, &packet), E_FAIL);  // no pools without an open board
}

// The parameter lists are the sub-components', without the device control's own.
TEST_F(DeviceControlTest, ParameterListsArePassedOnToTheSubComponents) {
  RegisterLibrary();
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  // The list travels as a BYTE pointer through the interface, so both sides must agree on this
  // exact type.
  IBaseParameterImpl::ParameterList list;
  ASSERT_EQ(control_->get_ParametersList(reinterpret_cast<BYTE*>(&list), 0), S_OK);
  ASSERT_FALSE(list.IsEmpty());
  POSITION position = list.GetHeadPosition();
  X_PARAMETER* contrast = nullptr;
  // GetNext returns the entry at position and moves position on, to null after the last one. The
  // loop runs to the end even once Contrast is found, to check that no entry is the control's own
  // Hardware Status.
  while (position) {
    X_PARAMETER* parameter = list.GetNext(position);
    const std::u16string name = parameter->get_Name() ? parameter->get_Name() : u"";
    EXPECT_NE(name, u"Hardware Status");
    if (name == u"Contrast") contrast = parameter;
  }
  ASSERT_NE(contrast, nullptr);
  contrast->put_Value(77);
  // Passing the list back also empties it, so contrast is not used after this call.
  ASSERT_EQ(control_->put_ParametersList(reinterpret_cast<BYTE*>(&list)), S_OK);
  EXPECT_TRUE(list.IsEmpty());
  LONG value = 0;
  // Reads the contrast from the decoder's own interface, which shows that the value reached the
  // chip and not just the list.
  Kr4ComPtr<IVideoInput> decoder;
  ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(
                IID_IVideoInput, reinterpret_cast<void**>(&decoder)),
            S_OK);
  decoder->get_Contrast(&value);
  EXPECT_EQ(value, 77);

  // The list was emptied above and is filled again, so that release_ParametersList has entries to
  // remove.
  control_->get_ParametersList(reinterpret_cast<BYTE*>(&list), 0);
  EXPECT_EQ(control_->release_ParametersList(reinterpret_cast<BYTE*>(&list)), S_OK);
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(DeviceControlTest, MemoryControlRefusesBanksAndOffsetsOutsideTheWindows) {
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  struct Access {
    DWORD bank, address;
    HRESULT expected;
  };
  // The cases sit on the edges: 0xFFFC is the last word of a window and 0x10000 the first offset
  // past it; bank 3 follows the last valid bank, and 0xFFFFFFFF would be -1 if banks were compared
  // as signed numbers.
  for (const Access& access :
       {Access{0, 0x80, S_OK}, Access{2, 0xFFFC, S_OK}, Access{3, 0, E_INVALIDARG},
        Access{0xFFFFFFFF, 0, E_INVALIDARG}, Access{1, 0x10000, E_INVALIDARG}}) {
    DWORD value = 0;
    EXPECT_EQ(control_->MemoryRead(access.bank, access.address, &value), access.expected)
        << access.bank << ":" << access.address;
    EXPECT_EQ(control_->MemoryWrite(access.bank, access.address, 0), access.expected);
  }
  // Bank 1 begins at 0x10000 on the board, so offset 0x2010 is board offset 0x12010, where the
  // board's own read is compared below.
  ASSERT_EQ(control_->MemoryWrite(1, 0x2011, 0x46), S_OK);  // rounded down to its word
  DWORD value = 0;
  ASSERT_EQ(control_->MemoryRead(1, 0x2010, &value), S_OK);
  EXPECT_EQ(value, Board().read(0x12010));
}

TEST_F(DeviceControlTest, SecondOpenOfTheBoardFindsItInUse) {
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  // The fixture looks after control_ alone, so this one is counted, uninitialised and released by
  // hand while the first still has the board open.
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
  // Encoding is left running on purpose: no stop call follows, so UnInitialize has to end it
  // before the device closes.
  ASSERT_EQ(control_->StartEncoding(0, 0, &status), S_OK);
  EXPECT_EQ(control_->UnInitialize(nullptr), S_OK);
  EXPECT_EQ(HardwareStatus(), 0);
  // Opens anew after the close.
  EXPECT_EQ(control_->Initialize(nullptr), S_OK);
  EXPECT_EQ(HardwareStatus(), 1);
}

// Needs neither a board nor Initialize; the conversions use the standard the control starts with,
// 25 frames a second, so 25 frames are 1000 ms.
TEST_F(DeviceControlTest, AuxTimeFollowsTheVideoStandard) {
  IAuxTime* time = nullptr;
  ASSERT_EQ(static_cast<IBaseComponent*>(control_)->QueryInterface(IID_IAuxTime,
                                                                   reinterpret_cast<void**>(&time)),
            S_OK);
  LONGLONG value = 0;
  EXPECT_EQ(time->FramesToMilliseconds(25, &value), S_OK);
  EXPECT_EQ(value, 1000);
  EXPECT_EQ(time->MillisecondsToTimeCode(1000, &value), S_OK);
  // The time code has a byte for each unit with the frames lowest, so one second and no frames is
  // 0x100.
  EXPECT_EQ(value, 0x100);
  // Setting a time code succeeds but is not kept: the read that follows gives 0.
  EXPECT_EQ(time->put_TimeCode(0x01000000), S_OK);
  EXPECT_EQ(time->get_TimeCode(&value), S_OK);
  EXPECT_EQ(value, 0);
  time->Release();
}

}  // namespace
