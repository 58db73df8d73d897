#include "board_control/audio_capture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "board_control/stream_formats.h"
#include "board_control/tests/device_control_fixture.h"
#include "board_control/video_delivery.h"
#include "com/activation.h"
#include "framework/class_ids.h"
#include "framework/stream_packet.h"
#include "win32/debug.h"
#include "win32/sync.h"

namespace {

using boardctl::AudioChannel;
using boardctl::AudioGains;
using boardctl::FrameRate;

constexpr FrameRate kPal{25, 1};
constexpr FrameRate kNtsc{30000, 1001};
constexpr AudioGains kUnity{32768, 32768};
constexpr uint32_t kRingBytes = 0x80000;

// A DMA word carrying the 16-bit sample in bits 13 to 28.
uint32_t Word(int16_t sample) { return (uint32_t(uint16_t(sample)) << 13) & 0x1FFFE000u; }

// An audio ring below 4 GB, where descriptors can address it, and the packet pool of the
// host; the device control stands in as the owner that receives reports.
class AudioChannelTest : public kr4test::DeviceControlTest {
 protected:
  void SetUp() override {
    RegisterLibrary();
    ring_ = static_cast<uint32_t*>(mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(ring_, MAP_FAILED);
    ASSERT_EQ(CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IStreamPacketAllocator, reinterpret_cast<void**>(&pool_)),
              S_OK);
    ASSERT_EQ(pool_->Activate(320, 8192), S_OK);
  }
  void TearDown() override {
    channel_.ReleaseQueued();
    if (pool_) {
      pool_->Inactivate();
      pool_->Release();
    }
    munmap(ring_, kRingBytes);
  }

  // A descriptor of channel 0 reporting frames stereo frames from ring frame first.
  BufferDescriptor Descriptor(uint32_t first, uint32_t frames, uint32_t frameNumber) {
    BufferDescriptor d{};
    d.userAddress = uint32_t(reinterpret_cast<uintptr_t>(ring_));
    d.capacity = kRingBytes;
    d.dataAddress = d.userAddress + 8 * first;
    d.dataLength = 8 * frames;
    d.frameNumber = frameNumber;
    return d;
  }
  // Writes a stereo frame of the ring.
  void Put(uint32_t frame, int16_t left, int16_t right) {
    ring_[2 * frame] = Word(left);
    ring_[2 * frame + 1] = Word(right);
  }
  void Fill(const BufferDescriptor& d, FrameRate rate = kPal, AudioGains gains = kUnity) {
    channel_.Fill(d, pool_, rate, gains, *control_);
  }
  // Feeds consecutive descriptors of the given lengths, one per video frame from frame 1.
  void Feed(const std::vector<uint32_t>& lengths) {
    uint32_t first = 0, frame = 1;
    for (uint32_t length : lengths) {
      Fill(Descriptor(first, length, frame++));
      first += length;
    }
  }
  // The samples of every queued packet, in order, with their media times.
  std::vector<int16_t> Drain(std::vector<std::pair<LONGLONG, LONGLONG>>* times = nullptr) {
    std::vector<int16_t> samples;
    while (IStreamPacket* packet = channel_.Pop(1 << 30, kPal)) {
      BYTE* data = nullptr;
      LONG length = 0;
      LONGLONG start = 0, stop = 0;
      packet->get_Pointer(&data);
      packet->get_ActualDataLength(&length);
      packet->get_MediaTime(&start, &stop);
      if (times) times->emplace_back(start, stop);
      const auto* s = reinterpret_cast<const int16_t*>(data);
      samples.insert(samples.end(), s, s + length / 2);
      packet->Release();
    }
    return samples;
  }

  uint32_t* ring_ = nullptr;
  IStreamPacketAllocator* pool_ = nullptr;
  AudioChannel channel_;
};

struct SampleCase {
  const char* name;
  uint32_t word;
  int32_t gain;
  int16_t expected;
};

TEST_F(AudioChannelTest, SamplesAreBits13To28ScaledByTheLevelAndClamped) {
  const SampleCase cases[] = {
      {"bit17_at_0dB", 1u << 17, 32768, 16},
      {"bits13to28_at_0dB", 0x1FFFE000u, 32768, -1},
      {"bits29to31_ignored", 0xE0000000u | Word(1000), 32768, 1000},
      {"positive_peak_above_0dB_clamps", Word(32767), 1 << 20, 32767},
      {"negative_peak_above_0dB_clamps", Word(-32768), 1 << 20, -32768},
      {"minus6dB_truncates_toward_zero", Word(-3), 16422, -1},
  };
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    ring_[2 * i] = cases[i].word;
    ring_[2 * i + 1] = cases[i].word;
  }
  for (const SampleCase& c : cases) {
    channel_.ReleaseQueued();
    channel_.Reset();
    channel_.ZeroPosition();
    const uint32_t index = uint32_t(&c - cases);
    Fill(Descriptor(index, 1, 1), kPal, AudioGains{c.gain, 32768});
    const std::vector<int16_t> samples = Drain();
    ASSERT_EQ(samples.size(), 2u) << c.name;
    EXPECT_EQ(samples[0], c.expected) << c.name;
  }
}

// A descriptor 4001 stereo frames short of the video reads that many beyond what it
// reports; those frames are silence, not whatever the ring held from before.
TEST_F(AudioChannelTest, ShortfallBeyondTheDriftLimitIsFilledWithSilence) {
  for (uint32_t f = 0; f < 12000; ++f) Put(f, 1111, -1111);  // stale contents
  for (uint32_t f = 3840; f < 3840 + 1759; ++f) Put(f, 500, -500);
  Feed({1920, 1920});
  Drain();
  Kr4DebugCapture debug;
  Fill(Descriptor(3840, 1759, 5));  // 5 x 1920 = 9600 expected
  EXPECT_EQ(channel_.Position(), 9600);
  EXPECT_NE(debug.Text().find("+++ [0] UsedTotal 1759  Drift 4001 Compensated 5760\n"),
            std::string::npos)
      << debug.Text();
  const std::vector<int16_t> samples = Drain();
  ASSERT_EQ(samples.size(), 2u * 5760);
  for (size_t i = 0; i < samples.size(); ++i) {
    const bool reported = i < 2 * 1759;
    ASSERT_EQ(samples[i], reported ? (i % 2 ? -500 : 500) : 0) << "sample " << i;
  }
}

// A capture thread late by several frames finds their sound in one descriptor, in one stretch
// or wrapped round the ring: every frame of it comes out in order, and nothing is corrected.
TEST_F(AudioChannelTest, SoundOfSeveralFramesInOneDescriptorIsKeptWhole) {
  constexpr uint32_t kRingFrames = kRingBytes / 8;
  for (uint32_t f = 0; f < kRingFrames; ++f) Put(f, int16_t(f % 30000), int16_t(-(f % 30000)));
  Fill(Descriptor(0, 1920, 1));
  Fill(Descriptor(1920, 5 * 1920, 6));
  for (uint32_t frame = 7; frame <= 33; ++frame) Fill(Descriptor((frame - 1) * 1920, 1920, frame));
  BufferDescriptor wrapped = Descriptor(33 * 1920, kRingFrames - 33 * 1920, 43);
  wrapped.wrapAddress = wrapped.userAddress;
  wrapped.indexOrWrapLength = 8 * (43 * 1920 - kRingFrames);
  Fill(wrapped);
  EXPECT_EQ(channel_.Position(), 43 * 1920);
  EXPECT_EQ(channel_.Corrections(), 0);
  EXPECT_EQ(channel_.CompensationDirection(), 0);
  const std::vector<int16_t> samples = Drain();
  ASSERT_EQ(samples.size(), 2u * 43 * 1920);
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    const int16_t expected = int16_t(i % kRingFrames % 30000);
    ASSERT_EQ(samples[2 * i], expected) << "stereo frame " << i;
    ASSERT_EQ(samples[2 * i + 1], -expected) << "stereo frame " << i;
  }
}

// Sound that comes while every packet of the pool waits (for its picture, or downstream) and
// sound lost before a shortfall beyond the drift limit, each after a second of sound (so the
// drift is evaluated): every period's sound still comes once, at its place, the lost part silent
// and counted; no period is taken twice, none shifted, and nothing is corrected.
TEST_F(AudioChannelTest, EveryPeriodsSoundComesOnceAtItsPlace) {
  constexpr uint32_t kFed = 24, kPeriods = kFed + 10;
  const auto left = [](uint32_t f) { return int16_t(f % 30000 + 1); };
  for (uint32_t f = 0; f < kPeriods * 1920; ++f) Put(f, left(f), int16_t(-left(f)));
  struct Case {
    const char* name;
    int freePackets;         // during the next descriptor, which holds six periods
    uint32_t dropped, kept;  // of the last, four periods on: written over, then kept
    uint32_t lost, silent;   // stereo frames
  };
  const Case cases[] = {
      {"every_packet_waiting", 3, 0, 4 * 1920, 3 * 1920, 3 * 1920},
      {"lost_then_short", 320, 1920, 1759, 1920, 1920 + 3 * 1920 - 1759},
  };
  for (const Case& c : cases) {
    channel_.Reset();
    channel_.ZeroPosition();
    Feed(std::vector<uint32_t>(kFed, 1920));
    std::vector<IStreamPacket*> held;
    for (IStreamPacket* p = nullptr; pool_->GetPacket(&p) == S_OK && p; p = nullptr)
      held.push_back(p);
    for (int i = 0; i < c.freePackets && !held.empty(); ++i, held.pop_back())
      held.back()->Release();
    Fill(Descriptor(kFed * 1920, 6 * 1920, kFed + 6));
    for (IStreamPacket* p : held) p->Release();
    BufferDescriptor d = Descriptor((kFed + 6) * 1920 + c.dropped, c.kept, kPeriods);
    d.dropped = c.dropped;
    Fill(d);
    EXPECT_EQ(channel_.Position(), kPeriods * 1920) << c.name;
    EXPECT_EQ(channel_.Lost(), c.lost) << c.name;
    EXPECT_EQ(channel_.Corrections(), 0) << c.name;
    EXPECT_EQ(channel_.CompensationDirection(), 0) << c.name;
    const std::vector<int16_t> samples = Drain();
    ASSERT_EQ(samples.size(), 2u * kPeriods * 1920) << c.name;
    uint32_t silent = 0;
    for (uint32_t f = 0; f < kPeriods * 1920; ++f) {
      if (samples[2 * f] == 0 && samples[2 * f + 1] == 0) {
        ++silent;
        continue;
      }
      ASSERT_EQ(samples[2 * f], left(f)) << c.name << " stereo frame " << f;
    }
    EXPECT_EQ(silent, c.silent) << c.name;
  }
}

struct LostSoundCase {
  const char* name;
  uint32_t frame;  // the board's frame counter when the host takes the descriptor
  uint32_t kept;   // stereo frames the driver hands, up to the frame boundary
};

// A host that fell behind by more than the ring lasts gets from the driver the sound it could
// still read and the count of stereo frames written over before it: these are silence at their
// place, so the sound after them lands at the sample the board wrote it.
TEST_F(AudioChannelTest, LostSoundIsSilenceAtItsPlace) {
  constexpr uint32_t kRingFrames = kRingBytes / 8;
  const LostSoundCase cases[] = {
      {"nothing_lost", 5, 3 * 1920},
      {"kept_in_one_stretch", 60, 49152},
      {"kept_round_the_ring_end", 69, 49152},
      {"all_written_over", 45, 0},
  };
  const auto left = [](uint32_t f) { return int16_t(f % 30000); };
  const auto right = [](uint32_t f) { return int16_t(f / 30000 + 1); };
  for (const LostSoundCase& c : cases) {
    channel_.Reset();
    channel_.ZeroPosition();
    for (uint32_t f = 0; f < 3840; ++f) Put(f, left(f), right(f));
    Feed({1920, 1920});
    const uint32_t written = c.frame * 1920, from = written - c.kept;
    for (uint32_t f = from; f < written; ++f) Put(f % kRingFrames, left(f), right(f));
    const uint32_t start = from % kRingFrames, first = std::min(c.kept, kRingFrames - start);
    BufferDescriptor d = Descriptor(start, first, c.frame);
    d.dropped = from - 3840;
    if (first < c.kept) {
      d.wrapAddress = d.userAddress;
      d.indexOrWrapLength = 8 * (c.kept - first);
    }
    Fill(d);
    EXPECT_EQ(channel_.Position(), written) << c.name;
    EXPECT_EQ(channel_.Corrections(), 0) << c.name;
    const std::vector<int16_t> samples = Drain();
    ASSERT_EQ(samples.size(), 2u * written) << c.name;
    for (uint32_t f = 0; f < written; ++f) {
      const bool kept = f < 3840 || f >= from;
      ASSERT_EQ(samples[2 * f], kept ? left(f) : 0) << c.name << " stereo frame " << f;
      ASSERT_EQ(samples[2 * f + 1], kept ? right(f) : 0) << c.name << " stereo frame " << f;
    }
  }
}

// A run that ended at period `end` owns the sound up to that period's end: what a descriptor
// taken later holds past it (its data's tail first, then what the board wrote over) is neither
// delivered nor counted lost. Here periods 3 to 8 were written over and 9 and 10 are kept.
TEST_F(AudioChannelTest, SoundPastTheRunsEndIsNeitherDeliveredNorCountedLost) {
  struct Case {
    const char* name;
    int64_t end;
    uint32_t periods, lost;  // delivered and lost, in periods of 1920 stereo frames
  };
  const Case cases[] = {
      {"open", -1, 10, 6},
      {"at_the_descriptors_end", 10, 10, 6},
      {"within_the_kept_sound", 9, 9, 6},
      {"at_the_kept_sounds_start", 8, 8, 6},
      {"within_the_lost_sound", 5, 5, 3},
      {"before_the_descriptor", 2, 2, 0},
  };
  for (const Case& c : cases) {
    channel_.Reset();
    channel_.ZeroPosition();
    Feed({1920, 1920});
    BufferDescriptor d = Descriptor(8 * 1920, 2 * 1920, 10);
    d.dropped = 6 * 1920;
    boardctl::TrimToRun(d, c.end, kPal);
    if (boardctl::CarriesSound(d)) Fill(d);
    EXPECT_EQ(channel_.Position(), c.periods * 1920) << c.name;
    EXPECT_EQ(channel_.Lost(), c.lost * 1920) << c.name;
    EXPECT_EQ(Drain().size(), 2u * c.periods * 1920) << c.name;
  }
}

struct AudioDriftCase {
  const char* name;
  int32_t shortfall;  // stereo frames missing from the 25th descriptor (negative: surplus)
  int32_t interval;
  int32_t direction;
};

// After a second of audio the correction interval spreads half the drift over the next
// second, never closer than 2400 frames. A surplus is evaluated at the 25th descriptor, a
// shortfall at the 26th, the first to pass 48000 frames.
TEST_F(AudioChannelTest, EvaluationSetsTheCorrectionInterval) {
  const AudioDriftCase cases[] = {
      {"shortfall_10_inserts_every_9982", 10, (2 + 49910) / 5, 1},
      {"surplus_10_drops_every_9602", -10, (2 + 48010) / 5, -1},
      {"shortfall_100_is_held_at_2400", 100, 2400, 1},
      {"shortfall_1_is_no_correction", 1, 0, 0},
  };
  for (const AudioDriftCase& c : cases) {
    channel_.Reset();
    channel_.ZeroPosition();
    std::vector<uint32_t> lengths(26, 1920);
    lengths[24] -= c.shortfall;
    Feed(lengths);
    Drain();
    EXPECT_EQ(channel_.CompensationInterval(), c.interval) << c.name;
    EXPECT_EQ(channel_.CompensationDirection(), c.direction) << c.name;
  }
}

// With a correction set, every interval-th frame is written twice (or taken back), the
// position counts it, and the samples around it stay in order.
TEST_F(AudioChannelTest, CorrectionsInsertAndDropSingleFrames) {
  for (const int32_t shortfall : {100, -100}) {
    channel_.Reset();
    channel_.ZeroPosition();
    for (uint32_t f = 0; f < 60000; ++f) Put(f, int16_t(f % 30000), int16_t(-(f % 30000)));
    std::vector<uint32_t> lengths(26, 1920);
    lengths[24] -= shortfall;
    Feed(lengths);
    Drain();
    const int64_t before = channel_.Position(), correctedBefore = channel_.Corrections();
    uint32_t first = 26 * 1920 - shortfall;
    for (uint32_t i = 0; i < 5; ++i) {
      Fill(Descriptor(first, 1920, 27 + i));
      first += 1920;
    }
    const int64_t corrections = channel_.Corrections() - correctedBefore;
    EXPECT_EQ(corrections, shortfall > 0 ? 4 : -4) << shortfall;  // 9600 frames at 1 per 2400
    EXPECT_EQ(channel_.Position() - before, 9600 + corrections) << shortfall;
    const std::vector<int16_t> samples = Drain();
    int repeats = 0, skips = 0;
    for (size_t i = 2; i < samples.size(); i += 2) {
      const int step = samples[i] - samples[i - 2];
      repeats += step == 0;
      skips += step == 2;
      ASSERT_TRUE(step >= 0 && step <= 2) << i;
    }
    EXPECT_EQ(repeats, shortfall > 0 ? 4 : 0);
    EXPECT_EQ(skips, shortfall > 0 ? 0 : 4);
  }
}

// Packets follow each other without gap and wait for the video: the one starting at 3840
// until frame counter 2.
TEST_F(AudioChannelTest, PacketsFollowTheVideoFrames) {
  Feed({1920, 1920, 1920});
  IStreamPacket* packet = nullptr;
  std::vector<LONGLONG> starts;
  while ((packet = channel_.Pop(1, kPal))) {
    LONGLONG start = 0, stop = 0;
    packet->get_MediaTime(&start, &stop);
    starts.push_back(start);
    LONGLONG time = 0, timeStop = 0;
    packet->get_Time(&time, &timeStop);
    EXPECT_EQ(time, start * 10000000 / 48000);
    LONG discontinuity = -1;
    packet->get_DiscontinuityFlag(&discontinuity);
    EXPECT_EQ(discontinuity, start == 0);
    packet->Release();
  }
  EXPECT_EQ(starts, (std::vector<LONGLONG>{0, 1920}));
  packet = channel_.Pop(2, kPal);
  ASSERT_NE(packet, nullptr);
  LONGLONG start = 0, stop = 0;
  packet->get_MediaTime(&start, &stop);
  EXPECT_EQ(start, 3840);
  EXPECT_EQ(stop, 5760);
  packet->Release();

  // Off the boundaries, packets are cut 32 frames past each, and hold at most 1920 frames.
  channel_.Reset();
  channel_.ZeroPosition();
  Fill(Descriptor(0, 1000, 1));
  Fill(Descriptor(1000, 4760, 3));
  std::vector<std::pair<LONGLONG, LONGLONG>> times;
  Drain(&times);
  EXPECT_EQ(times, (std::vector<std::pair<LONGLONG, LONGLONG>>{
                       {0, 1000}, {1000, 1952}, {1952, 3872}, {3872, 5760}}));
}

struct VideoTimeCase {
  const char* name;
  FrameRate rate;
  uint32_t frameNumber, dropped, height;
  LONGLONG start, stop, mediaStart, mediaStop;
  LONG discontinuity;
  uint32_t interlace;
};

TEST(VideoDelivery, PacketTimesFollowTheFrameIndexAndTheDrops) {
  const VideoTimeCase cases[] = {
      {"pal_first_frame", kPal, 1, 0, 576, 0, 400000, 0, 1, 1, 1},
      {"pal_frame_25", kPal, 25, 0, 576, 9600000, 10000000, 24, 25, 0, 1},
      {"ntsc_f30", kNtsc, 31, 0, 480, 10010000, 10343666, 30, 31, 0, 1},
      // The frames dropped came before the picture: its span ends with its own frame.
      {"pal_after_two_drops", kPal, 11, 2, 288, 3200000, 4400000, 8, 11, 0, 0},
  };
  for (const VideoTimeCase& c : cases) {
    BufferDescriptor d{};
    d.frameNumber = c.frameNumber;
    d.dataAddress = 0x12340000;
    d.dataLength = 720 * c.height * 2;
    d.width = 720;
    d.height = c.height;
    auto* packet = new CStreamPacket();
    const int64_t frame = c.frameNumber - 1;
    boardctl::FillVideoPacket(packet, d, c.rate, frame, c.dropped);
    LONGLONG start = 0, stop = 0, mediaStart = 0, mediaStop = 0;
    packet->get_Time(&start, &stop);
    packet->get_MediaTime(&mediaStart, &mediaStop);
    EXPECT_EQ(start, c.start) << c.name;
    EXPECT_EQ(stop, c.stop) << c.name;
    EXPECT_EQ(mediaStart, c.mediaStart) << c.name;
    EXPECT_EQ(mediaStop, c.mediaStop) << c.name;
    LONG discontinuity = -1;
    packet->get_DiscontinuityFlag(&discontinuity);
    EXPECT_EQ(discontinuity, c.discontinuity) << c.name;
    BYTE* pointer = nullptr;
    packet->get_Pointer(&pointer);
    EXPECT_EQ(pointer, reinterpret_cast<BYTE*>(uintptr_t(0x12340000))) << c.name;
    boardctl::VideoFormatBlock format{};
    BYTE* block = nullptr;
    packet->get_Format(&block);
    ASSERT_NE(block, nullptr);
    std::memcpy(&format, block, sizeof format);
    EXPECT_EQ(format.interlaceFlags, c.interlace) << c.name;
    EXPECT_EQ(format.bitmap.height, int32_t(c.height)) << c.name;
    packet->Release();
  }
}

// The stop's drain: the frames queued are taken up to the run's last period, fixed at the stop
// request, and delivered while its budget lasts; a frame the board completed after that ends the
// drain as well, and so does the queue's end once the run's last frame is past due.
TEST(VideoDelivery, TheStopTakesTheFramesQueuedUpToTheRunsEndDeliveringThemWithinItsBudget) {
  struct Case {
    const char* name;
    std::vector<int64_t> queue;
    int64_t end;
    size_t taken;
  };
  const Case cases[] = {
      {"none_queued", {}, 40, 0},
      {"one", {40}, 40, 1},
      {"a_starved_thread_seconds_behind", {100, 130, 160}, 160, 3},
      // Frames completed while the drain runs are the next run's, not this one's.
      {"later_frames_left", {10, 14, 15, 16}, 14, 2},
      // Drops up to the end: the first frame past it ends the drain.
      {"past_the_end", {10, 13}, 12, 2},
      {"all_dropped_before_the_end", {}, 12, 0},
  };
  // With its budget spent (a consumer that codes slowly), the drain takes the same frames and
  // delivers none of them.
  for (const bool spent : {false, true}) {
    for (const Case& c : cases) {
      const auto until = std::chrono::steady_clock::now() +
                         (spent ? std::chrono::milliseconds(0) : boardctl::kQueuedFramesBudget);
      size_t taken = 0, delivered = 0;
      boardctl::DeliverQueuedFrames(
          [&](bool deliver) -> int64_t {
            if (taken == c.queue.size()) return -1;
            delivered += deliver;
            return c.queue[taken++];
          },
          c.end, until, 0, std::chrono::steady_clock::now());
      EXPECT_EQ(taken, c.taken) << c.name;
      EXPECT_EQ(delivered, spent ? 0 : c.taken) << c.name;
    }
  }
  // The frame of the period under way at the stop's moment reaches the driver after the stop
  // request: the drain waits for it, until it is due at the latest.
  const HANDLE notify = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (const bool comes : {true, false}) {
    std::vector<int64_t> queue = {10, 11}, taken;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    boardctl::DeliverQueuedFrames(
        [&](bool) -> int64_t {
          if (queue.empty()) {
            if (comes && taken.size() == 2) queue.push_back(12);
            if (comes) SetEvent(notify);
            return -1;
          }
          taken.push_back(queue.front());
          queue.erase(queue.begin());
          return taken.back();
        },
        12, due, notify, due);
    EXPECT_EQ(taken, (comes ? std::vector<int64_t>{10, 11, 12} : std::vector<int64_t>{10, 11}));
    if (!comes) EXPECT_GE(std::chrono::steady_clock::now(), due) << "waited until it was due";
  }
  CloseHandle(notify);
}

}  // namespace
