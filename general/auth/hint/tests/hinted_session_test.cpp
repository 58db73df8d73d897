// Hinted MP4 sessions end to end: the file beside an unhinted one and beside ffmpeg's own
// hinted file, as ffprobe, mediainfo and AtomicParsley read it, the SDP texts in it, and
// hint samples replayed into RTP payloads against what the live RTP stream sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general/auth/au_mp4_session.h"
#include "general/auth/hint/au_mp4_hinted_session.h"
#include "general/auth/hint/tests/hint_test_helpers.h"
#include "general/auth/rtp/au_rtp_session.h"
#include "general/auth/rtp/tests/rtp_test_helpers.h"
#include "general/mp4/mp4_descriptor.h"
#include "general/mp4/tests/mp4_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The config holds a raw pointer to extradata bytes. A copied Source gets its own stream, but its
// config still points into the original's extradata, so the original has to outlive the copy's
// use.
struct Source {
  mp4test::Stream stream;
  AU_DecoderConfig config;
  uint32_t width = 0, height = 0;
};

Source Load(const std::string& path, const char* selector, uint32_t objectType,
            uint32_t streamType) {
  Source s{mp4test::Probe(path, selector), {}, 0, 0};
  // The pointer is taken from s.stream after it has its final place. Returning s moves or elides
  // the vector, which keeps the buffer, so the pointer stays valid for the caller.
  s.config = {s.stream.timeScale,
              0,
              0,
              objectType,
              streamType,
              0,
              20000,
              400000,
              200000,
              s.stream.extradata.data(),
              uint32_t(s.stream.extradata.size())};
  // Stream type 4 is visual. The size is that of the test picture the fixture generates; audio
  // keeps 0 by 0.
  if (streamType == 4) s.width = 176, s.height = 144;
  return s;
}

// Shifts both times by the stream's first DTS, so every recording starts at DTS 0 while the
// distance from DTS to CTS stays the same. The result borrows the unit's bytes, and the cast is
// there only because the field is a non-const pointer.
AU_AccessUnit UnitOf(const mp4test::Unit& u, int64_t first) {
  return {u.pts - first,           u.dts - first,
          uint16_t(u.key ? 1 : 0), const_cast<uint8_t*>(u.data.data()),
          uint32_t(u.data.size()), 0};
}

// Writes the sources through a session; the streams are closed before the session, as
// the engine does, so the hinted ones still answer their hint-sample counts.
std::vector<uint32_t> Record(AU_MP4OutputSession& session, const std::string& path,
                             const std::vector<const Source*>& sources) {
  // The name has to be set before open, which creates the output under it.
  session.setFileName(path.c_str());
  EXPECT_EQ(session.open(), 0);
  std::vector<AU_OutputStream*> streams;
  for (const Source* s : sources) {
    AU_StreamInfo info{};
    info.width = s->width;
    info.height = s->height;
    info.config = &s->config;
    AU_OutputStream* stream = nullptr;
    EXPECT_EQ(session.createStream(&info, &stream), 0);
    EXPECT_EQ(stream->open(&s->config), 0);
    streams.push_back(stream);
  }
  // One source is written to its end before the next begins, so the session gets all video before
  // any audio and has to cope without interleaved input.
  for (size_t i = 0; i < sources.size(); ++i) {
    const int64_t first = sources[i]->stream.units[0].dts;
    for (const mp4test::Unit& u : sources[i]->stream.units) {
      AU_AccessUnit unit = UnitOf(u, first);
      EXPECT_EQ(streams[i]->writeAU(&unit), 0);
    }
  }
  // Comes after the last write, because a duration limits the units written after it.
  session.setDuration(0);
  std::vector<uint32_t> counts;
  for (AU_OutputStream* s : streams) {
    EXPECT_EQ(s->close(), 0);
    // A plain session's streams fail this cast, so its result is an empty vector. For a hinted
    // session the counts follow the order of the sources.
    if (auto* hinted = dynamic_cast<AU_MP4HintedOutputStream*>(s))
      counts.push_back(hinted->hintSampleCount());
  }
  EXPECT_EQ(session.close(), 0);
  return counts;
}

// The text of every box of that type whose payload is text (sdp, rtp with its format).
std::vector<std::string> BoxTexts(const Bytes& file, const char* type, size_t skip) {
  std::vector<std::string> texts;
  const std::string name(type, 4);
  // Looks at every byte offset instead of walking the box tree, so boxes are found at any depth.
  // It starts at 4 to leave room for the size word in front of the type.
  for (size_t at = 4; at + 4 <= file.size(); ++at) {
    if (std::string(file.begin() + long(at), file.begin() + long(at) + 4) != name) continue;
    const uint32_t size = mp4test::Word(file, at - 4);
    // Media bytes can spell the type by chance; a size too small for the header and skip, or one
    // that runs past the end of the file, rules most such hits out.
    if (size < 8 + skip || at - 4 + size > file.size()) continue;
    // A box at offset 100 with size 30 has its type at 104. With skip 4 the text runs from 112 up
    // to 130, the end of the box.
    texts.emplace_back(file.begin() + long(at + 4 + skip), file.begin() + long(at - 4 + size));
  }
  return texts;
}

// The media tracks that the hint tracks name in their own 'hint' references, by their
// handlers; a media track holds no 'hint' reference.
std::vector<std::string> HintedHandlers(const std::string& path) {
  mp4test::MovieBoxes movie;
  EXPECT_TRUE(mp4test::ReadMovieBoxes(mp4test::ReadBytes(path), &movie)) << path;
  std::vector<std::string> handlers;
  for (const mp4test::TrackBoxes& t : movie.tracks) {
    const auto ref = t.references.find("hint");
    if (t.handler != "hint") {
      EXPECT_EQ(t.references.count("hint"), 0u) << path << " track " << t.id;
      continue;
    }
    // Anything but exactly one referenced track becomes "none", and an ID that no track has
    // becomes "missing" below. Both then show up as a readable difference in the caller's
    // comparison.
    if (ref == t.references.end() || ref->second.size() != 1) {
      handlers.push_back("none");
      continue;
    }
    const mp4test::TrackBoxes* media = movie.Find(ref->second[0]);
    handlers.push_back(media ? media->handler : "missing");
  }
  return handlers;
}

// The exit status is dropped: callers look for atom names in the text, so a failed run shows up as
// names not found.
std::string Boxes(const std::string& path) {
  int status = 0;
  return ostest::RunCommand("AtomicParsley " + path + " -T", &status);
}

// The two encoded sources are made once and shared by the suite's tests, so a test that wants to
// change the units has to work on a copy. If making them fails, the pointers stay null and the
// teardown's deletes do nothing.
class HintedSession : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ostest::TempFolder;
    const std::string v = folder_->File("v.mp4"), a = folder_->File("a.mp4");
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=10 -c:v mpeg4 -b:v 300k -g 25", v));
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:a aac -b:a 96k", a));
    // In MPEG-4 Systems, object type 0x20 with stream type 4 is MPEG-4 Visual, and 0x40 with
    // stream type 5 is MPEG-4 Audio.
    video_ = new Source(Load(v, "v", 0x20, 4));
    audio_ = new Source(Load(a, "a", 0x40, 5));
  }
  static void TearDownTestSuite() {
    delete video_;
    delete audio_;
    delete folder_;
  }
  static ostest::TempFolder* folder_;
  static Source *video_, *audio_;
};
ostest::TempFolder* HintedSession::folder_ = nullptr;
Source* HintedSession::video_ = nullptr;
Source* HintedSession::audio_ = nullptr;

// A stop's duration may fall before units that were written but are still held for
// pacing: they stay in the file; a unit written after the duration, beyond it, does not.
TEST_F(HintedSession, DurationAtStopKeepsTheUnitsWrittenBeforeIt) {
  const std::string path = folder_->File("stopped.mp4");
  AU_MP4HintedOutputSession session;
  session.setFileName(path.c_str());
  ASSERT_EQ(session.open(), 0);
  AU_StreamInfo info{};
  info.width = video_->width;
  info.height = video_->height;
  info.config = &video_->config;
  AU_OutputStream* stream = nullptr;
  ASSERT_EQ(session.createStream(&info, &stream), 0);
  ASSERT_EQ(stream->open(&video_->config), 0);
  const std::vector<mp4test::Unit>& units = video_->stream.units;
  for (const mp4test::Unit& u : units) {
    AU_AccessUnit unit = UnitOf(u, units[0].dts);
    // The limit is set just before the final write. At 25 frames per second the last of ten
    // seconds' units starts at about 9.96 s, well past 5 s, so it is refused, while the earlier
    // units beyond 5 s are already in.
    if (&u == &units.back()) {
      EXPECT_EQ(session.setDuration(90000 * 5), 0);
    }
    // The refused unit still reports success; the loss shows only in the counts below.
    EXPECT_EQ(stream->writeAU(&unit), 0);
  }
  EXPECT_EQ(stream->close(), 0);
  // One hint sample per media unit that was kept, so the hint track and the media track both end
  // one short.
  EXPECT_EQ(static_cast<AU_MP4HintedOutputStream*>(stream)->hintSampleCount(), units.size() - 1);
  EXPECT_EQ(session.close(), 0);
  EXPECT_EQ(mp4test::Probe(path, "v").units.size(), units.size() - 1);
  EXPECT_EQ(mp4test::DecodeErrors(path), "");
}

TEST_F(HintedSession, TenSecondsBesideTheUnhintedFileAndFfmpegsHintedFile) {
  const std::string plain = folder_->File("plain.mp4"), hinted = folder_->File("hinted.mp4");
  AU_MP4OutputSession plainSession;
  // The same two sources go through both kinds of session, so a difference in the media samples
  // can only come from hinting.
  Record(plainSession, plain, {video_, audio_});
  AU_MP4HintedOutputSession hintedSession;
  hintedSession.setSessionName("kr4 hinted");
  hintedSession.setAlternateGroups(true);
  const std::vector<uint32_t> counts = Record(hintedSession, hinted, {video_, audio_});

  for (const char* selector : {"v", "a"}) {
    const mp4test::Stream a = mp4test::Probe(plain, selector);
    const mp4test::Stream b = mp4test::Probe(hinted, selector);
    ASSERT_EQ(a.units.size(), b.units.size()) << selector;
    // Equal hashes in equal order mean that hinting left the media payloads as they were.
    for (size_t i = 0; i < a.units.size(); ++i) EXPECT_EQ(a.units[i].hash, b.units[i].hash);
  }
  EXPECT_EQ(mp4test::DecodeErrors(hinted), "");
  const std::string entries = mp4test::ProbeEntries(hinted, "stream=codec_tag_string,nb_frames");
  // Comparing whole vectors checks the number of hint tracks and their order as well: video first,
  // then audio, as recorded.
  EXPECT_EQ(hinttest::HintFrameCounts(entries), counts) << entries;

  const Bytes file = mp4test::ReadBytes(hinted);
  // The skip passes over the four-byte format code in front of the movie-level SDP text. Hint
  // sample entries share the type "rtp ", and the next step removes them because their bytes do
  // not begin with an SDP version line.
  std::vector<std::string> movieSdp = BoxTexts(file, "rtp ", 4);  // sample entries too
  std::erase_if(movieSdp, [](const std::string& t) { return t.rfind("v=0\r\n", 0) != 0; });
  ASSERT_EQ(movieSdp.size(), 1u);
  EXPECT_NE(movieSdp[0].find("s=kr4 hinted\r\n"), std::string::npos) << movieSdp[0];
  EXPECT_NE(movieSdp[0].find("a=mpeg4-iod:"), std::string::npos) << movieSdp[0];
  const std::vector<std::string> trackSdp = BoxTexts(file, "sdp ", 0);
  ASSERT_EQ(trackSdp.size(), 2u);
  // Payload types are given out per stream in creation order, 96 for the video and 97 for the
  // audio.
  EXPECT_EQ(trackSdp[0].rfind("m=video 0 RTP/AVP 96\r\n", 0), 0u) << trackSdp[0];
  EXPECT_NE(trackSdp[0].find("a=rtpmap:96 MP4V-ES/"), std::string::npos);
  EXPECT_NE(trackSdp[0].find("a=control:trackID="), std::string::npos);
  EXPECT_EQ(trackSdp[1].rfind("m=audio 0 RTP/AVP 97\r\n", 0), 0u) << trackSdp[1];
  EXPECT_NE(trackSdp[1].find("a=rtpmap:97 mpeg4-generic/48000/2\r\n"), std::string::npos);
  EXPECT_EQ(BoxTexts(file, "tsel", 0).size(), 4u);  // media and hint track of each stream

  int status = 0;
  const std::string info = ostest::RunCommand("mediainfo " + hinted, &status);
  size_t hints = 0;
  // Goes from one "Type" to the next and tests the rest of that line only. If the last line has no
  // newline, end is npos and substr simply takes what is left.
  for (size_t at = info.find("Type"); at != std::string::npos; at = info.find("Type", at + 1)) {
    const size_t end = info.find('\n', at);
    if (info.substr(at, end - at).find(": Hint") != std::string::npos) ++hints;
  }
  EXPECT_EQ(hints, 2u) << info;
  EXPECT_NE(info.find("RTP"), std::string::npos) << info;

  const std::string theirs = folder_->File("ffmpeg_hinted.mp4");
  ASSERT_TRUE(mp4test::MakeMedia("-i " + folder_->File("v.mp4") + " -i " + folder_->File("a.mp4") +
                                     " -c copy -movflags +rtphint",
                                 theirs));
  // The other file is the yardstick: finding each atom there first shows that AtomicParsley prints
  // it under that name, so its absence from our tree would be a real difference.
  const std::string ourTree = Boxes(hinted), theirTree = Boxes(theirs);
  for (const char* box : {"tref", "hint", "hnti", "sdp ", "hmhd", "rtp "}) {
    const std::string atom = std::string("Atom ") + box;
    EXPECT_NE(theirTree.find(atom), std::string::npos) << box << "\n" << theirTree;
    EXPECT_NE(ourTree.find(atom), std::string::npos) << box << "\n" << ourTree;
  }
  EXPECT_NE(ourTree.find("Atom hinf"), std::string::npos) << ourTree;  // ffmpeg writes none
  // Sample constructors of track index 0 read the track that the hint track names.
  const std::vector<std::string> pairs = {"vide", "soun"};
  EXPECT_EQ(HintedHandlers(theirs), pairs);
  EXPECT_EQ(HintedHandlers(hinted), pairs);
}

// Holds only what both paths must agree on. Sequence numbers, timestamps and payload types are
// left out, since the hint track's audio uses 97 while the live stream is given 96.
struct Packet {
  bool marker;
  Bytes payload;
};

// A hint sample turned back into RTP payloads: immediate bytes as they are, sample
// references into the media samples or into the hint sample itself.
std::vector<Packet> Replay(const Bytes& sample, const std::vector<mp4test::Unit>& media) {
  std::vector<Packet> packets;
  // A hint sample begins with a 16-bit packet count and two reserved bytes, so the first packet
  // entry is at offset 4.
  const size_t count = size_t(sample[0]) << 8 | sample[1];
  size_t at = 4;
  for (size_t p = 0; p < count; ++p) {
    // Byte 5 of the 12-byte packet entry is the second byte of an RTP header: the marker bit above
    // the payload type.
    Packet packet{(sample[at + 5] & 0x80) != 0, {}};
    const uint16_t flags = uint16_t(sample[at + 8] << 8 | sample[at + 9]);
    const size_t constructors = size_t(sample[at + 10]) << 8 | sample[at + 11];
    at += 12;
    // Flag 4 announces extra data between the entry and its constructors. Its length word counts
    // itself, so adding it lands on the first constructor.
    if (flags & 4) at += mp4test::Word(sample, at);
    // Constructors are 16 bytes whatever they hold, and the step is in the loop header so that
    // continue takes it too. A packet with two constructors and no extra data spans 12 + 2 * 16 =
    // 44 bytes.
    for (size_t c = 0; c < constructors; ++c, at += 16) {
      const uint8_t* k = sample.data() + at;
      // Type 1 is immediate data: a count in byte 1, then the bytes. The other types are read as
      // sample references, which is the only other kind these tests expect.
      if (k[0] == 1) {
        packet.payload.insert(packet.payload.end(), k + 2, k + 2 + k[1]);
        continue;
      }
      const size_t length = size_t(k[2]) << 8 | k[3];
      const uint32_t number = mp4test::Word(sample, at + 4), offset = mp4test::Word(sample, at + 8);
      // Sample numbers start at 1, hence the subtraction. Track index 0xFF means the hint sample
      // itself, in which case the number is not used.
      const Bytes& from = k[1] == 0xFF ? sample : media[number - 1].data;
      packet.payload.insert(packet.payload.end(), from.begin() + offset,
                            from.begin() + offset + long(length));
    }
    packets.push_back(std::move(packet));
  }
  return packets;
}

// The live RTP stream of the source's units, as a receiver on 127.0.0.1 gets it.
std::vector<Packet> Live(const Source& source, size_t expected) {
  // Created before the session because the stream needs its port, and declared outside the inner
  // scope so that the packets outlast the session.
  rtptest::Receiver receiver;
  {
    AU_RTPOutputSession session("127.0.0.1");
    session.setLocalBasePort(rtptest::FreePortPair());
    EXPECT_EQ(session.open(), 0);
    AU_StreamInfo info{};
    info.rtpPort = receiver.port();
    info.payloadType = 96;
    info.esId = 1;
    info.config = &source.config;
    AU_OutputStream* stream = nullptr;
    EXPECT_EQ(session.createStream(&info, &stream), 0);
    EXPECT_EQ(stream->open(&source.config), 0);
    const int64_t first = source.stream.units[0].dts;
    for (const mp4test::Unit& u : source.stream.units) {
      AU_AccessUnit unit = UnitOf(u, first);
      EXPECT_EQ(stream->writeAU(&unit), 0);
    }
    // Waiting ends once the expected number has arrived, or at the limit of 20. Too few packets
    // then fail the caller's size check.
    receiver.receive([&] { return receiver.rtpPackets().size() >= expected; }, 20);
    EXPECT_EQ(session.close(), 0);
  }
  std::vector<Packet> packets;
  for (const rtptest::RtpPacket& p : receiver.rtpPackets())
    packets.push_back({p.marker, p.payload});
  return packets;
}

TEST_F(HintedSession, HintSamplesReplayTheLiveStreamsPayloads) {
  // Two seconds of each stream are enough to cover fragments and whole units.
  Source video = *video_, audio = *audio_;
  // Trims the copies, leaving the fixture's units complete for other tests. Their configs still
  // point into the fixture's extradata, which lives until the suite ends.
  for (Source* s : {&video, &audio}) {
    // Each limit is in the stream's own time scale and is compared with the DTS before UnitOf
    // shifts it.
    const int64_t limit = int64_t(2) * s->stream.timeScale;
    std::erase_if(s->stream.units, [&](const mp4test::Unit& u) { return u.dts >= limit; });
  }
  const std::string path = folder_->File("replay.mp4");
  AU_MP4HintedOutputSession session;
  Record(session, path, {&video, &audio});
  // ffprobe lists hint tracks as data streams, so d:0 belongs to the video and d:1 to the audio,
  // in recording order.
  const std::vector<mp4test::Stream> hints = {mp4test::Probe(path, "d:0"),
                                              mp4test::Probe(path, "d:1")};
  const std::vector<const Source*> sources = {&video, &audio};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "video" : "audio");
    // Read from the recorded file, since the sample numbers in the constructors count that file's
    // samples.
    const mp4test::Stream media = mp4test::Probe(path, i == 0 ? "v" : "a");
    std::vector<Packet> replayed;
    for (const mp4test::Unit& h : hints[i].units) {
      for (Packet& p : Replay(h.data, media.units)) replayed.push_back(std::move(p));
    }
    const std::vector<Packet> live = Live(*sources[i], replayed.size());
    ASSERT_EQ(replayed.size(), live.size());
    if (i == 0) {
      // MP4V-ES: only the hint track sends the configuration ahead of the first packet.
      const Bytes& dsi = video.stream.extradata;
      ASSERT_TRUE(std::equal(dsi.begin(), dsi.end(), replayed[0].payload.begin()));
      // Checked above and then cut off, so that packet 0 can be compared byte for byte like the
      // others.
      replayed[0].payload.erase(replayed[0].payload.begin(),
                                replayed[0].payload.begin() + long(dsi.size()));
    }
    for (size_t k = 0; k < live.size(); ++k) {
      EXPECT_EQ(replayed[k].marker, live[k].marker) << "packet " << k;
      EXPECT_EQ(replayed[k].payload, live[k].payload) << "packet " << k;
    }
  }
}

// An object-descriptor unit naming ES 201 is hinted as its receivers get it: with the
// full ES_Descriptor of the video stream in place of the reference the file keeps.
TEST(HintedObjectDescriptors, CarryFullEsDescriptors) {
  ostest::TempFolder folder;
  const std::string path = folder.File("od.mp4");
  AU_MP4HintedOutputSession session;
  session.setFileName(path.c_str());
  ASSERT_EQ(session.open(), 0);
  // Stream type 1 is the object-descriptor stream; its units carry descriptors, not media.
  AU_DecoderConfig od{1000, 0, 0, 1, 1, 0, 0, 0, 0, nullptr, 0};
  AU_DecoderConfig video{90000, 0, 0, 0x20, 4, 0, 1000, 2000, 3000, nullptr, 0};
  AU_StreamInfo info{};
  info.esId = 1;
  info.config = &od;
  AU_OutputStream *odStream = nullptr, *videoStream = nullptr;
  ASSERT_EQ(session.createStream(&info, &odStream), 0);
  info.esId = 201;
  info.config = &video;
  ASSERT_EQ(session.createStream(&info, &videoStream), 0);
  ASSERT_EQ(odStream->open(&od), 0);
  // Both streams are open before the descriptor unit is written, so ES 201 already has a
  // configuration to build the full descriptor from.
  ASSERT_EQ(videoStream->open(&video), 0);
  mp4::ByteWriter es, object, update;
  // The short form of an ES_Descriptor: the ID and a zero flags byte, with no decoder or
  // sync-layer part.
  es.U16(201);
  es.U8(0);
  // Ten bits of object-descriptor ID, a clear URL flag and five reserved ones: 20 << 6 | 0x1F =
  // 0x051F.
  object.U16(20 << 6 | 0x1F);
  mp4::PutDescriptor(object, mp4::kEsDescriptorTag, es.Data());
  mp4::ByteWriter objects;
  mp4::PutDescriptor(objects, mp4::kObjectDescriptorTag, object.Data());
  // The nesting is ES_Descriptor in ObjectDescriptor in an update command, and each layer must be
  // complete before it is wrapped, because its size goes in front.
  mp4::PutDescriptor(update, mp4::kObjectDescriptorUpdate, objects.Data());
  Bytes unit = update.Data();
  AU_AccessUnit au{0, 0, 1, unit.data(), uint32_t(unit.size()), 0};
  ASSERT_EQ(odStream->writeAU(&au), 0);
  uint8_t frame[] = {0, 0, 1, 0xB6, 0x10, 0x20};
  AU_AccessUnit picture{0, 0, 1, frame, sizeof frame, 0};
  ASSERT_EQ(videoStream->writeAU(&picture), 0);
  ASSERT_EQ(session.close(), 0);
  mp4::EsDescriptor full;
  full.esId = 201;
  // Repeats the numbers of the video config above, so the two have to be changed together.
  full.decoder = {0x20, 4, false, 1000, 2000, 3000, {}};
  mp4::SLConfigForPreset(1004, &full.sl);
  const Bytes expected = mp4::EncodeEsDescriptor(full);
  const Bytes file = mp4test::ReadBytes(path);
  // Searches the whole file, so it proves the bytes are present but not in which box. The short
  // form written above cannot match, as it has no decoder configuration.
  EXPECT_NE(std::search(file.begin(), file.end(), expected.begin(), expected.end()), file.end());
}

}  // namespace
