// What the engine tells its output sessions at each start: one description per elementary
// stream with its ports and payload choices, the fixed object-descriptor and scene units of
// a session without scene description, and which announcements (SAP, SDP to the
// destination) an address asks for.
#pragma once

#include <cstdint>
#include <vector>

#include "general/auth/au_records.h"

struct MAB_AudioPlan {
  int32_t input;  // 0..3
  int32_t codec;  // audioCodec setting: 3 is CELP
  int32_t mode;   // channel mode
  uint32_t codedSampleRate;
  char language[3];
  const AU_DecoderConfig* config;
};

struct MAB_ImagePlan {
  uint32_t width;
  uint32_t height;
  const AU_DecoderConfig* config;
};

struct MAB_OutputPlanInput {
  bool simpleMode = true;
  uint32_t basePort = 0;
  int32_t videoCodec = 0;
  const AU_DecoderConfig* video = nullptr;  // null: no video stream
  uint32_t width = 0, height = 0;
  double frameRate = 0;
  bool bFrames = false;
  std::vector<MAB_AudioPlan> audio;  // enabled inputs in order
  std::vector<MAB_ImagePlan> images;
  // The scene-mode configurations of the scene and object-descriptor components.
  const AU_DecoderConfig* scene = nullptr;
  const AU_DecoderConfig* objectDescriptors = nullptr;
};

enum class MAB_StreamRole { kObjectDescriptors, kScene, kVideo, kAudio, kImage };

struct MAB_PlannedStream {
  MAB_StreamRole role;
  int32_t index;  // audio input or image number
  AU_StreamInfo info;
  AU_DecoderConfig config;  // points into the input's decoder-specific bytes
};

// In the order the streams are created. The video configuration's time scale becomes
// 90000; audio streams whose ports the scene or object-descriptor streams use move to the
// next free even ports.
std::vector<MAB_PlannedStream> MAB_PlanStreams(const MAB_OutputPlanInput& input);

// The object-descriptor and scene units of a session without scene description; false for
// a combination that has none (no video and two or more audio inputs).
bool MAB_SimpleModeUnits(bool video, int32_t audioCount, std::vector<uint8_t>* objectDescriptors,
                         std::vector<uint8_t>* scene);

struct MAB_AnnounceModes {
  bool sap;  // to the SAP group
  bool sdp;  // to the destination address itself
};
// A multicast IPv4 address asks for SAP, any other for SDP; the overrides are the integer
// values of "sap.enable" and "sdp.enable", -1 leaving the choice alone.
MAB_AnnounceModes MAB_ChooseAnnouncements(const char* address, int32_t sapOverride,
                                          int32_t sdpOverride);
