// Audio frame headers made by hand: MPEG audio layers and rates, ADTS, AC-3 bit
// stream information, the probe, and the bit reader the header parsers share.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "kalemspl/parser/internal/audio_es_parser.h"
#include "kalemspl/parser/read_stream_bits.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"

namespace kalem::test {
namespace {

struct BitsCase {
  const char* name;
  uint8_t bytes[2];
  int32_t bitsLeft, n;
  uint8_t value;
  int32_t bitsLeftAfter, consumed;
};

TEST(ReadStreamBits, ReadsAcrossByteBoundaries) {
  const BitsCase cases[] = {
      {"straddling", {0xA5, 0xF0}, 3, 5, 23, 6, 1},
      {"whole byte", {0xA5, 0xF0}, 8, 8, 0xA5, 8, 1},
      {"top bits", {0xA5, 0xF0}, 8, 3, 5, 5, 0},
      {"last bits", {0xA5, 0xF0}, 2, 2, 1, 8, 1},
  };
  for (const BitsCase& c : cases) {
    const uint8_t* cursor = c.bytes;
    int32_t consumed = 0, bitsLeft = c.bitsLeft;
    EXPECT_EQ(ReadStreamBits(&cursor, &consumed, &bitsLeft, c.n), c.value) << c.name;
    EXPECT_EQ(bitsLeft, c.bitsLeftAfter) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
    EXPECT_EQ(cursor, c.bytes + c.consumed) << c.name;
  }
}

// Three frames of one header, each padded with zeros to its whole length.
std::vector<uint8_t> Frames(const std::vector<uint8_t>& header, size_t frameBytes) {
  std::vector<uint8_t> frame = header;
  frame.resize(frameBytes);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 3; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  return stream;
}

ParseRun ParseAudio(const std::vector<uint8_t>& stream, size_t piece = 16384) {
  Ref<AudioEsParser> parser = MakeRef<AudioEsParser>(0, 0);
  uint32_t type = 0;
  EXPECT_EQ(parser->Probe(stream.data(), static_cast<int32_t>(stream.size()), &type), kParseOk);
  return RunParser(*parser, stream, piece);
}

struct MpegCase {
  const char* name;
  int id, layerBits, rateIndex, frequencyIndex, padding;
  uint32_t layerIndex, samples, frequency, bitRate, frameSize, paddingBit;
  size_t frameBytes;
};

void PrintTo(const MpegCase& c, std::ostream* os) { *os << c.name; }

class MpegAudioFrames : public testing::TestWithParam<MpegCase> {};

TEST_P(MpegAudioFrames, HeaderFieldsAndWholeFrames) {
  const MpegCase& c = GetParam();
  BitWriter header;
  header.Put(0xFFF, 12).Put(c.id, 1).Put(c.layerBits, 2).Put(1, 1);
  header.Put(c.rateIndex, 4).Put(c.frequencyIndex, 2).Put(c.padding, 1).Put(0, 1);
  header.Put(1, 2).Put(2, 2).Put(1, 1).Put(0, 1).Put(0, 2);
  const ParseRun run = ParseAudio(Frames(header.Take(), c.frameBytes));
  ASSERT_EQ(run.units.size(), 3u);
  for (const SeenUnit& unit : run.units) EXPECT_EQ(unit.length, static_cast<int32_t>(c.frameBytes));
  const auto f = run.blocks.at(0).As<MpegAudioFrameInfo>();
  EXPECT_EQ(f.layer_index, c.layerIndex);
  EXPECT_EQ(f.samples_per_frame, c.samples);
  EXPECT_EQ(f.sampling_frequency, c.frequency);
  EXPECT_EQ(f.bit_rate, c.bitRate);
  EXPECT_EQ(f.frame_size, c.frameSize);
  EXPECT_EQ(f.padding_bit, c.paddingBit);
  EXPECT_EQ(f.mode, 1u);
  EXPECT_EQ(f.mode_extension, c.layerIndex < 2 ? 12u : 2u);
  EXPECT_EQ(f.copyright, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, MpegAudioFrames,
    testing::Values(
        MpegCase{"layer2_48k_192k", 1, 2, 10, 1, 0, 1, 1152, 48000, 192000, 576, 0, 576},
        MpegCase{"layer2_44k_128k_padded", 1, 2, 8, 0, 1, 1, 1152, 44100, 128000, 417, 1, 418},
        MpegCase{"layer3_lsf_24k_64k", 0, 1, 8, 1, 0, 2, 576, 24000, 64000, 192, 0, 192},
        MpegCase{"layer3_lsf_22k_padded", 0, 1, 8, 0, 1, 2, 576, 22050, 64000, 208, 0, 209},
        MpegCase{"layer1_32k_64k", 1, 3, 2, 2, 0, 0, 384, 32000, 64000, 96, 0, 96}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<uint8_t> AdtsHeader(int protectionAbsent, int channels, int frameLength) {
  BitWriter header;
  header.Put(0xFFF, 12).Put(0, 1).Put(0, 2).Put(protectionAbsent, 1);
  header.Put(1, 2).Put(3, 4).Put(0, 1).Put(channels, 3).Put(1, 1).Put(0, 1);
  header.Put(0, 2).Put(frameLength, 13).Put(0x7FF, 11).Put(0, 2);
  return header.Take();
}

TEST(AdtsFrames, ChannelsModeAndPayloadSize) {
  struct Case {
    int protectionAbsent, channels;
    uint32_t configuration, mode, frameSize;
  } const cases[] = {{1, 7, 8, 0, 193}, {1, 0, 0, 3, 193}, {0, 2, 2, 0, 191}};
  for (const Case& c : cases) {
    const ParseRun run = ParseAudio(Frames(AdtsHeader(c.protectionAbsent, c.channels, 200), 200));
    ASSERT_EQ(run.units.size(), 3u);
    EXPECT_EQ(run.units[1].position, 200);
    const auto f = run.blocks.at(0).As<MpegAudioFrameInfo>();
    EXPECT_EQ(f.layer_index, 3u);
    EXPECT_EQ(f.samples_per_frame, 1024u);
    EXPECT_EQ(f.sampling_frequency, 48000u);
    EXPECT_EQ(f.aac_profile, 1u);
    EXPECT_EQ(f.channel_configuration, c.configuration);
    EXPECT_EQ(f.mode, c.mode);
    EXPECT_EQ(f.frame_size, c.frameSize);
    EXPECT_EQ(f.bit_rate, 48000u * c.frameSize / 128);
    EXPECT_EQ(f.copyright, 1u);
    EXPECT_EQ(f.buffer_fullness, 0x7FFu);
  }
}

// An AC-3 sync frame at 48 kHz: the bit stream information as the writer gives it.
std::vector<uint8_t> Ac3Frame(int sizeCode, const std::function<void(BitWriter&)>& bsi) {
  BitWriter header;
  header.Put(0x0B77, 16).Put(0x1234, 16).Put(0, 2).Put(sizeCode, 6).Put(8, 5).Put(1, 3);
  bsi(header);
  return header.Take();
}

void Tail(BitWriter& bits, bool timecodes) {
  bits.Put(1, 1).Put(0, 1);  // copyrightb, origbs
  if (timecodes) bits.Put(1, 1).Put(0x1ABC, 14).Put(1, 1).Put(0x0123, 14);
  else bits.Put(0, 2);
  bits.Put(0, 1);  // addbsie
}

TEST(Ac3Frames, BitStreamInformationByChannelMode) {
  // Dual mono with every optional field: the second channel's set is read.
  const auto dual = Ac3Frame(8, [](BitWriter& b) {
    b.Put(0, 3).Put(0, 1).Put(27, 5).Put(1, 1).Put(0x44, 8).Put(1, 1).Put(0x65, 8).Put(1, 1).Put(
        0x55, 7);
    b.Put(20, 5).Put(1, 1).Put(0x33, 8).Put(1, 1).Put(0x66, 8).Put(1, 1).Put(0x2A, 7);
    Tail(b, true);
  });
  const ParseRun run = ParseAudio(Frames(dual, 256));  // 64 kbit/s: 128 words
  ASSERT_EQ(run.units.size(), 3u);
  EXPECT_EQ(run.units[2].position, 512);
  const auto f = run.blocks.at(0).As<Ac3FrameInfo>();
  EXPECT_EQ(f.sampling_frequency, 48000u);
  EXPECT_EQ(f.bit_rate, 64000u);
  EXPECT_EQ(f.frame_size, 128u);
  EXPECT_EQ(f.bsid, 8u);
  EXPECT_EQ(f.bsmod, 1u);
  EXPECT_EQ(f.dialnorm, 27u);
  EXPECT_EQ(f.compr, 0x44u);
  EXPECT_EQ(f.langcod, 0x65u);
  EXPECT_EQ(f.mixlevel_roomtyp, 0x55u);
  EXPECT_EQ(f.dialnorm2, 20u);
  EXPECT_EQ(f.compr2, 0x33u);
  EXPECT_EQ(f.langcod2, 0x66u);
  EXPECT_EQ(f.mixlevel2_roomtyp2, 0x2Au);
  EXPECT_EQ(f.copyrightb, 1u);
  EXPECT_EQ(f.timecode_flags, 3u);
  EXPECT_EQ(f.timecode, 0x1ABC * 16384 + 0x0123);

  const auto stereo = Ac3Frame(8, [](BitWriter& b) {
    b.Put(2, 3).Put(2, 2).Put(1, 1).Put(31, 5).Put(0, 3);
    Tail(b, false);
  });
  const auto g = ParseAudio(Frames(stereo, 256)).blocks.at(0).As<Ac3FrameInfo>();
  EXPECT_EQ(g.dsurmod, 2u);
  EXPECT_EQ(g.lfeon, 1u);
  EXPECT_EQ(g.dialnorm, 31u);
  EXPECT_EQ(g.timecode_flags, 0u);

  const auto surround = Ac3Frame(8, [](BitWriter& b) {
    b.Put(7, 3).Put(1, 2).Put(2, 2).Put(0, 1).Put(12, 5).Put(0, 3);
    Tail(b, false);
  });
  const auto h = ParseAudio(Frames(surround, 256)).blocks.at(0).As<Ac3FrameInfo>();
  EXPECT_EQ(h.cmixlev, 1u);
  EXPECT_EQ(h.surmixlev, 2u);
  EXPECT_EQ(h.dsurmod, 0u);
  EXPECT_EQ(h.dialnorm, 12u);
}

// A size code beyond the table gives no rate and no skip; parsing goes on.
TEST(Ac3Frames, UndefinedSizeCodeGivesNoRate) {
  const auto frame = Ac3Frame(40, [](BitWriter& b) {
    b.Put(2, 3).Put(0, 2).Put(0, 1).Put(31, 5).Put(0, 3);
    Tail(b, false);
  });
  const ParseRun run = ParseAudio(Frames(frame, 256));
  EXPECT_EQ(run.error, 0u);
  ASSERT_EQ(run.blocks.size(), 3u);
  EXPECT_EQ(run.blocks[0].As<Ac3FrameInfo>().bit_rate, 0u);
}

// Layer II frames at 48 kHz and 192 kbit/s (576 bytes), numbered in their first
// payload byte so that the units can be told apart.
std::vector<uint8_t> Layer2Frames(int n) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> frame(576, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    frame[2] = 0xA4;
    frame[3] = 0x40;
    frame[4] = static_cast<uint8_t>(i);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

std::vector<int64_t> Positions(const std::vector<SeenUnit>& units) {
  std::vector<int64_t> positions;
  for (const SeenUnit& unit : units) positions.push_back(unit.position);
  return positions;
}

// A sync word in the bytes before the first frame (here with a usable header of its
// own) opens no frame: its frame length leads to no header.
TEST(MpegAudioChains, SyncInsideAPayloadOpensNoFrame) {
  std::vector<uint8_t> stream(300, 0x11);
  const uint8_t planted[] = {0xFF, 0xFD, 0xA4, 0x40};  // a 576-byte frame's header
  std::copy(planted, planted + 4, stream.begin() + 100);
  const auto frames = Layer2Frames(4);
  stream.insert(stream.end(), frames.begin(), frames.end());
  for (size_t piece : {size_t{1}, size_t{300}, size_t{16384}}) {
    const ParseRun run = ParseAudio(stream, piece);
    ASSERT_EQ(run.error, 0u) << piece;
    EXPECT_EQ(Positions(run.units), (std::vector<int64_t>{300, 876, 1452, 2028})) << piece;
    ASSERT_EQ(run.blocks.size(), 4u) << piece;
    EXPECT_EQ(run.blocks[0].position, 300) << piece;
  }
}

// Where the chain breaks, the bytes up to the next confirmed frame go with the frame
// before, and the search starts again at the first byte that broke it.
TEST(MpegAudioChains, ABrokenChainIsFoundAgain) {
  const auto frames = Layer2Frames(6);
  std::vector<uint8_t> stream(frames.begin(), frames.begin() + 3 * 576);
  std::vector<uint8_t> garbage(100, 0x55);
  garbage[10] = 0xFF;  // a sync word without a chain
  garbage[11] = 0xFD;
  garbage[12] = 0xA4;
  stream.insert(stream.end(), garbage.begin(), garbage.end());
  stream.insert(stream.end(), frames.begin() + 3 * 576, frames.end());
  const ParseRun run = ParseAudio(stream);
  ASSERT_EQ(run.error, 0u);
  EXPECT_EQ(Positions(run.units), (std::vector<int64_t>{0, 576, 1152, 1828, 2404, 2980}));
  EXPECT_EQ(run.units[2].length, 676);
  EXPECT_EQ(run.blocks.size(), 6u);
}

// A tag frame in front of the stream: LAME's "Info" or Xing's "Xing" frame (a Layer III
// frame at another bit rate, its main data a tag), or Fraunhofer's "VBRI" frame.
struct TagCase {
  const char* name;
  uint8_t mode;  // the tag frame's mode bits: 0x40 as the frames, 0x00 (stereo) unlike them
  const char* tag;
  int offset;       // of the tag in the frame
  int countOffset;  // of the frame count behind the tag; 0 without one
  uint32_t expectedFrames;
};
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class TagFrames : public testing::TestWithParam<TagCase> {};

// The tag frame is no audio: the first frame is the one after it, and it sets the
// format. The frame count the tag gives goes with every frame header.
TEST_P(TagFrames, ArePassedOverAndGiveTheStreamsFrameCount) {
  const TagCase& c = GetParam();
  std::vector<uint8_t> stream = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};  // an empty ID3v2 tag
  std::vector<uint8_t> tag(208, 0);                                    // 64 kbit/s at 44.1 kHz
  const uint8_t tagHeader[] = {0xFF, 0xFB, 0x50, c.mode};
  std::copy(tagHeader, tagHeader + 4, tag.begin());
  std::copy_n(c.tag, 4, tag.begin() + c.offset);
  if (c.countOffset > 0) {
    if (c.countOffset == 8) tag[c.offset + 7] = 1;  // Xing's flags: a frame count follows
    tag[c.offset + c.countOffset + 2] = 0x12;
    tag[c.offset + c.countOffset + 3] = 0x34;
  }
  stream.insert(stream.end(), tag.begin(), tag.end());
  for (int i = 0; i < 3; ++i) {  // 128 kbit/s, joint stereo: 417 bytes
    std::vector<uint8_t> frame(417, 0);
    const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x40};
    std::copy(header, header + 4, frame.begin());
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  const ParseRun run = ParseAudio(stream);
  ASSERT_EQ(run.error, 0u);
  EXPECT_EQ(Positions(run.units), (std::vector<int64_t>{218, 635, 1052}));
  ASSERT_EQ(run.blocks.size(), 3u);
  for (const auto& block : run.blocks) {
    EXPECT_EQ(block.As<MpegAudioFrameInfo>().bit_rate, 128000u);
    EXPECT_EQ(block.As<MpegAudioFrameInfo>().frame_size, 417u);
    EXPECT_EQ(block.As<MpegAudioFrameInfo>().stream_frames, c.expectedFrames);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TagFrames,
    testing::Values(TagCase{"info_without_count", 0x40, "Info", 36, 0, 0},
                    TagCase{"info_with_count", 0x40, "Info", 36, 8, 0x1234},
                    // LAME marks its tag frame stereo in a joint-stereo stream: it opens
                    // no chain and lies among the bytes before the first frame.
                    TagCase{"xing_unlike_the_frames", 0x00, "Xing", 36, 8, 0x1234},
                    TagCase{"vbri", 0x40, "VBRI", 36, 14, 0x1234}),
    [](const testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

// A demultiplexer hands its child each packet's payload with the payload's own place:
// the frames keep the places of their first bytes, the units their lengths.
TEST(MpegAudioChains, PiecesFromSeveralPlacesKeepTheirPlaces) {
  const auto stream = Layer2Frames(4);
  Ref<AudioEsParser> parser = MakeRef<AudioEsParser>(0, 0);
  Ref<BlockRecorder> recorder = MakeRef<BlockRecorder>();
  parser->SetSecondParser(recorder.get());
  StreamOutput& output = *parser->GetStreamOutput();
  output.Open(StreamOutput::kUnitPerEntry, 100000, 0);
  parser->SetParseType(1);
  parser->Reset();
  std::vector<SeenUnit> units;
  // 500-byte payloads, each in a 1000-byte packet whose payload starts 20 bytes in.
  for (size_t at = 0, packet = 0; at < stream.size(); at += 500, ++packet) {
    parser->SetStreamPosition(static_cast<int64_t>(1000 * packet + 20));
    const auto size = static_cast<int32_t>(std::min<size_t>(500, stream.size() - at));
    int32_t consumed = 0;
    ASSERT_EQ(parser->Parse(stream.data() + at, size, -1, &consumed), kParseOk);
    EXPECT_EQ(consumed, size);
    TakeUnits(output, units);
  }
  parser->EndOfData();
  TakeUnits(output, units);
  auto place = [](int64_t offset) { return 1000 * (offset / 500) + 20 + offset % 500; };
  ASSERT_EQ(recorder->blocks.size(), 4u);
  ASSERT_EQ(units.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(recorder->blocks[i].position, place(static_cast<int64_t>(576 * i))) << i;
    EXPECT_EQ(units[i].position, place(static_cast<int64_t>(576 * i))) << i;
    EXPECT_EQ(units[i].length, 576) << i;
  }
  parser->SetSecondParser(nullptr);
}

TEST(AudioProbe, FirstSyncInTheFirst1200BytesDecides) {
  std::vector<uint8_t> late(1300, 0);
  late[1250] = 0xFF;
  late[1251] = 0xFB;
  Ref<AudioEsParser> parser = MakeRef<AudioEsParser>(0, 0);
  uint32_t type = 99;
  EXPECT_EQ(parser->Probe(late.data(), 1300, &type), kParseFailed);
  EXPECT_EQ(type, 0u);
  std::vector<uint8_t> both(1300, 0);
  both[10] = 0x0B;
  both[11] = 0x77;
  both[500] = 0xFF;
  both[501] = 0xFB;
  EXPECT_EQ(parser->Probe(both.data(), 1300, &type), kParseOk);
  EXPECT_EQ(type, AudioEsParser::kAc3Type);
  EXPECT_EQ(parser->Probe(both.data() + 100, 1200, &type), kParseOk);
  EXPECT_EQ(type, AudioEsParser::kMpegAudioType);
  // A frame that the next header confirms wins over an earlier lone sync word.
  std::vector<uint8_t> chained(10, 0);
  chained[3] = 0x0B;
  chained[4] = 0x77;
  const auto frames = Layer2Frames(2);
  chained.insert(chained.end(), frames.begin(), frames.end());
  EXPECT_EQ(parser->Probe(chained.data(), static_cast<int32_t>(chained.size()), &type), kParseOk);
  EXPECT_EQ(type, AudioEsParser::kMpegAudioType);
}

}  // namespace
}  // namespace kalem::test
