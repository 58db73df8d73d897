/*
 * Turns the board's ring descriptors into timed sound packets and hands them on as the video
 * reaches them. TakeSound drives one descriptor through trimming, conversion, return to the driver
 * and silencing of whatever was written over meanwhile. The running position in stereo frames is
 * the clock: packet times, the drift against the video frame number and the release of queued
 * packets all derive from it. Large drift is corrected at once by resizing the stretches, small
 * drift by single frames spread over the following sound. SoundPath runs the taking both on its
 * own thread and from Deliver, with one lock guarding the channels.
 */
#include "board_control/audio_capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "board_control/board_requests.h"
#include "board_control/stream_formats.h"
#include "framework/debug_message.h"

namespace boardctl {
namespace {

// Covers a whole video frame at 24000/1001 frames per second even for the first packet: 2002 + 32
// = 2034.
constexpr int64_t kFramesPerCall = 2040;
// 4000 stereo frames are about 83 ms. Up to that, drift is left to the single-frame corrections
// set by Evaluate.
constexpr int64_t kDriftLimit = 4000;
constexpr int64_t kSlackFrames = 128;
constexpr int64_t kPastBoundary = 32;

const uint8_t* Address(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(uintptr_t(address));
}

// A gain above 0 dB clamps rather than wraps: a wrapped sample is a click.
int16_t Scaled(int16_t sample, int32_t gain) {
  const int64_t value = int64_t(sample) * gain / 32768;
  return int16_t(std::clamp<int64_t>(value, -32768, 32767));
}

// Stereo frames from position up to 32 past the next video frame boundary; at least 128.
int64_t Room(int64_t position, FrameRate rate, int64_t capacity) {
  // At 25 frames per second position 0 gives 1920 + 32 = 1952, and position 1952 then gives 1920.
  // Position 1900 would leave only 52, so the next boundary is used instead: 1972.
  int64_t next = position * rate.n / rate.d / kAudioRate + 1;
  int64_t room = next * kAudioRate * rate.d / rate.n - position + kPastBoundary;
  if (room < kSlackFrames) {
    next += 1;
    room = next * kAudioRate * rate.d / rate.n - position + kPastBoundary;
  }
  return std::min(room, capacity);
}

void FillPacket(IStreamPacket* packet, int64_t bytes, int64_t first, int64_t end) {
  // Stream time is in units of 100 ns, while media time counts stereo frames. Pop and WrittenOver
  // read the media time back, so its unit must stay as it is.
  LONGLONG start = first * 10000000 / kAudioRate, stop = end * 10000000 / kAudioRate;
  LONGLONG mediaStart = first, mediaStop = end;
  packet->put_ActualDataLength(LONG(bytes));
  packet->put_OriginalStreamId(0);
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&mediaStart, &mediaStop);
  packet->put_DiscontinuityFlag(first == 0);
  packet->put_SyncPointFlag(1);
  packet->put_PreRollFlag(0);
  WaveFormatBlock format = MakeWaveFormat(uint32_t(kAudioRate));
  packet->put_Format(reinterpret_cast<BYTE*>(&format), sizeof format);
}

// Up to *frames stereo frames of silence while room lasts; returns the bytes written.
int64_t WriteSilence(int64_t* frames, int64_t* room, int16_t** out) {
  // Room can be below 0 after an inserted frame, hence the lower bound. A stereo frame is two
  // 16-bit samples, 4 bytes.
  const int64_t n = std::max<int64_t>(std::min(*frames, *room), 0);
  std::memset(*out, 0, size_t(n) * 4);
  *out += 2 * n;
  *frames -= n;
  *room -= n;
  return n * 4;
}

}  // namespace

// The mask removes bits 30 and 31, and the 16-bit cast removes bit 29. The top sample bit becomes
// the sign: 0x1FFFE000 gives 0xFFFF, which is -1.
int16_t RingSample(uint32_t word) { return int16_t(uint16_t((word & 0x3FFFFFFFu) >> 13)); }

void AudioChannel::Reset() {
  driftMark_ = 0;
  driftPeriod_ = int32_t(kAudioRate);
  interval_ = countdown_ = direction_ = adjust_ = 0;
  corrections_ = 0;
  ReleaseQueued();
}

void AudioChannel::ReleaseQueued() {
  // The queue holds one reference per packet; Pop passes that reference to its caller instead.
  for (IStreamPacket* packet : queue_) packet->Release();
  queue_.clear();
}

bool AudioChannel::Reported(const uint8_t* address) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  // The whole 8-byte frame must lie inside one stretch. Fill may lengthen a stretch to make up
  // drift, and the frames added that way fail this test and become silence. An empty range matches
  // nothing.
  return std::any_of(std::begin(reported_), std::end(reported_),
                     [at](const Range& s) { return at >= s.begin && at + 8 <= s.end; });
}

// Room falls by one for each frame written, so the bytes returned follow from it: five source
// frames with one inserted take 6 from room and return 24.
int64_t AudioChannel::Convert(RingStretch* source, int64_t* room, int16_t** out, AudioGains gains) {
  const int64_t n = std::min({*room, source->bytes / 8, kFramesPerCall});
  const int64_t roomAtEntry = *room;
  const bool correcting = interval_ != 0 && direction_ != 0;
  if (correcting && countdown_ == 0) countdown_ = interval_;
  int16_t* o = *out;
  int64_t i = 0;
  for (; i<n&& * room> 0; ++i) {
    const uint8_t* frame = source->address + 8 * i;
    uint32_t words[2] = {0, 0};
    if (Reported(frame)) std::memcpy(words, frame, sizeof words);
    o[0] = Scaled(RingSample(words[swapped_ ? 1 : 0]), gains.left);
    o[1] = Scaled(RingSample(words[swapped_ ? 0 : 1]), gains.right);
    o += 2;
    // The first frame of a call is never corrected; a correction due there happens on the next
    // frame, since the countdown is then still at or below 0.
    if (correcting && --countdown_ <= 0 && i != 0) {
      adjust_ += direction_;
      corrections_ += direction_;
      countdown_ = interval_;
      // An insertion repeats the frame just written, a drop takes it back and restores its room.
      // An insertion can exceed room by one frame, which fits in the 128 frames Fill keeps free in
      // each packet.
      if (direction_ > 0) {
        o[0] = o[-2];
        o[1] = o[-1];
        o += 2;
        --*room;
      } else {
        o -= 2;
        ++*room;
      }
    }
    --*room;
  }
  source->address += 8 * i;
  source->bytes -= 8 * i;
  *out = o;
  return (roomAtEntry - *room) * 4;
}

void TrimToRun(BufferDescriptor& d, int64_t end, FrameRate rate) {
  if (end < 0 || int64_t(d.frameNumber) <= end) return;
  const auto samples = [&](int64_t frames) { return frames * kAudioRate * rate.d / rate.n; };
  // At 25 frames per second, frame 12 against an end of 10 is 3840 too many. With 1000 in the
  // wrapped part, that part is emptied and 2840 (22720 bytes) come off the first stretch.
  int64_t excess = samples(d.frameNumber) - samples(end);  // stereo frames
  const auto cut = [&excess](uint32_t& count, int64_t unit) {
    const int64_t taken = std::min<int64_t>(excess, count / unit);
    count -= uint32_t(taken * unit);
    excess -= taken;
  };
  // Without a wrap address the field is not a length, so it must not be cut.
  if (d.wrapAddress) cut(d.indexOrWrapLength, 8);
  cut(d.dataLength, 8);
  cut(d.dropped, 1);
  d.frameNumber = uint32_t(end);
}

void AudioChannel::Fill(const BufferDescriptor& d, IStreamPacketAllocator* pool, FrameRate rate,
                        AudioGains gains, IBaseComponentImpl& owner) {
  const uint8_t* ring = Address(d.userAddress);
  const int64_t capacity = d.capacity;
  RingStretch a{Address(d.dataAddress), d.dataLength};
  RingStretch b{d.wrapAddress ? Address(d.wrapAddress) : nullptr,
                d.wrapAddress ? int64_t(d.indexOrWrapLength) : 0};
  // Recorded before the stretches are altered below, so that Reported knows what the descriptor
  // really held.
  reported_[0] = {uintptr_t(a.address), uintptr_t(a.address) + uintptr_t(a.bytes)};
  reported_[1] = {uintptr_t(b.address), uintptr_t(b.address) + uintptr_t(b.bytes)};
  if (detectSwap_ && position_ == 0 && a.bytes >= 4) {
    uint32_t first = 0;
    std::memcpy(&first, a.address, sizeof first);
    swapped_ = (first & 0x80000000u) != 0;
  }

  // What the board wrote over before the host took it is silence at its place, after the
  // silence owed for sound an earlier descriptor found no packet for.
  int64_t silence = owed_ + d.dropped;
  owed_ = 0;
  lost_ += d.dropped;
  const int64_t video =
      (position_ + silence + (a.bytes + b.bytes) / 8) * rate.n / kAudioRate / rate.d;
  int64_t target = int64_t(d.frameNumber);
  // At the start of a run a frame number ahead of the sound is not taken for drift. With frame 3
  // reported but sound for only one, the target becomes 1.
  if (target > video && video < 2) target = video;
  const int64_t expected = target * kAudioRate * rate.d / rate.n;
  taken_ = {position_ + silence, 0};

  while (silence > 0 || a.bytes > 0 || b.bytes > 0) {
    IStreamPacket* packet = nullptr;
    if (pool->GetPacket(&packet) != S_OK || !packet) {
      // Every packet waits downstream or for its picture: what is left is lost, and its place
      // is kept by silence once packets come back.
      const int64_t left = (std::max<int64_t>(a.bytes, 0) + std::max<int64_t>(b.bytes, 0)) / 8;
      lost_ += left;
      // Only the ring's sound is added to lost_ above, because the pending silence was counted
      // when it arose.
      owed_ = silence + left;
      break;
    }
    BYTE* buffer = nullptr;
    LONG size = 0;
    packet->get_Pointer(&buffer);
    packet->get_Size(&size);
    int64_t room = Room(position_, rate, size / 4 - kSlackFrames);

    const int64_t pending = silence + ((a.bytes + b.bytes) / 2) / 4;
    // Positive when there is too little sound. Frames inserted or dropped on purpose since the
    // last evaluation are taken out through adjust_, so they do not count as drift.
    const int64_t drift = expected - (position_ + pending - adjust_);
    if (std::abs(drift) > kDriftLimit) {
      // The silence goes first as it is: the sound taken makes up the rest.
      const int64_t wanted = (pending - silence + drift) * 8;
      if (drift > 0 && b.address) {
        a.bytes = 0;
        b.bytes = wanted;
      } else if (drift < 0 && b.address) {
        // With 10000 frames pending and a drift of -5000, 40000 bytes are wanted; if the first
        // stretch has 24000, the second keeps 16000.
        if (wanted > a.bytes) {
          b.bytes = wanted - a.bytes;
        } else {
          b.bytes = 0;
          a.bytes = wanted;
        }
      } else {
        a.bytes = wanted;
      }
      owner.DebugMessage("+++ [%d] UsedTotal %d  Drift %d Compensated %d\n", int(d.bufferIndex),
                         int(pending), int(drift), int(((a.bytes + b.bytes) / 2) / 4));
    }

    if (a.bytes != 0 && a.address + a.bytes > ring + capacity) {
      ::DebugMessage("Audio :: Protect buffer borders\n");
      // What runs past the ring's end continues at its start: in a ring of 64000 bytes, 8000 bytes
      // at offset 60000 become 4000 and 4000.
      const int64_t rest = ring + capacity - a.address;
      if (rest > 0) {
        b = {ring, a.bytes - rest};
        a.bytes = rest;
      } else {
        a.address = ring;
        b = {nullptr, 0};
      }
    }
    // A descriptor may hold the sound of many frames (a late capture thread), up to the whole
    // ring: what one packet takes is bounded by its room, the rest goes into the next packets.
    if (b.bytes > capacity) b = {ring, capacity};
    // A drift larger than the pending sound makes the wanted length negative, which means nothing
    // is taken.
    a.bytes = std::max<int64_t>(a.bytes, 0);
    b.bytes = std::max<int64_t>(b.bytes, 0);

    int16_t* out = reinterpret_cast<int16_t*>(buffer);
    const int64_t quiet = WriteSilence(&silence, &room, &out);
    int64_t sound = 0;
    // Silence, first stretch, second stretch: each starts only when the one before is used up,
    // which keeps the samples in time order.
    if (silence == 0 && a.bytes > 0) sound += Convert(&a, &room, &out, gains);
    if (a.bytes <= 0 && room > 0 && b.bytes > 0) sound += Convert(&b, &room, &out, gains);
    taken_.frames += sound / 4;
    const int64_t total = quiet + sound;

    const int64_t first = position_;
    position_ += total / 4;
    FillPacket(packet, total, first, position_);
    queue_.push_back(packet);
  }
  Evaluate(expected);
}

void AudioChannel::WrittenOver(int64_t frames) {
  // Limited to what the last Fill converted. With 1920 frames taken from position 1952, a count of
  // 500 silences 1952 up to 2452.
  const int64_t first = taken_.first, end = first + std::min(frames, taken_.frames);
  if (end <= first) return;
  lost_ += end - first;
  for (IStreamPacket* packet : queue_) {
    LONGLONG start = 0, stop = 0;
    packet->get_MediaTime(&start, &stop);
    const int64_t from = std::max<int64_t>(start, first), to = std::min<int64_t>(stop, end);
    if (from >= to) continue;
    BYTE* data = nullptr;
    packet->get_Pointer(&data);
    std::memset(data + (from - start) * 4, 0, size_t(to - from) * 4);
  }
}

// Runs at most once per 48000 frames of output and spreads half the drift over the next ones. A
// shortage of 40 gives d = 20, an interval of 48010 / 20 = 2400 and direction +1. When d is 0, the
// earlier interval and direction stay in force.
void AudioChannel::Evaluate(int64_t expected) {
  const int32_t elapsed = int32_t(position_ - driftMark_);
  if (elapsed < driftPeriod_) return;
  // Silence owed for lost sound holds its place already.
  const int64_t d = (expected - (position_ + owed_ - adjust_)) / 2;
  if (d != 0) {
    const int64_t a = std::abs(d);
    interval_ = int32_t(std::max<int64_t>((a / 2 + elapsed) / a, shortestInterval_));
    direction_ = int32_t(d / a);
  }
  driftMark_ = position_;
  adjust_ = 0;
}

IStreamPacket* AudioChannel::Pop(int64_t frameCounter, FrameRate rate) {
  if (queue_.empty()) return nullptr;
  LONGLONG start = 0, stop = 0;
  queue_.front()->get_MediaTime(&start, &stop);
  // At 25 frames per second a packet starting at 1952 belongs to video frame 1 and is held until
  // the counter reaches 1.
  if (start * rate.n / kAudioRate / rate.d > frameCounter) return nullptr;
  IStreamPacket* packet = queue_.front();
  queue_.pop_front();
  return packet;
}

HRESULT TakeSound(HANDLE device, BufferDescriptor* held, int64_t end, AudioChannel& channel,
                  IStreamPacketAllocator* pool, FrameRate rate, AudioGains gains,
                  IBaseComponentImpl& owner, HRESULT* returned) {
  BufferDescriptor* d = nullptr;
  const HRESULT taken = TakeAudioBuffer(device, held, &d);
  if (taken != S_OK) return taken;
  TrimToRun(*d, end, rate);
  // Decided after trimming but before the lengths are cleared, as both affect the answer.
  const bool sound = CarriesSound(*d);
  if (sound) channel.Fill(*d, pool, rate, gains, owner);
  d->dataLength = 0;
  d->indexOrWrapLength = 0;
  uint32_t writtenOver = 0;
  *returned = ReturnAudioBuffer(device, *held, &writtenOver);
  // The count is known only once the buffer is returned, after the samples were copied, so the
  // queued packets are patched afterwards.
  if (sound) channel.WrittenOver(writtenOver);
  return S_OK;
}

void SoundPath::Start(std::function<HRESULT()> take) {
  // Joining the old thread first means no thread of this object is running take_ while it is
  // replaced.
  Stop();
  take_ = std::move(take);
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

// The caller must not hold the sound lock: the thread may need it to finish a take, and the join
// would then wait forever.
void SoundPath::Stop() {
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the lock keeps the wake-up from falling between the thread's check
    // and its wait.
    std::lock_guard<std::mutex> state(stateLock_);
    stopping_ = true;
  }
  stopped_.notify_all();
  thread_.join();
}

void SoundPath::Run() {
  std::unique_lock<std::mutex> state(stateLock_);
  // A timeout returns false and leads to a take; a stop request ends the loop. The state lock is
  // released during the take so that Stop can set its flag meanwhile.
  while (!stopped_.wait_for(state, kSoundTakeInterval, [this] { return stopping_; })) {
    state.unlock();
    {
      std::lock_guard<std::mutex> sound(lock_);
      take_();
    }
    state.lock();
  }
}

HRESULT SoundPath::Deliver(IBaseComponentImpl& owner, AudioChannel* channels, size_t count,
                           int64_t frameCounter, FrameRate rate) {
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::mutex> sound(lock_);
    // A failed take does not hold back packets already queued; its result is returned after they
    // are delivered.
    if (take_) hr = take_();
  }
  for (bool any = true; any;) {
    any = false;
    for (size_t channel = 0; channel < count; ++channel) {
      IStreamPacket* packet = nullptr;
      {
        std::lock_guard<std::mutex> sound(lock_);
        // Only the Pop is locked, so a slow consumer cannot keep the sound thread from emptying
        // the ring.
        packet = channels[channel].Pop(frameCounter, rate);
      }
      if (!packet) continue;
      any = true;
      LONG stream = -1;
      packet->get_OriginalStreamId(&stream);
      if (stream == 0) {
        packet->put_OriginalStreamId(2);
        owner.Deliver(packet);
      }
      packet->Release();
    }
  }
  return hr;
}

}  // namespace boardctl
