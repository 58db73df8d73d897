// Wrappers of the filters in the capture graph: one filter with its chosen pins
// (CAP_Filter), the system null renderer (CAP_NullFilter) and the sample grabber
// with its accepted major type (CAP_AudioGrabber, CAP_VideoGrabber).
#pragma once

#include "dshow/dshow.h"
#include "mab/capture/internal/cap_sample_grabber_filter.h"

class CAP_Filter {
 public:
  CAP_Filter() = default;
  // Takes a reference of its own to filter (may be null).
  explicit CAP_Filter(IBaseFilter* filter);
  CAP_Filter(const CAP_Filter&) = delete;
  CAP_Filter& operator=(const CAP_Filter&) = delete;
  virtual ~CAP_Filter();
  virtual bool init() { return m_filter != nullptr; }

  // The first pin of that direction, with a reference, or null.
  IPin* getPin(PIN_DIRECTION direction);
  // The first pin in the capture category, with a reference, or null.
  IPin* findCapturePin();
  void setMediaType(AM_MEDIA_TYPE* mediaType) { m_mediaType = mediaType; }
  // Connects this output pin to destination's input pin directly, with the media
  // type when one is set, else (or when that fails) with any type.
  bool connectTo(IFilterGraph* graph, CAP_Filter* destination);
  bool disconnect(IFilterGraph* graph);

  IBaseFilter* filter() const { return m_filter; }
  IPin* outputPin() const { return m_outputPin; }
  IPin* inputPin() const { return m_inputPin; }

 protected:
  void setInputPin(IPin* pin);
  void setOutputPin(IPin* pin);

  IBaseFilter* m_filter = nullptr;
  IPin* m_outputPin = nullptr;
  IPin* m_inputPin = nullptr;
  AM_MEDIA_TYPE* m_mediaType = nullptr;  // not owned
};

class CAP_NullFilter : public CAP_Filter {
 public:
  // Creates the system null renderer; filter() is null when that fails.
  CAP_NullFilter();
  bool init() override;
};

class CAP_Grabber : public CAP_Filter {
 public:
  CAP_Grabber();
  ~CAP_Grabber() override;
  bool setCallback(CAP_SampleCallback callback, void* context);
  // Copies the connection type; false when the grabber is not connected.
  bool getConnectedMediaType(AM_MEDIA_TYPE* mediaType);
  ICAP_SampleGrabber* grabber() const { return m_grabber; }

 protected:
  // Finds both pins and accepts only the given major type.
  bool initFor(const GUID& majorType);

 private:
  ICAP_SampleGrabber* m_grabber = nullptr;
  CAP_SampleCallback m_callback = nullptr;
  void* m_context = nullptr;
};

class CAP_AudioGrabber : public CAP_Grabber {
 public:
  bool init() override { return initFor(MEDIATYPE_Audio); }
};

class CAP_VideoGrabber : public CAP_Grabber {
 public:
  bool init() override { return initFor(MEDIATYPE_Video); }
};
