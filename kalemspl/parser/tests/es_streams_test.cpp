// The elementary-stream parsers on streams ffmpeg makes: audio units equal ffprobe's
// packets, video units start at the picture start codes, video header fields equal
// ffmpeg's trace_headers, and the units do not depend on where the reads cut.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kalemspl/parser/internal/audio_es_parser.h"
#include "kalemspl/parser/internal/video_es_parser.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace kalem::test {
namespace {

// One row of the table behind the parameterized suites. The name is both the test's suffix and the
// key of the stream cache, and the file lies in a directory shared by the cases, so both must be
// unique; GoogleTest allows only letters, digits and underscores in the suffix. Video rows leave
// the two audio numbers at 0.
struct StreamCase {
  const char* name;
  const char* arguments;  // ffmpeg's arguments before the output file
  const char* file;
  bool video;
  uint32_t rate;  // audio: sampling frequency
  uint32_t samplesPerFrame;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StreamCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const std::string kPicture = "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 30 ";
// One 8x8 matrix as 64 comma-separated values. It holds no spaces, so it stays a single
// command-line argument once Arguments has put it in.
const std::string kMatrix =
    "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,"
    "40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,"
    "69,83";

// Built on the first call, so callers do not depend on the order of static initialization. The
// planted-sync test picks its row by index; a row inserted above ac3_48k breaks that test's name
// check.
const std::vector<StreamCase>& Cases() {
  static const std::vector<StreamCase> cases = {
      {"mpeg1video", "-c:v mpeg1video -bf 2 -g 12 -f mpeg1video", "v.m1v", true, 0, 0},
      {"mpeg1video_matrices",
       "-c:v mpeg1video -bf 1 -g 6 -intra_matrix M -inter_matrix M -f mpeg1video", "vm.m1v", true,
       0, 0},
      {"mpeg2video_interlaced",
       "-c:v mpeg2video -bf 2 -g 12 -seq_disp_ext 1 -video_format pal -flags +ildct+ilme -top 1 "
       "-f mpeg2video",
       "v.m2v", true, 0, 0},
      {"mp2_48k", "-ar 48000 -c:a mp2 -b:a 192k -f mp2", "a48.mp2", false, 48000, 1152},
      {"mp2_44k", "-ar 44100 -c:a mp2 -b:a 128k -f mp2", "a44.mp2", false, 44100, 1152},
      {"mp2_24k", "-ar 24000 -c:a mp2 -b:a 64k -f mp2", "a24.mp2", false, 24000, 1152},
      {"mp3_lsf", "-ar 22050 -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 -f mp3",
       "a.mp3", false, 22050, 576},
      {"ac3_48k", "-ar 48000 -c:a ac3 -b:a 192k -f ac3", "a48.ac3", false, 48000, 1536},
      {"ac3_44k", "-ar 44100 -c:a ac3 -b:a 192k -f ac3", "a44.ac3", false, 44100, 1536},
      {"aac_adts", "-ar 48000 -c:a aac -b:a 96k -f adts", "a.aac", false, 48000, 1024},
  };
  return cases;
}

// Puts the generated input in front of the case's own options, as ffmpeg wants inputs before
// output options. Audio is three seconds of a sine in two channels, which is why the AC-3 check
// expects acmod 2.
std::string Arguments(const StreamCase& c) {
  std::string arguments = c.arguments;
  // The replacement holds only digits and commas between its spaces, so no new " M " appears and
  // the loop ends: the matrices case takes two rounds, the others none. The spaces in the pattern
  // keep it from matching a letter inside a word.
  for (size_t at; (at = arguments.find(" M ")) != std::string::npos;)
    arguments.replace(at, 3, " " + kMatrix + " ");
  if (c.video) return kPicture + arguments;
  return "-f lavfi -i sine=frequency=440:duration=3 -ac 2 " + arguments;
}

// Probed on the stream itself: a long run of zeros in front would hide an audio sync.
Ref<StartCodeParser> ParserFor(const StreamCase& c, const std::vector<uint8_t>& bytes) {
  Ref<StartCodeParser> parser;
  if (c.video) parser = MakeRef<VideoEsParser>(0, 0);
  else parser = MakeRef<AudioEsParser>(0, 0);
  uint32_t type = 0;
  // At most the first 16384 bytes are probed, which also keeps the cast to int32_t in range. The
  // check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(parser->Probe(bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), 16384)),
                          &type),
            kParseOk);
  return parser;
}

// Makes a new parser for each call, so runs share no parser state. The probe looks at `stream`
// even when `fed` supplies other bytes to parse; the two differ only when a test puts something in
// front of the stream.
ParseRun Parse(const StreamCase& c, const std::vector<uint8_t>& stream, size_t piece,
               const std::vector<uint8_t>* fed = nullptr) {
  Ref<StartCodeParser> parser = ParserFor(c, stream);
  return RunParser(*parser, fed != nullptr ? *fed : stream, piece);
}

// Each stream is made when a test first asks for it (ctest runs every case alone).
class EsStreams : public testing::TestWithParam<StreamCase> {
 protected:
  // The derived audio and video suites inherit this and share the same static members. Each suite
  // therefore empties the cache when it ends, and the next one makes its streams again in a new
  // directory.
  static void TearDownTestSuite() {
    streams_.clear();
    dir_.reset();
  }
  static std::string Path(const StreamCase& c) {
    if (!dir_) dir_ = std::make_unique<venc::fixture::TempDir>();
    return (*dir_ / c.file).string();
  }
  // Runs ffmpeg on first use and also leaves the file at Path(c), so a test must call this before
  // it hands that path to ffprobe or a trace. The reference stays valid while other cases are
  // added, because map nodes do not move, but ends with the suite's teardown.
  static const std::vector<uint8_t>& Bytes(const StreamCase& c) {
    // The lookup inserts an empty vector for a new name, and empty means not made yet. A failed
    // run is thus tried again at the next call.
    std::vector<uint8_t>& bytes = streams_[c.name];
    if (bytes.empty()) bytes = MakeStream(Arguments(c), Path(c));
    EXPECT_FALSE(bytes.empty()) << "ffmpeg did not make " << c.name;
    return bytes;
  }

 private:
  static inline std::unique_ptr<venc::fixture::TempDir> dir_;
  static inline std::map<std::string, std::vector<uint8_t>> streams_;
};

// Moves only the positions: zeros put in front of a stream must not change anything else the units
// report.
std::vector<SeenUnit> Shifted(std::vector<SeenUnit> units, int64_t by) {
  for (SeenUnit& unit : units) unit.position += by;
  return units;
}

// The units of any stream do not depend on the read size, nor on where a read cuts a
// header: k zero bytes in front move a header across a 16384-byte read at several cuts.
TEST_P(EsStreams, UnitsDoNotDependOnWhereReadsCut) {
  const StreamCase& c = GetParam();
  const std::vector<uint8_t>& bytes = Bytes(c);
  const ParseRun whole = Parse(c, bytes, 16384);
  ASSERT_EQ(whole.error, 0u);
  ASSERT_GT(whole.units.size(), 4u);
  // Pieces of one byte cut at every possible place; 7 and 4093 are odd, so their cuts drift
  // against any power-of-two boundary.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4093}}) {
    const ParseRun pieces = Parse(c, bytes, piece);
    EXPECT_EQ(pieces.units, whole.units) << "pieces of " << piece;
    EXPECT_EQ(pieces.blocks.size(), whole.blocks.size()) << "pieces of " << piece;
  }
  // A unit from the middle has whole units on both sides, so the parser is already running when
  // the cut reaches its header.
  const int64_t header = whole.units[whole.units.size() / 2].position;
  for (int64_t cut : {1, 2, 3, 5, 9}) {
    // Chooses k so that header + k is `cut` bytes short of a multiple of 16384. With header 20000
    // and cut 3, the inner remainder is -3619 and k is 12765, which puts the header at 32765,
    // three bytes before 32768. The second remainder is needed because % keeps the sign of a
    // negative left side.
    const int64_t k = ((16384 - cut - header) % 16384 + 16384) % 16384;
    std::vector<uint8_t> prefixed(static_cast<size_t>(k), 0);
    prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
    const ParseRun moved = Parse(c, bytes, 16384, &prefixed);
    EXPECT_EQ(moved.error, 0u);
    EXPECT_EQ(moved.units, Shifted(whole.units, k)) << cut << " header bytes before the cut";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, EsStreams, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Tests of EsStreams are not inherited by a derived fixture. The separate class gives the audio
// tests a suite of their own, instantiated with the audio rows only.
class AudioStreams : public EsStreams {};

TEST_P(AudioStreams, UnitSizesEqualFfprobePacketsAndHeadersTheFormat) {
  const StreamCase& c = GetParam();
  const ParseRun run = Parse(c, Bytes(c), 16384);
  ASSERT_EQ(run.error, 0u);
  std::vector<double> sizes;
  // Held as doubles to match what ProbePackets returns; whole numbers of this size are exact in a
  // double, so the comparison can be exact. Comparing the vectors also checks the number and order
  // of the units.
  for (const SeenUnit& unit : run.units) sizes.push_back(unit.length);
  EXPECT_EQ(sizes, ProbePackets(Path(c), "size"));
  ASSERT_FALSE(run.blocks.empty());
  const SeenBlock& first = run.blocks.front();
  // AC-3 has its own header block; the other audio rows, AAC in ADTS included, must report the
  // MPEG audio block.
  if (first.id == kAc3FrameId) {
    EXPECT_EQ(first.As<Ac3FrameInfo>().sampling_frequency, c.rate);
    EXPECT_EQ(first.As<Ac3FrameInfo>().samples_per_frame, c.samplesPerFrame);
    EXPECT_EQ(first.As<Ac3FrameInfo>().acmod, 2u);  // stereo
  } else {
    ASSERT_EQ(first.id, kMpegAudioFrameId);
    EXPECT_EQ(first.As<MpegAudioFrameInfo>().sampling_frequency, c.rate);
    EXPECT_EQ(first.As<MpegAudioFrameInfo>().samples_per_frame, c.samplesPerFrame);
  }
}

std::vector<StreamCase> Filtered(bool video) {
  std::vector<StreamCase> cases;
  for (const StreamCase& c : Cases())
    if (c.video == video) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, AudioStreams, testing::ValuesIn(Filtered(false)),
                         [](const auto& info) { return std::string(info.param.name); });

// A sync word inside an AC-3 frame is passed over with the frame.
TEST_F(AudioStreams, PlantedAc3SyncInsideAFrameGivesNoExtraUnit) {
  // A TEST_F has no parameter, so GetParam cannot be used and the row comes from the table. The
  // name check below guards the index.
  const StreamCase& c = Cases()[7];
  ASSERT_STREQ(c.name, "ac3_48k");
  const ParseRun clean = Parse(c, Bytes(c), 16384);
  ASSERT_GT(clean.units.size(), 5u);
  // A copy, so that the cached stream stays as ffmpeg made it for later tests.
  std::vector<uint8_t> planted = Bytes(c);
  for (size_t unit = 1; unit < 5; ++unit) {
    // Lands 100, 160, 220 and 280 bytes into units 1 to 4. At 192 kbit/s and 48 kHz a frame of
    // 1536 samples takes 768 bytes, so each planted word is well inside its frame.
    const auto at = static_cast<size_t>(clean.units[unit].position) + 40 + 60 * unit;
    planted[at] = 0x0B;
    planted[at + 1] = 0x77;
  }
  EXPECT_EQ(Parse(c, planted, 16384).units, clean.units);
}

class VideoStreams : public EsStreams {};

std::vector<int64_t> PictureStartCodes(const std::vector<uint8_t>& bytes) {
  std::vector<int64_t> positions;
  // Adding to i instead of subtracting from size() keeps the unsigned arithmetic from wrapping on
  // fewer than three bytes.
  for (size_t i = 0; i + 3 < bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0)
      positions.push_back(static_cast<int64_t>(i));
  return positions;
}

// The first unit holds the sequence-level headers; every other starts at a picture.
TEST_P(VideoStreams, UnitsStartAtThePictureStartCodes) {
  const StreamCase& c = GetParam();
  const ParseRun run = Parse(c, Bytes(c), 16384);
  ASSERT_FALSE(run.units.empty());
  EXPECT_EQ(run.units.front().position, 0);
  EXPECT_EQ(run.units.front().kind, kSequenceHeaderId);
  std::vector<int64_t> starts;
  int64_t total = 0;
  for (size_t i = 1; i < run.units.size(); ++i) starts.push_back(run.units[i].position);
  // The sum catches what the start positions cannot: a unit that lost its last bytes, or headers
  // between two pictures that were counted nowhere.
  for (const SeenUnit& unit : run.units) total += unit.length;
  EXPECT_EQ(starts, PictureStartCodes(Bytes(c)));
  EXPECT_EQ(total, static_cast<int64_t>(Bytes(c).size()));
}

using FieldMap = std::map<std::string, std::vector<long long>>;

// Appends, so each name keeps its values in stream order, one per occurrence. A name enters the
// map only when some header supplied it.
void Add(FieldMap& fields, const std::string& name, uint32_t value) {
  fields[name].push_back(value);
}

void AddMatrix(FieldMap& fields, const std::string& name, const uint32_t (&matrix)[64]) {
  for (int i = 0; i < 64; ++i) Add(fields, name + "[" + std::to_string(i) + "]", matrix[i]);
}

void AddSequenceHeader(FieldMap& fields, const SequenceHeaderInfo& f) {
  Add(fields, "horizontal_size_value", f.horizontal_size_value);
  Add(fields, "vertical_size_value", f.vertical_size_value);
  Add(fields, "aspect_ratio_information", f.aspect_ratio_information);
  Add(fields, "frame_rate_code", f.frame_rate_code);
  Add(fields, "bit_rate_value", f.bit_rate_value);
  Add(fields, "vbv_buffer_size_value", f.vbv_buffer_size_value);
  Add(fields, "constrained_parameters_flag", f.constrained_parameters_flag);
  Add(fields, "load_intra_quantiser_matrix", f.load_intra_quantiser_matrix);
  Add(fields, "load_non_intra_quantiser_matrix", f.load_non_intra_quantiser_matrix);
  // A matrix is in the stream only when its load flag is set. Adding it regardless would give
  // values that the trace has no counterpart for.
  if (f.load_intra_quantiser_matrix)
    AddMatrix(fields, "intra_quantiser_matrix", f.intra_quantiser_matrix);
  if (f.load_non_intra_quantiser_matrix)
    AddMatrix(fields, "non_intra_quantiser_matrix", f.non_intra_quantiser_matrix);
}

void AddGroupAndPicture(FieldMap& fields, const SeenBlock& block) {
  if (block.id == kGroupOfPicturesId) {
    const auto f = block.As<GroupOfPicturesInfo>();
    // Rebuilds the 25-bit field that the trace shows as one number, with the marker bit at
    // position 12. One second and five pictures give 4096 + 64 + 5 = 4165.
    Add(fields, "time_code",
        f.drop_frame_flag << 24 | f.time_code_hours << 19 | f.time_code_minutes << 13 | 1 << 12 |
            f.time_code_seconds << 6 | f.time_code_pictures);
    Add(fields, "closed_gop", f.closed_gop);
    Add(fields, "broken_link", f.broken_link);
    return;
  }
  const auto f = block.As<PictureHeaderInfo>();
  Add(fields, "temporal_reference", f.temporal_reference);
  Add(fields, "picture_coding_type", f.picture_coding_type);
  Add(fields, "vbv_delay", f.vbv_delay);
  // Only predicted (2) and bidirectional (3) pictures carry forward vector fields, and only the
  // latter carry the backward ones below.
  if (f.picture_coding_type == 2 || f.picture_coding_type == 3) {
    Add(fields, "full_pel_forward_vector", f.full_pel_forward_vector);
    Add(fields, "forward_f_code", f.forward_f_code);
  }
  if (f.picture_coding_type == 3) {
    Add(fields, "full_pel_backward_vector", f.full_pel_backward_vector);
    Add(fields, "backward_f_code", f.backward_f_code);
  }
}

void AddSequenceExtensions(FieldMap& fields, const SeenBlock& block) {
  if (block.id == kSequenceExtensionId) {
    const auto f = block.As<SequenceExtensionInfo>();
    Add(fields, "profile_and_level_indication", f.profile_and_level_indication);
    Add(fields, "progressive_sequence", f.progressive_sequence);
    Add(fields, "chroma_format", f.chroma_format);
    Add(fields, "horizontal_size_extension", f.horizontal_size_extension);
    Add(fields, "vertical_size_extension", f.vertical_size_extension);
    Add(fields, "bit_rate_extension", f.bit_rate_extension);
    Add(fields, "vbv_buffer_size_extension", f.vbv_buffer_size_extension);
    Add(fields, "low_delay", f.low_delay);
    Add(fields, "frame_rate_extension_n", f.frame_rate_extension_n);
    Add(fields, "frame_rate_extension_d", f.frame_rate_extension_d);
    return;
  }
  const auto f = block.As<SequenceDisplayExtensionInfo>();
  Add(fields, "video_format", f.video_format);
  Add(fields, "colour_description", f.colour_description);
  // The three colour fields are in the stream only when this flag is set.
  if (f.colour_description) {
    Add(fields, "colour_primaries", f.colour_primaries);
    Add(fields, "transfer_characteristics", f.transfer_characteristics);
    Add(fields, "matrix_coefficients", f.matrix_coefficients);
  }
  Add(fields, "display_horizontal_size", f.display_horizontal_size);
  Add(fields, "display_vertical_size", f.display_vertical_size);
}

void AddPictureCoding(FieldMap& fields, const PictureCodingExtensionInfo& f) {
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t)
      Add(fields, "f_code[" + std::to_string(s) + "][" + std::to_string(t) + "]", f.f_code[s][t]);
  Add(fields, "intra_dc_precision", f.intra_dc_precision);
  Add(fields, "picture_structure", f.picture_structure);
  Add(fields, "top_field_first", f.top_field_first);
  Add(fields, "frame_pred_frame_dct", f.frame_pred_frame_dct);
  Add(fields, "concealment_motion_vectors", f.concealment_motion_vectors);
  Add(fields, "q_scale_type", f.q_scale_type);
  Add(fields, "intra_vlc_format", f.intra_vlc_format);
  Add(fields, "alternate_scan", f.alternate_scan);
  Add(fields, "repeat_first_field", f.repeat_first_field);
  Add(fields, "chroma_420_type", f.chroma_420_type);
  Add(fields, "progressive_frame", f.progressive_frame);
  Add(fields, "composite_display_flag", f.composite_display_flag);
}

// Our blocks in stream order, under the names ffmpeg's trace gives the fields.
FieldMap FieldsOf(const std::vector<SeenBlock>& blocks) {
  FieldMap fields;
  for (const SeenBlock& block : blocks) {
    // The id must select the type given to As, since the block's contents are read as that type.
    // Blocks with other ids are left out of the comparison.
    switch (block.id) {
      case kSequenceHeaderId:
        AddSequenceHeader(fields, block.As<SequenceHeaderInfo>());
        break;
      case kGroupOfPicturesId:
      case kPictureHeaderId:
        AddGroupAndPicture(fields, block);
        break;
      case kSequenceExtensionId:
      case kSequenceDisplayExtensionId:
        AddSequenceExtensions(fields, block);
        break;
      case kPictureCodingExtensionId:
        AddPictureCoding(fields, block.As<PictureCodingExtensionInfo>());
        break;
      default:
        break;
    }
  }
  return fields;
}

TEST_P(VideoStreams, HeaderFieldsEqualFfmpegTrace) {
  const StreamCase& c = GetParam();
  const FieldMap ours = FieldsOf(Parse(c, Bytes(c), 16384).blocks);
  const FieldMap trace = TraceFields(Path(c));
  // With an empty map the loop below would compare nothing and the test would pass.
  ASSERT_FALSE(ours.empty());
  // Goes from our names to the trace, so fields that only the trace lists are not an error. For a
  // shared name the whole list is compared, and a missed or extra header fails too.
  for (const auto& [name, values] : ours) {
    const auto traced = trace.find(name);
    ASSERT_NE(traced, trace.end()) << name << " is not in the trace";
    EXPECT_EQ(values, traced->second) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoStreams, testing::ValuesIn(Filtered(true)),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalem::test
