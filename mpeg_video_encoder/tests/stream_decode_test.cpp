// Pictures written from hand-made macroblock records are decoded by ffmpeg and
// libmpeg2 and compared with what the records say a decoder must produce.

#include "stream_fixture_helpers.h"

#include "mpeg_video_encoder/kernels/quant_matrices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

namespace venc::fixture {
namespace {

// The picture is 8 by 6 macroblocks, 48 in total. The builders put special cases at fixed columns
// and rows, and the header test expects the literal sizes 128 and 96, so a change of size has to
// be carried into both.
constexpr int kWidth = 128, kHeight = 96;
constexpr int kColumns = kWidth / 16, kRows = kHeight / 16;
constexpr int kSliceQuantiser = 2;  // fine enough for escaped levels to stay unsaturated

// One stream form under test. A chromaCode of 1 means 4:2:2 with eight blocks per macroblock, and
// 2 means 4:2:0 with six.
struct Variant {
  const char* name;
  bool mpeg2;
  int chromaCode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Variant. Without it a failing case would print the raw bytes of the struct.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Several values are tied to the header test: 9800000 / 400 gives the expected bit_rate_value of
// 24500, and 1835008 / 16384 gives the expected vbv_buffer_size_value of 112. Clearing
// framePredFrameDct for MPEG-2 is what permits the field DCT and field vectors used below.
HeaderConfig ConfigFor(const Variant& v) {
  HeaderConfig c;
  c.width = kWidth;
  c.height = kHeight;
  c.mpeg2 = v.mpeg2;
  c.chromaCode = v.chromaCode;
  c.headerBitRate = v.mpeg2 ? 9800000 : 1150000;
  c.vbvBufferSize = v.mpeg2 ? 1835008 : 327680;
  c.constrainedParameters = !v.mpeg2;
  c.profile = v.chromaCode == 1 ? 0 : 4;
  c.level = v.chromaCode == 1 ? 5 : 8;
  c.intraDcPrecision = !v.mpeg2 ? 8 : v.chromaCode == 1 ? 11 : 10;
  c.framePredFrameDct = !v.mpeg2;
  c.qScaleType = v.mpeg2;
  c.intraVlcFormat = v.mpeg2;
  return c;
}

int BlockCount(const HeaderConfig& c) { return c.chromaCode == 1 ? 8 : 6; }

// DC levels that rebuild exactly `value` at the stream's DC precision.
int DcLevelFor(const HeaderConfig& c, int value) {
  // At 10 bits a value of 100 becomes level 400. DequantiseIntra doubles that to 800, and the
  // inverse DCT divides a lone DC coefficient by 8, which gives 100 again.
  return value << ((c.mpeg2 ? c.intraDcPrecision : 8) - 8);
}

// Draws the block contents of one fixture from a single generator with a fixed seed, so repeated
// runs with the same standard library build the same records. The pictures share the sequence: an
// added or moved draw changes what follows it. The configuration is held by reference and has to
// outlive the builder.
class PictureBuilder {
 public:
  explicit PictureBuilder(const HeaderConfig& config) : config(config), random(1234) {}

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

  int RandomLevel(int largest) {
    const int kind = Uniform(0, 19);
    // Out of 20 kinds, 12 give a level of 1 to 3, 5 give 4 to 40 and 3 give a larger one. The
    // inner max keeps the distribution's bounds in order when `largest` is below 41, and the min
    // afterwards brings the result back under the limit.
    int magnitude = kind < 12   ? Uniform(1, 3)
                    : kind < 17 ? Uniform(4, 40)
                                : Uniform(41, std::max(41, largest));
    magnitude = std::min(magnitude, largest);
    return Uniform(0, 1) ? magnitude : -magnitude;
  }

  // Pairs after `first` at random runs, with levels from every code length
  // and the escapes.
  // and the escapes. Coefficients stay far from saturation, where decoders
  // round differently.
  void RandomPairs(BlockRunLevels& list, int first, int count, int largest,
                   const std::uint8_t* matrix, int quantiser) {
    // Position is the last scan index used, so a list that starts after the DC begins at 0 and one
    // without a DC entry begins at -1.
    int position = first - 1;
    list.count = first;
    for (int i = 0; i < count && position < 63; ++i) {
      // Each fifth pair may ask for a run of up to 40, beyond the longest run in the code tables,
      // which forces an escape. The limit of 62 - position keeps the coefficient inside the block:
      // from position 60 the run is at most 2, which lands on 63.
      const int run = std::min(Uniform(0, i % 5 == 4 ? 40 : 3), 62 - position);
      position += run + 1;
      // Bounds level * weight * scale / 16 to 1024, half the range that DequantiseIntra clamps to.
      // A weight of 16 with a scale of 4 gives a cap of 256.
      const int cap = std::min(
          largest, 1024 * 16 / (matrix[kZigzagScan[position]] * QuantiserScale(config, quantiser)));
      list.pairs[list.count++] = {run, RandomLevel(cap)};
    }
  }

  // The values come from a dark and a bright range, so neighbouring blocks often differ widely and
  // need long DC difference codes. Each block is flat, which lets ExpectIntraPicture demand an
  // exact match.
  CodedMacroblock IntraDcOnly() {
    CodedMacroblock mb;
    mb.info.intra = 1;
    for (int b = 0; b < BlockCount(config); ++b) {
      mb.blocks.blocks[b].count = 1;
      mb.blocks.blocks[b].pairs[0] = {
          0, DcLevelFor(config, Uniform(0, 1) ? Uniform(1, 40) : Uniform(200, 254))};
    }
    return mb;
  }

  // The index decides the form: in MPEG-2 a remainder of 1 modulo 3 selects field DCT, and a
  // remainder of 3 modulo 7 sends a new quantiser code. Levels are then capped with the code that
  // will apply to this macroblock, so the caller has to pass the one in force before it.
  CodedMacroblock IntraTextured(int index, int sliceQuantiser) {
    int quantiser = sliceQuantiser;
    CodedMacroblock mb;
    mb.info.intra = 1;
    mb.info.dctType = config.mpeg2 && index % 3 == 1;
    if (index % 7 == 3) {
      mb.info.quantChanged = 1;
      mb.info.quantiserCode = Uniform(1, 3);
      quantiser = mb.info.quantiserCode;
    }
    // An MPEG-1 escape carries levels up to 255 in magnitude, while MPEG-2 has room for more.
    const int largest = config.mpeg2 ? 300 : 255;
    for (int b = 0; b < BlockCount(config); ++b) {
      BlockRunLevels& list = mb.blocks.blocks[b];
      list.pairs[0] = {0, DcLevelFor(config, Uniform(60, 190))};
      RandomPairs(list, 1, Uniform(0, 12), largest, kDefaultIntraMatrix, quantiser);
    }
    return mb;
  }

  // A few non-intra coefficients in the blocks of a random non-zero pattern.
  void RandomResidual(CodedMacroblock& mb) {
    const int blocks = BlockCount(config);
    // The lowest pattern is 1 because a coded macroblock needs at least one coded block. Block 0
    // owns the highest bit: with six blocks it is bit 5, with eight it is bit 7, so the largest
    // pattern, 255, still fits the byte.
    const int pattern = Uniform(1, (1 << blocks) - 1);
    mb.info.coded = 1;
    mb.info.codedBlockPattern = static_cast<std::uint8_t>(pattern);
    for (int b = 0; b < blocks; ++b)
      if (pattern & (1 << (blocks - 1 - b)))
        RandomPairs(mb.blocks.blocks[b], 0, Uniform(1, 6), config.mpeg2 ? 300 : 255,
                    kNonIntraMatrix, kSliceQuantiser);
  }

  const HeaderConfig& config;

 private:
  std::mt19937 random;
};

// Vectors are in half samples, horizontal first. Index 0 is the forward vector and index 1 the
// backward one, the layout PredictOneDirection reads back.
CodedMacroblock Motion(bool forward, bool backward, int fx, int fy, int bx, int by) {
  CodedMacroblock mb;
  mb.info.forward = forward;
  mb.info.backward = backward;
  mb.info.vectors[0][0] = fx;
  mb.info.vectors[0][1] = fy;
  mb.info.vectors[1][0] = bx;
  mb.info.vectors[1][1] = by;
  return mb;
}

// Two field vectors per direction: each field of the macroblock from a chosen
// field of the reference.
CodedMacroblock FieldMotion(int topX, int topY, int topSelect, int bottomX, int bottomY,
                            int bottomSelect) {
  CodedMacroblock mb = Motion(true, false, topX, topY, 0, 0);
  mb.info.motionType = 1;
  mb.info.frameVectorFormat = 0;
  mb.info.vectorCount = 2;
  mb.info.vectors[2][0] = bottomX;
  mb.info.vectors[2][1] = bottomY;
  mb.info.fieldSelect[0] = static_cast<std::uint8_t>(topSelect);
  mb.info.fieldSelect[2] = static_cast<std::uint8_t>(bottomSelect);
  return mb;
}

// The records to be written together with what is needed to predict the decoded result.
struct Fixture {
  HeaderConfig config;
  std::vector<TestPicture> pictures;  // coding order: I (0), P (2), B (1)
  std::vector<int> quantisers;        // I picture: the quantiser each macroblock is decoded with
};

// Each row is a slice and starts again from the slice quantiser. A changed code stays in force to
// the end of its row, so the code is recorded for each macroblock, not just where it changes: a
// change at index 10 also governs indices 11 to 15.
TestPicture IntraPicture(PictureBuilder& builder, std::vector<int>& quantisers) {
  TestPicture picture;
  picture.type = 1;
  picture.sliceQuantiser = kSliceQuantiser;
  for (int row = 0; row < kRows; ++row) {
    int quantiser = kSliceQuantiser;
    for (int col = 0; col < kColumns; ++col) {
      const int index = row * kColumns + col;
      CodedMacroblock mb =
          row == 0 ? builder.IntraDcOnly() : builder.IntraTextured(index, quantiser);
      if (mb.info.quantChanged) quantiser = mb.info.quantiserCode;
      quantisers.push_back(quantiser);
      picture.macroblocks.push_back(mb);
    }
  }
  return picture;
}

// f_code 2 carries vectors from -32 to 31 half samples; neighbours alternate
// between the two ends so that every difference wraps.
TestPicture PredictedPicture(PictureBuilder& builder) {
  TestPicture picture;
  picture.type = 2;
  picture.displayNumber = 2;
  picture.fCodes[0] = picture.fCodes[1] = 2;
  picture.sliceQuantiser = kSliceQuantiser;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kColumns; ++col) {
      CodedMacroblock mb = Motion(true, false, 0, 0, 0, 0);
      // Vectors reach 16 samples up or left, so they are kept off the border. In column 6 a
      // horizontal 31 starts at sample 96 + 15 = 111 and its last half-sample neighbour is 127,
      // the final column.
      const bool inner = row > 0 && row < kRows - 1 && col > 0 && col < kColumns - 1;
      if (row == 0 && col > 0 && col < kColumns - 1) {
        mb.info.skipCandidate = 1;
      } else if (inner) {
        const bool low = (row + col) % 2 == 0;
        mb = Motion(true, false, low ? -32 : 31, low ? 31 : -32, 0, 0);
      } else if (col == 0) {
        // No motion at all, so the residual is required: it makes this a macroblock that sends a
        // coefficient pattern without a vector.
        mb = Motion(false, false, 0, 0, 0, 0);
        builder.RandomResidual(mb);
      }
      if (row == kRows - 1 && col % 3 == 1) builder.RandomResidual(mb);
      picture.macroblocks.push_back(mb);
    }
  if (builder.config.mpeg2) {
    // An odd frame vector, then field vectors predicted from half of it, then a frame vector again.
    auto at = [&](int col) -> CodedMacroblock& {
      return picture.macroblocks[static_cast<std::size_t>(2 * kColumns + col)];
    };
    at(1) = Motion(true, false, 3, -5, 0, 0);
    at(2) = FieldMotion(5, -3, 1, -4, 7, 0);
    at(3) = FieldMotion(-7, -1, 0, 2, -5, 1);
    at(4) = Motion(true, false, -3, 7, 0, 0);
    at(5) = FieldMotion(1, 3, 1, 1, 3, 1);
    // Both fields are predicted from the bottom field, and the residual uses field DCT. Being
    // coded, this macroblock is passed over by ExpectPredictions and is covered by the comparison
    // of the two decoders.
    at(5).info.dctType = 1;
    builder.RandomResidual(at(5));
  }
  return picture;
}

// Runs of skipped macroblocks that repeat their left neighbour's prediction.
TestPicture BidirectionalPicture(PictureBuilder& builder) {
  TestPicture picture;
  picture.type = 3;
  picture.displayNumber = 1;
  for (int& f : picture.fCodes) f = 2;
  picture.sliceQuantiser = kSliceQuantiser;
  for (int row = 0; row < kRows; ++row) {
    // The top row points down and the bottom row up, so predictions stay inside the reference. The
    // backward vectors follow the same rule.
    const int vertical = row == 0 ? 3 : row == kRows - 1 ? -5 : (row % 2 ? -7 : 6);
    // Row 2 is predicted backward only and row 3 forward only; the other rows average both
    // directions.
    const bool forward = row != 2, backward = row != 3;
    const int backwardVertical = row == 0 ? 1 : row == kRows - 1 ? -1 : -vertical;
    CodedMacroblock lead = Motion(forward, backward, 5, vertical, 1, backwardVertical);
    for (int col = 0; col < kColumns; ++col) {
      CodedMacroblock mb = lead;
      if (col > 0 && col < kColumns - 1) mb.info.skipCandidate = 1;
      // The last macroblock of a slice may not be skipped, so it gets vectors of its own, pointing
      // left to stay within the picture.
      if (col == kColumns - 1) mb = Motion(true, true, -3, vertical, -2, 0);
      if (row == 4 && col == 3)
        mb = builder.IntraTextured(1, kSliceQuantiser);  // breaks the run: the next one is coded
      if (row == 1 && col == 5) builder.RandomResidual(mb);
      picture.macroblocks.push_back(mb);
    }
  }
  return picture;
}

// The builder refers to f.config, so the configuration is filled in first. Pictures are appended
// in coding order, which WriteStream relies on.
Fixture BuildFixture(const Variant& variant) {
  Fixture f;
  f.config = ConfigFor(variant);
  PictureBuilder builder(f.config);
  f.pictures.push_back(IntraPicture(builder, f.quantisers));
  f.pictures.push_back(PredictedPicture(builder));
  f.pictures.push_back(BidirectionalPicture(builder));
  return f;
}

// Walks the samples of `a`, so `b` needs at least as many.
int MaxDifference(const Plane& a, const Plane& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i)
    worst = std::max(worst, std::abs(a.samples[i] - b.samples[i]));
  return worst;
}

void ExpectIntraPicture(const Fixture& f, const Frame& decoded) {
  const bool tall = f.config.chromaCode == 1;
  const int chromaRows = tall ? 16 : 8;
  const TestPicture& picture = f.pictures[0];
  for (int index = 0; index < kColumns * kRows; ++index) {
    const int mbx = index % kColumns, mby = index / kColumns;
    const CodedMacroblock& mb = picture.macroblocks[static_cast<std::size_t>(index)];
    const IntraMacroblockSamples want =
        ReconstructIntra(f.config, mb, f.quantisers[static_cast<std::size_t>(index)]);
    // DC-only macroblocks are flat and exact; textured ones differ only by the inverse DCT's
    // rounding.
    const int tolerance = mby == 0 ? 0 : 2;
    int worst = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        worst =
            std::max(worst, std::abs(decoded.y.At(mbx * 16 + x, mby * 16 + y) - want.luma[y][x]));
    for (int y = 0; y < chromaRows; ++y)
      for (int x = 0; x < 8; ++x) {
        worst = std::max(
            worst, std::abs(decoded.cb.At(mbx * 8 + x, mby * chromaRows + y) - want.cb[y][x]));
        worst = std::max(
            worst, std::abs(decoded.cr.At(mbx * 8 + x, mby * chromaRows + y) - want.cr[y][x]));
      }
    EXPECT_LE(worst, tolerance) << "intra macroblock " << mbx << "," << mby;
  }
}

// Macroblocks without coefficients are pure prediction: exact, sample for sample.
void ExpectPredictions(const TestPicture& picture, const Plane* forwardRef,
                       const Plane* backwardRef, const Plane& decoded) {
  for (int index = 0; index < kColumns * kRows; ++index) {
    const int mbx = index % kColumns, mby = index / kColumns;
    // Skipped macroblocks carry the records they repeat; a P macroblock
    // without motion or coefficients is sent with a zero vector.
    MacroblockInfo info = picture.macroblocks[static_cast<std::size_t>(index)].info;
    if (picture.type == 2 && !info.forward && !info.coded) info.forward = 1;
    // Intra and coded macroblocks add coefficients to the prediction or replace it, so the
    // prediction alone cannot tell their samples.
    if (info.intra || info.coded) continue;
    std::uint8_t want[16][16];
    PredictLuma(forwardRef, backwardRef, info, mbx, mby, want);
    int mismatches = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        mismatches += decoded.At(mbx * 16 + x, mby * 16 + y) != want[y][x];
    EXPECT_EQ(mismatches, 0) << "picture type " << picture.type << " macroblock " << mbx << ","
                             << mby;
  }
}

class StreamDecode : public ::testing::TestWithParam<Variant> {};

TEST_P(StreamDecode, OutsideDecodersRebuildTheMacroblocks) {
  const Variant variant = GetParam();
  const Fixture f = BuildFixture(variant);
  std::vector<int> skipped;
  const std::vector<std::uint8_t> stream = WriteStream(f.config, f.pictures, &skipped);
  ASSERT_FALSE(stream.empty());
  // P: the zero-vector candidates of the top row; B: every candidate except the
  // one after an intra macroblock and the coded one.
  EXPECT_EQ(skipped, (std::vector<int>{0, kColumns - 2, kRows * (kColumns - 2) - 3}));
  TempDir dir;
  const auto file = dir / "x.m2v";
  WriteFile(file, stream);

  std::string errors;
  const bool chroma422 = variant.chromaCode == 1;
  const std::vector<Frame> frames = DecodeWithFfmpeg(file, kWidth, kHeight, chroma422, errors);
  ASSERT_EQ(frames.size(), 3u) << errors;
  ExpectIntraPicture(f, frames[0]);
  ExpectPredictions(f.pictures[1], &frames[0].y, nullptr, frames[2].y);
  ExpectPredictions(f.pictures[2], &frames[0].y, &frames[2].y, frames[1].y);

  const std::vector<Frame> libmpeg2 =
      DecodeWithMpeg2dec(file, dir / "mpeg2dec", kWidth, kHeight, chroma422);
  ASSERT_EQ(libmpeg2.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The decoders may round the inverse DCT differently, so a difference of 2 is accepted in each
    // plane, including the coded macroblocks that ExpectPredictions leaves out.
    EXPECT_LE(MaxDifference(libmpeg2[i].y, frames[i].y), 2) << "frame " << i;
    EXPECT_LE(MaxDifference(libmpeg2[i].cb, frames[i].cb), 2) << "frame " << i;
    EXPECT_LE(MaxDifference(libmpeg2[i].cr, frames[i].cr), 2) << "frame " << i;
  }
}

// The last argument turns the variant name into the test name's suffix, which has to be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Forms, StreamDecode,
                         ::testing::Values(Variant{"Mpeg1", false, 2},
                                           Variant{"Mpeg2Chroma420", true, 2},
                                           Variant{"Mpeg2Chroma422", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Field names map to the values expected in stream order, one for each time the field occurs.
struct HeaderExpectation {
  Variant variant;
  std::map<std::string, std::vector<long long>> fields;
};

// ffmpeg's own parser (MPEG-2 only) reads back what the headers carry.
TEST(StreamHeaders, TraceShowsTheConfiguredValues) {
  // Lists with three entries follow coding order I, P, B, which is why temporal_reference reads 0,
  // 2, 1. The 1 << 12 in time_code is the marker bit between minutes and seconds, with the time
  // itself zero.
  const std::map<std::string, std::vector<long long>> mpeg2Common = {
      {"horizontal_size_value", {128}},
      {"vertical_size_value", {96}},
      {"aspect_ratio_information", {2}},
      {"frame_rate_code", {3}},
      {"bit_rate_value", {24500}},
      {"bit_rate_extension", {0}},
      {"vbv_buffer_size_value", {112}},
      {"vbv_buffer_size_extension", {0}},
      {"constrained_parameters_flag", {0}},
      {"load_intra_quantiser_matrix", {0}},
      {"load_non_intra_quantiser_matrix", {1}},
      {"progressive_sequence", {0}},
      {"low_delay", {0}},
      {"closed_gop", {1}},
      {"broken_link", {0}},
      {"time_code", {1 << 12}},
      {"temporal_reference", {0, 2, 1}},
      {"picture_coding_type", {1, 2, 3}},
      {"forward_f_code", {7, 7}},
      {"backward_f_code", {7}},
      {"f_code[0][0]", {15, 2, 2}},
      {"f_code[1][0]", {15, 15, 2}},
      {"picture_structure", {3, 3, 3}},
      {"q_scale_type", {1, 1, 1}},
      {"intra_vlc_format", {1, 1, 1}},
      {"alternate_scan", {0, 0, 0}},
      {"repeat_first_field", {0, 0, 0}},
      {"concealment_motion_vectors", {0, 0, 0}},
      {"top_field_first", {1, 1, 1}},
      {"frame_pred_frame_dct", {0, 0, 0}},
      {"progressive_frame", {0, 0, 0}},
      {"sequence_end_code", {0xB7}},
  };
  // Works on a copy of the common fields, so one case's additions do not reach the next.
  auto with = [&](std::map<std::string, std::vector<long long>> extra) {
    auto fields = mpeg2Common;
    for (auto& [name, values] : extra) fields[name] = values;
    return fields;
  };
  const HeaderExpectation cases[] = {
      {{"Mpeg2Chroma420", true, 2},
       with({{"profile_and_level_indication", {0x48}},
             {"chroma_format", {1}},
             {"intra_dc_precision", {2, 2, 2}}})},
      {{"Mpeg2Chroma422", true, 1},
       with({{"profile_and_level_indication", {0x85}},
             {"chroma_format", {2}},
             {"intra_dc_precision", {3, 3, 3}}})},
  };
  for (const HeaderExpectation& c : cases) {
    const Fixture f = BuildFixture(c.variant);
    TempDir dir;
    WriteFile(dir / "x.m2v", WriteStream(f.config, f.pictures));
    const auto fields = TraceHeaders(dir / "x.m2v");
    for (const auto& [name, values] : c.fields) {
      const auto found = fields.find(name);
      ASSERT_NE(found, fields.end()) << c.variant.name << " " << name;
      // Whole lists are compared, so a header that is repeated or left out fails as well as a
      // wrong value.
      EXPECT_EQ(found->second, values) << c.variant.name << " " << name;
    }
    const auto matrix = fields.find("non_intra_quantiser_matrix[1]");
    ASSERT_NE(matrix, fields.end()) << c.variant.name;
    // The matrix is sent in zigzag order, so entry 1 of the stream is looked up through the scan
    // table.
    EXPECT_EQ(matrix->second, std::vector<long long>{kNonIntraMatrix[kZigzagScan[1]]});
  }
}

}  // namespace
}  // namespace venc::fixture
