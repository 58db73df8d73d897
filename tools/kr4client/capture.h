// The client's capture sequence: open, register the event, set the size,
// start capture, take and return video and audio buffers as they come, stop,
// release the events, close.
#pragma once

#include <cstdint>
#include <string>

namespace kr4client {

constexpr uint32_t kFrameRate = 25;
constexpr uint32_t kAudioRate = 48000;  // the nominal rate the WAV file is written at

struct CaptureSettings {
  int frames = 250;
  uint32_t board = 0;
  std::string videoPath, audioPath;
};

struct CaptureReport {
  uint32_t boardType = 0;
  int frames = 0;
  uint32_t width = 0, height = 0, frameBytes = 0;
  uint32_t dropped = 0;     // frames the driver reported dropped
  uint32_t gaps = 0;        // frame numbers skipped between delivered frames
  uint32_t badLengths = 0;  // frames whose data length was not width x height x 2
  uint32_t audioFrames = 0;
  uint32_t audioLost = 0;  // of them, silence for sound the board wrote over before it was taken
  double audioRate = 0;    // Hz measured on the video clock; 0 when no audio came
  double longestWaitSeconds = 0;  // between two frames
  int longestWaitAfterFrame = 0;
};

// false with one line in *error when the board or a file fails.
bool capture(const CaptureSettings& settings, CaptureReport* report, std::string* error);

}  // namespace kr4client
