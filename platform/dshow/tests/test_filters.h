// Filters for tests of the layer and of the filters built on it: an asynchronous
// file source (optionally offering IAMOpenProgress, which makes a reader treat it
// as a stream), a null renderer, a recording sink, a source that pushes given
// samples, and a filter that pulls a reader in aligned requests and pushes them.
// Each Create gives the filter with one reference; the test adds it to a graph.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/dshow.h"

DEFINE_GUID(CLSID_Kr4TestAsyncSource, 0x6B0D1E31, 0x3C5A, 0x4F0E, 0x9A, 0x11, 0x52, 0x7E, 0x0C,
            0x44, 0x10, 0x01);
DEFINE_GUID(CLSID_Kr4TestRenderer, 0x6B0D1E31, 0x3C5A, 0x4F0E, 0x9A, 0x11, 0x52, 0x7E, 0x0C, 0x44,
            0x10, 0x02);
DEFINE_GUID(CLSID_Kr4TestSampleSource, 0x6B0D1E31, 0x3C5A, 0x4F0E, 0x9A, 0x11, 0x52, 0x7E, 0x0C,
            0x44, 0x10, 0x03);
DEFINE_GUID(CLSID_Kr4TestPuller, 0x6B0D1E31, 0x3C5A, 0x4F0E, 0x9A, 0x11, 0x52, 0x7E, 0x0C, 0x44,
            0x10, 0x04);

namespace dshowtest {

// A MEDIATYPE_Stream type with the given subtype and no format block.
CMediaType StreamType(const GUID& subtype);

// One read the async source served.
struct ReadRequest {
  LONGLONG position;
  LONG length;
  bool aligned;  // through SyncReadAligned or Request
};

class AsyncFileSource;

// The source's output pin: IAsyncReader over the file. Reads are served at once;
// Request queues the finished read for WaitForNext.
class AsyncReaderPin : public CBasePin, public IAsyncReader {
 public:
  AsyncReaderPin(AsyncFileSource* filter, CCritSec* lock);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;

  STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                IMemAllocator** actual) override;
  STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
  STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
  // Both IPin's and IAsyncReader's: an output pin is never flushed through IPin.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
  };
  HRESULT ReadSample(IMediaSample* sample, bool aligned);
  AsyncFileSource* m_pSource;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Done> m_done;
  bool m_flushing = false;
};

class AsyncFileSource : public CBaseFilter, public IAMOpenProgress {
 public:
  // A source over path offering MEDIATYPE_Stream with the given subtype, with one
  // reference; null when the file cannot be opened.
  static AsyncFileSource* Create(const std::string& path, const GUID& subtype,
                                 bool openProgress = false);
  ~AsyncFileSource() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  STDMETHODIMP QueryProgress(LONGLONG* total, LONGLONG* current) override;
  STDMETHODIMP AbortOperation() override { return S_OK; }

  IPin* Output() { return &m_pin; }
  std::vector<ReadRequest> Requests();
  // Reads at position; the count read, or -1.
  LONG Read(LONGLONG position, LONG length, BYTE* buffer, bool aligned);
  LONGLONG Size() const { return m_size; }
  const GUID& Subtype() const { return m_subtype; }

 private:
  AsyncFileSource(int fd, LONGLONG size, const GUID& subtype, bool openProgress);
  CCritSec m_lock;
  AsyncReaderPin m_pin;
  int m_fd;
  LONGLONG m_size;
  GUID m_subtype;
  bool m_openProgress;
  std::mutex m_logMutex;
  std::vector<ReadRequest> m_requests;
};

using SampleRecord = Kr4SampleRecord;

typedef std::function<HRESULT(const CMediaType*)> TypeCheck;
class TestRenderer;

class TestRenderer : public Kr4Sink {
 public:
  static TestRenderer* CreateNullRenderer(TypeCheck accept = nullptr);
  static TestRenderer* CreateRecordingSink(const std::string& file = "",
                                           TypeCheck accept = nullptr);
  ~TestRenderer() override;
  STDMETHODIMP Stop() override;

  std::vector<CMediaType> Types();
  std::vector<SampleRecord> Samples();
  int EndOfStreams();

 private:
  TestRenderer(bool record, const std::string& file, TypeCheck accept);
  HRESULT Accept(const CMediaType* type) override;
  void Connected(const CMediaType& type) override { LogType(type); }
  HRESULT Consume(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props) override;
  void StreamEnded() override;
  void LogType(const CMediaType& type);
  void CloseFile();

  bool m_record;
  std::string m_file;
  std::mutex m_fileMutex;
  FILE* m_out = nullptr;
  TypeCheck m_accept;
  std::mutex m_logMutex;
  std::vector<CMediaType> m_types;
  std::vector<SampleRecord> m_samples;
  int m_endOfStreams = 0;
};

// A sample to push.
struct SampleToSend {
  std::vector<BYTE> bytes;
  bool hasTime;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  bool sync;
  bool discontinuity;
  bool preroll;
};

class SampleSource;

class PushPin : public CBaseOutputPin, public CAMThread {
 public:
  PushPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name);
  ~PushPin() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 protected:
  // Pushes the stream from the worker; its result ends the run.
  virtual HRESULT Push() = 0;
  // Copies bytes into a new sample with the given properties and delivers it.
  HRESULT DeliverBytes(const BYTE* bytes, LONG length, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                       bool sync, bool discontinuity, bool preroll);

 private:
  DWORD ThreadProc() override;
};

class SampleSourcePin : public PushPin {
 public:
  SampleSourcePin(SampleSource* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  HRESULT Push() override;
  SampleSource* m_pSource;
};

// Once paused, pushes its samples from a thread of its own, then ends the stream.
class SampleSource : public CBaseFilter {
 public:
  static SampleSource* Create(const CMediaType& type, std::vector<SampleToSend> samples);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* Output() { return &m_pin; }
  // The type offered from now on (set while stopped; Reconnect then agrees it).
  void SetOutputType(const CMediaType& type);

 private:
  friend class SampleSourcePin;
  SampleSource(const CMediaType& type, std::vector<SampleToSend> samples);
  CCritSec m_lock;
  SampleSourcePin m_pin;
  CMediaType m_type;
  std::vector<SampleToSend> m_samples;
};

class Puller;

class PullerInputPin : public CBasePin {
 public:
  PullerInputPin(Puller* filter, CCritSec* lock);
  ~PullerInputPin() override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  IAsyncReader* Reader() const { return m_pReader; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 private:
  Puller* m_pPuller;
  IAsyncReader* m_pReader = nullptr;
  IMemAllocator* m_pAllocator = nullptr;
};

class PullerOutputPin : public PushPin {
 public:
  PullerOutputPin(Puller* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  HRESULT Push() override;
  Puller* m_pPuller;
};

// Reads the reader upstream in aligned requests of its request size, through the
// allocator agreed with the reader, and pushes each request's bytes on.
class Puller : public CBaseFilter {
 public:
  static Puller* Create(LONG requestSize);
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  IPin* Input() { return &m_input; }
  IPin* Output() { return &m_output; }

 private:
  friend class PullerInputPin;
  friend class PullerOutputPin;
  explicit Puller(LONG requestSize);
  CCritSec m_lock;
  PullerInputPin m_input;
  PullerOutputPin m_output;
  LONG m_requestSize;
};

}  // namespace dshowtest
