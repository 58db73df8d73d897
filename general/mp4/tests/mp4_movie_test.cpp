// The movie layer writes files that ffprobe reads back unit for unit: bytes, times
// (B-frames included) and key flags, from a file movie and from a movie in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "general/mp4/mp4_movie.h"
#include "general/mp4/mp4_sample_entry.h"
#include "general/mp4/tests/mp4_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"
#include "media_files/stop_deadline.h"

namespace {

using mp4::FourCC;
using mp4test::Stream;

// Writes the units as samples, perChunk to a chunk; the last keeps ffprobe's duration.
void AddUnits(mp4::Track& track, const Stream& stream, size_t perChunk) {
  const auto& units = stream.units;
  for (size_t first = 0; first < units.size(); first += perChunk) {
    const size_t end = std::min(units.size(), first + perChunk);
    std::vector<mp4::Sample> samples;
    std::vector<uint8_t> data;
    for (size_t i = first; i < end; ++i) {
      const auto& u = units[i];
      const int64_t duration = i + 1 < units.size() ? units[i + 1].dts - u.dts : u.duration;
      samples.push_back(
          {uint32_t(u.data.size()), uint32_t(duration), int32_t(u.pts - u.dts), u.key});
      data.insert(data.end(), u.data.begin(), u.data.end());
    }
    ASSERT_EQ(mp4::kOk, track.AddChunk(data.data(), data.size(), samples.data(), samples.size()));
  }
}

void AddEsTrack(mp4::Movie& movie, uint32_t id, uint32_t handler, const Stream& stream,
                uint8_t objectType, uint8_t streamType) {
  mp4::Track* track = movie.AddTrack(id, handler, stream.timeScale);
  ASSERT_NE(nullptr, track);
  mp4::EsDescriptor es;
  es.esId = uint16_t(id);
  es.decoder.objectTypeIndication = objectType;
  es.decoder.streamType = streamType;
  es.decoder.specificInfo = stream.extradata;
  track->AddSampleEntry(mp4::MakeEsEntry({handler, 176, 144, 48000, 1}, es));
  track->SetSize(176, 144);
  track->SetEnabled(true);
  AddUnits(*track, stream, 4);
}

void ExpectSameUnits(const Stream& in, const Stream& out) {
  ASSERT_EQ(in.units.size(), out.units.size());
  for (size_t i = 0; i < in.units.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    EXPECT_EQ(in.units[i].hash, out.units[i].hash);
    EXPECT_EQ(in.units[i].key, out.units[i].key);
    EXPECT_EQ(in.units[i].pts - in.units[i].dts, out.units[i].pts - out.units[i].dts);
    EXPECT_EQ(in.units[i].dts - in.units[0].dts, out.units[i].dts - out.units[0].dts);
  }
}

class MovieLayerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ostest::TempFolder;
    const std::string v = folder_->File("v.mp4"), a = folder_->File("a.mp4");
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=0.6 -c:v mpeg4 -bf 2 -g 6", v));
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -c:a aac -b:a 64k", a));
    video_ = new Stream(mp4test::Probe(v, "v"));
    audio_ = new Stream(mp4test::Probe(a, "a"));
  }
  static void TearDownTestSuite() {
    delete video_;
    delete audio_;
    delete folder_;
  }
  static ostest::TempFolder* folder_;
  static Stream* video_;
  static Stream* audio_;
};
ostest::TempFolder* MovieLayerTest::folder_ = nullptr;
Stream* MovieLayerTest::video_ = nullptr;
Stream* MovieLayerTest::audio_ = nullptr;

TEST_F(MovieLayerTest, FfprobeReadsFileAndMemoryMovies) {
  ASSERT_GT(video_->units.size(), 10u);
  ASSERT_TRUE(std::any_of(video_->units.begin(), video_->units.end(),
                          [](const auto& u) { return u.pts != u.dts; }));
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory movie" : "file movie");
    const std::string path = folder_->File(inMemory ? "memory.mp4" : "file.mp4");
    mp4::Movie movie(90000);
    movie.SetBrands(FourCC("mp42"), {FourCC("mp41"), FourCC("isom")});
    movie.EnableIod();
    if (!inMemory) {
      ASSERT_EQ(mp4::kOk, movie.OpenFile(path.c_str()));
    }
    AddEsTrack(movie, 201, FourCC("vide"), *video_, 0x20, 4);
    AddEsTrack(movie, 101, FourCC("soun"), *audio_, 0x40, 5);
    ASSERT_EQ(mp4::kOk, inMemory ? movie.WriteFile(path.c_str()) : movie.Finish());

    EXPECT_EQ("", mp4test::DecodeErrors(path));
    const Stream video = mp4test::Probe(path, "v");
    EXPECT_EQ("mpeg4", video.codec);
    EXPECT_EQ("mp4v", video.codecTag);
    ExpectSameUnits(*video_, video);
    const Stream audio = mp4test::Probe(path, "a");
    EXPECT_EQ("aac", audio.codec);
    ExpectSameUnits(*audio_, audio);
    EXPECT_NE(std::string::npos,
              mp4test::ProbeEntries(path, "format_tags=major_brand").find("major_brand=mp42"));
  }
}

// Chunk offsets beyond 4 GiB switch the chunk table to 64-bit offsets.
TEST(MovieLayer, ChunkOffsetsPastFourGibUseCo64) {
  for (uint64_t offset : {uint64_t(100), uint64_t(5) << 30}) {
    mp4::Movie movie;
    mp4::Track* track = movie.AddTrack(1, FourCC("soun"), 8000);
    track->SetDataUrl("file:///tmp/side.mmf");
    const mp4::Sample sample{10, 160, 0, true};
    track->AddChunkReference(offset, &sample, 1);
    const mp4::Bytes moov = movie.MovieBox();
    const std::string text(moov.begin(), moov.end());
    EXPECT_EQ(offset > UINT32_MAX, text.find("co64") != std::string::npos) << offset;
    EXPECT_EQ(offset <= UINT32_MAX, text.find("stco") != std::string::npos) << offset;
    EXPECT_NE(std::string::npos, text.find("file:///tmp/side.mmf"));
  }
}

TEST(MovieLayer, TrackIdsAndReferences) {
  mp4::Movie movie;
  ASSERT_NE(nullptr, movie.AddTrack(201, FourCC("vide"), 90000));
  EXPECT_EQ(nullptr, movie.AddTrack(201, FourCC("vide"), 90000));
  EXPECT_EQ(nullptr, movie.AddTrack(0, FourCC("vide"), 90000));
  EXPECT_EQ(202u, movie.FreeTrackId(201));
  EXPECT_EQ(1u, movie.FreeTrackId(0));
  mp4::Track* od = movie.AddTrack(1, FourCC("odsm"), 1000);
  EXPECT_EQ(1u, od->AddReference(FourCC("mpod"), 201));
  EXPECT_EQ(2u, od->AddReference(FourCC("mpod"), 101));
  EXPECT_EQ(1u, od->AddReference(FourCC("mpod"), 201));
  EXPECT_EQ(1u, od->AddReference(FourCC("sync"), 101));
}

// A movie of one chunk, finished.
mp4::Result WriteSmallMovie(mp4::Movie& movie, const std::string& path) {
  if (const mp4::Result opened = movie.OpenFile(path.c_str())) return opened;
  const std::vector<uint8_t> chunk(1000, 7);
  uint64_t offset = 0;
  if (const mp4::Result placed = movie.PlaceChunk(chunk.data(), chunk.size(), &offset))
    return placed;
  return movie.Finish();
}

// A disk frozen with a chunk in its writer's hands, past the stop's deadline (root only): the
// finish fails with the writer's own reason and leaves the file to the writer still in its write.
// The next movie of the same path in this process records, once the disk thaws, into a file of
// its own: the old writer's lock refuses it not, and the old writer's last bytes land outside it.
TEST(MovieLayer, AWriterLeftInAWriteKeepsNoNextMovieOut) {
  ostest::TempFolder folder;
  ostest::FreezableDisk disk(folder.Path().string());
  if (!disk.Ready())
    GTEST_SKIP() << "cannot mount a file system to freeze: mounting one takes root";
  const std::string path = disk.File("frozen.mp4"), reference = folder.File("reference.mp4");
  mp4::Movie expected;
  ASSERT_EQ(mp4::kOk, WriteSmallMovie(expected, reference));
  mp4::Movie first;
  ASSERT_EQ(mp4::kOk, first.OpenFile(path.c_str()));
  int status = 0;
  ostest::RunCommand("exec >/dev/null 2>&1; " + disk.FreezeCommand(0, 4), &status);
  // A stop whose deadline has come.
  media::DecideStop(std::chrono::steady_clock::now() - media::kStopWait);
  const std::vector<uint8_t> chunk(1000, 1);
  uint64_t offset = 0;
  EXPECT_EQ(mp4::kOk, first.PlaceChunk(chunk.data(), chunk.size(), &offset));
  EXPECT_EQ(mp4::kIoError, first.Finish());
  media::DecideStop({});
  const std::string reason = mp4::FileFailure(path);
  EXPECT_EQ(0u, reason.find("it took no data for ")) << reason;
  EXPECT_NE(std::string::npos, reason.find(" bytes were not written")) << reason;
  // Made once the disk thaws, as any file.
  mp4::Movie next;
  ASSERT_EQ(mp4::kOk, WriteSmallMovie(next, path));
  EXPECT_EQ("", mp4::FileFailure(path));
  EXPECT_EQ(mp4test::ReadBytes(reference), mp4test::ReadBytes(path));
}

}  // namespace
