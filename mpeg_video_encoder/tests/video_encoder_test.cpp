/*
 * Runs a whole encoder through its public calls on synthetic 176x144 pictures and checks the
 * flags, byte counts, presentation times and stream that come back. EncoderHolder owns the
 * encoder, OpenPlanar configures it, Picture makes the input, and Encode makes one call and
 * appends its output to the stream. A test that needs the complete stream feeds its pictures
 * first, the final one flagged as last, then keeps calling with a null picture until the drained
 * flag is set.
 */
#include "mpeg_video_encoder/mpeg_video_encoder.h"
#include "stream_fixture_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace venc {
namespace {

// Eleven by nine macroblocks exactly, so no edge padding is involved.
constexpr int kWidth = 176, kHeight = 144;

// The destructor frees the encoder even when a failed ASSERT returns from the test early. The
// constructor uses EXPECT because ASSERT cannot return from a constructor.
struct EncoderHolder {
  EncoderHolder() { EXPECT_TRUE(CreateMpegVideoEncoder(&encoder)); }
  ~EncoderHolder() { DestroyMpegVideoEncoder(&encoder); }
  MpegVideoEncoder* encoder = nullptr;
};

// Planar 4:2:0 CIF-quarter MPEG-2, constant rate, N and M as given.
bool OpenPlanar(MpegVideoEncoder& encoder, int n, int m, std::int32_t bitRate = 1000000) {
  std::int32_t width = kWidth, height = kHeight;
  const std::int32_t quantisers[3] = {4, 6, 8};
  return encoder.OpenWithDefaults(kWidth, kHeight, 1, 1, 1, 1, 0, 0, quantisers, 0, bitRate,
                                  bitRate, 25.0f, n, m, 0, 0, 1, 0, 128, nullptr, 4, 8, 0, 0, 0,
                                  4.0 / 3.0, 0, 0, &width, &height);
}

// A luma ramp that shifts with t, over flat chroma, so successive pictures differ: x 10, y 5, t 3
// gives 30 + 5 + 6 = 41, and sums past 255 wrap.
std::vector<std::uint8_t> Picture(int t) {
  std::vector<std::uint8_t> picture(kWidth * kHeight * 3 / 2);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      picture[y * kWidth + x] = static_cast<std::uint8_t>((x * 3 + y + 2 * t) & 0xFF);
  // The two quarter-size chroma planes together take half the luma size, 12672 bytes; 128 is
  // neutral colour.
  std::memset(picture.data() + kWidth * kHeight, 128, kWidth * kHeight / 2);
  return picture;
}

struct CallResult {
  bool ok = false;
  std::int32_t bytes = 0;
  std::int64_t time = 0;
  std::uint8_t drained = 0;
};

CallResult Encode(MpegVideoEncoder& encoder, const std::uint8_t* picture, std::int64_t time,
                  bool last, std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> buffer(1 << 20);
  CallResult r;
  std::uint8_t timeOut[8];
  // The 64-bit time goes in as low and high halves and comes back as eight raw bytes. A null
  // picture is passed with size zero.
  r.ok = encoder.EncodePictureSimple(
      picture, picture ? kWidth : 0, picture ? kHeight : 0, static_cast<std::uint32_t>(time),
      static_cast<std::uint32_t>(time >> 32), last ? 1 : 0, &r.drained, buffer.data(),
      static_cast<std::int32_t>(buffer.size()), &r.bytes, timeOut);
  std::memcpy(&r.time, timeOut, sizeof r.time);
  // Only the bytes reported for this call are kept, so the stream grows in coding order.
  stream.insert(stream.end(), buffer.begin(), buffer.begin() + r.bytes);
  return r;
}

TEST(VideoEncoder, FlushDrainsExactlyWithPresentationTimes) {
  EncoderHolder holder;
  ASSERT_TRUE(OpenPlanar(*holder.encoder, 12, 3));
  std::vector<std::uint8_t> stream;
  std::vector<std::int64_t> times;
  constexpr int kPictures = 8;  // I B B P B B P B(last, coded as P)
  for (int t = 0; t < kPictures; ++t) {
    const auto picture = Picture(t);
    const CallResult r =
        Encode(*holder.encoder, picture.data(), 3600 * t, t == kPictures - 1, stream);
    ASSERT_TRUE(r.ok) << t;
    EXPECT_EQ(r.drained, 0);
    // Input calls may code nothing while pictures wait for reordering; those must report time -1.
    if (r.bytes > 0) times.push_back(r.time);
    else EXPECT_EQ(r.time, -1);
  }
  int calls = 0;
  for (;;) {
    const CallResult r = Encode(*holder.encoder, nullptr, 0, true, stream);
    ASSERT_TRUE(r.ok);
    ++calls;
    // The drained flag comes on a call of its own, after the one that returned the last coded
    // picture.
    if (r.drained) {
      EXPECT_EQ(r.bytes, 0);
      break;
    }
    ASSERT_GT(r.bytes, 0) << "a drain call that codes nothing";
    times.push_back(r.time);
    // Bounds the loop, so an encoder that never reports drained fails the test instead of hanging
    // it.
    ASSERT_LT(calls, 20);
  }
  // Coded I0 P3 B1 B2 P6 B4 B5 P7: each call gives its picture's own time.
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 3 * 3600, 3600, 2 * 3600, 6 * 3600, 4 * 3600,
                                              5 * 3600, 7 * 3600}));
  // Calling once more after the drain must succeed and report the same empty, drained state.
  const CallResult after = Encode(*holder.encoder, nullptr, 0, true, stream);
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(after.drained, 1);
  EXPECT_EQ(after.bytes, 0);

  ASSERT_GE(stream.size(), 4u);
  // The stream must finish with the sequence end code.
  EXPECT_EQ(std::vector<std::uint8_t>(stream.end() - 4, stream.end()),
            (std::vector<std::uint8_t>{0, 0, 1, 0xB7}));
  fixture::TempDir dir;
  fixture::WriteFile(dir / "flush.m2v", stream);
  std::string errors;
  EXPECT_EQ(fixture::DecodeWithFfmpeg(dir / "flush.m2v", kWidth, kHeight, false, errors).size(),
            static_cast<std::size_t>(kPictures))
      << errors;
}

TEST(VideoEncoder, SettersAndRefusals) {
  EncoderHolder holder;
  MpegVideoEncoder& e = *holder.encoder;
  // Out-of-range settings are clamped and the value in force is returned: 200 becomes 127 and -5
  // becomes 0.
  EXPECT_EQ(e.SetPreFilterWeight(200), 127);
  EXPECT_EQ(e.SetPreFilterWeight(-5), 0);
  EXPECT_EQ(e.SetPreFilterLimit(300), 255);
  EXPECT_FALSE(e.SetInputLayout(2));
  EXPECT_TRUE(e.SetInputLayout(1));
  // Creation must refuse a pointer that is already set and leave it unchanged, so the holder still
  // has one encoder to destroy.
  MpegVideoEncoder* second = holder.encoder;
  EXPECT_FALSE(CreateMpegVideoEncoder(&second));
  EXPECT_EQ(second, holder.encoder);

  EncoderHolder badGroup;
  EXPECT_FALSE(OpenPlanar(*badGroup.encoder, 3, 3));
  // A delivered width that is neither the coded width nor half of it.
  EncoderHolder badSize;
  // 168 is neither 176 nor 88.
  std::int32_t width = kWidth - 8, height = kHeight;
  const std::int32_t quantisers[3] = {4, 6, 8};
  EXPECT_FALSE(badSize.encoder->OpenWithDefaults(
      kWidth, kHeight, 1, 1, 1, 1, 0, 0, quantisers, 0, 1000000, 1000000, 25.0f, 12, 3, 0, 0, 1, 0,
      128, nullptr, 4, 8, 0, 0, 0, 4.0 / 3.0, 0, 0, &width, &height));
}

TEST(VideoEncoder, TooSmallOutputBufferFails) {
  EncoderHolder holder;
  ASSERT_TRUE(OpenPlanar(*holder.encoder, 12, 3));
  const auto picture = Picture(0);
  // Sixteen bytes cannot hold the headers and a coded picture, so the call must report failure.
  std::uint8_t tiny[16];
  std::uint8_t drained = 0, time[8];
  std::int32_t bytes = 0;
  EXPECT_FALSE(holder.encoder->EncodePictureSimple(picture.data(), kWidth, kHeight, 0, 0, 0,
                                                   &drained, tiny, sizeof tiny, &bytes, time));
}

// The sequence header carries the bit rate in units of 400 bit/s, rounded down.
TEST(VideoEncoder, OpenRoundsTheBitRateDownTo400BitUnits) {
  const struct {
    std::int32_t bitRate, units;
  } cases[] = {{1150399, 2875}, {1150000, 2875}, {1150400, 2876}};
  // 1150399 / 400 is 2875.99 and must give 2875, while 1150400 is exactly 2876 units.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitRate);
    EncoderHolder holder;
    ASSERT_TRUE(OpenPlanar(*holder.encoder, 12, 3, c.bitRate));
    std::vector<std::uint8_t> stream;
    const auto picture = Picture(0);
    ASSERT_TRUE(Encode(*holder.encoder, picture.data(), 0, true, stream).ok);
    while (!Encode(*holder.encoder, nullptr, 0, true, stream).drained) {
    }
    static const std::uint8_t kSequence[4] = {0, 0, 1, 0xB3};
    const auto at = std::search(stream.begin(), stream.end(), kSequence, kSequence + 4);
    // Byte 10 is the last one read, so eleven are needed; a failed search leaves a distance of
    // zero and stops here too.
    ASSERT_GE(stream.end() - at, 11);
    // After the start code: 12 bits width, 12 height, 4 aspect, 4 rate, then 18 bits of bit rate.
    const int units = at[8] << 10 | at[9] << 2 | at[10] >> 6;
    // The 18 bits span bytes 8, 9 and the top of 10: for 2875 they hold 2, 206 and 3, and 2048 +
    // 824 + 3 = 2875.
    EXPECT_EQ(units, c.units);
  }
}

}  // namespace
}  // namespace venc
