// The component's settings as the engine takes them: the records of mab_sdk.h filled from
// the parameters, the output file name expanded from its pattern, and the checks that keep
// every name inside its record field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mab/mab_sdk.h"
#include "stream_components/file_name_pattern.h"

namespace quint {

// "Streams": bit 0 audio, bit 1 video.
inline constexpr long kVideoAndAudio = 3;
inline constexpr long kVideoOnly = 2;

// The parameter values a configuration reads, texts in UTF-8.
struct EncoderSettings {
  long streams = kVideoAndAudio;
  long keyFramePeriod = 2;
  long bFramePeriod = 0;
  long spatialFilter = 0;
  long videoBitrate = 128000;
  long maxVideoBitrate = 256000;
  long audioBitrate = 32000;
  long audioSampleRate = 48000;
  long rateControl = 4;
  long quarterPixel = 0;
  long progressiveDownload = 0;
  long compatibility = 1;
  long deinterlace = 0;
  long magnify = 0;
  long saveToFile = 1;
  long hinted = 0;
  long broadcast = 0;
  long port = 7000;
  long ttl = 1;
  long maxPacketSize = 1448;
  long rtcpFeedback = 0;
  std::string address = "224.0.0.1";
  std::string sessionName = "Channel1";
  float frameRate = 25.0f;
  int width = 352;
  int height = 288;
};

// The pattern's expansion ("%d" date, "%t" time, "%0" counter, "?" as "%").
inline std::string ExpandPattern(std::string_view pattern, long counter,
                                 const sinks::LocalClock& clock = sinks::LocalNow) {
  return sinks::ExpandFileName(pattern, counter, clock);
}

// The SDP file's name: the last four characters replaced by ".m4q", or ".m4q" appended to a
// shorter name.
std::string SdpFileName(const std::string& fileName);

// Empty when every name fits its field with its terminating zero; else one line that says
// which does not.
std::string NameTooLong(const std::string& fileName, const EncoderSettings& settings);

MAB_InputFormats MakeInputFormats(const EncoderSettings& s);
MAB_OutputParams MakeOutputParams(const EncoderSettings& s, const std::string& fileName);
MAB_EncodingParams MakeEncodingParams(const EncoderSettings& s);
// The engine's current video settings with the component's own laid over them.
void ApplyVideoEncoding(const EncoderSettings& s, MAB_VideoEncodingParams* params);
MAB_AdvancedOutputParams MakeAdvancedOutputParams(const EncoderSettings& s);
// The flags of MAB_setVideoInputSource: 2 pushed frames, 4 the scene, 8 no audio.
int32_t VideoInputFlags(const EncoderSettings& s);

// The magnifier scene: a textual scene replacement that shows the video three times larger
// in a 120 x 120 window around the touched point.
std::string_view MagnifierScene();

}  // namespace quint
