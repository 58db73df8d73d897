// MP4 sessions judged by ffprobe, ffmpeg, AtomicParsley and mediainfo: units of ffmpeg's
// streams go in and come out with the same bytes, times and key flags; brands, tracks,
// references and user data are where the readers look for them; the edge cases of
// chunking, time order, limits, tags and object-descriptor units.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "general/auth/au_mp4_session.h"
#include "general/mp4/tests/mp4_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"
#include "general/util/h264_byte_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mp4test::Unit;

// One stream as the tests feed it in: what createStream and open need, what ffprobe should report,
// and the units. Several functions fill it by position in braces, so a field added or moved here
// has to be followed in each of those lists.
struct Elementary {
  std::string name;
  std::string codec, tag;  // as ffprobe names them
  uint8_t objectType = 0;
  uint8_t streamType = 0;
  uint32_t esId = 0;
  uint32_t timeScale = 0;
  Bytes info;
  std::vector<Unit> units;  // times from 0
  // Set when the units carry start codes; Expected then converts them before they are compared
  // with what the file gives back.
  bool h264 = false;
};

// The stream's units with decoding times from 0.
Elementary FromProbe(const mp4test::Stream& probed) {
  Elementary e;
  e.timeScale = probed.timeScale;
  e.info = probed.extradata;
  e.units = probed.units;
  // The first decoding time is taken from both times of each unit, so the distance between
  // composition and decoding stays. With a first time of 3600, a unit at pts 10800 and dts 7200
  // becomes 7200 and 3600.
  const int64_t first = e.units.empty() ? 0 : e.units[0].dts;
  for (Unit& u : e.units) u.pts -= first, u.dts -= first;
  return e;
}

// The sequence and picture parameter sets of an access unit, with their start codes.
Bytes ParameterSets(const Bytes& unit) {
  Bytes out;
  // Looks for the three bytes 00 00 01; the bound keeps the type byte after them readable. In 00
  // 00 00 01 67 AA 00 00 00 01 68 the match is at i = 1, the type is 0x67 & 0x1F = 7, and the set
  // copied is 67 AA.
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    const int type = unit[i + 3] & 0x1F;
    size_t end = i + 3;
    // Stops at 00 00 00 as well as at 00 00 01, so the extra zero of a four-byte start code does
    // not end up in the set before it.
    while (end + 2 < unit.size() &&
           !(unit[end] == 0 && unit[end + 1] == 0 && (unit[end + 2] == 1 || unit[end + 2] == 0)))
      ++end;
    // The loop stops two bytes before the end when no start code follows. Without this line the
    // last set would lose its last two bytes.
    if (end + 2 >= unit.size()) end = unit.size();
    // Types 7 and 8 are the sequence and picture parameter sets of H.264. Each gets a four-byte
    // start code, whichever length it had in the unit.
    if (type == 7 || type == 8) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), unit.begin() + long(i) + 3, unit.begin() + long(end));
    }
  }
  return out;
}

// AMR-NB storage frames of 12.2 kbit/s: header 0x3C and 31 bytes of speech bits.
Elementary AmrFrames() {
  Elementary e{"AmrNb", "amr_nb", "samr", 0xC7, 5, 102, 8000, {}, {}, false};
  e.info = {'K', 'R', '4', ' ', 0, 0x00, 0x80, 0, 1};  // vendor, version, mode 7, period, frames
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 25; ++i) {
    Unit u;
    // A frame lasts 20 ms, which is 160 ticks at 8000 Hz; 25 frames make half a second. The hash
    // of these units is not filled in, so the round trip compares their bytes alone.
    u.pts = u.dts = i * 160;
    u.key = true;
    // 0x3C is frame type 7 shifted left by three (0x38) with the quality bit 0x04. With the 31
    // bytes that follow, a frame is 32 bytes long.
    u.data.push_back(0x3C);
    for (int k = 0; k < 31; ++k) u.data.push_back(uint8_t(random()));
    e.units.push_back(u);
  }
  return e;
}

// The configuration points into e.info and owns nothing: e has to live, with its info unchanged,
// while the configuration is in use. The const_cast is there because the field takes a pointer to
// non-const bytes.
AU_DecoderConfig ConfigOf(const Elementary& e) {
  AU_DecoderConfig config{};
  config.timeScale = e.timeScale;
  config.objectTypeIndication = e.objectType;
  config.streamType = e.streamType;
  // These three figures are the same for all streams; the ES_Descriptor test expects them back.
  config.bufferSizeDB = 20000;
  config.maxBitrate = 500000;
  config.avgBitrate = 200000;
  config.decoderSpecificInfo = const_cast<uint8_t*>(e.info.data());
  config.decoderSpecificInfoSize = uint32_t(e.info.size());
  return config;
}

// Only visual streams (type 4) get a picture size. The other fields stay zero, and tests that need
// a duration, a frame rate or key streams set them on the result.
AU_StreamInfo InfoOf(const Elementary& e) {
  AU_StreamInfo info{};
  info.esId = e.esId;
  info.width = e.streamType == 4 ? 176 : 0;
  info.height = e.streamType == 4 ? 144 : 0;
  return info;
}

// Stops at the first unit refused and returns its code, so later units are not tried. The key flag
// becomes bit 0 of the flags; the repeated mark (2) is never set here.
int WriteUnits(AU_OutputStream* stream, const Elementary& e) {
  for (const Unit& u : e.units) {
    AU_AccessUnit unit{u.pts,
                       u.dts,
                       uint16_t(u.key ? 1 : 0),
                       const_cast<uint8_t*>(u.data.data()),
                       uint32_t(u.data.size()),
                       0};
    if (const int result = stream->writeAU(&unit)) return result;
  }
  return 0;
}

// Opens the session, writes every stream and closes; the first failure, or close's result.
int Record(AU_MP4OutputSession& session, const std::vector<const Elementary*>& streams) {
  if (const int result = session.open()) return result;
  // All streams are created before the first is opened. Their place in the list is the track's
  // place in the file, which the round trip uses as ffprobe's stream index.
  std::vector<AU_OutputStream*> made;
  for (const Elementary* e : streams) {
    const AU_StreamInfo info = InfoOf(*e);
    AU_OutputStream* stream = nullptr;
    if (const int result = session.createStream(&info, &stream)) return result;
    made.push_back(stream);
  }
  // These five bytes are looked for again in the payload of the iods box.
  const uint8_t levels[5] = {0xFF, 0xFF, 0xFE, 0x03, 0xFF};
  session.setProfileLevels(levels);
  for (size_t i = 0; i < streams.size(); ++i) {
    const AU_DecoderConfig config = ConfigOf(*streams[i]);
    if (const int result = made[i]->open(&config)) return result;
  }
  // Streams are written one after another, not interleaved: the last unit of the first stream goes
  // in before the first unit of the second.
  for (size_t i = 0; i < streams.size(); ++i) {
    if (const int result = WriteUnits(made[i], *streams[i])) return result;
  }
  // The streams are neither closed nor deleted here; that is left to the session. An earlier
  // return skips this close.
  return session.close();
}

Bytes Expected(const Elementary& e, const Unit& u) {
  if (!e.h264) return u.data;
  // The converter allocates the buffer and the caller releases it with free. When it fails, the
  // expectation is recorded and, with out and size still at their first values, an empty result
  // goes to the comparison.
  uint8_t* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(0, UT_H264ConvertAU(4, u.data.data(), u.data.size(), &out, &size));
  Bytes converted(out, out + size);
  free(out);
  return converted;
}

// The payload of the first box of that type in the file (empty when there is none).
Bytes FindBox(const Bytes& file, const std::string& type, size_t from = 0) {
  // Searches for the four letters from the given offset on, without walking the box tree, so the
  // first place they stand at counts, whatever box they are in. To reach the box of one track,
  // pass an offset inside that track.
  const auto it = std::search(file.begin() + long(from), file.end(), type.begin(), type.end());
  if (it == file.end() || it - file.begin() < 4) return {};
  // A box starts with its size, four bytes before the name. The size counts the 8 header bytes: a
  // size word of 12 gives a payload of 4.
  const size_t at = size_t(it - file.begin()) - 4;
  const uint32_t size =
      uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
  // A size below the header's 8 bytes or one running past the file also gives an empty result, so
  // empty does not always mean that the letters are missing.
  if (size < 8 || at + size > file.size()) return {};
  return Bytes(file.begin() + long(at) + 8, file.begin() + long(at + size));
}

// Makes the source media once for the whole suite, as encoding costs time, and shares it between
// the tests through static pointers. The tests treat the shared streams as read-only; one that
// changed them would change the input of the tests after it.
class Mp4SessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ostest::TempFolder;
    const std::string v = folder_->File("v.mp4"), a = folder_->File("a.mp4"),
                      h = folder_->File("h.ts");
    // Up to two B-frames in a row give units whose composition time differs from the decoding
    // time, which the round trip needs. 0.6 s at 25 pictures make 15 units.
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=0.6 -c:v mpeg4 -bf 2 -g 6", v));
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -c:a aac -b:a 64k", a));
    // The H.264 stream goes into a transport stream, where units keep their start codes and
    // parameter sets. That is the form the session is given and ParameterSets reads.
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=0.4 -pix_fmt yuv420p -c:v libx264 "
        "-profile:v baseline -g 5",
        h));
    // Probing fills in time scale, info and units; the assignment below adds names, types and the
    // stream id. The new value is built completely before it replaces the old one, so taking the
    // fields from the object being assigned is fine.
    video_ = new Elementary(FromProbe(mp4test::Probe(v, "v")));
    *video_ = {"Mpeg4BFrames",    "mpeg4",      "mp4v",        0x20, 4, 201,
               video_->timeScale, video_->info, video_->units, false};
    aac_ = new Elementary(FromProbe(mp4test::Probe(a, "a")));
    *aac_ = {"AacLc", "aac", "mp4a", 0x40, 5, 101, aac_->timeScale, aac_->info, aac_->units, false};
    h264_ = new Elementary(FromProbe(mp4test::Probe(h, "v")));
    // The configuration is made from the sets in the first unit. The check avoids reading units[0]
    // of a failed probe; the round trip then fails at its own count of units.
    const Bytes sets = h264_->units.empty() ? Bytes() : ParameterSets(h264_->units[0].data);
    *h264_ = {"H264Baseline",   "h264", "avc1",       0x21, 4, 202,
              h264_->timeScale, sets,   h264_->units, true};
    amr_ = new Elementary(AmrFrames());
  }
  static void TearDownTestSuite() {
    delete video_;
    delete aac_;
    delete h264_;
    delete amr_;
    delete folder_;
  }
  // Null until SetUpTestSuite fills them. A failed assertion there leaves the rest null, which the
  // deletes in TearDownTestSuite accept.
  static ostest::TempFolder* folder_;
  static Elementary *video_, *aac_, *h264_, *amr_;
};
ostest::TempFolder* Mp4SessionTest::folder_ = nullptr;
Elementary* Mp4SessionTest::video_ = nullptr;
Elementary* Mp4SessionTest::aac_ = nullptr;
Elementary* Mp4SessionTest::h264_ = nullptr;
Elementary* Mp4SessionTest::amr_ = nullptr;

// Every unit comes back from ffprobe with its bytes (its MD5 where nothing converts
// them), its composition offset, its decoding-time step and its key flag.
TEST_F(Mp4SessionTest, UnitsRoundTripThroughFfprobe) {
  const std::vector<const Elementary*> streams = {video_, aac_, h264_, amr_};
  const std::string path = folder_->File("all.mp4");
  AU_MP4OutputSession session;
  session.setFileName(path.c_str());
  ASSERT_EQ(0, Record(session, streams));
  EXPECT_EQ("", mp4test::DecodeErrors(path));
  for (size_t s = 0; s < streams.size(); ++s) {
    const Elementary& e = *streams[s];
    SCOPED_TRACE(e.name);
    // Guards against an empty or failed probe, for which the loop over the units would check
    // nothing.
    ASSERT_GT(e.units.size(), 5u);
    const mp4test::Stream out = mp4test::Probe(path, std::to_string(s));
    EXPECT_EQ(e.codec, out.codec);
    EXPECT_EQ(e.tag, out.codecTag);
    ASSERT_EQ(e.units.size(), out.units.size());
    for (size_t i = 0; i < e.units.size(); ++i) {
      SCOPED_TRACE("unit " + std::to_string(i));
      const Unit &in = e.units[i], &got = out.units[i];
      EXPECT_EQ(Expected(e, in), got.data);
      // The hash is compared where probing gave one. H.264 units are converted on the way in, so
      // their hash has to differ; their bytes were compared above.
      if (!in.hash.empty() && !e.h264) {
        EXPECT_EQ(in.hash, got.hash);
      }
      EXPECT_EQ(in.key, got.key);
      EXPECT_EQ(in.pts - in.dts, got.pts - got.dts);
      // The input starts at decoding time 0, so the output is measured from its own first unit.
      // Both are in ticks of the stream, so this also needs the track to keep the stream's time
      // scale.
      EXPECT_EQ(in.dts, got.dts - out.units[0].dts);
    }
  }
  // Makes sure that the source had reordered units at all; otherwise the comparison of offsets
  // above would compare zeros.
  EXPECT_TRUE(std::any_of(video_->units.begin(), video_->units.end(),
                          [](const Unit& u) { return u.pts != u.dts; }));
  const std::string entries =
      mp4test::ProbeEntries(path, "stream=codec_tag_string,width,height,sample_rate,nb_frames");
  EXPECT_NE(std::string::npos, entries.find("width=176\nheight=144"));
  EXPECT_NE(std::string::npos, entries.find("sample_rate=8000"));
  EXPECT_NE(std::string::npos, entries.find("nb_frames=" + std::to_string(amr_->units.size())));
}

struct BrandCase {
  int format;
  int result;
  const char* major;
  const char* compatible;
};

void PrintTo(const BrandCase& c, std::ostream* os) { *os << "format " << c.format; }

TEST_F(Mp4SessionTest, BrandsOfTheFileFormats) {
  // Each row gives the format, the result of Record, the major brand and the start of the
  // compatible brands. Formats 3 and 8 are refused with 1000, and their brand strings are not
  // used.
  const BrandCase cases[] = {
      {0, 0, "mp42", "mp41isom"}, {1, 0, "3gp5", "isom"},         {2, 0, "3g2a", "isom"},
      {3, 1000, "", ""},          {4, 0, "3gp6", "isom"},         {5, 0, "3gs6", "isom"},
      {6, 0, "3gg6", "isom"},     {7, 0, "mp42", "mp41avc1isom"}, {8, 1000, "", ""}};
  for (const BrandCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    const std::string path = folder_->File("brand" + std::to_string(c.format) + ".mp4");
    AU_MP4OutputSession session;
    session.setFileName(path.c_str());
    // The setter's own result is not looked at; a refused format shows in the result of Record.
    session.setFileFormat(c.format);
    ASSERT_EQ(c.result, Record(session, {amr_}));
    if (c.result != 0) continue;
    const std::string tags = mp4test::ProbeEntries(
        path, "format_tags=major_brand,compatible_brands:stream=codec_tag_string");
    EXPECT_NE(std::string::npos, tags.find("major_brand=" + std::string(c.major))) << tags;
    EXPECT_NE(std::string::npos, tags.find("compatible_brands=" + std::string(c.compatible)))
        << tags;
    EXPECT_NE(std::string::npos, tags.find("codec_tag_string=samr")) << tags;
  }
}

// An object-descriptor unit naming the video and audio streams in their stream form.
Bytes OdUnit(const std::vector<uint16_t>& esIds) {
  Bytes ods;
  // Descriptor ids are 10, 20 and so on, in the order of the streams.
  uint16_t odId = 10;
  for (uint16_t id : esIds) {
    Bytes es = {0x03, 0x03, uint8_t(id >> 8), uint8_t(id), 0x00};
    // The id has 10 bits: eight go into the first byte and two to the top of the next, above 0x1F.
    // Id 10 gives 02 9F and id 20 gives 05 1F, as in the sample expected later. The size is 2 + 5
    // = 7.
    Bytes od = {0x01, uint8_t(2 + es.size()), uint8_t(odId >> 2), uint8_t((odId & 3) << 6 | 0x1F)};
    od.insert(od.end(), es.begin(), es.end());
    ods.insert(ods.end(), od.begin(), od.end());
    odId += 10;
  }
  // The size is a single byte, which holds up to 127. A descriptor is 9 bytes here, so two streams
  // give 18 and no more than 14 fit.
  Bytes command = {0x01, uint8_t(ods.size())};
  command.insert(command.end(), ods.begin(), ods.end());
  return command;
}

// A stream of object descriptors (type 1) with a single unit. Codec and tag stay empty, as the
// tests do not compare them with ffprobe's.
Elementary OdStream(const std::vector<uint16_t>& esIds) {
  Elementary e{"Od", "", "", 0x01, 1, 0, 1000, {}, {}, false};
  Unit u;
  u.key = true;
  u.data = OdUnit(esIds);
  e.units.push_back(u);
  return e;
}

// The boxes a file reader looks for: iods, the OD track's mpod references, the track and
// movie user data with the 3GPP tags that mediainfo reads.
TEST_F(Mp4SessionTest, OutsideReadersFindReferencesAndUserData) {
  const std::string path = folder_->File("od.mp4");
  AU_MP4OutputSession session;
  session.setFileName(path.c_str());
  session.setFileFormat(4);
  session.setAlternateGroups(true);
  session.addTag("titl", "Harbour at dawn");
  session.addTag("auth", "Kr4 Recorder");
  session.addTag("cprt", "Nobody");
  session.addTag("kywd", "boats harbour");
  session.addTag("rtng", "MPAA:PG13,\"General\"");
  // The order of the ids decides the order of the mpod references: 201 first, then 101.
  const Elementary od = OdStream({201, 101});
  ASSERT_EQ(0, Record(session, {video_, aac_, &od}));
  EXPECT_EQ("", mp4test::DecodeErrors(path));
  const Bytes file = mp4test::ReadBytes(path);
  const Bytes mpod = FindBox(file, "mpod");
  // Each reference is a 32-bit word and equals the stream id, so the tracks are numbered by the
  // ids given at createStream.
  EXPECT_EQ((Bytes{0, 0, 0, 201, 0, 0, 0, 101}), mpod);
  // The OD sample: ES_ID_Refs 1 and 2 in MP4_OD descriptors (tag 0x11).
  const Bytes expectedSample = {0x01, 0x10, 0x11, 0x06, 0x02, 0x9F, 0x0F, 0x02, 0x00,
                                0x01, 0x11, 0x06, 0x05, 0x1F, 0x0F, 0x02, 0x00, 0x02};
  // The streams' 5-byte descriptors became 4-byte references whose numbers count from 1 into mpod:
  // 1 stands for 201, 2 for 101. That shortens the commands' contents from 18 to 16 bytes (0x10).
  // The search covers the whole file, since the sample's offset is not known here.
  EXPECT_NE(file.end(),
            std::search(file.begin(), file.end(), expectedSample.begin(), expectedSample.end()));
  const Bytes iods = FindBox(file, "iods");
  ASSERT_GE(iods.size(), 13u);
  // Offset 8 is where the five bytes passed to setProfileLevels in Record start; the check before
  // makes sure that all five are there.
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFE, 0x03, 0xFF}), Bytes(iods.begin() + 8, iods.begin() + 13));

  if (!mp4test::HaveProgram("AtomicParsley")) {
    // A skip leaves the test, so without AtomicParsley the mediainfo part is not run either. The
    // byte checks above have already been made by then.
    GTEST_SKIP() << "AtomicParsley is not installed: its box listing is not checked";
  }
  int status = 0;
  const std::string tree = ostest::RunCommand("AtomicParsley '" + path + "' -T 2>&1", &status);
  for (const char* box : {"iods", "tref", "mpod", "udta", "titl", "kywd", "rtng", "tsel", "edts"}) {
    EXPECT_NE(std::string::npos, tree.find(std::string("Atom ") + box)) << box << "\n" << tree;
  }
  if (!mp4test::HaveProgram("mediainfo")) {
    GTEST_SKIP() << "mediainfo is not installed: the 3GPP tags are not read back";
  }
  const std::string info = ostest::RunCommand("mediainfo '" + path + "' 2>&1", &status);
  EXPECT_NE(std::string::npos, info.find("Harbour at dawn")) << info;
  EXPECT_NE(std::string::npos, info.find("Nobody")) << info;
}

// A visual stream of plain bytes: units of the given size every step ticks.
Elementary Plain(uint32_t timeScale, int64_t step, int count, size_t size) {
  // A count of 0 gives a stream with a configuration but no units, for tests that write their own.
  Elementary e{"Plain", "mpeg4", "mp4v", 0x20, 4, 201, timeScale, {}, {}, false};
  for (int i = 0; i < count; ++i) {
    Unit u;
    u.pts = u.dts = i * step;
    // The first unit alone is a key unit. Each unit is filled with its own number, so units can be
    // told apart.
    u.key = i == 0;
    u.data.assign(size, uint8_t(i));
    e.units.push_back(u);
  }
  return e;
}

// The session opened on `path` with one stream of `e`, made from `info` and opened; null when
// a step fails.
AU_OutputStream* OpenOneStream(AU_MP4OutputSession& session, const std::string& path,
                               const Elementary& e, const AU_StreamInfo& info) {
  session.setFileName(path.c_str());
  AU_OutputStream* stream = nullptr;
  const AU_DecoderConfig config = ConfigOf(e);
  // The order matters: createStream needs the open session, and the stream can be opened only once
  // it is made. The || stops at the first failure, so stream is not used while it is null.
  if (session.open() != 0 || session.createStream(&info, &stream) != 0 ||
      stream->open(&config) != 0)
    return nullptr;
  return stream;
}

// A stream of equal units and the number of chunks its track should have. Step is in ticks of
// timeScale and size in bytes.
struct ChunkCase {
  const char* name;
  uint32_t timeScale;
  int64_t step;
  int count;
  size_t size;
  uint32_t chunks;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class Mp4Chunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(Mp4Chunks, ChunkBoundaries) {
  const ChunkCase& c = GetParam();
  ostest::TempFolder folder;
  const std::string path = folder.File("c.mp4");
  AU_MP4OutputSession session;
  session.setFileName(path.c_str());
  const Elementary e = Plain(c.timeScale, c.step, c.count, c.size);
  ASSERT_EQ(0, Record(session, {&e}));
  const Bytes stco = FindBox(mp4test::ReadBytes(path), "stco");
  // The payload starts with a version word and the count of chunks, so 8 bytes are needed before
  // the count at offset 4 can be read.
  ASSERT_GE(stco.size(), 8u);
  EXPECT_EQ(c.chunks, mp4test::Word(stco, 4));
}

// Each row reaches one limit. 25 units of a second each give 25 chunks; 75 units of 1/25 s last 3
// s and give 3. 120 units lasting 1.2 s in all give 3, so the count of 50 cuts them into 50, 50
// and 20. Five units of 100000 bytes last 50 ms but give 2 chunks: the size cuts, and one chunk
// holds at least three whole units.
INSTANTIATE_TEST_SUITE_P(Cases, Mp4Chunks,
                         testing::Values(ChunkCase{"FramesOfOneSecond", 90000, 90000, 25, 10, 25},
                                         ChunkCase{"OneSecondOfFrames", 90000, 3600, 75, 10, 3},
                                         ChunkCase{"FiftySamples", 100, 1, 120, 10, 3},
                                         ChunkCase{"QuarterMegabyte", 1000, 10, 5, 100000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
  const char* name;
  // The decoding time comes first here, while AU_AccessUnit takes the composition time first; the
  // test swaps them when it builds the unit.
  std::vector<std::array<int64_t, 3>> units;  // dts, cts, flags
  // Goes into the stream's duration as a limit; 0 sets none. It counts in 90 kHz ticks, not in
  // those of the stream.
  int64_t limit;                              // session ticks
  std::vector<int> results;
  uint32_t samples;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class Mp4Order : public testing::TestWithParam<OrderCase> {};

TEST_P(Mp4Order, WriteResults) {
  const OrderCase& c = GetParam();
  ostest::TempFolder folder;
  const std::string path = folder.File("o.mp4");
  AU_MP4OutputSession session;
  const Elementary e = Plain(1000, 1, 0, 0);
  AU_StreamInfo info = InfoOf(e);
  info.duration = c.limit;
  AU_OutputStream* stream = OpenOneStream(session, path, e, info);
  ASSERT_NE(stream, nullptr);
  uint8_t bytes[4] = {1, 2, 3, 4};
  // Goes on after a refused unit, so a case can also show what the stream does with the units that
  // follow.
  for (size_t i = 0; i < c.units.size(); ++i) {
    const auto& [dts, cts, flags] = c.units[i];
    const AU_AccessUnit unit{cts, dts, uint16_t(flags), bytes, 4, 0};
    EXPECT_EQ(c.results[i], stream->writeAU(&unit)) << "unit " << i;
  }
  uint32_t stats[AU_STATS_WORDS];
  ASSERT_EQ(0, stream->getStats(stats));
  // Counts the units kept, which may be fewer than those that returned 0.
  EXPECT_EQ(c.samples, stats[0]);
  EXPECT_EQ(1000u, stats[6]);
  EXPECT_EQ(0, session.close());
  EXPECT_NE(std::string::npos, mp4test::ProbeEntries(path, "stream=nb_frames")
                                   .find("nb_frames=" + std::to_string(c.samples)));
}

// A unit can be left out in two ways. A repeated decoding time, or a composition time before the
// decoding time, is refused with 1000. A unit at or past the limit, or a repeated one after the
// first, returns 0 and is dropped. The limit of 90000 is one second, 1000 ticks of the stream: the
// unit at 999 stays, those at 1000 and 1500 go, and 3 samples are left.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4Order,
    testing::Values(
        OrderCase{"SameDecodingTime", {{0, 0, 1}, {10, 10, 0}, {10, 10, 0}}, 0, {0, 0, 1000}, 2},
        OrderCase{"CompositionBeforeDecoding", {{0, 0, 1}, {10, 5, 0}}, 0, {0, 1000}, 1},
        OrderCase{"DurationLimit",
                  {{0, 0, 1}, {500, 500, 0}, {999, 999, 0}, {1000, 1000, 0}, {1500, 1500, 0}},
                  90000,
                  {0, 0, 0, 0, 0},
                  3},
        OrderCase{"RepeatedUnitDropped", {{0, 0, 1}, {10, 10, 3}, {20, 20, 0}}, 0, {0, 0, 0}, 2},
        OrderCase{"RepeatedFirstUnitKept", {{0, 0, 3}, {10, 10, 0}}, 0, {0, 0}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct LastSampleCase {
  const char* name;
  uint8_t streamType;
  // Pictures per second as given to createStream; 0 means that the rate is not known.
  double frameRate;
  std::vector<int64_t> dts;  // 90 kHz
  uint64_t mediaDuration;
};

void PrintTo(const LastSampleCase& c, std::ostream* os) { *os << c.name; }

class Mp4LastSample : public testing::TestWithParam<LastSampleCase> {};

// A track ends with its last sample's own time, which the time before it may not be: a picture
// after pictures dropped lasts one picture, where the session's end is later (the sound's).
TEST_P(Mp4LastSample, TheTrackEndsWithItsOwnSamples) {
  const LastSampleCase& c = GetParam();
  ostest::TempFolder folder;
  const std::string path = folder.File("l.mp4");
  AU_MP4OutputSession session;
  Elementary e = Plain(90000, 1, 0, 0);
  e.streamType = c.streamType;
  AU_StreamInfo info = InfoOf(e);
  info.frameRate = c.frameRate;
  AU_OutputStream* stream = OpenOneStream(session, path, e, info);
  ASSERT_NE(stream, nullptr);
  uint8_t bytes[4] = {1, 2, 3, 4};
  for (int64_t dts : c.dts) {
    const AU_AccessUnit unit{dts, dts, 1, bytes, 4, 0};
    ASSERT_EQ(0, stream->writeAU(&unit));
  }
  // Sets the session's end one second after the last unit, well past where the track should end in
  // the cases with several units. The list of times must not be empty.
  ASSERT_EQ(0, session.setDuration(c.dts.back() + 90000));
  ASSERT_EQ(0, session.close());
  mp4test::MovieBoxes movie;
  ASSERT_TRUE(mp4test::ReadMovieBoxes(mp4test::ReadBytes(path), &movie));
  ASSERT_EQ(movie.tracks.size(), 1u);
  EXPECT_EQ(movie.tracks[0].mediaDuration, c.mediaDuration);
}

// With a known rate the last picture lasts 90000 / 25 = 3600: 43200 + 3600 = 46800, not the 79200
// that repeating the step before it would give. Without a rate that step is repeated: 43200 +
// 39600 = 82800. A lone picture lasts until the session's end at 90000, even with a rate. Sound
// repeats its last step whatever rate is given: 3840 + 1920 = 5760.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4LastSample,
    testing::Values(LastSampleCase{"PictureAfterADrop", 4, 25, {0, 3600, 7200, 43200}, 46800},
                    LastSampleCase{"PictureAtNoKnownRate", 4, 0, {0, 3600, 43200}, 82800},
                    LastSampleCase{"LonePicture", 4, 25, {0}, 90000},
                    LastSampleCase{"SoundFrame", 5, 25, {0, 1920, 3840}, 5760}),
    [](const auto& info) { return std::string(info.param.name); });

struct TagCase {
  const char* name;
  const char* key;
  const char* value;
  int result;
  // Leaves out the 8 bytes of size and name, as FindBox does. Refused tags have none.
  Bytes payload;  // of the box named key
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class Mp4Tags : public testing::TestWithParam<TagCase> {};

TEST_P(Mp4Tags, UserDataBoxes) {
  const TagCase& c = GetParam();
  ostest::TempFolder folder;
  const std::string path = folder.File("t.mp4");
  AU_MP4OutputSession session;
  session.setFileName(path.c_str());
  session.addTag(c.key, c.value);
  // The result of addTag is not looked at: a value that cannot be written shows up when the
  // session opens.
  ASSERT_EQ(c.result, session.open());
  if (c.result != 0) return;
  ASSERT_EQ(0, session.close());
  const Bytes file = mp4test::ReadBytes(path);
  EXPECT_EQ(c.payload, FindBox(file, c.key));
  const Bytes padding = FindBox(file, "uuid");
  // The uuid box starts with its 16-byte id, taken off here. What is left fills up 1024 bytes
  // together with the tag's box: the title's payload of 9 bytes leaves 1024 - 8 - 9 = 1007.
  EXPECT_EQ(1024u - 8u - c.payload.size(), padding.size() - 16);
}

// Keywords are a count, then for each a length that includes its closing zero; two spaces in a row
// give no empty keyword. In a rating, entity and criteria take four bytes each: the entity is
// filled with zeros behind (ab 0 0), the criteria in front (0 0 0 R), and five letters are
// refused. Quotes around the text are dropped. An empty keyword list and an unknown key become a
// plain string with its zero, without a version word.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4Tags,
    testing::Values(TagCase{"KeywordsSplitAtSpaces",
                            "kywd",
                            "a  b",
                            0,
                            {0, 0, 0, 0, 0x15, 0xC7, 2, 2, 'a', 0, 2, 'b', 0}},
                    TagCase{"Rating",
                            "rtng",
                            "MPAA:PG13,\"General\"",
                            0,
                            {0,   0,    0,    0,   'M', 'P', 'A', 'A', 'P', 'G', '1',
                             '3', 0x15, 0xC7, 'G', 'e', 'n', 'e', 'r', 'a', 'l', 0}},
                    TagCase{"ShortCriteriaRightAligned",
                            "rtng",
                            "ab:R,x",
                            0,
                            {0, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 'R', 0x15, 0xC7, 'x', 0}},
                    TagCase{"RatingEntityTooLong", "rtng", "MPAAX:PG13,x", 1000, {}},
                    TagCase{"RatingCriteriaTooLong", "rtng", "MPAA:PG13X,x", 1000, {}},
                    TagCase{"Title", "titl", "Hi", 0, {0, 0, 0, 0, 0x15, 0xC7, 'H', 'i', 0}},
                    TagCase{"EmptyKeywordsAsPlainBox", "kywd", "", 0, {0}},
                    TagCase{"OtherKey", "xyzw", "v", 0, {'v', 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// OD units naming a stream without a track, or cut, or with sizes past their end, are
// refused with 1000 and leave nothing behind; ASan watches the reads.
TEST_F(Mp4SessionTest, BadObjectDescriptorUnitsAreRefused) {
  const Bytes good = OdUnit({201});
  // In order: a stream without a track, a size past the end, size bytes that never finish, an
  // inner descriptor larger than its command, and a command that does not start with 0x01.
  std::vector<Bytes> bad = {OdUnit({999}),
                            {0x01, 0x7F, 0x01},
                            {0x01, 0x80, 0x80, 0x80, 0x80, 0x01},
                            {0x01, 0x03, 0x01, 0x09, 0x00},
                            {0x03, 0x01, 0x00}};
  // Adds each shorter start of the good unit. It is 11 bytes long, so the cuts from 1 to 10 make
  // ten more units.
  for (size_t cut = 1; cut < good.size(); ++cut)
    bad.emplace_back(good.begin(), good.begin() + long(cut));
  const std::string path = folder_->File("badod.mp4");
  AU_MP4OutputSession session;
  session.setFileName(path.c_str());
  ASSERT_EQ(0, session.open());
  AU_OutputStream *video = nullptr, *od = nullptr;
  const AU_StreamInfo videoInfo = InfoOf(*video_);
  Elementary odStream = OdStream({201});
  const AU_StreamInfo odInfo = InfoOf(odStream);
  // The video track has to exist, as the good unit names its id 201. It gets no units in this
  // test.
  ASSERT_EQ(0, session.createStream(&videoInfo, &video));
  ASSERT_EQ(0, session.createStream(&odInfo, &od));
  const AU_DecoderConfig videoConfig = ConfigOf(*video_), odConfig = ConfigOf(odStream);
  ASSERT_EQ(0, video->open(&videoConfig));
  ASSERT_EQ(0, od->open(&odConfig));
  int64_t dts = 0;
  for (const Bytes& unit : bad) {
    SCOPED_TRACE(testing::PrintToString(unit));
    // The copy is a heap block of the unit's own size, so a read past its end is one ASan can
    // report.
    std::vector<uint8_t> copy(unit);
    const AU_AccessUnit au{dts, dts, 1, copy.data(), uint32_t(copy.size()), 0};
    EXPECT_EQ(1000, od->writeAU(&au));
    // Moves on after each refusal, so no unit is refused merely for having the time of another.
    ++dts;
  }
  Bytes copy(good);
  const AU_AccessUnit au{dts, dts, 1, copy.data(), uint32_t(copy.size()), 0};
  EXPECT_EQ(0, od->writeAU(&au));
  uint32_t stats[AU_STATS_WORDS];
  od->getStats(stats);
  // The one sample is the good unit: the refused ones were not counted and did not stop the stream
  // from taking it.
  EXPECT_EQ(1u, stats[0]);
  EXPECT_EQ(0, session.close());
}

// With external data the movie alone goes into the file at close; each track's samples
// are in its MMF side file at the offsets the movie names.
TEST_F(Mp4SessionTest, ExternalDataInSideFiles) {
  const std::string path = folder_->File("ext.mp4");
  AU_MP4OutputSession session;
  session.setFileName(path.c_str());
  session.setExternalData(true);
  ASSERT_EQ(0, Record(session, {video_, aac_}));
  const std::string entries = mp4test::ProbeEntries(path, "stream=codec_name,nb_frames");
  EXPECT_NE(std::string::npos,
            entries.find("codec_name=mpeg4\nnb_frames=" + std::to_string(video_->units.size())))
      << entries;
  EXPECT_NE(std::string::npos, entries.find("codec_name=aac")) << entries;
  const Bytes file = mp4test::ReadBytes(path);
  // No media data box may be in the movie file itself.
  EXPECT_TRUE(FindBox(file, "mdat").empty());
  for (const Elementary* e : {video_, aac_}) {
    SCOPED_TRACE(e->name);
    // The side file's name is the movie's path with the stream id and .mmf added.
    const Bytes side = mp4test::ReadBytes(path + "." + std::to_string(e->esId) + ".mmf");
    ASSERT_GT(side.size(), 16u);
    EXPECT_EQ("magnet", std::string(side.begin(), side.begin() + 6));
    // The track's url names the side file; its chunk offsets point at the units.
    const size_t trak =
        std::string(file.begin(), file.end()).find(std::to_string(e->esId) + ".mmf");
    ASSERT_NE(std::string::npos, trak);
    // Starts at the side file's name, which stands in the track before its chunk offsets, so the
    // box found belongs to the same track and not to the first one in the file.
    const Bytes stco = FindBox(file, "stco", trak);
    ASSERT_GE(stco.size(), 12u);
    // Version word and count come first, so the first offset is at 8. It counts from the start of
    // the side file, past the header and records that stand before the unit.
    const uint32_t first = mp4test::Word(stco, 8);
    ASSERT_LE(first + e->units[0].data.size(), side.size());
    EXPECT_EQ(e->units[0].data,
              Bytes(side.begin() + first, side.begin() + first + long(e->units[0].data.size())));
    // The closing zero word shows that the session's close also finished the side file.
    EXPECT_EQ(0u, mp4test::Word(side, side.size() - 4));
  }
}

// A stream whose close fails (its side file cannot be written) gives the session its
// code, but the other track is still finished and the movie is written.
TEST_F(Mp4SessionTest, FailedStreamCloseStillWritesTheMovie) {
  const std::string path = folder_->File("full.mp4");
  // /dev/full can be opened, but writes to it fail for lack of space. The link has the name of the
  // side file for stream 201, the id that Plain gives.
  ASSERT_EQ(0, symlink("/dev/full", (path + ".201.mmf").c_str()));
  AU_MP4OutputSession session;
  session.setFileName(path.c_str());
  session.setExternalData(true);
  const Elementary small = Plain(1000, 40, 3, 10);
  Elementary audio = *aac_;
  // The failing stream comes first, so the sound track has to be finished after the failure. The
  // movie still lists 3 frames for the first stream, although its side file could not be written.
  EXPECT_EQ(1005, Record(session, {&small, &audio}));
  const std::string entries = mp4test::ProbeEntries(path, "stream=codec_name,nb_frames");
  EXPECT_NE(std::string::npos, entries.find("codec_name=mpeg4\nnb_frames=3")) << entries;
  EXPECT_NE(std::string::npos,
            entries.find("codec_name=aac\nnb_frames=" + std::to_string(aac_->units.size())))
      << entries;
}

// Keeps what the session hands to its output writer.
class CollectingWriter : public AU_OutputWriter {
 public:
  // Appends each piece in the order it comes. The bytes are copied, so the caller's buffer is not
  // needed after the call.
  void write(const uint8_t* data, uint32_t length) override {
    bytes_.insert(bytes_.end(), data, data + length);
  }
  Bytes bytes_;
};

// The writer gets the movie as the file gets it at close: the moov box after the media
// data, or the whole file when the samples are in side files.
TEST_F(Mp4SessionTest, OutputWriterReceivesTheMovieWrittenAtClose) {
  for (bool external : {false, true}) {
    SCOPED_TRACE(external ? "external data" : "file");
    const std::string path = folder_->File(external ? "writer_ext.mp4" : "writer.mp4");
    AU_MP4OutputSession session;
    CollectingWriter writer;
    session.setFileName(path.c_str());
    session.setExternalData(external);
    session.setOutputWriter(&writer);
    const Elementary small = Plain(1000, 40, 5, 10);
    ASSERT_EQ(0, Record(session, {&small}));
    const Bytes file = mp4test::ReadBytes(path);
    // The box name is read at bytes 4 to 7 below, so more than a bare header has to be there. The
    // next check keeps the step back from the file's end inside the file.
    ASSERT_GT(writer.bytes_.size(), 8u);
    ASSERT_LE(writer.bytes_.size(), file.size());
    EXPECT_TRUE(std::equal(writer.bytes_.begin(), writer.bytes_.end(),
                           file.end() - long(writer.bytes_.size())));
    // The name of the first box tells where the written part begins: ftyp is the start of the
    // file, moov comes after the media data.
    EXPECT_EQ(external ? "ftyp" : "moov",
              std::string(writer.bytes_.begin() + 4, writer.bytes_.begin() + 8));
    if (external) {
      // As the bytes equal the file's end, the same length means that the writer received the
      // complete file.
      EXPECT_EQ(file.size(), writer.bytes_.size());
    }
  }
}

// The ES_Descriptor a session description is made from carries the track's whole
// configuration; the key streams are kept with the stream.
TEST_F(Mp4SessionTest, EsDescriptorAndKeyStreamsOfATrack) {
  AU_MP4OutputSession session;
  // The string behind c_str() lives only until the end of this statement, while the file is opened
  // in the next one, so the test relies on the session keeping its own copy of the name.
  session.setFileName(folder_->File("esd.mp4").c_str());
  ASSERT_EQ(0, session.open());
  const uint32_t keys[] = {7, 9};
  AU_StreamInfo info = InfoOf(*video_);
  info.dependsOnEsId = 5;
  info.keyStreams = keys;
  info.keyStreamCount = 2;
  AU_OutputStream* made = nullptr;
  ASSERT_EQ(0, session.createStream(&info, &made));
  // createStream hands out the base type; the key streams and the descriptor are reached through
  // the MP4 stream type.
  auto* stream = static_cast<AU_MP4OutputStream*>(made);
  EXPECT_EQ((std::vector<uint32_t>{7, 9}), stream->keyStreams());
  // The stream is opened before the descriptor is asked for, since type, rates and info come from
  // this configuration. The id and the dependency come from the stream info.
  const AU_DecoderConfig config = ConfigOf(*video_);
  ASSERT_EQ(0, stream->open(&config));
  mp4::EsDescriptor es;
  ASSERT_TRUE(stream->makeESDescriptor(&es));
  EXPECT_EQ(video_->esId, es.esId);
  EXPECT_EQ(5, es.dependsOnEsId);
  EXPECT_EQ(0x20, es.decoder.objectTypeIndication);
  EXPECT_EQ(4, es.decoder.streamType);
  EXPECT_EQ(20000u, es.decoder.bufferSizeDB);
  EXPECT_EQ(500000u, es.decoder.maxBitrate);
  EXPECT_EQ(200000u, es.decoder.avgBitrate);
  EXPECT_EQ(video_->info, es.decoder.specificInfo);
  EXPECT_FALSE(es.sl.useAccessUnitStart);  // the visual preset
  EXPECT_TRUE(es.sl.useAccessUnitEnd);
  EXPECT_EQ(32, es.sl.timeStampLength);
  EXPECT_EQ(0, session.close());
}

}  // namespace

namespace {

// A new configuration in the middle of a track starts a second sample description that
// the chunks after it name; with side files it is refused, as their mode takes none.
TEST(Mp4Configure, NewSampleDescription) {
  for (bool external : {false, true}) {
    SCOPED_TRACE(external ? "external data" : "file");
    ostest::TempFolder folder;
    const std::string path = folder.File("cfg.mp4");
    AU_MP4OutputSession session;
    session.setFileName(path.c_str());
    session.setExternalData(external);
    ASSERT_EQ(0, session.open());
    Elementary e = Plain(1000, 40, 0, 0);
    const AU_StreamInfo info = InfoOf(e);
    AU_OutputStream* stream = nullptr;
    ASSERT_EQ(0, session.createStream(&info, &stream));
    AU_DecoderConfig config = ConfigOf(e);
    ASSERT_EQ(0, stream->open(&config));
    uint8_t bytes[4] = {1, 2, 3, 4}, info2[2] = {0xAB, 0xCD};
    // Six units of 40 ms, with the change before the fourth. That unit is a key unit (t % 3 == 0),
    // so decoding can start afresh with the new configuration.
    for (int64_t t = 0; t < 6; ++t) {
      if (t == 3) {
        config.decoderSpecificInfo = info2;
        config.decoderSpecificInfoSize = 2;
        // A refused change must not harm the stream: with side files the three units after it are
        // still accepted, under the first description.
        ASSERT_EQ(external ? 1000 : 0, stream->configure(&config));
      }
      const AU_AccessUnit unit{t * 40, t * 40, uint16_t(t % 3 == 0), bytes, 4, 0};
      ASSERT_EQ(0, stream->writeAU(&unit));
    }
    ASSERT_EQ(0, session.close());
    const Bytes file = mp4test::ReadBytes(path);
    const Bytes stsd = FindBox(file, "stsd"), stsc = FindBox(file, "stsc");
    ASSERT_GE(stsd.size(), 8u);
    EXPECT_EQ(external ? 1u : 2u, mp4test::Word(stsd, 4));
    // 8 bytes of version and count, then 12 bytes an entry: first chunk, samples in a chunk,
    // sample description.
    ASSERT_GE(stsc.size(), 8u + 12u);
    // Six small units in 240 ms reach no chunk limit, so in the plain file the change itself has
    // to end the chunk after the third unit and start a second entry.
    EXPECT_EQ(external ? 1u : 2u, mp4test::Word(stsc, 4));
    // The last word of the last entry is the number of its sample description, counted from 1: 2
    // after a change that was accepted, 1 where it was refused.
    EXPECT_EQ(external ? 1u : 2u, mp4test::Word(stsc, stsc.size() - 4));
  }
}

}  // namespace
