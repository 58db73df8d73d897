// One kr4mab run: the inputs are read, the engine is set up through its entry points,
// fed and stopped, and the run is summed up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "mab/mab_failure.h"
#include "mab/mab_sdk.h"
#include "options.h"

namespace kr4mab {

// 0, 2 for input the run cannot use, 1 for an engine failure; message holds the reason.
int RunSession(const Options& options, std::string& message);

// False with a message naming --abitrate and the range the audio coder takes for sound of
// this rate and channel count from source (a file, or the capture).
bool CheckAudioBitrate(const Options& options, const std::string& source, int rate, int channels,
                       std::string& message);
// The sound of every audio input in DefaultFormats.
inline constexpr int kDefaultSampleRate = 48000, kDefaultChannels = 2;
// Input formats of the given picture with every audio input at the default sound.
MAB_InputFormats DefaultFormats(int32_t width, int32_t height, float frameRate);
// The engine's settings from the options, with these input formats and input-source flags;
// 0 or the first code an entry point answered.
int32_t ConfigureEngine(MAB_Handle handle, const Options& options, const MAB_InputFormats& formats,
                        int32_t flags);
// After the start: the engine goes on without an SDP file it could not write while it
// announces the session (and says so to `watch`); false with the file and the system's reason.
bool SdpWritten(const Options& options, const mab_failure::SdpFileWatch& watch,
                std::string& message);
// How a started engine was stopped: what the wait for its encoders answered (0 when not
// waited for), then MAB_stop and the session's duration.
struct Ending {
  int32_t coded = 0;
  int32_t stopped = 0;
  uint32_t durationMs = 0;
  int32_t skipped = 0;  // pictures the engine counted as skipped (device, encoder, full ring)
};
// How the stop waits for the encoders: not at all; for all that the rings hold (kAll); for a
// live source's (kLive) until the stop's deadline; or, for a capture, for the sound and for the
// pictures the video encoder codes until a quarter of a second after the stop's moment. What a
// live source's encoders
// still queue then is dropped (and counted as skipped), and the picture in hand waited for until
// the deadline.
enum class Drain { kNone, kAll, kLive, kCapture };
// The stop drops what the rings still hold, after the wait `drain` asks for. A live source's stop
// is decided at `moment` (when its run was to end), a file's once all it pushed is coded: the
// waits keep to the stop's deadline that follows. The skipped pictures are read once the capture
// has stopped, before the engine's stop clears them.
Ending StopAfterCoding(MAB_Handle handle, Drain drain,
                       std::chrono::steady_clock::time_point moment);
// True with the engine's message when an encoder or an output failed while the session ran,
// which ended it on its own.
bool SessionFailed(MAB_Handle handle, const Options& options, std::string& message);
// As mab_failure::EngineMessage; when the code says the output file could not be made or written,
// led by
// "<file>: <the system's reason> (".
std::string FailureMessage(const Options& options, const char* step, int32_t code);

}  // namespace kr4mab
