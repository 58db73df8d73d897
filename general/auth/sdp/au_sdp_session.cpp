/*
 * Writes the session-level lines of an SDP description and appends the media text of each stream.
 * A stream made here wraps one of the base MP4 session, so its units go to an MP4 track while the
 * description takes ids, bit rates and first units from the wrapper. Settings are stored as they
 * come, and generateSDP turns them into text once. close deletes the streams, so media text has to
 * be collected before it. For the IOD, streams are looked up by ES id or track id and references
 * become full descriptors.
 */
#include "general/auth/sdp/au_sdp_session.h"

#include <cstdio>
#include <new>

#include "general/auth/sdp/internal/sdp_text.h"
#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_file.h"
#include "general/os/os_socket.h"
#include "general/os/os_time.h"
#include "general/util/result_codes.h"
#include "media_files/output_file.h"

namespace {

constexpr uint32_t kSessionOdStream = 1, kSessionSceneStream = 3;
constexpr uint32_t kSessionMpeg4Visual = 0x20, kSessionMpeg4Audio = 0x40;
constexpr size_t kMaxUrlLength = 255;

std::string DottedQuad(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                a & 255);
  return text;
}

// The local address a datagram to host:port would leave from; empty when unknown.
std::string LocalAddressTowards(const std::string& host, uint32_t port) {
  // Connecting a UDP socket sends nothing: it only makes the system choose a route, and with it
  // the source address read back here.
  OS_Socket* sock = nullptr;
  if (OS_SocketCreate(OS_SOCKET_UDP, &sock) != OS_OK) return {};
  uint32_t address = 0;
  const bool ok = OS_SocketConnectHost(sock, host.c_str(), uint16_t(port)) == OS_OK &&
                  OS_SocketGetLocalAddress(sock, &address) == OS_OK;
  OS_SocketClose(sock);
  return ok ? DottedQuad(address) : std::string();
}

std::string TakeText(const char* text, bool* flag) {
  if (text == nullptr || *text == 0) return {};
  *flag = true;
  return text;
}

}  // namespace

AU_SDPSession::AU_SDPSession() : sessionId_(uint32_t(OS_Random() * 4294967295.0)) {}

// Deleting a stream also closes its MP4 stream, so this has to happen before the destructor of the
// base session runs.
AU_SDPSession::~AU_SDPSession() {
  for (AU_SDPOutputStream* s : sdpStreams_) delete s;
}

void AU_SDPSession::setSessionName(const char* name) {
  // Tested before the assignment because TakeText answers an empty string for an empty text, which
  // would wipe an earlier name while hasName_ stayed true.
  if (name && *name) name_ = TakeText(name, &hasName_);
}

void AU_SDPSession::setOriginAddress(const char* address) {
  if (address && *address) origin_ = TakeText(address, &hasOrigin_);
}

void AU_SDPSession::setConnectionAddress(const char* address) {
  if (address && *address) connection_ = TakeText(address, &hasConnection_);
}

void AU_SDPSession::addAttribute(const char* line) {
  if (line == nullptr) return;
  // No CRLF follows the last line; WriteSessionText adds it.
  if (!attributes_.empty()) attributes_ += "\r\n";
  attributes_ += line;
}

int AU_SDPSession::open() { return AU_MP4OutputSession::open(); }

int AU_SDPSession::createStream(const AU_StreamInfo* info, AU_OutputStream** stream) {
  if (info == nullptr || stream == nullptr) return OS_ERR_MEMORY;
  AU_SDPOutputStream* sdp = nullptr;
  if (const int rc = createSdpStream(*info, &sdp)) return rc;
  *stream = sdp;
  return OS_OK;
}

// info is a copy, so the payload type chosen here reaches the MP4 stream and the SDP stream but
// not the caller's structure. An embedded stream uses up no payload type and leaves the probe port
// alone.
int AU_SDPSession::createSdpStream(AU_StreamInfo info, AU_SDPOutputStream** sdp) {
  const bool described = !(embedLocal_ && info.localOnly);
  if (described) {
    if (info.payloadType == 0) {
      info.payloadType = nextPayloadType_;
      // Automatic numbers run from 96 to 127, the dynamic range of RTP, then start again at 96.
      nextPayloadType_ = nextPayloadType_ == 127 ? 96 : nextPayloadType_ + 1;
    }
    probePort_ = info.rtpPort;
  }
  AU_OutputStream* media = nullptr;
  if (const int rc = AU_MP4OutputSession::createStream(&info, &media)) return rc;
  auto* made = new (std::nothrow)
      AU_SDPOutputStream(info, fileFormat(), static_cast<AU_MP4OutputStream*>(media));
  if (made == nullptr) return OS_ERR_MEMORY;
  sdpStreams_.push_back(made);
  *sdp = made;
  return OS_OK;
}

int AU_SDPSession::setProfileLevels(const uint8_t levels[5]) {
  for (int i = 0; i < 5; ++i) levels_[i] = levels[i];
  return AU_MP4OutputSession::setProfileLevels(levels);
}

int AU_SDPSession::setDuration(int64_t duration) {
  duration_ = duration;
  for (AU_SDPOutputStream* s : sdpStreams_) s->setDuration(duration);
  return AU_MP4OutputSession::setDuration(duration);
}

// The streams go while the base session still has the MP4 streams they close. Pointers from
// createStream are dead after this, and errors of the streams' own close are lost in their
// destructors. Text already generated stays in sdp_.
int AU_SDPSession::close() {
  for (AU_SDPOutputStream* s : sdpStreams_) delete s;
  sdpStreams_.clear();
  alternateGroups_.clear();
  return AU_MP4OutputSession::close();
}

// Builds into a local string, so an error leaves sdp_ empty and a later call can try again. The
// first success is final: settings changed afterwards, or another withMedia, have no effect.
int AU_SDPSession::generateSDP(bool withMedia) {
  if (generated_) return OS_OK;
  std::string out;
  const int rc = WriteSessionText(withMedia, out);
  if (rc != OS_OK) return rc;
  sdp_ = std::move(out);
  generated_ = true;
  return OS_OK;
}

// SDP fixes the order of the line types (v, o, s, c, b, t, a), so an added line has to keep to it.
int AU_SDPSession::WriteSessionText(bool withMedia, std::string& out) {
  out = "v=0\r\n";
  if (hasOrigin_ || hasConnection_) out += OriginLine();
  if (hasName_) out += "s=" + name_ + "\r\n";
  const char* family = connection_.find(':') != std::string::npos ? "IP6 " : "IP4 ";
  if (hasConnection_) {
    out += std::string("c=IN ") + family + connection_;
    if (OS_SocketIsMulticastAddress(connection_.c_str())) out += "/" + std::to_string(ttl_);
    out += "\r\n";
  }
  if (!rtcp_) out += "b=RR:0\r\n";
  out += "t=0 0\r\n";
  if (bufferDelay_ > 0) out += "a=x-bufferdelay:" + AU_SDPDecimal(bufferDelay_) + "\r\n";
  // A copy, because IodLine may append to it: attributes_ stays as it was, and another try after
  // an error does not repeat the line. IodLine has to run before the attributes are written.
  std::string attributes = attributes_;
  if (iod() && iodLine_) out += IodLine(attributes);
  const int isma = isma_ ? IsmaProfile() : -1;
  if (isma >= 0) out += "a=ISMA-compliance:" + std::to_string(isma) + ",1,1\r\n";
  if (duration_ > 0) out += "a=range:npt:0-" + AU_SDPDecimal(double(duration_) / 90000) + "\r\n";
  out += AlternateGroupLine();
  if (!attributes.empty()) out += attributes + "\r\n";
  if (!withMedia) return OS_OK;
  for (AU_SDPOutputStream* s : sdpStreams_) {
    if (embedded(*s)) continue;
    if (const int rc = s->buildMediaText()) return rc;
    out += s->mediaText();
  }
  return OS_OK;
}

std::string AU_SDPSession::OriginLine() const {
  const bool ipv6 = connection_.find(':') != std::string::npos;
  std::string address = origin_;
  if (!hasOrigin_) {
    // The source address depends on the route, so the probe goes to the connection address, at the
    // RTP port of the described stream created last (8080 before there is one).
    address = LocalAddressTowards(connection_, probePort_);
    // A multicast group routed over the loopback alone gives no source address: the host's
    // own address names the sender.
    if (address.empty() || address == "0.0.0.0") {
      const uint32_t host = OS_SocketHostAddress();
      address = host != 0 ? DottedQuad(host) : connection_;
    }
  }
  return "o=- " + std::to_string(sessionId_) + " " + std::to_string(int64_t(OS_GetTime())) +
         (ipv6 ? " IN IP6 " : " IN IP4 ") + address + "\r\n";
}

// The InitialObjectDescriptor with the ES_Descriptors of the local-only streams, in
// base64. An embedded stream's first unit rides in its descriptor's URL, or in a session
// attribute when the URL would be too long.
std::string AU_SDPSession::IodLine(std::string& attributes) const {
  mp4::ByteWriter body;
  body.U16(1 << 6 | 0xF);  // object descriptor id 1, no URL, no inline profiles
  for (uint8_t level : levels_) body.U8(level);
  for (const AU_SDPOutputStream* s : sdpStreams_) {
    if (!s->localOnly()) continue;
    mp4::EsDescriptor es;
    // A stream that cannot be described is dropped instead of failing the whole text. EmbeddedUrl
    // runs only once FullDescriptor has succeeded and appends nothing when it fails, so a dropped
    // stream leaves no stray attribute.
    if (!FullDescriptor(uint16_t(s->esId()), &es) ||
        (embedLocal_ && !EmbeddedUrl(*s, &es.url, attributes))) {
      OS_DebugWarning("SDP", __FILE__, __LINE__,
                      "ES %u is left out of the IOD: its first unit cannot be described",
                      s->esId());
      continue;
    }
    body.Append(mp4::EncodeEsDescriptor(es));
  }
  mp4::ByteWriter iod;
  mp4::PutDescriptor(iod, mp4::kInitialObjectDescriptorTag, body.Data());
  return "a=mpeg4-iod:\"data:application/mpeg4-iod;base64," +
         AU_Base64(iod.Data().data(), iod.Size()) + "\"\r\n";
}

bool AU_SDPSession::EmbeddedUrl(const AU_SDPOutputStream& s, std::string* url,
                                std::string& attributes) const {
  const bool od = s.streamType() == kSessionOdStream;
  if (!od && s.streamType() != kSessionSceneStream) return false;
  mp4::Bytes unit = s.firstUnit();
  // The rewrite converts its input into a buffer of its own before it fills the result, so unit
  // can serve as both.
  if (od && !streamingObjectDescriptors(s, unit.data(), unit.size(), &unit)) return false;
  const char* kind = od ? "od" : "bifs";
  const std::string data = std::string("data:application/mpeg4-") + kind + "-au;base64," +
                           AU_Base64(unit.data(), unit.size());
  // The prefix takes 36 or 38 characters, so a unit of up to 162 bytes (216 in base64) fits in the
  // URL. One of 163 bytes makes 220 and moves to the attribute.
  if (data.size() <= kMaxUrlLength) {
    *url = data;
    return true;
  }
  *url = std::string("sdp:x-mpeg4-") + kind + "-au";
  if (!attributes.empty()) attributes += "\r\n";
  attributes += std::string("a=x-mpeg4-") + kind + "-au:\"" + data + "\"";
  return true;
}

// Accepts either id, since the references in object descriptors lead to track ids. The stream
// created first wins when several match.
const AU_SDPOutputStream* AU_SDPSession::FindStream(uint32_t esId) const {
  for (const AU_SDPOutputStream* s : sdpStreams_) {
    if (s->esId() == esId || s->inner()->trackId() == esId) return s;
  }
  return nullptr;
}

// A clock reference stays only when it names a stream a receiver gets.
bool AU_SDPSession::FullDescriptor(uint16_t esId, mp4::EsDescriptor* descriptor) const {
  const AU_SDPOutputStream* s = FindStream(esId);
  if (s == nullptr || !s->describe(descriptor)) return false;
  if (descriptor->ocrEsId) {
    const AU_SDPOutputStream* clock = FindStream(descriptor->ocrEsId);
    if (clock == nullptr || embedded(*clock)) descriptor->ocrEsId = 0;
  }
  return true;
}

bool AU_SDPSession::streamingObjectDescriptors(const AU_SDPOutputStream& odStream,
                                               const uint8_t* data, size_t size,
                                               mp4::Bytes* out) const {
  // Through the track's form and back, as a reader of the track rebuilds the commands:
  // an ES_ID_Ref names the track at its index in the track's 'mpod' reference.
  AU_MP4OutputStream* track = odStream.inner();
  mp4::Bytes file;
  if (track->fileObjectDescriptors(data, size, &file) != OS_OK) return false;
  return mp4::RewriteOdCommands(
      file.data(), file.size(), mp4::OdForm::kStream,
      [this, track](const mp4::DescriptorView& d, mp4::ByteWriter& w) {
        uint16_t index = 0;
        mp4::EsDescriptor es;
        if (!mp4::LeadingId(d, &index)) return false;
        const uint32_t trackId = track->referencedTrack(index);
        const AU_SDPOutputStream* s = FindStream(trackId);
        // A reference may only name a stream that a receiver gets, so an unknown or local-only one
        // is refused.
        if (trackId == 0 || s == nullptr || s->localOnly() ||
            !FullDescriptor(uint16_t(trackId), &es))
          return false;
        w.Append(mp4::EncodeEsDescriptor(es));
        return true;
      },
      out);
}

// 0 or 1 when the levels make the session ISMA compliant, else -1.
int AU_SDPSession::IsmaProfile() const {
  // Levels from AU_ComputeIODProfileLevels pass the first test only when local streams are
  // embedded; scene and graphics are 15 and 7 otherwise. Visual 1, 8 or none gives 0 at any bit
  // rate. The other listed levels give 1 while the average rates of all streams total at most
  // 1500000, for example 1000000 + 128000.
  const uint8_t scene = levels_[1], audio = levels_[2], visual = levels_[3], graphics = levels_[4];
  if (scene != 0xFF || graphics != 0xFF) return -1;
  if (audio != 14 && audio != 15 && audio != 0xFF) return -1;
  switch (visual) {
    case 1:
    case 8:
    case 0xFF:
      return 0;
    case 2:
    case 3:
    case 240:
    case 241:
    case 242:
    case 243:
    case 247: {
      uint64_t total = 0;
      for (const AU_SDPOutputStream* s : sdpStreams_) total += s->avgBitrate();
      return total <= 1500000 ? 1 : -1;
    }
    default:
      return -1;
  }
}

std::string AU_SDPSession::AlternateGroupLine() const {
  std::string groups;
  for (const auto& [a, b] : alternateGroups_) {
    const AU_SDPOutputStream* first = FindStream(a);
    const AU_SDPOutputStream* second = FindStream(b);
    if (first == nullptr || second == nullptr) continue;
    // The cast makes the whole sum 64-bit. The result is in kbit/s, rounded down: maximum rates of
    // 500000 and 64000 without extra bandwidth, in groups 1 and 2, give 564=1,2.
    const uint64_t bandwidth = (uint64_t(first->extraBandwidth()) + second->extraBandwidth() +
                                first->maxBitrate() + second->maxBitrate()) /
                               1000;
    if (!groups.empty()) groups += ";";
    groups += std::to_string(bandwidth) + "=" + std::to_string(first->groupId()) + "," +
              std::to_string(second->groupId());
  }
  return groups.empty() ? std::string() : "a=alt-group:BW:AS:" + groups + "\r\n";
}

std::array<uint8_t, 5> AU_ComputeIODProfileLevels(bool embedLocalStreams,
                                                  const AU_DecoderConfig* video,
                                                  const AU_DecoderConfig* audio) {
  // An absent video or audio stream keeps 0xFF; 254 marks one that is present but has no MPEG-4
  // level to report.
  std::array<uint8_t, 5> levels{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (video) {
    levels[3] = video->objectTypeIndication == kSessionMpeg4Visual
                    ? uint8_t(AU_SDPProfileLevelId(*video))
                    : 254;
  }
  if (audio) levels[2] = audio->objectTypeIndication == kSessionMpeg4Audio ? 15 : 254;
  if (!embedLocalStreams) {
    levels[0] = 1;
    levels[1] = 15;
    levels[4] = 7;
  }
  return levels;
}

// A file that took none of the text (a full disk) is not left behind empty. A FIFO's reader must
// take the whole text: one that leaves with it unread has no description.
int AU_WriteSDPFile(const char* path, std::string_view text) {
  media::OutputFile file;
  std::string error;
  if (path == nullptr || !file.Open(path, error)) return MAB_ERR_ANNOUNCE_FILE;
  const bool written =
      file.Write(text.data(), text.size(), error) && file.WaitUntilRead(error) && file.Close(error);
  if (written) return OS_OK;
  // When Write or WaitUntilRead failed, the Close in the chain above was not reached, so it runs
  // here, ahead of the check for an empty file.
  file.Close(error);
  file.RemoveIfLeftEmpty();
  return MAB_ERR_FILE_IO;
}
