#include "mpeg_video_encoder/syntax/header_writer.h"

#include "stream_fixture_helpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace venc {
namespace {

using fixture::BitReader;

HeaderConfig Mpeg1Config(int w, int h, double aspect) {
  HeaderConfig c;
  c.mpeg2 = false;
  c.width = w;
  c.height = h;
  c.aspectRatio = aspect;
  c.headerBitRate = 1150000;
  c.vbvBufferSize = 327680;
  c.constrainedParameters = true;
  return c;
}

HeaderConfig Mpeg2Config() {
  HeaderConfig c;
  c.width = 720;
  c.height = 576;
  c.headerBitRate = 9800000;
  c.vbvBufferSize = 1835008;
  c.intraDcPrecision = 10;
  return c;
}

struct Written {
  std::vector<std::uint8_t> buffer;
  VideoBitWriter writer;
  HeaderWriter headers;

  explicit Written(const HeaderConfig& config, std::size_t size = 4096) : buffer(size) {
    writer.Attach(buffer.data(), static_cast<int>(buffer.size()));
    configured = headers.Configure(&writer, config);
  }
  BitReader Reader() const {
    return BitReader(buffer.data(), static_cast<std::size_t>(writer.GetByteCount()));
  }
  bool configured = false;
};

struct SequenceFields {
  std::uint32_t width, height, aspect, rateCode, bitRate, marker, vbv, constrained, loadIntra,
      loadNonIntra;
};

SequenceFields ReadSequenceHeader(BitReader& r) {
  EXPECT_EQ(r.Read(32), 0x000001B3u);
  SequenceFields f{};
  f.width = r.Read(12);
  f.height = r.Read(12);
  f.aspect = r.Read(4);
  f.rateCode = r.Read(4);
  f.bitRate = r.Read(18);
  f.marker = r.Read(1);
  f.vbv = r.Read(10);
  f.constrained = r.Read(1);
  f.loadIntra = r.Read(1);
  f.loadNonIntra = r.Read(1);
  return f;
}

TEST(HeaderWriter, Mpeg1SequenceHeaderValues) {
  Written w(Mpeg1Config(352, 288, 4.0 / 3.0));
  ASSERT_TRUE(w.configured);
  ASSERT_TRUE(w.headers.WriteSequenceHeaders());
  BitReader r = w.Reader();
  const SequenceFields f = ReadSequenceHeader(r);
  EXPECT_EQ(f.width, 352u);
  EXPECT_EQ(f.height, 288u);
  EXPECT_EQ(f.aspect, 8u);
  EXPECT_EQ(f.rateCode, 3u);
  EXPECT_EQ(f.bitRate, 2875u);
  EXPECT_EQ(f.marker, 1u);
  EXPECT_EQ(f.vbv, 20u);
  EXPECT_EQ(f.constrained, 1u);
  EXPECT_EQ(f.loadIntra, 0u);
  EXPECT_EQ(f.loadNonIntra, 1u);
  EXPECT_EQ(w.writer.GetByteCount(), 12 + 64);  // the matrix, then no extension
}

TEST(HeaderWriter, AspectCodes) {
  const struct {
    bool mpeg2;
    int w, h;
    double aspect;
    std::uint32_t code;
  } cases[] = {
      {false, 352, 288, 4.0 / 3.0, 8}, {false, 352, 240, 4.0 / 3.0, 12},
      {false, 352, 288, 1.0, 1},       {false, 720, 576, 16.0 / 9.0, 3},
      {true, 720, 576, 1.0, 1},        {true, 720, 576, 4.0 / 3.0, 2},
      {true, 720, 576, 16.0 / 9.0, 3}, {true, 720, 576, 2.21, 4},
  };
  for (const auto& c : cases) {
    HeaderConfig config = c.mpeg2 ? Mpeg2Config() : Mpeg1Config(c.w, c.h, c.aspect);
    config.width = c.w;
    config.height = c.h;
    config.aspectRatio = c.aspect;
    Written w(config);
    ASSERT_TRUE(w.configured && w.headers.WriteSequenceHeaders());
    BitReader r = w.Reader();
    EXPECT_EQ(ReadSequenceHeader(r).aspect, c.code) << c.w << "x" << c.h << " " << c.aspect;
  }
}

TEST(HeaderWriter, RefusesValuesTheHeadersCannotCarry) {
  const auto change = [](HeaderConfig c, auto f) {
    f(c);
    return c;
  };
  const HeaderConfig cases[] = {
      change(Mpeg2Config(), [](HeaderConfig& c) { c.aspectRatio = 1.5; }),
      change(Mpeg2Config(), [](HeaderConfig& c) { c.width = 8192; }),  // low 12 bits all zero
      change(Mpeg2Config(), [](HeaderConfig& c) { c.width = 16383; }),
      change(Mpeg2Config(), [](HeaderConfig& c) { c.headerBitRate = 2147483647; }),
      change(Mpeg2Config(), [](HeaderConfig& c) { c.intraDcPrecision = 12; }),
      change(Mpeg1Config(352, 288, 4.0 / 3.0), [](HeaderConfig& c) { c.width = 4096; }),
      change(Mpeg1Config(352, 288, 4.0 / 3.0),
             [](HeaderConfig& c) { c.headerBitRate = 104857600; }),
      change(Mpeg1Config(352, 288, 4.0 / 3.0), [](HeaderConfig& c) { c.vbvBufferSize = 16777216; }),
      change(Mpeg1Config(352, 288, 4.0 / 3.0), [](HeaderConfig& c) { c.aspectRatio = 0.1; }),
  };
  for (const HeaderConfig& c : cases) {
    VideoBitWriter writer;
    HeaderWriter headers;
    EXPECT_FALSE(headers.Configure(&writer, c))
        << c.width << " " << c.aspectRatio << " " << c.headerBitRate;
  }
}

TEST(HeaderWriter, LargeValuesGoToTheSequenceExtension) {
  HeaderConfig config = Mpeg2Config();
  config.width = 4096 + 64;
  config.headerBitRate = 150000000;
  config.vbvBufferSize = 20000000;
  Written w(config);
  ASSERT_TRUE(w.configured && w.headers.WriteSequenceHeaders());
  BitReader r = w.Reader();
  const SequenceFields f = ReadSequenceHeader(r);
  EXPECT_EQ(f.width, 64u);
  EXPECT_EQ(f.bitRate, (150000000u % 104857600u) / 400u);
  EXPECT_EQ(f.vbv, (20000000u % 16777216u) / 16384u);
  r.Read(64 * 8);
  EXPECT_EQ(r.Read(32), 0x000001B5u);
  EXPECT_EQ(r.Read(4), 1u);
  EXPECT_EQ(r.Read(8), 0x48u);
  r.Read(3);                 // progressive_sequence, chroma_format
  EXPECT_EQ(r.Read(2), 1u);  // horizontal_size_extension
  EXPECT_EQ(r.Read(2), 0u);
  EXPECT_EQ(r.Read(12), 1u);  // bit_rate_extension
  EXPECT_EQ(r.Read(1), 1u);
  EXPECT_EQ(r.Read(8), 1u);  // vbv_buffer_size_extension
}

TEST(HeaderWriter, UnsupportedPictureRateWritesNothing) {
  HeaderConfig config = Mpeg2Config();
  config.pictureRate = 15.0f;
  Written w(config);
  ASSERT_TRUE(w.configured);
  EXPECT_FALSE(w.headers.WriteSequenceHeaders());
  EXPECT_FALSE(w.headers.WriteGopHeader());
  EXPECT_EQ(w.writer.GetByteCount(), 0);
}

TEST(HeaderWriter, OverflowFailsTheHeader) {
  std::vector<std::uint8_t> buffer(40);
  VideoBitWriter writer;
  HeaderWriter headers;
  writer.Attach(buffer.data(), static_cast<int>(buffer.size()));
  ASSERT_TRUE(headers.Configure(&writer, Mpeg2Config()));
  EXPECT_FALSE(headers.WriteSequenceHeaders());
  EXPECT_TRUE(writer.Overflowed());
}

// Group time codes count 29.97 at 30 pictures per second; the first group is closed.
TEST(HeaderWriter, GroupTimeCodesAndTemporalReferences) {
  HeaderConfig config = Mpeg2Config();
  config.pictureRate = 29.97f;
  Written w(config, 1 << 16);
  ASSERT_TRUE(w.configured && w.headers.WriteSequenceHeaders());
  const int fCodes[4] = {7, 4, 7, 4};
  ASSERT_TRUE(w.headers.WriteGopHeader());
  EXPECT_FALSE(w.headers.ClosedGop());
  for (int i = 0; i < 1865; ++i)  // 1 minute, 2 seconds and 5 pictures
    ASSERT_TRUE(w.headers.WritePictureHeader(0xFFFF, i, 1, fCodes));
  EXPECT_FALSE(w.headers.WritePictureHeader(0xFFFF, 0, 4, fCodes));
  const int groupStart = w.writer.GetByteCount();
  ASSERT_TRUE(w.headers.WriteGopHeader());
  // An open group: the two B pictures before the I picture come first in display order.
  ASSERT_TRUE(w.headers.WritePictureHeader(0xFFFF, 1867, 1, fCodes));
  ASSERT_TRUE(w.headers.WritePictureHeader(0xFFFF, 1865, 3, fCodes));

  BitReader r(w.buffer.data() + groupStart, w.buffer.size());
  EXPECT_EQ(r.Read(32), 0x000001B8u);
  EXPECT_EQ(r.Read(1), 0u);  // drop_frame_flag
  EXPECT_EQ(r.Read(5), 0u);  // hours
  EXPECT_EQ(r.Read(6), 1u);  // minutes
  EXPECT_EQ(r.Read(1), 1u);
  EXPECT_EQ(r.Read(6), 2u);  // seconds
  EXPECT_EQ(r.Read(6), 5u);  // pictures
  EXPECT_EQ(r.Read(1), 0u);  // closed_gop
  EXPECT_EQ(r.Read(1), 0u);  // broken_link
  r.Read(5);
  EXPECT_EQ(r.Read(32), 0x00000100u);
  EXPECT_EQ(r.Read(10), 2u);
  EXPECT_EQ(r.Read(3), 1u);
}

TEST(HeaderWriter, StuffingAndSequenceEnd) {
  Written w(Mpeg2Config());
  w.writer.PutBits(1, 3);
  ASSERT_TRUE(w.headers.WriteStuffing(3));
  ASSERT_TRUE(w.headers.WriteSequenceEnd());
  const std::vector<std::uint8_t> want = {0x20, 0, 0, 0, 0x00, 0x00, 0x01, 0xB7};
  EXPECT_EQ(std::vector<std::uint8_t>(w.buffer.begin(), w.buffer.begin() + w.writer.GetByteCount()),
            want);
}

}  // namespace
}  // namespace venc
