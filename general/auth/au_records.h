// The records that cross the output interfaces: one access unit, the configuration of an
// elementary stream and the description a session makes a stream from. Fields keep their
// widths; pointers take their native size.
#pragma once

#include <cstdint>

enum : uint16_t {
  AU_FLAG_RANDOM_ACCESS = 1,  // a sync sample
  AU_FLAG_REPEATED = 2,       // the unit written again (flags 3 with a random-access unit)
};

struct AU_AccessUnit {
  int64_t cts;  // in the stream's time scale
  int64_t dts;  // never above cts
  uint16_t flags;
  uint8_t* data;  // an encoder fills the caller's buffer through it
  uint32_t size;
  uint32_t reserved;  // copied along, never read
};

// The streamType values of ISO/IEC 14496-1 that the output side tells apart.
enum : uint32_t {
  AU_STREAM_OBJECT_DESCRIPTORS = 1,
  AU_STREAM_SCENE = 3,
  AU_STREAM_VISUAL = 4,
};

// The MPEG-4 DecoderConfigDescriptor's fields with the time scale of the stream's stamps.
struct AU_DecoderConfig {
  uint32_t timeScale;
  uint32_t unused;    // not read by the output side
  uint64_t reserved;  // the video encoder sets it to all ones; not read by the output side
  uint32_t objectTypeIndication;
  uint32_t streamType;
  uint16_t upStream;
  uint32_t bufferSizeDB;
  uint32_t maxBitrate;
  uint32_t avgBitrate;
  uint8_t* decoderSpecificInfo;
  uint32_t decoderSpecificInfoSize;
  // The coder's own samples ahead of the first input sample, in timeScale units: the units
  // start that much before the input, and the outputs present them that much earlier.
  uint32_t priming = 0;
  // How long, in timeScale units, a unit may wait behind a later one that is decoded before
  // it (B pictures behind their reference picture): the RTP session holds every stream back
  // that much.
  uint32_t reorder = 0;
};

// What a session needs to make a stream; the engine fills it, every field zero unless set.
struct AU_StreamInfo {
  uint32_t esId;           // 0 lets the file writer choose
  uint32_t dependsOnEsId;  // 0 none
  uint32_t syncEsId;
  uint16_t localOnly;  // carried inside the file or the IOD, no RTP stream of its own
  uint32_t rtpPort;
  uint32_t payloadType;  // 0 lets the SDP session assign a dynamic one
  uint32_t versionId;    // 0 none
  uint32_t width;
  uint32_t height;
  int64_t duration;  // session ticks; 0 none
  double frameRate;
  char language[4];            // ISO 639-2 code, empty for none
  const uint32_t* keyStreams;  // a non-empty list selects the encrypted payload formats
  uint32_t keyStreamCount;
  const AU_DecoderConfig* config;
  // Filled by the engine for its own bookkeeping; the writers of the sessions do not read them.
  uint32_t mediaFlag;
  uint32_t streamKind;
  uint32_t payloadHint;
  uint16_t bFrames;
  uint32_t sampleRate;
  uint32_t channelCount;
  uint32_t samplesPerFrame;
};
