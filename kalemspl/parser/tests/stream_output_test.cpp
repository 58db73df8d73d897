// Cutting units: one per accepted header or of a fixed size, with their timing.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "kalemspl/parser/internal/stream_output.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"

namespace kalem::test {
namespace {

class StreamOutputTest : public testing::Test {
 protected:
  // A header at a stream position (the counter runs with the position unless given);
  // the first opens the window, as the parsers' accept rules do.
  void Header(int64_t position, int64_t pts = -1, int64_t counter = -1) {
    if (output->WindowStart() < 0) output->SetWindowStart(position);
    ParserInfoBlock block;
    block.id = 7;
    block.position = position;
    block.counter = counter < 0 ? position : counter;
    TimingRecord record;
    record.pts = pts;
    EXPECT_EQ(output->AddEntry(block, pts >= 0 ? &record : nullptr), kParseOk);
  }
  // Bytes from position on, each its low counter byte.
  uint32_t Feed(int64_t position, int32_t length, int64_t counter = -1) {
    if (counter < 0) counter = position;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i)
      bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(counter + i);
    return output->Feed(bytes.data(), length, position, counter);
  }
  std::vector<SeenUnit> Units() {
    std::vector<SeenUnit> units;
    TakeUnits(*output, units);
    return units;
  }

  Ref<StreamOutput> output = MakeRef<StreamOutput>();
};

TEST_F(StreamOutputTest, OneUnitPerHeaderFromTheFirstHeaderOn) {
  ASSERT_EQ(output->Open(StreamOutput::kUnitPerEntry, 64, 0), kParseOk);
  EXPECT_EQ(Feed(0, 10), kParseOk);  // before any header: dropped later
  Header(10, 900);
  EXPECT_EQ(Feed(10, 30), kParseOk);
  EXPECT_EQ(output->UnitCount(), 0);  // the only header waits for the next
  Header(40, 4500);
  EXPECT_EQ(Feed(40, 60), kParseOk);  // grows the 64-byte buffer once
  const StreamUnitEntry* unit = nullptr;
  int64_t sequence = -1;
  bool last = true;
  ASSERT_EQ(output->GetUnit(&unit, &sequence, &last), kParseOk);
  EXPECT_EQ(unit->position, 10);
  EXPECT_EQ(unit->length, 30);
  EXPECT_EQ(unit->pts, 900);
  EXPECT_EQ(unit->data[0], 10);
  EXPECT_FALSE(last);
  output->UngetUnit();  // the same unit again, with the same number
  ASSERT_EQ(output->GetUnit(&unit, &sequence, &last), kParseOk);
  EXPECT_EQ(sequence, 0);
  EXPECT_EQ(output->Feed(nullptr, 0, 100, 100), kParseFailed);  // not while a unit is out
  output->ReleaseUnit();
  output->EndOfStream();
  ASSERT_EQ(output->GetUnit(&unit, &sequence, &last), kParseOk);
  EXPECT_EQ(sequence, 1);
  EXPECT_EQ(unit->length, 60);
  EXPECT_EQ(unit->pts, 4500);
  EXPECT_EQ(unit->data[0], 40);
  EXPECT_TRUE(last);
}

// A header begun in the piece of its stream before the one it is read in, with another
// stream's packet between the two in the file: its unit starts at its first byte, both
// in an output on from the start and in one that this header switches on (a seek's
// landing), which kept the bytes fed while it was off.
TEST_F(StreamOutputTest, AHeaderBegunInTheEarlierPieceStartsItsUnit) {
  for (const bool switchedOn : {false, true}) {
    SCOPED_TRACE(switchedOn);
    output = MakeRef<StreamOutput>();
    ASSERT_EQ(output->Open(StreamOutput::kUnitPerEntry, 4096, 0), kParseOk);
    if (switchedOn) {
      ASSERT_EQ(output->SetActive(false), kParseOk);
    }
    EXPECT_EQ(Feed(0, 100), kParseOk);  // stream bytes 0-99
    if (switchedOn) {
      ASSERT_EQ(output->SetActive(true), kParseOk);
      output->SetWindowStart(97);
    }
    Header(97, 900);
    EXPECT_EQ(Feed(2100, 100, 100), kParseOk);  // stream bytes 100-199, 2000 bytes on
    Header(2150, 4500, 150);
    EXPECT_EQ(Feed(2200, 10, 200), kParseOk);
    const StreamUnitEntry* unit = nullptr;
    int64_t sequence = -1;
    bool last = true;
    ASSERT_EQ(output->GetUnit(&unit, &sequence, &last), kParseOk);
    EXPECT_EQ(unit->length, 53);
    EXPECT_EQ(unit->data[0], 97);
    EXPECT_EQ(unit->pts, 900);
  }
}

TEST_F(StreamOutputTest, FixedUnitsTakeTheTimingOfAHeaderStartingInThem) {
  ASSERT_EQ(output->Open(StreamOutput::kFixedSize, 8192, 2048), kParseOk);
  Header(0, 100);
  Header(2100, 200);  // starts inside the second unit
  EXPECT_EQ(Feed(0, 5000), kParseOk);
  output->EndOfStream();
  const std::vector<SeenUnit> units = Units();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0], (SeenUnit{0, 2048, UINT32_MAX, 100, -1, -1}));
  EXPECT_EQ(units[1], (SeenUnit{-1, 2048, UINT32_MAX, 200, -1, -1}));
  EXPECT_EQ(units[2], (SeenUnit{-1, 904, UINT32_MAX, -1, -1, -1}));
}

TEST_F(StreamOutputTest, FixedUnitsNeedAUnitSize) {
  EXPECT_EQ(output->Open(StreamOutput::kFixedSize, 8192, 0), kParseFailed);
  EXPECT_FALSE(output->IsActive());
  EXPECT_EQ(output->SetActive(true), kParseFailed);
}

TEST_F(StreamOutputTest, ListsGrowPastTheirFirstHundredEntries) {
  ASSERT_EQ(output->Open(StreamOutput::kUnitPerEntry, 1024, 0), kParseOk);
  for (int64_t i = 0; i < 250; ++i) Header(i * 4);
  EXPECT_EQ(Feed(0, 1000), kParseOk);
  output->EndOfStream();
  const std::vector<SeenUnit> units = Units();
  ASSERT_EQ(units.size(), 250u);
  for (size_t i = 0; i < units.size(); ++i)
    EXPECT_EQ(units[i].position, static_cast<int64_t>(4 * i));
}

TEST_F(StreamOutputTest, CallersBlockDoesNotGrow) {
  std::vector<uint8_t> block(64);
  ASSERT_EQ(output->OpenExternal(StreamOutput::kUnitPerEntry, block.data(), 64, 0), kParseOk);
  Header(0);
  EXPECT_EQ(Feed(0, 100), kParseFailed);
}

TEST(ByteBuffer, KeepsItsBytesInOrderWhileGrowing) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(16));
  std::vector<uint8_t> bytes(24);
  std::iota(bytes.begin(), bytes.end(), 0);
  ASSERT_TRUE(buffer.Write(bytes.data(), 10));
  ASSERT_TRUE(buffer.Skip(4));
  ASSERT_TRUE(buffer.Write(bytes.data() + 10, 14));  // compacts, then doubles
  EXPECT_EQ(buffer.Capacity(), 32);
  const uint8_t* read = nullptr;
  ASSERT_TRUE(buffer.Read(&read, 20));
  EXPECT_EQ(std::vector<uint8_t>(read, read + 20),
            std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
  EXPECT_FALSE(buffer.Skip(1));
  EXPECT_FALSE(buffer.Write(bytes.data(), 100));  // more than one doubling
}

}  // namespace
}  // namespace kalem::test
