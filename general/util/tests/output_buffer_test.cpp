/*
 * Runs the output buffers against fixed expected text. A table of cases each writes into a fresh
 * 64-byte buffer through one parameterized test, and TextOf turns the bytes written into a string
 * to compare. The remaining tests cover a full buffer: the plain one drops the write, while two
 * subclasses override flush to watch what happens when space runs out.
 */
#include "general/util/output_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::string TextOf(const UT_OutputBuffer& buffer) {
  // The length comes from the buffer, so the bytes need no terminating zero.
  return {reinterpret_cast<const char*>(buffer.getStart()), buffer.getLength()};
}

struct FormatCase {
  std::string name;
  std::function<void(UT_OutputBuffer&)> write;
  std::string text;
};

// GoogleTest finds this by argument lookup and prints the case name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class OutputBufferFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(OutputBufferFormats, WritesTheText) {
  uint8_t bytes[64];
  UT_OutputBuffer buffer(bytes, sizeof bytes);
  GetParam().write(buffer);
  EXPECT_EQ(TextOf(buffer), GetParam().text);
}

// At namespace scope, so the captureless lambdas below can use it. 0x0A checks that a leading zero
// digit is kept.
const uint8_t kHexBytes[] = {0x0A, 0xFF, 0x5c};

// Doubles come out with eight decimals, cut off and not rounded: 2/3 gives 0.66666666. Zero is the
// exception and gives a bare 0. The whole part keeps its low 32 bits, so 4294967297.5, which is
// 2^32 + 1.5, is written as 1.50000000.
INSTANTIATE_TEST_SUITE_P(
    OutputBuffer, OutputBufferFormats,
    testing::Values(
        FormatCase{"DoubleOneAndAHalf", [](auto& b) { b.writeDouble(1.5); }, "1.50000000"},
        FormatCase{"DoubleNegative", [](auto& b) { b.writeDouble(-0.25); }, "-0.25000000"},
        FormatCase{"DoubleZero", [](auto& b) { b.writeDouble(0.0); }, "0"},
        FormatCase{"DoubleTruncatesDigits", [](auto& b) { b.writeDouble(2.0 / 3); }, "0.66666666"},
        FormatCase{"DoubleKeepsLow32Bits", [](auto& b) { b.writeDouble(4294967297.5); },
                   "1.50000000"},
        FormatCase{"Float", [](auto& b) { b.writeFloat(0.125f); }, "0.12500000"},
        FormatCase{"Int64Negative", [](auto& b) { b.writeInt64(-12); }, "-12"},
        FormatCase{"Int64Extremes",
                   [](auto& b) {
                     b.writeInt64(INT64_MIN);
                     b.writeChar(' ');
                     b.writeInt64(INT64_MAX);
                   },
                   "-9223372036854775808 9223372036854775807"},
        FormatCase{"UIntZeroAndMax",
                   [](auto& b) {
                     b.writeUInt(0);
                     b.writeChar(' ');
                     b.writeUInt(UINT32_MAX);
                   },
                   "0 4294967295"},
        FormatCase{"HexUpperCase", [](auto& b) { b.writeHex(kHexBytes, 3); }, "0AFF5C"},
        FormatCase{"HexOfNothing",
                   [](auto& b) {
                     // A null pointer with a length and a valid pointer with length 0 must both
                     // write nothing.
                     b.writeHex(nullptr, 3);
                     b.writeHex(kHexBytes, 0);
                   },
                   ""},
        FormatCase{"StringsAndLineEnd",
                   [](auto& b) {
                     b.writeString("v=0");
                     b.writeLineEnd();
                     b.write("o=x", 3);
                     b.writeBytes(nullptr, 5);
                   },
                   "v=0\r\no=x"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(OutputBuffer, DropsAWriteThatDoesNotFitWhole) {
  uint8_t bytes[4];
  UT_OutputBuffer buffer(bytes, sizeof bytes);
  buffer.writeString("ab");
  // Two bytes are used and three more would need five, so none of "cde" is written. The buffer
  // stays usable: "cd" then fills it exactly.
  buffer.writeString("cde");
  EXPECT_EQ(TextOf(buffer), "ab");
  buffer.writeString("cd");
  EXPECT_EQ(TextOf(buffer), "abcd");
  buffer.writeChar('e');
  EXPECT_EQ(TextOf(buffer), "abcd");
}

// A writer that passes its bytes on when full: the write that asked is still dropped,
// since the capacity did not grow.
class PassingOn : public UT_OutputBuffer {
 public:
  using UT_OutputBuffer::UT_OutputBuffer;
  std::string passed;

 protected:
  // getLength gives the bytes held so far; they must be copied before discard empties the buffer.
  void flush(uint8_t* start, size_t) override {
    passed.append(reinterpret_cast<const char*>(start), getLength());
    discard();
  }
};

TEST(OutputBuffer, FlushThatDoesNotGrowDropsTheWrite) {
  uint8_t bytes[4];
  PassingOn buffer(bytes, sizeof bytes);
  buffer.writeString("abc");
  // 3 + 2 bytes exceed the capacity of 4, so flush passes on "abc". "de" would now fit, yet it is
  // dropped and the length stays 0.
  buffer.writeString("de");
  EXPECT_EQ(buffer.passed, "abc");
  EXPECT_EQ(buffer.getLength(), 0u);
}

// Records the capacity each growth starts from.
class WatchedGrowth : public UT_GrowableOutputBuffer {
 public:
  std::vector<size_t> capacities;

 protected:
  void flush(uint8_t* start, size_t capacity) override {
    // Recorded before the base class grows the buffer, so the list holds old capacities and not
    // the new ones.
    capacities.push_back(capacity);
    UT_GrowableOutputBuffer::flush(start, capacity);
  }
};

TEST(GrowableOutputBuffer, GrowsToTwiceAndOneByteKeepingTheText) {
  WatchedGrowth buffer;
  const std::string hundred(100, 'x');
  buffer.writeString(hundred.c_str());
  EXPECT_EQ(buffer.capacities, (std::vector<size_t>{64}));  // now 129
  EXPECT_EQ(TextOf(buffer), hundred);
  const std::string more(400, 'y');
  buffer.writeString(more.c_str());
  // 500 bytes are needed in total. From 129 one growth gives 259, still too small, and the next
  // gives 519, so a single write flushes twice.
  EXPECT_EQ(buffer.capacities, (std::vector<size_t>{64, 129, 259}));
  EXPECT_EQ(TextOf(buffer), hundred + more);
  EXPECT_EQ(buffer.getError(), 0);
}

}  // namespace
