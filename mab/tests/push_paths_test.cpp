/*
 * Pushes pictures, scene text and caption lines into an engine and checks the return codes, the
 * log and the buffer counts. An accepted picture takes a buffer from the video pool and waits on
 * the video connector, where some tests pop it to read its contents; a popped buffer has to be
 * given back to the pool by the test. Pushes here return 0 when accepted, 1 for a null or short
 * buffer, 48 for an unsupported format and 49 for a full ring. The last group calls the caption
 * decoder directly, without an engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mab/engine/mab_captions.h"
#include "mab/tests/engine_test_helpers.h"

namespace {

using mabtest::CaptionLines;
using mabtest::EngineTest;
using PushPaths = EngineTest;

constexpr int32_t kPlanarBytes = 64 * 48 * 3 / 2;

// A pushed format and the bytes of one 64 x 48 picture in it.
struct PushFormat {
  int32_t code;
  int32_t bytes;
};

void PrintTo(const PushFormat& f, std::ostream* out) { *out << f.code; }

const PushFormat kAccepted[] = {{0, kPlanarBytes}, {1, 64 * 48 * 3}, {2, 64 * 48 * 4},
                                {3, 64 * 48 * 3},  {4, 64 * 48 * 4}, {11, 64 * 48 * 2},
                                {15, 64 * 48 * 2}};

class AcceptedFormats : public EngineTest, public testing::WithParamInterface<PushFormat> {};

// Nothing takes the pictures out, so pushes 0 to 24 fill the ring and the other 225 are refused.
// At i = 27 three have been refused (25, 26 and 27), each logged as its own event of one frame. A
// refused push must keep no buffer, or more than 25 would be out at the end.
TEST_P(AcceptedFormats, FullRingRefusesWith49AndEveryBufferReturns) {
  ConfigurePlainVideo(64, 48, GetParam().code);
  ASSERT_EQ(MAB_start(handle_), 0);
  std::vector<uint8_t> frame(GetParam().bytes, 0x80);
  int queued = 0, refused = 0;
  for (int i = 0; i < 250; ++i) {
    int32_t code = MAB_pushVideoFrame(handle_, i * 40, frame.data(), int32_t(frame.size()));
    ASSERT_TRUE(code == 0 || code == 49) << code;
    (code == 0 ? queued : refused) += 1;
    EXPECT_EQ(code, i < 25 ? 0 : 49) << i;
    if (i == 27) {  // before the event log rolls over
      EXPECT_EQ(Count("id=2011, label=Skipped frames, state=2, date="), 3);
      EXPECT_EQ(Count("additional info=1 frames skipped"), 3);
    }
  }
  EXPECT_EQ(queued, 25);
  EXPECT_EQ(refused, 225);
  MAB_BufferPool& pool = engine()->videoPool();
  EXPECT_EQ(pool.allocatedCount() - pool.freeCount(), 25);  // the queued ones only
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
}

TEST_P(AcceptedFormats, AFrameOneByteShortIsRefused) {
  ConfigurePlainVideo(64, 48, GetParam().code);
  ASSERT_EQ(MAB_start(handle_), 0);
  std::vector<uint8_t> frame(GetParam().bytes - 1, 0x80);  // exact heap size for ASan
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 0, frame.data(), int32_t(frame.size())), 1);
  EXPECT_EQ(Count("buffer too small (" + std::to_string(frame.size()) + " bytes for 64x48)"), 1);
  frame.resize(GetParam().bytes + 7, 0x80);
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 0, frame.data(), int32_t(frame.size())), 0);
  // The accepted frame is still queued, so a free buffer here would be a second one left over from
  // the refused push.
  EXPECT_EQ(engine()->videoPool().freeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, AcceptedFormats, testing::ValuesIn(kAccepted),
                         [](const auto& info) {
                           return "Format" + std::to_string(info.param.code);
                         });

// Pops the one queued picture's luma rows.
std::vector<uint8_t> QueuedLuma(MAB_Engine* engine, int32_t width, int32_t height) {
  MAB_MediaBuffer* buffer = engine->videoConnector()->pop();
  if (!buffer) return {};
  // Copied out before the release, since the pool may then hand the same buffer to another user.
  // The rows are read as packed, with the luma plane first.
  std::vector<uint8_t> luma(buffer->data(), buffer->data() + width * height);
  engine->videoPool().releaseBuffer(buffer);
  return luma;
}

TEST_F(PushPaths, BottomUpRgbIsReadFromItsLastRow) {
  for (int32_t format : {1, 3}) {
    ConfigurePlainVideo(64, 48, format);
    ASSERT_EQ(MAB_start(handle_), 0);
    std::vector<uint8_t> frame(64 * 48 * 3, 0);
    std::fill(frame.begin(), frame.begin() + 64 * 3, 255);  // the first stored row is white
    ASSERT_EQ(MAB_pushVideoFrame(handle_, 0, frame.data(), int32_t(frame.size())), 0);
    std::vector<uint8_t> luma = QueuedLuma(engine(), 64, 48);
    ASSERT_EQ(luma.size(), 64u * 48);
    // Format 1 is stored top down, so the white first row stays row 0. Format 3 is stored bottom
    // up, so it becomes row 47, at offset 47 * 64 = 3008. White and black come out as 235 and 16,
    // the limits of video-range luma.
    const size_t white = format == 1 ? 0 : 47 * 64, black = format == 1 ? 47 * 64 : 0;
    EXPECT_EQ(luma[white], 235) << format;
    EXPECT_EQ(luma[black], 16) << format;
    ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  }
}

TEST_F(PushPaths, CaptionsTravelWithUyvyFrames) {
  // Has to come first: it replaces the engine, and settings made on the old one would not carry
  // over.
  RecreateWithConfig("useVBI=true\n");
  ConfigurePlainVideo(720, 48, 15);
  ASSERT_EQ(MAB_start(handle_), 0);
  std::vector<uint8_t> frame(720 * 48 * 2, 0x80);
  std::vector<uint8_t> line21 = CaptionLines(720, 2, 1, 0x14, 0x2c);
  std::vector<uint8_t> line284 = CaptionLines(720, 2, 0, 0x94, 0x20);
  MAB_CaptionLines lines{{{line21.data(), int32_t(line21.size()), 2, 20},
                          {line284.data(), int32_t(line284.size()), 2, 284}}};
  ASSERT_EQ(engine()->newVideoFrame(0, frame.data(), int32_t(frame.size()), &lines, 5, 6, 1, 0), 0);
  MAB_MediaBuffer* buffer = engine()->videoConnector()->pop();
  ASSERT_NE(buffer, nullptr);
  ASSERT_NE(buffer->vbiData(), nullptr);
  const uint8_t expected[4] = {0x14, 0x2c, 0x94, 0x20};
  EXPECT_EQ(std::memcmp(buffer->vbiData()->bytes, expected, 4), 0);
  EXPECT_EQ(buffer->timeCodeSeconds(), 5);
  EXPECT_EQ(buffer->timeCodeFrames(), 6);
  // The caption data goes back to its own pool and the pointer is cleared, so the video buffer
  // does not return with a pointer to released data.
  engine()->vbiPool().release(buffer->vbiData());
  buffer->setVbiData(nullptr);
  engine()->videoPool().releaseBuffer(buffer);
}

TEST_F(PushPaths, FrameSizeIsChecked) {
  ConfigurePlainVideo();
  ASSERT_EQ(MAB_start(handle_), 0);
  std::vector<uint8_t> shortFrame(kPlanarBytes - 1, 1);  // exact heap size, so ASan sees over-reads
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 0, shortFrame.data(), int32_t(shortFrame.size())), 1);
  EXPECT_EQ(Count("buffer too small (4607 bytes for 64x48)"), 1);
  std::vector<uint8_t> longFrame(kPlanarBytes + 100, 2);
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 40, longFrame.data(), int32_t(longFrame.size())), 0);
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 80, nullptr, kPlanarBytes), 1);
  EXPECT_EQ(Count("buffer is null"), 1);
  MAB_BufferPool& pool = engine()->videoPool();
  EXPECT_EQ(pool.allocatedCount() - pool.freeCount(), 1);
  MAB_MediaBuffer* queued = engine()->videoConnector()->pop();
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->size(), uint32_t(kPlanarBytes));
  // The push gave 40 ms and the buffer counts in units of 100 ns: 40 * 10000 = 400000. A picture
  // pushed this way has no time code, shown as -1.
  EXPECT_EQ(queued->timeStamp(), 400000);
  EXPECT_EQ(queued->timeCodeSeconds(), -1);
  pool.releaseBuffer(queued);
}

class UnsupportedFormats : public EngineTest, public testing::WithParamInterface<int32_t> {};

TEST_P(UnsupportedFormats, AreRefusedWith48) {
  ConfigurePlainVideo(64, 48, GetParam());
  ASSERT_EQ(MAB_start(handle_), 0);
  // Four bytes a pixel is as much as the largest accepted format needs, so the refusal cannot be
  // for size. It must also come before a buffer is allocated.
  std::vector<uint8_t> frame(64 * 48 * 4, 0);
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 0, frame.data(), int32_t(frame.size())), 48);
  EXPECT_EQ(Count("video format not supported : " + std::to_string(GetParam())), 1);
  EXPECT_EQ(engine()->videoPool().allocatedCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, UnsupportedFormats, testing::Values(5, 6, 7, 8, 9, 12),
                         [](const auto& info) { return "Format" + std::to_string(info.param); });

TEST_F(PushPaths, SceneTextBeforeTheStartKeepsOnlyTheLast) {
  EXPECT_EQ(MAB_pushBifsCommands(handle_, 1, "first", 5), 0);
  EXPECT_EQ(MAB_pushBifsCommands(handle_, 2, "second", 6), 0);
  MAB_BufferPool& pool = engine()->bifsPool();
  EXPECT_EQ(pool.allocatedCount(), 1);  // the first went back and was taken again
  EXPECT_EQ(pool.freeCount(), 0);
}

struct CaptionCase {
  const char* name;
  int32_t width;
  int32_t lines;
  int32_t firstLine;
  int32_t byteCut;  // bytes taken off the set's count
  int32_t captionLine;
  bool decoded;
};

void PrintTo(const CaptionCase& c, std::ostream* out) { *out << c.name; }

class Captions : public testing::TestWithParam<CaptionCase> {};

TEST_P(Captions, ReadOnlyInsideTheSetAndTheRow) {
  const CaptionCase& c = GetParam();
  int32_t row = c.captionLine - c.firstLine;
  // For a line outside the set the caption is drawn in row 0, so a decoder that skipped the range
  // check would have something to find. On failure the pair must keep its 0x80 bytes.
  std::vector<uint8_t> data =
      CaptionLines(c.width, c.lines, row >= 0 && row < c.lines ? row : 0, 0x94, 0x2c);
  data.resize(data.size() - c.byteCut);  // exact size, so ASan sees over-reads
  MAB_CaptionLines::Set set{data.data(), int32_t(data.size()), c.lines, c.firstLine};
  uint8_t pair[2] = {0x80, 0x80};
  EXPECT_EQ(MAB_DecodeCaptionLine(set, c.captionLine, c.width, pair), c.decoded);
  EXPECT_EQ(pair[0], c.decoded ? 0x94 : 0x80);
  EXPECT_EQ(pair[1], c.decoded ? 0x2c : 0x80);
}

// Decoding needs a row of at least 692 pixels and a set of more than one line. In the last case
// the cut is 1440 - 1382 - 1 = 57 bytes, which leaves row 1 with 1383 bytes, one fewer than the
// 1384 that 692 pixels of two bytes take.
INSTANTIATE_TEST_SUITE_P(Engine, Captions,
                         testing::Values(CaptionCase{"Line21", 720, 4, 20, 0, 21, true},
                                         CaptionCase{"Line284", 720, 3, 283, 0, 284, true},
                                         CaptionCase{"Width692", 692, 2, 21, 0, 22, true},
                                         CaptionCase{"Width691", 691, 2, 21, 0, 21, false},
                                         CaptionCase{"OneLine", 720, 1, 21, 0, 21, false},
                                         CaptionCase{"LineOutsideRange", 720, 2, 22, 0, 21, false},
                                         CaptionCase{"SetOneByteShort", 720, 2, 20,
                                                     720 * 2 - 2 * 691 - 1, 21, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
