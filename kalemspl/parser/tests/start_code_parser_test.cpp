// The start-code scanner and the Parse loop of the parser base.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kalemspl/parser/start_code_parser.h"

namespace kalem {
namespace {

// Notes every start code with the position the base gives for it.
class CodeRecorder final : public StartCodeParser {
 public:
  struct Found {
    int code;
    int64_t position;
    bool operator==(const Found&) const = default;
  };

  explicit CodeRecorder(bool every = true) : StartCodeParser(0, 0) {
    for (int code = 0; code < 256; ++code)
      if (every || code == 0xB3) SetHandler(code, &CodeRecorder::Note);
    SetStreamPosition(0);
  }
  uint32_t Feed(const std::vector<uint8_t>& bytes, int32_t limit = -1) {
    consumed = 0;
    return Parse(bytes.data(), static_cast<int32_t>(bytes.size()), limit, &consumed);
  }

  std::vector<Found> found;
  int32_t consumed = 0;

 private:
  uint32_t Note(ParserInfoBlock** block, const uint8_t*, int32_t, int32_t* used) {
    *block = nullptr;
    *used = 0;
    found.push_back({currentCode_, GetStartCodePosition()});
    currentCode_ = -1;
    return kParseOk;
  }
};

void PrintTo(const CodeRecorder::Found& f, std::ostream* os) {
  *os << "code " << f.code << " at " << f.position;
}

// A code split after any of its bytes is found, at the position of its first byte in
// the earlier buffer; a run of zeros is one prefix, placed three bytes before the code.
TEST(StartCodeParser, FindsStartCodesSplitAtAnyByte) {
  const std::vector<uint8_t> stream = {0x55, 0x00, 0x00, 0x01, 0xB3, 0x66, 0x00, 0x00,
                                       0x00, 0x00, 0x01, 0xB8, 0x77, 0x00, 0x00, 0x02};
  const std::vector<CodeRecorder::Found> expected = {{0xB3, 1}, {0xB8, 8}};
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    CodeRecorder parser;
    EXPECT_EQ(parser.Feed({stream.begin(), stream.begin() + static_cast<long>(cut)}), kParseOk);
    EXPECT_EQ(parser.Feed({stream.begin() + static_cast<long>(cut), stream.end()}), kParseOk);
    EXPECT_EQ(parser.found, expected) << "cut after " << cut << " bytes";
  }
}

// Zero-heavy data with prefixes at every alignment, runs of zeros and lone zeros,
// given in pieces of every size from 1 to 40 bytes, as transport packet payloads and
// whole: the codes found are those of a plain byte-by-byte search of the stream.
TEST(StartCodeParser, FindsTheSameCodesWhereverTheDataIsCut) {
  std::vector<uint8_t> stream(700);
  uint32_t seed = 12345;
  for (uint8_t& byte : stream) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t pick = (seed >> 16) % 10;
    byte = pick < 5 ? 0x00 : pick < 7 ? 0x01 : static_cast<uint8_t>(0xB0 + pick);
  }
  std::vector<CodeRecorder::Found> expected;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    expected.push_back({stream[i + 3], static_cast<int64_t>(i)});
    i += 3;
  }
  ASSERT_GT(expected.size(), 20u);
  std::vector<size_t> pieces = {184, stream.size()};
  for (size_t piece = 1; piece <= 40; ++piece) pieces.push_back(piece);
  for (size_t piece : pieces) {
    CodeRecorder parser;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const auto from = stream.begin() + static_cast<long>(at);
      ASSERT_EQ(parser.Feed({from, from + static_cast<long>(std::min(piece, stream.size() - at))}),
                kParseOk);
    }
    EXPECT_EQ(parser.found, expected) << "pieces of " << piece << " bytes";
  }
}

TEST(StartCodeParser, RefusesDataUntilItsPositionIsSet) {
  CodeRecorder parser;
  parser.ResetForSeek();
  EXPECT_EQ(parser.Feed({0, 0, 1, 0xB3}), kParseNoPosition);
  EXPECT_EQ(parser.consumed, 0);
  parser.SetStreamPosition(1000);
  EXPECT_EQ(parser.Feed({0, 0, 1, 0xB3}), kParseOk);
  ASSERT_EQ(parser.found.size(), 1u);
  EXPECT_EQ(parser.found[0].position, 1000);
  EXPECT_EQ(parser.StreamPosition(), 1004);
}

TEST(StartCodeParser, LimitBoundsTheBytesHandled) {
  CodeRecorder parser;
  EXPECT_EQ(parser.Feed({0, 0, 1, 0xB3, 0, 0, 1, 0xB5}, 5), kParseOk);
  EXPECT_EQ(parser.consumed, 5);
  EXPECT_EQ(parser.found.size(), 1u);
  EXPECT_EQ(parser.Feed({0, 0, 1, 0xB5}, -1), kParseOk);
  EXPECT_EQ(parser.consumed, 4);
}

TEST(StartCodeParser, CodesWithoutHandlerAreSkipped) {
  CodeRecorder parser(false);
  EXPECT_EQ(parser.Feed({0, 0, 1, 0xB2, 0x10, 0, 0, 1, 0xB3, 0, 0, 1, 0x01}), kParseOk);
  EXPECT_EQ(parser.found, (std::vector<CodeRecorder::Found>{{0xB3, 5}}));
}

TEST(StartCodeParser, DisabledOrStoppedParserConsumesEverythingUnseen) {
  CodeRecorder parser;
  parser.SetEnabled(false);
  EXPECT_EQ(parser.Feed({0, 0, 1, 0xB3, 7}), kParseOk);
  EXPECT_EQ(parser.consumed, 5);
  parser.SetEnabled(true);
  parser.EndOfData();
  parser.EndOfData();
  EXPECT_TRUE(parser.IsStopped());
  EXPECT_EQ(parser.Feed({0, 0, 1, 0xB3}), kParseOk);
  EXPECT_EQ(parser.consumed, 4);
  EXPECT_TRUE(parser.found.empty());
  parser.Reset();
  EXPECT_EQ(parser.Feed({0, 0, 1, 0xB3}), kParseOk);
  EXPECT_EQ(parser.found.size(), 1u);
}

}  // namespace
}  // namespace kalem
