// The SDP media description of one elementary stream. The stream wraps the MP4 stream
// that its session (an MP4 session kept in memory) made for the same ES, so the text can
// name the track and carry what the track holds; the description is written when the
// stream closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "general/auth/au_mp4_stream.h"
#include "general/auth/au_output.h"
#include "general/mp4/mp4_descriptor.h"

class AU_SDPOutputStream : public AU_OutputStream {
 public:
  // fileFormat is the session's (it also chooses LATM for AAC and the 3GPP buffering lines).
  AU_SDPOutputStream(const AU_StreamInfo& info, int fileFormat, AU_MP4OutputStream* inner);
  ~AU_SDPOutputStream() override;

  int open(const AU_DecoderConfig* config) override;
  int writeAU(const AU_AccessUnit* unit) override;
  // Closes the inner stream and, when that succeeded, writes the media description.
  int close() override;
  int getStats(uint32_t stats[AU_STATS_WORDS]) override;
  int configure(const AU_DecoderConfig* config) override;

  void setDestinationPort(uint32_t port) { port_ = port; }
  // Bit/s added to the stream's own in "b=AS:" (the hint data of a hinted file).
  void setExtraBandwidth(uint32_t bitsPerSecond) { extraBandwidth_ = bitsPerSecond; }
  // The presentation duration in movie ticks, for "a=range:".
  void setDuration(int64_t duration);

  // Builds the media description when it is not built yet; 0 or the first error.
  int buildMediaText();
  std::string_view mediaText() const { return text_; }
  // The media description after its "m=" and "b=" lines.
  std::string_view attributeText() const;
  // The "a=rtpmap:" value after the payload type: name, clock rate and channels.
  std::string_view encoding() const { return encoding_; }

  int payloadFormat() const { return code_; }
  uint8_t payloadType() const { return uint8_t(info_.payloadType); }
  uint32_t esId() const { return info_.esId; }
  uint32_t groupId() const { return 65536 + info_.esId; }
  bool localOnly() const { return info_.localOnly != 0; }
  uint32_t streamType() const { return config_.streamType; }
  uint32_t maxBitrate() const { return config_.maxBitrate; }
  uint32_t avgBitrate() const { return config_.avgBitrate; }
  uint32_t extraBandwidth() const { return extraBandwidth_; }
  // The first unit the track took (the IOD embeds it for local streams); empty before.
  const mp4::Bytes& firstUnit() const { return firstUnit_; }
  AU_MP4OutputStream* inner() const { return inner_; }
  // The full ES_Descriptor of the stream: the track's ids and sync-layer preset with the
  // stream's decoder configuration. False before open or without a preset.
  bool describe(mp4::EsDescriptor* descriptor) const;

 private:
  int WriteMediaText();
  int WriteFormatParameters(std::string& out) const;
  int WriteH264Parameters(std::string& out) const;
  int WriteLatmParameters(std::string& out) const;
  void WriteTrackLines(std::string& out) const;
  uint32_t ProfileLevelId() const;

  AU_StreamInfo info_;
  int fileFormat_;
  AU_MP4OutputStream* inner_;
  uint32_t port_;
  int code_ = 0;
  bool opened_ = false;
  bool closed_ = false;
  AU_DecoderConfig config_{};
  std::vector<uint8_t> specificInfo_;  // H.264: the AVC configuration record
  uint32_t extraBandwidth_ = 0;
  int64_t duration_ = 0;
  bool anyUnit_ = false;
  int64_t firstDts_ = 0;
  mp4::Bytes firstUnit_;
  std::string text_;
  size_t attributesAt_ = 0;
  std::string encoding_;
};

// The profile-level-id the "a=fmtp:" lines and the IOD levels use.
uint32_t AU_SDPProfileLevelId(const AU_DecoderConfig& config);
// RFC 4648 base64 with "=" padding.
std::string AU_Base64(const uint8_t* data, size_t size);
