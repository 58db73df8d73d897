// The SDP text of a session: its session lines, the media description of each payload
// format, payload-type assignment, the IOD and the embedded object-descriptor unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "general/auth/sdp/au_sdp_session.h"
#include "general/mp4/mp4_descriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The cases fill this by position through the constructor, so reordering its parameters silently
// changes what a row means. The trailing defaults describe an ordinary stream: not local, no
// units, and no id or payload type of its own. For a zero id and payload type, the first AAC case
// expects ES 101 and payload type 96.
struct StreamSetup {
  StreamSetup(uint32_t type, uint32_t object, uint32_t scale, Bytes specificInfo,
              uint32_t payload = 0, uint16_t local = 0, uint32_t id = 0,
              std::vector<Bytes> written = {})
      : streamType(type),
        objectType(object),
        timeScale(scale),
        info(std::move(specificInfo)),
        payloadType(payload),
        localOnly(local),
        esId(id),
        units(std::move(written)) {}
  uint32_t streamType;
  uint32_t objectType;
  uint32_t timeScale;
  Bytes info;  // decoder specific info
  uint32_t payloadType;
  uint16_t localOnly;
  uint32_t esId;
  std::vector<Bytes> units;
};

struct SessionSetup {
  const char* origin = nullptr;
  const char* connection = nullptr;
  int ttl = 1;
  bool rtcp = true;
  bool embed = false;
  int fileFormat = 0;
};

// Opens a session, writes the units, closes the streams and answers the text (or the
// error of the generation).
std::string Generate(const SessionSetup& setup, const std::vector<StreamSetup>& streams,
                     int* error = nullptr) {
  AU_SDPSession session;
  session.setSessionName("kr4 test");
  session.setOriginAddress(setup.origin);
  session.setConnectionAddress(setup.connection);
  session.setTTL(setup.ttl);
  session.setRtcp(setup.rtcp);
  session.setEmbedLocalStreams(setup.embed);
  session.setFileFormat(setup.fileFormat);
  EXPECT_EQ(session.open(), 0);
  // Sized once and never grown, because each stream's info.config and the later open call point at
  // these elements and a reallocation would leave those pointers dangling.
  std::vector<AU_DecoderConfig> configs(streams.size());
  std::vector<AU_OutputStream*> made;
  for (size_t i = 0; i < streams.size(); ++i) {
    const StreamSetup& s = streams[i];
    AU_DecoderConfig& c = configs[i];
    c = AU_DecoderConfig{};
    c.timeScale = s.timeScale;
    c.streamType = s.streamType;
    c.objectTypeIndication = s.objectType;
    c.avgBitrate = c.maxBitrate = 64000;
    // An empty vector is passed as a null pointer with size 0, which is how the cases without a
    // configuration are expressed. Otherwise the pointer refers to the caller's bytes, which stay
    // alive until Generate returns.
    c.decoderSpecificInfo = s.info.empty() ? nullptr : const_cast<uint8_t*>(s.info.data());
    c.decoderSpecificInfoSize = uint32_t(s.info.size());
    AU_StreamInfo info{};
    info.esId = s.esId;
    // Ports step by two from 5000, so a media line can be matched to its stream: index 1 gives
    // 5002 and index 33 gives 5066.
    info.rtpPort = 5000 + 2 * uint32_t(i);
    info.payloadType = s.payloadType;
    info.localOnly = s.localOnly;
    info.config = &c;
    AU_OutputStream* stream = nullptr;
    EXPECT_EQ(session.createStream(&info, &stream), 0);
    made.push_back(stream);
  }
  const uint8_t levels[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  session.setProfileLevels(levels);
  // Every stream is opened before any unit is written. Streams can refer to one another, as when
  // an object descriptor unit names the ES of a stream created after it.
  for (size_t i = 0; i < streams.size(); ++i) EXPECT_EQ(made[i]->open(&configs[i]), 0);
  for (size_t i = 0; i < streams.size(); ++i) {
    // Each stream has its own clock starting at 0, and both timestamps of a unit are equal. A
    // second unit would get 1000 in each.
    int64_t t = 0;
    for (const Bytes& u : streams[i].units) {
      AU_AccessUnit unit{t, t, 1, const_cast<uint8_t*>(u.data()), uint32_t(u.size()), 0};
      EXPECT_EQ(made[i]->writeAU(&unit), 0);
      t += 1000;
    }
  }
  // The duration has to be set before the loop below, because closing a stream writes its media
  // description.
  session.setDuration(0);
  int rc = 0;
  // The first failing close ends the closing and also skips generateSDP, so the caller gets the
  // original error and not a later one that follows from it.
  for (AU_OutputStream* s : made) {
    if (rc == 0) rc = s->close();
  }
  if (rc == 0) rc = session.generateSDP(true);
  if (error) *error = rc;
  // The text is copied into an owned string before the session closes, so the result does not
  // depend on storage the session holds.
  std::string text(session.getSDP());
  session.close();
  return text;
}

// Returns the lines that start with prefix, in text order and without their CRLF. The position
// argument 0 of rfind limits the match to the start of the line. A last line without CRLF still
// counts, since substr clamps the oversized length, while a final CRLF adds no empty line.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return found;
}

const Bytes kAacStereo48k = {0x11, 0x90};
// Copies kAacStereo48k during static initialization, so it must stay below it in the same source
// file.
const StreamSetup kAac{5, 0x40, 48000, kAacStereo48k};

struct SessionLineCase {
  const char* name;
  SessionSetup setup;
  std::vector<std::string> expected;  // line prefixes that must be there, "!" first: absent
};

// PrintToStringParamName builds the test name from this output, so each name must be unique in its
// suite and use only letters, digits and underscores. The function stays in the namespace of the
// type so that argument-dependent lookup finds it.
void PrintTo(const SessionLineCase& c, std::ostream* os) { *os << c.name; }

class SdpSessionLines : public testing::TestWithParam<SessionLineCase> {};

TEST_P(SdpSessionLines, FollowTheAddresses) {
  const std::string text = Generate(GetParam().setup, {kAac});
  EXPECT_EQ(text.rfind("v=0\r\n", 0), 0u) << text;
  for (const std::string& e : GetParam().expected) {
    const bool absent = e[0] == '!';
    const std::string prefix = absent ? e.substr(1) : e;
    EXPECT_EQ(Lines(text, prefix).empty(), absent) << prefix << "\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdpSessionLines,
    testing::Values(
        SessionLineCase{"ConnectionWithoutOriginUsesTheLocalAddress",
                        {nullptr, "127.0.0.1"},
                        {"o=- ", "c=IN IP4 127.0.0.1", "!c=IN IP4 127.0.0.1/"}},
        SessionLineCase{"NeitherAddressGivesNoOriginOrConnection", {}, {"!o=", "!c=", "t=0 0"}},
        SessionLineCase{"MulticastCarriesTheTtl",
                        {"10.1.2.3", "224.1.2.3", 16},
                        {"c=IN IP4 224.1.2.3/16", "o=- "}},
        SessionLineCase{"Ipv6Connection", {"::1", "ff15::1", 4}, {"c=IN IP6 ff15::1/4"}},
        SessionLineCase{"RtcpOff", {nullptr, "127.0.0.1", 1, false}, {"b=RR:0"}}),
    testing::PrintToStringParamName());

TEST(SdpSession, OriginLineNamesTheGivenOrLocalAddress) {
  const std::string given = Generate({"10.1.2.3", "224.1.2.3", 16}, {kAac});
  ASSERT_EQ(Lines(given, "o=").size(), 1u);
  // Only the address part of the origin line is checked; the fields between "o=- " and the network
  // type are left open.
  EXPECT_NE(Lines(given, "o=")[0].find(" IN IP4 10.1.2.3"), std::string::npos) << given;
  const std::string local = Generate({nullptr, "127.0.0.1"}, {kAac});
  EXPECT_NE(Lines(local, "o=")[0].find(" IN IP4 127.0.0.1"), std::string::npos) << local;
}

TEST(SdpSession, DynamicPayloadTypesWrapAfter127) {
  // One stream brings its own type, which leaves 33 for the 32 dynamic values 96 to 127. Index 32
  // is the 32nd of them and gets 96 + 31 = 127; index 33 starts again at 96.
  std::vector<StreamSetup> streams(34, kAac);
  streams[1].payloadType = 14;  // given types are kept and take no dynamic one
  const std::string text = Generate({}, streams);
  const std::vector<std::string> media = Lines(text, "m=audio ");
  // A fatal check, since the lines below index into the vector and would read past its end if a
  // media line were absent.
  ASSERT_EQ(media.size(), 34u);
  EXPECT_EQ(media[0], "m=audio 5000 RTP/AVP 96");
  EXPECT_EQ(media[1], "m=audio 5002 RTP/AVP 14");
  EXPECT_EQ(media[2], "m=audio 5004 RTP/AVP 97");
  EXPECT_EQ(media[3], "m=audio 5006 RTP/AVP 98");
  EXPECT_EQ(media[32], "m=audio 5064 RTP/AVP 127");
  EXPECT_EQ(media[33], "m=audio 5066 RTP/AVP 96");  // the 33rd without a type
}

struct MediaCase {
  const char* name;
  int fileFormat;
  StreamSetup stream;
  std::vector<std::string> lines;  // exact lines of the media description
};

void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

class SdpMedia : public testing::TestWithParam<MediaCase> {};

TEST_P(SdpMedia, DescribesThePayloadFormat) {
  SessionSetup setup;
  setup.fileFormat = GetParam().fileFormat;
  const std::string text = Generate(setup, {GetParam().stream});
  for (const std::string& line : GetParam().lines) {
    // The CRLF on both sides makes this a whole-line match, so a line with an extra parameter at
    // its end fails. The very first line of the text could not match, but media lines come after
    // the session lines. Lines not listed in the case are not checked.
    EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << text;
  }
}

// An H.264 configuration of one SPS and one PPS.
const Bytes kH264Config = {0,    0, 0, 1, 0x67, 0x42, 0xC0, 0x0D, 0xDA,
                           0x0B, 0, 0, 0, 1,    0x68, 0xCE, 0x3C, 0x80};
// The byte after the 00 00 01 B0 start code is 01, which the visual case expects as
// profile-level-id=1. The whole array is expected again as hex in config=.
const Bytes kVisualConfig = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x20, 0x08};

// Several values follow from the setup: 64000 bit/s becomes b=AS:64, and the bytes 11 90 become
// config=1190. File format 4 turns the same AAC object type into MP4A-LATM. For H.264 the start
// codes are dropped and each NAL unit is encoded alone: six bytes give Z0LADdoL without padding,
// four give aM48gA==. The three bytes after 67 form 42C00D. With an empty AAC configuration the
// channel count is absent from the rtpmap line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdpMedia,
    testing::Values(
        MediaCase{"AacStereoMpeg4Generic",
                  0,
                  kAac,
                  {"m=audio 5000 RTP/AVP 96", "b=AS:64", "a=rtpmap:96 mpeg4-generic/48000/2",
                   "a=fmtp:96 profile-level-id=15; config=1190; streamtype=5; mode=AAC-hbr; "
                   "SizeLength=13; IndexLength=3; IndexDeltaLength=3",
                   "a=mpeg4-esid:101"}},
        MediaCase{"AacAsLatmIn3gpp",
                  4,
                  {5, 0x40, 48000, {0x11, 0x88}},
                  {"a=rtpmap:96 MP4A-LATM/48000/1",
                   "a=fmtp:96 profile-level-id=15; object=2; cpresent=0; config=400023103FC0"}},
        MediaCase{"EmptyConfig",
                  0,
                  {5, 0x40, 16000, {}},
                  {"a=rtpmap:96 mpeg4-generic/16000",
                   "a=fmtp:96 profile-level-id=15; config=\"\"; streamtype=5; mode=AAC-hbr; "
                   "SizeLength=13; IndexLength=3; IndexDeltaLength=3"}},
        MediaCase{"H264SpropWithTwoItems",
                  0,
                  {4, 0x21, 90000, kH264Config},
                  {"m=video 5000 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                   "a=fmtp:96 profile-level-id=42C00D; sprop-parameter-sets=Z0LADdoL,aM48gA==; "
                   "packetization-mode=1"}},
        MediaCase{"Mpeg4VisualLevelFromItsSequenceHeader",
                  0,
                  {4, 0x20, 90000, kVisualConfig},
                  {"a=rtpmap:96 MP4V-ES/90000",
                   "a=fmtp:96 profile-level-id=1; config=000001B001000001B509000001200"
                   "8"}},
        MediaCase{"AmrOctetAligned",
                  0,
                  {5, 0xC7, 8000, {}},
                  {"a=rtpmap:96 AMR/8000", "a=fmtp:96 octet-align=1"}},
        MediaCase{"AmrWideband", 0, {5, 0xC8, 16000, {}}, {"a=rtpmap:96 AMR-WB/16000"}},
        MediaCase{"SceneStreamGeneric",
                  0,
                  {3, 1, 1000, {0x10}},
                  {"m=video 5000 RTP/AVP 96", "a=rtpmap:96 mpeg4-generic/1000",
                   "a=fmtp:96 profile-level-id=1807; config=10; streamtype=3; ObjectType=1; "
                   "mode=generic; DTSDeltaLength=23; RandomAccessIndication=1; "
                   "StreamStateIndication=6"}}),
    testing::PrintToStringParamName());

TEST(SdpSession, H264WithoutConfigurationFails) {
  int error = 0;
  const std::string text = Generate({}, {{4, 0x21, 90000, {}}}, &error);
  // Generate expects open and writeAU to return 0, so this error has to come from closing the
  // stream or from generateSDP.
  EXPECT_EQ(error, 1014);
  EXPECT_TRUE(text.empty());
}

// An OD unit: one ObjectDescriptorUpdate with an object descriptor naming ES 201.
Bytes OdUpdate(size_t padding) {
  // Descriptors are built from the inside out, because each one's size is known only when its
  // contents are complete. This ES_Descriptor holds just the id and a flags byte, without a
  // decoder configuration, which is the short form that streamingObjectDescriptors has to fill in.
  mp4::ByteWriter es;
  es.U16(201);
  es.U8(0);
  mp4::ByteWriter od;
  // The descriptor id takes the upper ten bits, then come a clear URL flag and five reserved bits
  // set to one: 20 << 6 is 0x500, and with 0x1F it is 0x051F.
  od.U16(20 << 6 | 0x1F);
  mp4::PutDescriptor(od, mp4::kEsDescriptorTag, es.Data());
  // Padding descriptors make the unit as long as a case needs.
  if (padding) mp4::PutDescriptor(od, 0x60, Bytes(padding, 0xAB));
  mp4::ByteWriter od2;
  mp4::PutDescriptor(od2, mp4::kObjectDescriptorTag, od.Data());
  mp4::ByteWriter command;
  mp4::PutDescriptor(command, mp4::kObjectDescriptorUpdate, od2.Data());
  return command.Data();
}

TEST(SdpSession, EmbeddedObjectDescriptorsGoIntoTheIodOrAnAttribute) {
  // The id 201 is the one that OdUpdate names, so the object descriptor refers to a stream that
  // exists in this session.
  const StreamSetup video{4, 0x20, 90000, kVisualConfig, 0, 0, 201, {{0, 0, 1, 0xB6, 0x10}}};
  // Without padding the unit is expected inside the IOD alone; with 220 bytes it is expected in an
  // attribute of its own. The IOD line is present in both runs.
  for (size_t padding : {0, 220}) {
    SessionSetup setup;
    setup.embed = true;
    const StreamSetup od{1, 1, 1000, {}, 0, 1, 1, {OdUpdate(padding)}};
    const std::string text = Generate(setup, {od, video});
    SCOPED_TRACE(text);
    EXPECT_EQ(Lines(text, "m=").size(), 1u);  // the OD stream has no media description
    const std::vector<std::string> iod =
        Lines(text, "a=mpeg4-iod:\"data:application/mpeg4-iod;base64,");
    ASSERT_EQ(iod.size(), 1u);
    const std::vector<std::string> attribute =
        Lines(text, "a=x-mpeg4-od-au:\"data:application/mpeg4-od-au;base64,");
    ASSERT_EQ(attribute.size(), padding ? 1u : 0u);
    if (padding) {
      // The 220 padding bytes alone need 296 base64 characters, and the attribute prefix takes the
      // line past 300, so a unit that lost its padding would fail here.
      EXPECT_GT(attribute[0].size(), 300u);
    }
  }
}

// Given with the ES_Descriptor or, as the OD track stores it, with an ES_ID_Ref to the
// track's first 'mpod' entry, the unit comes out with the full descriptor.
TEST(SdpSession, StreamingObjectDescriptorsCarryFullEsDescriptors) {
  AU_SDPSession session;
  ASSERT_EQ(session.open(), 0);
  AU_DecoderConfig odConfig{1000, 0, 0, 1, 1, 0, 200, 0, 0, nullptr, 0};
  AU_DecoderConfig config{90000, 0, 0, 0x20, 4, 0, 1000, 2000, 3000, nullptr, 0};
  AU_StreamInfo info{};
  info.esId = 1;
  info.localOnly = 1;
  info.config = &odConfig;
  AU_OutputStream *od = nullptr, *stream = nullptr;
  ASSERT_EQ(session.createStream(&info, &od), 0);
  // Clears localOnly as well as the ids, so the second stream is not a local one like the first.
  info = {};
  info.esId = 201;
  info.config = &config;
  ASSERT_EQ(session.createStream(&info, &stream), 0);
  // Both streams must be open before descriptors are requested, because a stream cannot describe
  // itself before that. No unit has to be written.
  ASSERT_EQ(od->open(&odConfig), 0);
  ASSERT_EQ(stream->open(&config), 0);
  const auto& odStream = *static_cast<AU_SDPOutputStream*>(od);
  // The same update in its stored form: tag 0x11 replaces the plain object descriptor tag, and the
  // ES_ID_Ref (tag 0x0F) holds the one-based index 1 instead of an ES id.
  const Bytes fileForm = {0x01, 0x08, 0x11, 0x06, 0x05, 0x1F, 0x0F, 0x02, 0x00, 0x01};
  mp4::EsDescriptor es;
  es.esId = 201;
  // These values repeat the stream's configuration above, and the preset must equal the one its
  // track carries, since the encoded bytes are compared exactly.
  es.decoder = {0x20, 4, false, 1000, 2000, 3000, {}};
  mp4::SLConfigForPreset(1004, &es.sl);
  const Bytes full = mp4::EncodeEsDescriptor(es);
  for (const Bytes& unit : {OdUpdate(0), fileForm}) {
    Bytes out;
    ASSERT_TRUE(session.streamingObjectDescriptors(odStream, unit.data(), unit.size(), &out));
    EXPECT_NE(std::search(out.begin(), out.end(), full.begin(), full.end()), out.end());
    EXPECT_EQ(out[2], mp4::kObjectDescriptorTag);
    // The three twos are the update command's tag and size, the object descriptor's tag and size,
    // and its 16-bit id field. Both input forms must give this same layout.
    EXPECT_EQ(out.size(), 2 + 2 + 2 + full.size());  // every size fits its contents
  }
  Bytes out;
  const Bytes unknown = [] {
    Bytes u = OdUpdate(0);
    // Index 8 is the high byte of the ES id, after three two-byte tag and size headers and the
    // two-byte descriptor id. The low byte stays 0xC9, from 201.
    u[8] = 0x55;  // names ES 0x55C9, which no stream has
    return u;
  }();
  EXPECT_FALSE(session.streamingObjectDescriptors(odStream, unknown.data(), unknown.size(), &out));
  Bytes badIndex = fileForm;
  badIndex.back() = 2;  // the 'mpod' reference has one entry
  EXPECT_FALSE(
      session.streamingObjectDescriptors(odStream, badIndex.data(), badIndex.size(), &out));
  session.close();
}

TEST(SdpBase64, PadsToFourCharacters) {
  const uint8_t bytes[] = {'M', 'a', 'n'};
  EXPECT_EQ(AU_Base64(bytes, 3), "TWFu");
  // The shorter sizes reuse the same array, which also shows that bytes beyond size have no
  // effect: the third character is E here, while the bits of 'n' made it F above.
  EXPECT_EQ(AU_Base64(bytes, 2), "TWE=");
  EXPECT_EQ(AU_Base64(bytes, 1), "TQ==");
}

TEST(SdpProfileLevels, FollowTheConfigurations) {
  const Bytes visual = kVisualConfig;
  AU_DecoderConfig video{90000,
                         0,
                         0,
                         0x20,
                         4,
                         0,
                         0,
                         0,
                         0,
                         const_cast<uint8_t*>(visual.data()),
                         uint32_t(visual.size())};
  AU_DecoderConfig audio{48000, 0, 0, 0x40, 5, 0, 0, 0, 0, nullptr, 0};
  // Entries 2 and 3 are the audio and visual levels. Their 15 and 1 agree with the
  // profile-level-id values that the AAC and MPEG-4 visual media cases expect.
  EXPECT_EQ(AU_ComputeIODProfileLevels(false, &video, &audio),
            (std::array<uint8_t, 5>{1, 15, 15, 1, 7}));
  // The configuration bytes stay as they were and only the object types and the flag change. The
  // visual level becomes 254, so the 01 in the sequence header no longer decides it.
  video.objectTypeIndication = 0x21;
  audio.objectTypeIndication = 0xC7;
  EXPECT_EQ(AU_ComputeIODProfileLevels(true, &video, &audio),
            (std::array<uint8_t, 5>{0xFF, 0xFF, 254, 254, 0xFF}));
}

}  // namespace
