// Video headers made by hand: resumable sequence headers, matrices, MPEG-2 extensions,
// parse levels, the probe, the sequence end, and which pictures open the output.
#include <gtest/gtest.h>

#include <vector>

#include "kalemspl/parser/internal/video_es_parser.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"

namespace kalem::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes StartCode(uint8_t code) { return {0x00, 0x00, 0x01, code}; }

// Without matrices this writes 96 bits, 12 bytes with the start code, and each matrix adds 64
// bytes. The intra flag is the last bit but one of its byte, so the intra matrix starts one bit
// before a byte boundary and each of its values straddles two bytes.
Bytes SequenceHeader(int width, bool intra = false, bool nonIntra = false) {
  BitWriter bits;
  bits.Bytes({0, 0, 1, 0xB3}).Put(width, 12).Put(144, 12).Put(1, 4).Put(3, 4);
  bits.Put(0x3FFFF, 18).Put(1, 1).Put(112, 10).Put(0, 1).Put(intra, 1);
  for (int i = 0; intra && i < 64; ++i) bits.Put(8 + i, 8);
  bits.Put(nonIntra, 1);
  // The flag just written fills the bit left over in its byte, so these values are byte aligned
  // whether or not an intra matrix came before them.
  for (int i = 0; nonIntra && i < 64; ++i) bits.Put(16 + i, 8);
  return bits.Take();
}

// The fields add up to 80 bits, ten bytes with the start code. The width extension holds the two
// bits above the header's 12-bit width, so a value of 1 adds 4096.
Bytes SequenceExtension(int widthExtension, int bitRateExtension) {
  BitWriter bits;
  bits.Bytes({0, 0, 1, 0xB5}).Put(1, 4).Put(0x48, 8).Put(0, 1).Put(1, 2);
  bits.Put(widthExtension, 2).Put(0, 2).Put(bitRateExtension, 12).Put(1, 1);
  bits.Put(0, 8).Put(0, 1).Put(0, 2).Put(0, 5);
  return bits.Take();
}

// Structure 3 is a frame picture and 1 a single field. The progressive flag near the end is
// written as 0, so a frame picture made here is interlaced.
Bytes PictureCoding(int structure, int repeatFirstField) {
  BitWriter bits;
  bits.Bytes({0, 0, 1, 0xB5}).Put(8, 4).Put(0xFFFF, 16).Put(0, 2).Put(structure, 2);
  bits.Put(1, 1).Put(0, 5).Put(repeatFirstField, 1).Put(0, 1).Put(0, 1).Put(0, 1);
  return bits.Take();
}

// The extension does not say how many offsets it holds; a reader has to know that from the picture
// coding extension before it. An offset takes 34 bits, a marker bit following each 16-bit value,
// and the index in the low bits tells one offset from the next.
Bytes PictureDisplay(int offsets) {
  BitWriter bits;
  bits.Bytes({0, 0, 1, 0xB5}).Put(7, 4);
  for (int i = 0; i < offsets; ++i)
    bits.Put(0x1000 + i, 16).Put(1, 1).Put(0xFF00 + i, 16).Put(1, 1);
  return bits.Take();
}

// A picture header ends inside a byte: 61 bits for type 1, 65 for type 2 and 69 for type 3, which
// take 8, 9 and 9 bytes. The unit positions expected in OutputOpensAtAnIntraPicture rest on these
// sizes.
Bytes Picture(int temporalReference, int type) {
  BitWriter bits;
  bits.Bytes({0, 0, 1, 0x00}).Put(temporalReference, 10).Put(type, 3).Put(0xFFFF, 16);
  if (type >= 2) bits.Put(0, 1).Put(2, 3);
  if (type == 3) bits.Put(0, 1).Put(3, 3);
  return bits.Take();
}

// The time code is 1:02:03 and picture 4, a different value in each field, so that a field read
// from the wrong bits shows up.
Bytes GroupOfPictures() {
  BitWriter bits;
  bits.Bytes({0, 0, 1, 0xB8}).Put(0, 1).Put(1, 5).Put(2, 6).Put(1, 1).Put(3, 6).Put(4, 6);
  bits.Put(1, 1).Put(0, 1);
  return bits.Take();
}

// Ten bytes whose body has no zero byte, so no start code can be found inside it.
Bytes Slice() { return {0, 0, 1, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}; }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each call makes a new parser, so no state passes from one run to the next. The default piece is
// larger than any stream built here, which then arrives whole; a small piece cuts headers apart.
ParseRun ParseVideo(const Bytes& stream, size_t piece = 16384, int32_t level = 255) {
  Ref<VideoEsParser> parser = MakeRef<VideoEsParser>(0, 0);
  parser->SetParseLevel(level);
  return RunParser(*parser, stream, piece);
}

// Keeps the order of the run. Callers that take the first block with at(0) get an exception, not a
// read past the end, when the block is absent.
std::vector<SeenBlock> BlocksOf(const ParseRun& run, uint32_t id) {
  std::vector<SeenBlock> blocks;
  for (const SeenBlock& block : run.blocks)
    if (block.id == id) blocks.push_back(block);
  return blocks;
}

TEST(VideoEsParser, SequenceHeaderCutAtAnyByteIsReadOnce) {
  const Bytes header = SequenceHeader(176);
  const Bytes stream = Join({header, Picture(0, 1), Slice()});
  // Pieces of 1 to 12 bytes put a cut after every byte of the header, the last size ending exactly
  // where the header does.
  for (size_t piece = 1; piece <= header.size(); ++piece) {
    const auto headers = BlocksOf(ParseVideo(stream, piece), kSequenceHeaderId);
    ASSERT_EQ(headers.size(), 1u) << "pieces of " << piece;
    const auto f = headers[0].As<SequenceHeaderInfo>();
    EXPECT_EQ(f.horizontal_size_value, 176u);
    EXPECT_EQ(f.vertical_size, 144u);
    EXPECT_EQ(f.bit_rate_value, 0x3FFFFu);
    EXPECT_EQ(f.vbv_buffer_size_value, 112u);
    EXPECT_EQ(f.raw_length, 12u);
    // The raw copy holds the start code too, so it equals the whole header as written.
    EXPECT_EQ(Bytes(f.raw, f.raw + 12), header);
  }
}

TEST(VideoEsParser, QuantiserMatricesSetTheRawLength) {
  struct Case {
    bool intra, nonIntra;
    // 12 bytes plus 64 for each matrix: 12 + 64 + 64 = 140 with both, 76 with either one.
    uint32_t rawLength;
  } const cases[] = {{true, true, 140}, {false, true, 76}, {true, false, 76}, {false, false, 12}};
  for (const Case& c : cases) {
    const ParseRun run =
        ParseVideo(Join({SequenceHeader(176, c.intra, c.nonIntra), Picture(0, 1)}), 5);
    const auto f = BlocksOf(run, kSequenceHeaderId).at(0).As<SequenceHeaderInfo>();
    EXPECT_EQ(f.raw_length, c.rawLength);
    EXPECT_EQ(f.load_intra_quantiser_matrix, c.intra ? 1u : 0u);
    EXPECT_EQ(f.load_non_intra_quantiser_matrix, c.nonIntra ? 1u : 0u);
    if (c.intra) {
      // The last value, 8 + 63 = 71, is right only if all 64 were read at the one-bit shift.
      EXPECT_EQ(f.intra_quantiser_matrix[63], 8u + 63);
    }
    if (c.nonIntra) {
      EXPECT_EQ(f.non_intra_quantiser_matrix[5], 16u + 5);
    }
    // The picture behind the header is found only if the parser leaves the matrices at the right
    // byte.
    EXPECT_EQ(BlocksOf(run, kPictureHeaderId).size(), 1u);
  }
}

TEST(VideoEsParser, SequenceExtensionFieldsAndRawCopy) {
  const ParseRun run =
      ParseVideo(Join({SequenceHeader(0x100), SequenceExtension(1, 0xFFF), Picture(0, 1)}));
  const auto sequence = BlocksOf(run, kSequenceHeaderId).at(0).As<SequenceHeaderInfo>();
  EXPECT_EQ(sequence.horizontal_size_value, 0x100u);
  const auto extension = BlocksOf(run, kSequenceExtensionId).at(0).As<SequenceExtensionInfo>();
  // All twelve bits are set, so a field cut short would give a smaller number.
  EXPECT_EQ(extension.bit_rate_extension, 4095u);
  EXPECT_EQ(extension.chroma_format, 1u);
  EXPECT_EQ(extension.raw_length, 10u);
}

// Holds on to the parser's own sequence header block, which the extension updates.
class SequenceWatcher final : public StreamDetector {
 public:
  SequenceWatcher() : StreamDetector(0, 0) {
    handlers_.Set(kSequenceHeaderId, &SequenceWatcher::Keep);
  }
  // Points into the parser's block, so it may be read only while the parser lives. It stays null
  // until a sequence header comes.
  const ParserInfoBlock* sequence = nullptr;

 private:
  uint32_t Keep(ParserInfoBlock& block) {
    sequence = &block;
    return kParseOk;
  }
};

TEST(VideoEsParser, FullSizesIncludeTheSizeExtension) {
  Ref<VideoEsParser> parser = MakeRef<VideoEsParser>(0, 0);
  Ref<SequenceWatcher> watcher = MakeRef<SequenceWatcher>();
  const Bytes stream = Join({SequenceHeader(0x100), SequenceExtension(1, 0), Picture(0, 1)});
  parser->SetStreamPosition(0);
  // The watcher has to be attached before Parse, or Keep would miss the header.
  parser->SetSecondParser(watcher.get());
  int32_t consumed = 0;
  ASSERT_EQ(parser->Parse(stream.data(), static_cast<int32_t>(stream.size()), -1, &consumed),
            kParseOk);
  ASSERT_NE(watcher->sequence, nullptr);
  const auto& f = watcher->sequence->As<SequenceHeaderInfo>();
  EXPECT_EQ(f.horizontal_size_value, 0x100u);
  // Keep ran before the extension was read, so the sum is checked after Parse returns: 0x100 + 1 *
  // 4096 = 4352. The 12-bit value from the header stays as it was.
  EXPECT_EQ(f.horizontal_size, 0x100u + 4096);
  EXPECT_EQ(f.vertical_size, 144u);
}

TEST(VideoEsParser, PictureDisplayOffsetsFollowThePictureCodingExtension) {
  // Three pictures: one without a coding extension, one frame picture and one field picture. Their
  // display extensions must give 0, 2 and 1 offsets, so the third must not use the count of the
  // second.
  const Bytes stream =
      Join({SequenceHeader(176), SequenceExtension(0, 0), Picture(0, 1), PictureDisplay(0), Slice(),
            Picture(1, 2), PictureCoding(3, 0), PictureDisplay(2), Slice(), Picture(2, 2),
            PictureCoding(1, 0), PictureDisplay(1), Slice()});
  for (size_t piece : {size_t{1}, size_t{3}, size_t{16384}}) {
    const auto displays = BlocksOf(ParseVideo(stream, piece), kPictureDisplayExtensionId);
    ASSERT_EQ(displays.size(), 3u);
    EXPECT_EQ(displays[0].As<PictureDisplayExtensionInfo>().offset_count, 0u);
    const auto two = displays[1].As<PictureDisplayExtensionInfo>();
    EXPECT_EQ(two.offset_count, 2u);  // interlaced frame picture without a repeated field
    EXPECT_EQ(two.frame_centre_horizontal_offset[1], 0x1001u);
    EXPECT_EQ(two.frame_centre_vertical_offset[1], 0xFF01u);
    const auto one = displays[2].As<PictureDisplayExtensionInfo>();
    EXPECT_EQ(one.offset_count, 1u);  // a field picture
    EXPECT_EQ(one.frame_centre_vertical_offset[0], 0xFF00u);
  }
}

// The sequence and picture coding extensions time the pictures: they are read at the
// header level, the others only at the extension level.
TEST(VideoEsParser, ExtensionsNeedTheHigherParseLevel) {
  const Bytes stream = Join({SequenceHeader(176), SequenceExtension(0, 0), GroupOfPictures(),
                             Picture(0, 1), PictureCoding(3, 0), PictureDisplay(2), Slice()});
  const ParseRun low = ParseVideo(stream, 16384, VideoEsParser::kHeaderLevel);
  // The sequence header, its extension, the group, the picture and the picture coding extension.
  // The higher level adds the display extension as the sixth; the slice gives no block at either
  // level.
  EXPECT_EQ(low.blocks.size(), 5u);
  EXPECT_EQ(BlocksOf(low, kSequenceExtensionId).size(), 1u);
  EXPECT_EQ(BlocksOf(low, kPictureCodingExtensionId).size(), 1u);
  EXPECT_TRUE(BlocksOf(low, kPictureDisplayExtensionId).empty());
  const ParseRun high = ParseVideo(stream, 16384, VideoEsParser::kExtensionLevel);
  EXPECT_EQ(high.blocks.size(), 6u);
  const auto group = BlocksOf(high, kGroupOfPicturesId).at(0).As<GroupOfPicturesInfo>();
  EXPECT_EQ(group.time_code_hours, 1u);
  EXPECT_EQ(group.time_code_minutes, 2u);
  EXPECT_EQ(group.time_code_seconds, 3u);
  EXPECT_EQ(group.time_code_pictures, 4u);
  EXPECT_EQ(group.closed_gop, 1u);
  EXPECT_TRUE(ParseVideo(stream, 16384, 7).blocks.empty());
}

TEST(VideoEsParser, ProbeNeedsASequenceHeaderBeforeAPictureOrExtension) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t result, type;
  } const cases[] = {
      {"mpeg1", Join({SequenceHeader(176), GroupOfPictures(), Picture(0, 1)}), kParseOk, 4},
      {"mpeg2", Join({SequenceHeader(176), SequenceExtension(0, 0)}), kParseOk, 9},
      {"picture only", Join({Picture(0, 1), Slice()}), kParseFailed, 0},
      {"empty", {}, kParseFailed, 0},
  };
  for (const Case& c : cases) {
    Ref<VideoEsParser> parser = MakeRef<VideoEsParser>(0, 0);
    // The odd starting value shows that Probe writes the type on failure too, where 0 is expected.
    uint32_t type = 99;
    EXPECT_EQ(parser->Probe(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &type), c.result)
        << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

// A sequence end followed by more data (streams joined) ends nothing: the next
// sequence's pictures are read, and the units cover every byte.
TEST(VideoEsParser, SequenceEndWithDataAfterItReadsOn) {
  const Bytes first = Join({SequenceHeader(176), Picture(0, 1), Slice(), StartCode(0xB7)});
  const Bytes stream = Join({first, SequenceHeader(176), Picture(0, 1), Slice()});
  const ParseRun run = ParseVideo(stream);
  const auto ends = BlocksOf(run, kSequenceEndId);
  ASSERT_EQ(ends.size(), 1u);
  // The first part is 12 + 8 + 10 + 4 = 34 bytes, so the end code stands at 30.
  EXPECT_EQ(ends[0].position, static_cast<int64_t>(first.size() - 4));
  EXPECT_EQ(BlocksOf(run, kSequenceHeaderId).size(), 2u);
  EXPECT_EQ(BlocksOf(run, kPictureHeaderId).size(), 2u);
  ASSERT_FALSE(run.units.empty());
  EXPECT_EQ(run.units.back().position + run.units.back().length,
            static_cast<int64_t>(stream.size()));
}

// Pictures before the first sequence header or intra picture are not output; once
// the window is open only pictures start units.
TEST(VideoEsParser, OutputOpensAtAnIntraPicture) {
  // The intra picture comes before any sequence header here, so it opens the output by itself.
  const Bytes stream = Join({Picture(3, 2), Slice(), Picture(1, 3), Slice(), Picture(5, 1), Slice(),
                             GroupOfPictures(), SequenceHeader(176), Picture(6, 3), Slice()});
  const ParseRun run = ParseVideo(stream);
  ASSERT_EQ(run.units.size(), 2u);
  // Two pictures of 9 bytes and two slices of 10 come before the intra picture: 9 + 10 + 9 + 10 =
  // 38.
  EXPECT_EQ(run.units[0].position, 38);
  EXPECT_EQ(run.units[0].kind, kPictureHeaderId);
  // The last unit starts at the final picture, 9 bytes with a slice of 10 after it, and not at the
  // group or sequence header before it.
  EXPECT_EQ(run.units[1].position, static_cast<int64_t>(stream.size()) - 19);
}

}  // namespace
}  // namespace kalem::test
