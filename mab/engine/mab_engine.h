// The live encoding engine behind the entry points: settings, capture drivers, the encoder
// components with their rings and pools, the output session, start and stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "general/alarm/alarm_manager.h"
#include "general/auth/au_output.h"
#include "general/os/os_sync.h"
#include "mab/encoder/mab_audio_component.h"
#include "mab/encoder/mab_video_component.h"
#include "mab/engine/mab_capture_driver.h"
#include "mab/engine/mab_monitor.h"
#include "mab/engine/mab_output_plan.h"
#include "mab/mab_limits.h"
#include "mab/mab_sdk.h"
#include "mab/plumbing/mab_buffer_pool.h"
#include "mab/plumbing/mab_component.h"
#include "mab/plumbing/mab_connector.h"
#include "mab/plumbing/mab_wall_clock.h"

// Two line sets of a picture's blanking lines: set 0 serves caption line 21, set 1 line 284.
struct MAB_CaptionLines {
  struct Set {
    const uint8_t* data;  // packed UYVY lines
    int32_t byteCount;
    int32_t lineCount;
    int32_t firstLine;
  } sets[2];
};

class AU_MultiOutputSession;
class AU_SDPSession;
namespace sap {
class Broadcaster;
}
class ENC_BifsComponent;
class ENC_SystemsComponent;

class MAB_Engine final : public MAB_ErrorListener, public ALA_AlarmListener {
 public:
  enum : int32_t { kMagic = 12345 };
  // Fills the driver table (10 entries) and its count; 0 or the failure.
  using DriverLoader = int32_t (*)(MAB_BufferPool* audioPool, MAB_BufferPool* videoPool,
                                   MAB_CaptureDriver** table, int32_t* count);

  MAB_Engine();
  ~MAB_Engine();
  MAB_Engine(const MAB_Engine&) = delete;
  MAB_Engine& operator=(const MAB_Engine&) = delete;

  // 0, 2 without a mutex, 75 without capture drivers; a failure leaves nothing registered.
  int32_t init(DriverLoader loadDrivers = MAB_loadCaptureDrivers);
  int32_t shutdown();
  int32_t start();
  int32_t stop(uint32_t* durationMs);
  // See MAB_waitUntilCoded.
  int32_t waitUntilCoded(int32_t timeoutMs);
  // See MAB_dropQueuedPictures.
  int32_t dropQueuedPictures();
  uint32_t getOutputFileSize();
  bool isValid() const { return magic_ == kMagic; }
  // Run state 1 of the session monitor.
  bool isStarted() const { return runState_.load() == 1; }
  // Not owned; NULL restores the built-in factory. Taken at the next start.
  void setComponentFactory(MAB_ComponentFactory* factory);

  // Settings; each answers the code of the last problem found.
  int32_t setVideoInputSource(int32_t flags, int32_t pushFormat);
  int32_t setInputVideoFormat(int32_t width, int32_t height, float frameRate, int32_t colourFormat);
  int32_t updateAudioConfig(int32_t bitrate, int32_t sampleRate, int32_t mode, int32_t index);
  int32_t setAudioVolume(int32_t volume, int32_t index);
  void setLanguage(const char code[3], int32_t index);
  int32_t setOutputParams(const MAB_OutputParams& params);
  int32_t setAdvancedOutputParams(const MAB_AdvancedOutputParams& params);
  int32_t setEncodingParams(const MAB_EncodingParams& params);
  int32_t setVideoEncodingParams(const MAB_VideoEncodingParams& params);
  bool testBitrates(const float audio[4], float video, float maxVideo, float total);
  MAB_CaptureDriver* videoCapture() const { return videoCapture_; }
  MAB_CaptureDriver* audioCapture() const { return audioCapture_; }
  // The inputs of every capture driver, in driver order.
  const std::vector<std::string>& videoInputs() const { return videoInputs_; }
  const std::vector<std::string>& audioInputs() const { return audioInputs_; }
  // An input of those lists (-1 none) becomes the selected device of its driver, which then
  // captures that kind: 21 while started, 1014 outside the list, else the driver's answer.
  int32_t selectVideoInput(int32_t index);
  int32_t selectAudioInput(int32_t index);
  const MAB_InputFormats& inputFormats() const { return input_; }
  const MAB_OutputParams& outputParams() const { return output_; }
  const MAB_EncodingParams& encodingParams() const { return encoding_; }
  const MAB_VideoEncodingParams& videoEncodingParams() const { return video_; }
  const MAB_AdvancedOutputParams& advancedOutputParams() const { return advanced_; }
  int32_t pushFormat() const { return pushFormat_; }

  // Push paths; times in 100-ns units.
  int32_t newVideoFrame(int64_t time, const uint8_t* data, int32_t size,
                        const MAB_CaptionLines* captionLines, int32_t timeCodeSeconds,
                        int32_t timeCodeFrames, uint32_t timeCodeFlags, int32_t flag);
  // A block the input's ring has no room for within `waitMs` is lost (counted, silence in its
  // place): a capture device's thread waits for nothing, so that its sound keeps its time.
  int32_t newAudioSamples(int64_t time, const int16_t* samples, int32_t size, bool discontinuity,
                          int32_t index, int32_t waitMs);
  // `size` bytes of input index's sound at `time` that its device lost: silence in their place.
  void loseAudioSamples(int64_t time, int32_t size, int32_t index);
  // See MAB_getSoundLost.
  int32_t soundLost(int32_t index, uint32_t* milliseconds) const;
  // Sound lost at the end of a run is silence up to the end of its last block: each audio
  // component is told where, once the capture has stopped.
  void endLostSound();
  // Whether an audio input's last block was lost: its coder is behind.
  bool soundBehind() const;
  int32_t pushBifsCommands(int64_t time, const char* text, int32_t length);

  // A component failed on its own thread: logged, then the session is stopped once from a
  // thread of the engine's own.
  void onError(int code) override;
  void onAlarm(const ALA_AlarmRecord& record) override;
  // The output path's buffering in 27 MHz ticks, read once per process.
  static int64_t getTransportDelay();

  // Raises alarm 2001 with the text, cut to 127 characters; the alarm's listener logs it, so
  // the category only names the caller's context.
  void reportError(const char* category, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  MAB_BufferPool& videoPool() { return videoPool_; }
  MAB_BufferPool& audioPool() { return audioPool_; }
  MAB_BufferPool& bifsPool() { return bifsPool_; }
  MAB_VBIPool& vbiPool() { return vbiPool_; }
  MAB_Connector* videoConnector() const { return videoConnector_; }
  MAB_Monitor& monitor() { return monitor_; }

 private:
  struct FrameSize {
    int32_t width;
    int32_t height;
  };

  int32_t loadCaptureDrivers(DriverLoader loadDrivers);
  void gatherCaptureInputs();
  void undoInit();
  void releaseCaptureDrivers();
  void logSessionInformation();
  // Clears alarm on success, else reports "<action> failed" and raises it; answers result.
  int32_t reportOutcome(int32_t alarm, const char* action, int32_t result);
  int32_t startLocked();
  int32_t buildEncodingChain();
  int32_t buildVideo();
  int32_t buildSystemsComponents();
  int32_t addSystemsComponent(ENC_SystemsComponent* component, const char* what,
                              AU_DecoderConfig** config, MAB_Connector** connector);
  // The output chain: sessions, stream descriptions, streams handed to the components.
  int32_t buildOutputChain();
  int32_t addRtpSession(AU_MultiOutputSession* fanOut);
  int32_t addFileSession(AU_MultiOutputSession* fanOut);
  // Session settings of the SDP text and of a hinted file's description.
  void describeSession(AU_SDPSession& session) const;
  MAB_OutputPlanInput outputPlanInput() const;
  // Opens session, creates and opens its streams (in plan order) and writes the fixed units
  // of a session without scene description.
  int32_t describeStreams(AU_OutputSession* session, std::vector<MAB_PlannedStream>* plan,
                          std::vector<AU_OutputStream*>* streams);
  int32_t writeSimpleModeUnits(const std::vector<MAB_PlannedStream>& plan,
                               const std::vector<AU_OutputStream*>& streams);
  int32_t createOutputStreams();
  // The SDP text of the streams, kept when keepText; written to the SDP file when one is set.
  int32_t generateSDP(bool keepText);
  int32_t writeSDPFile(std::string_view text);
  int32_t createSAPBroadcaster();
  int32_t startAnnouncer(const MAB_AnnounceModes& modes);
  int32_t buildAudio(int32_t index);
  void connectCaptureDrivers(void* owner);
  int32_t startCapture();
  // The engine's own capture ends; the stop that follows finds it ended.
  void stopCapture();
  void pushDefaultScene();
  int32_t releaseChain();
  int32_t stopSession(uint32_t* durationMs);
  int32_t stopLocked(uint32_t* durationMs);
  void joinErrorStop();
  static void ErrorStopEntry(void* engine);
  void recountAudioInputs();
  bool audioInputExists(int32_t index);
  void applyCaptureStandard(int32_t colourFormat, int32_t* result);
  // While started, under mutex_: 0, 1 without a running video component or for rates the
  // bit-rate test refuses, or the mapped code of the component's refusal.
  int32_t changeVideoBitrate(float kbps, float maxKbps);
  float totalBitrate() const { return float(output_.totalBitrate); }
  FrameSize frameSize() const;
  MAB_MediaBuffer* convertFrame(const uint8_t* data, int32_t size, FrameSize frame, int64_t time,
                                int32_t* result);
  void decodeCaptions(const MAB_CaptionLines& lines, int32_t width, MAB_VBIData* record);
  void noteOverflow(MAB_Connector* connector, int32_t before);

  int32_t magic_ = 0;
  std::atomic<int32_t> runState_{0};
  bool chainUp_ = false;  // under mutex_
  OS_Mutex mutex_ = nullptr;
  bool alarmsUp_ = false;

  MAB_InputFormats input_{};
  MAB_OutputParams output_{};
  MAB_AdvancedOutputParams advanced_{};
  MAB_EncodingParams encoding_{};
  MAB_VideoEncodingParams video_{};
  // Previous values kept by live changes.
  float previousVideoBitrate_ = 0, previousMaxVideoBitrate_ = 0;
  int32_t previousWidth_ = 0, previousHeight_ = 0;
  float previousFrameRate_ = 0;
  // The size the running chain was built with; live size changes wait for the next start.
  FrameSize running_{0, 0};

  int32_t captureMode_ = 1;
  int32_t pushFormat_ = 0;
  bool videoEnabled_ = false;
  bool audioEnabled_[4] = {};
  int32_t audioInputCount_ = 0;
  bool simpleMode_ = true;
  bool useVBI_ = false;

  MAB_CaptureDriver* drivers_[10] = {};
  int32_t driverCount_ = -1;
  MAB_CaptureDriver* videoCapture_ = nullptr;
  MAB_CaptureDriver* audioCapture_ = nullptr;
  int32_t captureWidth_ = 0, captureHeight_ = 0;
  std::vector<std::string> videoInputs_, audioInputs_;
  int32_t videoInputCounts_[10] = {}, audioInputCounts_[10] = {};
  int32_t captureStandard_ = mab_limits::kStandardWithoutCapture;

  MAB_ComponentFactory builtInFactory_;
  MAB_ComponentFactory* factory_ = &builtInFactory_;
  std::vector<MAB_Component*> components_;
  std::vector<MAB_Connector*> connectors_;
  MAB_VideoComponent* videoComponent_ = nullptr;
  std::atomic<MAB_Connector*> videoConnector_{nullptr};
  std::atomic<MAB_Connector*> audioConnector_[4] = {};
  // An input's last block was lost: its next one is marked.
  std::atomic<bool> audioLost_[4] = {};
  // How much of each input's sound was lost since the start, and where its latest lost block
  // ended, in 100-ns units.
  std::atomic<int64_t> soundLost_[4] = {};
  std::atomic<int64_t> lostEnd_[4] = {};
  // The length in 100-ns units of `size` bytes of input index's sound.
  int64_t audioLength(int32_t size, int32_t index) const;
  // Counts a stretch of input index's sound as lost, its next block marked.
  void noteSoundLost(int64_t time, int64_t length, int32_t index);
  MAB_AudioComponent* audioComponent_[4] = {};
  AU_DecoderConfig* audioConfig_[4] = {};
  std::atomic<MAB_Connector*> sceneConnector_{nullptr};
  // Pushes under way: a stop from a component's error releases the rings while the host
  // may still be pushing into them, so the release waits for these to end.
  std::atomic<int32_t> pushesInFlight_{0};
  AU_DecoderConfig* videoConfig_ = nullptr;
  ENC_SystemsComponent* sceneComponent_ = nullptr;
  ENC_SystemsComponent* odComponent_ = nullptr;
  AU_DecoderConfig* sceneConfig_ = nullptr;
  AU_DecoderConfig* odConfig_ = nullptr;

  MAB_BufferPool audioPool_{"audio"};
  MAB_BufferPool videoPool_{"video"};
  MAB_BufferPool bifsPool_{"bifs"};
  MAB_VBIPool vbiPool_{"vbi"};
  MAB_VBIFifo vbiFifo_;
  MAB_MediaBuffer* pendingScene_ = nullptr;

  AU_OutputSession* outputSession_ = nullptr;
  uint32_t sessionId_ = 0;
  std::string sdpText_;  // the last SDP text announced
  std::unique_ptr<sap::Broadcaster> sapBroadcaster_;
  MAB_Monitor monitor_;
  MAB_WallClock wallClock_;
  uint32_t sessionDuration_ = 0;
  int64_t lastVideoTime_ = 0, lastAudioTime_ = 0;
  // Where the latest unit taken for coding ends (100-ns): the session's duration.
  std::atomic<int64_t> mediaEnd_{0};
  void noteMediaEnd(int64_t end);
  std::vector<uint8_t> vbiScratch_;

  OS_Thread* errorStop_ = nullptr;
  std::atomic<bool> errorStopClaimed_{false};
  OS_Mutex errorStopMutex_ = nullptr;
};
