// The SDP description of the engine's RTP streams: an MP4 session kept in memory (its
// tracks give the ids and the first units that the description carries) with one media
// description per stream. The session-level text is built once, each stream's media
// text when the stream closes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "general/auth/au_mp4_session.h"
#include "general/auth/sdp/internal/au_sdp_stream.h"

class AU_SDPSession : public AU_MP4OutputSession {
 public:
  AU_SDPSession();
  ~AU_SDPSession() override;

  // Empty texts are ignored.
  void setSessionName(const char* name);
  void setOriginAddress(const char* address);
  void setConnectionAddress(const char* address);
  void setSessionId(uint32_t id) { sessionId_ = id; }
  void setBufferDelay(double seconds) { bufferDelay_ = seconds; }
  void setTTL(int ttl) { ttl_ = ttl; }
  void setRtcp(bool on) { rtcp_ = on; }
  void setIodLine(bool on) { iodLine_ = on; }
  // Local-only streams get no media description; their first unit goes into the IOD.
  void setEmbedLocalStreams(bool on) { embedLocal_ = on; }
  void setIsmaCompliance(bool on) { isma_ = on; }
  void addAlternateGroup(uint32_t esId, uint32_t otherEsId) {
    alternateGroups_.emplace_back(esId, otherEsId);
  }
  void addAttribute(const char* line);

  int open() override;
  int createStream(const AU_StreamInfo* info, AU_OutputStream** stream) override;
  int setProfileLevels(const uint8_t levels[5]) override;
  int setDuration(int64_t duration) override;
  int close() override;

  // Builds the text once (later calls answer 0 at once); 0 or the first error, which
  // leaves no text.
  int generateSDP(bool withMedia);
  std::string_view getSDP() const { return sdp_; }

  // Object-descriptor commands of odStream (given with ES_Descriptors or with the
  // ES_ID_Refs its track stores) with each reference replaced by the full descriptor of
  // the stream it names, as a receiver of the stream gets them; false for a bad unit.
  bool streamingObjectDescriptors(const AU_SDPOutputStream& odStream, const uint8_t* data,
                                  size_t size, mp4::Bytes* out) const;

 protected:
  // The SDP stream for info with the MP4 stream inside it. A local-only stream that is
  // embedded gets no media description (its stream only keeps the first unit for the IOD).
  int createSdpStream(AU_StreamInfo info, AU_SDPOutputStream** sdp);
  bool embedded(const AU_SDPOutputStream& s) const { return embedLocal_ && s.localOnly(); }

 private:
  int WriteSessionText(bool withMedia, std::string& out);
  std::string OriginLine() const;
  std::string IodLine(std::string& attributes) const;
  bool EmbeddedUrl(const AU_SDPOutputStream& s, std::string* url, std::string& attributes) const;
  int IsmaProfile() const;
  std::string AlternateGroupLine() const;
  const AU_SDPOutputStream* FindStream(uint32_t esId) const;
  bool FullDescriptor(uint16_t esId, mp4::EsDescriptor* descriptor) const;

  bool hasName_ = false, hasOrigin_ = false, hasConnection_ = false;
  std::string name_, origin_, connection_;
  uint32_t sessionId_;
  double bufferDelay_ = 0;
  int ttl_ = 1;
  bool rtcp_ = true, iodLine_ = true, embedLocal_ = false, isma_ = false;
  uint32_t nextPayloadType_ = 96;
  std::vector<AU_SDPOutputStream*> sdpStreams_;
  std::vector<std::pair<uint32_t, uint32_t>> alternateGroups_;
  std::array<uint8_t, 5> levels_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::string attributes_;
  uint32_t probePort_ = 8080;
  int64_t duration_ = 0;
  bool generated_ = false;
  std::string sdp_;
};

// The five IOD profile-level bytes the engine gives its sessions: OD, scene, audio,
// visual, graphics. Embedding local streams leaves OD, scene and graphics at 0xFF.
std::array<uint8_t, 5> AU_ComputeIODProfileLevels(bool embedLocalStreams,
                                                  const AU_DecoderConfig* video,
                                                  const AU_DecoderConfig* audio);

// Writes the text to path: 0, 26 when the file cannot be made, 6 when writing fails.
int AU_WriteSDPFile(const char* path, std::string_view text);
