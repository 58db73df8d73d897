// Hinted MP4 files judged by ffprobe, ffmpeg and AtomicParsley: one RTP hint track per
// media track with as many samples as we wrote, media tracks that still decode, and the
// hint boxes where readers look for them.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general/auth/hint/internal/au_mp4_hinted_stream.h"
#include "general/auth/hint/tests/hint_test_helpers.h"
#include "general/mp4/tests/mp4_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"

namespace {

struct StreamSource {
  mp4test::Stream stream;
  uint8_t objectType;
  uint8_t streamType;
};

// The result points into the source's extradata, so it must not outlive the source. Fields not set
// here stay zero.
AU_DecoderConfig ConfigOf(const StreamSource& s) {
  AU_DecoderConfig config{};
  config.timeScale = s.stream.timeScale;
  config.objectTypeIndication = s.objectType;
  config.streamType = s.streamType;
  config.bufferSizeDB = 20000;
  config.avgBitrate = 200000;
  config.decoderSpecificInfo = const_cast<uint8_t*>(s.stream.extradata.data());
  config.decoderSpecificInfoSize = uint32_t(s.stream.extradata.size());
  return config;
}

// Writes the sources into path, hinted or not; the hint-sample count of each stream.
std::vector<uint32_t> Record(const std::string& path,
                             const std::vector<const StreamSource*>& sources, bool hinted) {
  // Declared before the streams, which hold a raw pointer to it, so it is destroyed after them.
  mp4::Movie movie(90000);
  EXPECT_EQ(movie.OpenFile(path.c_str()), mp4::kOk);
  // A list without ownership that each media stream gets a pointer to. Its entries remain valid
  // when a stream is wrapped, because moving the unique_ptr does not move the object.
  std::vector<AU_MP4OutputStream*> all;
  std::vector<std::unique_ptr<AU_OutputStream>> streams;
  std::vector<AU_MP4HintedOutputStream*> hints;
  uint32_t esId = 1;
  for (const StreamSource* s : sources) {
    AU_StreamInfo info{};
    info.esId = esId++;
    info.width = s->streamType == 4 ? 176 : 0;
    info.height = s->streamType == 4 ? 144 : 0;
    // The stream is given the list before it is in it, and is added right after.
    auto media = std::make_unique<AU_MP4OutputStream>(&movie, info, AU_MP4StreamSetup{}, &all);
    all.push_back(media.get());
    if (hinted) {
      AU_HintSetup setup;
      setup.rtpmap = s->streamType == 4 ? "MP4V-ES/90000" : "mpeg4-generic/48000/1";
      setup.mediaSdp = "m=video 0 RTP/AVP 96\r\n";
      // The hinted stream takes over the media stream, leaving media null, so media.get() has to
      // be called before this point.
      auto h = std::make_unique<AU_MP4HintedOutputStream>(&movie, std::move(media), setup);
      // Keeps the concrete type for hintSampleCount, which the base-class pointers in streams do
      // not offer.
      hints.push_back(h.get());
      streams.push_back(std::move(h));
    } else {
      streams.push_back(std::move(media));
    }
    const AU_DecoderConfig config = ConfigOf(*s);
    EXPECT_EQ(streams.back()->open(&config), 0);
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    // Subtracting the first DTS makes each track start at 0, whatever offset the encoder gave it.
    const int64_t first = sources[i]->stream.units[0].dts;
    for (const mp4test::Unit& u : sources[i]->stream.units) {
      AU_AccessUnit unit{u.pts - first,           u.dts - first,
                         uint16_t(u.key ? 1 : 0), const_cast<uint8_t*>(u.data.data()),
                         uint32_t(u.data.size()), 0};
      EXPECT_EQ(streams[i]->writeAU(&unit), 0);
    }
  }
  // The streams are closed before the movie is finished, so whatever they write on closing still
  // gets into the file.
  for (auto& s : streams) EXPECT_EQ(s->close(), 0);
  EXPECT_EQ(movie.Finish(), mp4::kOk);
  std::vector<uint32_t> counts;
  // The stream objects are still alive here, so the counts can be read after closing. Without
  // hinting the list is empty.
  for (auto* h : hints) counts.push_back(h->hintSampleCount());
  return counts;
}

// Two seconds of video and audio are encoded once for the suite; the tests only read them and
// write to file names of their own.
class HintedFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ostest::TempFolder;
    const std::string v = folder_->File("v.mp4"), a = folder_->File("a.mp4");
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg4 -b:v 400k -g 12", v));
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a aac -b:a 64k", a));
    // Object type and stream type are the MPEG-4 Systems codes for MPEG-4 Visual and MPEG-4 Audio.
    // Record also uses stream type 4 to choose the picture size and the rtpmap.
    video_ = new StreamSource{mp4test::Probe(v, "v"), 0x20, 4};
    audio_ = new StreamSource{mp4test::Probe(a, "a"), 0x40, 5};
  }
  static void TearDownTestSuite() {
    delete video_;
    delete audio_;
    delete folder_;
  }
  static ostest::TempFolder* folder_;
  static StreamSource *video_, *audio_;
};
ostest::TempFolder* HintedFile::folder_ = nullptr;
StreamSource* HintedFile::video_ = nullptr;
StreamSource* HintedFile::audio_ = nullptr;

TEST_F(HintedFile, ReadersSeeHintTracksBesideDecodableMedia) {
  const std::string path = folder_->File("hinted.mp4");
  const std::vector<uint32_t> counts = Record(path, {video_, audio_}, true);
  ASSERT_EQ(counts.size(), 2u);
  // Needed beside the comparison below, which two counts of zero could also pass.
  EXPECT_GT(counts[0], 0u);
  EXPECT_GT(counts[1], 0u);
  const std::string data = mp4test::ProbeEntries(path, "stream=codec_tag_string,nb_frames");
  // Our own counts against ffprobe's, as whole vectors, so a missing or extra hint track fails
  // too.
  EXPECT_EQ(hinttest::HintFrameCounts(data), counts) << data;
  EXPECT_EQ(mp4test::DecodeErrors(path), "");
  // Comes after the ffprobe and ffmpeg checks, so a machine without this program still runs those
  // and skips the atom names alone.
  if (!mp4test::HaveProgram("AtomicParsley")) GTEST_SKIP() << "AtomicParsley is not installed";
  int status = 0;
  const std::string tree = ostest::RunCommand("AtomicParsley " + path + " -T", &status);
  for (const char* box : {"tref", "hint", "hinf", "hnti", "sdp ", "hmhd"}) {
    EXPECT_NE(tree.find(std::string("Atom ") + box), std::string::npos) << box << "\n" << tree;
  }
}

// Records the same sources twice, with and without the hinting wrapper, and expects equal sample
// counts and hashes, so hint tracks may add to the file but not alter its media.
TEST_F(HintedFile, MediaSamplesMatchTheUnhintedFile) {
  const std::string plain = folder_->File("plain.mp4"), hinted = folder_->File("hinted2.mp4");
  Record(plain, {video_, audio_}, false);
  Record(hinted, {video_, audio_}, true);
  for (const char* selector : {"v", "a"}) {
    const mp4test::Stream a = mp4test::Probe(plain, selector);
    const mp4test::Stream b = mp4test::Probe(hinted, selector);
    // Must stop the test on a mismatch, because the loop indexes both lists by the first one's
    // size.
    ASSERT_EQ(a.units.size(), b.units.size());
    for (size_t i = 0; i < a.units.size(); ++i) EXPECT_EQ(a.units[i].hash, b.units[i].hash);
  }
}

}  // namespace
