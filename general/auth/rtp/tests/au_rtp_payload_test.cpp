/*
 * Checks, byte for byte, how an access unit becomes an RTP payload. A format code ties the steps
 * together: it is chosen from the stream's configuration, tells how many header bytes to reserve,
 * and selects the layout that the payload builder or the frame packer writes. The tables hold
 * expected results worked out by hand, so a changed layout shows up as a differing byte. Failures
 * are expected as codes such as 1000, and the tests share nothing but constant input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/auth/rtp/au_rtp_payload.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the choice table: the stream's description and the format code expected for it. info
// holds the decoder configuration, and an empty list stands for a stream without one.
struct ChoiceCase {
  const char* name;
  uint32_t streamType;
  uint32_t objectType;
  bool encrypted;
  uint32_t profile;
  Bytes info;
  int code;
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
std::string NameOf(const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; }

class PayloadChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(PayloadChoice, FollowsTheStreamAndTheProfile) {
  const ChoiceCase& c = GetParam();
  Bytes info = c.info;
  AU_DecoderConfig config{};
  config.timeScale = 90000;
  config.streamType = c.streamType;
  config.objectTypeIndication = c.objectType;
  // The null is set explicitly because data() of an empty vector need not be null; the NoConfig
  // row is meant to test a missing configuration.
  config.decoderSpecificInfo = info.empty() ? nullptr : info.data();
  config.decoderSpecificInfoSize = static_cast<uint32_t>(info.size());
  EXPECT_EQ(AU_RTPChoosePayloadFormat(&config, c.profile, c.encrypted), c.code);
}

// AudioSpecificConfig bytes: AAC-LC 44.1 kHz stereo; SBR over AAC-LC; CELP; an escaped
// frequency with CELP; CELP cut short.
const Bytes kAacLc = {0x12, 0x10};
// The leading 5 bits hold 5, for SBR. Then come a frequency index, the channels and the
// extension's frequency index, and only after them the underlying type 2.
const Bytes kSbr = {0x2B, 0x11, 0x88};
const Bytes kCelp = {0x41, 0x88};
// After type 8 the 4-bit frequency index is all ones, so 24 bits of explicit frequency follow and
// must be stepped over before the channels.
const Bytes kCelpEscaped = {0x47, 0x80, 0x00, 0x3E, 0x80, 0x80};
const Bytes kCelpShort = {0x41};

// The rows pin down the order of the decisions. Stream types 1 and 3 give 4 even when encrypted;
// for visual and audio streams encryption outweighs the object type. AAC goes out as LATM (5) in
// profiles 1, 3 and 6 but as generic AAC (1) in 0, 2 and 7. A configuration that is absent or cut
// short also ends at 1. An unknown visual type is an error, 1000, while unknown audio or another
// stream type gets format 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadChoice,
    testing::Values(ChoiceCase{"ObjectDescriptor", 1, 0x01, false, 0, {}, 4},
                    ChoiceCase{"SceneEncrypted", 3, 0x02, true, 1, {}, 4},
                    ChoiceCase{"VisualEncrypted", 4, 0x21, true, 0, {}, 10},
                    ChoiceCase{"Mpeg4Visual", 4, 0x20, false, 1, {}, 2},
                    ChoiceCase{"H264", 4, 0x21, false, 0, {}, 12},
                    ChoiceCase{"H263", 4, 0xC6, false, 0, {}, 8},
                    ChoiceCase{"OtherVisualFails", 4, 0x6A, false, 0, {}, 1000},
                    ChoiceCase{"AudioEncrypted", 5, 0xC7, true, 0, {}, 9},
                    ChoiceCase{"AacLatmProfile1", 5, 0x40, false, 1, kAacLc, 5},
                    ChoiceCase{"AacLatmProfile6", 5, 0x67, false, 6, kAacLc, 5},
                    ChoiceCase{"AdtsLatmProfile3", 5, 0xCA, false, 3, kAacLc, 5},
                    ChoiceCase{"AacGenericProfile2", 5, 0x40, false, 2, kAacLc, 1},
                    ChoiceCase{"AacGenericProfile7", 5, 0x40, false, 7, kAacLc, 1},
                    ChoiceCase{"SbrOverAac", 5, 0x40, false, 0, kSbr, 1},
                    ChoiceCase{"Celp", 5, 0x40, false, 0, kCelp, 11},
                    ChoiceCase{"CelpEscapedFrequency", 5, 0x40, false, 0, kCelpEscaped, 11},
                    ChoiceCase{"CelpUnreadable", 5, 0x40, false, 0, kCelpShort, 1},
                    ChoiceCase{"NoConfig", 5, 0x40, false, 0, {}, 1},
                    ChoiceCase{"Amr", 5, 0xC7, false, 0, {}, 6},
                    ChoiceCase{"AmrWb", 5, 0xC8, false, 4, {}, 6},
                    ChoiceCase{"Qcelp", 5, 0xE1, false, 0, {}, 7},
                    ChoiceCase{"OtherAudio", 5, 0x6B, false, 0, {}, 0},
                    ChoiceCase{"OtherStream", 6, 0x40, false, 0, {}, 0}),
    NameOf);

TEST(AudioObjectType, ReadsTheSbrExtensionsUnderlyingType) {
  EXPECT_EQ(AU_AudioObjectType(kAacLc.data(), 2), 2);
  EXPECT_EQ(AU_AudioObjectType(kSbr.data(), 3), 2);
  EXPECT_EQ(AU_AudioObjectType(kCelp.data(), 2), 8);
  // The 5 type bits are all there and say 8, but the frequency index after them has 3 of its 4
  // bits, so the whole configuration counts as unreadable.
  EXPECT_EQ(AU_AudioObjectType(kCelpShort.data(), 1), -1);
  EXPECT_EQ(AU_AudioObjectType(nullptr, 0), -1);
}

TEST(PayloadHeaderBytes, ReservePerFormat) {
  // The index is the format code and the value the room to keep free before the media bytes. It
  // covers the longest header of a format: code 4 reserves 6 for a header with a time delta,
  // though one without needs 3. LATM (5) depends on the packet size, as its length takes a byte
  // per full 255 plus a last one: 1448 / 255 + 1 = 6.
  const uint32_t expected[13] = {0, 4, 0, 4, 6, 1448 / 255 + 1, 1, 1, 2, 9, 5, 3, 2};
  for (int code = 0; code <= 12; ++code) {
    EXPECT_EQ(AU_RTPHeaderBytes(code, 1448), expected[code]) << code;
  }
}

// One row of the layout table: the properties of a chunk and the header they must produce. Chunk
// and unit size are not listed, because the test uses 5 bytes for both.
struct HeaderCase {
  const char* name;
  int code;
  bool first;
  bool randomAccess;
  int64_t cts;
  int64_t dts;
  uint32_t counter;
  uint64_t offset;
  Bytes header;  // expected bytes before the chunk
  bool marker;   // the marker the packet is sent with, given true
};

class PayloadHeader : public testing::TestWithParam<HeaderCase> {};

// A 5-byte chunk AA BB CC DD EE; every format writes its header, then the chunk.
TEST_P(PayloadHeader, IsWrittenByteByByte) {
  const HeaderCase& c = GetParam();
  const Bytes chunkBytes = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  // The chunk is the whole unit, so its size and the unit's size are both 5. The last four values
  // describe a NAL unit and stay zero here; the H.264 test below sets them.
  AU_RTPChunk chunk{chunkBytes.data(),
                    5,
                    5,
                    c.first,
                    c.randomAccess,
                    c.cts,
                    c.dts,
                    c.counter,
                    c.offset,
                    false,
                    false,
                    0,
                    0};
  uint8_t out[64] = {};
  AU_RTPPayload payload{};
  ASSERT_EQ(AU_RTPBuildPayload(c.code, false, chunk, true, out, &payload), 0);
  Bytes expected = c.header;
  expected.insert(expected.end(), chunkBytes.begin(), chunkBytes.end());
  EXPECT_EQ(Bytes(out, out + payload.length), expected);
  // The header's length is reported apart from the total, so it is checked separately from the
  // bytes.
  EXPECT_EQ(payload.headerBytes, c.header.size());
  EXPECT_EQ(payload.sendMarker, c.marker);
}

// Sizes are often shifted to make room for neighbouring bits: 5 becomes 5 << 3 = 0x28 before a
// 3-bit index, and 5 << 2 = 0x14 for CELP. GenericWithDelta adds up to 0x1F = 31 bits: a flag, a
// 23-bit delta, the random access bit and a 6-bit state, then one bit of padding. The encrypted
// rows carry the low 32 bits of the offset, so 0x1122334455 is sent as 22 33 44 55. Both
// single-frame rows for AMR and QCELP expect the marker to be cleared although it was requested.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PayloadHeader,
    testing::Values(
        // AU-headers-length 16, 13-bit size 5, index 0.
        HeaderCase{"AacHbr", 1, true, true, 0, 0, 1, 0, {0x00, 0x10, 0x00, 0x28}, true},
        HeaderCase{"Mp4vNoHeader", 2, false, false, 0, 0, 1, 0, {}, true},
        // First packet, random access, decoding time present: 28 low bits of 0x1234567.
        HeaderCase{
            "EsWithDts", 3, true, true, 0x7654321, 0x1234567, 1, 0, {0xE1, 0x23, 0x45, 0x67}, true},
        HeaderCase{"EsSameTimes", 3, true, false, 9, 9, 1, 0, {0x80}, true},
        HeaderCase{"EsLaterPacket", 3, false, true, 10, 9, 1, 0, {0x40}, true},
        // Stream state 0x25 of counter 0x65, random access.
        HeaderCase{"GenericSameTimes", 4, true, true, 5, 5, 0x65, 0, {0x00, 0x08, 0x65}, true},
        // DTS-flag, delta 3000 (0x000BB8), RAP 0, state 5, padding bit.
        HeaderCase{"GenericWithDelta",
                   4,
                   false,
                   false,
                   4000,
                   1000,
                   5,
                   0,
                   {0x00, 0x1F, 0x80, 0x0B, 0xB8, 0x0A},
                   true},
        HeaderCase{"Latm", 5, true, false, 0, 0, 1, 0, {0x05}, true},
        HeaderCase{"AmrSingle", 6, true, false, 0, 0, 1, 0, {0xF0}, false},
        HeaderCase{"QcelpSingle", 7, true, false, 0, 0, 1, 0, {0x00}, false},
        HeaderCase{"H263Later", 8, false, false, 0, 0, 1, 0, {0x00, 0x00}, true},
        HeaderCase{"EncryptedAac",
                   9,
                   true,
                   false,
                   0,
                   0,
                   1,
                   0x1122334455ull,
                   {0x00, 0x10, 0x00, 0x28, 0x20, 0x22, 0x33, 0x44, 0x55},
                   true},
        HeaderCase{"EncryptedVideo",
                   10,
                   false,
                   false,
                   0,
                   0,
                   1,
                   0x01020304,
                   {0x20, 0x01, 0x02, 0x03, 0x04},
                   true},
        HeaderCase{"CelpSingle", 11, true, false, 0, 0, 1, 0, {0x00, 0x08, 0x14}, true}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// A 300-byte unit cut in two: both fragments carry AU-size 300 (13 bits: 09 60), so a
// receiver knows to join them.
TEST(PayloadHeader, EveryAacFragmentNamesItsWholeUnit) {
  const Bytes unit(300, 0x5A);
  for (uint32_t from : {0u, 200u}) {
    // The cut gives 200 and 100 bytes, while the third value stays at 300: 300 << 3 = 0x0960 in
    // both headers. The marker is requested for the second fragment alone, as it ends the unit.
    AU_RTPChunk chunk{unit.data() + from,
                      from == 0 ? 200u : 100u,
                      300,
                      from == 0,
                      true,
                      0,
                      0,
                      1,
                      from,
                      false,
                      false,
                      0,
                      0};
    uint8_t out[256] = {};
    AU_RTPPayload payload{};
    ASSERT_EQ(AU_RTPBuildPayload(1, false, chunk, from != 0, out, &payload), 0) << from;
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0x10, 0x09, 0x60})) << from;
    EXPECT_EQ(payload.length, 4 + chunk.size) << from;
  }
}

TEST(PayloadHeader, RefusesWhatAFormatCannotCarry) {
  const uint8_t bytes[4] = {0, 0, 0x80, 0x02};
  uint8_t out[64];
  AU_RTPPayload payload{};
  // This chunk is not the first of its unit. Formats 9 and 11 accept a first chunk in the table
  // above but refuse this one; 13 and -1 lie outside the range of codes.
  AU_RTPChunk later{bytes, 4, 4, false, false, 0, 0, 1, 0, false, false, 0, 0};
  for (int code : {9, 11, 13, -1}) {
    EXPECT_EQ(AU_RTPBuildPayload(code, false, later, true, out, &payload), 1000) << code;
  }
  // The first packet of an H.263 picture drops the picture start code's two zero bytes.
  AU_RTPChunk picture{bytes, 4, 4, true, false, 0, 0, 1, 0, false, false, 0, 0};
  ASSERT_EQ(AU_RTPBuildPayload(8, false, picture, true, out, &payload), 0);
  // The two-byte header takes the place of the two dropped zeros, so four bytes go in and four
  // come out. The 0x04 tells the receiver to put the zeros back.
  EXPECT_EQ(Bytes(out, out + payload.length), (Bytes{0x04, 0x00, 0x80, 0x02}));
  // A grouped payload already carries its header.
  ASSERT_EQ(AU_RTPBuildPayload(6, true, picture, true, out, &payload), 0);
  // With the grouped flag set the bytes pass through unchanged; a second header would shift the
  // frames for the receiver.
  EXPECT_EQ(Bytes(out, out + payload.length), Bytes(bytes, bytes + 4));
  EXPECT_FALSE(payload.sendMarker);
}

TEST(PayloadHeader, H264WholeNalUnitOrFuAFragments) {
  // A four-byte start code, the NAL header 0x65 and two bytes of data. The start code is not sent
  // in either form.
  const uint8_t nal[7] = {0, 0, 0, 1, 0x65, 0x11, 0x22};
  uint8_t out[64];
  AU_RTPPayload payload{};
  AU_RTPChunk whole{nal, 7, 7, true, true, 0, 0, 1, 0, true, true, 4, 0x65};
  ASSERT_EQ(AU_RTPBuildPayload(12, false, whole, true, out, &payload), 0);
  EXPECT_EQ(Bytes(out, out + payload.length), (Bytes{0x65, 0x11, 0x22}));
  AU_RTPChunk start{nal, 6, 7, true, true, 0, 0, 1, 0, true, false, 4, 0x65};
  ASSERT_EQ(AU_RTPBuildPayload(12, false, start, false, out, &payload), 0);
  // The NAL header is split over two bytes: 0x7C keeps its upper three bits (0x60) and adds type
  // 28 for FU-A, and 0x85 is the start bit 0x80 with the NAL type 5. The header itself is
  // therefore not repeated, and of the 6 bytes in the chunk only 0x11 follows.
  EXPECT_EQ(Bytes(out, out + payload.length), (Bytes{0x7C, 0x85, 0x11}));
  AU_RTPChunk end{nal + 6, 1, 7, false, true, 0, 0, 1, 0, false, true, 4, 0x65};
  ASSERT_EQ(AU_RTPBuildPayload(12, false, end, true, out, &payload), 0);
  // The last fragment has the end bit 0x40 in place of the start bit. Its NAL header comes from
  // the chunk's description, since the fragment's own data no longer contains it.
  EXPECT_EQ(Bytes(out, out + payload.length), (Bytes{0x7C, 0x45, 0x22}));
}

// Decoding and composition time are equal, and flag 1 marks a sync unit. The unit points at the
// caller's array, which has to outlive its use.
AU_AccessUnit Frame(uint8_t* data, uint32_t size, int64_t time) {
  return AU_AccessUnit{time, time, 1, data, size, 0};
}

TEST(FramePacker, CapacityFollowsTheFormatAndThePacketSize) {
  // By size alone (1448 - 12 - 1) / 32 = 44 frames would fit, so this row checks the upper limit
  // of ten.
  EXPECT_EQ(AU_FramePacker(1448, 6, 0xC7).capacity(), 10u);
  // 287 is what 300 leaves after the 12-byte RTP header and one byte of payload header; CELP has
  // two bytes of header length, hence 286. Divisions round down, so a frame of the largest size
  // still fits.
  EXPECT_EQ(AU_FramePacker(300, 6, 0xC7).capacity(), 8u);   // 287 / 32
  EXPECT_EQ(AU_FramePacker(300, 6, 0xC8).capacity(), 4u);   // 287 / 64
  EXPECT_EQ(AU_FramePacker(300, 7, 0xE1).capacity(), 8u);   // 287 / 35
  EXPECT_EQ(AU_FramePacker(300, 11, 0x40).capacity(), 5u);  // 286 / 54
  // Format 2 has no grouping, so a single unit fills the packer.
  EXPECT_EQ(AU_FramePacker(1448, 2, 0x20).capacity(), 1u);
}

TEST(FramePacker, BuildsEachGroupedLayout) {
  // The two frames differ in length and in their first byte, so a swapped order or a wrong size
  // shows in the result. For AMR the first bytes move to the front as a table of contents: 0x3C
  // becomes 0xBC because another entry follows, and 0x44 stays as the last.
  uint8_t a[3] = {0x3C, 0xA1, 0xA2};
  uint8_t b[2] = {0x44, 0xB1};
  struct Layout {
    int code;
    Bytes group;
  } layouts[] = {
      {6, {0xF0, 0xBC, 0x44, 0xA1, 0xA2, 0xB1}},                     // CMR, ToC with F, frames
      {7, {0x00, 0x3C, 0xA1, 0xA2, 0x44, 0xB1}},                     // interleave byte, frames
      {11, {0x00, 0x10, 0x0C, 0x08, 0x3C, 0xA1, 0xA2, 0x44, 0xB1}},  // lengths, sizes x 4
  };
  for (const Layout& layout : layouts) {
    // A new packer for each layout keeps frames of the previous round out. The object type is the
    // same for all three, so the layout has to follow from the format code.
    AU_FramePacker packer(1448, layout.code, 0xC7);
    AU_AccessUnit first = Frame(a, 3, 160), second = Frame(b, 2, 320);
    ASSERT_EQ(packer.add(&first), 0);
    ASSERT_EQ(packer.add(&second), 0);
    AU_AccessUnit group{};
    ASSERT_EQ(packer.build(&group), 0);
    EXPECT_EQ(Bytes(group.data, group.data + group.size), layout.group) << layout.code;
    // The group takes the time of its first frame, 160, not that of the second, 320.
    EXPECT_EQ(group.cts, 160);
    EXPECT_EQ(group.flags, 1);
  }
  AU_FramePacker other(1448, 2, 0x20);
  AU_AccessUnit unit = Frame(a, 3, 0);
  ASSERT_EQ(other.add(&unit), 0);
  EXPECT_TRUE(other.full());
  // Adding to a full packer is refused with 1000, whereas building a group in a format that has no
  // grouped layout answers 1004 even though a unit is held.
  EXPECT_EQ(other.add(&unit), 1000);
  AU_AccessUnit group{};
  EXPECT_EQ(other.build(&group), 1004);
}

}  // namespace
