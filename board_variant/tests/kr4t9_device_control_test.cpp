// Opening, priming and closing the variant board; the I2C transfers against the
// board's chip models; the time interface's setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board_variant/osd_buffer.h"
#include "board_variant/tests/variant_fixture.h"
#include "win32/debug.h"

namespace {

using kr4t9test::RegisterWrite;
using kr4t9test::W0;
using kr4t9test::W1;

class DeviceControlTest : public kr4t9test::VariantTest {};

// The applier writes of output mode 0 with the start-up mirror as the chips leave it (PAL,
// Composite output, OSD off).
std::vector<RegisterWrite> OutputModeWrites() {
  // Order and repeats both count: the list is compared as an exact run, so the doubled 0 to 0x2090
  // stands for two separate writes.
  return {{W1 + 0x2088, 17}, {W1 + 0x2090, 0}, {W1 + 0x2090, 0},      {W1 + 0x2090, 1},
          {W1 + 0x2090, 0},  {W1 + 0x205C, 1}, {W1 + 0x2054, 0x10000}};
}

TEST_F(DeviceControlTest, InitializeProgramsTheBoardThenPrimesItWithAClearedOsd) {
  RegisterLibrary();
  StartBoard();
  // Recording has to be on before Initialize, since both runs checked below are written during
  // that single call.
  RecordWrites();
  Kr4DebugCapture debug;
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  EXPECT_EQ(LONG(control_->m_HardwareStatus), 1);
  // All four sub-components are created.
  EXPECT_EQ(debug.Text().find("cannot be created"), std::string::npos) << debug.Text();

  // Opening: one unbroken run of writes after the driver's own.
  const std::vector<RegisterWrite> programming = {
      {W0 + 0x80, 1},      {W0 + 0x84, 15},   {W0 + 0x84, 31},     {W1 + 0x2000, 0},
      {W1 + 0x2000, 2048}, {W1 + 0x2014, 0},  {W1 + 0x2014, 3},    {W1 + 0x300C, 0},
      {W1 + 0x3004, 0},    {W1 + 0x3058, 1},  {W1 + 0x2004, 0},    {W1 + 0x2024, 10},
      {W1 + 0x2028, 4},    {W1 + 0x2010, 0},  {W1 + 0x2000, 2048}, {W1 + 0x208C, 1},
      {W1 + 0x208C, 0},    {W1 + 0x1004, 70}, {W1 + 0x101C, 16},   {W0 + 0x80, 130}};
  const std::vector<RegisterWrite> writes = Writes();
  // If the first write is never found, opened equals end() and the distance is 0, less than the 20
  // entries, so the assertion stops the test before a range past the end is formed.
  const auto opened = std::find(writes.begin(), writes.end(), programming.front());
  ASSERT_GE(writes.end() - opened, ptrdiff_t(programming.size()));
  EXPECT_EQ(kr4t9test::Listed({opened, opened + programming.size()}),
            kr4t9test::Listed(programming));

  // After the chips' own pushes, the mirror applied: one unbroken run again.
  std::vector<RegisterWrite> expected = {{W1 + 0x2080, 1}};
  const std::vector<RegisterWrite> mode = OutputModeWrites();
  expected.insert(expected.end(), mode.begin(), mode.end());
  expected.push_back({W1 + 0x101C, 24});
  // Searching from opened rather than from the beginning ties this run to the opening above. It is
  // nine writes long: one to 0x2080, the seven of the output mode and one to 0x101C.
  const auto first = std::find(opened, writes.end(), expected.front());
  ASSERT_GE(writes.end() - first, ptrdiff_t(expected.size()));
  const std::vector<RegisterWrite> applied(first, first + expected.size());
  EXPECT_EQ(kr4t9test::Listed(applied), kr4t9test::Listed(expected));

  // The priming pass: start capture, clear the OSD, stop capture, in this order among the
  // driver's own writes for its requests.
  std::vector<RegisterWrite> priming = mode;
  priming.insert(priming.end(), {{W1 + 0x2000, 2048},
                                 {W1 + 0x2054, 132},
                                 {W1 + 0x3004, 0x8000},
                                 {W1 + 0x300C, 0},
                                 {W1 + 0x300C, 1041},
                                 {W1 + 0x300C, 0},
                                 {W1 + 0x3004, 0},
                                 {W1 + 0x2000, 0}});
  // Matches a subsequence, not a run: each of the 15 steps is looked for after the place of the
  // one before it, and other writes may lie between. Moving past every hit makes the two equal
  // writes of 0 to 0x2090 need two entries in the log.
  auto at = first + expected.size();
  for (const RegisterWrite& step : priming) {
    at = std::find(at, writes.end(), step);
    ASSERT_NE(at, writes.end()) << step << " missing from " << kr4t9test::Listed(writes);
    ++at;
  }

  const std::vector<uint8_t> osd = Board().osdMemory();
  ASSERT_GE(osd.size(), variant::kOsdBufferBytes);
  // A header of 12 bytes, 25920 cells of 40 bytes and a trailer of 88 bytes: 12 + 1036800 + 88 =
  // 1036900.
  EXPECT_EQ(variant::kOsdBufferBytes, 1036900u);
  const uint8_t zeros[12] = {};
  EXPECT_EQ(std::memcmp(osd.data(), zeros, 12), 0);
  // Half a cleared cell, covering eight pixels: four zero alpha bytes, then the same four colour
  // bytes for each of the four pixel pairs. The alpha makes it transparent; the colour bytes are
  // not zero.
  const uint8_t half[20] = {0,    0,    0,    0,    0xF0, 0xC0, 0x20, 0x30, 0xF0, 0xC0,
                            0x20, 0x30, 0xF0, 0xC0, 0x20, 0x30, 0xF0, 0xC0, 0x20, 0x30};
  // Counts matching cells instead of asserting on each one, so a wrong buffer gives one failure
  // with a total. The full total is 45 cells per line (720 / 16) times 576 lines, 25920.
  size_t cleared = 0;
  for (size_t cell = 0; cell < variant::kOsdCells; ++cell) {
    const uint8_t* at = osd.data() + 12 + 40 * cell;
    cleared += std::memcmp(at, half, 20) == 0 && std::memcmp(at + 20, half, 20) == 0;
  }
  EXPECT_EQ(cleared, 25920u);
  // The trailer is 22 words of 32 bits, copied out so that they can be compared as words: two
  // zeros, 0x80000000, then 19 words with all bits set.
  uint32_t trailer[22];
  std::memcpy(trailer, osd.data() + 12 + 40 * 25920, sizeof trailer);
  EXPECT_EQ(trailer[0], 0u);
  EXPECT_EQ(trailer[1], 0u);
  EXPECT_EQ(trailer[2], 0x80000000u);
  for (int i = 3; i < 22; ++i) EXPECT_EQ(trailer[i], 0xFFFFFFFFu) << i;
}

TEST_F(DeviceControlTest, WithoutABoardInitializeFailsAndSaysSo) {
  RegisterLibrary();
  // An empty list starts the driver side with no board at all, so Initialize gets as far as
  // looking for the hardware and has to report that there is none.
  ASSERT_TRUE(board::startBoards({}));
  Kr4DebugCapture debug;
  EXPECT_EQ(control_->Initialize(nullptr), E_FAIL);
  EXPECT_EQ(LONG(control_->m_HardwareStatus), 0);
  EXPECT_NE(debug.Text().find("HARDWARE NOT FOUND"), std::string::npos) << debug.Text();
}

TEST_F(DeviceControlTest, ABoardWithoutInterfacesIsOpenedByItsDevicePath) {
  RegisterLibrary();
  board::BoardSettings settings;
  // With no device interface to find, Initialize has to reach the board another way, and must end
  // with the same result and hardware status as on an ordinary board.
  settings.deviceInterface = false;
  StartBoard(settings);
  EXPECT_EQ(control_->Initialize(nullptr), S_OK);
  EXPECT_EQ(LONG(control_->m_HardwareStatus), 1);
}

}  // namespace
