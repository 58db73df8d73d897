// The start-code scanner and the Parse loop of the parser base.
#include <gtest/gtest.h>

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
