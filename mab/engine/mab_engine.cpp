/*
 * Runs encoding sessions: loads the capture drivers, builds a chain of encoder components fed
 * through ring connectors, and takes it down on a stop or an error. init must succeed first; start
 * builds the chain under mutex_, and stop, shutdown or the error thread releases it under the same
 * mutex. Drivers deliver through the two callbacks on their own threads. runState_ is 1 while a
 * session runs, 0 when stopped and -1 after a component's error; it leaves 1 only by
 * compare-and-exchange, so a later stop cannot hide an error.
 */
#include "mab/engine/mab_engine.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/os/os_config.h"
#include "general/os/os_error.h"
#include "general/os/os_file.h"
#include "general/os/os_library.h"
#include "general/os/os_time.h"
#include "general/sap/sap_broadcaster.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/encoder/enc_audio_component.h"
#include "mab/encoder/enc_video_component.h"
#include "mab/mab_audio_params.h"
#include "mab/mab_limits.h"
#include "media_files/stop_deadline.h"

namespace {

const char kDefaultScene[] =
    "Update { action \"SCENEREPLACE\" node OrderedGroup { children [ Sound2D { source AudioClip "
    "{ url [\"od:10\"]}} Shape { appearance Appearance { texture MovieTexture { url \"od:20\" } } "
    "geometry Bitmap { scale 1 1 } } ] } }";
// Pins the size with its terminating zero, because pushDefaultScene sends sizeof bytes; changing
// the scene text breaks the build until this number follows.
static_assert(sizeof(kDefaultScene) == 216);

// Only the word true, in either letter case, counts; values such as 1 or yes read as false.
bool ConfigIsTrue(const char* key) {
  return strcasecmp(OS_ConfigGetString(key, "false"), "true") == 0;
}

const char* VideoCodecName(int32_t codec) {
  return codec == 0 ? "MPEG-4 ASP" : codec == 1 ? "H.264" : "Unknown";
}

const char* ChannelModeName(int32_t mode) {
  static const char* const kNames[] = {"Unknown", "Mono Left", "Stereo", "Dual Mono", "Mono Right"};
  return kNames[mode >= 0 && mode <= 4 ? mode : 0];
}

int32_t VideoCallback(void* context, int64_t time, const uint8_t* data, int32_t length,
                      int32_t lines, int32_t timeCodeB, int32_t timeCodeA, int32_t timeCodeC,
                      int32_t, int32_t flag) {
  static_cast<MAB_Engine*>(context)->newVideoFrame(
      time, data, length, reinterpret_cast<const MAB_CaptionLines*>(intptr_t(lines)), timeCodeB,
      timeCodeA, uint32_t(timeCodeC), flag);
  return 0;
}

// A device's thread waits for no coder: its sound keeps its time, what the ring has no room for is
// lost.
int32_t AudioCallback(void* context, int64_t time, const uint8_t* data, int32_t length, int32_t,
                      int32_t, int32_t, int32_t discontinuity, int32_t lost, int32_t index) {
  auto* engine = static_cast<MAB_Engine*>(context);
  // With lost set, only the time and length of the missing sound are passed on and data is not
  // read.
  if (lost) engine->loseAudioSamples(time, length, index);
  else
    engine->newAudioSamples(time, reinterpret_cast<const int16_t*>(data), length,
                            discontinuity != 0, index, 0);
  return 0;
}

}  // namespace

MAB_Engine::MAB_Engine() = default;

MAB_Engine::~MAB_Engine() {
  // magic_ holds kMagic only from a successful init until shutdown, so an engine whose init
  // failed, or that was already shut down, is not taken down again.
  if (magic_ == kMagic) shutdown();
}

// Cuts the message to 127 characters and raises it as alarm 2001. The first argument, the
// category, is not used.
void MAB_Engine::reportError(const char*, const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  MAB_raiseAlarm(2001, ALA_EVENT, text, nullptr);
}

int32_t MAB_Engine::init(DriverLoader loadDrivers) {
  errorStopMutex_ = OS_MutexCreate();
  sessionId_ = uint32_t(OS_Random() * 4294967295.0);
  ALA_ProductInfo product{{2, 0}, "Sabrelo Skylane", "Skylane internal", ""};
  snprintf(product.version, sizeof product.version, "%d.%d.%d", 4, 3, 359);
  MAB_alarmInit(&product);
  alarmsUp_ = true;
  MAB_addAlarmListener(this);
  MAB_raiseAlarm(1, ALA_EVENT, nullptr, nullptr);
  mutex_ = OS_MutexCreate();
  // Both mutexes are tested only once the alarms are up, so a memory failure can still be raised
  // as an alarm before undoInit clears what was made.
  if (!mutex_ || !errorStopMutex_) {
    MAB_raiseAlarm(2, ALA_RAISED, "Engine initialization Error (memory error)", nullptr);
    undoInit();
    return MAB_ERR_MEMORY;
  }
  char videoVersion[30], audioVersion[30];
  ENC_VideoComponent_ASP::getVersionText(videoVersion, sizeof videoVersion);
  ENC_AudioComponent::getVersionText(audioVersion, sizeof audioVersion);
  MAB_EventLogInfo("", "Versions : Engine %d.%d.%d, H264 codec %s, ASP codec %s, Audio codec %s", 4,
                   3, 359, "not available", videoVersion, audioVersion);
  useVBI_ = ConfigIsTrue("useVBI");
  if (const char* lost = OS_ConfigFirstLostKey())
    MAB_EventLogWarning(
        __FILE__, __LINE__, "Engine",
        "Configuration file too large: \"%.64s\" and the lines after it are ignored", lost);
  if (loadCaptureDrivers(loadDrivers) != 0) {
    MAB_EventLogError(__FILE__, __LINE__, "InitCapture", "No capture card detected");
    MAB_raiseAlarm(2, ALA_RAISED, "No capture card detected", nullptr);
    undoInit();
    return MAB_ERR_NO_CAPTURE_CARD;
  }
  MAB_Connector::openOverflowLog();
  magic_ = kMagic;
  return 0;
}

// Undoes as much of init as was done: each step checks its own pointer or flag, so this works
// after a partial init and again from shutdown. The drivers go first because releasing them can
// report errors, which needs the alarms still up.
void MAB_Engine::undoInit() {
  releaseCaptureDrivers();
  if (alarmsUp_) {
    MAB_removeAlarmListener(this);
    MAB_alarmShutdown();
    alarmsUp_ = false;
  }
  if (mutex_) OS_MutexDestroy(mutex_);
  if (errorStopMutex_) OS_MutexDestroy(errorStopMutex_);
  mutex_ = errorStopMutex_ = nullptr;
}

int32_t MAB_Engine::loadCaptureDrivers(DriverLoader loadDrivers) {
  // A count of -1 means no drivers are loaded; with any other value they are kept and the call
  // succeeds at once. A failed load leaves -1, so releaseCaptureDrivers then has nothing to walk
  // through.
  if (driverCount_ != -1) return 0;
  int32_t count = 0;
  int32_t error =
      loadDrivers ? loadDrivers(&audioPool_, &videoPool_, drivers_, &count) : OS_ERR_INTERNAL;
  if (error != 0) {
    MAB_EventLogError(__FILE__, __LINE__, "Capture",
                      "Could not create capture instances (err=%d : %s)", error,
                      MAB_getErrorMessage(error));
    return error;
  }
  driverCount_ = count;
  // The first driver serves both picture and sound at the outset. startCapture and stopCapture
  // compare the two pointers so that a shared driver is started and stopped once.
  videoCapture_ = audioCapture_ = drivers_[0];
  for (int32_t i = 0; i < count; ++i) drivers_[i]->setSampleCallbacks(AudioCallback, VideoCallback);
  gatherCaptureInputs();
  return 0;
}

void MAB_Engine::releaseCaptureDrivers() {
  for (int32_t i = 0; i < driverCount_; ++i) {
    MAB_CaptureDriver* driver = drivers_[i];
    if (driver->isStarted() == 1 && driver->stop() != 0)
      reportError("CAP_ENGINE", "failed to stop video capture manager");
    // Asked for while the driver still exists, but unloaded only after destroy, whose code may lie
    // in that library.
    void* library = driver->getModule();
    if (driver->finalize() != 0)
      reportError("CAP_ENGINE", "Failed to destroy video capture manager");
    driver->destroy();
    if (library) OS_LibraryUnload(library);
    drivers_[i] = nullptr;
  }
  driverCount_ = -1;
  videoCapture_ = audioCapture_ = nullptr;
  videoInputs_.clear();
  audioInputs_.clear();
}

int32_t MAB_Engine::shutdown() {
  {
    // The inner block limits this object to the session's stop; it is gone before the drivers are
    // released.
    const media::OwnStop stop(std::chrono::steady_clock::now());
    // An error's stop may be under way. Only after waiting for it does chainUp_ tell whether there
    // is still a session to end.
    joinErrorStop();
    if (chainUp_) stopSession(nullptr);
  }
  magic_ = 0;
  // Raised before undoInit, which shuts the alarms down.
  MAB_raiseAlarm(3, ALA_EVENT, nullptr, nullptr);
  releaseCaptureDrivers();
  undoInit();
  bifsPool_.releaseBuffer(pendingScene_);
  pendingScene_ = nullptr;
  audioPool_.clear();
  videoPool_.clear();
  bifsPool_.clear();
  vbiPool_.clear();
  return 0;
}

void MAB_Engine::setComponentFactory(MAB_ComponentFactory* factory) {
  // Null brings back the built-in factory, so factory_ can be used without a test.
  factory_ = factory ? factory : &builtInFactory_;
}

void MAB_Engine::logSessionInformation() {
  const char* category = "Session info";
  MAB_EventLogInfo(category, "Config Name : \"%s\"", "");
  MAB_EventLogInfo(category, "Video Input : \"%s\"", "");
  MAB_EventLogInfo(category, "Audio Input : \"%s\"", "");
  MAB_EventLogInfo(category, "Video Codec : %s %d kbps, %s, %dx%d",
                   VideoCodecName(encoding_.videoCodec), int(encoding_.videoBitrate),
                   captureStandard_ == 1 ? "PAL" : "NTSC", input_.width, input_.height);
  for (int i = 0; i < 4; ++i) {
    if (!audioEnabled_[i]) {
      MAB_EventLogInfo(category, "Audio %d Codec : None", i);
      continue;
    }
    const int32_t codedRate = ENC_ChooseAudioSampleRate(
        input_.audioSampleRate[i], encoding_.audioBitrate[i], input_.audioMode[i]);
    MAB_EventLogInfo(category, "Audio %d Codec : %s, %d kbps, %g kHz, %s", i,
                     ENC_AudioCodecName(encoding_.audioCodec[i]), int(encoding_.audioBitrate[i]),
                     codedRate / 1000.0, ChannelModeName(input_.audioMode[i]));
  }
  MAB_EventLogInfo(category, "SAP Session name : %s", output_.sessionName);
  MAB_EventLogInfo(category, "Broadcast address : %s", output_.address);
}

int32_t MAB_Engine::start() {
  // Must come before the lock: the error thread's stopSession takes mutex_, so waiting for that
  // thread with the mutex held would never end.
  joinErrorStop();
  OS_MutexLock(mutex_);
  if (chainUp_) {
    OS_MutexUnlock(mutex_);
    MAB_EventLogWarning(__FILE__, __LINE__, "Engine",
                        "Cannot start engine while it is already started.");
    return MAB_ERR_ALREADY_STARTED;
  }
  MAB_raiseAlarm(2002, ALA_EVENT, nullptr, nullptr);
  // In mode 2 the pictures are pushed by the host, so the standard is derived from their rate. The
  // log line and the encoder's init read it afterwards.
  if (captureMode_ == 2) captureStandard_ = mab_limits::PushedPicturesStandard(input_.frameRate);
  logSessionInformation();
  int32_t result = startLocked();
  if (result != 0) releaseChain();
  OS_MutexUnlock(mutex_);
  return reportOutcome(2003, "Start", result);
}

// A failure raises two alarms: the general 2001 with the message, then the given one in the raised
// state, which stays until a later success of the same action clears it.
int32_t MAB_Engine::reportOutcome(int32_t alarm, const char* action, int32_t result) {
  if (result == 0) {
    MAB_raiseAlarm(alarm, ALA_CLEARED, "No error", nullptr);
    return 0;
  }
  reportError("Session", "%s failed (err=%d : %s)", action, result, MAB_getErrorMessage(result));
  char text[128];
  snprintf(text, sizeof text, "%d, %s", result, MAB_getErrorMessage(result));
  MAB_raiseAlarm(alarm, ALA_RAISED, text, nullptr);
  return result;
}

// Runs with mutex_ held. A step that fails simply returns its error; start then calls
// releaseChain, which copes with a chain built only in part.
int32_t MAB_Engine::startLocked() {
  chainUp_ = true;  // from here on a failure releases the chain
  if (!videoEnabled_ && audioInputCount_ == 0) {
    reportError("Start", "Start failed : video and audio capture are not available.");
    return MAB_ERR_BAD_PARAMETER;
  }
  wallClock_.reset();
  mediaEnd_ = 0;
  running_ = {input_.width, input_.height};
  // The encoder reads pictures of the set size from the buffers the capture fills: pictures
  // of another size would be read past their end.
  const FrameSize delivered = frameSize();
  if (videoEnabled_ && (delivered.width != running_.width || delivered.height != running_.height)) {
    reportError("Start", "Start failed : the capture delivers %dx%d pictures, the video is %dx%d.",
                delivered.width, delivered.height, running_.width, running_.height);
    return MAB_ERR_VIDEO_SIZE;
  }
  if (int32_t result = buildEncodingChain()) {
    monitor_.detach();
    return result;
  }
  if (!testBitrates(encoding_.audioBitrate, encoding_.videoBitrate, encoding_.maxVideoBitrate,
                    totalBitrate()))
    return MAB_ERR_TOTAL_BITRATE;
  // Only mode 1 has a capture of its own to start. A failure here returns before any encoder
  // thread runs.
  if (captureMode_ == 1)
    if (int32_t result = startCapture()) return result;
  // Running before the first thread starts: an error a thread meets at once must find the
  // session running, or the start would write over the error state it set.
  errorStopClaimed_ = false;
  runState_ = 1;
  monitor_.setRunState(1, 0);
  for (MAB_Component* component : components_) {
    if (component->startThread() != MAB_Component::kStarted) {
      reportError("Engine", "cannot start encoder %s", component->name());
      int32_t started = 1;
      // Moves only a state still at 1 back to 0. If a thread started earlier has already failed,
      // onError has set -1 and its code, and both must survive.
      if (runState_.compare_exchange_strong(started, 0)) monitor_.setRunState(0, 0);
      return OS_ERR_INTERNAL;
    }
  }
  if (!simpleMode_) pushDefaultScene();
  monitor_.attach(captureMode_ == 1 ? videoCapture_ : nullptr, components_, videoConnector_,
                  &wallClock_);
  return 0;
}

int32_t MAB_Engine::startCapture() {
  if (!videoCapture_ || !audioCapture_ || videoCapture_->isStarted() == 1 ||
      audioCapture_->isStarted() == 1) {
    MAB_EventLogWarning(__FILE__, __LINE__, "Engine",
                        "Cannot start capture because it is already started");
    return 0;
  }
  videoCapture_->reserved50(0);
  // A separate audio driver is started only after the video driver has started; a shared one needs
  // no second start.
  int32_t result = videoCapture_->start();
  if (result != 0) {
    reportError("Engine", "Cannot open video capture (err=%d : %s)", result,
                MAB_getErrorMessage(result));
  } else if (audioCapture_ != videoCapture_ && (result = audioCapture_->start()) != 0) {
    reportError("Engine", "Cannot start audio capture (err=%d : %s)", result,
                MAB_getErrorMessage(result));
  }
  if (result != 0) monitor_.setRunState(-1, result);
  return result;
}

void MAB_Engine::pushDefaultScene() {
  MAB_MediaBuffer* scene = pendingScene_;
  // Cleared because the scene is used up here, either pushed or released below; releaseChain would
  // otherwise release it a second time.
  pendingScene_ = nullptr;
  if (!scene) scene = bifsPool_.getBuffer(kDefaultScene, sizeof kDefaultScene, 0);
  MAB_Connector* connector = sceneConnector_;
  // The ring takes the buffer over only when push returns 0. Without a scene ring, or when the
  // push fails, the buffer goes back to its pool.
  if (scene && (!connector || connector->push(scene, 100) != 0)) bifsPool_.releaseBuffer(scene);
}

// Component and connector enter their lists as soon as they exist, so after a failure further down
// releaseChain still finds and deletes them.
int32_t MAB_Engine::buildVideo() {
  // Odd sizes are refused before anything is created, so this failure leaves nothing to release.
  if (input_.width % 2 != 0 || input_.height % 2 != 0) {
    reportError("Engine", "Invalid video size %d %d. Width and height must be even", input_.width,
                input_.height);
    return MAB_ERR_VIDEO_CONFIG;
  }
  MAB_VideoComponent* component = factory_->createVideoComponent(encoding_);
  if (!component) {
    MAB_EventLogWarning(__FILE__, __LINE__, "MAB_Engine", "video codec %d is not available",
                        encoding_.videoCodec);
    return OS_ERR_NOT_IMPLEMENTED;
  }
  components_.push_back(component);
  int priority = atoi(OS_ConfigGetString("videoEncoderThread.priority", "5"));
  MAB_EventLogWarning(__FILE__, __LINE__, "MAB_Engine", " Video encoder Priority is %d", priority);
  component->setPriority(priority);
  component->setListener(this);
  int32_t result = component->init(input_, encoding_, video_, output_, captureStandard_,
                                   &videoConfig_, &videoPool_, captureMode_);
  if (result != 0) {
    reportError("Engine", "Video encoder init failed (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  auto* connector = new MAB_Connector;
  connectors_.push_back(connector);
  if ((result = connector->init(mab_limits::kRingSlots)) != 0) {
    reportError("Engine", "Video connector init failed (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  component->setConnector(connector);
  // Has as many slots as the picture ring. releaseChain finalizes it, so each start sets it up
  // anew.
  if ((result = vbiFifo_.init(mab_limits::kRingSlots)) != 0) {
    MAB_EventLogError(__FILE__, __LINE__, "Engine", "VBI FIFO init failed (err=%d) : %s", result,
                      MAB_getErrorMessage(MAB_mapInternalError(result)));
    return result;
  }
  component->setVbi(&vbiPool_, &vbiFifo_);
  videoComponent_ = component;
  // Set last, when the ring and its component are ready: a picture arriving from another thread
  // finds no ring until then.
  videoConnector_ = connector;
  return 0;
}

// Given the engine it connects the drivers, given null it disconnects them, as stopLocked does
// after stopping the capture. A driver shared by picture and sound just gets the same owner twice.
void MAB_Engine::connectCaptureDrivers(void* owner) {
  if (videoCapture_) videoCapture_->setOwner(owner);
  if (audioCapture_) audioCapture_->setOwner(owner);
}

int32_t MAB_Engine::buildAudio(int32_t index) {
  MAB_AudioComponent* component = factory_->createAudioComponent(encoding_, index);
  if (!component) return OS_ERR_NOT_IMPLEMENTED;
  MAB_EventLogInfo("Engine", "Add audio to the encoder list");
  components_.push_back(component);
  int priority = atoi(OS_ConfigGetString("audioEncoderThread.priority", "4"));
  MAB_EventLogWarning(__FILE__, __LINE__, "MAB_Engine", " Audio encoder Priority is %d", priority);
  component->setPriority(priority);
  component->setListener(this);
  // The driver decides whether the component must convert its blocks to the coded rate and layout;
  // without an audio driver no conversion is asked for.
  const bool resample = audioCapture_ && audioCapture_->needsAudioResampling();
  int32_t result =
      component->init(input_, encoding_, &audioConfig_[index], &audioPool_, resample, index);
  if (result != 0) {
    reportError("Engine", "Audio encoder init failed (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  MAB_EventLogInfo("Engine",
                   "Create the connection between audio frame capturer & Encoding "
                   "component");
  auto* connector = new MAB_Connector;
  connectors_.push_back(connector);
  MAB_EventLogInfo("Engine", "Init the connector");
  if ((result = connector->init(mab_limits::kRingSlots)) != 0) {
    reportError("Engine", "Audio connector init failed (err=%d : %s)", result,
                MAB_getErrorMessage(result));
    return result;
  }
  component->setConnector(connector);
  MAB_EventLogInfo("Engine", "Now Connect the capture engine to the connector input !");
  audioComponent_[index] = component;
  // The loss records start afresh before the ring is set below, so sound that arrives once the
  // ring is visible counts from zero for this session.
  audioLost_[index] = false;
  soundLost_[index] = 0;
  audioConnector_[index] = connector;
  return 0;
}

// Stops at the first failure and leaves what was made for releaseChain. An enabled video component
// is built first, so its thread is also the first that startLocked starts.
int32_t MAB_Engine::buildEncodingChain() {
  if (videoEnabled_)
    if (int32_t result = buildVideo()) return result;
  connectCaptureDrivers(this);
  for (int32_t i = 0; i < 4; ++i)
    if (audioEnabled_[i])
      if (int32_t result = buildAudio(i)) return result;
  if (!simpleMode_)
    if (int32_t result = buildSystemsComponents()) return result;
  return buildOutputChain();
}

// Clears the ring pointers first, so new pushes find no ring, then waits for those under way.
// Components are deleted before the connectors they read from, and the output session closes after
// both. It serves the normal stop and a start that failed halfway.
int32_t MAB_Engine::releaseChain() {
  videoConnector_ = nullptr;
  sceneConnector_ = nullptr;
  for (auto& connector : audioConnector_) connector = nullptr;
  // A push that took a ring before it was cleared above ends before the rings and pools go.
  while (pushesInFlight_.load() > 0) OS_Sleep(1);
  audioPool_.clear();
  videoPool_.clear();
  if (pendingScene_) bifsPool_.releaseBuffer(pendingScene_);
  pendingScene_ = nullptr;
  bifsPool_.clear();
  vbiPool_.clear();
  for (auto& component : audioComponent_) component = nullptr;
  // The decoder configurations belong to the components, so the engine only forgets its pointers
  // here; deleting them as well would free them twice.
  for (auto& config : audioConfig_) config = nullptr;
  videoComponent_ = nullptr;
  videoConfig_ = nullptr;
  sceneComponent_ = odComponent_ = nullptr;
  sceneConfig_ = odConfig_ = nullptr;
  monitor_.detach();
  for (MAB_Component* component : components_) {
    // After a normal stop the threads have ended already; this call matters when a start failed
    // with some of them running.
    component->stopThread();
    component->close();
    delete component;
  }
  components_.clear();
  for (MAB_Connector* connector : connectors_) {
    connector->finalize();
    delete connector;
  }
  connectors_.clear();
  vbiFifo_.finalize();
  int32_t result = 0;
  if (outputSession_) {
    // The one step whose error is returned, and so the one that can make an otherwise complete
    // stop report failure.
    result = outputSession_->close();
    delete outputSession_;
    outputSession_ = nullptr;
  }
  // The deletion tells listeners the session is over: it follows the last packets and the
  // goodbyes.
  sapBroadcaster_.reset();
  chainUp_ = false;
  // A state of -1 stays, so a session ended by an error still shows it after the release.
  int32_t started = 1;
  runState_.compare_exchange_strong(started, 0);
  return result;
}

void MAB_Engine::stopCapture() {
  // The test for a started driver lets waitUntilCoded stop the capture early: the later call from
  // stopLocked then finds nothing to do.
  if (captureMode_ != 1 || !videoCapture_ || videoCapture_->isStarted() != 1) return;
  if (videoCapture_->stop() != 0) reportError("CAP_ENGINE", "failed to stop video capture manager");
  if (audioCapture_ != videoCapture_ && audioCapture_ && audioCapture_->stop() != 0)
    reportError("CAP_ENGINE", "failed to stop audio capture manager");
}

// Waits until the coders have dealt with what the rings held at the call, and returns 0 or
// OS_ERR_TIMEOUT_WAIT. The engine mutex is held throughout, so a stop from another thread can be
// kept waiting for up to the timeout.
int32_t MAB_Engine::waitUntilCoded(int32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The engine mutex keeps the chain up. Each step waits a while; a failed session's
  // components take nothing more.
  OS_MutexLock(mutex_);
  auto until = [this, deadline](auto step) {
    // A session that is no longer running counts as done and not as a timeout, since its rings
    // will not empty.
    while (runState_.load() == 1 && !step())
      if (Clock::now() >= deadline) return false;
    return true;
  };
  bool done = true;
  if (chainUp_) {
    // A live capture would keep the rings filling: it takes no more pictures or sound from
    // here on, and what it took is coded. What the coders still hold comes out at the stop, and
    // the RTP session's close sends it with the rest at their times: a wait here for the
    // session's queue would end before those last units were queued, and they would leave late.
    stopCapture();
    // Each ring is paired with its stored count at this moment, so pictures or sound a host pushes
    // later do not lengthen the wait.
    std::vector<std::pair<MAB_Connector*, int64_t>> rings;
    for (MAB_Connector* ring :
         {videoConnector_.load(), audioConnector_[0].load(), audioConnector_[1].load(),
          audioConnector_[2].load(), audioConnector_[3].load()})
      if (ring) rings.emplace_back(ring, ring->storedCount());
    // The rings share one deadline and are waited for in turn; once one has timed out, the rest
    // are skipped. Slices of 20 ms let the loop notice an error in the meantime.
    for (const auto& queued : rings)
      done = done && until([&queued, deadline] {
               return queued.first->waitUntilDone(
                   queued.second, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
             });
  }
  OS_MutexUnlock(mutex_);
  return done ? 0 : OS_ERR_TIMEOUT_WAIT;
}

// The loss is kept in 100-ns units, so 25,000,000 reads as 2500 ms and a part of a millisecond is
// dropped. It can still be read after a stop, until the next start with this input enabled resets
// it.
int32_t MAB_Engine::soundLost(int32_t index, uint32_t* milliseconds) const {
  if (index < 0 || index >= 4 || !milliseconds) return OS_ERR_BAD_PARAMETER;
  *milliseconds = uint32_t(soundLost_[index] / 10000);
  return 0;
}

int32_t MAB_Engine::dropQueuedPictures() {
  OS_MutexLock(mutex_);
  MAB_Connector* ring = chainUp_ ? videoConnector_.load() : nullptr;
  // The picture and caption pools go along because the ring holds buffers from both. Without a
  // chain nothing is dropped, and the call still returns 0.
  const int32_t dropped = ring ? ring->dropQueued(videoPool_, vbiPool_) : 0;
  OS_MutexUnlock(mutex_);
  if (dropped > 0)
    MAB_EventLogWarning(__FILE__, __LINE__, "Engine",
                        "%d pictures dropped uncoded at the stop: the video encoder was behind",
                        int(dropped));
  return 0;
}

// A host's stop keeps to one deadline: the program's, or where it decided none (an SDK program),
// the one that follows this call. A stop after a component's error, on the engine's own thread,
// decides none: the rest of a host's run may go on.
int32_t MAB_Engine::stop(uint32_t* durationMs) {
  const media::OwnStop stop(std::chrono::steady_clock::now());
  // After this wait an error's own stop is complete, so stopSession either finds a running chain
  // or returns MAB_ERR_ALREADY_STOPPED.
  joinErrorStop();
  return stopSession(durationMs);
}

// Shared by stop, shutdown and the error thread. It must not call joinErrorStop itself, or the
// error thread would wait for its own end.
int32_t MAB_Engine::stopSession(uint32_t* durationMs) {
  OS_MutexLock(mutex_);
  if (!chainUp_) {
    OS_MutexUnlock(mutex_);
    MAB_EventLogWarning(__FILE__, __LINE__, "Engine",
                        "Cannot stop engine while it is already stopped.");
    return MAB_ERR_ALREADY_STOPPED;
  }
  MAB_raiseAlarm(2004, ALA_EVENT, nullptr, nullptr);
  int32_t result = stopLocked(durationMs);
  OS_MutexUnlock(mutex_);
  return reportOutcome(2005, "Stop", result);
}

// Runs with mutex_ held. A null durationMs, as shutdown and the error thread pass, leaves out the
// end-of-session log lines.
int32_t MAB_Engine::stopLocked(uint32_t* durationMs) {
  if (durationMs) {
    MAB_EventLogInfo("End of session", "Stopping encoding");
    if (ConfigIsTrue("log")) {
      int32_t capture, encoder, performance;
      // Read before monitor_.detach() below, while the monitor is still attached to the session's
      // parts.
      monitor_.getSkippedFrames(&capture, &encoder, &performance);
      MAB_EventLogInfo("End of session",
                       "total number of skipped frames during session: capture device : %d, "
                       "encoder : %d, performance issue : %d",
                       capture, encoder, performance);
    }
  }
  monitor_.detach();
  int32_t started = 1;
  runState_.compare_exchange_strong(started, 0);
  // A session that a component's error ended keeps that error in the status for the host.
  if (runState_.load() != -1) monitor_.setRunState(0, 0);
  stopCapture();
  // The media's own end (the capture's stop says where its sound owed ends): the smoothed
  // clock lags the stamps when units come faster than real time.
  sessionDuration_ = uint32_t(mediaEnd_ / 10000);
  connectCaptureDrivers(nullptr);
  // Tells the audio components where lost sound should have ended. It has to precede stopThread,
  // because the coders fill up with silence to that point as they stop.
  endLostSound();
  // The components code what they still hold as they stop; the duration comes after, so
  // it limits only what might follow.
  for (MAB_Component* component : components_) component->stopThread();
  // Milliseconds become ticks of a 90 kHz clock: 5000 ms gives 450000. Widening first matters,
  // since a 32-bit product would overflow after about 13 hours.
  if (outputSession_) outputSession_->setDuration(int64_t(sessionDuration_) * 90);
  int32_t result = releaseChain();
  if (durationMs) {
    *durationMs = sessionDuration_;
    MAB_EventLogInfo("End of session", "Duration in Ms is %d", int(sessionDuration_));
  }
  return result;
}

// A component's thread can call this, and a stop waits for the component threads, so the stop is
// given a thread of its own. The state and code are set first, so that stop finds -1 and keeps it.
void MAB_Engine::onError(int code) {
  reportError("MAB_Engine", "An error has occured, err = %d (%s)", code, MAB_getErrorMessage(code));
  int32_t started = 1;
  runState_.compare_exchange_strong(started, -1);
  monitor_.setRunState(-1, code);
  // Not mutex_, which start or a stop may hold while waiting for the very thread that reports the
  // error.
  OS_MutexLock(errorStopMutex_);
  // The claim lets one error stop through per session, however many components fail; startLocked
  // clears it for the next. A thread not yet collected by joinErrorStop also blocks a new one.
  if (!errorStopClaimed_.exchange(true) && !errorStop_)
    errorStop_ = OS_ThreadCreate(ErrorStopEntry, this, 3);
  OS_MutexUnlock(errorStopMutex_);
}

void MAB_Engine::ErrorStopEntry(void* engine) {
  // If the host's stop got there first, this returns MAB_ERR_ALREADY_STOPPED, and the result is
  // dropped.
  static_cast<MAB_Engine*>(engine)->stopSession(nullptr);
}

// Takes the thread pointer under the lock but waits outside it: the error stop may itself be
// waiting for a component thread that needs this lock in onError. Clearing the pointer means one
// caller collects the thread.
void MAB_Engine::joinErrorStop() {
  if (!errorStopMutex_) return;
  OS_MutexLock(errorStopMutex_);
  OS_Thread* thread = errorStop_;
  errorStop_ = nullptr;
  OS_MutexUnlock(errorStopMutex_);
  OS_ThreadDestroy(thread);
}

void MAB_Engine::onAlarm(const ALA_AlarmRecord& record) {
  const char* format = "id=%d, label=%s, state=%d, date=%s, additional info=%s";
  // Severities 0 and 4 are logged as information, 3 as a warning, 2 and 1 as errors; other values
  // are not logged.
  switch (record.severity) {
    case 0:
    case 4:
      MAB_EventLogInfo("Alarm", format, record.id, record.label, record.state, record.date,
                       record.information);
      break;
    case 3:
      MAB_EventLogWarning(__FILE__, __LINE__, "Alarm", format, record.id, record.label,
                          record.state, record.date, record.information);
      break;
    case 2:
      MAB_EventLogError(__FILE__, __LINE__, "Error Alarm", format, record.id, record.label,
                        record.state, record.date, record.information);
      break;
    case 1:
      MAB_EventLogError(__FILE__, __LINE__, "Fatal Alarm", format, record.id, record.label,
                        record.state, record.date, record.information);
      break;
    default:
      break;
  }
}

int64_t MAB_Engine::getTransportDelay() {
  // Worked out at the first call and kept, so later configuration changes have no effect. The
  // defaults add up to 0.55 s, about 14,850,000 ticks at 27 MHz.
  static const int64_t delay = int64_t((OS_ConfigGetDouble("mpeg2ts.output.buffer", 0.3) +
                                        OS_ConfigGetDouble("dejitter.delay", 0.2) +
                                        OS_ConfigGetDouble("mpeg2ts.extSync.adjust", 0.05)) *
                                       27000000.0);
  return delay;
}

// Zero stands for no file output, no file name, a failed size query or an empty file; callers
// cannot tell these apart.
uint32_t MAB_Engine::getOutputFileSize() {
  uint32_t size = 0;
  if (!output_.fileOutput || output_.fileName[0] == 0) return 0;
  if (OS_FileSize(output_.fileName, &size) != 0) return 0;
  return size;
}
