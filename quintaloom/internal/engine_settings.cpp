/*
 * Turns the component's settings into the engine's records. NameTooLong has to pass before
 * MakeOutputParams runs, because the copy into a field cuts a long text silently. The input,
 * output and encoding records are built from zero, while the video settings are changed in place
 * on top of what the engine returned.
 */
#include "quintaloom/internal/engine_settings.h"

#include <cstring>

namespace quint {
namespace {

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  // Copies no terminating zero: the field must be zeroed beforehand, and its last byte is left
  // alone.
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <size_t N>
bool Fits(const char (&)[N], const std::string& text) {
  // Strictly less leaves room for the terminating zero. The array only supplies N and is not read,
  // so NameTooLong can pass an unfilled record.
  return text.size() < N;
}

}  // namespace

std::string SdpFileName(const std::string& fileName) {
  // "clip.mp4" gives "clip.m4q" of the same length, but "abc" grows to "abc.m4q"; the SDP name is
  // therefore checked separately.
  if (fileName.size() < 4) return fileName + ".m4q";
  return fileName.substr(0, fileName.size() - 4) + ".m4q";
}

std::string NameTooLong(const std::string& fileName, const EncoderSettings& settings) {
  MAB_OutputParams p;
  if (!Fits(p.fileName, fileName) || !Fits(p.sdpFileName, SdpFileName(fileName)))
    return "the output file name is longer than " + std::to_string(sizeof p.fileName - 1) +
           " bytes: " + fileName;
  if (!Fits(p.address, settings.address))
    return "the IP address is longer than " + std::to_string(sizeof p.address - 1) + " bytes";
  if (!Fits(p.sessionName, settings.sessionName))
    return "the session name is longer than " + std::to_string(sizeof p.sessionName - 1) + " bytes";
  return {};
}

MAB_InputFormats MakeInputFormats(const EncoderSettings& s) {
  MAB_InputFormats f{};
  f.frameRate = s.frameRate;
  f.width = s.width;
  f.height = s.height;
  // With video only, the audio mode and rate stay zero.
  if (s.streams != kVideoOnly) {
    f.audioMode[0] = 2;
    f.audioSampleRate[0] = static_cast<int32_t>(s.audioSampleRate);
  }
  f.audioVolume[0] = 50;
  return f;
}

MAB_OutputParams MakeOutputParams(const EncoderSettings& s, const std::string& fileName) {
  MAB_OutputParams p{};
  p.fileOutput = static_cast<int32_t>(s.saveToFile);
  CopyText(p.fileName, fileName);
  p.hinted = static_cast<int32_t>(s.hinted);
  p.networkOutput = static_cast<int32_t>(s.broadcast);
  CopyText(p.address, s.address);
  p.basePort = static_cast<int32_t>(s.port);
  CopyText(p.sdpFileName, SdpFileName(fileName));
  p.ttl = static_cast<int32_t>(s.ttl);
  p.maxPacketSize = static_cast<int32_t>(s.maxPacketSize);
  CopyText(p.sessionName, s.sessionName);
  p.videoPid = 49;
  p.audioPid = 52;
  p.pmtPid = 48;
  p.extraPid = 68;
  p.programNumber = 1;
  return p;
}

MAB_EncodingParams MakeEncodingParams(const EncoderSettings& s) {
  MAB_EncodingParams p{};
  // The settings count in units a thousand times smaller: 128000 becomes 128.
  p.videoBitrate = static_cast<float>(s.videoBitrate * 0.001);
  p.maxVideoBitrate = static_cast<float>(s.maxVideoBitrate * 0.001);
  p.audioBitrate[0] = s.streams == kVideoOnly ? 0.0f : static_cast<float>(s.audioBitrate * 0.001);
  p.setting6 = static_cast<int32_t>(s.rateControl);
  return p;
}

// Interlaced coding needs more than 288 lines and no deinterlacing: 576 lines give 1, 288 give 0.
void ApplyVideoEncoding(const EncoderSettings& s, MAB_VideoEncodingParams* p) {
  p->bFramePeriod = static_cast<int32_t>(s.bFramePeriod);
  // Words 5 and 6 (interlaced coding, quarter-pixel motion); 8, 9, 11 and 12 (error
  // resilience, header extension, data partitioning, reversible VLC) stay off.
  p->videoSetting1[4] = s.height > 288 && !s.deinterlace ? 1 : 0;
  p->videoSetting1[5] = static_cast<int32_t>(s.quarterPixel);
  // Index 0 is word 8, so indices 0, 1, 3 and 4 are cleared, and word 10 at index 2 keeps the
  // engine's value.
  p->videoSetting8[0] = 0;
  p->videoSetting8[1] = 0;
  p->videoSetting8[3] = 0;
  p->videoSetting8[4] = 0;
  p->keyFramePeriod = static_cast<float>(s.keyFramePeriod);
  p->bufferSize = 2.0f;
  p->captureSetting = static_cast<int32_t>(s.spatialFilter);
  p->videoSetting16 = static_cast<int32_t>(s.compatibility);
}

MAB_AdvancedOutputParams MakeAdvancedOutputParams(const EncoderSettings& s) {
  // Filled by position, so the values must keep the order of the record's fields.
  return {static_cast<int32_t>(s.rtcpFeedback), 0, 1.0f,
          static_cast<int32_t>(s.progressiveDownload)};
}

int32_t VideoInputFlags(const EncoderSettings& s) {
  // A magnified run without audio gives 2 + 4 + 8 = 14.
  return 2 | (s.magnify ? 4 : 0) | (s.streams == kVideoOnly ? 8 : 0);
}

}  // namespace quint
