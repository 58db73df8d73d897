// A capture device of the graph and its format through the capture pin's
// stream configuration: audio as rate and channels, video as size, rate and
// format code (cap_ds_utils.h). Results are the engine's codes (0 success).
#pragma once

#include "mab/capture/internal/cap_filter.h"

class CAP_Capturer : public CAP_Filter {
 public:
  // kind: 0 audio, 1 video (2 and 3 count as audio and video too).
  CAP_Capturer(const char* name, int kind, IBaseFilter* filter);
  ~CAP_Capturer() override;
  // The capture pin (or the first output pin) and its stream configuration.
  virtual int initCapturer();
  bool init() override { return initCapturer() == 0; }
  bool isVideo() const { return m_kind == 1 || m_kind == 3; }
  const char* name() const { return m_name; }
  AM_MEDIA_TYPE* mediaType() const { return m_current; }

 protected:
  // Replaces the held media type with the pin's current one.
  bool readCurrentFormat();
  void freeCurrent();

  AM_MEDIA_TYPE* m_current = nullptr;
  int m_kind;
  const char* m_name;
  IAMStreamConfig* m_streamConfig = nullptr;
};

class CAP_AudioCapturer : public CAP_Capturer {
 public:
  CAP_AudioCapturer(const char* name, int kind, IBaseFilter* filter)
      : CAP_Capturer(name, kind, filter) {}
  int initCapturer() override;
  int setFormat(int sampleRate, int channels);
  int getFormat(int* sampleRate, int* channels) const;

 private:
  int m_sampleRate = -1;
  int m_channels = -1;
};

class CAP_VideoCapturer : public CAP_Capturer {
 public:
  CAP_VideoCapturer(const char* name, int kind, IBaseFilter* filter)
      : CAP_Capturer(name, kind, filter) {}
  int initCapturer() override;
  int setFormat(int width, int height, float frameRate, int code);
  int getFormat(int* width, int* height, float* frameRate, int* code);
  // The code read back after the last format change.
  int formatCode() const { return m_formatCode; }

 private:
  // Builds the type and sends it; the device's result.
  HRESULT trySetFormat(int width, int height, float frameRate, int code);

  bool m_formatValid = false;
  int m_width = -1;
  int m_height = -1;
  float m_frameRate = 0;
  int m_formatCode = 0;
};
