// The Systems kit under the scene, image and object-descriptor components: the BIFS
// decoder configuration, the scene-text encoder and the object-descriptor update writer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "general/auth/au_records.h"

// BIFSv2Config fields; set by name as the scene component's settings name them.
struct ENC_BifsConfig {
  int32_t nodeIDbits = 0;
  int32_t routeIDbits = 0;
  int32_t protoIDbits = 0;
  bool pixelMetric = false;
  bool hasSize = false;
  int32_t pixelWidth = 0;
  int32_t pixelHeight = 0;

  // False for a name the configuration does not have.
  bool setInteger(std::string_view name, int32_t value);
  bool setBoolean(std::string_view name, bool value);
  // The decoder-specific information: a command stream without 3D mesh coding or
  // predictive MF fields, padded to a byte.
  std::vector<uint8_t> encode() const;
};

// Scene text to BIFS command units. The node coding tables of the scene description
// standard are not part of this system, so no text parses into a command list: every
// text answers false and the scene stream keeps carrying its current unit.
class ENC_SceneEncoder {
 public:
  // The unit and the flags its commands give it, or false when the text does not parse
  // or encode.
  bool encodeText(const uint8_t* text, uint32_t length, std::vector<uint8_t>* unit,
                  uint16_t* flags) const;
};

// One object descriptor of an update: its ID, the ES_ID of its one stream, the stream's
// configuration and the sync-layer choice (3 audio, 4 video, 0 a custom one at the
// stream's time scale).
struct ENC_ObjectEntry {
  uint16_t objectId;
  uint16_t esId;
  int slPredefined;
  const AU_DecoderConfig* config;
};

// An ObjectDescriptorUpdate command in its stream form; false when a configuration
// cannot be described (an object ID past 10 bits).
bool ENC_EncodeObjectDescriptorUpdate(const std::vector<ENC_ObjectEntry>& entries,
                                      std::vector<uint8_t>* out);
