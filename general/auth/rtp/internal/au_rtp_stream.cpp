#include "general/auth/rtp/internal/au_rtp_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_socket.h"

namespace {

const char* const kCategory = "auth";
constexpr uint32_t kRtpHeader = 12;
constexpr uint32_t kOverheadPerPacket = 40;  // RTP, UDP and IPv4 headers
constexpr int kPortAttempts = 1024;
constexpr uint32_t kDefaultRate = 64000;
// A unit's duration is known from the second unit on: the first spreads over a picture of 25 a
// second, since a key picture sent in one burst overflows a receiver's socket buffer.
constexpr int64_t kFirstUnitSpanMs = 40;
// The pictures of a stream with B pictures leave this many bytes a millisecond, not at the
// stream's rate. A reference picture is due with the first B picture decoded after it, which can
// only leave after its last packet; and a receiver's buffer, which counts from the reference
// pictures sent that far ahead, holds a B picture until its last packet is in: spread over a
// picture's time, a large B picture's last packets took that much more of it. That is some eight
// packets of the default size in each of the scheduler's 1 ms passes; a key picture of 93 packets
// in one burst overflowed a receiver's socket buffer.
constexpr uint64_t kReorderedBytesPerMs = 12000;

// Socket failures that no later packet escapes (no permission, no route); a refused unicast
// port is not one, since its receiver may start later.
bool RefusesEveryPacket(int32_t socketError) {
  for (int windowsError : {10013, 10050, 10051, 10065})  // access, net down, net/host unreachable
    if (socketError == OS_SocketMapError(windowsError)) return true;
  return false;
}

bool HasVideoObjectLayer(const uint8_t* info, uint32_t size) {
  for (uint32_t i = 0; i + 3 < size; ++i) {
    if (info[i] == 0 && info[i + 1] == 0 && info[i + 2] == 1 && (info[i + 3] & 0xF0) == 0x20) {
      return true;
    }
  }
  return false;
}

// Length of the start code at data (00 00 01 or 00 00 00 01), 0 when none begins there.
uint32_t StartCodeAt(const uint8_t* data, uint32_t size) {
  if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
  return 0;
}

// Where the next start code begins, from `from` on; size when there is none.
uint32_t NextStartCode(const uint8_t* data, uint32_t size, uint32_t from) {
  for (uint32_t i = from; i + 2 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return i > from && data[i - 1] == 0 ? i - 1 : i;
    }
  }
  return size;
}

// Bytes up to the next resync marker: two zero bytes followed by neither 0 nor 1.
uint32_t ToResyncMarker(const uint8_t* data, uint32_t size) {
  if (size < 5) {
    return size;
  }
  for (uint32_t k = 2; k + 2 < size; ++k) {
    if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] > 1) {
      return k;
    }
  }
  return size;
}

void Put64(uint32_t* words, uint64_t value) {
  words[0] = static_cast<uint32_t>(value);
  words[1] = static_cast<uint32_t>(value >> 32);
}

uint64_t Get64(const uint32_t* words) { return uint64_t{words[1]} << 32 | words[0]; }

}  // namespace

struct AU_RTPOutputStream::Packet {
  Packet* next;
  uint8_t* buffer;
  uint32_t length;
  uint32_t headerBytes;
  int64_t dts;
  uint32_t timestampIncrement;
  int64_t due;
  bool marker;
  bool sendMarker;
};

struct AU_RTPOutputStream::Cut {
  const uint8_t* data;
  uint32_t offset;  // in the unit
  uint32_t size;
  uint32_t unitSize;  // the unit's bytes as sent (without an ADTS header)
  bool fuStart;
  bool fuEnd;
  uint32_t startCodeBytes;
  uint8_t nalHeader;
};

AU_RTPOutputStream::AU_RTPOutputStream(const AU_RTPStreamSettings& settings)
    : settings_(settings),
      destination_(settings.destination != nullptr ? strdup(settings.destination) : nullptr) {
  settings_.destination = destination_;
}

AU_RTPOutputStream::~AU_RTPOutputStream() {
  close();
  if (settings_.scheduler != nullptr) {
    settings_.scheduler->remove(this);
    settings_.scheduler->lock();
    dropQueue();
    settings_.scheduler->unlock();
  }
  dropQueue();
  delete sender_;
  free(destination_);
}

int64_t AU_RTPOutputStream::ReportTime(void* self, int64_t timeOfDayUs) {
  auto* stream = static_cast<AU_RTPOutputStream*>(self);
  return stream->settings_.timeline->mediaTicksAt(timeOfDayUs, stream->clockRate_);
}

int AU_RTPOutputStream::createSender() {
  sender_ = new (std::nothrow) RTP_Sender;
  if (sender_ == nullptr) {
    return OS_ERR_MEMORY;
  }
  uint32_t destination = 0;
  int32_t result = OS_SocketResolveHost(destination_ != nullptr ? destination_ : "", &destination);
  if (result != OS_OK) {
    return result;
  }
  int library = -1;
  uint32_t port = settings_.localBasePort;
  for (int attempt = 0; attempt < kPortAttempts && library != 0 && port < 65535;
       ++attempt, port += 2) {
    library =
        sender_->create(static_cast<uint16_t>(port), settings_.localAddress, ReportTime, this);
  }
  if (library == 0) {
    library = sender_->setMaxPacketSize(settings_.maxPacketSize);
  }
  if (library == 0 && OS_SocketIsMulticastAddress(destination_)) {
    library = sender_->setMulticastTTL(settings_.ttl);
    library = library != 0 ? library : sender_->joinGroup(destination);
  }
  if (library == 0) {
    library = sender_->addDestination(destination, settings_.destinationPort);
  }
  return library == 0 ? OS_OK : AU_RTP_ERR_LIBRARY - library;
}

int AU_RTPOutputStream::open(const AU_DecoderConfig* config) {
  code_ = AU_RTPChoosePayloadFormat(config, settings_.streamingProfile, settings_.encrypted);
  OS_DebugInfo(kCategory, __FILE__, __LINE__, "AUTH_IPV4 - RTP sender, payload format %d", code_);
  objectType_ = config->objectTypeIndication;
  int result = code_ == OS_ERR_INTERNAL ? OS_ERR_INTERNAL : createSender();
  if (result == OS_OK) {
    memset(stats_, 0, sizeof stats_);
    stats_[6] = config->timeScale;
    if (settings_.maxPacketSize < AU_RTPHeaderBytes(code_, settings_.maxPacketSize) + kRtpHeader) {
      OS_DebugWarning(kCategory, __FILE__, __LINE__, "ES %d: Max packet size %d is too small",
                      settings_.esId, settings_.maxPacketSize);
      result = OS_ERR_INTERNAL;
    }
  }
  if (result == OS_OK &&
      (code_ == AU_PAYLOAD_AMR || code_ == AU_PAYLOAD_QCELP || code_ == AU_PAYLOAD_CELP)) {
    packer_ = new (std::nothrow) AU_FramePacker(settings_.maxPacketSize, code_, objectType_);
    result = packer_ != nullptr ? OS_OK : OS_ERR_MEMORY;
  }
  if (result == OS_OK) {
    result = configure(config);
  }
  if (result != OS_OK) {
    close();
    delete sender_;
    sender_ = nullptr;
    return result;
  }
  // The first packet may leave as early as the session's window lets it: the scheduler's
  // largest delay is known only once every stream is configured.
  nextSendTime_ = std::numeric_limits<int64_t>::min();
  // The session starts with its pictures and sound together; a Systems stream's few units
  // (scene, object descriptors) hold no receiver's timing.
  const bool media = config->streamType == 4 || config->streamType == 5;
  if (settings_.scheduler != nullptr && media) settings_.scheduler->expect(this);
  return OS_OK;
}

int AU_RTPOutputStream::configure(const AU_DecoderConfig* config) {
  if (packer_ != nullptr && packer_->count() > 0) {
    sendGroup();
  }
  if (config->timeScale == 0) {
    return OS_ERR_BAD_PARAMETER;
  }
  clockRate_ = config->timeScale;
  priming_ = config->priming;
  reorder_ = config->reorder;
  if (sender_ != nullptr) {
    sender_->setTimestampUnit(1.0 / clockRate_);
  }
  resyncCut_ = config->streamType == 4 && config->objectTypeIndication == 0x20 &&
               code_ == AU_PAYLOAD_MP4V &&
               HasVideoObjectLayer(config->decoderSpecificInfo, config->decoderSpecificInfoSize);
  adts_ = config->objectTypeIndication == 0xCA;
  rate_ = config->avgBitrate     ? config->avgBitrate
          : config->maxBitrate   ? config->maxBitrate
          : config->bufferSizeDB ? config->bufferSizeDB * 8
                                 : kDefaultRate;
  if (config->avgBitrate == 0) {
    OS_DebugWarning(kCategory, __FILE__, __LINE__,
                    "ES %d: Average bit rate is zero, setting transmission rate to %d bits/s",
                    settings_.esId, rate_);
  }
  maxDelay_ = uint64_t{config->bufferSizeDB} * clockRate_ * 800 / rate_;
  OS_DebugInfo(kCategory, __FILE__, __LINE__, "m_maxTransmissionDelay = %lld ",
               static_cast<long long>(maxDelay_));
  if (settings_.scheduler != nullptr) {
    settings_.scheduler->setMaxDelay(maxDelay_ * 1000 / clockRate_ / 100);
    settings_.scheduler->setHold(uint64_t{config->reorder} * 1000 / clockRate_);
  }
  return OS_OK;
}

int AU_RTPOutputStream::writeAU(const AU_AccessUnit* stamped) {
  // The socket refuses every packet: the units are lost, which the writer must hear.
  if (int32_t refused = refusal_.load()) return refused;
  // A coder's priming comes ahead of its input, and a reordering coder presents its first
  // unit after decoding it (B-VOPs): the receiver presents each unit that much earlier than
  // its stamp, so that the input lands at its own time against the other streams, as a
  // file's edit places it.
  if (!anyUnit_) reorderDelay_ = std::max<int64_t>(stamped->cts - stamped->dts, 0);
  anyUnit_ = true;
  AU_AccessUnit presented = *stamped;
  presented.cts -= priming_ + reorderDelay_;
  presented.dts -= priming_ + reorderDelay_;
  const AU_AccessUnit* unit = &presented;
  if (packer_ == nullptr) {
    return sendUnit(unit);
  }
  int result = packer_->add(unit);
  if (result == OS_OK && packer_->full()) {
    result = sendGroup();
  }
  return result;
}

int AU_RTPOutputStream::sendGroup() {
  AU_AccessUnit group{};
  int result = packer_->build(&group);
  if (result == OS_OK) {
    result = sendUnit(&group);
  }
  packer_->clear();
  return result;
}

int AU_RTPOutputStream::sendUnit(const AU_AccessUnit* unit) {
  if ((unit->flags & AU_FLAG_REPEATED) == 0) {
    ++unitCounter_;
  }
  const uint8_t* data = unit->data;
  uint32_t size = unit->size;
  if (adts_) {
    uint32_t header = size >= 2 && (data[1] & 1) != 0 ? 7 : 9;
    if (size < header) {
      return OS_ERR_INTERNAL;
    }
    data += header;
    size -= header;
  }
  uint32_t room =
      settings_.maxPacketSize - AU_RTPHeaderBytes(code_, settings_.maxPacketSize) - kRtpHeader;
  // A unit is due at its presentation time; a reference picture shown after the B pictures
  // decoded behind it is due with the first of them (its decoding time and the coder's
  // reordering delay), as they cannot leave before it; the packets of such a stream's pictures
  // leave in a short burst, not at the stream's rate, so that the first B picture does not wait
  // behind its reference picture's, nor a B picture's last packets trail its first. The session's
  // hold (or a clip fed ahead of the clock) then puts the B pictures and every other stream at
  // one delay after their content. Every reference picture leaves the stream's reorder span
  // ahead of its presentation, the first one and a key picture that no B picture is shown
  // before too: a receiver that times the stream from its earliest packets (GStreamer's jitter
  // buffer) would otherwise slide the pictures against the sound after it has lined them up.
  const int64_t shown = std::min(unit->cts, unit->dts + reorderDelay_);
  const bool reference = unit->cts > latestCts_;
  latestCts_ = std::max(latestCts_, unit->cts);
  planUnit(unit->dts, reference ? std::min(shown, unit->cts - reorder_) : shown, size);
  Cut nal{};
  uint32_t nalEnd = 0;
  int result = OS_OK;
  for (uint32_t pos = 0; pos < size && result == OS_OK;) {
    uint32_t end = size;
    if (code_ == AU_PAYLOAD_H264) {
      if (pos >= nalEnd) {
        nal.offset = pos;
        nal.startCodeBytes = StartCodeAt(data + pos, size - pos);
        nalEnd = NextStartCode(data, size, pos + nal.startCodeBytes);
        nal.nalHeader = pos + nal.startCodeBytes < size ? data[pos + nal.startCodeBytes] : 0;
      }
      end = nalEnd;
    } else if (resyncCut_) {
      end = pos + ToResyncMarker(data + pos, size - pos);
    }
    uint32_t chunk = end - pos;
    if (chunk > room) {
      chunk /= (chunk + room - 1) / room;
    }
    Cut cut = nal;
    cut.data = data + pos;
    cut.offset = pos;
    cut.size = chunk;
    cut.unitSize = size;
    cut.fuStart = pos == nal.offset;
    cut.fuEnd = pos + chunk == nalEnd;
    result = makePacket(cut, unit, pos == 0, pos + chunk == size);
    pos += chunk;
  }
  if (result == OS_OK) {
    previousCts_ = unit->cts;
  }
  nextSendTime_ += unitSpan_;
  streamPosition_ += size;
  return result;
}

// Every stream of the session may send up to the scheduler's largest delay ahead of its
// units' times, not only its own: the scheduler holds every stream back by that delay, and
// a stream paced in a shorter window would leave the difference later after its content
// than the others.
int64_t AU_RTPOutputStream::window() const {
  if (settings_.scheduler == nullptr) return static_cast<int64_t>(maxDelay_);
  return static_cast<int64_t>(settings_.scheduler->maxDelay() * clockRate_ * 100 / 1000);
}

// A unit starts at its presentation time (in the window), or after the unit before it when
// that one is still leaving, and its packets follow at the stream's rate; a unit larger than
// the rate carries in one unit's duration is spread over what is left of that duration
// instead. The stream may code above its nominal rate for minutes (a busy picture, loud
// sound): its packets still never slide later after their content than one unit. A stream with
// B pictures sends each unit in a burst.
void AU_RTPOutputStream::planUnit(int64_t dts, int64_t presentation, uint32_t size) {
  if (dts > lastDts_ && lastDts_ != std::numeric_limits<int64_t>::min()) {
    unitDuration_ = unitDuration_ == 0 ? dts - lastDts_ : std::min(unitDuration_, dts - lastDts_);
  }
  lastDts_ = dts;
  const int64_t earliest = presentation * 100 - window();
  nextSendTime_ = std::max(nextSendTime_, earliest);
  const uint64_t bits = uint64_t{size} * clockRate_ * 800;
  const int64_t atRate = static_cast<int64_t>((bits + rate_ - 1) / rate_);
  const int64_t duration =
      unitDuration_ != 0 ? unitDuration_ : int64_t{clockRate_} * kFirstUnitSpanMs / 1000;
  const int64_t left = earliest + duration * 100 - nextSendTime_;
  unitSpan_ = std::min(atRate, std::max<int64_t>(left, 0));
  if (reorder_ > 0)
    unitSpan_ = std::min(unitSpan_, static_cast<int64_t>(uint64_t{size} * clockRate_ * 100 /
                                                         (kReorderedBytesPerMs * 1000)));
  unitSize_ = size;
}

int64_t AU_RTPOutputStream::pace(uint32_t offset) {
  const int64_t at = nextSendTime_ + (unitSize_ == 0 ? 0 : unitSpan_ * offset / unitSize_);
  return at * 1000 / clockRate_ / 100;
}

int AU_RTPOutputStream::makePacket(const Cut& cut, const AU_AccessUnit* unit, bool first,
                                   bool last) {
  auto* packet = static_cast<Packet*>(calloc(1, sizeof(Packet)));
  uint8_t* buffer = static_cast<uint8_t*>(malloc(settings_.maxPacketSize - kRtpHeader));
  if (packet == nullptr || buffer == nullptr) {
    free(packet);
    free(buffer);
    return OS_ERR_MEMORY;
  }
  packet->buffer = buffer;
  packet->dts = unit->dts;
  packet->timestampIncrement = first ? static_cast<uint32_t>(unit->cts - previousCts_) : 0;
  packet->marker = last;
  packet->due = pace(cut.offset);
  AU_RTPChunk chunk{cut.data,
                    cut.size,
                    cut.unitSize,
                    first,
                    (unit->flags & AU_FLAG_RANDOM_ACCESS) != 0,
                    unit->cts,
                    unit->dts,
                    unitCounter_,
                    streamPosition_ + cut.offset,
                    cut.fuStart,
                    cut.fuEnd,
                    cut.startCodeBytes,
                    cut.nalHeader};
  AU_RTPPayload payload{};
  int result = AU_RTPBuildPayload(code_, packer_ != nullptr, chunk, last, buffer, &payload);
  if (result != OS_OK) {
    free(buffer);
    free(packet);
    return result;
  }
  packet->length = payload.length;
  packet->headerBytes = payload.headerBytes;
  packet->sendMarker = payload.sendMarker;
  if (settings_.scheduler != nullptr) {
    queue(packet);
  } else {
    transmit(packet);
  }
  return OS_OK;
}

void AU_RTPOutputStream::queue(Packet* packet) {
  AU_RTPScheduler* scheduler = settings_.scheduler;
  scheduler->lock();
  bool wasEmpty = first_ == nullptr;
  (wasEmpty ? first_ : last_->next) = packet;
  last_ = packet;
  if (wasEmpty) {
    scheduler->add(this, packet->due);
  }
  scheduler->unlock();
}

// Sends and frees the packet; a failure is logged and the packet is lost.
void AU_RTPOutputStream::transmit(Packet* packet) {
  int library = RTP_ERR_NOT_CREATED;
  if (sender_ != nullptr) {
    sender_->incrementTimestamp(packet->timestampIncrement);
    library =
        sender_->send(packet->buffer, packet->length, settings_.payloadType, packet->sendMarker);
  }
  if (library < 0) {
    OS_DebugWarning(kCategory, __FILE__, __LINE__, "ES %d: error occurred while sending packet: %s",
                    settings_.esId, OS_GetErrorText(AU_RTP_ERR_LIBRARY - library));
    if (sender_ != nullptr && RefusesEveryPacket(sender_->lastSocketError()))
      refusal_ = sender_->lastSocketError();
  } else {
    uint32_t payloadBytes = packet->length - packet->headerBytes;
    stats_[0] += packet->marker ? 1 : 0;
    stats_[2] += payloadBytes;
    Put64(&stats_[4], static_cast<uint64_t>(packet->dts));
    Put64(&stats_[8], static_cast<uint64_t>(packet->due + int64_t{payloadBytes} * 8000 / rate_));
    Put64(&stats_[10], Get64(&stats_[10]) + packet->headerBytes + kOverheadPerPacket);
    sender_->processRTCP();
  }
  free(packet->buffer);
  free(packet);
}

int AU_RTPOutputStream::sendDue(int64_t now, int64_t* nextDue) {
  while (first_ != nullptr && first_->due <= now) {
    Packet* packet = first_;
    first_ = packet->next;
    // Sent in a burst after a stall: the stream's reports wait until it runs on time again. A
    // flush's now is the largest time: nothing is taken from it but the margin.
    if (packet->due < now - AU_RTPScheduler::kLateMs && sender_ != nullptr) sender_->holdReport();
    transmit(packet);
  }
  if (first_ == nullptr) {
    last_ = nullptr;
    return 0;
  }
  *nextDue = first_->due;
  return 1;
}

void AU_RTPOutputStream::dropQueue() {
  while (first_ != nullptr) {
    Packet* packet = first_;
    first_ = packet->next;
    free(packet->buffer);
    free(packet);
  }
  last_ = nullptr;
}

int AU_RTPOutputStream::close() {
  int result = OS_OK;
  if (packer_ != nullptr) {
    result = packer_->count() > 0 ? sendGroup() : OS_OK;
    delete packer_;
    packer_ = nullptr;
  }
  return result;
}

int AU_RTPOutputStream::getStats(uint32_t stats[AU_STATS_WORDS]) {
  memcpy(stats, stats_, sizeof stats_);
  return OS_OK;
}
