// The records the component hands to the engine and the names it builds for them.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>

#include "quintaloom/internal/engine_settings.h"

namespace {

// A tm counts years from 1900 and months from 0, so 105 and 2 give 2005-03-14, at 09:05:07.
std::tm March14() {
  std::tm t{};
  t.tm_year = 105;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  return t;
}

struct PatternCase {
  const char* pattern;
  long counter;
  const char* name;
  const char* sdp;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PatternCase; a failing case then shows its pattern instead of raw bytes.
void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.pattern; }

class Patterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Patterns, ExpandWithDateTimeAndCounter) {
  const PatternCase& c = GetParam();
  // March14 is passed uncalled, as the clock, which keeps the expected names independent of the
  // day of the run.
  const std::string name = quint::ExpandPattern(c.pattern, c.counter, March14);
  EXPECT_EQ(name, c.name);
  EXPECT_EQ(quint::SdpFileName(name), c.sdp);
}

// Counter 1 is padded to 001, and the time uses dashes, not colons. Unknown codes vanish with
// their mark, as does a lone mark at the end: a%xb?qc% leaves abc. A name without an extension
// gets .m4q appended.
INSTANTIATE_TEST_SUITE_P(Names, Patterns,
                         ::testing::Values(PatternCase{"rec_%0_%d.mp4", 1, "rec_001_2005-03-14.mp4",
                                                       "rec_001_2005-03-14.m4q"},
                                           PatternCase{"?T-%D.mp4", 0, "09-05-07-2005-03-14.mp4",
                                                       "09-05-07-2005-03-14.m4q"},
                                           PatternCase{"a%xb?qc%", 0, "abc", "abc.m4q"},
                                           PatternCase{"ab", 0, "ab", "ab.m4q"}));

// An empty result means that all names fit: 511 characters and the zero fill 512 bytes, one more
// is refused.
TEST(NameTooLong, EachNameMustFitItsFieldWithItsZero) {
  quint::EncoderSettings s;
  EXPECT_EQ(quint::NameTooLong(std::string(511, 'f'), s), "");
  EXPECT_NE(quint::NameTooLong(std::string(512, 'f'), s).find("output file name"),
            std::string::npos);
  s.address = std::string(255, '1');
  EXPECT_EQ(quint::NameTooLong("a.mp4", s), "");
  s.address += '1';
  EXPECT_NE(quint::NameTooLong("a.mp4", s).find("IP address"), std::string::npos);
  // A short address again, or the 256 characters above could be reported instead of the session
  // name.
  s.address = "127.0.0.1";
  s.sessionName = std::string(128, 's');
  EXPECT_NE(quint::NameTooLong("a.mp4", s).find("session name"), std::string::npos);
}

TEST(EngineRecords, CarryTheSettings) {
  quint::EncoderSettings s;
  s.height = 576;
  s.videoBitrate = 1500000;
  s.audioBitrate = 128000;
  s.broadcast = 1;
  s.address = "127.0.0.1";
  const MAB_OutputParams out = quint::MakeOutputParams(s, "x/rec.mp4");
  EXPECT_STREQ(out.fileName, "x/rec.mp4");
  EXPECT_STREQ(out.sdpFileName, "x/rec.m4q");
  EXPECT_STREQ(out.address, "127.0.0.1");
  // The session name and port 7000 are defaults of EncoderSettings, not set above.
  EXPECT_STREQ(out.sessionName, "Channel1");
  EXPECT_EQ(out.networkOutput, 1);
  EXPECT_EQ(out.basePort, 7000);
  const MAB_EncodingParams enc = quint::MakeEncodingParams(s);
  // The settings' bitrates are divided by 1000 for the engine: 1500000 becomes 1500.
  EXPECT_FLOAT_EQ(enc.videoBitrate, 1500.0f);
  EXPECT_FLOAT_EQ(enc.audioBitrate[0], 128.0f);
  EXPECT_EQ(enc.setting6, 4);
  MAB_VideoEncodingParams video{};
  quint::ApplyVideoEncoding(s, &video);
  EXPECT_EQ(video.videoSetting1[4], 1);  // two fields: interlaced coding
  s.deinterlace = 1;
  // The same record is filled again, so the earlier 1 must be overwritten with 0, not just left
  // unset.
  quint::ApplyVideoEncoding(s, &video);
  EXPECT_EQ(video.videoSetting1[4], 0);
  EXPECT_EQ(video.videoSetting16, 1);
}

}  // namespace
