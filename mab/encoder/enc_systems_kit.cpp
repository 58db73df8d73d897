/*
 * Builds two byte strings for MPEG-4 Systems streams. ENC_BifsConfig::encode() packs the scene
 * stream's configuration bit by bit through BitPacker, from fields that may have been set by name.
 * ENC_EncodeObjectDescriptorUpdate() works from the inside out: each entry becomes an ES
 * descriptor with its decoder and sync-layer parts, that goes into an object descriptor, and the
 * finished descriptors go into one update command. Scene text is refused by ENC_SceneEncoder,
 * which leaves its outputs untouched.
 */
#include "mab/encoder/enc_systems_kit.h"

#include "general/mp4/mp4_descriptor.h"

namespace {

// Most significant bit first, padded with zeros to a byte at the end.
class BitPacker {
 public:
  // Only the low bits of value are written, so a five-bit field given 33 would hold 1. A new byte
  // starts as zero, which is what pads the last one.
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

mp4::DecoderConfig DescriptorConfig(const AU_DecoderConfig& config) {
  mp4::DecoderConfig out;
  out.objectTypeIndication = uint8_t(config.objectTypeIndication);
  out.streamType = uint8_t(config.streamType);
  out.upStream = config.upStream != 0;
  out.bufferSizeDB = config.bufferSizeDB;
  out.maxBitrate = config.maxBitrate;
  out.avgBitrate = config.avgBitrate;
  // Without decoder-specific bytes specificInfo stays empty.
  if (config.decoderSpecificInfo)
    out.specificInfo.assign(config.decoderSpecificInfo,
                            config.decoderSpecificInfo + config.decoderSpecificInfoSize);
  return out;
}

// Audio and video take the engine's full presets (time stamps of 32 bits, no start
// stamps); a custom configuration stamps access-unit starts and random-access points at
// the stream's own time scale.
mp4::SLConfig SyncLayer(int predefined, uint32_t timeScale) {
  mp4::SLConfig sl;
  if (predefined == 3 || predefined == 4) {
    mp4::SLConfigForPreset(predefined == 3 ? 1003 : 1004, &sl);
    return sl;
  }
  sl.useAccessUnitStart = true;
  sl.useRandomAccessPoint = true;
  sl.useTimeStamps = true;
  sl.timeStampResolution = timeScale;
  sl.ocrResolution = timeScale;
  // At a time scale of 1000, 28 bits wrap after 268435 seconds, about 74 hours.
  sl.timeStampLength = 28;
  return sl;
}

}  // namespace

bool ENC_BifsConfig::setInteger(std::string_view name, int32_t value) {
  if (name == "nodeIDbits") nodeIDbits = value;
  else if (name == "routeIDbits") routeIDbits = value;
  else if (name == "PROTOIDbits") protoIDbits = value;
  else if (name == "pixelWidth") pixelWidth = value;
  else if (name == "pixelHeight") pixelHeight = value;
  else return false;
  return true;
}

bool ENC_BifsConfig::setBoolean(std::string_view name, bool value) {
  if (name == "hasSize") hasSize = value;
  else if (name == "pixelMetric") pixelMetric = value;
  else return false;
  return true;
}

// The fixed part takes 20 bits, so a configuration without a size fills 3 bytes. The size adds 32
// bits, and the 52 bits fill 7 bytes.
std::vector<uint8_t> ENC_BifsConfig::encode() const {
  BitPacker bits;
  bits.put(0, 1);  // use3DMeshCoding
  bits.put(0, 1);  // usePredictiveMFField
  bits.put(uint32_t(nodeIDbits), 5);
  bits.put(uint32_t(routeIDbits), 5);
  bits.put(uint32_t(protoIDbits), 5);
  bits.put(1, 1);  // isCommandStream
  bits.put(pixelMetric, 1);
  bits.put(hasSize, 1);
  if (hasSize) {
    bits.put(uint32_t(pixelWidth), 16);
    bits.put(uint32_t(pixelHeight), 16);
  }
  return bits.take();
}

bool ENC_SceneEncoder::encodeText(const uint8_t*, uint32_t, std::vector<uint8_t>*,
                                  uint16_t*) const {
  return false;
}

bool ENC_EncodeObjectDescriptorUpdate(const std::vector<ENC_ObjectEntry>& entries,
                                      std::vector<uint8_t>* out) {
  mp4::ByteWriter descriptors;
  for (const ENC_ObjectEntry& entry : entries) {
    // A refused entry ends the whole update before out is assigned, so the caller's bytes stay as
    // they were.
    if (entry.objectId >= 1024 || !entry.config) return false;
    mp4::EsDescriptor es;
    es.esId = entry.esId;
    es.decoder = DescriptorConfig(*entry.config);
    es.sl = SyncLayer(entry.slPredefined, entry.config->timeScale);
    mp4::ByteWriter body;
    // The ID fills the top ten bits: 5 gives 0x0140, and 0x015F with the reserved bits. An ID of
    // 1024 would shift out of the word.
    body.U16(uint32_t(entry.objectId) << 6 | 0x1F);  // no URL, reserved bits set
    body.Append(mp4::EncodeEsDescriptor(es));
    mp4::PutDescriptor(descriptors, mp4::kObjectDescriptorTag, body.Data());
  }
  mp4::ByteWriter command;
  mp4::PutDescriptor(command, mp4::kObjectDescriptorUpdate, descriptors.Data());
  *out = command.Data();
  return true;
}
