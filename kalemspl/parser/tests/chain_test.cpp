// The objects of a parser chain on hand-made headers: the packet-header parsers'
// timing, the stream detectors, the manager's edges, and crafted inputs whose rates
// or frame sizes are zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kalemspl/parser/parser_manager.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"

namespace kalem::test {
namespace {

MpegAudioFrameBlock* Frame(MpegAudioFrameBlock& block, int64_t position) {
  block.fields.sampling_frequency = 48000;
  block.fields.samples_per_frame = 1152;
  block.fields.frame_size = 576;
  block.fields.id = 1;
  block.head.position = block.head.counter = position;
  return &block;
}

// Frames take the time of the packet their header starts in; a second frame in the
// same packet one frame later; a frame that began before a newer packet header, the
// older packet's time.
TEST(AudioPacketTimes, FramesTakeTheirPacketsTimes) {
  Ref<AudioPacketHeaderParser> tracker = MakeRef<AudioPacketHeaderParser>();
  MpegAudioFrameBlock block;
  tracker->NotePacketHeader(0, 9000);
  ASSERT_EQ(tracker->DispatchInfoBlock(&Frame(block, 10)->head), kParseOk);
  ASSERT_TRUE(tracker->IsActive());
  EXPECT_EQ(tracker->GetTimingRecord()->pts, 9000);
  ASSERT_EQ(tracker->DispatchInfoBlock(&Frame(block, 586)->head), kParseOk);
  EXPECT_EQ(tracker->GetTimingRecord()->pts, 9000 + 2160);
  EXPECT_EQ(tracker->GetTimingRecord()->unitNumber, 1);
  tracker->NotePacketHeader(1200, 20000);
  tracker->NotePacketHeader(2400, 30000);
  ASSERT_EQ(tracker->DispatchInfoBlock(&Frame(block, 1210)->head), kParseOk);
  EXPECT_EQ(tracker->GetTimingRecord()->pts, 20000);
  ASSERT_EQ(tracker->DispatchInfoBlock(&Frame(block, 2410)->head), kParseOk);
  EXPECT_EQ(tracker->GetTimingRecord()->pts, 30000);
  EXPECT_EQ(tracker->GetTimingRecord()->dts, 30000);
}

TEST(VideoPacketTimes, RatesGroupTimeCodesAndSecondFields) {
  Ref<VideoPacketHeaderParser> tracker = MakeRef<VideoPacketHeaderParser>();
  SequenceHeaderBlock sequence;
  sequence.fields.frame_rate_code = 4;
  ASSERT_EQ(tracker->DispatchInfoBlock(&sequence.head), kParseOk);
  sequence.fields.frame_rate_code = 3;
  ASSERT_EQ(tracker->DispatchInfoBlock(&sequence.head), kParseOk);
  GroupOfPicturesBlock group;
  group.fields.time_code_hours = 1;
  group.fields.time_code_minutes = 2;
  group.fields.time_code_seconds = 3;
  group.fields.time_code_pictures = 4;
  ASSERT_EQ(tracker->DispatchInfoBlock(&group.head), kParseOk);
  PictureHeaderBlock picture;
  picture.fields.picture_coding_type = 1;
  std::vector<TimingRecord> records;
  for (int64_t position : {100, 200}) {  // the two fields of one frame
    picture.head.position = position;
    ASSERT_EQ(tracker->DispatchInfoBlock(&picture.head), kParseOk);
    records.push_back(*tracker->GetTimingRecord());
  }
  EXPECT_EQ(records[0].ms, (3600 + 2 * 60 + 3) * 1000 + 160);
  EXPECT_EQ(records[1].pts, records[0].pts);
  EXPECT_EQ(records[1].dts, records[0].dts);
  picture.fields.temporal_reference = 1;
  ASSERT_EQ(tracker->DispatchInfoBlock(&picture.head), kParseOk);
  EXPECT_EQ(tracker->GetTimingRecord()->pts, records[0].pts + 3600);
  EXPECT_EQ(tracker->GetTimingRecord()->dts, records[0].dts + 3600);

  Ref<VideoPacketHeaderParser> ntsc = MakeRef<VideoPacketHeaderParser>();
  sequence.fields.frame_rate_code = 4;
  ntsc->DispatchInfoBlock(&sequence.head);
  ntsc->DispatchInfoBlock(&picture.head);
  double ticks = 0;
  ASSERT_EQ(ntsc->GetTicksPerUnit(&ticks), kParseOk);
  EXPECT_DOUBLE_EQ(ticks, 90000 / 29.97);
}

// A sequence extension scales the rate of its sequence header, however many repeat it:
// scaling the current rate instead compounded the ticks per picture past 64 bits.
TEST(VideoPacketTimes, SequenceExtensionsScaleTheSequenceHeadersRate) {
  Ref<VideoPacketHeaderParser> tracker = MakeRef<VideoPacketHeaderParser>();
  SequenceHeaderBlock sequence;
  SequenceExtensionBlock extension;
  PictureHeaderBlock picture;
  struct Case {
    uint32_t rateCode, n, d;
    double rate;
  };
  for (const Case& c : {Case{3, 1, 0, 50.0}, Case{4, 0, 1, 29.97 / 2}, Case{5, 3, 31, 30.0 / 8}}) {
    sequence.fields.frame_rate_code = c.rateCode;
    ASSERT_EQ(tracker->DispatchInfoBlock(&sequence.head), kParseOk);
    extension.fields.frame_rate_extension_n = c.n;
    extension.fields.frame_rate_extension_d = c.d;
    for (int repeat = 0; repeat < 40; ++repeat) {
      ASSERT_EQ(tracker->DispatchInfoBlock(&extension.head), kParseOk);
      ASSERT_EQ(tracker->DispatchInfoBlock(&picture.head), kParseOk);
    }
    double rate = 0, ticks = 0;
    ASSERT_EQ(tracker->GetUnitRate(&rate), kParseOk);
    ASSERT_EQ(tracker->GetTicksPerUnit(&ticks), kParseOk);
    EXPECT_DOUBLE_EQ(rate, c.rate) << c.rateCode;
    EXPECT_DOUBLE_EQ(ticks, 90000 / c.rate) << c.rateCode;
  }
}

TEST(StreamDetectors, TypeAndDescriptionOnceDone) {
  Ref<VideoStreamDetector> video = MakeRef<VideoStreamDetector>(0, 0xE0);
  SequenceHeaderBlock sequence;
  SequenceExtensionBlock extension;
  PictureHeaderBlock picture;
  uint32_t type = 0;
  const ParserInfoBlock* info = nullptr;
  ASSERT_EQ(video->DispatchInfoBlock(&sequence.head), kParseOk);
  EXPECT_EQ(video->GetStreamType(&type), kParseFailed);
  EXPECT_EQ(video->GetStreamInfo(&info), kParseFailed);
  video->DispatchInfoBlock(&extension.head);
  video->DispatchInfoBlock(&picture.head);
  ASSERT_EQ(video->GetStreamType(&type), kParseOk);
  EXPECT_EQ(type, 9u);
  ASSERT_EQ(video->GetStreamInfo(&info), kParseOk);
  EXPECT_EQ(info->id, kVideoStreamInfoId);
  EXPECT_EQ(info->As<VideoStreamInfo>().sequence.mpeg_version, 2u);
  EXPECT_EQ(info->As<VideoStreamInfo>().flags, VideoStreamInfo::kHasSequenceExtension);
  EXPECT_EQ(video->StreamIdentifier(), 0xE0);

  struct Case {
    ParserInfoBlock* block;
    uint32_t type;
  };
  MpegAudioFrameBlock mpeg1, mpeg2;
  mpeg1.fields.id = 1;
  Ac3FrameBlock ac3;
  LpcmAudioBlock lpcm;
  for (const Case& c :
       {Case{&mpeg1.head, 5}, Case{&mpeg2.head, 10}, Case{&ac3.head, 11}, Case{&lpcm.head, 14}}) {
    Ref<AudioStreamDetector> audio = MakeRef<AudioStreamDetector>(0, 0);
    EXPECT_EQ(audio->GetStreamType(&type), kParseFailed);
    audio->DispatchInfoBlock(c.block);
    audio->DispatchInfoBlock(&ac3.head);  // the first header decides
    ASSERT_EQ(audio->GetStreamType(&type), kParseOk);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(audio->GetStreamInfo(&info), kParseOk);
    EXPECT_EQ(info->id, c.block->id);
  }
}

TEST(ParserManager, EdgesOfDetectionAndParsing) {
  ParserManager* slot = nullptr;
  ASSERT_EQ(ParserManager::Create(&slot), 1);
  ParserManager* kept = slot;
  EXPECT_EQ(ParserManager::Create(&slot), 0);
  EXPECT_EQ(slot, kept);
  uint32_t type = 99;
  const std::vector<uint8_t> silence(1300, 0);
  EXPECT_EQ(slot->Detect(silence.data(), 0, &type, 0, 0), kParseFailed);
  EXPECT_EQ(slot->Detect(silence.data(), 1300, &type, 0, 1299), kParseFailed);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(slot->Reset(), kParseFailed);  // no chain
  // A header cut at the end of the data is not an error.
  const std::vector<uint8_t> cut = {0xFF, 0xFD, 0xA4};
  ASSERT_EQ(slot->Detect(cut.data(), 3, &type, 0, 2), kParseOk);
  EXPECT_EQ(type, ParserManager::kMpegAudio);
  slot->GetStreamOutput()->Open(StreamOutput::kUnitPerEntry, 4096, 0);
  slot->Reset();
  int32_t consumed = 0;
  EXPECT_EQ(slot->Parse(cut.data(), 3, &consumed), kParseOk);
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(ParserManager::Destroy(&slot), 1);
  EXPECT_EQ(slot, nullptr);
}

// n frames of one header, each padded to `frameBytes`.
std::vector<uint8_t> Frames(std::initializer_list<uint8_t> header, size_t frameBytes, int n) {
  std::vector<uint8_t> frame(header);
  frame.resize(frameBytes);
  std::vector<uint8_t> stream;
  for (int i = 0; i < n; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  return stream;
}

// Audio frames whose payloads hold what other probes look for (a PES packet start, a
// transport sync byte pair) are still an audio elementary stream: frames that follow
// one another through the data come before the other kinds.
TEST(ParserManager, FramesFillingTheDataAreAnAudioStream) {
  std::vector<uint8_t> bytes = Frames({0xFF, 0xFD, 0xA4, 0x00}, 576, 30);
  const uint8_t pes[] = {0x00, 0x00, 0x01, 0xEF, 0x7B, 0xDE, 0xF0, 0x00};
  for (size_t frame = 0; frame < 30; ++frame) {
    std::copy(pes, pes + 8, bytes.begin() + 576 * frame + 100);
    bytes[576 * frame + 120] = bytes[576 * frame + 308] = 0x47;
  }
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  uint32_t type = 0;
  ASSERT_EQ(manager->Detect(bytes.data(), 16384, &type, 0, static_cast<int64_t>(bytes.size()) - 1),
            kParseOk);
  EXPECT_EQ(type, ParserManager::kMpegAudio);
  // Cut inside a frame: the frames from the first whole one on fill the rest.
  ASSERT_EQ(manager->Detect(bytes.data() + 700, 16384, &type, 0, 16383), kParseOk);
  EXPECT_EQ(type, ParserManager::kMpegAudio);
  const Survey survey = SurveyStream(*manager, bytes);
  ASSERT_EQ(survey.error, kParseOk);
  EXPECT_EQ(survey.unitCount, 30);
  EXPECT_EQ(survey.listing.units.size(), 30u);
}

// AC-3 headers with the reserved sampling rate code open no frame: nothing is timed or
// delivered, and the parse goes on. With an undefined size code, frames cannot be
// counted by their size after a jump; the measuring jump of so short a stream goes
// back to its first byte, where they are counted one by one.
TEST(CraftedRates, AReservedRateOpensNoFrameAndFramesOfUndefinedSizeAreCounted) {
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  const Survey reserved =
      SurveyStream(*manager, Frames({0x0B, 0x77, 0, 0, 0xC8, 0x40, 0x43, 0xE0}, 256, 4));
  EXPECT_EQ(reserved.error, kParseOk);
  EXPECT_EQ(reserved.unitCount, -1);
  EXPECT_TRUE(reserved.listing.units.empty());
  manager = MakeRef<ParserManager>();
  const Survey survey =
      SurveyStream(*manager, Frames({0x0B, 0x77, 0, 0, 0x28, 0x40, 0x43, 0xE0}, 256, 4));
  EXPECT_EQ(survey.error, kParseOk);
  EXPECT_EQ(survey.unitCount, 4);
  EXPECT_EQ(survey.listing.units.size(), 4u);
}

// Free-format MPEG audio, and a reserved sampling frequency, announce no frame length:
// no frame is ever confirmed, so nothing is timed or delivered.
TEST(CraftedRates, MpegHeadersWithoutAFrameLengthOpenNoFrame) {
  const std::vector<uint8_t> inputs[] = {
      Frames({0xFF, 0xFD, 0x04, 0x00}, 576, 4),
      Frames({0xFF, 0xFD, 0xAC, 0x00}, 576, 4),
  };
  for (const auto& bytes : inputs) {
    Ref<ParserManager> manager = MakeRef<ParserManager>();
    const Survey survey = SurveyStream(*manager, bytes);
    EXPECT_EQ(survey.error, kParseOk);
    EXPECT_EQ(survey.unitCount, -1);
    EXPECT_TRUE(survey.listing.units.empty());
    EXPECT_TRUE(survey.listing.blocks.empty());
  }
}

// A stream of one picture: first and last time are one, and a seek still lands.
TEST(CraftedRates, SeekInAStreamOfOneUnit) {
  BitWriter bits;
  bits.Bytes({0, 0, 1, 0xB3}).Put(176, 12).Put(144, 12).Put(1, 4).Put(3, 4).Put(1000, 18);
  bits.Put(1, 1).Put(20, 10).Put(0, 3).Bytes({0, 0, 1, 0xB8, 0, 8, 0, 0x40});
  bits.Bytes({0, 0, 1, 0}).Put(0, 10).Put(1, 3).Put(0xFFFF, 16);
  bits.Put(0, 3).Bytes({0, 0, 1, 1, 0x12, 0x34, 0, 0, 1, 0xB7});
  const std::vector<uint8_t> bytes = bits.Take();
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  const Survey survey = SurveyStream(*manager, bytes);
  ASSERT_EQ(survey.error, kParseOk);
  EXPECT_EQ(survey.unitCount, 1);
  StreamDispatcher& dispatcher = *manager->GetStreamDispatcher();
  ASSERT_EQ(dispatcher.SeekToTime(90000), kParseOk);
  std::vector<SeenUnit> after;
  ASSERT_EQ(Drive(*manager, bytes, &after, [&] { return dispatcher.IsSeekComplete(); }), kParseOk);
  int64_t found = -1;
  EXPECT_EQ(dispatcher.GetFoundTime(), 0);
  EXPECT_EQ(dispatcher.GetFoundPosition(&found), kParseFailed);  // landed and cleared
}

// The first guess of a seek is worked out in floating point: a range of 2^50 bytes.
TEST(CraftedRates, SeekGuessInAHugeRange) {
  const auto bytes = Frames({0xFF, 0xFD, 0xA4, 0x00}, 576, 30);
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  ASSERT_EQ(SurveyStream(*manager, bytes).error, kParseOk);
  StreamDispatcher& dispatcher = *manager->GetStreamDispatcher();
  int64_t last = 0;
  ASSERT_EQ(dispatcher.GetLastTime(&last), kParseOk);
  EXPECT_EQ(last, 29 * 2160);
  const int64_t end = int64_t{1} << 50;
  ASSERT_EQ(dispatcher.SetRange(0, end), kParseOk);
  ASSERT_EQ(dispatcher.SeekToTime(last), kParseOk);
  int64_t guess = -1;
  ASSERT_EQ(dispatcher.TakePendingPosition(&guess), kParseOk);
  EXPECT_NEAR(static_cast<double>(guess) / end, 19.0 / 29.0, 1e-6);
}

}  // namespace
}  // namespace kalem::test
