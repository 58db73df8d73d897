// MPEG-4 Systems descriptors: expandable sizes, ES_Descriptor with its decoder and
// sync-layer configurations, the file form of the initial object descriptor, and the
// rewriting of object-descriptor commands between their stream and file forms.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "general/mp4/mp4_bytes.h"

namespace mp4 {

enum DescriptorTag : uint8_t {
  kObjectDescriptorTag = 0x01,
  kInitialObjectDescriptorTag = 0x02,
  kEsDescriptorTag = 0x03,
  kDecoderConfigTag = 0x04,
  kDecSpecificInfoTag = 0x05,
  kSLConfigTag = 0x06,
  kEsIdIncTag = 0x0E,
  kEsIdRefTag = 0x0F,
  kMp4IodTag = 0x10,
  kMp4OdTag = 0x11,
};

// Object-descriptor command tags.
enum CommandTag : uint8_t { kObjectDescriptorUpdate = 0x01, kEsDescriptorUpdate = 0x03 };

struct DecoderConfig {
  uint8_t objectTypeIndication = 0;
  uint8_t streamType = 0;
  bool upStream = false;
  uint32_t bufferSizeDB = 0;
  uint32_t maxBitrate = 0;
  uint32_t avgBitrate = 0;
  Bytes specificInfo;
};

struct SLConfig {
  uint8_t predefined = 0;
  bool useAccessUnitStart = false;
  bool useAccessUnitEnd = false;
  bool useRandomAccessPoint = false;
  bool useTimeStamps = false;
  uint32_t timeStampResolution = 0;
  uint32_t ocrResolution = 0;
  uint8_t timeStampLength = 0;
  uint8_t auSeqNumLength = 0;
};

// The sync-layer presets of the engine: 1000, 1001, 1003 and 1004 are full
// configurations, any other non-zero value is a predefined one; 0 has none (false).
bool SLConfigForPreset(int preset, SLConfig* out);
// The predefined configuration of samples stored in an MP4 file.
constexpr uint8_t kSLPredefinedMp4 = 2;

struct EsDescriptor {
  uint16_t esId = 0;
  uint16_t dependsOnEsId = 0;  // 0: none
  uint16_t ocrEsId = 0;        // 0: none
  uint8_t priority = 0;
  std::string url;  // the stream's data elsewhere (at most 255 characters); empty: none
  DecoderConfig decoder;
  SLConfig sl;
};

// A descriptor header: tag and size, the size in sizeBytes bytes (0: as few as it needs).
void PutDescriptorHeader(ByteWriter& out, uint8_t tag, uint32_t size, int sizeBytes = 0);
void PutDescriptor(ByteWriter& out, uint8_t tag, const Bytes& body, int sizeBytes = 0);

// The DecoderConfigDescriptor and its DecSpecificInfo with sizes of the given byte counts.
Bytes EncodeDecoderConfig(const DecoderConfig& config, int sizeBytes = 0, int infoSizeBytes = 4);
Bytes EncodeSLConfig(const SLConfig& sl);
Bytes EncodeEsDescriptor(const EsDescriptor& es);
// MP4_IOD of an 'iods' box: five profile-level bytes and ES_ID_Inc per included track.
Bytes EncodeMp4Iod(const std::array<uint8_t, 5>& profiles, const std::vector<uint32_t>& trackIds);

// One descriptor read in place: its tag, body and the bytes it takes with its header.
struct DescriptorView {
  uint8_t tag = 0;
  const uint8_t* body = nullptr;
  uint32_t size = 0;
  const uint8_t* start = nullptr;
  size_t total = 0;
};
// False when the header is cut, the size takes more than four bytes or the body would
// run past the reader's end.
bool ReadDescriptor(ByteReader& in, DescriptorView* out);

// Rewrites object-descriptor commands. ObjectDescriptorUpdate and ES_DescriptorUpdate
// commands are rebuilt: the object descriptors inside them change tag (to the file
// form, 0x10/0x11, or back, 0x01/0x02) and each descriptor of the replaced tag (an
// ES_Descriptor going to the file, an ES_ID_Ref coming from it) is handed to replace,
// which writes what stands in its place or answers false. Everything else is copied.
// False on a cut or inconsistent command or a refused replacement.
enum class OdForm { kFile, kStream };
using EsReplacer = std::function<bool(const DescriptorView& descriptor, ByteWriter& out)>;
bool RewriteOdCommands(const uint8_t* data, size_t size, OdForm to, const EsReplacer& replace,
                       Bytes* out);

// The 16-bit ES_ID that an ES_Descriptor or an ES_ID_Ref body starts with (false: too short).
bool LeadingId(const DescriptorView& descriptor, uint16_t* id);

}  // namespace mp4
