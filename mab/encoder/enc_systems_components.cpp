#include "mab/encoder/enc_systems_components.h"

#include <algorithm>

#include "general/os/os_error.h"
#include "general/os/os_time.h"
#include "general/util/engine_event_log.h"

namespace {

constexpr uint16_t kNewUnit = AU_FLAG_RANDOM_ACCESS;
constexpr uint16_t kRepeatedUnit = AU_FLAG_RANDOM_ACCESS | AU_FLAG_REPEATED;

// A scene that replaces nothing: the unit the scene stream carries until a command encodes.
const std::vector<uint8_t> kEmptyScene = {0xC0, 0x10, 0x80};

void Append16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value >> 8));
  out.push_back(uint8_t(value));
}

void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
  out.push_back(0xFF);
  out.push_back(marker);
  Append16(out, uint32_t(body.size() + 2));
  out.insert(out.end(), body.begin(), body.end());
}

// A one-symbol Huffman table (code "0"): class and id, sixteen counts, the symbol.
std::vector<uint8_t> SingleCodeTable(uint8_t classAndId, uint8_t symbol) {
  std::vector<uint8_t> table(18, 0);
  table[0] = classAndId;
  table[1] = 1;
  table[17] = symbol;
  return table;
}

std::vector<uint8_t> MakeBlackDot() {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  AppendSegment(jpeg, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  AppendSegment(jpeg, 0xFE, {'B', 'l', 'a', 'c', 'k', ' ', 'd', 'o', 't', '\n'});
  std::vector<uint8_t> quant(65, 16);
  quant[0] = 0;  // 8-bit table 0
  AppendSegment(jpeg, 0xDB, quant);
  AppendSegment(jpeg, 0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0});
  std::vector<uint8_t> tables = SingleCodeTable(0x00, 7);       // DC: size category 7
  const std::vector<uint8_t> ac = SingleCodeTable(0x10, 0x00);  // AC: end of block
  tables.insert(tables.end(), ac.begin(), ac.end());
  AppendSegment(jpeg, 0xC4, tables);
  AppendSegment(jpeg, 0xDA, {1, 1, 0x00, 0, 63, 0});
  // DC -64 (black after the level shift, over 16): code 0, the bits 0111111, end of block
  // code 0, padded with ones.
  jpeg.insert(jpeg.end(), {0x3F, 0x7F, 0xFF, 0xD9});
  return jpeg;
}

}  // namespace

void ENC_OwnedConfig::assign(const AU_DecoderConfig& config) {
  config_ = config;
  setSpecificInfo(
      config.decoderSpecificInfo
          ? std::vector<uint8_t>(config.decoderSpecificInfo,
                                 config.decoderSpecificInfo + config.decoderSpecificInfoSize)
          : std::vector<uint8_t>());
}

void ENC_OwnedConfig::setSpecificInfo(std::vector<uint8_t> bytes) {
  info_ = std::move(bytes);
  config_.decoderSpecificInfo = info_.empty() ? nullptr : info_.data();
  config_.decoderSpecificInfoSize = uint32_t(info_.size());
}

bool ENC_SystemsComponent::markStart() {
  startMs_ = OS_GetTime();
  rateMeter().setup(1000, 2000);
  return connector() != nullptr;
}

int64_t ENC_SystemsComponent::elapsedMs() const { return int64_t(OS_GetTime() - startMs_); }

int ENC_SystemsComponent::write(const uint8_t* data, uint32_t size, int64_t time, uint16_t flags,
                                bool report) {
  AU_OutputStream* stream = getOutputStream();
  if (!stream) return 0;
  AU_AccessUnit unit{time, time, flags, const_cast<uint8_t*>(data), size, 0};
  const int result = stream->writeAU(&unit);
  if (report) rateMeter().update(unit, stream, -1, -1.0);
  return result;
}

void ENC_SystemsComponent::drainConnector() {
  while (MAB_MediaBuffer* buffer = connector()->pop()) pool_->releaseBuffer(buffer);
}

int ENC_BifsComponent::init(const MAB_InputFormats& input, const void*,
                            AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool) {
  pool_ = pool;
  ENC_BifsConfig bifs;
  bifs.setInteger("nodeIDbits", 10);
  bifs.setInteger("routeIDbits", 0);
  bifs.setInteger("PROTOIDbits", 0);
  bifs.setBoolean("hasSize", true);
  bifs.setBoolean("pixelMetric", true);
  bifs.setInteger("pixelWidth", sceneWidth_ >= 1 ? sceneWidth_ : input.width);
  bifs.setInteger("pixelHeight", sceneHeight_ >= 1 ? sceneHeight_ : input.height);
  config_ = ENC_OwnedConfig(ENC_SystemsConfig(2, 3, 1024, 0));
  config_.setSpecificInfo(bifs.encode());
  if (outDecoderConfig) *outDecoderConfig = config_.mutableConfig();
  MAB_EventLogWarning(__FILE__, __LINE__, "Bifs", "BIF Component inited");
  return 0;
}

void ENC_BifsComponent::writeUnit(int64_t time, uint16_t flags) {
  write(unit_.data(), uint32_t(unit_.size()), time, flags);
  lastTime_ = time;
  nextRepeat_ = time + 1000;
}

void ENC_BifsComponent::encode(MAB_MediaBuffer* buffer) {
  MAB_EventLogWarning(__FILE__, __LINE__, "Bifs", "BIFS_Component run : read %.*s",
                      int(buffer->size()), reinterpret_cast<const char*>(buffer->data()));
  std::vector<uint8_t> encoded;
  uint16_t encodedFlags = 0;
  if (encoder_.encodeText(buffer->data(), buffer->size(), &encoded, &encodedFlags)) {
    unit_ = std::move(encoded);
    flags_ = encodedFlags;
    // Stamps rise: a command may come in the millisecond of the unit before it.
    writeUnit(std::max(nowMs(), lastTime_ + 1), flags_);
  } else {
    MAB_EventLogWarning(__FILE__, __LINE__, "Bifs", "scene text not encoded");
  }
  pool_->releaseBuffer(buffer);
}

// While no command comes, a random-access unit is written again at each second after it, up
// to where the media has reached (the empty scene from 0), so the stream spans the session
// however fast the units come; the round after the stop request writes those up to its end.
int ENC_BifsComponent::run() {
  if (!markStart()) return OS_ERR_INTERNAL;
  unit_ = kEmptyScene;
  flags_ = kNewUnit;
  lastTime_ = -1;
  nextRepeat_ = 0;
  for (;;) {
    bool popped = false;
    while (MAB_MediaBuffer* buffer = connector()->pop()) {
      popped = true;
      encode(buffer);
    }
    const bool stopping = stopRequested();
    const int64_t reached = nowMs();
    if (!popped && (flags_ & AU_FLAG_RANDOM_ACCESS))
      while (lastTime_ < 0 || nextRepeat_ < reached) writeUnit(nextRepeat_, kRepeatedUnit);
    if (stopping) return 0;
    OS_ConditionTimedWait(connector()->condition(), 1.0);
  }
}

const std::vector<uint8_t>& ENC_ImageComponent::BlackDot() {
  static const std::vector<uint8_t> picture = MakeBlackDot();
  return picture;
}

int ENC_ImageComponent::init(const MAB_InputFormats&, const void*,
                             AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool) {
  if (!(settings_.intervalSeconds > 0)) return OS_ERR_INTERNAL;
  pool_ = pool;
  config_ = ENC_OwnedConfig(ENC_SystemsConfig(108, 4, 164000, 1312000));
  config_.setSpecificInfo({0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x03});
  if (outDecoderConfig) *outDecoderConfig = config_.mutableConfig();
  return 0;
}

int ENC_ImageComponent::run() {
  if (!markStart()) return OS_ERR_INTERNAL;
  MAB_MediaBuffer* last = nullptr;
  bool written = false;
  while (!stopRequested()) {
    OS_ConditionTimedWait(connector()->condition(), settings_.intervalSeconds);
    bool popped = false;
    while (MAB_MediaBuffer* buffer = connector()->pop()) {
      if (last) pool_->releaseBuffer(last);
      last = buffer;
      popped = written = true;
      write(buffer->data(), buffer->size(), elapsedMs(), kNewUnit);
    }
    if (!popped && last) write(last->data(), last->size(), elapsedMs(), kRepeatedUnit, false);
  }
  if (!written) write(BlackDot().data(), uint32_t(BlackDot().size()), 0, kNewUnit);
  if (last) pool_->releaseBuffer(last);
  return 0;
}

ENC_ODComponent::ENC_ODComponent(const AU_DecoderConfig* video, int32_t audioCount,
                                 const AU_DecoderConfig* const audio[4], int32_t imageCount,
                                 const AU_DecoderConfig* const* images)
    : ENC_SystemsComponent("OD") {
  if (video) streams_.push_back({20, 201, 4, ENC_OwnedConfig(*video)});
  for (int i = 0, found = 0; i < 4 && found < audioCount; ++i) {
    if (!audio[i]) continue;
    ++found;
    streams_.push_back({uint16_t(10 + i), uint16_t(101 + i), 3, ENC_OwnedConfig(*audio[i])});
  }
  for (int j = 0; j < imageCount; ++j)
    streams_.push_back({uint16_t(30 + j), uint16_t(301 + j), 0, ENC_OwnedConfig(*images[j])});
}

int ENC_ODComponent::init(const MAB_InputFormats&, const void*, AU_DecoderConfig** outDecoderConfig,
                          MAB_BufferPool* pool) {
  pool_ = pool;
  config_ = ENC_OwnedConfig(ENC_SystemsConfig(1, 1, 1024, 0));
  if (outDecoderConfig) *outDecoderConfig = config_.mutableConfig();
  return 0;
}

int ENC_ODComponent::encodeUpdate(std::vector<uint8_t>* out) const {
  std::vector<ENC_ObjectEntry> entries;
  for (const Described& stream : streams_)
    entries.push_back({stream.objectId, stream.esId, stream.slPredefined, &stream.config.get()});
  return ENC_EncodeObjectDescriptorUpdate(entries, out) ? 0 : OS_ERR_INTERNAL;
}

// Each update is a unit of its own, not a repetition: a file keeps one a second, so a player
// that seeks finds the streams described near any point. They stand at whole seconds of the
// media, from 0 up to where it has reached, so the track spans the session however fast the
// units come; the round after the stop request writes those up to its end.
int ENC_ODComponent::run() {
  if (!markStart()) return OS_ERR_INTERNAL;
  std::vector<uint8_t> update;
  int64_t next = 0;
  for (;;) {
    drainConnector();
    const bool stopping = stopRequested();
    const int64_t reached = nowMs();
    if (next == 0 || next < reached) {
      if (int error = encodeUpdate(&update)) return error;
    }
    for (; next == 0 || next < reached; next += 1000)
      write(update.data(), uint32_t(update.size()), next, kNewUnit);
    if (stopping) return 0;
    OS_ConditionTimedWait(connector()->condition(), 1.0);
  }
}
