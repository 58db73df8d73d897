// The video decoder filter in a graph fed as the splitter feeds it (MPEG2VIDEOINFO with the
// sequence header, one picture per sample with its time): pictures equal to kdec's through
// the converter's formulas, times, rates, format blocks, offered types and registry values.
#include "kalemdec/filter/video_decoder_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "com/com.h"
#include "kalemdec/decoder/tests/sequence_stream_helpers.h"
#include "kalemdec/filter/tests/filter_graph_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "registry/registry.h"
#include "registry/tests/temp_registry.h"
#include "win32/module.h"

namespace {

using dshowtest::SampleRecord;
using dshowtest::SampleSource;
using dshowtest::TestRenderer;
using kalemtest::EncodeTestPictures;
using kalemtest::Graph;
using kalemtest::ReadBytes;
using venc::fixture::TempDir;

// The key under HKEY_CLASSES_ROOT that SetValue and GetValue work on. The tests find the filter's
// own settings in it.
const char kKey[] = "CLSID\\{B5870621-B034-11D4-ACA3-002078E12CD1}\\InprocServer32";
// Both in units of 100 ns: the first picture starts at 0.1 s and each lasts 40 ms, which is 25
// pictures a second. A start other than zero shows up a filter that would count from zero instead
// of from the sample's time.
constexpr REFERENCE_TIME kFirst = 1000000, kFrame = 400000;

// A filter with one reference.
kalemdec::MpegVideoDecoderFilter* NewDecoder() {
  HRESULT hr = S_OK;
  CUnknown* object = kalemdec::MpegVideoDecoderFilter::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  // A CUnknown object starts with a count of zero, so this takes the one reference the caller
  // gets. Tests that use the filter without a graph give it back with Release.
  object->NonDelegatingAddRef();
  return static_cast<kalemdec::MpegVideoDecoderFilter*>(object);
}

// Tests call this before they create the filter that is to see the value. RegCreateKeyA opens the
// key if it exists already. A failed ASSERT_EQ leaves only this helper, so the test itself goes
// on.
void SetValue(const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kKey, &key), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Returns false if the key or the value is missing, and also if the value is longer than four
// bytes, since the size passed in limits the read. Callers preset `*value` to a number they don't
// expect, so a value that was not read stands out.
bool GetValue(const char* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, kKey, &key) != ERROR_SUCCESS) return false;
  DWORD size = sizeof *value;
  const bool read = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                     &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return read;
}

// source -> decoder -> recording sink taking only `subtype`, run to the end.
struct DecodeRun {
  // One record for each picture that reached the sink, with its start and stop times.
  std::vector<SampleRecord> samples;
  std::vector<CMediaType> types;
  // The contents of the sink's file: the pictures one after another without any header between
  // them.
  std::vector<uint8_t> bytes;
};

// Each call builds a new graph, but the sink's file keeps its name in `dir`. A test that compares
// `bytes` after a second call in the same directory has to remove out.raw first.
DecodeRun Decode(const TempDir& dir, const CMediaType& type,
                 std::vector<dshowtest::SampleToSend> samples, const GUID& subtype,
                 double rate = 1.0) {
  DecodeRun result;
  Graph graph;
  SampleSource* source = SampleSource::Create(type, std::move(samples));
  kalemdec::MpegVideoDecoderFilter* decoder = NewDecoder();
  const std::string file = (dir / "out.raw").string();
  // The lambda below takes its own copy of the GUID, so the sink's check does not depend on the
  // caller's reference.
  const GUID wanted = subtype;
  TestRenderer* sink = TestRenderer::CreateRecordingSink(
      file, [wanted](const CMediaType* t) { return *t->Subtype() == wanted ? S_OK : S_FALSE; });
  graph.Add(source, u"source");
  graph.Add(decoder, u"decoder");
  graph.Add(sink, u"sink");
  kalemtest::ConnectThrough(graph, source->Output(), decoder, sink->Input());
  // The segment goes straight to the decoder's input pin, after the pins are connected and before
  // the graph runs, so it is in force for the first sample. Its stop is the largest 64-bit time,
  // so it has no end. FindPin returns a counted reference, hence the Release.
  if (rate != 1.0) {
    IPin* in = nullptr;
    decoder->FindPin(u"In", &in);
    in->NewSegment(0, 0x7FFFFFFFFFFFFFFFLL, rate);
    in->Release();
  }
  LONG code = 0;
  EXPECT_EQ(graph.RunToEnd(&code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  result.samples = sink->Samples();
  result.types = sink->Types();
  // The file is read only after the stop, when no more samples can reach the sink.
  graph.control->Stop();
  result.bytes = ReadBytes(file);
  return result;
}

// Runs once for each entry of kOutputFormats; the entry's subtype is the one type the sink takes.
class DecoderGraphTest : public testing::TestWithParam<kalemtest::FormatCase> {
 protected:
  TempRegistry registry_;
};

TEST_P(DecoderGraphTest, PicturesAndTimesMatchKdecAndFfprobe) {
  constexpr int kWidth = 176, kHeight = 144, kPictures = 8;
  TempDir dir;
  // With two B pictures between references the coded order differs from the display order, so the
  // times below also test the reordering. The stream is written to in.m2v in `dir`, where ffprobe
  // and kdec read it again.
  const std::vector<uint8_t> stream =
      EncodeTestPictures(dir, "-bf 2 -g 4 -q:v 5 -flags +ilme+ildct", kWidth, kHeight, kPictures);
  const std::string path = (dir / "in.m2v").string();
  const DecodeRun run = Decode(dir, kalemtest::Mpeg2VideoType(stream, kWidth, kHeight),
                               kalemtest::CutPictures(stream, kFirst, kFrame), *GetParam().subtype);
  ASSERT_EQ(run.samples.size(), static_cast<size_t>(kPictures));
  const std::vector<REFERENCE_TIME> times = kalemtest::FfprobeTimes(path);
  ASSERT_EQ(times.size(), run.samples.size());
  for (size_t i = 0; i < run.samples.size(); ++i) {
    // The filter's times start at kFirst and ffprobe's at the stream's own origin, so both are
    // compared as distances from the first picture. A negative entry is not compared, but the
    // picture's duration still is.
    if (times[i] >= 0) {
      EXPECT_EQ(run.samples[i].start - kFirst, times[i] - times[0]) << i;
    }
    EXPECT_EQ(run.samples[i].stop - run.samples[i].start, kFrame);
  }
  std::vector<uint8_t> expected;
  const GUID& subtype = *GetParam().subtype;
  // I420 stores the planes as Y, U, V and YV12 as Y, V, U. At 176x144 a picture has 25344 bytes of
  // luma and two chroma planes of 6336 bytes, and the two chroma planes change places.
  const std::vector<uint8_t> yv12 = kalemtest::SwapChroma(
      kalemtest::KdecPictures((dir / "kdec.i420").string(), path, "i420"), kWidth, kHeight);
  if (subtype == MEDIASUBTYPE_YV12) {
    expected = yv12;
  } else if (subtype == MEDIASUBTYPE_YUY2) {
    // The reference is made from kdec's YV12 pictures by kconv, so the bytes must match those of
    // the stand-alone converter exactly.
    venc::fixture::WriteFile(dir / "kdec.yv12", yv12);
    const auto conv = venc::fixture::Run(
        std::string(KR4_BIN_DIR) + "/kconv -f yv12 -s 176x144 -t yuy2 " +
        (dir / "kdec.yv12").string() + " " + (dir / "kdec.yuy2").string() + " 2>&1");
    ASSERT_EQ(conv.status, 0) << conv.output;
    expected = ReadBytes((dir / "kdec.yuy2").string());
  } else {
    // kdec writes the top row first; the filter's bitmaps keep the bottom row first.
    expected = kalemtest::TurnOver(
        kalemtest::KdecPictures((dir / "kdec.rgb32").string(), path, "rgb32"), kWidth * 4, kHeight);
  }
  // The sizes are compared on their own so that a missing picture shows as a number. The contents
  // go through EXPECT_TRUE because EXPECT_EQ would print the vectors on a failure.
  EXPECT_EQ(run.bytes.size(), expected.size());
  EXPECT_TRUE(run.bytes == expected);
}

// The test compares a subtype other than YV12 and YUY2 with kdec's rgb32 output, so a new entry in
// kOutputFormats also needs its own branch there.
INSTANTIATE_TEST_SUITE_P(Formats, DecoderGraphTest, testing::ValuesIn(kalemtest::kOutputFormats),
                         kalemtest::FormatCaseName);

// Both members exist before the test body starts and go after it ends, so a filter made in the
// body lives within them.
class DecoderFlowTest : public testing::Test {
 protected:
  TempRegistry registry_;
  TempDir dir_;
};

// Only the first sample carries a time: the others follow at the frame rate, scaled by the
// segment's rate.
TEST_F(DecoderFlowTest, UnstampedPicturesContinueTheClockAtTheRate) {
  // Without B pictures the coded order is the display order, so the time on the first sample
  // belongs to the first picture delivered.
  const std::vector<uint8_t> stream = EncodeTestPictures(dir_, "-bf 0 -g 3 -q:v 6", 64, 48, 4);
  for (double rate : {1.0, 2.0, 0.5}) {
    std::vector<dshowtest::SampleToSend> samples = kalemtest::CutPictures(stream, kFirst, kFrame);
    // Clears both flags on all samples but the first, so that the decoder has to work out the
    // later times itself.
    for (size_t i = 1; i < samples.size(); ++i) samples[i].hasTime = samples[i].sync = false;
    const DecodeRun run =
        Decode(dir_, kalemtest::Mpeg2VideoType(stream, 64, 48), samples, MEDIASUBTYPE_YV12, rate);
    ASSERT_EQ(run.samples.size(), 4u) << rate;
    // At rate 2 a picture lasts 400000 / 2 = 200000, so the third one starts at 1000000 + 2 *
    // 200000 = 1400000. At rate 0.5 it lasts 800000.
    const auto duration = static_cast<REFERENCE_TIME>(kFrame / rate);
    for (size_t i = 0; i < run.samples.size(); ++i) {
      EXPECT_EQ(run.samples[i].start, kFirst + static_cast<REFERENCE_TIME>(i) * duration) << rate;
      EXPECT_EQ(run.samples[i].stop - run.samples[i].start, duration) << rate;
    }
  }
}

// A segment of rate zero decodes I pictures only and times them at the frame rate.
TEST_F(DecoderFlowTest, ARateOfZeroDividesByNothing) {
  const std::vector<uint8_t> stream = EncodeTestPictures(dir_, "-bf 0 -g 2 -q:v 6", 64, 48, 4);
  const DecodeRun run =
      Decode(dir_, kalemtest::Mpeg2VideoType(stream, 64, 48),
             kalemtest::CutPictures(stream, kFirst, kFrame), MEDIASUBTYPE_YV12, 0.0);
  // A group of two without B pictures gives I P I P, so two of the four pictures are left. Their
  // duration is the plain frame time, not one divided by the rate.
  ASSERT_EQ(run.samples.size(), 2u);
  for (const SampleRecord& s : run.samples) EXPECT_EQ(s.stop - s.start, kFrame);
}

// The peak signal-to-noise ratio in decibels: 10 * log10(255 * 255 / mean squared difference).
// Bytes that all differ by 14 give 10 * log10(65025 / 196), about 25.2; by 15, about 24.6. Equal
// pictures return 99, which avoids the division by zero. The bytes are promoted to int, so a
// difference may be negative.
double LumaPsnr(const uint8_t* a, const uint8_t* b, size_t count) {
  double squares = 0;
  for (size_t i = 0; i < count; ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / squares);
}

// A second sequence of another size mid-stream, with or without an end code between (176x144
// then 352x288 from ffmpeg; 352x288 then 720x576 from mpeg2enc, both declaring the main
// level): no picture lost, and the new pictures scaled into the negotiated output, not read
// with the first sequence's geometry nor left out as damage.
TEST_F(DecoderFlowTest, ASequenceOfAnotherSizeIsScaledIntoTheOutput) {
  struct Case {
    const char* name;
    int width, height, newWidth, newHeight;
    bool mpeg2enc;
  };
  for (const Case& c : {Case{"ffmpeg_176x144_then_352x288", 176, 144, 352, 288, false},
                        Case{"mpeg2enc_352x288_then_720x576", 352, 288, 720, 576, true}}) {
    SCOPED_TRACE(c.name);
    const std::string second = (dir_ / "b.m2v").string();
    std::vector<uint8_t> stream, tail;
    if (c.mpeg2enc) {
      stream =
          kalem::testing::Mpeg2encStream((dir_ / "a.m2v").string(), c.width, c.height, 1500, 1);
      tail = kalem::testing::Mpeg2encStream(second, c.newWidth, c.newHeight, 4000, 1);
    } else {
      stream = EncodeTestPictures(dir_, "-bf 0 -g 4 -q:v 4", c.width, c.height, 4, "a.m2v");
      stream.resize(stream.size() - 4);  // no sequence end code between the two
      tail = EncodeTestPictures(dir_, "-bf 0 -g 4 -q:v 4", c.newWidth, c.newHeight, 4, "b.m2v");
    }
    ASSERT_FALSE(stream.empty() || tail.empty());
    stream.insert(stream.end(), tail.begin(), tail.end());
    // Each part's pictures as ffmpeg decodes it alone: joined without an end code, ffmpeg
    // loses two at the change.
    const size_t secondPictures = kalemtest::FfprobeTimes(second).size();
    const size_t pictures =
        kalemtest::FfprobeTimes((dir_ / "a.m2v").string()).size() + secondPictures;
    ASSERT_GE(secondPictures, 4u);
    std::filesystem::remove(dir_ / "out.raw");  // the sink adds to what is there
    // The format block is built with the first sequence's size, so the output is negotiated at
    // that size and has to stay there when the second sequence begins.
    const DecodeRun run = Decode(dir_, kalemtest::Mpeg2VideoType(stream, c.width, c.height),
                                 kalemtest::CutPictures(stream, kFirst, kFrame), MEDIASUBTYPE_YV12);
    // The bytes of a 4:2:0 picture of the first size, e.g. 176 * 144 * 3 / 2 = 38016. The size
    // check below holds only if the pictures of the second sequence also come out at this size.
    const size_t picture = static_cast<size_t>(c.width * c.height * 3 / 2);
    ASSERT_EQ(run.samples.size(), pictures);
    ASSERT_EQ(run.bytes.size(), run.samples.size() * picture);
    const auto scaled = venc::fixture::Run(
        "ffmpeg -nostdin -v error -y -i " + second + " -vf scale=" + std::to_string(c.width) + ":" +
        std::to_string(c.height) + " -f rawvideo -pix_fmt yuv420p " + (dir_ / "b.yuv").string() +
        " 2>&1");
    ASSERT_EQ(scaled.status, 0) << scaled.output;
    const std::vector<uint8_t> reference = ReadBytes((dir_ / "b.yuv").string());
    ASSERT_EQ(reference.size(), secondPictures * picture);
    // Compares the last picture of each, which belongs to the second sequence. Only the luma is
    // used: it comes first in both YV12 and yuv420p, so the different chroma order does not
    // matter. A threshold stands in for equality because two scalers need not agree to the bit.
    EXPECT_GE(LumaPsnr(run.bytes.data() + run.bytes.size() - picture,
                       reference.data() + reference.size() - picture,
                       static_cast<size_t>(c.width * c.height)),
              25.0);
  }
}

// Streams that go on after a sequence end code, and one sequence header or extension damaged
// beyond its level, fed as the splitter feeds them: two 10 s mpeg2enc streams joined (each
// ends with an end code); an end code before a picture a tenth into a 20 s ffmpeg stream; the
// extension's horizontal_size_extension read as 2 in that stream, or the header's
// horizontal_size_value grown by 2048. The filter delivers ffmpeg's pictures, all of them, as
// kdec decodes them; on the damaged unit at least 95 % of ffmpeg's (it loses two), those of
// the undamaged stream.
TEST_F(DecoderFlowTest, DataAfterEndCodesAndDamagedExtensionsDecodeOn) {
  constexpr int kWidth = 176, kHeight = 144;
  const std::vector<uint8_t> single =
      kalem::testing::Mpeg2encStream((dir_ / "mpeg2enc.m2v").string(), kWidth, kHeight, 800);
  ASSERT_FALSE(single.empty());
  std::vector<uint8_t> joined = single;
  joined.insert(joined.end(), single.begin(), single.end());
  const std::vector<uint8_t> ffmpeg =
      EncodeTestPictures(dir_, "-b:v 800k -threads 1", kWidth, kHeight, 500);
  const std::vector<uint8_t> ended = kalem::testing::WithEndCodeAt(ffmpeg, 0.1);
  const std::vector<uint8_t> damaged = kalem::testing::WithSizeExtensionDamagedAt(ffmpeg, 0.4);
  const std::vector<uint8_t> header = kalem::testing::WithSizeHeaderDamagedAt(ffmpeg, 0.4);
  ASSERT_FALSE(damaged.empty());
  ASSERT_FALSE(header.empty());
  struct Case {
    const char* name;
    // A reference, not a copy: the vectors are declared before the loop and outlive it.
    const std::vector<uint8_t>& bytes;
    bool damage;
  };
  for (const Case& c :
       {Case{"joined", joined, false}, Case{"end_code", ended, false},
        Case{"damaged_extension", damaged, true}, Case{"damaged_header", header, true}}) {
    SCOPED_TRACE(c.name);
    const std::string stream = (dir_ / (std::string(c.name) + ".m2v")).string();
    venc::fixture::WriteFile(stream, c.bytes);
    std::filesystem::remove(dir_ / "out.raw");  // the sink adds to what is there
    const DecodeRun run =
        Decode(dir_, kalemtest::Mpeg2VideoType(c.bytes, kWidth, kHeight),
               kalemtest::CutPictures(c.bytes, kFirst, kFrame), MEDIASUBTYPE_YV12);
    const size_t expected = kalemtest::FfprobeTimes(stream).size();
    // Guards against a reference that is itself too short: 20 s at 25 pictures a second are about
    // 500, and a low count from ffprobe would make the checks below too easy.
    ASSERT_GE(expected, 490u);
    if (c.damage) {
      // Keeps 95 % in whole numbers: with 500 expected, 475 pictures pass (47500 >= 47500) and 474
      // do not.
      EXPECT_GE(run.samples.size() * 100, expected * 95) << run.samples.size();
    } else {
      EXPECT_EQ(run.samples.size(), expected);
    }
    // The damaged stream's pictures are those of the undamaged one.
    const std::string decoded = c.damage ? (dir_ / "in.m2v").string() : stream;
    // The comparison covers the length too, so the filter must deliver as many pictures as kdec
    // writes. For the damaged streams this is stricter than the 95 % above.
    EXPECT_TRUE(run.bytes ==
                kalemtest::SwapChroma(
                    kalemtest::KdecPictures((dir_ / "kdec.i420").string(), decoded, "i420"), kWidth,
                    kHeight));
  }
}

// Format blocks shorter than their record or than the sequence header they announce are
// refused before anything past their end is read (the blocks are allocated to the byte).
TEST_F(DecoderFlowTest, ShortOrOverlongFormatBlocksAreRefused) {
  const std::vector<uint8_t> stream = EncodeTestPictures(dir_, "-bf 0 -q:v 6", 64, 48, 1);
  kalemdec::MpegVideoDecoderFilter* decoder = NewDecoder();
  const CMediaType good = kalemtest::Mpeg2VideoType(stream, 64, 48);
  struct Case {
    const GUID* format;
    ULONG length;
    DWORD sequenceBytes;
  };
  const auto header = reinterpret_cast<const MPEG2VIDEOINFO*>(good.Format())->cbSequenceHeader;
  // In MPEG2VIDEOINFO the header's length is at byte 116 and its data at 132; in MPEG1VIDEOINFO
  // they are at 92 and 96. So 119 and 95 cut the length field one byte short, and 131 ends just
  // before the data. With 0xFFFFFFF0 a 32-bit sum of offset and length wraps: 132 + 0xFFFFFFF0
  // gives 116, which would seem to fit into 140 bytes. The last case announces one byte more than
  // the good block.
  for (const Case& c : {Case{&FORMAT_MPEG2Video, 92, 0}, Case{&FORMAT_MPEG2Video, 119, 0},
                        Case{&FORMAT_MPEG2Video, 131, 0}, Case{&FORMAT_MPEGVideo, 92, 0},
                        Case{&FORMAT_MPEGVideo, 95, 0}, Case{&FORMAT_MPEG2Video, 140, 0xFFFFFFF0},
                        Case{&FORMAT_MPEG2Video, good.FormatLength(), header + 1}}) {
    CMediaType type(good);
    type.SetFormatType(c.format);
    // Pairs the MPEG-1 format with an MPEG-1 subtype, so that the refusal is not about a mismatch
    // of the two.
    if (*c.format == FORMAT_MPEGVideo) type.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    std::vector<BYTE> block(good.Format(), good.Format() + std::min(c.length, good.FormatLength()));
    // Cuts the copy to the wanted length or fills it up with zeros.
    block.resize(c.length);
    const size_t count = *c.format == FORMAT_MPEG2Video
                             ? offsetof(MPEG2VIDEOINFO, cbSequenceHeader)
                             : offsetof(MPEG1VIDEOINFO, cbSequenceHeader);
    // The length is written only if the block holds all four bytes of it; a block of 119 bytes
    // keeps just the three it copied.
    if (count + 4 <= c.length) std::memcpy(&block[count], &c.sequenceBytes, 4);
    type.SetFormat(block.data(), c.length);
    EXPECT_EQ(decoder->CheckInputType(&type), E_INVALIDARG) << c.length << " " << c.sequenceBytes;
  }
  // The same filter has refused all the blocks above and must still take a good one.
  EXPECT_EQ(decoder->CheckInputType(&good), S_OK);
  // An elementary stream may come without a format block. With a block of 8 bytes it is turned
  // down with S_FALSE, not with the error used for the formats above.
  CMediaType elementary(&MEDIATYPE_Stream);
  elementary.SetSubtype(&MEDIASUBTYPE_MPEG1Video);
  EXPECT_EQ(decoder->CheckInputType(&elementary), S_OK);
  elementary.SetFormat(good.Format(), 8);
  EXPECT_EQ(decoder->CheckInputType(&elementary), S_FALSE);
  decoder->Release();
}

class OfferedTypesTest : public testing::Test {
 protected:
  // A filter that has seen the sequence header of a one-picture stream.
  kalemdec::MpegVideoDecoderFilter* Connected(const std::string& options, int width, int height) {
    const std::vector<uint8_t> stream = EncodeTestPictures(dir_, options, width, height, 1);
    kalemdec::MpegVideoDecoderFilter* decoder = NewDecoder();
    const CMediaType type = kalemtest::Mpeg2VideoType(stream, width, height);
    EXPECT_EQ(decoder->CheckInputType(&type), S_OK);
    return decoder;
  }
  TempRegistry registry_;
  TempDir dir_;
};

// For the YUV types, whose block is a VIDEOINFOHEADER2. The RGB type needs Info() instead: the
// bitmap header is at byte 72 here and at byte 48 there, so the wrong one reads other fields.
// Neither checks the format type.
const VIDEOINFOHEADER2& Info2(const CMediaType& type) {
  return *reinterpret_cast<const VIDEOINFOHEADER2*>(type.Format());
}
const VIDEOINFOHEADER& Info(const CMediaType& type) {
  return *reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
}

TEST_F(OfferedTypesTest, ThePreferredFormatComesFirstThenTheTable) {
  kalemdec::MpegVideoDecoderFilter* decoder = Connected("-q:v 6", 64, 48);
  // Position 0 repeats the preferred format, here the default 1, which is YV12. Positions 1 to 7
  // are the table itself, so YV12 comes twice.
  const GUID* order[] = {&MEDIASUBTYPE_YV12,  &MEDIASUBTYPE_YV12,   &MEDIASUBTYPE_YUY2,
                         &MEDIASUBTYPE_UYVY,  &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555,
                         &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24};
  for (int position = 0; position < 8; ++position) {
    CMediaType type;
    ASSERT_EQ(decoder->GetMediaType(position, &type), S_OK);
    EXPECT_EQ(*type.Subtype(), *order[position]) << position;
    // A row of 64 RGB24 pixels has 192 bytes, a multiple of four, so it needs no padding and the
    // picture has 9216 bytes.
    EXPECT_EQ(type.GetSampleSize(), position == 7 ? 64u * 48 * 3 : type.GetSampleSize());
  }
  CMediaType type;
  EXPECT_EQ(decoder->GetMediaType(8, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(decoder->GetMediaType(-1, &type), E_INVALIDARG);
  decoder->Release();

  // Two values outside the table's 1 to 7. With 0 the filter takes the format of the desktop; with
  // 9 there is no such entry, and even position 0 reports the end of the list.
  for (DWORD preferred : {0u, 9u}) {
    SetValue("OUT_PRIORITY_FORMAT", preferred);
    decoder = Connected("-q:v 6", 64, 48);
    CMediaType first;
    const HRESULT hr = decoder->GetMediaType(0, &first);
    if (preferred == 0) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(*first.Subtype(), MEDIASUBTYPE_RGB32);  // the desktop is 32-bit
    } else {
      EXPECT_EQ(hr, VFW_S_NO_MORE_ITEMS);
    }
    decoder->Release();
  }
}

TEST_F(OfferedTypesTest, HalfPicturesAreDoubledInRgbOnly) {
  SetValue("HD1_TRANS", 1);
  kalemdec::MpegVideoDecoderFilter* decoder = Connected("-q:v 8", 720, 288);
  CMediaType rgb, yuv;
  ASSERT_EQ(decoder->GetMediaType(6, &rgb), S_OK);
  ASSERT_EQ(decoder->GetMediaType(1, &yuv), S_OK);
  // RGB32 at position 6 gets twice the 288 lines of the sequence, while YV12 at position 1 keeps
  // them. CheckTransform has to accept both heights, and does so without an input type.
  EXPECT_EQ(Info(rgb).bmiHeader.biWidth, 720);
  EXPECT_EQ(Info(rgb).bmiHeader.biHeight, 576);
  EXPECT_EQ(Info2(yuv).bmiHeader.biHeight, 288);
  EXPECT_EQ(decoder->CheckTransform(nullptr, &rgb), S_OK);
  EXPECT_EQ(decoder->CheckTransform(nullptr, &yuv), S_OK);
  decoder->Release();
}

TEST_F(OfferedTypesTest, InterlaceFlagsAspectAndFrameTimeFollowTheSequence) {
  SetValue("YUY2", 0x44);
  kalemdec::MpegVideoDecoderFilter* decoder =
      Connected("-q:v 8 -flags +ilme+ildct -aspect 16:9", 720, 576);
  CMediaType yuy2;
  ASSERT_EQ(decoder->GetMediaType(2, &yuy2), S_OK);
  // The flags for interlaced, first field first, and bob or weave: 0x01 + 0x04 + 0x80.
  EXPECT_EQ(Info2(yuy2).dwInterlaceFlags, 0x85u);
  EXPECT_EQ(Info2(yuy2).AvgTimePerFrame, 400000);
  EXPECT_EQ(Info2(yuy2).dwPictAspectRatioX, 16u);
  EXPECT_EQ(Info2(yuy2).dwPictAspectRatioY, 9u);
  decoder->Release();
  // The registry value is still 0x44, yet at 352x288 the type offers weave only (0x40): the
  // sequence decides along with the setting.
  decoder = Connected("-q:v 8 -flags +ilme+ildct", 352, 288);
  ASSERT_EQ(decoder->GetMediaType(2, &yuy2), S_OK);
  EXPECT_EQ(Info2(yuy2).dwInterlaceFlags, 0x40u);
  // Square samples: the picture's own proportions.
  EXPECT_EQ(Info2(yuy2).dwPictAspectRatioX, 11u);
  EXPECT_EQ(Info2(yuy2).dwPictAspectRatioY, 9u);
  decoder->Release();
}

TEST(DecoderSettings, ValuesAreCreatedAndTheKeptOnesWrittenBack) {
  TempRegistry registry;
  HKEY key = nullptr;
  // The key exists but is empty when the filter is created, so the values found below were written
  // by the filter.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kKey, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  kalemdec::MpegVideoDecoderFilter* decoder = NewDecoder();
  struct Default {
    const char* name;
    DWORD value;
  };
  for (const Default& d :
       {Default{"HD1_TRANS", 0}, Default{"DEC_PRIORITY", 1}, Default{"DEC_MODE", 1},
        Default{"OUT_PRIORITY_FORMAT", 1}, Default{"YUY2", 0}, Default{"RGB555", 0}}) {
    DWORD value = 99;
    EXPECT_TRUE(GetValue(d.name, &value)) << d.name;
    EXPECT_EQ(value, d.value) << d.name;
  }
  DWORD headerValue = 0;
  // No input type has been checked yet, so there is no sequence header to report.
  EXPECT_EQ(decoder->GetSequenceHeaderInfo(&headerValue, &headerValue, &headerValue, &headerValue,
                                           &headerValue, &headerValue, &headerValue, &headerValue,
                                           &headerValue, &headerValue, &headerValue, &headerValue),
            S_FALSE);
  // The seventh argument is the preferred format, found again below as OUT_PRIORITY_FORMAT.
  EXPECT_EQ(decoder->SetDecoderSettings(1, 1, 1, 2, 1, 0, 6, 1, 10, 20), S_OK);
  // Each argument has a value of its own, so two formats swapped on the way to the registry would
  // show: the third comes back as RGB24 and the last as YUY2.
  EXPECT_EQ(decoder->SetFormatSettings(1, 2, 3, 4, 5, 6, 0x11), S_OK);
  DWORD v[8] = {};
  LONG brightness = 0, contrast = 0;
  decoder->GetDecoderSettings(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &brightness,
                              &contrast);
  EXPECT_EQ(v[3], 2u);
  EXPECT_EQ(brightness, 10);
  // The values are read after the filter is released, so they are what the next instance will
  // find.
  decoder->Release();
  struct Written {
    const char* name;
    DWORD value;
  };
  for (const Written& w :
       {Written{"HD1_TRANS", 1}, Written{"DROP_FLAG", 1}, Written{"DISPLAY_FLAG", 1},
        Written{"OUT_PRIORITY_FORMAT", 6}, Written{"DEC_TYPE", 0}, Written{"DEC_PRIORITY", 1},
        Written{"RGB24", 3}, Written{"YUY2", 0x11}}) {
    DWORD value = 99;
    EXPECT_TRUE(GetValue(w.name, &value));
    EXPECT_EQ(value, w.value) << w.name;
  }
}

// A decoder between a source and a sink that takes what `accept` allows, connected.
class ConnectedDecoderTest : public testing::Test {
 protected:
  void Connect(int width, int height, const std::string& options, dshowtest::TypeCheck accept) {
    const std::vector<uint8_t> stream = EncodeTestPictures(dir_, options, width, height, 1);
    // The source has no samples to send; its type alone brings the decoder the sequence header.
    source_ = SampleSource::Create(kalemtest::Mpeg2VideoType(stream, width, height), {});
    decoder_ = NewDecoder();
    sink_ = TestRenderer::CreateRecordingSink("", std::move(accept));
    graph_.Add(source_, u"source");
    graph_.Add(decoder_, u"decoder");
    graph_.Add(sink_, u"sink");
    kalemtest::ConnectThrough(graph_, source_->Output(), decoder_, sink_->Input());
  }
  // The position in the table of offered types: 1 is YV12, 2 is YUY2. The other figures are needed
  // only to make the call.
  DWORD FormatIndex() {
    DWORD index = 0, mode = 0, running = 0;
    LONGLONG delivered = 0, dropped = 0;
    decoder_->GetOutputFormatInfo(&index, &mode, &delivered, &dropped, &running);
    return index;
  }
  TempRegistry registry_;
  TempDir dir_;
  // Members are destroyed in reverse order, so the graph goes before the directory and the
  // registry values.
  Graph graph_;
  SampleSource* source_ = nullptr;
  kalemdec::MpegVideoDecoderFilter* decoder_ = nullptr;
  TestRenderer* sink_ = nullptr;
};

TEST_F(ConnectedDecoderTest, ANewPreferredFormatReconnectsTheOutputAndTheDropFlagDoesNot) {
  Connect(64, 48, "-q:v 6", nullptr);
  ASSERT_EQ(FormatIndex(), 1u);
  // The preferred format, the seventh argument, is still 1, so the sink has seen no second type.
  // The next call differs only in that argument, and it reconnects the output.
  EXPECT_EQ(decoder_->SetDecoderSettings(0, 1, 0, 0, 0, 1, 1, 0, 0, 0), S_OK);
  EXPECT_EQ(sink_->Types().size(), 1u);
  EXPECT_EQ(decoder_->SetDecoderSettings(0, 1, 0, 0, 0, 1, 2, 0, 0, 0), S_OK);
  EXPECT_EQ(FormatIndex(), 2u);
  EXPECT_EQ(*sink_->Types().back().Subtype(), MEDIASUBTYPE_YUY2);
}

// A downstream filter that takes only weave types leaves the value at weave, chosen.
TEST_F(ConnectedDecoderTest, TheInterlaceProbeKeepsWhatDownstreamAccepts) {
  // The subtype is tested first because the cast below fits only types with a VIDEOINFOHEADER2,
  // which the RGB types do not have. The picture is 720x576 because at that size the filter can
  // offer more than weave, which leaves the probe something to try.
  Connect(720, 576, "-q:v 10 -flags +ilme+ildct", [](const CMediaType* t) {
    if (*t->Subtype() != MEDIASUBTYPE_YUY2) return S_FALSE;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(t->Format());
    return info->dwInterlaceFlags == 0x40 ? S_OK : S_FALSE;
  });
  ASSERT_EQ(FormatIndex(), 2u);
  DWORD v[7] = {};
  ASSERT_EQ(decoder_->GetFormatSettings(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]), S_OK);
  // The YUY2 value, which is 0 by default, so 0x11 was stored while the output was being
  // connected.
  EXPECT_EQ(v[6], 0x11u);
  EXPECT_EQ(v[4], 0u);
}

// Pictures pushed by hand into the paused decoder after a quality message.
class QualityTest : public ConnectedDecoderTest {
 protected:
  // Sends eight pictures and returns how many the decoder skipped. The quality message comes
  // before the first of them, so the lateness is known when decoding starts.
  LONGLONG PushAfterLateness(REFERENCE_TIME late) {
    const std::vector<uint8_t> stream =
        EncodeTestPictures(dir_, "-bf 2 -g 12 -q:v 6", 64, 48, 8, "q.m2v");
    Connect(64, 48, "-q:v 6", nullptr);
    // Pausing makes the pins ready to receive and starts the source's thread.
    EXPECT_EQ(graph_.control->Pause(), S_OK);
    // The source ends its empty stream from its own thread: let that end arrive before the
    // pictures pushed by hand, or it lands among them and flushes the decoder.
    for (int i = 0; i < 12000 && sink_->EndOfStreams() == 0; ++i) Sleep(10);  // a hang's limit
    EXPECT_EQ(sink_->EndOfStreams(), 1);
    Quality quality{Famine, 1000, late, 0};
    EXPECT_EQ(decoder_->AlterQuality(quality), S_OK);
    IMemAllocator* allocator = nullptr;
    CreateMemoryAllocator(&allocator);
    // One buffer of 65536 bytes, which each coded picture must fit into. With a single buffer
    // GetBuffer waits until the previous sample is free, so the Release at the end of each round
    // is what lets the loop go on.
    ALLOCATOR_PROPERTIES properties{1, 1 << 16, 1, 0}, actual{};
    allocator->SetProperties(&properties, &actual);
    allocator->Commit();
    IPin* in = nullptr;
    decoder_->FindPin(u"In", &in);
    IMemInputPin* input = nullptr;
    in->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    for (dshowtest::SampleToSend& picture : kalemtest::CutPictures(stream, kFirst, kFrame)) {
      IMediaSample* sample = nullptr;
      allocator->GetBuffer(&sample, nullptr, nullptr, 0);
      BYTE* bytes = nullptr;
      sample->GetPointer(&bytes);
      std::memcpy(bytes, picture.bytes.data(), picture.bytes.size());
      sample->SetActualDataLength(static_cast<LONG>(picture.bytes.size()));
      sample->SetTime(&picture.start, &picture.stop);
      sample->SetSyncPoint(TRUE);
      EXPECT_EQ(input->Receive(sample), S_OK);
      sample->Release();
    }
    // Makes the decoder give out the picture it holds back for reordering; without this the two
    // counts would not add up to eight.
    in->EndOfStream();
    DWORD index = 0, mode = 0, running = 0;
    LONGLONG delivered = 0, dropped = 0;
    decoder_->GetOutputFormatInfo(&index, &mode, &delivered, &dropped, &running);
    EXPECT_EQ(delivered + dropped, 8);
    input->Release();
    in->Release();
    allocator->Decommit();
    allocator->Release();
    return dropped;
  }
};

// Late = 500000 at 25 pictures a second skips B pictures until the lateness, reduced by each
// skipped picture, is small again; with "IGNORE_Q_MSG" nothing changes.
TEST_F(QualityTest, LatenessSkipsBPicturesForAWhile) {
  // 500000 is 50 ms, a little more than one picture of 40 ms. At least one picture must be
  // skipped, and the upper limit shows that the skipping ends.
  const LONGLONG dropped = PushAfterLateness(500000);
  EXPECT_GE(dropped, 1);
  EXPECT_LT(dropped, 5);
}

TEST_F(QualityTest, IgnoredQualityMessagesChangeNothing) {
  // Set before the call because the filter is created in there.
  SetValue("IGNORE_Q_MSG", 1);
  EXPECT_EQ(PushAfterLateness(500000), 0);
}

TEST(DecoderRegistration, RegistersItsMeritAndIsCreatedWithItsSettingsInterface) {
  TempRegistry registry;
  HMODULE library = kalemtest::RegisterFilterLibrary("libKalemdec.so");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(kalemtest::RegisteredMerit(CLSID_KalemMpegVideoDecoder), 0x70000000u);
  // SUCCEEDED, since CoInitialize returns S_FALSE if COM is already initialised on this thread,
  // and that too needs its CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_KalemMpegVideoDecoder, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
            S_OK);
  IMpegVideoDecoderSettings* settings = nullptr;
  EXPECT_EQ(
      filter->QueryInterface(IID_IMpegVideoDecoderSettings, reinterpret_cast<void**>(&settings)),
      S_OK);
  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)),
            S_OK);
  CAUUID list{};
  EXPECT_EQ(pages->GetPages(&list), S_OK);
  // Must hold before the first element is read. The array belongs to the caller, who frees it with
  // CoTaskMemFree.
  ASSERT_EQ(list.cElems, 3u);
  EXPECT_EQ(list.pElems[0], CLSID_KalemDecoderInfoPage);
  CoTaskMemFree(list.pElems);
  pages->Release();
  if (settings) settings->Release();
  // The last reference goes before CoUninitialize and FreeLibrary: the filter's code is in the
  // library, and a Release after unloading would call into memory that is gone.
  filter->Release();
  CoUninitialize();
  FreeLibrary(library);
}

}  // namespace
