/*
 * Tests the decoder buffer model on its own and then the rate controllers built from common
 * settings. Controllers work in pairs of calls: BeginPicture takes the type and header bytes and
 * returns quantiser, target and limits, and EndPicture takes the bytes spent and the quantiser
 * used and returns the stuffing. Whole clips are simulated by a coder whose picture size falls as
 * the quantiser rises, which closes the feedback loop without real video. The resulting sizes are
 * then measured against the rate and replayed through an independent buffer.
 */
#include "mpeg_video_encoder/rate/rate_controllers.h"
#include "mpeg_video_encoder/schedule/gop_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace venc {
namespace {

// Sizes and rates are in bits, while the controllers report bytes. The fixed quantisers are in the
// order I, P, B.
RateControlSettings Settings(int bitRate, int maxBitRate, bool vbv = true) {
  RateControlSettings s;
  s.qScaleType = true;
  s.vbvBufferSize = 1835008;
  s.fixedQuantisers[0] = 3;
  s.fixedQuantisers[1] = 5;
  // The value 40 is already a packed pair, 1 x 32 + 8, so tests can tell a controller that passes
  // it on from one that keeps the low five bits.
  s.fixedQuantisers[2] = 40;
  s.width = 720;
  s.height = 576;
  s.gopSize = 12;
  s.referenceDistance = 3;
  s.pictureRate = 25.0f;
  s.bitRate = bitRate;
  s.maxBitRate = maxBitRate;
  s.vbv = vbv;
  return s;
}

RatePicture RatePictureOf(int type, bool pattern = false, bool bypass = false) {
  RatePicture p;
  p.codingType = type;
  p.patternFlag = pattern;
  p.bypass = bypass;
  return p;
}

// A clip whose pictures take complexity / quantiser bytes, as coded pictures roughly do.
struct SyntheticCoder {
  double complexity[3] = {300000.0, 150000.0, 80000.0};

  int Bytes(int type, int quantiser) const {
    return static_cast<int>(complexity[type - 1] / quantiser);
  }
};

struct Coded {
  int headerBytes = 0;
  int pictureBytes = 0;
  int stuffing = 0;
  RateDecision decision;
};

std::vector<Coded> CodeClip(VideoRateControlBase& rc, const RateControlSettings& s,
                            const SyntheticCoder& coder, int pictures) {
  // The pattern is built from the same settings as the controller, so the types fed in match the
  // group the controller planned for.
  const GopPattern pattern(GopPattern::Order::Coding, s.gopSize, s.referenceDistance, 1,
                           s.uniformGroups);
  std::vector<Coded> out;
  for (int i = 0; i < pictures; ++i) {
    Coded c;
    const int type = pattern.GetPictureType(i);
    // The first picture carries a large header and every later group start a small one; the other
    // pictures have none.
    c.headerBytes = i == 0 ? 160 : (i % s.gopSize == 0 ? 8 : 0);
    c.decision = rc.BeginPicture(RatePictureOf(type), c.headerBytes);
    // The controller may return a fraction or go past 31, so the value is rounded and clamped, and
    // EndPicture is told the quantiser really used.
    const int q = std::clamp(static_cast<int>(c.decision.quantiser + 0.5f), 1, 31);
    c.pictureBytes = coder.Bytes(type, q);
    c.stuffing = rc.EndPicture(c.pictureBytes, static_cast<float>(q));
    out.push_back(c);
  }
  return out;
}

// Averages the bits per picture, stuffing included, and multiplies by the picture rate. The list
// must not be empty.
double Rate(const std::vector<Coded>& coded, float pictureRate) {
  double bytes = 0;
  for (const Coded& c : coded) bytes += c.headerBytes + c.pictureBytes + c.stuffing;
  return bytes * 8.0 * pictureRate / static_cast<double>(coded.size());
}

// A decoder's buffer fed at the constant rate from the first vbv_delay on.
void ExpectBufferKept(const std::vector<Coded>& coded, int bitRate, float pictureRate,
                      int bufferSize) {
  // vbv_delay counts ticks of a 90 kHz clock, so delay x rate / 90000 is the number of bits
  // present when the first picture is removed.
  double fullness = coded.front().decision.vbvDelay * static_cast<double>(bitRate) / 90000.0;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    // The first delay already covers the filling before picture 0. The buffer is fullest just
    // before a removal and emptiest just after it, so overflow and underflow are checked at those
    // points.
    if (i > 0) fullness += bitRate / pictureRate;
    EXPECT_LE(fullness, bufferSize) << "overflow before picture " << i;
    fullness -= 8.0 * (coded[i].headerBytes + coded[i].pictureBytes + coded[i].stuffing);
    EXPECT_GE(fullness, 0.0) << "underflow at picture " << i;
  }
}

TEST(VbvModel, DisabledReportsVariableRateAndNeverStuffs) {
  VbvModel vbv;
  vbv.InitFixed(false, 4000000, 25.0f, 1835008);
  for (int i = 0; i < 20; ++i) {
    int maxBytes = 0, delay = 0;
    vbv.BeginPicture(0, &maxBytes, &delay);
    EXPECT_EQ(delay, 65535);
    EXPECT_EQ(vbv.EndPicture(10), 0);  // far below the rate: would stuff if enabled
  }
}

TEST(VbvModel, StuffsExactlyBackToTheSize) {
  VbvModel vbv;
  vbv.InitFixed(true, 4000000, 25.0f, 1835008);
  // The model keeps 4000 bits of the buffer in reserve and receives 4000000 / 25 = 160000 bits per
  // picture.
  const int size = 1835008 - 4000, perPicture = 160000;
  // Three quarters of 1831008 is 1373256 bits, less than the size minus one picture, so the start
  // is 171657 bytes.
  EXPECT_EQ(vbv.GetFullnessBytes(), std::min(size * 6 / 8, size - perPicture) >> 3);
  for (int i = 0; i < 10; ++i) {
    int maxBytes = 0, delay = 0;
    vbv.BeginPicture(0, &maxBytes, &delay);
    EXPECT_LE(delay, 65534);
    const int fullBefore = vbv.GetFullnessBytes();
    // A picture of 8000 bits leaves a gain of 152000. After the second one the next refill would
    // reach 1837256 bits, 6248 too many, so 781 bytes of stuffing are due.
    const int stuffing = vbv.EndPicture(1000);
    const int after = vbv.GetFullnessBytes() * 8;
    if (stuffing > 0) {
      EXPECT_LE(after + perPicture, size);
      EXPECT_GT(after + 8 + perPicture, size) << "one byte fewer would still overflow";
    }
    (void)fullBefore;
  }
}

TEST(VbvModel, MaxBytesAndDelayFollowTheFullness) {
  VbvModel vbv;
  vbv.InitTargeted(true, 6000000, 25.0f, 1835008, 8 * 100000);
  const int size = 1835008 - 4000;
  // This start depends on the first picture's target: a third of the space beyond the target and a
  // 48000-bit margin is left empty, here 983008 / 3 = 327669 bits.
  const int excess = std::max(0, size - 800000 - 48000);
  const int fullness = size - excess / 3 - 240000;
  int maxBytes = 0, delay = 0;
  vbv.BeginPicture(100, &maxBytes, &delay);
  // BeginPicture adds one picture's 240000 bits and takes off the 100 header bytes, which gives
  // 1502539.
  const int before = fullness + 240000 - 800;
  // The factor 15 / 128 turns bits into bytes and holds back a sixteenth: 1470539 x 15 / 128 =
  // 172328.
  EXPECT_EQ(maxBytes, ((before - 32000) * 15) >> 7);
  EXPECT_EQ(delay, static_cast<int>(before * 90000.0 / 6000000));
  // Emptied far below zero: no room, and a delay that still fits its field.
  vbv.EndPicture(2000000);
  vbv.BeginPicture(0, &maxBytes, &delay);
  EXPECT_EQ(maxBytes, 0);
  EXPECT_EQ(delay, 0);
}

TEST(RateControl, GroupBudgetSharesTheRateByType) {
  FixedQuantiserRateControl rc;
  // The budget follows the maximum rate: 6000000 / 25 / 8 = 30000 bytes per picture, 360000 per
  // group and 20000 per weight.
  ASSERT_TRUE(rc.Init(Settings(2000000, 6000000)));
  // Steady group IBBPBBPBBPBB: 4 + 3 x 2 + 8 x 1 = 18 weights for 12 x 30000 bytes.
  EXPECT_EQ(rc.TypeTarget(1), 80000);
  EXPECT_EQ(rc.TypeTarget(2), 40000);
  EXPECT_EQ(rc.TypeTarget(3), 20000);
  EXPECT_DOUBLE_EQ(rc.PlannedBytes(0), 80000.0);
  EXPECT_DOUBLE_EQ(rc.PlannedBytes(1), 20000.0);
  EXPECT_DOUBLE_EQ(rc.PlannedBytes(3), 40000.0);
}

TEST(RateControl, FixedQuantiserPacksAndBoundsTheTarget) {
  FixedQuantiserRateControl rc;
  ASSERT_TRUE(rc.Init(Settings(2000000, 6000000)));
  const RateDecision i = rc.BeginPicture(RatePictureOf(1), 0);
  // The 992 is 31 x 32, so a plain quantiser of 3 is returned as the pair 31 and 3.
  EXPECT_EQ(i.quantiser, 992.0f + 3.0f);
  EXPECT_EQ(i.targetBytes, std::min(80000, i.maxBytes));
  rc.EndPicture(50000, i.quantiser);
  EXPECT_EQ(rc.BeginPicture(RatePictureOf(2), 0).quantiser, 997.0f);
  rc.EndPicture(1000, 0);
  EXPECT_EQ(rc.BeginPicture(RatePictureOf(3), 0).quantiser, 40.0f)
      << "an already packed pair passes unchanged";
  // A picture that empties the buffer leaves no room for the next one.
  rc.EndPicture(400000, 0);
  const RateDecision starved = rc.BeginPicture(RatePictureOf(3), 0);
  EXPECT_EQ(starved.maxBytes, 0);
  EXPECT_EQ(starved.targetBytes, 0);
}

TEST(RateControl, ConstantQualityHasNoBufferAndKeepsFiveBits) {
  ConstantQualityRateControl rc;
  // Constant quality refuses settings with the buffer model on; the same object accepts them once
  // it is off.
  EXPECT_FALSE(rc.Init(Settings(4000000, 8000000, true)));
  ASSERT_TRUE(rc.Init(Settings(4000000, 8000000, false)));
  const RateDecision b = rc.BeginPicture(RatePictureOf(3), 0);
  EXPECT_EQ(b.quantiser, 8.0f);  // 40 & 31
  EXPECT_EQ(b.vbvDelay, 65535);
  EXPECT_EQ(b.targetBytes, std::numeric_limits<int>::max());
  EXPECT_EQ(b.maxBytes, std::numeric_limits<int>::max());
  EXPECT_EQ(rc.EndPicture(5000000, 8.0f), 0);
}

TEST(RateControl, ControllersMeetTheirRates) {
  struct Case {
    bool variable;
    int rate, maxRate;
  };
  const Case cases[] = {
      {false, 2000000, 2000000}, {false, 4000000, 4000000}, {false, 8000000, 8000000},
      {true, 3000000, 6000000},  {true, 5000000, 8000000},
  };
  const SyntheticCoder coder;
  for (const Case& c : cases) {
    // The compliance check models the buffer for constant rate only.
    const RateControlSettings s = Settings(c.rate, c.maxRate, !c.variable);
    auto rc = CreateRateControl(true, c.variable ? BCT_VBR : BCT_CBR);
    ASSERT_TRUE(rc->Init(s));
    // The 240 pictures are 20 groups, enough for the feedback to settle and for the costly start
    // to average out.
    const auto coded = CodeClip(*rc, s, coder, 240);
    const double rate = Rate(coded, s.pictureRate);
    // Constant rate lands on the rate; variable rate near the average, never above the maximum.
    EXPECT_NEAR(rate, c.rate, c.rate * (c.variable ? 0.10 : 0.03)) << c.rate;
    if (!c.variable) ExpectBufferKept(coded, c.rate, s.pictureRate, s.vbvBufferSize);
    else EXPECT_LE(rate, c.maxRate);
  }
}

TEST(RateControl, ConstantRateIntraOutsideTheGroupStartGetsLess) {
  ConstantBitRateControl rc;
  // The buffer is off, so it cannot cut the targets compared here.
  ASSERT_TRUE(rc.Init(Settings(4000000, 4000000, false)));
  const RateDecision first = rc.BeginPicture(RatePictureOf(1), 0);
  EXPECT_EQ(first.targetBytes, rc.TypeTarget(1));
  // Exactly the plan: no deviation carried into the next picture.
  rc.EndPicture(static_cast<int>(rc.PlannedBytes(0) + 0.5), first.quantiser);
  const RateDecision sceneCut = rc.BeginPicture(RatePictureOf(1), 0);
  EXPECT_EQ(sceneCut.targetBytes, static_cast<int>(rc.TypeTarget(1) * 0.8));
}

TEST(RateControl, ConstantRateBoundsIntraQuantiserOnlyAfterTheFirstGroup) {
  // This rate allows 300000 / 25 / 8 = 1500 bytes per picture, while each one below reports
  // 200000.
  RateControlSettings s = Settings(300000, 300000);
  s.gopSize = 4;
  s.referenceDistance = 0;  // all intra
  ConstantBitRateControl rc;
  ASSERT_TRUE(rc.Init(s));
  // Pictures far beyond any budget drive the quantiser up.
  float q = 0;
  for (int i = 0; i < 4; ++i) {
    q = rc.BeginPicture(RatePictureOf(1), 0).quantiser;
    rc.EndPicture(200000, std::max(q, 1.0f));
  }
  EXPECT_GT(q, 31.0f) << "unlimited during the first group";
  for (int i = 0; i < 4; ++i) {
    const float last = q;
    q = rc.BeginPicture(RatePictureOf(1), 0).quantiser;
    // Once the first group is over, a quantiser above 31 comes down by exactly 5 per picture
    // instead of jumping, so 60 would be followed by 55.
    EXPECT_TRUE(q <= 31.0f || q == last - 5.0f) << q;
    rc.EndPicture(200000, q);
  }
}

TEST(RateControl, VariableRateKeepsBTargetsAtTheirNominalShare) {
  const RateControlSettings s = Settings(3000000, 6000000);
  VariableBitRateControl rc;
  ASSERT_TRUE(rc.Init(s));
  const GopPattern pattern(GopPattern::Order::Coding, 12, 3, 1, false);
  bool iBelow = false;
  for (int i = 0; i < 48; ++i) {
    const int type = pattern.GetPictureType(i);
    const RateDecision d = rc.BeginPicture(RatePictureOf(type), 0);
    if (type == 3) {
      EXPECT_GE(d.targetBytes, rc.TypeTarget(3));
    }
    if (type == 1 && d.targetBytes < rc.TypeTarget(1)) iBelow = true;
    rc.EndPicture(3 * rc.TypeTarget(type), d.quantiser);  // every picture overshoots
  }
  EXPECT_TRUE(iBelow);
}

// Pictures made progressive or repeated teach the model nothing: the next
// picture of their type starts from the same quantiser whatever they reported.
TEST(RateControl, PatternAndBypassPicturesLeaveTheModel) {
  for (const bool variable : {false, true}) {
    for (const RatePicture odd : {RatePictureOf(2, true, false), RatePictureOf(2, false, true)}) {
      // One slot per run. The runs differ only in the quantiser reported for the odd picture, so
      // equal results show that the report was not learned from.
      float next[2] = {};
      for (int run = 0; run < 2; ++run) {
        // Each run starts with a new controller, since anything learned in the first would hide a
        // difference in the second.
        auto rc = CreateRateControl(true, variable ? BCT_VBR : BCT_CBR);
        ASSERT_TRUE(rc->Init(Settings(4000000, 8000000, false)));
        rc->EndPicture(60000, rc->BeginPicture(RatePictureOf(1), 0).quantiser);
        rc->BeginPicture(odd, 0);
        // The same bytes keep the deviation accounts alike; only the quantiser differs.
        rc->EndPicture(30000, run == 0 ? 2.0f : 30.0f);
        next[run] = rc->BeginPicture(RatePictureOf(2), 0).quantiser;
      }
      EXPECT_FLOAT_EQ(next[0], next[1]) << variable;
    }
  }
  auto rc = CreateRateControl(true, BCT_CBR);
  ASSERT_TRUE(rc->Init(Settings(4000000, 8000000, false)));
  // The same report of 30000 bytes at quantiser 2, now for an ordinary P picture, must pull the
  // next quantiser below 4. Without this check, a controller that ignored every report would pass
  // the loop above.
  rc->BeginPicture(RatePictureOf(2), 0);
  rc->EndPicture(30000, 2.0f);
  EXPECT_LT(rc->BeginPicture(RatePictureOf(2), 0).quantiser, 4.0f)
      << "an ordinary picture does teach it";
}

}  // namespace
}  // namespace venc
