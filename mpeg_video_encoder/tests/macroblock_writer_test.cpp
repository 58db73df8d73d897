/*
 * Compares the writer's output bit for bit with codes spelled out by hand as strings of 0 and 1. A
 * helper opens a slice and returns the bits of each macroblock on its own, while the writer
 * carries vector predictors, DC predictors and the run of skipped macroblocks from one call to the
 * next. The order of calls within a test is therefore part of what it checks, and a case that
 * needs fresh predictors makes a new helper.
 */
#include "mpeg_video_encoder/syntax/macroblock_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace venc {
namespace {

// Writes macroblocks after a slice header and hands back each call's bits as text.
class SliceBits {
 public:
  explicit SliceBits(int mpegVersion = 2, int chromaCode = 2, int fCode = 1) {
    writer.Attach(buffer.data(), static_cast<int>(buffer.size()));
    writer.InitCoders(8, false, mpegVersion, 1, chromaCode);
    const auto f = static_cast<std::uint8_t>(fCode);
    const std::uint8_t fCodes[4] = {f, f, f, f};
    mb.Init(&writer, true, 3, false, fCodes, 1, chromaCode);
    mb.StartSlice(0, 4);
    // Takes up the count of everything through the slice header, so that position is the first
    // macroblock bit.
    position = writer.GetBitsSinceLastCall();
  }

  template <typename Write>
  std::string Take(Write write) {
    write(mb);
    // The count is read before the copy is padded, so alignment bits never enter the text.
    const int bits = writer.GetBitsSinceLastCall();
    // A copy pads the pending bits into the buffer; the writer overwrites that byte later.
    VideoBitWriter probe = writer;
    probe.AlignToByte();
    std::string text;
    // Bits are numbered from the most significant end: position 13 is byte 1, shifted right by 7 -
    // 5 = 2.
    for (int at = position; at < position + bits; ++at)
      text += (buffer[static_cast<std::size_t>(at / 8)] >> (7 - at % 8)) & 1 ? '1' : '0';
    position += bits;
    return text;
  }

  // Record and blocks come by value, so whatever the writer changes stays inside the call and a
  // test can write the same record again.
  std::string P(MacroblockInfo info, MacroblockBlocks blocks = {}) {
    return Take([&](MacroblockWriter& w) { w.WritePMacroblock(blocks, info, 3); });
  }
  std::string B(MacroblockInfo info, const MacroblockInfo& previous, MacroblockBlocks blocks = {}) {
    return Take([&](MacroblockWriter& w) { w.WriteBMacroblock(blocks, info, previous, 3); });
  }
  std::string Intra(MacroblockBlocks blocks) {
    MacroblockInfo info;
    return Take([&](MacroblockWriter& w) { w.WriteIntraMacroblock(blocks, info); });
  }

  MacroblockWriter mb;

 private:
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(4096);
  VideoBitWriter writer;
  int position = 0;
};

MacroblockInfo Forward(int x, int y, bool skipCandidate = false) {
  MacroblockInfo info;
  info.forward = 1;
  info.vectors[0][0] = x;
  info.vectors[0][1] = y;
  info.skipCandidate = skipCandidate;
  return info;
}

// Each macroblock_escape adds 33 to the address increment that follows it.
const std::string kEscape = "00000001000";

TEST(MacroblockWriter, LongSkipRunsUseAddressEscapes) {
  SliceBits s;
  EXPECT_EQ(s.P(Forward(0, 0)),
            "1"
            "001"
            "1"
            "1");
  // Skipped macroblocks write nothing and only lengthen the run. After 33 of them the increment is
  // 34 = 33 + 1, one escape and the code for 1; after 66 it is 67, two escapes and the same code.
  for (int i = 0; i < 33; ++i) EXPECT_EQ(s.P(Forward(0, 0, true)), "");
  EXPECT_EQ(s.P(Forward(0, 0)), kEscape +
                                    "1"
                                    "001"
                                    "1"
                                    "1");
  for (int i = 0; i < 66; ++i) s.P(Forward(0, 0, true));
  EXPECT_EQ(s.P(Forward(0, 0)), kEscape + kEscape +
                                    "1"
                                    "001"
                                    "1"
                                    "1");
}

// A skipped P macroblock resets the vector predictors: the next vector is coded
// against zero again, after an increment of 2.
TEST(MacroblockWriter, PSkipResetsPredictors) {
  SliceBits s;
  // The code for a difference of 4 followed by its sign. It must appear again after the skip: a
  // decoder resets its predictor there, so a zero difference would give it vector 0 instead of 4.
  const std::string four =
      "000011"
      "0";
  EXPECT_EQ(s.P(Forward(4, 0)),
            "1"
            "001" +
                four + "1");
  EXPECT_EQ(s.P(Forward(0, 0, true)), "");
  EXPECT_EQ(s.P(Forward(4, 0)),
            "011"
            "001" +
                four + "1");
  EXPECT_EQ(s.P(Forward(4, 0)),
            "1"
            "001"
            "1"
            "1");  // same vector: zero difference
}

TEST(MacroblockWriter, SkipCandidatesThatTheSyntaxCannotSkip) {
  SliceBits s;
  EXPECT_EQ(s.P(Forward(2, 0, true)),
            "1"
            "001"
            "001"
            "0"
            "1");  // a vector is not a skip
  // A skipped B macroblock repeats the directions and vectors of the one before it, so an equal
  // record may vanish. Coefficients prevent that, and so does an intra predecessor, which has no
  // motion to repeat.
  MacroblockInfo previous = Forward(2, 0);
  previous.backward = 1;
  MacroblockInfo same = previous;
  same.skipCandidate = 1;
  EXPECT_EQ(s.B(same, previous), "");
  MacroblockInfo coded = same;
  coded.coded = 1;
  coded.codedBlockPattern = 32;
  MacroblockBlocks blocks{};
  blocks.blocks[0].count = 1;
  blocks.blocks[0].pairs[0] = {0, 1};
  EXPECT_EQ(s.B(coded, previous, blocks).substr(0, 5),
            "011"
            "11");  // increment 2, interpolated coded
  MacroblockInfo intraBefore = previous;
  intraBefore.intra = 1;
  EXPECT_NE(s.B(same, intraBefore), "");
}

// A P macroblock with neither motion nor coefficients goes out as a zero vector;
// a B macroblock without a direction predicts forward.
TEST(MacroblockWriter, RecordsWithoutASyntaxOfTheirOwn) {
  SliceBits s;
  MacroblockInfo empty;
  // The flag and the pattern disagree on purpose: the pattern decides, and the macroblock goes out
  // as motion only.
  empty.coded = 1;  // with an empty pattern
  EXPECT_EQ(s.P(empty),
            "1"
            "001"
            "1"
            "1");
  EXPECT_EQ(s.B(MacroblockInfo{}, MacroblockInfo{}),
            "1"
            "0010"
            "1"
            "1");
}

TEST(MacroblockWriter, VectorDifferencesAtTheEdgesOfTheRange) {
  SliceBits s;
  EXPECT_EQ(s.P(Forward(16, 0)),
            "1"
            "001"
            "0000001100"
            "0"
            "1");  // 16f is not wrapped
  // The predictor is the 16 just written, so the difference is -32, a whole range of 32f with f =
  // 1.
  EXPECT_EQ(s.P(Forward(-16, 0)),
            "1"
            "001"
            "1"
            "1");  // -32 wraps to 0
  // A new slice puts the predictors back to 0, so 17 becomes 17 - 32 = -15 and -17 becomes -17 +
  // 32 = 15.
  SliceBits t;
  EXPECT_EQ(t.P(Forward(17, -17)),
            "1"
            "001"
            "0000001101"
            "1"
            "0000001101"
            "0");           // wrap to -15 and 15
  SliceBits wide(2, 2, 3);  // f = 4: motion_code 1 with a 2-bit residual
  // Magnitude 3 gives code (3 - 1) / 4 + 1 = 1 and residual 2, written 10. Magnitude 64 gives code
  // 63 / 4 + 1 = 16 and residual 3, written 11. Each sign stands between its code and residual.
  EXPECT_EQ(wide.P(Forward(3, -64)),
            "1"
            "001"
            "01"
            "0"
            "10"
            "0000001100"
            "1"
            "11");
}

TEST(MacroblockWriter, DcDifferencesOfOne) {
  SliceBits s;
  MacroblockBlocks blocks{};
  // Predictors start at 128 for 8-bit DC, and the four luma blocks share one. The differences are
  // +1, -1, 0, 0 for luma, then -1 for Cb and 0 for Cr, each chroma plane having its own
  // predictor.
  const int dc[6] = {129, 128, 128, 128, 127, 128};
  for (int b = 0; b < 6; ++b) {
    blocks.blocks[b].count = 1;
    blocks.blocks[b].pairs[0] = {0, dc[b]};
  }
  const std::string eob = "10";
  EXPECT_EQ(s.Intra(blocks),
            "1"
            "1"
            "00"
            "1" +
                eob +
                "00"
                "0" +
                eob + "100" + eob + "100" + eob +
                "01"
                "0" +
                eob + "00" + eob);
}

TEST(MacroblockWriter, NonIntraFirstCoefficientAndPatterns) {
  SliceBits s;
  MacroblockInfo info;
  info.coded = 1;
  info.codedBlockPattern = 32;
  MacroblockBlocks blocks{};
  blocks.blocks[0].count = 1;
  // A run of 0 with level 1 has a short form, 1 plus sign, only as the first coefficient of a
  // non-intra block. Later on, 10 would read as end_of_block.
  blocks.blocks[0].pairs[0] = {0, 1};
  EXPECT_EQ(s.P(info, blocks),
            "1"
            "01"
            "1010"
            "10"
            "10");
  blocks.blocks[0].pairs[0] = {0, -1};
  EXPECT_EQ(s.P(info, blocks),
            "1"
            "01"
            "1010"
            "11"
            "10");

  SliceBits chroma422(2, 1);
  // The pattern has eight bits here. The upper six are zero and go out as the code for an empty
  // pattern, then the lower two follow as plain bits.
  info.codedBlockPattern = 0x03;  // only the second chroma pair
  MacroblockBlocks lower{};
  lower.blocks[6].count = lower.blocks[7].count = 1;
  lower.blocks[6].pairs[0] = lower.blocks[7].pairs[0] = {1, 1};
  EXPECT_EQ(chroma422.P(info, lower),
            "1"
            "01"
            "000000001"
            "11"
            "0110"
            "10"
            "0110"
            "10");
}

std::string CoefficientBits(int mpegVersion, RunLevel pair) {
  SliceBits s(mpegVersion);
  MacroblockInfo info;
  info.coded = 1;
  info.codedBlockPattern = 32;
  MacroblockBlocks blocks{};
  blocks.blocks[0].count = 2;
  // A fixed first coefficient makes the tested pair a later one, so it gets its ordinary table
  // code or escape.
  blocks.blocks[0].pairs[0] = {0, 1};
  blocks.blocks[0].pairs[1] = pair;
  const std::string bits = s.P(info, blocks);
  // The 9 bits dropped in front are increment 1, type 2, pattern 4 and first coefficient 2; the
  // other 2 of the 11 are end_of_block.
  return bits.substr(9, bits.size() - 11);  // between the first coefficient and end_of_block
}

TEST(MacroblockWriter, CoefficientEscapes) {
  // MPEG-1 escapes hold a level in 8 bits up to magnitude 127 and in 16 beyond: 200 follows a zero
  // byte, and -255 follows 10000000 as 256 - 255 = 1. MPEG-2 uses 12-bit two's complement, so -300
  // is 4096 - 300 = 3796.
  const struct {
    int version;
    RunLevel pair;
    const char* bits;
  } cases[] = {
      {1,
       {5, 100},
       "000001"
       "000101"
       "01100100"},
      {1,
       {5, -127},
       "000001"
       "000101"
       "10000001"},
      {1,
       {5, 200},
       "000001"
       "000101"
       "00000000"
       "11001000"},
      {1,
       {5, -128},
       "000001"
       "000101"
       "10000000"
       "10000000"},
      {1,
       {5, -255},
       "000001"
       "000101"
       "10000000"
       "00000001"},
      {2,
       {63, -300},
       "000001"
       "111111"
       "111011010100"},
      {2,
       {0, 2047},
       "000001"
       "000000"
       "011111111111"},
      {2,
       {31, 1},
       "0000000000011011"
       "0"},  // the longest table code
      {2,
       {2, -1},
       "0101"
       "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CoefficientBits(c.version, c.pair), c.bits)
        << c.version << " " << c.pair.run << "/" << c.pair.level;
}

TEST(MacroblockWriter, SliceHeader) {
  std::vector<std::uint8_t> buffer(16);
  VideoBitWriter writer;
  writer.Attach(buffer.data(), 16);
  // One stray bit leaves the writer off a byte boundary. The start code must be aligned, so the
  // bit is padded to 0x80 first. Row 4 then gives the code's last byte 4 + 1 = 5.
  writer.PutBits(1, 1);
  MacroblockWriter mb;
  const std::uint8_t fCodes[4] = {1, 1, 1, 1};
  mb.Init(&writer, true, 3, false, fCodes, 1, 2);
  mb.StartSlice(4, 17);
  writer.AlignToByte();
  const std::vector<std::uint8_t> want = {0x80, 0x00, 0x00, 0x01, 0x05, 17 << 3};
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + writer.GetByteCount()),
            want);
}

}  // namespace
}  // namespace venc
