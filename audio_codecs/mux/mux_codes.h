// Error and warning codes and fixed sizes of the stream multiplexer. Codes with the top bit set
// are warnings; every other code is an error and stops the multiplex for good.
#pragma once

#include <cstdint>

namespace mux {

enum MuxCode : uint32_t {
  kVideoKindNotAllowed = 0x10001,
  kVideoFormRefused = 0x10002,
  kVideoRateTooHigh = 0x10003,
  kAudioKindNotAllowed = 0x11001,
  kAudioFormRefused = 0x11002,
  kAudioRateNotAllowed = 0x11003,
  kAudioSampleRateNotAllowed = 0x11004,
  kAudioChannelsNotAllowed = 0x11005,
  kStreamKindUnknown = 0x14000,
  kStartEntryNotValid = 0x14001,
  kNoFreeSlot = 0x14002,
  kAllocationFailed = 0x14003,
  kNoRecord = 0x14004,
  kConstantRateZero = 0x14005,
  kFirstSlotNotVideo = 0x14006,
  kNotInSetUp = 0x14007,
  kMuxRateOutOfRange = 0x14008,
  kInputDoesNotFit = 0x15001,
  kPacketPayloadDoesNotFit = 0x15002,
  kNoSuchStream = 0x15006,
  kWrongState = 0x1500E,
  kWarnFreeSpaceTooSmall = 0x8000F001,
  kWarnOutputFull = 0x8000F002,
};

constexpr bool IsWarning(uint32_t code) { return (code & 0x80000000u) != 0; }

// Decoder buffer sizes by video kind, and the one size every audio stream gets.
constexpr int32_t kAudioDecoderBuffer = 4096;
constexpr int32_t VideoDecoderBuffer(int32_t videoKind) {  // 0 for an unknown kind
  return videoKind == 1 ? 47104 : videoKind == 2 ? 0x3A000 : videoKind == 4 ? 0x74000 : 0;
}

}  // namespace mux
