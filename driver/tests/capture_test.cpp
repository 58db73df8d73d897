// Capture in manual clock mode: frames, drops and backlog, type-3 boards,
// audio rings, the pending capture size.
#include <cmath>
#include <cstring>
#include <set>

#include "board/internal/audio_source.h"
#include "driver/tests/driver_helpers.h"

namespace kr4test {
namespace {

class CaptureTest : public DriverTest {};

TEST_F(CaptureTest, FramesArriveWholeInBoardLayoutWithContiguousNumbers) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1);
  BufferDescriptor d{};
  EXPECT_EQ(takeVideo(&d), STATUS_UNSUCCESSFUL) << "the first frame completes nothing";
  uint32_t firstCode = 0;
  for (uint32_t n = 1; n <= 12; ++n) {
    step(1);
    ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS) << n;
    EXPECT_EQ(d.frameNumber, n);
    EXPECT_EQ(d.dataLength, 829440u);
    EXPECT_EQ(d.width, 720u);
    EXPECT_EQ(d.height, 576u);
    EXPECT_EQ(d.dropped, 0u);
    EXPECT_EQ(d.backlog, 0u);
    EXPECT_EQ(d.dataAddress, d.userAddress);
    EXPECT_EQ(d.busAddress % 0x10000, 0u);
    EXPECT_TRUE(d.frameStatus & 0x8000);
    if (n == 1) firstCode = frameCode(d);
    EXPECT_EQ(frameCode(d), firstCode + n - 1) << "the picture is the frame just captured";
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  }
}

TEST_F(CaptureTest, SlowClientBuildsBacklogThenDropsAreCountedIntoTheNextFrame) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1 + 8);  // ten free buffers: eight frames complete before only two are left
  step(2);      // two free: both frames are dropped into the buffer being filled
  EXPECT_EQ(board().framesWritten(), 11u);
  BufferDescriptor d{};
  ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);
  EXPECT_EQ(d.frameNumber, 1u);
  EXPECT_EQ(d.backlog, 9u) << "frame counter minus frame number";
  ASSERT_EQ(returnVideo(), STATUS_SUCCESS);  // three free again
  step(1);
  for (uint32_t n = 2; n <= 8; ++n) {
    ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);
    EXPECT_EQ(d.frameNumber, n);
    EXPECT_EQ(d.dropped, 0u);
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  }
  ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);
  EXPECT_EQ(d.frameNumber, 11u);
  EXPECT_EQ(d.dropped, 2u) << "the buffer that was overwritten twice reports it";
}

// What a client that stops now would lose uncounted: the drops no frame handed out carries,
// pending or in a queued frame's count, but not the queued frames themselves. The frame count is
// every period completed since the start, frames and drops, whoever took what.
TEST_F(CaptureTest, PendingDropsCountWhatNoFrameHandedOutCarries) {
  startBoards({manual()});
  uint32_t pending = 99, periods = 99;
  const auto pendingDrops = [&] {
    return ioctl(IOCTL_KR4_GET_PENDING_DROPS, nullptr, 0, &pending, 4);
  };
  const auto frameCount = [&] { return ioctl(IOCTL_KR4_GET_FRAME_COUNT, nullptr, 0, &periods, 4); };
  ASSERT_EQ(pendingDrops(), STATUS_SUCCESS);
  EXPECT_EQ(pending, 0u) << "idle";
  ASSERT_EQ(frameCount(), STATUS_SUCCESS);
  EXPECT_EQ(periods, 0u) << "idle";
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1 + 8 + 2);  // eight frames queued, then two dropped
  ASSERT_EQ(pendingDrops(), STATUS_SUCCESS);
  EXPECT_EQ(pending, 2u) << "the pending counter";
  ASSERT_EQ(frameCount(), STATUS_SUCCESS);
  EXPECT_EQ(periods, 10u) << "the start's partial period is none";
  BufferDescriptor d{};
  ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);
  ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  step(1);  // completes the frame that carries the two
  ASSERT_EQ(pendingDrops(), STATUS_SUCCESS);
  EXPECT_EQ(pending, 2u) << "in a queued frame's count";
  step(3);
  ASSERT_EQ(pendingDrops(), STATUS_SUCCESS);
  EXPECT_EQ(pending, 5u) << "queued and pending together";
  ASSERT_EQ(frameCount(), STATUS_SUCCESS);
  EXPECT_EQ(periods, 14u) << "a frame taken changes no count";
  EXPECT_EQ(ioctl(IOCTL_KR4_GET_PENDING_DROPS, nullptr, 0, &pending, 2), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ioctl(IOCTL_KR4_GET_FRAME_COUNT, nullptr, 0, &periods, 2), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(ioctl(IOCTL_KR4_STOP_CAPTURE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  ASSERT_EQ(pendingDrops(), STATUS_SUCCESS);
  EXPECT_EQ(pending, 0u) << "stopped";
  ASSERT_EQ(frameCount(), STATUS_SUCCESS);
  EXPECT_EQ(periods, 0u) << "stopped";
}

// The drops the next frame handed out will count, so that a client may deliver them ahead of it:
// the oldest queued frame's, else the pending counter; 4 bytes out still give the total alone.
TEST_F(CaptureTest, DropsBeforeTheNextFrameAreTheOldestQueuedFramesOrThePendingOnes) {
  startBoards({manual()});
  uint32_t words[2] = {99, 99};
  const auto next = [&] {
    EXPECT_EQ(ioctl(IOCTL_KR4_GET_PENDING_DROPS, nullptr, 0, words, 8), STATUS_SUCCESS);
    return words[1];
  };
  EXPECT_EQ(next(), 0u) << "idle";
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1 + 8 + 2);  // eight frames queued, then two dropped
  EXPECT_EQ(next(), 0u) << "the oldest queued frame follows the one before without a drop";
  EXPECT_EQ(words[0], 2u);
  BufferDescriptor d{};
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  }
  EXPECT_EQ(next(), 2u) << "none queued: the pending counter";
  step(1);
  EXPECT_EQ(next(), 2u) << "the frame that carries them, queued";
  ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);
  EXPECT_EQ(d.dropped, 2u);
  ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  EXPECT_EQ(next(), 0u) << "handed out";
}

// The engine runs frames with capture disabled before a stop (the client clears the
// enable, waits a frame, then stops) and, under load, between the start and the client's
// enable: such frames fill no buffer and are counted as dropped, never handed out empty. On
// boards of both address schemes (type 3: A and B in turn).
class CaptureDisabledTest : public DriverTest, public testing::WithParamInterface<int> {};

TEST_P(CaptureDisabledTest, FramesAreDroppedNotHandedOutEmpty) {
  startBoards({manual(GetParam())});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1 + 2);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_WRITE_REGISTER, {0x13004, 0}), STATUS_SUCCESS);
  step(2);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_WRITE_REGISTER, {0x13004, 0x8000}), STATUS_SUCCESS);
  step(1);
  BufferDescriptor d{};
  uint32_t firstCode = 0;
  for (uint32_t n : {1u, 2u, 5u}) {
    ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS) << n;
    EXPECT_EQ(d.frameNumber, n);
    EXPECT_EQ(d.dataLength, 829440u) << n;
    EXPECT_EQ(d.dropped, n == 5 ? 2u : 0u) << n;
    if (n == 1) firstCode = frameCode(d);
    EXPECT_EQ(frameCode(d), firstCode + n - 1) << "the picture of frame " << n;
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  }
  EXPECT_EQ(takeVideo(&d), STATUS_UNSUCCESSFUL);
}

INSTANTIATE_TEST_SUITE_P(Types, CaptureDisabledTest, testing::Values(1, 3));

TEST_F(CaptureTest, TypeThreeBoardAlternatesAddressesWithoutLosingFrames) {
  startBoards({manual(3)});
  uint32_t type = 0;
  ASSERT_EQ(ioctl(IOCTL_KR4_GET_BOARD_TYPE, nullptr, 0, &type, 4), STATUS_SUCCESS);
  EXPECT_EQ(type, 3u);
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1);
  BufferDescriptor d{};
  uint32_t firstCode = 0, previousBus = 0;
  for (uint32_t n = 1; n <= 15; ++n) {
    step(1);
    ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS) << n;
    EXPECT_EQ(d.frameNumber, n);
    EXPECT_EQ(d.dataLength, 829440u);
    if (n == 1) firstCode = frameCode(d);
    EXPECT_EQ(frameCode(d), firstCode + n - 1);
    EXPECT_NE(d.busAddress, previousBus);
    previousBus = d.busAddress;
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  }
  EXPECT_TRUE(board().dma().rejected().empty());
}

// Every 32-bit word of the first `bytes` of a frame holds the board's poison marker.
bool poisoned(const BufferDescriptor& d, uint32_t bytes) {
  auto* words = reinterpret_cast<const uint32_t*>(uintptr_t(d.dataAddress));
  for (uint32_t i = 0; i < bytes / 4; ++i)
    if (words[i] != board::kPoisonWord) return false;
  return true;
}

// A poisoning board overwrites a frame the moment the driver takes it back, and only
// then: the frame the client holds and those still queued keep their pictures, and a
// returned buffer holds a whole new frame once the board has filled it again.
TEST_F(CaptureTest, PoisoningBoardOverwritesEachVideoBufferAsItIsReturned) {
  board::BoardSettings settings = manual();
  settings.poison = true;
  startBoards({settings});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1 + 8);  // eight frames complete; two buffers stay free
  BufferDescriptor d{};
  uint32_t firstCode = 0, firstBus = 0;
  for (uint32_t n = 1; n <= 8; ++n) {
    ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS) << n;
    EXPECT_FALSE(poisoned(d, d.dataLength)) << "frame " << n << " while held";
    if (n == 1) firstCode = frameCode(d), firstBus = d.busAddress;
    EXPECT_EQ(frameCode(d), firstCode + n - 1);
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
    EXPECT_TRUE(poisoned(d, KR4_VIDEO_CAPACITY)) << "frame " << n << " once returned";
    EXPECT_EQ(board().buffersPoisoned(), n);
  }
  step(3);  // the two that stayed free, then the first one returned
  for (uint32_t n = 9; n <= 11; ++n) {
    ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS) << n;
    EXPECT_FALSE(poisoned(d, d.dataLength)) << "frame " << n;
    EXPECT_EQ(frameCode(d), firstCode + n - 1);
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  }
  EXPECT_EQ(d.busAddress, firstBus);
  EXPECT_TRUE(board().dma().rejected().empty());
}

// Audio of one channel as 16-bit samples, gathered from a descriptor's two parts.
void appendSamples(const BufferDescriptor& d, std::vector<int16_t>& out) {
  auto take = [&](uint32_t address, uint32_t length) {
    auto* words = reinterpret_cast<const uint32_t*>(uintptr_t(address));
    for (uint32_t i = 0; i < length / 4; ++i)
      out.push_back(int16_t(((words[i] & 0x3FFFFFFF) >> 13) & 0xFFFF));
  };
  take(d.dataAddress, d.dataLength);
  if (d.wrapAddress) take(d.wrapAddress, d.indexOrWrapLength);
}

TEST_F(CaptureTest, AudioRingsWrapIntoTwoPartsAndStayContinuous) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(1);  // the first frame re-arms and takes the positions' baseline
  std::vector<int16_t> samples;
  bool wrapped = false;
  for (int frame = 0; frame < 40; ++frame) {
    step(1);
    uint32_t bytes[4] = {};
    BufferDescriptor d{};
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(takeAudio(&d), STATUS_SUCCESS);
      EXPECT_EQ(d.backlog, uint32_t(4 - i));
      EXPECT_EQ(d.capacity, 0x80000u);
      // The frame counter at completion: each descriptor holds the sound of the frame
      // of its number, from the first whole frame on.
      EXPECT_EQ(d.frameNumber, uint32_t(frame + 1));
      EXPECT_EQ(d.dataLength % 8, 0u);
      EXPECT_EQ(d.dropped, 0u) << "a client that keeps up loses nothing";
      bytes[d.bufferIndex] += d.dataLength + (d.wrapAddress ? d.indexOrWrapLength : 0);
      if (d.wrapAddress) {
        wrapped = true;
        EXPECT_EQ(d.wrapAddress, d.userAddress);
        EXPECT_EQ(d.dataAddress + d.dataLength, d.userAddress + 0x80000);
      }
      if (d.bufferIndex == 0) appendSamples(d, samples);
      ASSERT_EQ(returnAudio(), STATUS_SUCCESS);
    }
    for (uint32_t b : bytes) EXPECT_EQ(b, 1920u * 8) << "one PAL frame of 48 kHz stereo";
    BufferDescriptor v{};
    if (takeVideo(&v) == STATUS_SUCCESS) returnVideo();
  }
  EXPECT_TRUE(wrapped) << "40 frames are more than one 0x80000-byte ring";
  // A continuous 1 kHz tone: each sample follows from the one 48 samples before.
  ASSERT_GT(samples.size(), 200u);
  for (size_t i = 96; i < samples.size(); i += 2) ASSERT_EQ(samples[i], samples[i - 96]) << i;
}

// What a slow client gets is the part of its stretch the board has not written over and will
// not within a quarter ring; the rest is counted in stereo frames, so kept and dropped add up
// to every frame period's sound.
TEST_F(CaptureTest, RingLappedByASlowClientLosesOnlyWhatWasOverwritten) {
  constexpr uint32_t kFrameSound = 1920;                   // stereo frames per PAL frame
  constexpr uint32_t kReadable = (0x80000 - 0x20000) / 8;  // the ring less its next quarter
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(2);  // the baseline, then one frame's sound in every channel
  BufferDescriptor d{};
  ASSERT_EQ(takeAudio(&d), STATUS_SUCCESS);
  ASSERT_EQ(d.bufferIndex, 0u);
  EXPECT_EQ(d.dropped, 0u);
  // Channel 0 held for 40 frames, a lap of the ring and more; the others wait, filled, as long.
  step(40);
  ASSERT_EQ(returnAudio(), STATUS_SUCCESS);
  step(1);
  uint32_t kept[4] = {}, dropped[4] = {};
  while (takeAudio(&d) == STATUS_SUCCESS) {
    kept[d.bufferIndex] += (d.dataLength + d.indexOrWrapLength) / 8;
    dropped[d.bufferIndex] += d.dropped;
    ASSERT_EQ(returnAudio(), STATUS_SUCCESS);
  }
  EXPECT_EQ(kept[0], kReadable);
  EXPECT_EQ(kept[0] + dropped[0], 41 * kFrameSound);
  // The others' one frame was written over long before it was taken; the 41 frames whose
  // interrupt found them filled owe them their sound, handed over as each comes back.
  for (int c = 1; c < 4; ++c) {
    EXPECT_EQ(kept[c], kReadable) << c;
    EXPECT_EQ(kept[c] + dropped[c], 42 * kFrameSound) << c;
  }
}

TEST_F(CaptureTest, PendingCaptureSizeTakesEffectAtTheNextFrameInterrupt) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(2);
  EXPECT_EQ(readRegister(0x12004) & 5, 0u);
  EXPECT_EQ(readRegister(0x12000) & 8, 0u);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_SET_CAPTURE_SIZE, {352, 288}), STATUS_SUCCESS);
  EXPECT_EQ(readRegister(0x12004) & 1, 0u) << "not before the interrupt";
  step(1);
  EXPECT_EQ(readRegister(0x12004) & 5, 1u);
  EXPECT_EQ(readRegister(0x12000) & 8, 8u);
  step(1);
  BufferDescriptor d{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(takeVideo(&d), STATUS_SUCCESS);
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  }
  EXPECT_EQ(d.width, 352u);
  EXPECT_EQ(d.height, 288u);
  EXPECT_EQ(d.dataLength, 352u * 288 * 2);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_STOP_CAPTURE, {}), STATUS_SUCCESS);
  ASSERT_EQ(startCapture(480, 480), STATUS_SUCCESS);
  EXPECT_EQ(readRegister(0x12004) & 5, 4u);
  EXPECT_EQ(readRegister(0x12000) & 8, 0u);
}

TEST_F(CaptureTest, CaptureStartReturnsTheOutstandingDescriptorsToCirculation) {
  startBoards({manual()});
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  step(3);
  BufferDescriptor v{}, a{};
  ASSERT_EQ(takeVideo(&v), STATUS_SUCCESS);
  ASSERT_EQ(takeAudio(&a), STATUS_SUCCESS);
  ASSERT_EQ(ioctlWords(IOCTL_KR4_STOP_CAPTURE, {}), STATUS_SUCCESS);
  ASSERT_EQ(startCapture(), STATUS_SUCCESS);
  EXPECT_EQ(readRegister(0x08 + 4 * a.bufferIndex) & ~0xFFFFu, a.busAddress)
      << "its channel is armed";
  EXPECT_EQ(takeVideo(&v), STATUS_UNSUCCESSFUL) << "nothing outstanding any more";
  step(3 + 10);
  std::set<uint32_t> channels;
  while (takeAudio(&a) == STATUS_SUCCESS) {
    channels.insert(a.busAddress);
    ASSERT_EQ(returnAudio(), STATUS_SUCCESS);
  }
  EXPECT_EQ(channels.size(), 4u) << "each channel's one descriptor circulates";
  int frames = 0;
  while (takeVideo(&v) == STATUS_SUCCESS) {
    ++frames;
    ASSERT_EQ(returnVideo(), STATUS_SUCCESS);
  }
  EXPECT_EQ(frames, 8) << "all ten buffers circulate again";
}

}  // namespace
}  // namespace kr4test
