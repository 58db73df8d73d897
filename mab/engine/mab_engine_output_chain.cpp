// The engine's output side at each start: the sessions chosen by the output settings, the
// Systems components of a scene session and the streams every component writes to.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/auth/au_mp4_session.h"
#include "general/auth/au_multi_session.h"
#include "general/auth/au_synchronized_session.h"
#include "general/auth/hint/au_mp4_hinted_session.h"
#include "general/auth/rtp/au_rtp_session.h"
#include "general/auth/sdp/au_sdp_session.h"
#include "general/os/os_config.h"
#include "general/os/os_error.h"
#include "general/os/os_socket.h"
#include "general/sap/sap_broadcaster.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/encoder/enc_systems_components.h"
#include "mab/engine/mab_engine.h"
#include "mab/mab_limits.h"
#include "media_files/output_file.h"

namespace {

// Assembles the output side for one start. buildOutputChain puts a fan-out session inside a
// synchronized one, adds the RTP and file sessions the settings ask for, opens a stream for each
// planned entry, hands it to the component of its role, and announces last. describeStreams serves
// twice, on the real session and on a temporary SDP session, so the description comes from the
// same plan as the streams. The plan reads the components and their configurations, so these must
// be built first. Methods return 0 or an error code, and what a failed step already stored in
// members stays there.
constexpr int32_t kSocketNoHost = 0xA05E0;
constexpr int32_t kSystemsPriority = 4;

// A movie's sizes are patched where its media data begins: a FIFO or a socket cannot take
// it, and opening one could wait for a peer for ever.
bool CannotSeekIn(const char* name) {
  // A name that does not exist fails stat and gives false, so a new file goes on to be created.
  // stat follows symbolic links, so a link to a FIFO is caught as well.
  struct stat status {};
  return stat(name, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// An existing file is emptied; false when it cannot be made. It is emptied under the writers'
// lock, so that a file another run is recording into is refused untouched.
bool CreateEmptyFile(const char* name) {
  media::OutputFile file;
  std::string error;
  return file.Open(name, error) && file.Close(error);
}

}  // namespace

// Component and ring join the engine's lists before their init is tried, so a failure returns
// without deleting either: the lists still hold them. connector may be null when the caller keeps
// no pointer to the ring.
int32_t MAB_Engine::addSystemsComponent(ENC_SystemsComponent* component, const char* what,
                                        AU_DecoderConfig** config, MAB_Connector** connector) {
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
  if ((result = ring->init(mab_limits::kRingSlots)) != 0) {
    reportError("Engine", "%s connector init failed (err=%d : %s)", what, result,
                MAB_getErrorMessage(result));
    return result;
  }
  // The component gets its ring only after the ring's init succeeded, so it is never attached to
  // one that failed.
  component->setConnector(ring);
  if (connector) *connector = ring;
  return 0;
}

// Needs videoConfig_ and audioConfig_ in place, since the OD component is constructed from them.
// mediaEnd_ counts units of 100 ns, so the division by 10000 gives the components milliseconds:
// 25,000,000 becomes 2500.
int32_t MAB_Engine::buildSystemsComponents() {
  // The Systems streams keep the media's time, however fast units are pushed.
  auto mediaClock = [this] { return mediaEnd_.load() / 10000; };
  auto* scene = new ENC_BifsComponent;
  scene->setSceneSize(-1, -1);
  scene->setMediaClock(mediaClock);
  sceneComponent_ = scene;
  MAB_Connector* sceneRing = nullptr;
  if (int32_t result = addSystemsComponent(scene, "BIFS", &sceneConfig_, &sceneRing)) return result;
  // Stored only once the ring is ready: pushBifsCommands pushes as soon as this pointer is set,
  // and until then keeps the text as the pending scene.
  sceneConnector_ = sceneRing;
  const AU_DecoderConfig* audio[4];
  for (int i = 0; i < 4; ++i) audio[i] = audioConfig_[i];
  auto* od = new ENC_ODComponent(videoConfig_, audioInputCount_, audio, 0, nullptr);
  od->setMediaClock(mediaClock);
  odComponent_ = od;
  return addSystemsComponent(od, "OD", &odConfig_, nullptr);
}

// Sets up the RTP session completely before it joins the fan-out. The hold and the video
// component's sending clock apply to capture mode 1 only; pushed media gets neither.
int32_t MAB_Engine::addRtpSession(AU_MultiOutputSession* fanOut) {
  auto* rtp = new AU_RTPOutputSession(output_.address);
  rtp->setClock(&wallClock_);
  rtp->setInterfaceAddress(0);
  rtp->setTTL(uint8_t(output_.ttl));
  rtp->setMaxPacketSize(uint32_t(output_.maxPacketSize));
  rtp->setSuppressLocalOnly(simpleMode_);
  // Pushed pictures (a file fed in real time) reach the coder the clock's dejitter delay
  // ahead of the session clock, more than B pictures wait behind their reference: they are
  // coded before they are due, and need no hold. The engine's own capture keeps it.
  rtp->setReorderingHold(captureMode_ == 1);
  // The capture's pictures that its coder takes after they were due leave uncoded, counted.
  if (captureMode_ == 1 && videoComponent_) videoComponent_->setSendingClock(&wallClock_);
  // Close waits for the scheduler to send what is queued: the last units go out at stop.
  int32_t result = fanOut->addSession(rtp);
  // A refused session still belongs to this method and is deleted here; after success it is left
  // to the fan-out.
  if (result != 0) {
    delete rtp;
    reportError("Start", "Failed to add an RTP output session (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    MAB_raiseAlarm(2012, ALA_RAISED, nullptr, nullptr);
    return result;
  }
  // Clearing on success withdraws an alarm that an earlier failed start may have left raised.
  MAB_raiseAlarm(2012, ALA_CLEARED, nullptr, nullptr);
  return 0;
}

// Used for both the hinted file and the generated SDP, so the two carry the same session id, name,
// address and TTL. The buffer delay is passed on only when it was set explicitly; otherwise the
// session's own value is left alone.
void MAB_Engine::describeSession(AU_SDPSession& session) const {
  session.setRtcp(true);
  session.setEmbedLocalStreams(simpleMode_);
  session.setIodLine(true);
  session.setSessionId(sessionId_);
  session.setSessionName(output_.sessionName);
  session.setConnectionAddress(output_.address);
  session.setTTL(output_.ttl);
  if (advanced_.playerBufferDelaySet) session.setBufferDelay(advanced_.playerBufferDelay);
}

int32_t MAB_Engine::addFileSession(AU_MultiOutputSession* fanOut) {
  // The order of the two tests matters: for a FIFO or a socket the || stops at the first, so
  // CreateEmptyFile never tries to open it.
  if (CannotSeekIn(output_.fileName) || !CreateEmptyFile(output_.fileName)) {
    reportError("Start", "Cannot create output file %s (err=%d)", output_.fileName,
                MAB_ERR_MP4_FILE);
    return MAB_ERR_MP4_FILE;
  }
  AU_MP4OutputSession* file = nullptr;
  // A hinted file stores how its tracks are to be packetised for RTP, so it takes the session
  // description and the packet size; a plain file needs neither.
  if (output_.hinted) {
    auto* hinted = new AU_MP4HintedOutputSession;
    describeSession(*hinted);
    hinted->setMaxPacketSize(uint32_t(output_.maxPacketSize));
    file = hinted;
  } else {
    file = new AU_MP4OutputSession;
  }
  file->setFileName(output_.fileName);
  // The brands name what the tracks carry: the AVC brand only for an H.264 video track
  // (videoCodec 1 still codes MPEG-4 Part 2 here).
  constexpr uint32_t kH264 = 0x21;
  // Both pointers are tested before the type is read, so a file without video gets format 0, just
  // as one with MPEG-4 Part 2 video does.
  const bool avc = videoComponent_ && videoConfig_ && videoConfig_->objectTypeIndication == kH264;
  file->setFileFormat(avc ? 7 : 0);
  int32_t result = fanOut->addSession(file);
  if (result != 0) {
    delete file;
    reportError("Start", "Failed to add an MP4 output session (err=%d : %s)", result,
                MAB_getErrorMessage(result));
  }
  return result;
}

// The bitrate test comes first so that refused settings create nothing. Outputs join the fan-out
// before createOutputStreams opens the session, and the announcement comes last, so a broadcast
// whose streams failed to open is not announced.
int32_t MAB_Engine::buildOutputChain() {
  if (!testBitrates(encoding_.audioBitrate, encoding_.videoBitrate, encoding_.maxVideoBitrate,
                    totalBitrate()))
    return MAB_ERR_TOTAL_BITRATE;
  auto* fanOut = new AU_MultiOutputSession;
  auto* session = new AU_SynchronizedOutputSession;
  outputSession_ = session;
  if (int32_t result = session->setSession(fanOut)) {
    // outputSession_ already holds the outer session at this point, so only the fan-out, which was
    // not attached, has to be deleted.
    delete fanOut;
    return result;
  }
  if (output_.networkOutput)
    if (int32_t result = addRtpSession(fanOut)) return result;
  if (output_.fileOutput)
    if (int32_t result = addFileSession(fanOut)) return result;
  if (int32_t result = createOutputStreams()) return result;
  return createSAPBroadcaster();
}

// Gathers the settings and the components' configurations into one value for the planner. Both
// callers of describeStreams go through it, so equal engine state gives equal plans.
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
  // Empty slots are skipped, but each entry keeps its slot number: with components in slots 0 and
  // 2 the list has two entries, numbered 0 and 2.
  for (int32_t i = 0; i < 4; ++i) {
    MAB_AudioComponent* audio = audioComponent_[i];
    if (!audio) continue;
    MAB_AudioPlan entry{
        i,  encoding_.audioCodec[i], input_.audioMode[i], uint32_t(audio->sampleRate()),
        {}, audioConfig_[i]};
    // Exactly three bytes are copied, with no search for a terminator; the {} in the initializer
    // zeroed the field beforehand.
    std::memcpy(entry.language, input_.language[i], 3);
    plan.audio.push_back(entry);
  }
  plan.scene = sceneConfig_;
  plan.objectDescriptors = odConfig_;
  return plan;
}

// Opens the session, then creates and opens the streams in plan order, and sets the profile levels
// once all are open. On success streams[i] belongs to plan[i], which the callers rely on. On
// failure the list holds just the streams opened so far, so that generateSDP can close them.
int32_t MAB_Engine::describeStreams(AU_OutputSession* session, std::vector<MAB_PlannedStream>* plan,
                                    std::vector<AU_OutputStream*>* streams) {
  const char* category = "build output streams";
  const MAB_OutputPlanInput input = outputPlanInput();
  *plan = MAB_PlanStreams(input);
  // Only the first audio entry's configuration counts towards the levels; without audio a null is
  // passed.
  const std::array<uint8_t, 5> levels = AU_ComputeIODProfileLevels(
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
      // These two socket errors concern the destination address, so they are reported with that
      // address and turned into engine codes of their own. Other errors go back unchanged.
      if (result == OS_ERR_SOCKET_HOST_NOT_FOUND) {
        reportError("Output streams", "Invalid broadcast address %s (err=%d)", output_.address,
                    result);
        return MAB_ERR_BROADCAST_ADDRESS;
      }
      if (result == kSocketNoHost) {
        reportError("Output streams", "Host %s not found (err=%d)", output_.address, result);
        return MAB_ERR_HOST_NOT_FOUND;
      }
      reportError(category, "Failed to open output stream (esid=%u, stream type=%u) (err=%d : %s)",
                  info.esId, planned.config.streamType, result, MAB_getErrorMessage(result));
      return result;
    }
    streams->push_back(stream);
  }
  if ((result = session->setProfileLevels(levels.data())) != 0) {
    reportError(category, "Failed to start the session (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  return simpleMode_ ? writeSimpleModeUnits(*plan, *streams) : 0;
}

// Writes one ready-made unit to each of the first two streams, so the plan must start with the
// object descriptors and then the scene. When MAB_SimpleModeUnits returns false there is nothing
// to write, which counts as success. As describeStreams calls this, the SDP session receives the
// same units as the real one.
int32_t MAB_Engine::writeSimpleModeUnits(const std::vector<MAB_PlannedStream>& plan,
                                         const std::vector<AU_OutputStream*>& streams) {
  std::vector<uint8_t> units[2];
  if (!MAB_SimpleModeUnits(videoComponent_ != nullptr, audioInputCount_, &units[0], &units[1]))
    return 0;
  // The object-descriptor and scene streams come first.
  for (size_t i = 0; i < 2; ++i) {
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

// Walks plan and streams by the same index to give each component the stream of its role. An audio
// entry finds its component by slot number, not by its place in the plan.
int32_t MAB_Engine::createOutputStreams() {
  std::vector<MAB_PlannedStream> plan;
  std::vector<AU_OutputStream*> streams;
  if (int32_t result = describeStreams(outputSession_, &plan, &streams)) return result;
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
        owner = audioComponent_[plan[i].index];
        break;
      // An image stream has no component here, so owner stays null and the stream is left
      // unattached.
      case MAB_StreamRole::kImage:
        break;
    }
    if (owner) owner->setOutputStream(streams[i]);
  }
  return 0;
}

// Repeats the stream plan on a local session to obtain the text. After the first error the
// remaining steps are skipped through the result == 0 tests, but the streams and the session are
// still closed.
int32_t MAB_Engine::generateSDP(bool keepText) {
  const char* category = "generate SDP";
  AU_SDPSession session;
  describeSession(session);
  std::vector<MAB_PlannedStream> plan;
  std::vector<AU_OutputStream*> streams;
  int32_t result = describeStreams(&session, &plan, &streams);
  if (result == 0 && (result = session.setDuration(0)) != 0)
    reportError(category, "SDP session failed to generate sdp (err=%d : %s)", result,
                MAB_getErrorMessage(result));
  for (AU_OutputStream* stream : streams) {
    // Every opened stream is closed even after a failure, and a close error counts only when
    // nothing failed before it, so the first error is the one returned.
    const int32_t closed = stream->close();
    if (result == 0 && (result = closed) != 0)
      reportError(category, "SDP session failed to generate sdp (err=%d : %s)", result,
                  MAB_getErrorMessage(result));
  }
  if (result == 0 && (result = session.generateSDP(true)) != 0)
    reportError(category, "SDP session failed to generate sdp (err=%d : %s)", result,
                MAB_getErrorMessage(result));
  if (result == 0 && keepText) sdpText_ = std::string(session.getSDP());
  // The text was copied to sdpText_ before the file is tried, so a failed write still leaves the
  // announcer its description. Both uses come before session.close().
  if (result == 0 && output_.sdpFileName[0]) result = writeSDPFile(session.getSDP());
  session.close();
  return result;
}

int32_t MAB_Engine::writeSDPFile(std::string_view text) {
  const int32_t result = AU_WriteSDPFile(output_.sdpFileName, text);
  if (result == MAB_ERR_ANNOUNCE_FILE)
    reportError("generate SDP", "Failed to open the sdp file %s", output_.sdpFileName);
  else if (result != 0)
    reportError("generate SDP", "Failed to write in the sdp file %s", output_.sdpFileName);
  return result;
}

// With no network output nothing is announced and no SDP file is written. The text is generated
// when a file name is set or an announcement is due, and kept only for the latter: a file name
// alone leads to generateSDP(false), whose result is returned.
int32_t MAB_Engine::createSAPBroadcaster() {
  const MAB_AnnounceModes modes =
      MAB_ChooseAnnouncements(output_.address, atoi(OS_ConfigGetString("sap.enable", "-1")),
                              atoi(OS_ConfigGetString("sdp.enable", "-1")));
  if (!output_.networkOutput) return 0;
  int32_t result = 0;
  if (output_.sdpFileName[0] || modes.sap || modes.sdp)
    result = generateSDP(modes.sap || modes.sdp);
  // An announcement still goes out when only the SDP file failed.
  return modes.sap || modes.sdp ? startAnnouncer(modes) : result;
}

// The constructor reports through result, so the object exists in sapBroadcaster_ even when it
// failed. TTL and description are set before start, so that the first announcement already has
// them.
int32_t MAB_Engine::startAnnouncer(const MAB_AnnounceModes& modes) {
  const char* category = "Start";
  int32_t result = 0;
  // Without SAP the description goes to the destination address itself.
  sapBroadcaster_ =
      std::make_unique<sap::Broadcaster>(modes.sap ? nullptr : output_.address, &result);
  if (result != 0) {
    reportError(category, "Failed to create the SAP Broadcaster (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  sapBroadcaster_->setTTL(uint16_t(output_.ttl));
  if (!sdpText_.empty() &&
      (result = sapBroadcaster_->setSDP(sdpText_.data(), sdpText_.size())) != 0) {
    reportError(category, "Failed to set SDP data (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  if ((result = sapBroadcaster_->start()) != 0)
    reportError(category, "Failed to start the SAP Broadcaster (err=%d : %s)", result,
                MAB_getErrorMessage(result));
  return result;
}
