/*
 * Turns one stream's decoder configuration and timing into its SDP media description while passing
 * its units on to an MP4 stream. open copies the configuration and chooses the payload format, and
 * that code decides the media type, encoding name and format parameters. writeAU keeps the first
 * accepted unit and its time for the session's IOD and the range line. The text is built once, on
 * close or when the session asks earlier; it is put together in a local string and stored only on
 * success, so an empty text_ means not built.
 */
#include "general/auth/sdp/internal/au_sdp_stream.h"

#include "general/auth/sdp/internal/sdp_text.h"

#include <cstdlib>
#include <cstring>

#include "general/auth/rtp/au_rtp_payload.h"
#include "general/os/os_config.h"
#include "general/os/os_error.h"
#include "general/util/bit_io.h"
#include "general/util/h264_byte_stream.h"
#include "general/util/output_buffer.h"

namespace {

enum StreamType : uint32_t {
  kOdStream = 1,
  kSceneStream = 3,
  kVisualStream = 4,
  kAudioStream = 5,
  kMpeg7Stream = 6,
  kMpegJStream = 9,
};
constexpr uint32_t kMpeg4Visual = 0x20, kH264 = 0x21, kMpeg4Audio = 0x40, kAmrWb = 0xC8;

std::string Number(uint64_t v) { return std::to_string(v); }

// Fields copied MSB first from a reader into hex text, for the LATM StreamMuxConfig.
class HexBitWriter {
 public:
  HexBitWriter(UT_BitReader& in, std::string& out) : in_(in), out_(out) {}
  // Bits gather in pending_, which goes out as two hex digits at every eighth bit, so fields need
  // not start or end on a byte boundary.
  void put(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      pending_ = uint8_t(pending_ << 1 | ((value >> i) & 1));
      if (++bits_ == 8) {
        out_ += AU_SDPHex(&pending_, 1);
        pending_ = 0;
        bits_ = 0;
      }
    }
  }
  uint32_t copy(uint32_t n) {
    const uint32_t v = in_.readBits(n);
    put(v, n);
    return v;
  }
  // Fills a started last byte with zero bits; without this up to seven bits would never reach the
  // text.
  void flush() {
    if (bits_) put(0, 8 - bits_);
  }
  bool failed() const { return in_.isEndOfData(); }

 private:
  UT_BitReader& in_;
  std::string& out_;
  uint8_t pending_ = 0;
  uint32_t bits_ = 0;
};

void CopyFrequency(HexBitWriter& w) {
  // Index 15 is the escape: the sampling rate itself follows in 24 bits.
  if (w.copy(4) == 15) w.copy(24);
}

void CopyProgramConfig(HexBitWriter& w, UT_BitReader& in) {
  w.copy(4 + 2 + 4);
  const uint32_t front = w.copy(4), side = w.copy(4), back = w.copy(4);
  const uint32_t lfe = w.copy(2), assoc = w.copy(3), cc = w.copy(4);
  // The mono and the stereo mixdown each have a flag and, when it is set, a 4-bit element number.
  // The matrix mixdown after them has 3 bits instead.
  for (int mixdown = 0; mixdown < 2; ++mixdown) {
    if (w.copy(1)) w.copy(4);
  }
  if (w.copy(1)) w.copy(3);
  w.copy(5 * (front + side + back));
  for (uint32_t i = 0; i < lfe + assoc; ++i) w.copy(4);
  for (uint32_t i = 0; i < cc; ++i) w.copy(5);
  // Alignment counts from the start of the AudioSpecificConfig, so the reader's position decides,
  // not the output's, which runs 15 bits ahead. At bit 45, for example, 3 padding bits are copied.
  const uint32_t misaligned = in.getBitPosition() % 8;
  if (misaligned) w.copy(8 - misaligned);
  const uint32_t comment = w.copy(8);
  for (uint32_t i = 0; i < comment; ++i) w.copy(8);
}

// The object types that share one layout of the specific config, the one CopyGeneralAudioConfig
// walks through. WriteLatmParameters treats type 8 apart and refuses the rest.
bool IsGeneralAudio(uint32_t aot) {
  switch (aot) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
      return true;
    default:
      return false;
  }
}

void CopyGeneralAudioConfig(HexBitWriter& w, UT_BitReader& in, uint32_t aot, uint32_t channels) {
  w.copy(1);                  // frameLengthFlag
  if (w.copy(1)) w.copy(14);  // dependsOnCoreCoder, coreCoderDelay
  const uint32_t extension = w.copy(1);
  // Channel configuration 0 means that the layout is spelled out in a program config element at
  // this point.
  if (channels == 0) CopyProgramConfig(w, in);
  // The two scalable types carry a 3-bit layer number here.
  if (aot == 6 || aot == 20) w.copy(3);
  if (!extension) return;
  if (aot == 22) {
    w.copy(5 + 11);
  } else if (aot >= 17 && aot <= 23) {
    w.copy(3);
  }
  w.copy(1);  // extensionFlag3
}

void CopyCelpConfig(HexBitWriter& w) {
  if (w.copy(1)) {  // base layer: the CELP header
    const uint32_t excitation = w.copy(1);
    w.copy(2);
    if (excitation == 1) {
      w.copy(3);
    } else {
      w.copy(5 + 2 + 1);
    }
  } else {
    // Either meaning of the flag is followed by 2 bits, so its value need not be tested.
    w.copy(1 + 2);  // BWS flag and its configuration or the BRS id
  }
}

bool IsVisualCode(int code) {
  return code == AU_PAYLOAD_MP4V || code == AU_PAYLOAD_H263 || code == AU_PAYLOAD_ENCRYPTED_VIDEO ||
         code == AU_PAYLOAD_H264;
}

// "video", "audio" or "application"; null for what no description carries.
const char* MediaOf(int code, uint32_t streamType) {
  if (IsVisualCode(code)) return "video";
  if (code == AU_PAYLOAD_MP4_ES) return "application";
  if (code == AU_PAYLOAD_GENERIC) {
    if (streamType == kAudioStream) return "audio";
    if (streamType == kMpegJStream) return "application";
    return streamType == kMpeg7Stream ? nullptr : "video";
  }
  return code >= 1 && code <= 12 ? "audio" : nullptr;
}

const char* EncodingName(int code, uint32_t objectType) {
  switch (code) {
    case AU_PAYLOAD_MP4V:
      return "MP4V-ES";
    case AU_PAYLOAD_MP4_ES:
      return "X-MP4-ES";
    case AU_PAYLOAD_LATM:
      return "MP4A-LATM";
    case AU_PAYLOAD_AMR:
      return objectType == kAmrWb ? "AMR-WB" : "AMR";
    case AU_PAYLOAD_QCELP:
      return "QCELP";
    case AU_PAYLOAD_H263:
      return "H263-2000";
    case AU_PAYLOAD_ENCRYPTED_AAC:
    case AU_PAYLOAD_ENCRYPTED_VIDEO:
      return "mpeg4-encrypted-generic";
    case AU_PAYLOAD_H264:
      return "H264";
    // AAC and CELP share this name with the generic format; the mode parameter of the fmtp line
    // tells them apart.
    default:
      return "mpeg4-generic";
  }
}

// The lengths are bit widths in the header before each unit: 13 and 3 make a 16-bit header for
// units of up to 8191 bytes, 6 and 2 an 8-bit one for up to 63 bytes. One index length serves both
// index fields.
std::string ModeParameters(const char* mode, int sizeLength, int indexLength) {
  return std::string("; streamtype=5; mode=") + mode + "; SizeLength=" + Number(sizeLength) +
         "; IndexLength=" + Number(indexLength) + "; IndexDeltaLength=" + Number(indexLength);
}

const char kEncryptionParameters[] =
    "; AuxiliaryDataSizeLength=8; SelectiveEncryptionUsed=0; KeyIndicatorSize=0; "
    "InitialCounterSize=32; CounterDeltaSize=0";

}  // namespace

std::string AU_Base64(const uint8_t* data, size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    // Missing bytes of the last group count as zero and their digits become '='. A single byte
    // 0x4D gives TQ==.
    const uint32_t n = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                       (i + 2 < size ? data[i + 2] : 0);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// The scene value 1807 does not fit in a byte; the visual results do, and
// AU_ComputeIODProfileLevels narrows them to one.
uint32_t AU_SDPProfileLevelId(const AU_DecoderConfig& c) {
  switch (c.streamType) {
    case kOdStream:
      return 1;
    case kSceneStream:
      return 1807;
    case kVisualStream: {
      if (c.objectTypeIndication != kMpeg4Visual) return 254;
      const uint8_t* d = c.decoderSpecificInfo;
      if (d == nullptr || c.decoderSpecificInfoSize < 5) return 255;
      // The level is the byte after the start code 00 00 01 B0, so 00 00 01 B0 03 gives 3. The
      // bound i + 4 keeps that byte inside the data. A zero level or no start code gives 254.
      for (uint32_t i = 0; i + 4 < c.decoderSpecificInfoSize; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB0)
          return d[i + 4] ? d[i + 4] : 254;
      }
      return 254;
    }
    case kAudioStream:
      return c.objectTypeIndication == kMpeg4Audio ? 15 : 254;
    default:
      return 255;
  }
}

AU_SDPOutputStream::AU_SDPOutputStream(const AU_StreamInfo& info, int fileFormat,
                                       AU_MP4OutputStream* inner)
    : info_(info),
      fileFormat_(fileFormat),
      inner_(inner),
      port_(info.rtpPort),
      duration_(info.duration) {
  // These pointers belong to the caller and may not outlive the call, so the copy drops them.
  // keyStreamCount stays, as open needs it.
  info_.config = nullptr;
  info_.keyStreams = nullptr;
}

AU_SDPOutputStream::~AU_SDPOutputStream() { close(); }

void AU_SDPOutputStream::setDuration(int64_t duration) {
  // A positive duration from the stream's own info wins over the session's, and the first positive
  // one set stays.
  if (duration_ <= 0) duration_ = duration;
}

int AU_SDPOutputStream::open(const AU_DecoderConfig* config) {
  if (config == nullptr) return OS_ERR_MEMORY;
  // The MP4 stream opens first, so when it refuses the configuration nothing is stored here and
  // opened_ stays false.
  if (const int rc = inner_->open(config)) return rc;
  config_ = *config;
  specificInfo_.clear();
  if (config->decoderSpecificInfo) {
    specificInfo_.assign(config->decoderSpecificInfo,
                         config->decoderSpecificInfo + config->decoderSpecificInfoSize);
  }
  // H.264 parameters are turned into an AVC configuration record, the form WriteH264Parameters
  // reads. If that fails the stream still opens, but with no specific info its media text ends in
  // OS_ERR_BAD_PARAMETER.
  if (config->objectTypeIndication == kH264 && !specificInfo_.empty()) {
    uint8_t* record = nullptr;
    size_t size = 0;
    if (UT_H264BuildDecoderConfig(4, specificInfo_.data(), specificInfo_.size(), &record, &size) ==
        0) {
      specificInfo_.assign(record, record + size);
      free(record);
    } else {
      specificInfo_.clear();
    }
  }
  // config_ was copied with the caller's pointer in it; from here it points into specificInfo_,
  // which must not be changed without setting both fields again.
  config_.decoderSpecificInfo = specificInfo_.empty() ? nullptr : specificInfo_.data();
  config_.decoderSpecificInfoSize = uint32_t(specificInfo_.size());
  code_ = AU_RTPChoosePayloadFormat(config, uint32_t(fileFormat_), info_.keyStreamCount != 0);
  opened_ = true;
  return OS_OK;
}

int AU_SDPOutputStream::writeAU(const AU_AccessUnit* unit) {
  if (unit == nullptr) return OS_ERR_INTERNAL;
  const int rc = inner_->writeAU(unit);
  // Only a unit that the MP4 stream accepted counts as the first. Its bytes are copied, since the
  // session needs them long after this call.
  if (rc == OS_OK && !anyUnit_) {
    anyUnit_ = true;
    firstDts_ = unit->dts;
    firstUnit_.assign(unit->data, unit->data + unit->size);
  }
  return rc;
}

int AU_SDPOutputStream::close() {
  if (closed_) return OS_OK;
  // Set before the work, so that the destructor does not repeat a close that failed. A stream that
  // was never opened closes without a text.
  closed_ = true;
  if (const int rc = inner_->close()) return rc;
  return opened_ ? buildMediaText() : OS_OK;
}

int AU_SDPOutputStream::getStats(uint32_t stats[AU_STATS_WORDS]) { return inner_->getStats(stats); }

int AU_SDPOutputStream::configure(const AU_DecoderConfig* config) {
  // Reaches the MP4 stream alone: the description keeps to the configuration given to open.
  return inner_->configure(config);
}

bool AU_SDPOutputStream::describe(mp4::EsDescriptor* descriptor) const {
  if (!opened_ || !inner_->makeESDescriptor(descriptor)) return false;
  // Ids and the other fields come from the MP4 stream, but the decoder part is replaced by the
  // configuration stored in open, with the specific info in the form kept here.
  descriptor->decoder = {uint8_t(config_.objectTypeIndication),
                         uint8_t(config_.streamType),
                         false,
                         config_.bufferSizeDB,
                         config_.maxBitrate,
                         config_.avgBitrate,
                         specificInfo_};
  return true;
}

std::string_view AU_SDPOutputStream::attributeText() const {
  // Starts at the rtpmap line, after the m= line and any b= line.
  return std::string_view(text_).substr(attributesAt_);
}

int AU_SDPOutputStream::buildMediaText() {
  if (!text_.empty()) return OS_OK;
  const int rc = WriteMediaText();
  if (rc != OS_OK) {
    text_.clear();
    encoding_.clear();
    // WriteMediaText sets this offset before the steps that can still fail. Left above zero with
    // an empty text_, it would make substr in attributeText throw.
    attributesAt_ = 0;
  }
  return rc;
}

int AU_SDPOutputStream::WriteMediaText() {
  const char* media = MediaOf(code_, config_.streamType);
  if (media == nullptr) return OS_ERR_INTERNAL;
  const std::string pt = Number(info_.payloadType);
  std::string out = std::string("m=") + media + " " + Number(port_) + " RTP/AVP " + pt + "\r\n";
  // The sum is in bit/s and AS in kbit/s: an average of 64000 with no extra bandwidth gives
  // b=AS:64.
  if (config_.avgBitrate) {
    out += "b=AS:" + Number((uint64_t(extraBandwidth_) + config_.avgBitrate) / 1000) + "\r\n";
  }
  attributesAt_ = out.size();
  encoding_ = std::string(EncodingName(code_, config_.objectTypeIndication)) + "/" +
              Number(config_.timeScale);
  if (config_.objectTypeIndication == kMpeg4Audio && specificInfo_.size() >= 2) {
    // Five bits of object type and four of frequency index put the channel field at bits 6 to 3 of
    // the second byte: 0x12 0x10 gives 2, and the encoding name ends in /2.
    const uint32_t channels = (specificInfo_[1] >> 3) & 15;
    if (channels) encoding_.append("/").append(Number(channels));
  }
  out += "a=rtpmap:" + pt + " " + encoding_ + "\r\n";
  if (const int rc = WriteFormatParameters(out)) return rc;
  WriteTrackLines(out);
  text_ = std::move(out);
  return OS_OK;
}

uint32_t AU_SDPOutputStream::ProfileLevelId() const { return AU_SDPProfileLevelId(config_); }

int AU_SDPOutputStream::WriteFormatParameters(std::string& out) const {
  const std::string head = "a=fmtp:" + Number(info_.payloadType);
  const std::string id = head + " profile-level-id=" + Number(ProfileLevelId());
  const std::string config =
      "; config=" + (specificInfo_.empty() ? std::string("\"\"")
                                           : AU_SDPHex(specificInfo_.data(), specificInfo_.size()));
  switch (code_) {
    case AU_PAYLOAD_AAC:
      out += id + config + ModeParameters("AAC-hbr", 13, 3) + "\r\n";
      break;
    case AU_PAYLOAD_CELP:
      out += id + config + ModeParameters("CELP-vbr", 6, 2) + "\r\n";
      break;
    case AU_PAYLOAD_MP4V:
      out += id + config + "\r\n";
      break;
    case AU_PAYLOAD_GENERIC:
      out += id + config + "; streamtype=" + Number(config_.streamType) +
             "; ObjectType=" + Number(config_.objectTypeIndication) +
             "; mode=generic; DTSDeltaLength=23; RandomAccessIndication=1; "
             "StreamStateIndication=6\r\n";
      break;
    case AU_PAYLOAD_LATM:
      // The line stays open here: WriteLatmParameters continues it and writes its CRLF. After an
      // error the half-written string is dropped by WriteMediaText.
      out += id;
      return WriteLatmParameters(out);
    case AU_PAYLOAD_AMR:
      out += head + " octet-align=1\r\n";
      break;
    case AU_PAYLOAD_H263:
      // Level is byte 5 and profile byte 6, hence at least seven bytes. With fewer there is no
      // fmtp line, but the frame size may still follow.
      if (specificInfo_.size() >= 7) {
        out += head + " profile=" + Number(specificInfo_[6]) +
               "; level=" + Number(specificInfo_[5]) + "\r\n";
      }
      if (info_.width && info_.height) {
        out += "a=framesize:" + Number(info_.payloadType) + " " + Number(info_.width) + "-" +
               Number(info_.height) + "\r\n";
      }
      break;
    case AU_PAYLOAD_ENCRYPTED_AAC:
      out += id + config + ModeParameters("AAC-hbr", 13, 3) + kEncryptionParameters + "\r\n";
      break;
    case AU_PAYLOAD_ENCRYPTED_VIDEO:
      out += id + config + kEncryptionParameters + "\r\n";
      break;
    case AU_PAYLOAD_H264:
      return WriteH264Parameters(out);
    default:
      break;
  }
  return OS_OK;
}

// The parameter sets of the AVC configuration record, each in base64.
int AU_SDPOutputStream::WriteH264Parameters(std::string& out) const {
  const std::vector<uint8_t>& r = specificInfo_;
  if (r.size() < 12 || r[0] != 1) return OS_ERR_BAD_PARAMETER;
  std::string sets;
  size_t at = 5;
  // Two lists follow each other, sequence sets and then picture sets. The first count shares its
  // byte with reserved bits, so only its low five are used. Each set has a 16-bit length in front,
  // checked against the record before its bytes are read.
  for (int kind = 0; kind < 2; ++kind) {
    if (at >= r.size()) return OS_ERR_BAD_PARAMETER;
    const uint32_t count = kind == 0 ? r[at] & 0x1F : r[at];
    ++at;
    for (uint32_t i = 0; i < count; ++i) {
      if (at + 2 > r.size()) return OS_ERR_BAD_PARAMETER;
      const size_t length = size_t(r[at]) << 8 | r[at + 1];
      at += 2;
      if (at + length > r.size()) return OS_ERR_BAD_PARAMETER;
      if (!sets.empty()) sets += ",";
      sets += AU_Base64(r.data() + at, length);
      at += length;
    }
  }
  const char* name =
      OS_ConfigGetBool("sdp.h264.sprop", true) ? "sprop-parameter-sets" : "parameter-sets";
  // Bytes 1 to 3 of the record are profile, constraint flags and level, so 42 00 1E gives 42001E.
  out += "a=fmtp:" + Number(info_.payloadType) + " profile-level-id=" + AU_SDPHex(r.data() + 1, 3) +
         "; " + name + "=" + sets + "; packetization-mode=1\r\n";
  return OS_OK;
}

// The StreamMuxConfig of LATM with cpresent=0, the AudioSpecificConfig copied into it
// field by field.
int AU_SDPOutputStream::WriteLatmParameters(std::string& out) const {
  if (!specificInfo_.empty()) out += "; object=" + Number(specificInfo_[0] >> 3);
  out += "; cpresent=0; config=";
  UT_BitReader in(specificInfo_.data(), uint32_t(specificInfo_.size() * 8));
  std::string hex;
  HexBitWriter w(in, hex);
  w.put(0, 1);  // audioMuxVersion
  w.put(1, 1);  // allStreamsSameTimeFraming
  // Subframe, program and layer counts are stored less one, so zeros mean one of each. With these
  // 15 bits in front, the AudioSpecificConfig 0x12 0x10 ends up as 400024203FC0.
  w.put(0, 6 + 4 + 3);
  uint32_t aot = w.copy(5);
  CopyFrequency(w);
  const uint32_t channels = w.copy(4);
  // Type 5 announces SBR: the extension's sampling rate comes next, then the type of the
  // underlying coder, which decides the layout of the rest.
  if (aot == 5) {
    CopyFrequency(w);
    aot = w.copy(5);
  }
  if (IsGeneralAudio(aot)) {
    CopyGeneralAudioConfig(w, in, aot, channels);
  } else if (aot == 8) {
    CopyCelpConfig(w);
  } else {
    return OS_ERR_OD_DECODER;
  }
  // The reader is asked once, after all copied fields, so the copy helpers need no error paths of
  // their own.
  if (w.failed()) return OS_ERR_OD_DECODER;
  w.put(0, 3);     // frameLengthType
  w.put(0xFF, 8);  // latmBufferFullness
  w.put(0, 2);     // otherDataPresent, crcCheckPresent
  w.flush();
  out += hex + "\r\n";
  return OS_OK;
}

void AU_SDPOutputStream::WriteTrackLines(std::string& out) const {
  const bool visual = config_.streamType == kVisualStream;
  if (visual && info_.width > 0 && info_.height > 0) {
    // The order is top, left, bottom, right, so height comes before width: 320x240 gives
    // 0,0,240,320.
    out += "a=cliprect:0,0," + Number(info_.height) + "," + Number(info_.width) + "\r\n";
  }
  out += "a=mpeg4-esid:" + Number(inner_->trackId()) + "\r\n";
  // Three characters may fill the field without a terminator, so the length is bounded.
  if (info_.language[0])
    out += "a=lang:" + std::string(info_.language, strnlen(info_.language, 3)) + "\r\n";
  // The start is in the stream's time scale, the end in units of 1/90000 second, so each is
  // divided by its own clock.
  if (duration_ > 0 && config_.timeScale) {
    out += "a=range:" + AU_SDPDecimal(double(firstDts_) / config_.timeScale) + "-" +
           AU_SDPDecimal(double(duration_) / 90000) + "\r\n";
  }
  if (visual && fileFormat_ >= 4 && fileFormat_ <= 6) {
    // maxBitrate is the divisor below, so it has to be nonzero. The period is the time to fill the
    // buffer in 90 kHz ticks plus one second: 40000 bytes at 800000 bit/s give 36000 + 90000 =
    // 126000. The product can pass 32 bits, hence the cast.
    const bool known = config_.bufferSizeDB != 0 && info_.frameRate > 0 && config_.maxBitrate;
    const uint64_t period =
        known ? uint64_t(config_.bufferSizeDB) * 720000 / config_.maxBitrate + 90000 : 0;
    out += "a=X-initpredecbufperiod:" + Number(period) + "\r\n";
    out += "a=X-predecbufsize:" + Number(config_.bufferSizeDB) + "\r\n";
    out += "a=X-initpostdecbufperiod:0\r\n";
    out += "a=X-decbyterate:" + Number(config_.maxBitrate / 8) + "\r\n";
  }
  if (info_.versionId) {
    // Split by hand, high byte first, so the text does not depend on the byte order of the
    // machine. Leading zeros stay: 0x1A gives 0000001A.
    const uint8_t id[4] = {uint8_t(info_.versionId >> 24), uint8_t(info_.versionId >> 16),
                           uint8_t(info_.versionId >> 8), uint8_t(info_.versionId)};
    out += "a=x-sabrelo-verid:" + AU_SDPHex(id, 4) + "\r\n";
  }
}

std::string AU_SDPDecimal(double v) {
  uint8_t buffer[48];
  UT_OutputBuffer out(buffer, sizeof buffer);
  out.writeDouble(v);
  // Built from pointer and length, so the buffer needs no terminator; the string is a copy and
  // outlives the local array.
  return std::string(reinterpret_cast<const char*>(out.getStart()), out.getLength());
}

// Two upper-case digits for each byte, the leading zero included, so the text is always twice as
// long as the data.
std::string AU_SDPHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}
