// A filter at the end of a graph: one input pin that hands each sample to the filter,
// EC_COMPLETE once the filter runs and has seen end of stream, and seeking passed
// upstream, as a graph's renderers do. Writers and recorders derive from it.
#pragma once

#include "dshow/filter.h"

class Kr4Sink;

// What a sink saw of one sample.
struct Kr4SampleRecord {
  LONG length;
  HRESULT timeResult;  // of GetTime: S_OK, VFW_S_NO_STOP_TIME or VFW_E_SAMPLE_TIME_NOT_SET
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  DWORD flags;  // AM_SAMPLE_* of the sample's properties
};
Kr4SampleRecord Kr4RecordSample(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props);

class Kr4SinkInput : public CBaseInputPin {
 public:
  Kr4SinkInput(Kr4Sink* sink, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;

 private:
  Kr4Sink* m_pSink;
};

class Kr4Sink : public CBaseFilter {
 public:
  ~Kr4Sink() override;
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Stop() override;

  IPin* Input() { return &m_pin; }

 protected:
  Kr4Sink(const char* name, const CLSID& clsid);
  virtual HRESULT Accept(const CMediaType*) { return S_OK; }
  virtual void Connected(const CMediaType&) {}
  // One sample that passed the pin's checks, with its properties.
  virtual HRESULT Consume(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props) = 0;
  virtual void StreamEnded() {}

 private:
  friend class Kr4SinkInput;
  void Ended();

  CCritSec m_lock;
  Kr4SinkInput m_pin;
  IUnknown* m_pPosition = nullptr;
  bool m_endPending = false;
};
