/*
 * Maps a multiplexer code, and the kind it arose in, to a fixed English sentence. One constant
 * table holds the kind, code and text, and the single lookup walks it from the top and stops at
 * the first row that fits, so row order decides which wording wins. Nothing here keeps state, so
 * calls need no set-up and do not affect one another.
 */
#include "audio_codecs/mux/mux_messages.h"

#include "audio_codecs/mux/mux_codes.h"
#include "audio_codecs/stream_multiplexer_api.h"

namespace mux {

namespace {

// Marks a row that fits whatever kind the caller passes. A kind with rows of its own must not have
// this value, or those rows would answer for every kind.
constexpr int32_t kAnyKind = 0;

struct Message {
  int32_t kind;
  uint32_t code;
  // Points at a string literal, so it stays valid for the whole run and callers must not free it.
  const char* text;
};

// Serves the audio kind, sample rate and channel codes; kAudioRateNotAllowed for kMuxKindSystem
// falls through to the general row.
constexpr const char* kSystemAudio =
    "an MPEG-1 system stream takes mono or stereo Layer I or II audio at 32, 44.1 or 48 kHz";
constexpr const char* kVcdAudio = "VCD needs 44.1 kHz Layer II at 224 kbit/s (112 kbit/s mono)";
constexpr const char* kSvcdAudio =
    "SVCD needs 44.1 kHz Layer II at 64 to 384 kbit/s (32 to 192 kbit/s mono)";

// A kind's own entry comes before the general one for the same code.
constexpr Message kMessages[] = {
    {kMuxKindSystem, kVideoKindNotAllowed, "an MPEG-1 system stream takes MPEG-1 video only"},
    {kMuxKindVcd, kVideoKindNotAllowed, "VCD needs MPEG-1 video"},
    {kMuxKindSvcd, kVideoKindNotAllowed, "SVCD needs MPEG-2 video"},
    {kAnyKind, kVideoKindNotAllowed, "the video is neither MPEG-1 nor MPEG-2"},
    {kMuxKindSvcd, kVideoRateTooHigh, "SVCD needs video of at most 2788.8 kbit/s"},
    {kAnyKind, kVideoRateTooHigh, "the video bit rate is too high for this kind"},
    {kAnyKind, kVideoFormRefused, "the video input form is not accepted"},
    {kMuxKindSystem, kAudioKindNotAllowed, kSystemAudio},
    {kMuxKindSystem, kAudioSampleRateNotAllowed, kSystemAudio},
    {kMuxKindSystem, kAudioChannelsNotAllowed, kSystemAudio},
    {kMuxKindVcd, kAudioKindNotAllowed, kVcdAudio},
    {kMuxKindVcd, kAudioRateNotAllowed, kVcdAudio},
    {kMuxKindVcd, kAudioSampleRateNotAllowed, kVcdAudio},
    {kMuxKindVcd, kAudioChannelsNotAllowed, kVcdAudio},
    {kMuxKindSvcd, kAudioKindNotAllowed, kSvcdAudio},
    {kMuxKindSvcd, kAudioRateNotAllowed, kSvcdAudio},
    {kMuxKindSvcd, kAudioSampleRateNotAllowed, kSvcdAudio},
    {kMuxKindSvcd, kAudioChannelsNotAllowed, kSvcdAudio},
    {kAnyKind, kAudioKindNotAllowed, "the audio is not MPEG audio Layer I or II"},
    {kAnyKind, kAudioRateNotAllowed, "the audio bit rate is not allowed for this kind"},
    {kAnyKind, kAudioSampleRateNotAllowed, "the audio sample rate is not one MPEG audio defines"},
    {kAnyKind, kAudioChannelsNotAllowed, "the audio has more than two channels"},
    {kAnyKind, kAudioFormRefused, "the audio input form is not accepted"},
    {kAnyKind, kStreamKindUnknown,
     "the stream kind is unknown or its frame rate cannot time pictures"},
    {kAnyKind, kStartEntryNotValid, "this kind is started through another entry point"},
    {kAnyKind, kNoFreeSlot, "no free slot for another stream of this type"},
    {kAnyKind, kAllocationFailed, "out of memory"},
    {kAnyKind, kNoRecord, "no stream record given"},
    {kAnyKind, kConstantRateZero, "a constant rate needs a mux rate above zero"},
    {kAnyKind, kFirstSlotNotVideo, "the multiplex needs a video stream"},
    {kAnyKind, kNotInSetUp, "streams are added only before the start"},
    {kAnyKind, kMuxRateOutOfRange,
     "the mux rate is outside what this kind allows for these streams"},
    {kAnyKind, kInputDoesNotFit, "the input does not fit the stream's buffer"},
    {kAnyKind, kPacketPayloadDoesNotFit, "a packet's payload does not fit the stream's buffer"},
    {kAnyKind, kNoSuchStream, "no such stream"},
    {kAnyKind, kWrongState, "the call does not fit the multiplexer's state"},
    {kAnyKind, kWarnFreeSpaceTooSmall, "less input room than asked for"},
    {kAnyKind, kWarnOutputFull, "the output buffer is full"},
};

}  // namespace

const char* DescribeCode(int32_t kind, uint32_t code) {
  for (const Message& m : kMessages) {
    // For kMuxKindSvcd, kVideoRateTooHigh stops at the row with the 2788.8 kbit/s limit;
    // kMuxKindVcd has no such row and gets the general text below it.
    if (m.code == code && (m.kind == kind || m.kind == kAnyKind)) return m.text;
  }
  // Every code in the table also has a kAnyKind row, so an unknown kind still gets a text above
  // and only a code absent from the table ends here.
  return "an unknown multiplexer code";
}

}  // namespace mux
