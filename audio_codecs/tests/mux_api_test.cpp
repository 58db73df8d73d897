// Entry points of the stream multiplexer: creation, stream set-up, states and
// the error codes they record.
#include <gtest/gtest.h>

#include <vector>

#include "audio_codecs/mux/mux_codes.h"
#include "audio_codecs/mux/stream_multiplexer.h"
#include "audio_codecs/stream_multiplexer_api.h"
#include "mux_test_helpers.h"

namespace {

using muxtest::AudioRecord;
using muxtest::VideoRecord;

// Drives the multiplexer's entry points through creation, stream set-up, start and end, and checks
// return values, derived settings and the exact list of recorded codes. The tests share this
// holder, which creates a multiplexer and destroys it at scope exit, even when an ASSERT_ leaves a
// test early. Streams are added before the start, and data is put and fetched after it. An error
// recorded along the way can make later steps fail and stays in the list, so scenarios that need a
// clean list build a holder of their own.
struct MuxHolder {
  explicit MuxHolder(int32_t kind, int32_t video = 1, int32_t audio = 1)
      : mux(MUX_Create(video, audio, 0, 0, kind)) {}
  ~MuxHolder() { MUX_Destroy(mux); }
  // Dereferences the handle, so the holder must be built with a kind and counts that MUX_Create
  // accepts; a refused creation would leave null here.
  const std::vector<uint32_t>& Codes() const { return mux->Errors().Codes(); }
  MuxHandle mux;
};

TEST(MuxCreate, RefusesUnknownKindsAndBadCounts) {
  struct Case {
    int32_t video, audio, third, fourth, kind;
    bool created;
  };
  // At most one video and one audio stream, and at least one of the two: 0 + 1 is created, while 0
  // + 0, 2 + 1, 1 + 2 and -1 + 1 are refused. A 1 in either the third or the fourth argument is
  // refused too.
  const Case cases[] = {
      {1, 1, 0, 0, 1, true},    {1, 1, 0, 0, 16, true},    {0, 1, 0, 0, 16, true},
      {1, 1, 0, 0, 512, false}, {1, 1, 0, 0, 4096, false}, {1, 1, 0, 0, 3, false},
      {0, 0, 0, 0, 1, false},   {2, 1, 0, 0, 1, false},    {1, 2, 0, 0, 16, false},
      {1, 1, 1, 0, 1, false},   {1, 1, 0, 1, 1, false},    {-1, 1, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    MuxHandle mux = MUX_Create(c.video, c.audio, c.third, c.fourth, c.kind);
    EXPECT_EQ(mux != nullptr, c.created) << c.video << " " << c.audio << " kind " << c.kind;
    // Runs for the refused rows as well, where the handle passed on is null.
    MUX_Destroy(mux);
  }
}

TEST(MuxAddStream, RecordsTheFirstFailingCheck) {
  struct Case {
    int32_t kind;
    bool video;
    MuxVideoStreamInfo v;
    MuxAudioStreamInfo a;
    uint32_t code;
  };
  // The bit rates allowed depend on the channel count: for kind 1024, 224000 bit/s is refused with
  // one channel and 32000 bit/s with two.
  const Case cases[] = {
      {1, true, VideoRecord(2), {}, mux::kVideoKindNotAllowed},
      {1, true, VideoRecord(1, 4), {}, mux::kVideoFormRefused},
      {16, true, VideoRecord(8), {}, mux::kVideoKindNotAllowed},
      {1, false, {}, AudioRecord(512), mux::kAudioKindNotAllowed},
      {1, false, {}, AudioRecord(32, 22050), mux::kAudioSampleRateNotAllowed},
      {1, false, {}, AudioRecord(32, 48000, 3), mux::kAudioChannelsNotAllowed},
      {1, false, {}, AudioRecord(32, 48000, 2, 192000, 8), mux::kAudioFormRefused},
      {16, false, {}, AudioRecord(64), mux::kAudioKindNotAllowed},
      {16, false, {}, AudioRecord(32, 48000, 6), mux::kAudioChannelsNotAllowed},
      {16, false, {}, AudioRecord(32, 11025), mux::kAudioSampleRateNotAllowed},
      {1024, true, VideoRecord(1), {}, mux::kVideoKindNotAllowed},
      {1024, true, {25.0f, 2788801, 2, 1}, {}, mux::kVideoRateTooHigh},
      {1024, false, {}, AudioRecord(16, 44100), mux::kAudioKindNotAllowed},
      {1024, false, {}, AudioRecord(32, 48000), mux::kAudioSampleRateNotAllowed},
      {1024, false, {}, AudioRecord(32, 44100, 2, 448000), mux::kAudioRateNotAllowed},
      {1024, false, {}, AudioRecord(32, 44100, 1, 224000), mux::kAudioRateNotAllowed},
      {1024, false, {}, AudioRecord(32, 44100, 2, 32000), mux::kAudioRateNotAllowed},
      {256, true, VideoRecord(2), {}, mux::kVideoKindNotAllowed},
      {256, false, {}, AudioRecord(32, 44100, 2, 192000), mux::kAudioRateNotAllowed},
      {256, false, {}, AudioRecord(32, 48000, 2, 224000), mux::kAudioSampleRateNotAllowed},
      {256, false, {}, AudioRecord(16, 44100, 2, 224000), mux::kAudioKindNotAllowed},
  };
  for (const Case& c : cases) {
    // A new multiplexer for each row, since codes accumulate and an earlier row's code would break
    // the comparison of the whole list.
    MuxHolder h(c.kind);
    const int32_t index =
        c.video ? MUX_AddVideoStream(h.mux, &c.v, 0) : MUX_AddAudioStream(h.mux, &c.a, 0);
    EXPECT_EQ(index, -1);
    // Compares the complete list, so a row also fails if a second check adds its code after the
    // first one.
    EXPECT_EQ(h.Codes(), std::vector<uint32_t>{c.code}) << std::hex << c.code;
  }
}

// The returned index is the slot of the stream's type, not the order of the calls: audio is added
// first and still gets 1, video then gets 0. The null record takes no slot and does not block the
// adds that follow it.
TEST(MuxAddStream, SlotsIndexesAndSetUpState) {
  MuxHolder h(kMuxKindProgram);
  const MuxVideoStreamInfo v = VideoRecord(2);
  const MuxAudioStreamInfo a = AudioRecord(512, 22050, 2, 64000);  // allowed in a program stream
  EXPECT_EQ(MUX_AddVideoStream(h.mux, nullptr, 0), -1);
  EXPECT_EQ(MUX_AddAudioStream(h.mux, &a, 0), 1);
  EXPECT_EQ(MUX_AddVideoStream(h.mux, &v, 0), 0);
  EXPECT_EQ(MUX_AddVideoStream(h.mux, &v, 0), -1);
  EXPECT_EQ(h.Codes(), (std::vector<uint32_t>{mux::kNoRecord, mux::kNoFreeSlot}));
}

TEST(MuxAddStream, RefusesFrameRatesThatCannotTimePictures) {
  // Picture times are spaced by the inverse of the frame rate (25 gives 90000 / 25 = 3600 ticks),
  // so zero and negative rates have no usable spacing. The code expected is the one for an unknown
  // stream kind.
  for (float rate : {0.0f, -25.0f}) {
    MuxHolder h(kMuxKindSystem);
    MuxVideoStreamInfo v = VideoRecord();
    v.frameRate = rate;
    EXPECT_EQ(MUX_AddVideoStream(h.mux, &v, 0), -1);
    EXPECT_EQ(h.Codes(), std::vector<uint32_t>{mux::kStreamKindUnknown});
  }
}

TEST(MuxStart, FailuresLeaveTheSetUpState) {
  {
    MuxHolder h(kMuxKindSystem);
    const MuxVideoStreamInfo v = VideoRecord();
    MUX_AddVideoStream(h.mux, &v, 0);
    // A constant rate needs a value; 0 is accepted only with the constant flag off, where the rate
    // is derived from the streams as in DerivesSettings.
    EXPECT_EQ(MUX_Start(h.mux, 0, 0, 0, true, true), -1);
    EXPECT_EQ(h.mux->State(), mux::MuxState::kSetUp);
    EXPECT_EQ(h.Codes(), std::vector<uint32_t>{mux::kConstantRateZero});
  }
  {
    // No video slot at all, so the audio stream is the first one, which the start refuses.
    MuxHolder h(kMuxKindProgram, 0, 1);
    const MuxAudioStreamInfo a = AudioRecord();
    MUX_AddAudioStream(h.mux, &a, 0);
    EXPECT_EQ(MUX_Start(h.mux, 0, 0, 0, false, true), -1);
    EXPECT_EQ(h.Codes(), std::vector<uint32_t>{mux::kFirstSlotNotVideo});
  }
  {
    MuxHolder h(kMuxKindSystem);
    EXPECT_EQ(MUX_StartVcd(h.mux, 0, true), -1);
    EXPECT_EQ(MUX_RejectStart(h.mux), -1);
    // Both calls record the same code and both entries stay in the list: repeats are not merged,
    // and the first error does not keep the second from being recorded.
    EXPECT_EQ(h.Codes(),
              (std::vector<uint32_t>{mux::kStartEntryNotValid, mux::kStartEntryNotValid}));
  }
}

// A refused stream must not leave a multiplexer that reports success while
// producing nothing.
TEST(MuxStart, FailsAfterARefusedStream) {
  MuxHolder h(kMuxKindSystem);
  const MuxVideoStreamInfo v = VideoRecord();
  const MuxAudioStreamInfo a = AudioRecord(32, 22050);
  EXPECT_EQ(MUX_AddVideoStream(h.mux, &v, 0), 0);
  EXPECT_EQ(MUX_AddAudioStream(h.mux, &a, 0), -1);
  EXPECT_EQ(MUX_Start(h.mux, 0, 0, 0, false, true), -1);
  EXPECT_EQ(h.mux->State(), mux::MuxState::kSetUp);
  // The failed start adds no code of its own; the only trace is the code of the refused audio
  // stream.
  EXPECT_EQ(h.Codes(), std::vector<uint32_t>{mux::kAudioSampleRateNotAllowed});
}

TEST(MuxStart, DerivesSettings) {
  MuxHolder h(kMuxKindSystem);
  const MuxVideoStreamInfo v = VideoRecord();  // 1,000,000 bit/s
  const MuxAudioStreamInfo a = AudioRecord();  // 192,000 bit/s
  MUX_AddVideoStream(h.mux, &v, 0);
  MUX_AddAudioStream(h.mux, &a, 0);
  // Returns the number of streams. The requested slot size of 100 becomes 2048 and the 0 packets
  // per pack become 4, as checked below.
  EXPECT_EQ(MUX_Start(h.mux, 100, 0, 0, false, true), 2);
  const mux::MuxSettings& s = h.mux->Settings();
  // The streams sum to 1,192,000 bit/s; a fortieth more (29,800) makes 1,221,800, and rounding
  // down to a multiple of 400 gives 1,221,600.
  EXPECT_EQ(s.currentRate, 1221600u);
  EXPECT_EQ(s.maxRate, 1221600u);
  EXPECT_EQ(s.slotSize, 2048);
  EXPECT_EQ(s.packetsPerPack, 4);
  EXPECT_EQ(s.system.rateBound, 1221600u / 400);
  // Set-up ends with a successful start, so this add is refused because of the state, before the
  // occupied slot matters.
  EXPECT_EQ(MUX_AddVideoStream(h.mux, &v, 0), -1);
  EXPECT_EQ(h.Codes(), std::vector<uint32_t>{mux::kNotInSetUp});
}

TEST(MuxStart, ConstantRateIsRoundedToMultiplesOf400) {
  MuxHolder h(kMuxKindProgram);
  const MuxVideoStreamInfo v = VideoRecord(2);
  MUX_AddVideoStream(h.mux, &v, 0);
  // 1500399 / 400 is 3750.99..., cut to 3750, and 3750 * 400 = 1500000. The slot size of 2324 is
  // kept as given, unlike the 100 in DerivesSettings.
  EXPECT_EQ(MUX_Start(h.mux, 2324, 1, 1500399, true, true), 1);
  EXPECT_EQ(h.mux->Settings().currentRate, 1500000u);
  EXPECT_EQ(h.mux->Settings().slotSize, 2324);
}

TEST(MuxStart, SvcdSetsItsOwnSectorsAndRate) {
  MuxHolder h(kMuxKindSvcd);
  const MuxVideoStreamInfo v = {25.0f, 2788800, 2, 1};
  const MuxAudioStreamInfo a = AudioRecord(32, 44100, 1, 32000);
  EXPECT_EQ(MUX_AddVideoStream(h.mux, &v, 0), 0);
  EXPECT_EQ(MUX_AddAudioStream(h.mux, &a, 0), 1);
  // Slot size, packets per pack, rate and the constant flag are all given values that this kind
  // overrides, so the checks below would catch any that leaked through.
  EXPECT_EQ(MUX_Start(h.mux, 2048, 4, 5000000, true, true), 2);
  const mux::MuxSettings& s = h.mux->Settings();
  EXPECT_FALSE(s.constantRate);
  EXPECT_EQ(s.slotSize, 2324);
  EXPECT_EQ(s.packetsPerPack, 1);
  EXPECT_EQ(s.maxRate, 2788800u);
  EXPECT_EQ(s.currentRate, 2788800u);
  // 2301 is what a 14-byte pack header and a 9-byte PES header leave of a 2324-byte sector.
  EXPECT_EQ(s.readyThreshold, 2301);
  // The bound is held in units of 400 bit/s: 2788800 / 400 = 6972.
  EXPECT_EQ(s.system.rateBound, 6972u);
  EXPECT_TRUE(s.system.videoLock);
  EXPECT_EQ(s.system.streams[0].bufferSize, 235520);
}

// With 1,000,000 + 192,000 bit/s of streams the lowest rate is their sum and
// a fortieth, in steps of 400; the highest is the kind's. Kinds with a rate of
// their own report it and ignore the one given.
TEST(MuxStart, RefusesRatesOutsideTheKindsRange) {
  struct Case {
    int32_t kind, videoKind;
    uint32_t rate;
    bool constant;
    uint32_t lowest, highest;
    bool started;
  };
  // The lowest rate is rounded up: 1,192,000 + 29,800 = 1,221,800 becomes 1,222,000, one step
  // above the rate DerivesSettings gets by rounding down. A given rate is rounded down before the
  // comparison, so 1677721599 becomes 1677721200 and still passes. That maximum is 4194303 * 400,
  // the largest value a 22-bit rate field can hold.
  const Case cases[] = {
      {kMuxKindSystem, 1, 1222000, true, 1222000, 1677721200, true},
      {kMuxKindSystem, 1, 1221999, true, 1222000, 1677721200, false},  // rounds down to 1221600
      {kMuxKindSystem, 1, 1677721599, true, 1222000, 1677721200, true},
      {kMuxKindSystem, 1, 4294967295u, true, 1222000, 1677721200, false},
      {kMuxKindProgram, 2, 1000000, false, 1222000, 1677721200,
       false},  // a variable rate's cap too
      {kMuxKindDvd, 2, 10080000, true, 1222000, 10080000, true},
      {kMuxKindDvd, 2, 10080400, true, 1222000, 10080000, false},
      {kMuxKindSvcd, 2, 9000000, true, 2788800, 2788800, true},
  };
  for (const Case& c : cases) {
    MuxHolder h(c.kind);
    const MuxVideoStreamInfo v = VideoRecord(c.videoKind);
    // The SVCD row needs 44100 Hz audio; with 48000 the add could fail and hide the rate check
    // under another code.
    const MuxAudioStreamInfo a = AudioRecord(32, c.kind == kMuxKindSvcd ? 44100 : 48000);
    MUX_AddVideoStream(h.mux, &v, 0);
    MUX_AddAudioStream(h.mux, &a, 0);
    uint32_t lowest = 0, highest = 0;
    // Asked before the start, while the streams are already known, because the range depends on
    // their bit rates.
    ASSERT_TRUE(MUX_GetRateRange(h.mux, &lowest, &highest));
    EXPECT_EQ(lowest, c.lowest) << c.kind << " " << c.rate;
    EXPECT_EQ(highest, c.highest) << c.kind << " " << c.rate;
    EXPECT_EQ(MUX_Start(h.mux, 0, 0, c.rate, c.constant, true) == 2, c.started)
        << c.kind << " " << c.rate;
    // A last error of 0 means that nothing was recorded, so the accepted rows also prove that both
    // adds went through.
    EXPECT_EQ(MUX_GetLastError(h.mux), c.started ? 0u : mux::kMuxRateOutOfRange)
        << c.kind << " " << c.rate;
  }
}

TEST(MuxStart, VcdTakesItsRateFromTheVideoAndItsOwnStartEntry) {
  MuxHolder h(kMuxKindVcd, 1, 0);  // always one video and one audio slot
  const MuxVideoStreamInfo v = {25.0f, 1150000, 1, 1};
  const MuxAudioStreamInfo a = AudioRecord(32, 44100, 1, 112000);
  EXPECT_EQ(MUX_AddVideoStream(h.mux, &v, 0), 0);
  EXPECT_EQ(MUX_AddAudioStream(h.mux, &a, 0), 1);
  EXPECT_EQ(MUX_StartVcd(h.mux, 1, true), 2);
  const mux::MuxSettings& s = h.mux->Settings();
  EXPECT_TRUE(s.constantRate);
  // The rate is not the sum of the streams (1,262,000) but that of 75 raw CD sectors a second: 75
  // * 2352 * 8 = 1411200.
  EXPECT_EQ(s.currentRate, 1411200u);
  EXPECT_EQ(s.slotSize, 2324);
  EXPECT_EQ(s.packetsPerPack, 1);
  EXPECT_EQ(s.readyThreshold, 2302);
  EXPECT_TRUE(h.Codes().empty());
}

TEST(MuxStates, CallsOutsideTheirStatesFailAndErrorsStick) {
  MuxHolder h(kMuxKindSystem);
  const MuxVideoStreamInfo v = VideoRecord();
  const MuxAudioStreamInfo a = AudioRecord();
  MUX_AddVideoStream(h.mux, &v, 0);
  MUX_AddAudioStream(h.mux, &a, 0);
  const uint8_t byte = 0;
  const uint8_t* data = nullptr;
  int32_t length = 0;
  EXPECT_FALSE(MUX_PutData(h.mux, 0, &byte, 1));
  EXPECT_FALSE(MUX_GetData(h.mux, &data, &length));
  // Returns 0 here although it records an error, so the size alone cannot tell a wrong state from
  // an empty output; with a null handle it returns -1.
  EXPECT_EQ(MUX_GetOutputSize(h.mux), 0);
  EXPECT_FALSE(MUX_EndAll(h.mux));
  // One entry for each of the four calls above: in the set-up state an earlier error does not
  // silence the later ones.
  EXPECT_EQ(h.Codes(), std::vector<uint32_t>(4, mux::kWrongState));
  // The set-up error above sticks: the start fails, as would every later step.
  EXPECT_EQ(MUX_Start(h.mux, 0, 0, 0, false, true), -1);
  EXPECT_EQ(MUX_GetOutputSize(nullptr), -1);
  EXPECT_FALSE(MUX_PutData(nullptr, 0, &byte, 1));
}

TEST(MuxStates, ErrorsAfterStartStopEveryLaterStep) {
  MuxHolder h(kMuxKindSystem);
  const MuxVideoStreamInfo v = VideoRecord();
  MUX_AddVideoStream(h.mux, &v, 0);
  // The audio slot stays empty and the start still succeeds with one stream, which leaves index 1
  // without a stream for the next call.
  ASSERT_EQ(MUX_Start(h.mux, 0, 0, 0, false, true), 1);
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(1, 12, 3000, true);
  EXPECT_FALSE(MUX_PutData(h.mux, 1, video.data(), 100));  // no such stream
  EXPECT_FALSE(MUX_PutData(h.mux, 0, video.data(), 100));
  EXPECT_FALSE(MUX_EndAll(h.mux));
  // Once started, the first error blocks the later calls silently: the put into the valid stream 0
  // and the end both fail without adding a code.
  EXPECT_EQ(h.Codes(), std::vector<uint32_t>{mux::kNoSuchStream});
}

TEST(MuxStates, InputThatDoesNotFitIsAnError) {
  MuxHolder h(kMuxKindSystem);
  const MuxVideoStreamInfo v = VideoRecord();
  // The last argument sets the input buffer's size in bytes; the free space reported below is
  // exactly this 4096.
  MUX_AddVideoStream(h.mux, &v, 4096);
  ASSERT_EQ(MUX_Start(h.mux, 0, 0, 0, false, true), 1);
  const std::vector<uint8_t> bytes(5000, 0x55);
  uint8_t* pointer = nullptr;
  int32_t size = 5000;
  // The size goes in as the space wanted and comes back as the space offered. 5000 exceeds 4096,
  // so pointer and size are cleared, and the code recorded is a warning that does not stop the
  // calls after it.
  EXPECT_FALSE(MUX_GetFreeSpace(h.mux, 0, &pointer, &size));
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(size, 0);
  // Asking for 0 bytes accepts whatever is free, so the whole empty buffer is offered.
  size = 0;
  EXPECT_TRUE(MUX_GetFreeSpace(h.mux, 0, &pointer, &size));
  EXPECT_EQ(size, 4096);
  EXPECT_FALSE(MUX_PutData(h.mux, 0, bytes.data(), 5000));
  EXPECT_EQ(h.Codes(), (std::vector<uint32_t>{mux::kWarnFreeSpaceTooSmall, mux::kInputDoesNotFit}));
}

TEST(MuxStates, InputFormWithBothBitsFailsWithoutACode) {
  MuxHolder h(kMuxKindSystem);
  // Form 3 sets the bits of forms 1 and 2 together. Adding and starting accept it and only the put
  // fails, with an empty code list, so callers must check the return value.
  const MuxVideoStreamInfo v = VideoRecord(1, 3);
  EXPECT_EQ(MUX_AddVideoStream(h.mux, &v, 0), 0);
  ASSERT_EQ(MUX_Start(h.mux, 0, 0, 0, false, true), 1);
  const uint8_t byte = 0;
  EXPECT_FALSE(MUX_PutData(h.mux, 0, &byte, 1));
  EXPECT_TRUE(h.Codes().empty());
}

TEST(MuxStates, FinishedMultiplexerHandsOutTheRestOnlyByReadOutput) {
  MuxHolder h(kMuxKindSystem);
  const MuxVideoStreamInfo v = VideoRecord();
  const MuxAudioStreamInfo a = AudioRecord();
  MUX_AddVideoStream(h.mux, &v, 0);
  MUX_AddAudioStream(h.mux, &a, 0);
  ASSERT_EQ(MUX_Start(h.mux, 0, 0, 0, false, true), 2);
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(1, 12, 3000, true);
  const std::vector<uint8_t> audio = muxtest::SyntheticAudio(25);
  ASSERT_TRUE(MUX_PutData(h.mux, 0, video.data(), static_cast<int32_t>(video.size())));
  ASSERT_TRUE(MUX_PutData(h.mux, 1, audio.data(), static_cast<int32_t>(audio.size())));
  EXPECT_TRUE(MUX_EndStream(h.mux, 0));
  // Ending a stream that has already ended succeeds and changes nothing the caller must handle.
  EXPECT_TRUE(MUX_EndStream(h.mux, 0));
  EXPECT_TRUE(MUX_EndAll(h.mux));
  EXPECT_EQ(h.mux->State(), mux::MuxState::kFinished);
  const uint8_t* data = nullptr;
  int32_t length = 0;
  const int32_t size = MUX_GetOutputSize(h.mux);
  // Nothing was fetched before, so the whole multiplex is waiting, larger than the two inputs by
  // its headers and padding.
  EXPECT_GT(size, static_cast<int32_t>(video.size() + audio.size()));
  EXPECT_FALSE(MUX_GetData(h.mux, &data, &length));
  EXPECT_EQ(length, 0);
  // Asking for one byte too many fails, clears the pointer and consumes nothing: the next read
  // still gets all `size` bytes.
  EXPECT_FALSE(MUX_ReadOutput(h.mux, &data, size + 1));
  EXPECT_EQ(data, nullptr);
  ASSERT_TRUE(MUX_ReadOutput(h.mux, &data, size));
  // 00 00 01 B9 is the MPEG program end code, which must be the last thing written.
  const std::vector<uint8_t> tail(data + size - 4, data + size);
  EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 1, 0xB9}));
  EXPECT_EQ(MUX_GetOutputSize(h.mux), 0);
}

}  // namespace
