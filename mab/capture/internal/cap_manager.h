// The engine's capture graph: lists the audio and video capture devices, keeps
// for the chosen device of each kind a chain capture -> grabber -> null renderer
// and hands every grabbed sample to the owner.
#pragma once

#include "mab/capture/internal/cap_capturer.h"

// What the manager hands samples to: media times and the sample's bytes.
class CAP_SampleSink {
 public:
  virtual ~CAP_SampleSink() = default;
  virtual void onVideoSample(LONGLONG start, LONGLONG end, const BYTE* data, LONG length) = 0;
  virtual void onAudioSample(LONGLONG start, LONGLONG end, const BYTE* data, LONG length) = 0;
  // The video device's stream has ended.
  virtual void onVideoEnd() {}
};

class CAP_Manager {
 public:
  static constexpr int kMaxDevices = 10;
  static constexpr int kNameBytes = 160;

  explicit CAP_Manager(CAP_SampleSink* owner);
  ~CAP_Manager();
  CAP_Manager(const CAP_Manager&) = delete;
  CAP_Manager& operator=(const CAP_Manager&) = delete;

  bool init();
  bool finalize();
  bool run();
  bool stop();

  bool addAudioFilters(CAP_AudioCapturer* capturer);
  bool connectAudioFilters();
  bool setAudioCallback(bool on);
  bool disconnectAudioFilters();
  bool removeAudioFilters();
  bool addVideoFilters(CAP_VideoCapturer* capturer);
  bool connectVideoFilters();
  bool setVideoCallback(bool on);
  bool disconnectVideoFilters();
  bool removeVideoFilters();

  CAP_AudioCapturer* getAudioCapturer(int index) const;
  CAP_VideoCapturer* getVideoCapturer(int index) const;
  int audioCount() const { return m_audio.count; }
  int videoCount() const { return m_video.count; }
  const char* audioName(int index) const { return m_audio.names[index]; }
  const char* videoName(int index) const { return m_video.names[index]; }
  bool initialised() const { return m_initialised; }
  // Registers the graph in the running object table unless the configuration key
  // "registerROT" reads exactly "false" (its default).
  void registerROT();
  void unregisterROT();
  DWORD rotCookie() const { return m_rotCookie; }

 private:
  struct Chain {
    bool video;
    int count = 0;
    char names[kMaxDevices][kNameBytes] = {};
    CAP_Capturer* capturers[kMaxDevices] = {};
    CAP_Capturer* current = nullptr;
    CAP_Grabber* grabber = nullptr;
    CAP_NullFilter* nullRenderer = nullptr;
    bool connected = false;
  };

  bool listDevices(Chain& chain);
  bool addFilters(Chain& chain, CAP_Capturer* capturer);
  bool connectFilters(Chain& chain);
  bool setCallback(Chain& chain, bool on);
  bool disconnectFilters(Chain& chain);
  bool removeFilters(Chain& chain);
  void deleteChain(Chain& chain);

  CAP_SampleSink* m_owner;
  bool m_initialised = false;
  IGraphBuilder* m_graph = nullptr;
  IMediaControl* m_mediaControl = nullptr;
  IMediaEvent* m_mediaEvent = nullptr;
  IAMGraphStreams* m_graphStreams = nullptr;
  DWORD m_rotCookie = 0;
  ICreateDevEnum* m_deviceEnumerator = nullptr;
  Chain m_audio{false};
  Chain m_video{true};
};
