// Parsing of the elementary streams, unit timing, the decoder buffer model and
// the form-2 packet stripper.
#include <gtest/gtest.h>

#include <vector>

#include "audio_codecs/internal/byte_fifo.h"
#include "audio_codecs/mux/audio_stream.h"
#include "audio_codecs/mux/form2_parser.h"
#include "audio_codecs/mux/video_stream.h"
#include "mux_test_helpers.h"

namespace {

using namespace mux;

// 20000 ticks of 90 kHz expressed at 27 MHz, 300 to one. It exceeds one frame time, so the first
// picture's decode time stays positive: 6000000 - 1080000 = 4920000.
constexpr int64_t kOrigin = 20000 * 300;
constexpr int64_t kFrame = 1080000;  // 25 Hz in 27 MHz ticks

// Finds picture start codes by a plain scan that does not use FindStartCode, so an error there
// cannot hide in the expected values. Positions count from the start of the stream and serve
// directly as byte totals for Send.
std::vector<int64_t> PicturePositions(const std::vector<uint8_t>& es) {
  std::vector<int64_t> positions;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) positions.push_back(i);
  }
  return positions;
}

struct StreamFixture {
  explicit StreamFixture(const std::vector<uint8_t>& es) {
    input.Open(1 << 20, true);
    output.Open(1 << 20, true);
    input.Write(es.data(), static_cast<int32_t>(es.size()));
  }
  audio::ByteFifo input;
  audio::ByteFifo output;
  // The streams notice later changes to this flag: tests set it after construction and then expect
  // BytesAvailable to release what was held back.
  bool ended = false;
};

// Each picture's times follow its place in the GOP: display index from the
// temporal reference, decode index from the coded order one frame earlier.
TEST(MuxVideoStream, TimesEveryPictureFromItsGopPlace) {
  const std::vector<uint8_t> es = muxtest::SyntheticVideo(2, 7, 900, true);
  const std::vector<int64_t> pictures = PicturePositions(es);
  ASSERT_EQ(pictures.size(), 14u);
  StreamFixture f(es);
  VideoStream video(f.input, f.ended, 47104, kOrigin, 25.0f);
  video.UpdateParsing();
  // The last P picture (coded 11th) and the B pictures behind it wait for a
  // later reference picture: until then it may be the last one shown.
  EXPECT_EQ(video.BytesAvailable(), pictures[11]);
  // Display places within a GOP, in coded order. They start at 2, so the first GOP covers 2 to 8
  // and the second 9 to 15 without overlap. Picture k = 8 is shown at 7 * 1 + 5 = 12 and decoded
  // at 8 - 1 = 7.
  const int temporal[7] = {2, 5, 3, 4, 8, 6, 7};
  int64_t read = 0;
  for (size_t k = 0; k < pictures.size(); ++k) {
    // Stopping one byte short of a start code leaves that picture as the first unit of the next
    // packet, at offset 1. The loop also runs through the pictures held back above, whose times
    // are already known.
    video.Send(static_cast<int32_t>(pictures[k] - 1 - read), 0, f.output);
    read = pictures[k] - 1;
    const MuxPacketInfo info = video.PacketInfo(0);
    const int64_t display = 7 * static_cast<int64_t>(k / 7) + temporal[k % 7];
    EXPECT_EQ(info.firstUnitOffset, 1) << k;
    EXPECT_EQ(info.pts, kOrigin + display * kFrame) << k;
    EXPECT_EQ(info.dts, kOrigin + (static_cast<int64_t>(k) - 1) * kFrame) << k;
    EXPECT_EQ(info.timeFlags, kPtsAndDts);
  }
}

// A packet that begins exactly at a picture start code carries that
// picture's times.
TEST(MuxVideoStream, PictureAtTheReadPositionIsTheNextUnit) {
  // Without B pictures the coded and display orders agree, so picture 2 is shown at frame 2 and
  // decoded one frame earlier.
  const std::vector<uint8_t> es = muxtest::SyntheticVideo(1, 4, 900, false);
  const std::vector<int64_t> pictures = PicturePositions(es);
  StreamFixture f(es);
  VideoStream video(f.input, f.ended, 47104, kOrigin, 25.0f);
  video.UpdateParsing();
  video.Send(static_cast<int32_t>(pictures[2]), 0, f.output);
  const MuxPacketInfo info = video.PacketInfo(0);
  EXPECT_EQ(info.firstUnitOffset, 0);
  EXPECT_EQ(info.pts, kOrigin + 2 * kFrame);
  EXPECT_EQ(info.dts, kOrigin + 1 * kFrame);
}

TEST(MuxVideoStream, SequenceEndStopsTheScanAndHeadersWaitForTheirPicture) {
  std::vector<uint8_t> es = muxtest::SyntheticVideo(1, 3, 900, false);
  const size_t endCode = es.size();
  es.insert(es.end(), {0, 0, 1, 0xB7});
  const std::vector<uint8_t> next = muxtest::SyntheticVideo(1, 3, 900, false);
  // SyntheticVideo opens with a sequence header of 4 + 8 = 12 bytes, so this copy stops just
  // before the GOP header.
  es.insert(es.end(), next.begin(), next.begin() + 12);  // a sequence header alone
  StreamFixture f(es);
  // A decoder buffer smaller than the last picture: it is not held back.
  VideoStream video(f.input, f.ended, 512, kOrigin, 25.0f);
  video.UpdateParsing();
  EXPECT_EQ(video.BytesAvailable(), static_cast<int64_t>(endCode) + 4);
  video.UpdateParsing();  // the header is pending until its picture arrives
  EXPECT_EQ(video.BytesAvailable(), static_cast<int64_t>(endCode) + 4);
  // With the input ended no picture can follow the pending header, so it now counts as available
  // as well.
  f.ended = true;
  EXPECT_EQ(video.BytesAvailable(), static_cast<int64_t>(es.size()));
}

// All four bytes of a start code must lie before the end. Starting at 2 skips the first code and
// finds the one at 6. From 7, the prefix at 10 to 12 closes the array without a code byte, and an
// end of 4 cuts off the 0xB3 at index 4; both give -1.
TEST(MuxVideoStream, FindsStartCodesOnlyWhollyInside) {
  const uint8_t bytes[] = {0x55, 0, 0, 1, 0xB3, 0, 0, 0, 1, 0x00, 0, 0, 1};
  EXPECT_EQ(FindStartCode(bytes, 0, sizeof bytes), 1);
  EXPECT_EQ(FindStartCode(bytes, 2, sizeof bytes), 6);
  EXPECT_EQ(FindStartCode(bytes, 7, sizeof bytes), -1);
  EXPECT_EQ(FindStartCode(bytes, 0, 4), -1);
}

TEST(MuxAudioStream, TimesFramesByPositionAndResynchronises) {
  std::vector<uint8_t> es = muxtest::SyntheticAudio(5);
  es.insert(es.begin() + 3 * 576, {0x12, 0xFF, 0x00});  // junk between frames 2 and 3
  StreamFixture f(es);
  // At 192000 bit/s a second holds 24000 bytes, so one byte lasts 27000000 / 24000 = 1125 ticks.
  // The junk bytes take up time too: frame 3 starts at byte 1731, not 1728.
  AudioStream audio(f.input, f.ended, kOrigin, 192000, FramingFor(32, 192000, 48000));
  audio.UpdateParsing();
  EXPECT_EQ(audio.BytesAvailable(), 4 * 576 + 3);  // up to the last frame found
  audio.Send(3 * 576, 0, f.output);
  MuxPacketInfo info = audio.PacketInfo(0);
  EXPECT_EQ(info.firstUnitOffset, 3);
  EXPECT_EQ(info.pts, kOrigin + (3 * 576 + 3) * 1125);
  EXPECT_EQ(info.timeFlags, kPtsOnly);
  // Until now the last frame was held back although all of its bytes were in the input. Ending the
  // input releases it, leaving 2883 - 1728 = 1155 bytes.
  f.ended = true;
  EXPECT_EQ(audio.BytesAvailable(), static_cast<int64_t>(es.size()) - 3 * 576);
}

TEST(MuxDecoderModel, UnitsEnterWithTheirDecodeTimeAndLeaveWhenDecoded) {
  const std::vector<uint8_t> es = muxtest::SyntheticAudio(4);
  StreamFixture f(es);
  AudioStream audio(f.input, f.ended, kOrigin, 192000, FramingFor(32, 192000, 48000));
  audio.UpdateParsing();
  // A model that holds no units yet counts as about to run dry.
  EXPECT_TRUE(audio.AboutToRunDry());
  audio.Send(2 * 576 + 10, 0, f.output);  // frames 0, 1 and the start of 2
  EXPECT_EQ(audio.ModelledUnits(), 3u);
  EXPECT_EQ(audio.Fullness(), 2 * 576 + 10);
  EXPECT_FALSE(audio.AboutToRunDry());
  // Decoding takes out a whole frame at once. One tick past kOrigin frame 0 is gone, 1162 - 576 =
  // 586 bytes remain, and frame 1 is not due until 576 * 1125 ticks after kOrigin.
  audio.ReleaseDecoded(kOrigin + 1);  // frame 0 decoded
  EXPECT_EQ(audio.ModelledUnits(), 2u);
  EXPECT_EQ(audio.Fullness(), 576 + 10);
  // Bytes whose decode time has passed stay out of the model.
  audio.Send(100, kOrigin + 3 * 576 * 1125, f.output);
  // The 100 bytes continue frame 2, due 2 * 576 * 1125 ticks after kOrigin, but the time given to
  // Send is already that of frame 3.
  EXPECT_EQ(audio.Fullness(), 576 + 10);
}

// Builds nine fixed bytes, headerData bytes of 0xAA and a payload counting up from 0. The length
// field excludes the six bytes up to its own end and is patched in last, once the size is known.
std::vector<uint8_t> Mpeg2Pes(size_t payload, uint8_t headerData) {
  std::vector<uint8_t> p = {0, 0, 1, 0xE0, 0, 0, 0x81, 0x80, headerData};
  p.insert(p.end(), headerData, 0xAA);
  for (size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(i));
  const size_t length = p.size() - 6;
  p[4] = static_cast<uint8_t>(length >> 8);
  p[5] = static_cast<uint8_t>(length);
  return p;
}

// The caller supplies everything between the length field and the payload. Payload values start at
// 100, so they differ from the first bytes of an Mpeg2Pes payload and a mix-up shows.
std::vector<uint8_t> Mpeg1Packet(std::vector<uint8_t> header, size_t payload) {
  std::vector<uint8_t> p = {0, 0, 1, 0xE0, 0, 0};
  p.insert(p.end(), header.begin(), header.end());
  for (size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(100 + i));
  const size_t length = p.size() - 6;
  p[4] = static_cast<uint8_t>(length >> 8);
  p[5] = static_cast<uint8_t>(length);
  return p;
}

// Copies the unread bytes without consuming them, relying on them lying in one run from the read
// pointer.
std::vector<uint8_t> Fill(const audio::ByteFifo& fifo) {
  return {fifo.GetReadPointer(), fifo.GetReadPointer() + fifo.GetFill()};
}

TEST(MuxForm2Input, StripsHeadersWhereverThePacketsAreSplit) {
  const std::vector<uint8_t> pes = Mpeg2Pes(86, 5);  // 100 bytes, L = 94, H = 5
  ASSERT_EQ(pes.size(), 100u);
  // Two bytes of buffer size, then a five-byte time stamp; the packet after it has two stuffing
  // bytes and the 0x0F that stands for no times.
  const std::vector<uint8_t> timed = Mpeg1Packet({0x40, 0x20, 0x21, 0, 1, 0, 1}, 87);
  const std::vector<uint8_t> plain = Mpeg1Packet({0xFF, 0xFF, 0x0F}, 40);
  std::vector<uint8_t> all = pes;
  all.insert(all.end(), timed.begin(), timed.end());
  all.insert(all.end(), plain.begin(), plain.end());
  std::vector<uint8_t> expected;
  expected.reserve(86 + 87 + 40);
  expected.insert(expected.end(), pes.end() - 86, pes.end());
  expected.insert(expected.end(), timed.end() - 87, timed.end());
  expected.insert(expected.end(), plain.end() - 40, plain.end());
  // The parser must carry its state across calls. Pieces of 1 cut every field, the second piece of
  // 7 ends exactly at the first packet's 14-byte header, and 13 cuts that header one byte short.
  for (size_t split : {size_t{1}, size_t{7}, size_t{13}, all.size()}) {
    Form2Parser parser;
    audio::ByteFifo out;
    out.Open(4096, true);
    for (size_t at = 0; at < all.size(); at += split) {
      const size_t n = std::min(split, all.size() - at);
      ASSERT_TRUE(parser.Feed(all.data() + at, static_cast<int32_t>(n), out));
    }
    EXPECT_EQ(Fill(out), expected) << "split " << split;
  }
}

TEST(MuxForm2Input, MalformedPacketsAreSkippedNotTakenAsNegativeLengths) {
  // The patched length of 10 leaves 7 bytes after the three fixed ones, yet the header data claims
  // 12, so the payload would come to 10 - 3 - 12 = -5 bytes. The resize to 6 + 10 = 16 puts the
  // next packet where the length field says it is.
  std::vector<uint8_t> bad = Mpeg2Pes(4, 12);  // header data runs past the packet
  bad[4] = 0;
  bad[5] = 10;
  bad.resize(16);
  const std::vector<uint8_t> good = Mpeg2Pes(30, 0);
  std::vector<uint8_t> all = bad;
  all.insert(all.end(), good.begin(), good.end());
  Form2Parser parser;
  audio::ByteFifo out;
  out.Open(4096, true);
  ASSERT_TRUE(parser.Feed(all.data(), static_cast<int32_t>(all.size()), out));
  EXPECT_EQ(Fill(out), std::vector<uint8_t>(good.end() - 30, good.end()));
}

TEST(MuxForm2Input, PayloadThatDoesNotFitIsLostButParsingStaysInStep) {
  const std::vector<uint8_t> first = Mpeg2Pes(200, 0);
  const std::vector<uint8_t> second = Mpeg2Pes(20, 0);
  Form2Parser parser;
  audio::ByteFifo out;
  out.Open(100, true);
  // Feed reports the loss but still works through the whole packet; otherwise the rest of its
  // payload would be taken as the start of the next one.
  EXPECT_FALSE(parser.Feed(first.data(), static_cast<int32_t>(first.size()), out));
  // Empties the FIFO so that the second payload has room and is compared alone.
  out.Consume(out.GetFill());
  EXPECT_TRUE(parser.Feed(second.data(), static_cast<int32_t>(second.size()), out));
  EXPECT_EQ(Fill(out), std::vector<uint8_t>(second.end() - 20, second.end()));
}

}  // namespace
