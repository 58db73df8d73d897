// The video probe's records from sequence headers, rates read or averaged.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "audio_codecs/tests/mux_test_helpers.h"
#include "tools/kr4mux/es_probe.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The helper's stream: 25 Hz, 1,000,000 bit/s, 3 pictures; its sequence header is the first 12
// bytes.
Bytes Mpeg1() { return muxtest::SyntheticVideo(1, 3, 40, false); }

Bytes Mpeg2() {
  Bytes es = Mpeg1();
  // Sequence extension with a bit rate extension of 1 (adds 1 << 18 units of 400 bit/s).
  es.insert(es.begin() + 12, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x03, 0x00, 0x00});
  return es;
}

Bytes VariableRate(Bytes es) {
  es[8] = es[9] = 0xFF;
  es[10] |= 0xC0;
  return es;
}

// One picture at 60 Hz in 9.5 MB: an average far above 32 bits.
Bytes HugePicture() {
  Bytes es = VariableRate(muxtest::SyntheticVideo(1, 1, 40, false));
  es[7] = (es[7] & 0xF0) | 8;
  es.resize(9'500'000, 0x55);
  return es;
}

struct ProbeCase {
  std::string name;
  std::function<Bytes()> stream;
  bool found;
  int32_t kind = 0;
  uint32_t bitRate = 0;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class EsProbeVideo : public testing::TestWithParam<ProbeCase> {};

TEST_P(EsProbeVideo, ReadsTheRecord) {
  const ProbeCase& c = GetParam();
  const Bytes es = c.stream();
  const auto info = kr4mux::ProbeVideo(es);
  ASSERT_EQ(info.has_value(), c.found);
  if (!c.found) return;
  EXPECT_EQ(info->videoKind, c.kind);
  EXPECT_EQ(info->bitRate, c.bitRate);
  EXPECT_EQ(info->inputForm, 1);
}

const Bytes kMpeg1 = Mpeg1();

INSTANTIATE_TEST_SUITE_P(
    Streams, EsProbeVideo,
    testing::Values(ProbeCase{"Mpeg1", Mpeg1, true, 1, 1'000'000},
                    ProbeCase{"Mpeg2RateExtension", Mpeg2, true, 2, 1'000'000 + (1u << 18) * 400},
                    ProbeCase{"VariableRateAveraged", [] { return VariableRate(Mpeg1()); }, true, 1,
                              static_cast<uint32_t>(kMpeg1.size() * 8 * 25 / 3)},
                    ProbeCase{"AverageBeyondARecordSaturates", HugePicture, true, 1, UINT32_MAX},
                    ProbeCase{"ForbiddenFrameRate",
                              [] {
                                Bytes es = Mpeg1();
                                es[7] &= 0xF0;
                                return es;
                              },
                              false},
                    ProbeCase{"CutSequenceHeader",
                              [] { return Bytes(kMpeg1.begin(), kMpeg1.begin() + 11); }, false},
                    ProbeCase{"NoSequenceHeader", [] { return muxtest::SyntheticAudio(2); },
                              false}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// Codes cut across pieces count once, and a code's bytes never start the next one.
TEST(PictureCounter, CountsAcrossPiecesAsOverTheWhole) {
  const Bytes es = {0, 0, 1, 0, 0, 1, 0, 0xFF, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0xB3, 0, 0, 0, 1, 0};
  constexpr uint64_t kCodes = 4;  // at 0, 8, 12 and 20; the one at 3 shares bytes with the one at 0
  for (size_t cut = 0; cut <= es.size(); ++cut) {
    kr4mux::PictureCounter counter;
    counter.Add(es.data(), cut);
    counter.Add(es.data() + cut, es.size() - cut);
    EXPECT_EQ(counter.Pictures(), kCodes) << "cut at " << cut;
    EXPECT_EQ(counter.Bytes(), es.size());
  }
}

// The stream's start up to its first picture gives the whole stream's record; the rate of
// a variable-rate stream comes from the count of the whole.
TEST(EsProbeHead, HeadAndCountGiveTheWholeRecord) {
  const Bytes whole = VariableRate(Mpeg1());
  const Bytes head(whole.begin(), whole.begin() + 40);
  ASSERT_TRUE(kr4mux::HoldsPicture(head));
  int counted = 0;
  const auto info = kr4mux::ProbeVideo(head, [&] {
    ++counted;
    kr4mux::PictureCounter counter;
    counter.Add(whole.data(), whole.size());
    return counter;
  });
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(info->bitRate, kr4mux::ProbeVideo(whole)->bitRate);
  EXPECT_EQ(info->bitRate, static_cast<uint32_t>(whole.size() * 8 * 25 / 3));
}

}  // namespace
