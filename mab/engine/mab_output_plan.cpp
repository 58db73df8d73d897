/*
 * Builds the stream list of one output session and the small fixed units and announcement choices
 * that go with it. MAB_PlanStreams appends object descriptors, scene, optional video, audio and
 * images in that order, laying their ports out from basePort. PlanAudio reads the ports of the
 * streams already in the list and reserves those of the images, so it runs after the first group
 * and before the second, and both places must use the same image port formula. The pointers from
 * each info to its config are set last, when the vector no longer grows.
 */
#include "mab/engine/mab_output_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "general/util/engine_event_log.h"
#include "mab/encoder/enc_systems_kit.h"

namespace {

constexpr uint32_t kVersionId = 139623;
constexpr uint32_t kSystemsStream = 1, kSceneMode = 1001;

// Shared by the object-descriptor and scene streams. Both are marked localOnly, which PlanAudio
// later reads to decide whether their ports block an audio stream.
AU_StreamInfo SystemsInfo(uint32_t esId, uint32_t syncEsId, uint32_t port, uint32_t payloadType,
                          bool simpleMode) {
  AU_StreamInfo info{};
  info.esId = esId;
  info.syncEsId = syncEsId;
  info.localOnly = 1;
  info.rtpPort = port;
  info.payloadType = payloadType;
  info.streamKind = simpleMode ? kSystemsStream : kSceneMode;
  info.payloadHint = 4;
  return info;
}

uint32_t AudioPayloadHint(const MAB_AudioPlan& audio) {
  // A missing config counts as type 0 and so ends in the default branch, which logs and still
  // answers 1, so planning goes on. Codec 3 changes the answer only within the first group of
  // types.
  switch (audio.config ? audio.config->objectTypeIndication : 0) {
    case 0x40:
    case 0x67:
    case 0xCA:
      return audio.codec == 3 ? 11 : 1;
    case 0xC7:
    case 0xC8:
      return 6;
    case 0xE1:
      return 7;
    default:
      MAB_EventLogError(__FILE__, __LINE__, "build output streams",
                        "assertion failed: audio object type %u has no payload format",
                        audio.config ? audio.config->objectTypeIndication : 0);
      return 1;
  }
}

// The next even port from base + 2 that no stream uses yet.
uint32_t FreeEvenPort(uint32_t base, const std::vector<uint32_t>& used) {
  uint32_t port = base + 2;
  while (std::find(used.begin(), used.end(), port) != used.end()) port += 2;
  return port;
}

// Ports are given in two passes so that an input whose regular port is free keeps it. With four
// inputs in scene mode, p+4 and p+6 are taken: inputs 0 and 3 keep p+2 and p+8, then 1 and 2 move
// to p+10 and p+12. In a single pass input 1 would take p+8 and push input 3 away as well.
void PlanAudio(const MAB_OutputPlanInput& input, std::vector<MAB_PlannedStream>* streams) {
  const uint32_t p = input.basePort;
  const uint32_t n = uint32_t(input.audio.size());
  std::vector<uint32_t> used;
  for (const MAB_PlannedStream& stream : *streams)
    if (!(input.simpleMode && stream.info.localOnly)) used.push_back(stream.info.rtpPort);
  // The images are planned after the audio, so their ports are reserved here. Otherwise a moved
  // audio stream could land on one of them.
  for (uint32_t j = 0; j < input.images.size(); ++j) used.push_back(p + 2 * (n + j) + 6);
  std::vector<uint32_t> ports(n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t port = p + 2 + 2 * k;
    // 0 marks an input that the second pass has to place.
    ports[k] = std::find(used.begin(), used.end(), port) == used.end() ? port : 0;
    if (ports[k]) used.push_back(port);
  }
  for (uint32_t k = 0; k < n; ++k) {
    // The new port joins the used list at once, so the next moved input can't get it too.
    if (!ports[k]) used.push_back(ports[k] = FreeEvenPort(p, used));
    const MAB_AudioPlan& audio = input.audio[k];
    MAB_PlannedStream stream{MAB_StreamRole::kAudio, audio.input, {}, {}};
    AU_StreamInfo& info = stream.info;
    info.esId = uint32_t(101 + audio.input);
    info.syncEsId = 1;
    info.mediaFlag = 1;
    info.streamKind = 1003;
    info.rtpPort = ports[k];
    info.payloadType = 97;
    info.payloadHint = AudioPayloadHint(audio);
    info.versionId = kVersionId;
    info.sampleRate = audio.codedSampleRate;
    info.channelCount = audio.mode == 2 || audio.mode == 3 ? 2 : 1;
    info.samplesPerFrame = 1024;
    // Just three bytes are copied, because the plan's language field has no room for a terminator.
    std::memcpy(info.language, audio.language, 3);
    if (audio.config) stream.config = *audio.config;
    streams->push_back(stream);
  }
}

}  // namespace

std::vector<MAB_PlannedStream> MAB_PlanStreams(const MAB_OutputPlanInput& input) {
  const uint32_t p = input.basePort;
  std::vector<MAB_PlannedStream> streams;
  MAB_PlannedStream od{MAB_StreamRole::kObjectDescriptors, 0,
                       SystemsInfo(1, 0, p + 6, 99, input.simpleMode),
                       ENC_SystemsConfig(1, 1, 200, 0)};
  if (!input.simpleMode) od.config.maxBitrate = 8000;
  streams.push_back(od);
  MAB_PlannedStream scene{MAB_StreamRole::kScene, 0, SystemsInfo(2, 1, p + 4, 98, input.simpleMode),
                          ENC_SystemsConfig(2, 3, 32, 0)};
  // Scene mode without a scene configuration also falls back to the built-in one. That array is
  // static because the returned config keeps a bare pointer to it after this function ends.
  if (input.simpleMode || !input.scene) {
    // A command stream in pixel metric without a size.
    static uint8_t kSimpleSceneConfig[] = {0x00, 0x00, 0x60};
    scene.config.decoderSpecificInfo = kSimpleSceneConfig;
    scene.config.decoderSpecificInfoSize = sizeof kSimpleSceneConfig;
  } else {
    scene.config = *input.scene;
  }
  streams.push_back(scene);
  if (input.video) {
    MAB_PlannedStream video{MAB_StreamRole::kVideo, 0, {}, *input.video};
    AU_StreamInfo& info = video.info;
    info.esId = 201;
    info.syncEsId = input.audio.empty() ? 1 : 101;
    info.mediaFlag = 1;
    info.streamKind = 1004;
    info.rtpPort = p;
    info.payloadType = 96;
    info.payloadHint = input.videoCodec == 1 ? 12 : 2;
    info.versionId = kVersionId;
    info.width = input.width;
    info.height = input.height;
    info.frameRate = input.frameRate;
    info.bFrames = input.bFrames;
    // reorder is counted in the old time scale, so it is converted before timeScale is
    // overwritten: 2002 at 30000 becomes 6006 at 90000. The 64-bit product matters because reorder
    // values above 47721 would overflow 32 bits. A time scale of 0 leaves reorder as it is and
    // avoids the division.
    if (video.config.timeScale != 0)
      video.config.reorder =
          uint32_t(uint64_t(video.config.reorder) * 90000 / video.config.timeScale);
    video.config.timeScale = 90000;
    streams.push_back(video);
  }
  PlanAudio(input, &streams);
  const uint32_t n = uint32_t(input.audio.size());
  for (uint32_t j = 0; j < input.images.size(); ++j) {
    const MAB_ImagePlan& image = input.images[j];
    MAB_PlannedStream stream{MAB_StreamRole::kImage, int32_t(j), {}, {}};
    stream.info.esId = 301 + j;
    stream.info.syncEsId = 1;
    stream.info.mediaFlag = 1;
    stream.info.streamKind = 1000;
    // Must stay equal to the reservation in PlanAudio. With one audio input the first image gets p
    // + 8, above the scene and object-descriptor ports.
    stream.info.rtpPort = p + 2 * (n + j) + 6;
    stream.info.payloadType = 100 + j;
    stream.info.payloadHint = 4;
    stream.info.width = image.width;
    stream.info.height = image.height;
    if (image.config) stream.config = *image.config;
    streams.push_back(stream);
  }
  // Moving the vector out keeps its elements where they are.
  for (MAB_PlannedStream& stream : streams) stream.info.config = &stream.config;
  // Each info.config points into its own element, so a copied stream still refers to the config of
  // the element it was copied from.
  return streams;
}

bool MAB_SimpleModeUnits(bool video, int32_t audioCount, std::vector<uint8_t>* objectDescriptors,
                         std::vector<uint8_t>* scene) {
  // Without video just one audio input is accepted, so zero inputs fail as well. Both output
  // vectors are left untouched on failure.
  if (!video && audioCount != 1) {
    MAB_EventLogError(__FILE__, __LINE__, "build output streams",
                      "assertion failed: no simple scene for %d audio inputs without video",
                      audioCount);
    return false;
  }
  // ObjectDescriptorUpdate in the file form: object descriptor 20 refers to the video
  // track, 10 to the audio tracks, each ES_ID_Ref by its index in the OD track's 'mpod'
  // reference (the streams in the order they are created).
  std::vector<uint8_t> descriptors;
  // Track references count from 1 in creation order: video, if present, takes 1 and the audio
  // tracks follow.
  uint8_t track = 1;
  if (video)
    descriptors.insert(descriptors.end(), {0x11, 0x06, 0x05, 0x1F, 0x0F, 0x02, 0x00, track++});
  if (audioCount > 0) {
    // The second byte of each block is the length of what follows it. Two audio inputs give 2 + 2
    // * 4 = 10 here, and with video the whole list is 8 + 2 + 10 = 20 bytes.
    std::vector<uint8_t> od = {0x02, 0x9F};
    for (int32_t i = 0; i < audioCount; ++i) od.insert(od.end(), {0x0F, 0x02, 0x00, track++});
    descriptors.push_back(0x11);
    descriptors.push_back(uint8_t(od.size()));
    descriptors.insert(descriptors.end(), od.begin(), od.end());
  }
  *objectDescriptors = {0x01, uint8_t(descriptors.size())};
  objectDescriptors->insert(objectDescriptors->end(), descriptors.begin(), descriptors.end());
  if (!video) *scene = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x6D, 0xC0};
  else if (audioCount == 0)
    *scene = {0xC0, 0x10, 0x12, 0x61, 0x04, 0x1F, 0xC0, 0x00, 0x00, 0x1F,
              0xC0, 0x00, 0x00, 0x44, 0x28, 0x22, 0x82, 0x9F, 0x80};
  else
    *scene = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x6D, 0x26, 0x10, 0x41, 0xFC,
              0x00, 0x00, 0x01, 0xFC, 0x00, 0x00, 0x04, 0x42, 0x82, 0x28, 0x29, 0xF8};
  return true;
}

MAB_AnnounceModes MAB_ChooseAnnouncements(const char* address, int32_t sapOverride,
                                          int32_t sdpOverride) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char rest = 0;
  const bool multicast = address &&
                         std::sscanf(address, "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4 &&
                         a >= 224 && a <= 239 && b <= 255 && c <= 255 && d <= 255;
  MAB_AnnounceModes modes{multicast, !multicast};
  // The two overrides work independently, so both announcements can end up on, or both off.
  if (sapOverride != -1) modes.sap = sapOverride != 0;
  if (sdpOverride != -1) modes.sdp = sdpOverride != 0;
  return modes;
}
