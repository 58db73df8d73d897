/*
 * Tests the bit reader and the bit writer on values worked out by hand, then runs the writer's
 * output through the reader. The reader cases cover dropped emulation bytes, reads past the end
 * and a chain of buffers. The writer fills 32-bit words, and the tests compare them as bytes in
 * memory, the form in which the reader takes them.
 */
#include "general/util/bit_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> BytesOf(const uint32_t* words, size_t count) {
  std::vector<uint8_t> bytes(count);
  memcpy(bytes.data(), words, count);
  return bytes;
}

struct ReadCase {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t sizeInBits;
  bool removeEmulation;
  uint32_t readCount;  // bits read in one readBits
  uint32_t value;
  uint32_t position;
  bool endOfData;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class BitReaderCases : public testing::TestWithParam<ReadCase> {};

TEST_P(BitReaderCases, ReadsFieldsAndReportsPosition) {
  const ReadCase& c = GetParam();
  UT_BitReader reader(c.data.data(), c.sizeInBits);
  reader.setRemoveEmulation(c.removeEmulation);
  EXPECT_EQ(reader.readBits(c.readCount), c.value);
  EXPECT_EQ(reader.getBitPosition(), c.position);
  EXPECT_EQ(reader.isEndOfData(), c.endOfData);
}

// The position counts the bits delivered, without a dropped 03 byte: 00 00 03 with removal yields
// 16 bits, not 24. Bits past the end read as zeros and do not move the position, so 12 bits of AB
// give AB0 at position 8, and six bits from five ones give 111110, which is 3E.
INSTANTIATE_TEST_SUITE_P(
    BitReader, BitReaderCases,
    testing::Values(ReadCase{"EmulationDropped", {0, 0, 3, 1}, 32, true, 24, 0x000001, 24, false},
                    ReadCase{"EmulationKept", {0, 0, 3, 1}, 32, false, 24, 0x000003, 24, false},
                    ReadCase{"TrailingEmulationDropped", {0, 0, 3}, 24, true, 24, 0, 16, true},
                    ReadCase{"TrailingEmulationRead", {0, 0, 3}, 24, false, 24, 3, 24, false},
                    ReadCase{"PastEndShiftsZeros", {0xAB}, 8, false, 12, 0xAB0, 8, true},
                    ReadCase{"PartialLastByte", {0xFF}, 5, false, 6, 0x3E, 5, true},
                    ReadCase{"ZeroBits", {0xFF}, 8, false, 0, 0, 0, false},
                    ReadCase{
                        "FullWord", {0xDE, 0xAD, 0xBE, 0xEF}, 32, false, 32, 0xDEADBEEF, 32, false},
                    ReadCase{"EmptyData", {0}, 0, false, 1, 0, 0, true}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(BitReader, ReadsBytesAndSkipsStopAtTheEnd) {
  const uint8_t data[] = {0x5A, 0xC3, 0x81};
  UT_BitReader reader(data, 24);
  EXPECT_EQ(reader.readBit(), 0u);
  EXPECT_EQ(reader.readByte(), 0xB5);     // 1011010 1
  EXPECT_EQ(reader.readBits8(11), 0x38);  // low 8 bits of 100 0011 1000
  // 1 + 8 + 11 = 20 bits are read by now, so only four are left to skip.
  reader.skipBits(100);
  EXPECT_TRUE(reader.isEndOfData());
  EXPECT_EQ(reader.getBitPosition(), 24u);
}

// A reader over a chain of buffers: positions count on across buffers.
class ChainReader : public UT_BitReader {
 public:
  // The base is initialised first and keeps a pointer into the first buffer. Moving the outer
  // vector leaves the inner buffers where they are; copying it would leave that pointer dangling.
  explicit ChainReader(std::vector<std::vector<uint8_t>> buffers)
      : UT_BitReader(buffers[0].data(), 8 * buffers[0].size()), buffers_(std::move(buffers)) {}

 protected:
  bool refill(const uint8_t** data, uint32_t* sizeInBits) override {
    // Buffer 0 went to the constructor, so the first refill hands out buffer 1.
    if (++next_ >= buffers_.size()) return false;
    *data = buffers_[next_].data();
    *sizeInBits = 8 * buffers_[next_].size();
    return true;
  }

 private:
  std::vector<std::vector<uint8_t>> buffers_;
  size_t next_ = 0;
};

TEST(BitReader, RefillContinuesInTheNextBuffer) {
  ChainReader reader({{0x12, 0x34}, {0x56}, {0x78, 0x9A}});
  EXPECT_EQ(reader.readBits(12), 0x123u);
  // This read takes the last half byte of the first buffer, the whole second and half of the
  // third.
  EXPECT_EQ(reader.readBits(16), 0x4567u);
  EXPECT_EQ(reader.getBitPosition(), 28u);
  // Only 12 of the 40 bits are left, 89A, and four zeros fill up the value.
  EXPECT_EQ(reader.readBits(16), 0x89A0u);
  EXPECT_TRUE(reader.isEndOfData());
  EXPECT_EQ(reader.getBitPosition(), 40u);
}

TEST(BitReader, WritesTheHeldDumpLineWhenDestroyed) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  const uint8_t data[] = {0};
  {
    // The inner block destroys the reader before the file is read back, since the held line is
    // expected from the destructor.
    UT_BitReader reader(data, 8);
    reader.attachDump(file, false);
    reader.holdDumpLine("vol verid=2");
  }
  rewind(file);
  char text[32] = {};
  ASSERT_NE(fgets(text, sizeof text, file), nullptr);
  EXPECT_STREQ(text, "vol verid=2\n");
  fclose(file);
}

TEST(BitWriter, PacksFieldsFirstBitInTheFirstByte) {
  // Filled with ones, the words show what flush stores: the zeros up to the end of the first word
  // are written, and the second word stays as it was.
  uint32_t words[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  AE_BitWriter writer;
  writer.attach(words);
  // The fields 00010, 0100, 0010 and three single zeros join to 0001 0010 0001 0000, which is 12
  // 10.
  EXPECT_EQ(writer.putBits(2, 5), 5u);
  writer.putBits(4, 4);
  writer.putBits(2, 4);
  for (int i = 0; i < 3; ++i) writer.putBits(0, 1);
  EXPECT_EQ(writer.getBitCount(), 16u);
  EXPECT_EQ(writer.flush(), 2u);
  EXPECT_EQ(BytesOf(words, 4), (std::vector<uint8_t>{0x12, 0x10, 0x00, 0x00}));
  EXPECT_EQ(words[1], 0xFFFFFFFFu);
}

TEST(BitWriter, PutsBytesInMemoryOrderWithALastPartialByte) {
  uint32_t source[2] = {};
  const uint8_t sourceBytes[5] = {0x01, 0x02, 0x03, 0x04, 0xF5};
  memcpy(source, sourceBytes, 5);
  uint32_t words[3] = {};
  AE_BitWriter writer;
  writer.attach(words);
  writer.putBits(1, 4);
  // After the four bits 0001 each source byte straddles two output bytes. The last four bits come
  // from the low half of F5, so the final byte is 45.
  EXPECT_EQ(writer.putBytes(source, 36), 36u);
  EXPECT_EQ(writer.getBitCount(), 40u);
  EXPECT_EQ(writer.flush(), 5u);
  EXPECT_EQ(BytesOf(words, 8), (std::vector<uint8_t>{0x10, 0x10, 0x20, 0x30, 0x45, 0, 0, 0}));
}

// Random fields of every width written, flushed and read back, across word boundaries.
TEST(BitWriter, RoundTripsThroughTheReader) {
  // The fixed seed gives the same fields on each run.
  std::mt19937 random(7);
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  uint32_t bits = 0;
  for (int i = 0; i < 500; ++i) {
    const uint32_t n = 1 + random() % 32;
    // A shift by 32 would be undefined, so the full width takes the random word unmasked.
    const uint32_t value = n == 32 ? random() : random() & ((1u << n) - 1);
    fields.emplace_back(value, n);
    bits += n;
  }
  std::vector<uint32_t> words(bits / 32 + 1);
  AE_BitWriter writer;
  writer.attach(words.data());
  for (auto [value, n] : fields) writer.putBits(value, n);
  ASSERT_EQ(writer.flush(), (bits + 7) / 8);
  UT_BitReader reader(reinterpret_cast<const uint8_t*>(words.data()), bits);
  for (auto [value, n] : fields) ASSERT_EQ(reader.readBits(n), value) << n << " bits";
  EXPECT_FALSE(reader.isEndOfData());
  writer.reset();
  EXPECT_EQ(writer.getBitCount(), 0u);
}

}  // namespace
