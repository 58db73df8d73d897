// The engine's output side at each start: the sessions chosen by the output settings, the
// Systems components of a scene session and the streams every component writes to.
#include <cstdio>
#include <cstdlib>

#include "general/auth/au_mp4_session.h"
#include "general/auth/au_multi_session.h"
#include "general/auth/au_synchronized_session.h"
#include "general/auth/rtp/au_rtp_session.h"
#include "general/os/os_error.h"
#include "general/util/event_log.h"
#include "general/util/result_codes.h"
#include "mab/encoder/enc_systems_components.h"
#include "mab/mab_engine.h"
#include "mab/mab_sdp_file.h"

namespace {

// Returned by buildOutputChain when testBitrates refuses the bitrates, before a session is made.
constexpr int32_t kBadBitrates = 73;
// mab_failure counts this code as a failure of the output file, so keep it for that case.
constexpr int32_t kCannotCreateFile = 27;
constexpr int32_t kInvalidAddress = 72;
constexpr int32_t kHostNotFound = 71;
// describeStreams turns the two socket codes into the engine's own: 0xA000E becomes 72 and 0xA05E0
// becomes 71.
constexpr int32_t kSocketHostNotFound = 0xA000E;
constexpr int32_t kSocketNoHost = 0xA05E0;
// The same number as mab_limits::kRingSlots, which hosts go by; the two are separate constants and
// have to change together.
constexpr uint32_t kRingSlots = 25;
// One step above the default of 3 that a component has until its priority is set.
constexpr int32_t kSystemsPriority = 4;

// An existing file is emptied; false when it cannot be made.
bool CreateEmptyFile(const char* name) {
  if (FILE* probe = std::fopen(name, "rb")) std::fclose(probe);
  FILE* file = std::fopen(name, "wb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

}  // namespace

// Readies one Systems component: it joins the engine's list, gets its priority and listener, is
// initialised, then gets a ring of its own. config receives the decoder configuration that
// outputPlanInput reads later. connector may be null when the caller needs no direct hold on the
// ring.
int32_t MAB_Engine::addSystemsComponent(ENC_SystemsComponent* component, const char* what,
                                        AU_DecoderConfig** config, MAB_Connector** connector) {
  // Listed before init can fail, so the engine's list also holds a component whose init failed;
  // callers must not delete it themselves.
  components_.push_back(component);
  component->setPriority(kSystemsPriority);
  component->setListener(this);
  int32_t result = component->init(input_, nullptr, config, &bifsPool_);
  if (result != 0) {
    reportError("Engine", "%s encoder init failed (err=%d : %s)", what, result,
                MAB_getErrorMessage(result));
    return result;
  }
  auto* ring = new MAB_Connector;
  connectors_.push_back(ring);
  if ((result = ring->init(kRingSlots)) != 0) {
    reportError("Engine", "%s connector init failed (err=%d : %s)", what, result,
                MAB_getErrorMessage(result));
    return result;
  }
  // Attached only once the ring is ready. A component that runs serve without a connector ends at
  // once with OS_ERR_INTERNAL, so this has to come before its thread starts.
  component->setConnector(ring);
  if (connector) *connector = ring;
  return 0;
}

// Makes the BIFS component, then the OD component. The OD constructor is handed the video and
// audio configurations as they stand now, so the media components must have set theirs before this
// runs.
int32_t MAB_Engine::buildSystemsComponents() {
  auto* scene = new ENC_BifsComponent;
  scene->setSceneSize(-1, -1);
  sceneComponent_ = scene;
  MAB_Connector* sceneRing = nullptr;
  if (int32_t result = addSystemsComponent(scene, "BIFS", &sceneConfig_, &sceneRing)) return result;
  // Kept only on success; after a failure above, sceneConnector_ retains its earlier value
  // although sceneComponent_ is already the new component.
  sceneConnector_ = sceneRing;
  const AU_DecoderConfig* audio[4];
  for (int i = 0; i < 4; ++i) audio[i] = audioConfig_[i];
  auto* od = new ENC_ODComponent(videoConfig_, audioInputCount_, audio, 0, nullptr);
  odComponent_ = od;
  // No separate pointer to this ring is wanted; it can still be reached through connectors_ or the
  // component.
  return addSystemsComponent(od, "OD", &odConfig_, nullptr);
}

// Sets up the RTP session completely before handing it to the fan-out. When the fan-out refuses
// it, it is still ours and is deleted here; once added it must not be. Alarm 2012 follows the
// outcome: raised on failure, cleared on success.
int32_t MAB_Engine::addRtpSession(AU_MultiOutputSession* fanOut) {
  auto* rtp = new AU_RTPOutputSession(output_.address);
  rtp->setClock(&wallClock_);
  rtp->setInterfaceAddress(0);
  // The cast keeps the low eight bits: 255, the largest TTL in mab_limits, passes unchanged, while
  // 256 would turn into 0.
  rtp->setTTL(uint8_t(output_.ttl));
  rtp->setMaxPacketSize(uint32_t(output_.maxPacketSize));
  rtp->setSuppressLocalOnly(simpleMode_);
  rtp->setWaitAtClose(false);
  int32_t result = fanOut->addSession(rtp);
  if (result != 0) {
    delete rtp;
    reportError("Start", "Failed to add an RTP output session (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    MAB_raiseAlarm(2012, ALA_RAISED, nullptr, nullptr);
    return result;
  }
  MAB_raiseAlarm(2012, ALA_CLEARED, nullptr, nullptr);
  return 0;
}

// Tries the file itself first, so that a bad path gives code 27 and a message with its name
// instead of a later MP4 error. Any earlier content under that name is gone from then on, even if
// a following step of the start fails.
int32_t MAB_Engine::addFileSession(AU_MultiOutputSession* fanOut) {
  if (!CreateEmptyFile(output_.fileName)) {
    reportError("Start", "Cannot create output file %s (err=%d)", output_.fileName,
                kCannotCreateFile);
    return kCannotCreateFile;
  }
  auto* file = new AU_MP4OutputSession;
  file->setFileName(output_.fileName);
  // H.264 names the AVC brand; the video stream itself stays MPEG-4 Part 2.
  file->setFileFormat(encoding_.videoCodec == 1 ? 7 : 0);
  int32_t result = fanOut->addSession(file);
  if (result != 0) {
    delete file;
    reportError("Start", "Failed to add an MP4 output session (err=%d : %s)", result,
                MAB_getErrorMessage(result));
  }
  return result;
}

// Builds the chain from the outside in: the components write to the synchronized session, which
// passes on to the fan-out, which feeds the RTP session, the MP4 session or both. The streams come
// last because they are opened through the whole chain, so its outputs must be in place by then.
int32_t MAB_Engine::buildOutputChain() {
  if (!testBitrates(encoding_.audioBitrate, encoding_.videoBitrate, encoding_.maxVideoBitrate,
                    totalBitrate()))
    return kBadBitrates;
  auto* fanOut = new AU_MultiOutputSession;
  auto* session = new AU_SynchronizedOutputSession;
  // Stored before the next step can fail, so from here on the engine holds the session; only a
  // fan-out that setSession refused is deleted here.
  outputSession_ = session;
  if (int32_t result = session->setSession(fanOut)) {
    delete fanOut;
    return result;
  }
  if (output_.networkOutput)
    if (int32_t result = addRtpSession(fanOut)) return result;
  if (output_.fileOutput)
    if (int32_t result = addFileSession(fanOut)) return result;
  return createOutputStreams();
}

// Gathers what the stream planner needs from the settings and components. The configurations are
// passed as pointers, not copies, so they must outlive the plan's use.
MAB_OutputPlanInput MAB_Engine::outputPlanInput() const {
  MAB_OutputPlanInput plan;
  plan.simpleMode = simpleMode_;
  plan.basePort = uint32_t(output_.basePort);
  plan.videoCodec = encoding_.videoCodec;
  plan.video = videoComponent_ ? videoConfig_ : nullptr;
  plan.width = uint32_t(input_.width);
  plan.height = uint32_t(input_.height);
  plan.frameRate = input_.frameRate;
  plan.bFrames = video_.bFramePeriod > 0;
  for (int32_t i = 0; i < 4; ++i) {
    // Unused inputs are left out, but the entry keeps the input's own number: with inputs 0 and 2
    // in use, the list has two entries numbered 0 and 2.
    if (!audioComponent_[i]) continue;
    const AU_DecoderConfig* config = audioConfig_[i];
    // The clock rate comes from the coder's configuration when there is one, else from the input's
    // sample rate. The language is copied as three single characters because it has no terminating
    // zero.
    MAB_AudioPlan audio{i, encoding_.audioCodec[i], input_.audioMode[i],
                        config ? config->timeScale : uint32_t(input_.audioSampleRate[i]),
                        {input_.language[i][0], input_.language[i][1], input_.language[i][2]},
                        config};
    plan.audio.push_back(audio);
  }
  plan.scene = sceneConfig_;
  plan.objectDescriptors = odConfig_;
  return plan;
}

// Plans the streams, opens the session and creates and opens one stream per plan entry. On success
// plan[i] and streams[i] belong together, which both callers of these lists rely on. The first
// error ends the work, leaving in streams those opened before it.
int32_t MAB_Engine::describeStreams(AU_OutputSession* session, std::vector<MAB_PlannedStream>* plan,
                                    std::vector<AU_OutputStream*>* streams) {
  const char* category = "build output streams";
  const MAB_OutputPlanInput input = outputPlanInput();
  *plan = MAB_PlanStreams(input);
  // Only the first audio entry counts for the levels; the empty test keeps front() from being
  // called on an empty list.
  const std::array<uint8_t, 5> levels = MAB_ProfileLevels(
      simpleMode_, input.video, input.audio.empty() ? nullptr : input.audio.front().config);
  int32_t result = session->open();
  if (result != 0) {
    reportError(category, "Failed to open the output session (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  for (const MAB_PlannedStream& planned : *plan) {
    AU_OutputStream* stream = nullptr;
    const AU_StreamInfo& info = planned.info;
    if ((result = session->createStream(&info, &stream)) != 0) {
      reportError(category,
                  "Failed to create output stream (esid=%u, stream type=%u) (err=%d : %s)",
                  info.esId, planned.config.streamType, result, MAB_getErrorMessage(result));
      return result;
    }
    if ((result = stream->open(&planned.config)) != 0) {
      if (result == kSocketHostNotFound) {
        reportError("Output streams", "Invalid broadcast address %s (err=%d)", output_.address,
                    result);
        return kInvalidAddress;
      }
      if (result == kSocketNoHost) {
        reportError("Output streams", "Host %s not found (err=%d)", output_.address, result);
        return kHostNotFound;
      }
      reportError(category, "Failed to open output stream (esid=%u, stream type=%u) (err=%d : %s)",
                  info.esId, planned.config.streamType, result, MAB_getErrorMessage(result));
      return result;
    }
    streams->push_back(stream);
  }
  // Set after the last stream is open and before the first access unit is written below.
  if ((result = session->setProfileLevels(levels.data())) != 0) {
    reportError(category, "Failed to start the session (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  return simpleMode_ ? writeSimpleModeUnits(*plan, *streams) : 0;
}

// Writes the fixed descriptor and scene units that simple mode sends once at the start. When
// MAB_SimpleModeUnits returns false there is nothing to write, which counts as success. Otherwise
// the plan must hold at least two streams, as entries 0 and 1 are used unchecked.
int32_t MAB_Engine::writeSimpleModeUnits(const std::vector<MAB_PlannedStream>& plan,
                                         const std::vector<AU_OutputStream*>& streams) {
  std::vector<uint8_t> units[2];
  if (!MAB_SimpleModeUnits(videoComponent_ != nullptr, audioInputCount_, &units[0], &units[1]))
    return 0;
  // The object-descriptor and scene streams come first.
  for (size_t i = 0; i < 2; ++i) {
    // The access unit only points into units[i], so that vector has to stay alive and unchanged
    // during writeAU.
    AU_AccessUnit unit{0, 0, AU_FLAG_RANDOM_ACCESS, units[i].data(), uint32_t(units[i].size()), 0};
    if (int32_t result = streams[i]->writeAU(&unit)) {
      reportError(
          "build output streams",
          "Failed to write an AU in the output stream (esid=%u, stream type=%u) (err=%d : %s)",
          plan[i].info.esId, plan[i].config.streamType, result, MAB_getErrorMessage(result));
      return result;
    }
  }
  return 0;
}

// Opens the streams, describes them in the SDP file if there is network output, then gives each
// component its stream. A failure in the first two steps returns before a component has been given
// one.
int32_t MAB_Engine::createOutputStreams() {
  std::vector<MAB_PlannedStream> plan;
  std::vector<AU_OutputStream*> streams;
  if (int32_t result = describeStreams(outputSession_, &plan, &streams)) return result;
  if (output_.networkOutput)
    if (int32_t result = MAB_WriteSdpFile(output_, advanced_, simpleMode_, plan)) {
      reportError("Start", "Cannot write the SDP file %s (err=%d)", output_.sdpFileName, result);
      return result;
    }
  for (size_t i = 0; i < plan.size(); ++i) {
    MAB_Component* owner = nullptr;
    switch (plan[i].role) {
      case MAB_StreamRole::kObjectDescriptors:
        owner = odComponent_;
        break;
      case MAB_StreamRole::kScene:
        owner = sceneComponent_;
        break;
      case MAB_StreamRole::kVideo:
        owner = videoComponent_;
        break;
      case MAB_StreamRole::kAudio:
        // The plan's index is the audio input's number, not a position among the audio streams in
        // use.
        owner = audioComponent_[plan[i].index];
        break;
      // No component is assigned to an image stream, so it stays open without an owner here.
      case MAB_StreamRole::kImage:
        break;
    }
    // A planned stream may have no component behind it; it is then left unassigned.
    if (owner) owner->setOutputStream(streams[i]);
  }
  return 0;
}
