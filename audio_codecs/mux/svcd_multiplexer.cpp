/*
 * Narrows the general program multiplex to one fixed sector format by refusing records outside it
 * and overriding the start values. Both checks run the base class's first, so its code wins.
 * BeforeSetUp puts the format's sizes and rate where the common set-up reads them, and AfterSetUp
 * replaces results derived there.
 */
#include "audio_codecs/mux/svcd_multiplexer.h"

#include "audio_codecs/mux/mpeg2_pack_writer.h"

namespace mux {

namespace {
constexpr uint32_t kSvcdMaxRate = 2788800;
constexpr int32_t kSector = 2324;
constexpr int32_t kSvcdThreshold = 2301;
}  // namespace

MuxRateRange SvcdMultiplexer::RateRange() const { return {kSvcdMaxRate, kSvcdMaxRate}; }

uint32_t SvcdMultiplexer::CheckVideo(const MuxVideoStreamInfo& info) const {
  if (const uint32_t code = ProgramMultiplexer::CheckVideo(info)) return code;
  if (info.videoKind != 2) return kVideoKindNotAllowed;
  if (info.bitRate > kSvcdMaxRate) return kVideoRateTooHigh;
  return 0;
}

uint32_t SvcdMultiplexer::CheckAudio(const MuxAudioStreamInfo& info) const {
  if (const uint32_t code = ProgramMultiplexer::CheckAudio(info)) return code;
  if (info.audioKind != 32) return kAudioKindNotAllowed;
  if (info.sampleRate != 44100) return kAudioSampleRateNotAllowed;
  // Any channel count but 1 gets the limits for two channels.
  const uint32_t low = info.channels == 1 ? 32000 : 64000;
  const uint32_t high = info.channels == 1 ? 192000 : 384000;
  if (info.bitRate < low || info.bitRate > high) return kAudioRateNotAllowed;
  return 0;
}

std::unique_ptr<PackWriter> SvcdMultiplexer::CreateWriter() const {
  return std::make_unique<Mpeg2PackWriter>(false);
}

// The sector layout and the rate are the format's, whatever the caller asked.
bool SvcdMultiplexer::BeforeSetUp() {
  settings_.packetsPerPack = 1;
  settings_.slotSize = kSector;
  settings_.maxRate = kSvcdMaxRate;
  // The maximum is thus a ceiling, not the running rate: streams of 2,000,000 and 224,000 bit/s
  // run at 2,279,600.
  settings_.constantRate = false;
  return true;
}

// These values cannot move to BeforeSetUp, because the common set-up computes the thresholds and
// resets the system header in between.
void SvcdMultiplexer::AfterSetUp() {
  settings_.readyThreshold = kSvcdThreshold;
  settings_.outputReserve = 2 * kSvcdThreshold;
  SystemHeaderFields& system = settings_.system;
  system.rateBound = kSvcdMaxRate / 400;
  system.videoBound = 1;
  system.fixed = false;
  system.csps = false;
  system.audioLock = true;
  system.videoLock = true;
  settings_.systemHeaderPeriod = 0;
}

}  // namespace mux
