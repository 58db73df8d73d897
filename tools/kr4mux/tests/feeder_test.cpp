// The feeder reads its streams as it puts them: however the reads come in, the
// multiplex is the same, and a failed read ends it as an input failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio_codecs/tests/mux_test_helpers.h"
#include "tools/kr4mux/feeder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out `bytes` at most `piece` at a time; fails once `failAt` bytes are out.
kr4mux::Reader Pieces(const Bytes& bytes, size_t piece, size_t failAt = SIZE_MAX) {
  return [&bytes, piece, failAt, at = size_t{0}](uint8_t* data, size_t size,
                                                 std::string& error) mutable {
    if (at >= failAt) {
      error = "cannot read 'video': Input/output error";
      return size_t{0};
    }
    const size_t n = std::min({size, piece, bytes.size() - at});
    std::copy_n(bytes.begin() + at, n, data);
    at += n;
    return n;
  };
}

struct Fed {
  kr4mux::FeedResult result;
  Bytes output;
};

Fed Feed(const Bytes& video, const Bytes& audio, size_t piece, size_t failAt = SIZE_MAX) {
  Fed fed;
  const kr4mux::Sink sink = [&fed](const uint8_t* data, size_t size) {
    fed.output.insert(fed.output.end(), data, data + size);
    return true;
  };
  const MuxVideoStreamInfo videoInfo = muxtest::VideoRecord();
  const MuxAudioStreamInfo audioInfo = muxtest::AudioRecord();
  fed.result = kr4mux::Multiplex(kMuxKindSystem, 0, videoInfo, audioInfo,
                                 {Pieces(video, piece, failAt), videoInfo.bitRate},
                                 {Pieces(audio, piece), audioInfo.bitRate}, sink);
  return fed;
}

// Several runs of each stream, so the read-ahead refills and is cut by the multiplexer's room.
const Bytes kVideo = muxtest::SyntheticVideo(4, 12, 6000, true);
const Bytes kAudio = muxtest::SyntheticAudio(200);

TEST(Feeder, ReadsInAnyPiecesGiveTheSameMultiplex) {
  const Fed whole = Feed(kVideo, kAudio, SIZE_MAX);
  ASSERT_EQ(whole.result.error, "");
  EXPECT_EQ(whole.result.fed[0], kVideo.size());
  EXPECT_EQ(whole.result.fed[1], kAudio.size());
  for (size_t piece : {size_t{1}, size_t{777}, size_t{32768}}) {
    const Fed fed = Feed(kVideo, kAudio, piece);
    ASSERT_EQ(fed.result.error, "") << piece;
    EXPECT_TRUE(fed.output == whole.output) << "pieces of " << piece << " bytes";
  }
}

TEST(Feeder, AFailedReadEndsTheMultiplexAsAnInputFailure) {
  for (size_t failAt : {size_t{0}, kVideo.size() / 2}) {
    const Fed fed = Feed(kVideo, kAudio, 4096, failAt);
    EXPECT_TRUE(fed.result.inputFailed) << failAt;
    EXPECT_FALSE(fed.result.outputFailed) << failAt;
    EXPECT_EQ(fed.result.error, "cannot read 'video': Input/output error") << failAt;
    EXPECT_LE(fed.result.fed[0], failAt) << failAt;
  }
}

// Audio whose last part is zeros (a recording cut short) ends where the zeros begin: the
// multiplex is that of the audio cut there, however the reads come, with nothing stalled.
TEST(Feeder, AudioRunningOutInZerosEndsWhereTheyBegin) {
  const Bytes video = muxtest::SyntheticVideo(40, 12, 6000, true);
  const Bytes audio = muxtest::SyntheticAudio(2000);
  Bytes zeroed = audio;
  std::fill(zeroed.begin() + zeroed.size() * 3 / 4, zeroed.end(), 0);
  const Bytes cut(audio.begin(), audio.begin() + audio.size() * 3 / 4);
  const Fed expected = Feed(video, cut, SIZE_MAX);
  ASSERT_EQ(expected.result.error, "");
  for (size_t piece : {size_t{1000}, SIZE_MAX}) {
    const Fed fed = Feed(video, zeroed, piece);
    ASSERT_EQ(fed.result.error, "") << piece;
    EXPECT_EQ(fed.result.fed[1], cut.size()) << piece;
    EXPECT_TRUE(fed.output == expected.output) << "pieces of " << piece << " bytes";
  }
}

}  // namespace
