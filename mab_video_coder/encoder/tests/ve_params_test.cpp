// The entry points' contract without outside judges: handles, codes, texts, validation,
// profile and level, budgets and updates.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>

#include "mab_video_coder/encoder/internal/ve_engine.h"
#include "mab_video_coder/encoder/internal/ve_headers.h"
#include "mab_video_coder/encoder/tests/ve_test_helpers.h"

namespace {

using vetest::CifParams;
using vetest::SimpleQcifParams;

// The strings are compared exactly, so any edit to a text in the library has to be made here too.
// Code 99 has no text of its own and gets the one for internal errors.
TEST(VeInterface, TextsAndVersion) {
  EXPECT_STREQ(VE_getVersion(0), "3.4.9");
  EXPECT_STREQ(VE_getErrorMessage(0), "No error");
  EXPECT_STREQ(VE_getErrorMessage(4), "The function is not implemented in this SDK version");
  EXPECT_STREQ(VE_getErrorMessage(7), "The VE instance is not valid");
  EXPECT_STREQ(VE_getErrorMessage(8), "Invalid parameter");
  EXPECT_STREQ(VE_getErrorMessage(99), "An internal (unexpected) error occured");
}

// An engine whose magic is zero is refused just like a null handle. The other arguments are kept
// acceptable, since a bad rate would be answered with 8 before the handle is looked at.
TEST(VeInterface, BadHandleAnswersSevenEverywhere) {
  VE_Engine dead;
  dead.magic = 0;
  const VE_EncodingParams params = CifParams();
  const VE_Frame frame{};
  VE_Result result{};
  AU_DecoderConfig header{};
  // The cast gives both list entries the same type; with a bare nullptr the list's type could not
  // be deduced.
  for (VE_Handle handle : {static_cast<VE_Handle>(nullptr), &dead}) {
    EXPECT_EQ(VE_destroy(handle), 7);
    EXPECT_EQ(VE_setEncodingParams(handle, &params), 7);
    EXPECT_EQ(VE_encodeFrame(handle, &frame, &result), 7);
    EXPECT_EQ(VE_createMMFHeader(handle, &header), 7);
    EXPECT_EQ(VE_deleteMMFHeader(handle, &header), 7);
    EXPECT_EQ(VE_updateBitrate(handle, 1000), 7);
    EXPECT_EQ(VE_updateBitrateVBR(handle, 1000, 2000), 7);
    EXPECT_EQ(VE_updateKeyVopPeriod(handle, 10), 7);
    EXPECT_EQ(VE_setPreviewMode(handle, 1), 7);
    EXPECT_EQ(VE_setEncodingMode(handle, 0), 7);
  }
}

// One refusal seen from both sides. The engine names the exact check that failed, and the entry
// point folds it into a few public codes: in the table below 2, 18 and 36 become 8, 1004 becomes
// 4, and the other failures become 1.
struct ParamCase {
  const char* name;
  std::function<void(VE_EncodingParams&)> change;
  int internal;  // the engine's code
  int answer;    // what the entry point answers
};

// GoogleTest finds this overload by argument lookup and prints the name in failure messages;
// otherwise it would dump the bytes of the record.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class Validation : public testing::TestWithParam<ParamCase> {};

TEST_P(Validation, RefusesInOrder) {
  const ParamCase& c = GetParam();
  // The first letter of the case name picks the starting record: names with S start from the
  // Simple profile at QCIF, the others from CIF. A new case whose name begins with S gets the
  // Simple record, whether meant or not.
  VE_EncodingParams params = c.name[0] == 'S' ? SimpleQcifParams() : CifParams();
  c.change(params);
  VE_Engine engine;
  EXPECT_EQ(engine.setParams(params), c.internal);
  VE_Handle handle = nullptr;
  ASSERT_EQ(VE_create(&handle), 0);
  EXPECT_EQ(VE_setEncodingParams(handle, &params), c.answer);
  // Destroying has to succeed even when the parameters were refused and the handle was never set
  // up.
  EXPECT_EQ(VE_destroy(handle), 0);
}

// Each case changes a valid record just enough to trigger one check, so the expected code belongs
// to that change. RvlcBeforeInterlace also pins the order: with Interlaced set as well, the answer
// is still the 55 of RVLC without partitions. The names become part of the test names and so have
// to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    testing::Values(
        ParamCase{"Valid", [](VE_EncodingParams&) {}, 0, 0},
        ParamCase{"RecordSize", [](VE_EncodingParams& p) { p.recordSize = 172; }, 1, 1},
        ParamCase{"RvlcWithoutPartitions", [](VE_EncodingParams& p) { p.RVLC = 1; }, 55, 1},
        ParamCase{"PartitionsInterlaced",
                  [](VE_EncodingParams& p) { p.DataPartition = p.Interlaced = 1; }, 25, 1},
        ParamCase{"RvlcBeforeInterlace", [](VE_EncodingParams& p) { p.RVLC = p.Interlaced = 1; },
                  55, 1},
        ParamCase{"AspectCode", [](VE_EncodingParams& p) { p.PAR = 6; }, 57, 1},
        ParamCase{"InputFormat", [](VE_EncodingParams& p) { p.InputFormat = 1; }, 42, 1},
        ParamCase{"BitsPerPixel", [](VE_EncodingParams& p) { p.BitsPerPixel = 8; }, 43, 1},
        ParamCase{"RateControlType", [](VE_EncodingParams& p) { p.RCType = 7; }, 46, 1},
        ParamCase{"DirectModeRange", [](VE_EncodingParams& p) { p.DirectModeRange = 17; }, 50, 1},
        ParamCase{"TimeResolution",
                  [](VE_EncodingParams& p) {
                    // One more than 16 bits can hold. The increment of 2621 keeps the rate near 25
                    // frames/s (65536 / 2621 = 25.004), so the resolution alone is out of range.
                    p.TimeResolution = 65536;
                    p.VOPTimeIcrement = 2621;
                  },
                  54, 1},
        ParamCase{"GlobalMotionCompensation", [](VE_EncodingParams& p) { p.GMC = 1; }, 1004, 4},
        ParamCase{"ReversibleCodes", [](VE_EncodingParams& p) { p.RVLC = p.DataPartition = 1; },
                  1004, 4},
        ParamCase{"CqOutOfRangeBecomesZero", [](VE_EncodingParams& p) { p.CQ = 150; }, 0, 0},
        ParamCase{"SimpleValid", [](VE_EncodingParams&) {}, 0, 0},
        ParamCase{"SimpleSize320x240",
                  [](VE_EncodingParams& p) {
                    // 320x240 has 300 macroblocks, fewer than the 396 of CIF, yet CIF passes this
                    // check in the macroblock rate case below. The refusal is therefore about the
                    // dimensions, not the picture's area.
                    p.Width = 320;
                    p.Height = 240;
                  },
                  51, 1},
        ParamCase{"SimpleBVops", [](VE_EncodingParams& p) { p.NbOfB = 1; }, 18, 8},
        ParamCase{"SimpleQuarterPel", [](VE_EncodingParams& p) { p.QuarterPel = 1; }, 18, 8},
        ParamCase{"SimpleMotionEstimation", [](VE_EncodingParams& p) { p.MotEst = 0; }, 27, 1},
        ParamCase{"SimpleSearchRange", [](VE_EncodingParams& p) { p.SearchRange = 32; }, 28, 1},
        ParamCase{"SimpleMpegQuantiser", [](VE_EncodingParams& p) { p.Quantif = 1; }, 18, 8},
        ParamCase{"SimpleRate", [](VE_EncodingParams& p) { p.Bitrate = p.MaxBitrate = 400000; }, 2,
                  8},
        ParamCase{"SimpleNoMaximum", [](VE_EncodingParams& p) { p.MaxBitrate = -1; }, 2, 8},
        ParamCase{"SimpleVbv", [](VE_EncodingParams& p) { p.VBV = 655361; }, 36, 8},
        ParamCase{"SimpleMacroblockRate",
                  [](VE_EncodingParams& p) {
                    // CIF has 22 * 18 = 396 macroblocks. At 31000 / 1000 = 31 frames/s that makes
                    // 12276 a second, while 30 frames/s would give 11880, the most that Simple
                    // profile level 3 allows.
                    p.Width = 352;
                    p.Height = 288;
                    p.TimeResolution = 31000;
                  },
                  52, 1},
        ParamCase{"SimpleLimit", [](VE_EncodingParams& p) { p.SimpleLimit = 101; }, 53, 1}),
    [](const testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.name); });

TEST(VeSetUp, MotionVectorRangeCode) {
  // The code goes up by one each time the range doubles from 16, and is held between 1 and 7. For
  // example 128 = 16 * 2^3 gives 4, 31 still gives 1, and 2048 would give 8 but stays at 7.
  const std::pair<int, int> cases[] = {{15, 1}, {16, 1},  {31, 1},   {32, 2},
                                       {64, 3}, {128, 4}, {1024, 7}, {2048, 7}};
  for (const auto& [range, fcode] : cases) {
    VE_EncodingParams params = CifParams();
    params.SearchRange = range;
    VE_Engine engine;
    ASSERT_EQ(engine.setParams(params), 0);
    EXPECT_EQ(engine.fcode(), fcode) << "search range " << range;
  }
}

TEST(VeSetUp, StartingQuantiserAndCorrections) {
  struct Case {
    int rcType, minQ, maxQ, cq, quantiser;
  };
  // With RCType 0, CQ runs backwards from MaxQ at 0 to MinQ at 100. CQ 50 lies at 31 - 0.5 * 29 =
  // 16.5 and is expected as 16. CQ 101 is out of range, counts as 0 and gives 31. In the RCType 1
  // case the start is MinQ, 4, although CQ is 50.
  for (const Case& c : {Case{0, 2, 31, 50, 16}, Case{0, 2, 31, 0, 31}, Case{0, 2, 31, 100, 2},
                        Case{0, 2, 31, 101, 31}, Case{1, 4, 31, 50, 4}}) {
    VE_EncodingParams params = CifParams();
    params.RCType = c.rcType;
    params.MinQ = c.minQ;
    params.MaxQ = c.maxQ;
    params.CQ = c.cq;
    VE_Engine engine;
    ASSERT_EQ(engine.setParams(params), 0);
    EXPECT_EQ(engine.startQuantiser(), c.quantiser) << "RC " << c.rcType << " CQ " << c.cq;
  }
  VE_EncodingParams params = CifParams();
  // These three values are corrected silently rather than refused: setParams still answers 0, and
  // the values in force have to be read back through params().
  params.NbOfThreads = 3;
  params.ThreadPriority = 9;
  params.VBV = 100;
  VE_Engine engine;
  ASSERT_EQ(engine.setParams(params), 0);
  EXPECT_EQ(engine.params().NbOfThreads, 1);
  EXPECT_EQ(engine.params().ThreadPriority, 3);
  EXPECT_EQ(engine.params().VBV, 16384);
}

TEST(VeSetUp, VariableRateNearItsMaximumBecomesConstantAndBudgets) {
  VE_EncodingParams params = CifParams();
  params.RCType = 3;
  params.Bitrate = 700000;
  // With the mean this close to the maximum, type 3 is turned into type 1 and the mean is raised
  // to the maximum.
  params.MaxBitrate = 760000;  // 0.9 x 760000 <= 700000
  VE_Engine engine;
  ASSERT_EQ(engine.setParams(params), 0);
  EXPECT_EQ(engine.params().RCType, 1);
  EXPECT_EQ(engine.params().Bitrate, 760000);
  // 760000 bits / 8 / 25 frames/s = 3800 bytes. At a constant rate the largest and the mean frame
  // budget are the same.
  EXPECT_EQ(engine.maxFrameBytes(), 3800);
  EXPECT_EQ(engine.meanFrameBytes(), 3800);

  // The same engine is set up a second time. RCType in this record is still 3, because the engine
  // made its change in its own copy.
  params.Bitrate = 400000;
  params.MaxBitrate = -1;
  ASSERT_EQ(engine.setParams(params), 0);
  EXPECT_EQ(engine.params().RCType, 3);
  EXPECT_EQ(engine.params().VBV, 4000000);  // ten times the rate without a maximum
  // Without a maximum the two budgets part: 50000 bytes are a full second at 400000 bit/s, while
  // the mean is 400000 / 8 / 25 = 2000.
  EXPECT_EQ(engine.maxFrameBytes(), 50000);
  EXPECT_EQ(engine.meanFrameBytes(), 2000);
}

TEST(VeHeader, SimpleQcifIsLevelZeroWithFixedObjectHeader) {
  VE_Handle handle = nullptr;
  ASSERT_EQ(VE_create(&handle), 0);
  const VE_EncodingParams params = SimpleQcifParams();
  ASSERT_EQ(VE_setEncodingParams(handle, &params), 0);
  AU_DecoderConfig header{};
  ASSERT_EQ(VE_createMMFHeader(handle, &header), 0);
  // Compares only the 18 bytes up to the start of the layer header. The bytes are copied, since
  // the header's buffer is gone after VE_deleteMMFHeader. The fifth one, 0x08, is the value
  // VE_profileAndLevel gives for the same record.
  const std::vector<uint8_t> start(header.decoderSpecificInfo, header.decoderSpecificInfo + 18);
  const std::vector<uint8_t> expected = {0,    0,    1,    0xB0, 0x08, 0, 0, 1, 0xB5,
                                         0x0E, 0xA0, 0xA0, 0xA0, 0xAF, 0, 0, 1, 0x00};
  EXPECT_EQ(start, expected);
  // The layer header leaves out the user data in which the library names itself.
  const std::vector<uint8_t> info(header.decoderSpecificInfo,
                                  header.decoderSpecificInfo + header.decoderSpecificInfoSize);
  const uint8_t userData[] = {0, 0, 1, 0xB2};
  // std::search returns the end of the range when the pattern does not occur.
  EXPECT_EQ(std::search(info.begin(), info.end(), std::begin(userData), std::end(userData)),
            info.end());
  EXPECT_EQ(header.timeScale, 15000u);
  EXPECT_EQ(header.reserved, ~uint64_t{0});
  EXPECT_EQ(header.objectTypeIndication, 32u);
  EXPECT_EQ(header.streamType, 4u);
  // The buffer size is in bytes and the VBV in bits; the integer division drops the remainder,
  // giving 20479.
  EXPECT_EQ(header.bufferSizeDB, 163839u / 8);
  EXPECT_EQ(header.maxBitrate, 64000u);
  EXPECT_EQ(header.avgBitrate, 64000u);
  // Needs the handle alive, so it comes before VE_destroy. It clears pointer and size, which
  // leaves no dangling pointer in the caller's record.
  EXPECT_EQ(VE_deleteMMFHeader(handle, &header), 0);
  EXPECT_EQ(header.decoderSpecificInfo, nullptr);
  EXPECT_EQ(header.decoderSpecificInfoSize, 0u);
  EXPECT_EQ(VE_destroy(handle), 0);
}

TEST(VeHeader, LaterVersionAndColourSettings) {
  const std::vector<uint8_t> layer = {0, 0, 1, 0x20};
  // Recognisable bytes in place of a real layer header: they have to come out unchanged as the
  // last four.
  const std::vector<uint8_t> versioned = VE_buildDecoderInfo(0xF3, nullptr, true, layer);
  const std::vector<uint8_t> expected = {0,    0,    1,    0xB0, 0xF3, 0, 0, 1, 0xB5, 0xA9,
                                         0x1D, 0x41, 0x41, 0x41, 0x5F, 0, 0, 1, 0x20};
  EXPECT_EQ(versioned, expected);
  // PAL with BT.470 colours: format 1, range 0, colour values 1.
  const uint8_t pal[7] = {1, 1, 0, 1, 1, 1, 1};
  // With an empty layer only the 14 leading bytes are left. The first argument shows up as the
  // fifth byte in both results, 0xF3 above and 0x03 here.
  const std::vector<uint8_t> coloured = VE_buildDecoderInfo(0x03, pal, false, {});
  const std::vector<uint8_t> expectedPal = {0, 0,    1,    0xB0, 0x03, 0,    0,
                                            1, 0xB5, 0x0C, 0xA0, 0x20, 0x20, 0x2F};
  EXPECT_EQ(coloured, expectedPal);
}

// One set of parameters and the code expected for it. The codes are labels, not a scale: 0x08 is
// given for less demanding settings than 0x02, and 0xF7 for a lower rate than 0xF4, so they must
// not be compared by size.
struct LevelCase {
  const char* name;
  std::function<void(VE_EncodingParams&)> change;
  int value;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class ProfileLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(ProfileLevel, FromToolsRateAndSize) {
  VE_EncodingParams params = CifParams();
  // The change may adjust the CIF record or, as in the Simple cases, replace it as a whole.
  GetParam().change(params);
  EXPECT_EQ(VE_profileAndLevel(params), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileLevel,
    testing::Values(
        LevelCase{"SimpleQcif64k", [](VE_EncodingParams& p) { p = SimpleQcifParams(); }, 0x08},
        LevelCase{"SimpleQcifVbvAtBound",
                  [](VE_EncodingParams& p) {
                    p = SimpleQcifParams();
                    // One bit more than the helper's 163839. The bound itself no longer fits 0x08,
                    // so the answer moves on to 0x02.
                    p.VBV = 163840;
                  },
                  0x02},
        LevelCase{"SimpleCif128k",
                  [](VE_EncodingParams& p) {
                    p = SimpleQcifParams();
                    p.Width = 352;
                    p.Height = 288;
                    p.Bitrate = 128000;
                  },
                  0x02},
        LevelCase{"SimpleCif384k25",
                  [](VE_EncodingParams& p) {
                    p = SimpleQcifParams();
                    p.Width = 352;
                    p.Height = 288;
                    // 396 macroblocks * 25 = 9900 a second, against 5940 in the case above at 15
                    // frames/s. Rate and frame rate both rise, and the answer goes from 0x02 to
                    // 0x03.
                    p.TimeResolution = 25000;
                    p.Bitrate = 384000;
                  },
                  0x03},
        LevelCase{"SimpleD1",
                  [](VE_EncodingParams& p) {
                    p = SimpleQcifParams();
                    // 44 * 36 = 1584 macroblocks are too many for the Simple levels. A record
                    // restricted to Simple gets -1 then, whereas an unrestricted one that fits
                    // nowhere gets 0x00 (last case).
                    p.Width = 704;
                    p.Height = 576;
                  },
                  -1},
        LevelCase{"CifNoTools768k", [](VE_EncodingParams&) {}, 0xF3},
        LevelCase{"CifNoTools384k", [](VE_EncodingParams& p) { p.Bitrate = 384000; }, 0x03},
        LevelCase{"CifBVops768k", [](VE_EncodingParams& p) { p.NbOfB = 2; }, 0xF3},
        LevelCase{"CifQuarterPel384k",
                  [](VE_EncodingParams& p) {
                    // The same size and rate without tools gives 0x03. Quarter-pel motion is not
                    // part of the Simple profile, so the tool alone moves the answer to the 0xF
                    // group.
                    p.QuarterPel = 1;
                    p.Bitrate = 384000;
                  },
                  0xF3},
        LevelCase{"CifQuarterPel15Fps",
                  [](VE_EncodingParams& p) {
                    p.QuarterPel = 1;
                    p.Bitrate = 384000;
                    // 396 * 15 = 5940 macroblocks a second instead of 9900, which is enough to
                    // drop from 0xF3 to 0xF2.
                    p.TimeResolution = 15000;
                  },
                  0xF2},
        LevelCase{"QcifBVops128k",
                  [](VE_EncodingParams& p) {
                    p.Width = 176;
                    p.Height = 144;
                    p.NbOfB = 1;
                    p.Bitrate = 128000;
                    // Set explicitly, because the 384000 bits inherited from the CIF record are
                    // more than this small buffer.
                    p.VBV = 163840;
                  },
                  0xF0},
        LevelCase{"Cif1500k",
                  [](VE_EncodingParams& p) {
                    p.Bitrate = 1500000;
                    p.VBV = 1064960;
                  },
                  0xF7},
        LevelCase{"HalfD1At3M",
                  [](VE_EncodingParams& p) {
                    p.Width = 352;
                    p.Height = 576;
                    p.Bitrate = 3000000;
                    p.VBV = 1310720;
                  },
                  0xF4},
        LevelCase{"D1At8M",
                  [](VE_EncodingParams& p) {
                    p.Width = 720;
                    // 45 * 36 = 1620 macroblocks, 40500 a second at 25 frames/s.
                    p.Height = 576;
                    p.NbOfB = 2;
                    p.Bitrate = 8000000;
                    p.VBV = 1835008;
                  },
                  0xF5},
        LevelCase{"BeyondEveryLevel", [](VE_EncodingParams& p) { p.Bitrate = 9000000; }, 0x00}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// The calls share one handle and depend on their order, since the accepted updates change its
// state.
TEST(VeUpdates, LimitsOfTheRateAndPeriodUpdates) {
  VE_Handle handle = nullptr;
  ASSERT_EQ(VE_create(&handle), 0);
  const VE_EncodingParams params = CifParams();
  ASSERT_EQ(VE_setEncodingParams(handle, &params), 0);
  EXPECT_EQ(VE_updateBitrate(handle, 0), 8);
  EXPECT_EQ(VE_updateBitrate(nullptr, 0), 8);      // the rate is checked before the handle
  EXPECT_EQ(VE_updateBitrate(handle, 800000), 8);  // above the initial rate
  EXPECT_EQ(VE_updateBitrate(handle, 500000), 0);
  // The maximum has to lie above the mean; equal values are refused.
  EXPECT_EQ(VE_updateBitrateVBR(handle, 500000, 500000), 8);
  EXPECT_EQ(VE_updateBitrateVBR(handle, 0, 500000), 8);
  // The ceiling is still the initial 768000, not the 500000 set above, so a maximum of 700000
  // passes and 900000 on the next line does not.
  EXPECT_EQ(VE_updateBitrateVBR(handle, 400000, 700000), 0);
  EXPECT_EQ(VE_updateBitrateVBR(handle, 400000, 900000), 8);
  EXPECT_EQ(VE_updateKeyVopPeriod(handle, 50), 0);
  EXPECT_EQ(VE_setPreviewMode(handle, 1), 0);
  EXPECT_EQ(VE_setEncodingMode(handle, 2), 0);  // refused inside: no statistics object
  EXPECT_EQ(VE_destroy(handle), 0);
}

}  // namespace
