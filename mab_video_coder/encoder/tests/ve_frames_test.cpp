// Frame-level behaviour on small pictures: time stamps, key VOPs, rate updates, the
// pre-filter, and the entry points bound by name from libve.so.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mab_video_coder/encoder/internal/ve_engine.h"
#include "mab_video_coder/encoder/internal/ve_prefilter.h"
#include "mab_video_coder/encoder/tests/ve_test_helpers.h"

namespace {

constexpr int kSide = 64;

// Everything not set here comes from the CIF record, including 25 frames/s (25000 / 1000) and no
// B-VOPs. Rate and maximum stay equal, and the VBV holds half a second of the rate, as it does
// there.
VE_EncodingParams SmallParams() {
  VE_EncodingParams p = vetest::CifParams();
  p.Width = p.Height = kSide;
  p.Bitrate = p.MaxBitrate = 200000;
  p.VBV = 100000;
  return p;
}

// A picture that moves with n, so every frame codes something.
std::vector<uint8_t> Picture(int n) {
  // Luma plus two quarter-size chroma planes, 64 * 64 * 3 / 2 = 6144 bytes. The loops overwrite
  // the luma only, so the chroma stays at a neutral 128.
  std::vector<uint8_t> picture(kSide * kSide * 3 / 2, 128);
  for (int y = 0; y < kSide; ++y) {
    // The cast keeps the value modulo 256, so the diagonal ramp repeats after 64 steps. Each n
    // moves it by 3 steps: the top left sample is 0 for n = 0 and 12 for n = 1.
    for (int x = 0; x < kSide; ++x)
      picture[y * kSide + x] = static_cast<uint8_t>((x + y + 3 * n) * 4);
  }
  return picture;
}

class SmallEncoder : public testing::Test {
 protected:
  // A failed ASSERT leaves only Open, not the test that called it, so the test body still runs.
  void Open(const VE_EncodingParams& params) {
    ASSERT_EQ(VE_create(&handle_), 0);
    ASSERT_EQ(VE_setEncodingParams(handle_, &params), 0);
  }
  // Runs after failed assertions too. A null handle answers 7, so a test on this fixture has to
  // call Open, or it fails here.
  void TearDown() override { EXPECT_EQ(VE_destroy(handle_), 0); }
  // Encodes one picture at the stamps given; the units it returned.
  std::vector<AU_AccessUnit> Push(int n, uint32_t stamp, uint32_t second = 0) {
    // The picture dies when Push returns, and only the unit records are copied, not the bytes they
    // point to. Callers therefore read stamps and flags, never the data.
    const std::vector<uint8_t> picture = Picture(n);
    const VE_Frame frame{stamp, second, picture.data()};
    VE_Result result{};
    EXPECT_EQ(VE_encodeFrame(handle_, &frame, &result), 0);
    return std::vector<AU_AccessUnit>(result.units, result.units + result.count);
  }
  VE_Handle handle_ = nullptr;
};

TEST_F(SmallEncoder, RepeatedAndWrappingStampsKeepRising) {
  Open(SmallParams());
  // The third stamp lies 1000 ticks before the 32-bit wrap, and the fourth 1024 ticks after it,
  // 2024 ticks later in all.
  const uint32_t stamps[] = {0xFFFFF000u, 0xFFFFF000u, 0xFFFFFC18u, 0x00000400u};
  std::vector<int64_t> cts;
  for (int n = 0; n < 4; ++n) {
    for (const AU_AccessUnit& unit : Push(n, stamps[n])) {
      EXPECT_EQ(unit.cts, unit.dts);
      EXPECT_EQ(unit.cts >> 32, 0);  // the units carry 32-bit stamps
      cts.push_back(unit.cts);
    }
  }
  // The second frame of one stamp comes one tick later; the wrap keeps counting on.
  EXPECT_EQ(cts, (std::vector<int64_t>{0xFFFFF000, 0xFFFFF001, 0xFFFFFC18, 0x400}));
}

TEST_F(SmallEncoder, SecondStampIsTheCompositionTime) {
  VE_EncodingParams params = SmallParams();
  params.SecondTimeStamp = 1;
  Open(params);
  // The two stamps differ on purpose: the result has to be 5000, not 0. at(0) throws if the frame
  // gave no unit, so the output must also come without delay.
  EXPECT_EQ(Push(0, 0, 5000).at(0).cts, 5000);
  EXPECT_EQ(Push(1, 1000, 6000).at(0).cts, 6000);
}

TEST_F(SmallEncoder, ConstantQuantiserClampsDecodingTimeToComposition) {
  VE_EncodingParams params = SmallParams();
  params.RCType = 0;
  params.NbOfB = 1;
  Open(params);
  std::vector<AU_AccessUnit> units;
  for (int n = 0; n < 6; ++n) {
    for (const AU_AccessUnit& unit : Push(n, n * 1000)) units.push_back(unit);
  }
  // The encoder is not drained, so pictures may still be held back for the B-VOPs. The minimum
  // keeps the loop below from passing on an empty list.
  ASSERT_GE(units.size(), 3u);
  for (const AU_AccessUnit& unit : units) EXPECT_LE(unit.dts, unit.cts);
}

TEST_F(SmallEncoder, KeyPeriodUpdateTakesEffect) {
  VE_EncodingParams params = SmallParams();
  // Longer than the twelve frames, so the keys at 4 and 8 can only come from the update.
  params.KVP = 100;
  Open(params);
  std::vector<int> keys;
  for (int n = 0; n < 12; ++n) {
    // The new period counts from the last key VOP at frame 0, not from the call: the next key is
    // frame 4, not 6.
    if (n == 2) {
      EXPECT_EQ(VE_updateKeyVopPeriod(handle_, 4), 0);
    }
    for (const AU_AccessUnit& unit : Push(n, n * 1000)) {
      if (unit.flags & AU_FLAG_RANDOM_ACCESS) keys.push_back(static_cast<int>(unit.cts / 1000));
    }
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 4, 8}));
}

TEST_F(SmallEncoder, LowerRateRestartsTheCoreWithoutLosingFrames) {
  VE_EncodingParams params = SmallParams();
  params.NbOfB = 2;
  Open(params);
  std::vector<int64_t> cts;
  for (int n = 0; n < 12; ++n) {
    // The rate drops in mid-stream, when pictures may be waiting for reordering. The full list of
    // stamps at the end shows a picture that is lost or coded twice.
    if (n == 7) {
      EXPECT_EQ(VE_updateBitrate(handle_, 100000), 0);
    }
    // With B-VOPs the composition times run one frame period late, so frame 0 is expected at 1000.
    // Taking 1000 off gives the input stamp back.
    for (const AU_AccessUnit& unit : Push(n, n * 1000)) cts.push_back(unit.cts - 1000);
  }
  const VE_Frame end{0, 0, nullptr};
  VE_Result result{};
  // A frame without a picture asks for what is still held back. One call may not empty the
  // encoder, so it is repeated until no unit comes.
  do {
    ASSERT_EQ(VE_encodeFrame(handle_, &end, &result), 0);
    for (int i = 0; i < result.count; ++i) cts.push_back(result.units[i].cts - 1000);
  } while (result.count > 0);
  // Units arrive in coding order, where a later anchor precedes its B-VOPs.
  std::sort(cts.begin(), cts.end());
  std::vector<int64_t> expected;
  for (int n = 0; n < 12; ++n) expected.push_back(n * 1000);
  EXPECT_EQ(cts, expected);
}

TEST(VePreFilter, SmoothsOnlyWhenStrong) {
  std::vector<uint8_t> picture(32 * 32 * 3 / 2, 50);
  picture[16 * 32 + 16] = 250;
  VE_PreFilter filter(30, 30);  // rounded up to 32 x 32
  // Strength 0 hands back the caller's own pointer, so nothing is copied or filtered.
  EXPECT_EQ(filter.apply(picture.data(), 32, 32, 0), picture.data());
  const uint8_t* weak = filter.apply(picture.data(), 32, 32, 1);
  // Read out before the next apply, so the comparison holds even if both calls return the same
  // buffer.
  const int weakPeak = weak[16 * 32 + 16];
  const uint8_t* strong = filter.apply(picture.data(), 32, 32, 5);
  EXPECT_LT(strong[16 * 32 + 16], weakPeak);
  EXPECT_LT(weakPeak, 250);
  EXPECT_EQ(strong[5 * 32 + 5], 50);    // flat areas stay as they were
  EXPECT_EQ(strong[32 * 32 + 10], 50);  // chroma is copied
}

TEST(VePreFilter, StrengthFollowsTheCoresQuantiser) {
  VE_EncodingParams params = SmallParams();
  params.Filter = 1;
  // No strength is given, so a value above zero at the end has to come from the engine itself.
  params.FilterStrength = 0;
  params.Bitrate = params.MaxBitrate = 20000;  // starved: the quantiser climbs
  VE_Engine engine;
  ASSERT_EQ(engine.setParams(params), 0);
  VE_Result result{};
  for (int n = 0; n < 20; ++n) {
    std::vector<uint8_t> picture = Picture(n * 7);
    const VE_Frame frame{static_cast<uint32_t>(n * 1000), 0, picture.data()};
    ASSERT_EQ(engine.encode(frame, result), 0);
  }
  EXPECT_GT(engine.filterStrength(), 0.0);
  EXPECT_LE(engine.filterStrength(), 5.0);
}

TEST(VeLibrary, BindsTheThirteenEntryPointsByName) {
  // RTLD_NOW resolves all symbols here, so a missing dependency fails this call and not a later
  // one.
  void* library = dlopen(KR4_LIB_DIR "/libve.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"VE_create", "VE_destroy", "VE_setPreviewMode", "VE_setEncodingMode", "VE_updateBitrate",
        "VE_updateBitrateVBR", "VE_updateKeyVopPeriod", "VE_setEncodingParams", "VE_encodeFrame",
        "VE_createMMFHeader", "VE_deleteMMFHeader", "VE_getVersion", "VE_getErrorMessage"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  EXPECT_EQ(dlsym(library, "OS_ConfigLoad"), nullptr);  // nothing else is visible
  // dlsym returns a bare address and the cast is not checked. These signatures have to be changed
  // by hand together with the library's.
  auto getVersion = reinterpret_cast<const char* (*)(int)>(dlsym(library, "VE_getVersion"));
  auto create = reinterpret_cast<int (*)(VE_Handle*)>(dlsym(library, "VE_create"));
  auto setParams = reinterpret_cast<int (*)(VE_Handle, const VE_EncodingParams*)>(
      dlsym(library, "VE_setEncodingParams"));
  auto destroy = reinterpret_cast<int (*)(VE_Handle)>(dlsym(library, "VE_destroy"));
  EXPECT_STREQ(getVersion(0), "3.4.9");
  VE_Handle handle = nullptr;
  ASSERT_EQ(create(&handle), 0);
  const VE_EncodingParams params = SmallParams();
  EXPECT_EQ(setParams(handle, &params), 0);
  EXPECT_EQ(destroy(handle), 0);
  // Comes last, because the function pointers may not be used once the library is closed.
  dlclose(library);
}

}  // namespace
