/*
 * Checks both conversions, first on small streams put together by hand and then on a real one. The
 * table cases give the exact output or the error code, and a separate test covers the limits on
 * the number of sets. The last test encodes a short clip with ffmpeg, lets it make an MP4 of the
 * same stream, and compares the samples and the decoder configuration that ffprobe dumps from it
 * with the converted bytes.
 */
#include "general/util/h264_byte_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "general/os/tests/os_test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Result {
  int code;
  Bytes bytes;
};

using Converter = int (*)(int, const uint8_t*, size_t, uint8_t**, size_t*);

// Runs either conversion, as both have the same signature, copies the output into a vector and
// frees the block. The pointer starts as null, so a failed call that leaves it alone makes the
// free harmless.
Result Convert(Converter convert, int lengthFieldSize, const Bytes& input) {
  uint8_t* output = nullptr;
  size_t length = 0;
  Result result{convert(lengthFieldSize, input.data(), input.size(), &output, &length), {}};
  if (result.code == 0) result.bytes.assign(output, output + length);
  // Works both ways: a success must also return a block, even for an access unit that converts to
  // no bytes.
  EXPECT_EQ(result.code != 0, output == nullptr) << "a refused input leaves the output alone";
  free(output);
  return result;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The low five bits of the first byte are the type: 67 gives 7, a sequence set, and 68 gives 8, a
// picture set. The next three bytes, 42 E0 1E, turn up again at the start of the configuration
// record.
const Bytes kSps = {0x67, 0x42, 0xE0, 0x1E};
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};
const Bytes kStart3 = {0, 0, 1};
const Bytes kStart4 = {0, 0, 0, 1};

struct ConvertCase {
  std::string name;
  bool decoderConfig;  // UT_H264BuildDecoderConfig, else UT_H264ConvertAU
  int lengthFieldSize;
  Bytes input;
  int code;
  Bytes output;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class H264Cases : public testing::TestWithParam<ConvertCase> {};

TEST_P(H264Cases, ConvertsOrRefuses) {
  const ConvertCase& c = GetParam();
  const Result result = Convert(c.decoderConfig ? UT_H264BuildDecoderConfig : UT_H264ConvertAU,
                                c.lengthFieldSize, c.input);
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(result.bytes, c.output);
}

ConvertCase Au(std::string name, int fieldSize, Bytes input, int code, Bytes output = {}) {
  return {std::move(name), false, fieldSize, std::move(input), code, std::move(output)};
}

ConvertCase Config(std::string name, int fieldSize, Bytes input, int code, Bytes output = {}) {
  return {std::move(name), true, fieldSize, std::move(input), code, std::move(output)};
}

// A unit of a chosen size, at least 1, for the length limits. The filler AA cannot form a start
// code.
Bytes Unit(uint8_t header, size_t size) {
  Bytes unit(size, 0xAA);
  unit[0] = header;
  return unit;
}

const Bytes kIdr = {0x65, 0xAA, 0xBB};
// Built from the constants above, so it must stay below them: objects in one source file are
// initialised in the order of their definitions.
const Bytes kAu = Concat({kStart4, kSps, kStart3, kPps, kStart3, kIdr});

// The sizes 255 and 256, and 65535 and 65536, lie on either side of what one and two length bytes
// can hold. In AuZerosNotFollowedByOne the first zero ends the unit, and the 00 00 02 left over is
// neither padding nor a start code. In the records FF is FC with field size 4 less 1, FD the same
// for size 2, and E1 is E0 with one sequence set.
INSTANTIATE_TEST_SUITE_P(
    H264, H264Cases,
    testing::Values(Au("AuFourByteFields", 4, kAu, 0, {0, 0, 0, 3, 0x65, 0xAA, 0xBB}),
                    Au("AuTwoByteFields", 2, Concat({kAu, kStart4, {0x41, 0x9A}}), 0,
                       {0, 3, 0x65, 0xAA, 0xBB, 0, 2, 0x41, 0x9A}),
                    Au("AuOneByteFields", 1, Concat({kStart3, kIdr}), 0, {3, 0x65, 0xAA, 0xBB}),
                    Au("AuLongZeroRun", 4, Concat({{0, 0, 0, 0, 0}, kStart3, {0x09, 0xF0}}), 0,
                       {0, 0, 0, 2, 0x09, 0xF0}),
                    Au("AuParameterSetsOnly", 4, Concat({kStart4, kSps, kStart3, kPps}), 0, {}),
                    Au("AuByteBeforeStartCode", 4, Concat({{0x01}, kStart3, kIdr}), 1000),
                    Au("AuZerosNotFollowedByOne", 4, Concat({kStart3, kIdr, {0, 0, 0, 2}}), 1000),
                    Au("AuTrailingZeros", 4, Concat({kStart3, kIdr, {0, 0, 0}}), 1000),
                    Au("AuEmptyUnit", 4, Concat({kStart3, kStart3, kIdr}), 1000),
                    Au("AuEmptyInput", 4, {}, 0, {}), Au("AuBadFieldSize", 3, kAu, 1000),
                    Au("AuUnitFitsOneByte", 1, Concat({kStart3, Unit(0x65, 255)}), 0,
                       Concat({{255}, Unit(0x65, 255)})),
                    Au("AuUnitTooLongForOneByte", 1, Concat({kStart3, Unit(0x65, 256)}), 1000),
                    Au("AuUnitTooLongForTwoBytes", 2, Concat({kStart3, Unit(0x65, 65536)}), 1000),
                    Au("AuUnitFitsTwoBytes", 2, Concat({kStart3, Unit(0x65, 65535)}), 0,
                       Concat({{0xFF, 0xFF}, Unit(0x65, 65535)})),
                    Config("ConfigOneSetEach", 4, Concat({kStart4, kSps, kStart3, kPps}), 0,
                           {0x01, 0x42, 0xE0, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x42, 0xE0, 0x1E,
                            0x01, 0x00, 0x04, 0x68, 0xCE, 0x38, 0x80}),
                    Config("ConfigTwoPictureSetsFieldSizeTwo", 2,
                           Concat({kStart3, kSps, kStart3, kPps, kStart4, {0x68, 0x01}}), 0,
                           {0x01, 0x42, 0xE0, 0x1E, 0xFD, 0xE1, 0x00, 0x04, 0x67, 0x42, 0xE0, 0x1E,
                            0x02, 0x00, 0x04, 0x68, 0xCE, 0x38, 0x80, 0x00, 0x02, 0x68, 0x01}),
                    Config("ConfigRefusesSlices", 4,
                           Concat({kStart3, kSps, kStart3, kPps, kStart3, kIdr}), 1000),
                    Config("ConfigRefusesNonIdrSlices", 4,
                           Concat({kStart3, kSps, kStart3, kPps, kStart3, {0x41, 0x9A}}), 1000),
                    Config("ConfigNeedsPictureSet", 4, Concat({kStart3, kSps}), 1000),
                    Config("ConfigNeedsSequenceSet", 4, Concat({kStart3, kPps}), 1000),
                    Config("ConfigShortSequenceSet", 4,
                           Concat({kStart3, {0x67, 0x42, 0xE0}, kStart3, kPps}), 1000),
                    Config("ConfigSetTooLong", 4,
                           Concat({kStart3, kSps, kStart3, Unit(0x68, 65536)}), 1000),
                    Config("ConfigBadFieldSize", 0, Concat({kStart3, kSps, kStart3, kPps}), 1000)),
    [](const testing::TestParamInfo<ConvertCase>& info) { return info.param.name; });

TEST(H264, SetCountLimits) {
  Bytes sets;
  // 31 is the highest count that five bits can hold.
  for (int i = 0; i < 31; ++i) sets = Concat({sets, kStart3, kSps});
  const Bytes withPps = Concat({sets, kStart3, kPps});
  EXPECT_EQ(Convert(UT_H264BuildDecoderConfig, 4, withPps).code, 0);
  EXPECT_EQ(Convert(UT_H264BuildDecoderConfig, 4, withPps).bytes[5], 0xE0 | 31);
  // One more sequence set makes 32 and must be refused.
  EXPECT_EQ(Convert(UT_H264BuildDecoderConfig, 4, Concat({withPps, kStart3, kSps})).code, 1000);
  Bytes pictures = Concat({kStart3, kSps});
  // 256 picture sets are one more than their count byte can hold.
  for (int i = 0; i < 256; ++i) pictures = Concat({pictures, kStart3, kPps});
  EXPECT_EQ(Convert(UT_H264BuildDecoderConfig, 4, pictures).code, 1000);
}

// The bytes of ffprobe's hex dump lines ("00000010: 0004 0000 ...  ascii").
Bytes FromHexDump(std::istream& lines) {
  Bytes bytes;
  std::string line;
  // Looks at the next character without taking it, so the line after the dump stays for the
  // caller. Dump lines begin with an offset, whose first digit is 0 for data of this size.
  while (lines.peek() == '0' && std::getline(lines, line)) {
    // The offset, colon and space take 10 characters. Sixteen bytes follow as eight groups of four
    // digits with seven spaces between them, 39 characters. The padding of a short last line goes
    // with the other spaces.
    std::string hex = line.substr(10, 39);
    std::erase(hex, ' ');
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Every "key=" data block of ffprobe's output, in order.
std::vector<Bytes> Dumps(const std::string& output, const std::string& key) {
  std::istringstream lines(output);
  std::vector<Bytes> dumps;
  std::string line;
  while (std::getline(lines, line)) {
    // The whole line must match, so "data=" does not pick up the "extradata=" blocks.
    if (line == key + "=") dumps.push_back(FromHexDump(lines));
  }
  return dumps;
}

std::string Probe(const std::string& arguments) {
  int status = -1;
  std::string output = ostest::RunCommand("ffprobe -v error " + arguments, &status);
  EXPECT_EQ(status, 0) << arguments;
  return output;
}

// The leading parameter sets of an access unit, up to the zeros before the next start code.
Bytes ParameterSetsOf(const Bytes& au) {
  // The bound keeps the header byte behind a start code, au[i + 3], inside the data.
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    const bool start = au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1;
    // Passes over everything but the start code of the first unit that is no parameter set, then
    // steps back across the zeros before it. Without that step the extra zero of a 00 00 00 01
    // would count as the last byte of the set in front and change its length in the record.
    if (!start || (au[i + 3] & 0x1F) == 7 || (au[i + 3] & 0x1F) == 8) continue;
    while (i > 0 && au[i - 1] == 0) --i;
    return Bytes(au.begin(), au.begin() + i);
  }
  return au;
}

// Length-prefixed units (4-byte fields) without parameter sets: the MP4 muxer keeps the
// in-band sets of the first sample, which the conversion leaves to the decoder configuration.
Bytes WithoutParameterSets(const Bytes& sample) {
  Bytes kept;
  for (size_t i = 0; i + 4 <= sample.size();) {
    const size_t size =
        size_t(sample[i]) << 24 | sample[i + 1] << 16 | sample[i + 2] << 8 | sample[i + 3];
    const int type = sample[i + 4] & 0x1F;
    // A kept unit goes over with its four length bytes, as the conversion writes it.
    if (type != 7 && type != 8) kept.insert(kept.end(), &sample[i], &sample[i + 4 + size]);
    i += 4 + size;
  }
  return kept;
}

TEST(H264, MatchesTheMp4ThatFfmpegMakes) {
  int status = -1;
  // The status is that of grep, so it is also non-zero when ffmpeg itself is not installed, and
  // the test is skipped then too.
  ostest::RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264", &status);
  if (status != 0) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
  ostest::TempFolder folder;
  const std::string stream = folder.File("a.h264"), mp4 = folder.File("a.mp4");
  // The second command copies the coded pictures without encoding them again, so stream and MP4
  // can be compared byte for byte. With the baseline profile the configuration record ends after
  // the picture sets, which is the form built here.
  ostest::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 "
      "-frames:v 5 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -f h264 " +
          stream + " && ffmpeg -nostdin -v error -y -i " + stream + " -c copy " + mp4,
      &status);
  ASSERT_EQ(status, 0);
  // ffprobe splits the raw stream into one packet per access unit, start codes included, which is
  // the input that UT_H264ConvertAU takes.
  const std::vector<Bytes> units =
      Dumps(Probe("-show_packets -show_data -f h264 " + stream), "data");
  const std::vector<Bytes> samples = Dumps(Probe("-show_packets -show_data " + mp4), "data");
  const std::vector<Bytes> extradata = Dumps(Probe("-show_streams -show_data " + mp4), "extradata");
  // Five frames were encoded; these checks also guard the indexing below against a dump that came
  // back empty.
  ASSERT_EQ(units.size(), 5u);
  ASSERT_EQ(samples.size(), units.size());
  ASSERT_EQ(extradata.size(), 1u);

  // The encoder puts the parameter sets in front of the first picture. They are cut out because
  // the configuration refuses any other unit.
  const Result config = Convert(UT_H264BuildDecoderConfig, 4, ParameterSetsOf(units[0]));
  ASSERT_EQ(config.code, 0);
  EXPECT_EQ(config.bytes, extradata[0]);
  for (size_t i = 0; i < units.size(); ++i) {
    // The whole access unit goes in, parameter sets too, since dropping them is part of what is
    // tested.
    const Result au = Convert(UT_H264ConvertAU, 4, units[i]);
    ASSERT_EQ(au.code, 0) << "access unit " << i;
    EXPECT_EQ(au.bytes, WithoutParameterSets(samples[i])) << "access unit " << i;
  }
}

}  // namespace
