// Timing and seeking of elementary-stream chains on streams ffmpeg makes: durations
// and unit times match ffprobe (video through a program stream ffmpeg muxes from the
// same stream), and a seek resumes at the last key picture at or before the target.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "kalemspl/parser/video_header_info.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace kalem::test {
namespace {

// A stream to make and the type number the survey must report for it. The audio rows hold output
// options only and get their input from the test, while kVideo carries its own input.
struct TimedCase {
  const char* name;
  const char* arguments;
  const char* file;
  uint32_t type;
};

void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.name; }

// Fifty pictures at 25 per second last two seconds. The B pictures make display order differ from
// stream order, and the short groups give the seek test several key pictures.
const TimedCase kVideo = {"m2v",
                          "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 50 -c:v mpeg2video "
                          "-bf 2 -g 12 -f mpeg2video",
                          "es.m2v", ParserManager::kMpeg2Video};

const std::vector<TimedCase>& AudioCases() {
  static const std::vector<TimedCase> cases = {
      {"mp2", "-ar 48000 -c:a mp2 -f mp2", "a.mp2", 5},
      {"aac", "-ar 44100 -c:a aac -f adts", "a.aac", 10},
      {"ac3", "-ar 48000 -c:a ac3 -f ac3", "a.ac3", 11},
  };
  return cases;
}

class TimedStreams : public testing::Test {
 protected:
  // The two strings are joined as they are, so a source that is not empty must end in a space.
  std::vector<uint8_t> Make(const TimedCase& c, const std::string& source) {
    return MakeStream(source + c.arguments, Path(c.file));
  }
  std::string Path(const std::string& file) const { return (dir_ / file).string(); }

  venc::fixture::TempDir dir_;
  // Used for both the survey and the later seeks of a test. GoogleTest builds a new fixture for
  // each test, so no state passes between tests.
  Ref<ParserManager> manager_ = MakeRef<ParserManager>();
};

// TimedStreams already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AudioTiming : public TimedStreams, public testing::WithParamInterface<TimedCase> {};

TEST_P(AudioTiming, UnitTimesAndDurationMatchFfprobe) {
  const TimedCase& c = GetParam();
  const auto bytes = Make(c, "-f lavfi -i sine=frequency=440:duration=2 ");
  ASSERT_FALSE(bytes.empty());
  const Survey survey = SurveyStream(*manager_, bytes);
  ASSERT_EQ(survey.error, 0u);
  EXPECT_EQ(survey.type, c.type);
  const auto times = ProbePackets(Path(c.file), "pts_time");
  const auto durations = ProbePackets(Path(c.file), "duration_time");
  const std::vector<SeenUnit>& units = survey.listing.units;
  ASSERT_EQ(units.size(), times.size());
  for (size_t i = 0; i < units.size(); ++i) {
    // One tick of slack covers rounding: an AAC frame of 1024 samples at 44100 Hz lasts about
    // 2089.8 ticks of 90 kHz, which is not a whole number.
    EXPECT_NEAR(units[i].pts, times[i] * 90000, 1.0) << "unit " << i;
    EXPECT_EQ(units[i].dts, units[i].pts);
    EXPECT_NEAR(units[i].ms, times[i] * 1000, 1.0) << "unit " << i;
  }
  EXPECT_EQ(survey.unitCount, static_cast<int64_t>(units.size()));
  // The duration runs to the end of the last unit, not to its start, so the last packet's own
  // length is added.
  EXPECT_NEAR(survey.durationMs, (times.back() + durations.back()) * 1000, 1.0);
  EXPECT_NEAR(survey.durationTime, (times.back() + durations.back()) * 90000, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, AudioTiming, testing::ValuesIn(AudioCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class VideoTiming : public TimedStreams {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a finished
  // survey.
  void SetUp() override {
    bytes_ = Make(kVideo, "");
    ASSERT_FALSE(bytes_.empty());
    survey_ = SurveyStream(*manager_, bytes_);
    ASSERT_EQ(survey_.error, 0u);
    for (const SeenBlock& block : survey_.listing.blocks)
      if (block.id == kPictureHeaderId)
        codingTypes_[block.position] = block.As<PictureHeaderInfo>().picture_coding_type;
  }
  // Leaves out the first unit, which holds the sequence-level headers and is not a picture.
  std::vector<SeenUnit> Pictures() const {
    return {survey_.listing.units.begin() + 1, survey_.listing.units.end()};
  }

  std::vector<uint8_t> bytes_;
  Survey survey_;
  std::map<int64_t, uint32_t> codingTypes_;
};

// ffmpeg muxes the same stream into a program stream; its time stamps, taken relative
// to the first picture's, are ours.
TEST_F(VideoTiming, UnitTimesAndDurationMatchAProgramStreamOfTheSameStream) {
  EXPECT_EQ(survey_.type, ParserManager::kMpeg2Video);
  const std::string program = Path("es.vob");
  // A bare video stream carries no time stamps, so ffmpeg is told the rate and asked to generate
  // them before it copies the pictures.
  const auto muxed = venc::fixture::Run("ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i '" +
                                        Path(kVideo.file) + "' -c copy -f vob '" + program + "'");
  ASSERT_EQ(muxed.status, 0) << muxed.output;
  const auto pts = ProbePackets(program, "pts");
  const auto dts = ProbePackets(program, "dts");
  const std::vector<SeenUnit> pictures = Pictures();
  ASSERT_EQ(pictures.size(), dts.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    // The muxer may start its clock at an offset, so both sides are taken relative to their first
    // picture.
    EXPECT_EQ(pictures[i].dts - pictures[0].dts, dts[i] - dts[0]) << "picture " << i;
    if (pts[i] >= 0) {
      EXPECT_EQ(pictures[i].pts - pictures[0].pts, pts[i] - pts[0]) << "picture " << i;
    }
  }
  EXPECT_EQ(survey_.unitCount, 50);
  EXPECT_EQ(survey_.durationMs, 2000);
  // 50 pictures of 3600 ticks each, as 90000 / 25 = 3600.
  EXPECT_EQ(survey_.durationTime, 180000);
}

// Reading resumes at the last intra-coded picture shown at or before the target, and
// that picture keeps its time.
TEST_F(VideoTiming, SeekResumesAtTheLastKeyPictureAtOrBeforeTheTarget) {
  const std::vector<SeenUnit> pictures = Pictures();
  StreamDispatcher& dispatcher = *manager_->GetStreamDispatcher();
  // Times of pictures 0, 7, 12, 30 and 49, and one target, 46900, that falls between pictures 13
  // and 14. The seeks run one after another on one manager, so each starts from where the last one
  // left it.
  for (int64_t target : {0, 3600 * 7, 3600 * 12, 3600 * 13 + 100, 3600 * 30, 3600 * 49}) {
    // Works out the expected picture from the survey alone. Units come in stream order, not
    // display order, so the search compares times instead of taking the last match.
    const SeenUnit* key = nullptr;
    for (const SeenUnit& unit : pictures)
      if (codingTypes_.at(unit.position) == 1 && unit.pts <= target &&
          (!key || unit.pts > key->pts))
        key = &unit;
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(dispatcher.SeekToTime(target), kParseOk) << target;
    std::vector<SeenUnit> after;
    // Landing may come before any unit is delivered, so the drive goes on until there is a first
    // unit to check.
    ASSERT_EQ(Drive(*manager_, bytes_, &after,
                    [&] { return dispatcher.IsSeekComplete() && !after.empty(); }),
              kParseOk);
    ASSERT_FALSE(after.empty()) << target;
    EXPECT_EQ(after[0].position, key->position) << "target " << target;
    EXPECT_EQ(after[0].pts, key->pts) << "target " << target;
    // The key picture may be shown before the target, so the found time is only required not to
    // precede it.
    EXPECT_GE(dispatcher.GetFoundTime(), key->pts);
    EXPECT_GE(dispatcher.GetPrerollUnits(), 0);
  }
}

}  // namespace
}  // namespace kalem::test
