/*
 * Provides small filters for running graphs without real media: a file source read on request, a
 * puller that turns such reads into a pushed stream, a source that sends prepared samples, and a
 * sink that logs what arrives. Pushing sources share one worker-thread pin: activation starts the
 * thread, which runs Push() and then reports an error or the end of the stream. File positions
 * travel through the pull side as sample times, one byte being UNITS of time. The request log and
 * the sink's logs are filled on worker threads and read by the test, so each has a mutex and is
 * returned as a copy.
 */
#include "dshow/tests/test_filters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace dshowtest {

namespace {

// Gives a new filter its first reference, as a class factory would.
template <class T>
T* Counted(T* filter) {
  // Null passes through, so callers can return the result directly.
  if (filter) filter->NonDelegatingAddRef();
  return filter;
}

}  // namespace

CMediaType StreamType(const GUID& subtype) {
  CMediaType type(&MEDIATYPE_Stream);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_None);
  return type;
}

AsyncReaderPin::AsyncReaderPin(AsyncFileSource* filter, CCritSec* lock)
    : CBasePin("async reader pin", filter, lock, nullptr, u"Output", PINDIR_OUTPUT),
      m_pSource(filter) {}

// The extra interface is answered here and the rest by the base pin; without this the puller's
// CheckConnect() would find no reader.
STDMETHODIMP AsyncReaderPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT AsyncReaderPin::CheckMediaType(const CMediaType* type) {
  return *type->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

// One type is offered, at position 0; a negative position is an error, while a higher one is the
// normal end of the list.
HRESULT AsyncReaderPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = StreamType(m_pSource->Subtype());
  return S_OK;
}

// Uses the caller's allocator if it accepts the properties and creates one otherwise. Either way
// the caller receives a reference it must release, and *actual is null on failure after the
// pointer check.
STDMETHODIMP AsyncReaderPin::RequestAllocator(IMemAllocator* preferred,
                                              ALLOCATOR_PROPERTIES* properties,
                                              IMemAllocator** actual) {
  if (!properties || !actual) return E_POINTER;
  *actual = nullptr;
  ALLOCATOR_PROPERTIES request = *properties, granted;
  // An alignment of 0 means no wish on the caller's part, but the allocator refuses it, so it
  // becomes 1.
  if (request.cbAlign < 1) request.cbAlign = 1;
  if (preferred && SUCCEEDED(preferred->SetProperties(&request, &granted))) {
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  IMemAllocator* allocator = nullptr;
  HRESULT hr = CreateMemoryAllocator(&allocator);
  if (FAILED(hr)) return hr;
  hr = allocator->SetProperties(&request, &granted);
  if (FAILED(hr)) {
    allocator->Release();
    return hr;
  }
  *actual = allocator;
  return S_OK;
}

// Takes the byte range from the sample's times: start 16384 * UNITS and stop 32768 * UNITS mean
// 16384 bytes from offset 16384. Both times must be set. Returns S_FALSE on a short read, with the
// real count in the sample's data length.
HRESULT AsyncReaderPin::ReadSample(IMediaSample* sample, bool aligned) {
  REFERENCE_TIME start, stop;
  HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  LONGLONG position = start / UNITS;
  LONG length = static_cast<LONG>((stop - start) / UNITS);
  // Checked before reading, because Read() knows nothing of the buffer's size.
  if (length > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  LONG read = m_pSource->Read(position, length, buffer, aligned);
  if (read < 0) return E_FAIL;
  sample->SetActualDataLength(read);
  return read == length ? S_OK : S_FALSE;
}

// Does the read at once on the caller's thread and queues the finished sample for WaitForNext(). A
// short read still counts as success here; the sample's data length shows it.
STDMETHODIMP AsyncReaderPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_flushing) return VFW_E_WRONG_STATE;
  }
  // The mutex is not held during the read, so a flush or a waiting thread is not held up by the
  // disk.
  HRESULT hr = ReadSample(sample, true);
  if (FAILED(hr)) return hr;
  // Keeps the sample alive while it sits in the queue, even if the caller releases its own
  // reference.
  sample->AddRef();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_done.push_back({sample, user});
  m_ready.notify_all();
  return S_OK;
}

// Waits until a sample is queued or a flush begins. VFW_E_TIMEOUT means that neither happened in
// time.
STDMETHODIMP AsyncReaderPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  auto ready = [this] { return !m_done.empty() || m_flushing; };
  if (timeout == INFINITE) m_ready.wait(lock, ready);
  else m_ready.wait_for(lock, std::chrono::milliseconds(timeout), ready);
  if (m_done.empty()) return m_flushing ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
  Done done = m_done.front();
  m_done.pop_front();
  *sample = done.sample;  // the reference taken in Request goes to the caller
  *user = done.user;
  // During a flush, queued samples are still handed out, together with a failure code. A caller
  // must therefore release *sample whenever it is not null, whatever the result.
  return m_flushing ? VFW_E_WRONG_STATE : S_OK;
}

STDMETHODIMP AsyncReaderPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return ReadSample(sample, true);
}

STDMETHODIMP AsyncReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer) return E_POINTER;
  LONG read = m_pSource->Read(position, length, buffer, false);
  if (read < 0) return E_FAIL;
  return read == length ? S_OK : S_FALSE;
}

STDMETHODIMP AsyncReaderPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  *total = *available = m_pSource->Size();
  return S_OK;
}

STDMETHODIMP AsyncReaderPin::BeginFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flushing = true;
  // Wakes waiting threads so that they see the flag and return.
  m_ready.notify_all();
  return S_OK;
}

STDMETHODIMP AsyncReaderPin::EndFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flushing = false;
  return S_OK;
}

AsyncFileSource::AsyncFileSource(int fd, LONGLONG size, const GUID& subtype, bool openProgress)
    : CBaseFilter("async file source", nullptr, &m_lock, CLSID_Kr4TestAsyncSource),
      m_pin(this, &m_lock),
      m_fd(fd),
      m_size(size),
      m_subtype(subtype),
      m_openProgress(openProgress) {}

// Returns null if the file cannot be opened or examined; otherwise the filter owns the descriptor
// and closes it in its destructor. The size is taken once, here.
AsyncFileSource* AsyncFileSource::Create(const std::string& path, const GUID& subtype,
                                         bool openProgress) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return nullptr;
  }
  return Counted(new AsyncFileSource(fd, info.st_size, subtype, openProgress));
}

AsyncFileSource::~AsyncFileSource() { close(m_fd); }

STDMETHODIMP AsyncFileSource::NonDelegatingQueryInterface(REFIID iid, void** object) {
  // The option decides at run time whether the interface is visible, though the class implements
  // it in both cases.
  if (iid == IID_IAMOpenProgress && m_openProgress)
    return GetInterface(static_cast<IAMOpenProgress*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP AsyncFileSource::QueryProgress(LONGLONG* total, LONGLONG* current) {
  if (!total || !current) return E_POINTER;
  *total = *current = m_size;
  return S_OK;
}

std::vector<ReadRequest> AsyncFileSource::Requests() {
  std::lock_guard<std::mutex> lock(m_logMutex);
  return m_requests;
}

// Returns the number of bytes read, fewer than length only at the end of the file, or -1 on
// failure. pread takes its own offset, so calls from several threads do not disturb a shared file
// position.
LONG AsyncFileSource::Read(LONGLONG position, LONG length, BYTE* buffer, bool aligned) {
  {
    std::lock_guard<std::mutex> lock(m_logMutex);
    // Logged before the checks, so the log also shows requests that are then refused.
    m_requests.push_back({position, length, aligned});
  }
  if (position < 0 || length < 0) return -1;
  LONG done = 0;
  // pread may return less than asked before the end of the file, so the loop goes on until the
  // range is full or a read gives 0.
  while (done < length) {
    ssize_t got = pread(m_fd, buffer + done, length - done, position + done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<LONG>(got);
  }
  return done;
}

TestRenderer::TestRenderer(bool record, const std::string& file, TypeCheck accept)
    : Kr4Sink("test renderer", CLSID_Kr4TestRenderer),
      m_record(record),
      m_file(file),
      m_accept(std::move(accept)) {}

TestRenderer* TestRenderer::CreateNullRenderer(TypeCheck accept) {
  return Counted(new TestRenderer(false, "", std::move(accept)));
}

TestRenderer* TestRenderer::CreateRecordingSink(const std::string& file, TypeCheck accept) {
  return Counted(new TestRenderer(true, file, std::move(accept)));
}

TestRenderer::~TestRenderer() { CloseFile(); }

// May be called repeatedly: the pointer is cleared, and Consume() opens the file again when the
// next sample comes.
void TestRenderer::CloseFile() {
  std::lock_guard<std::mutex> hold(m_fileMutex);
  if (m_out) std::fclose(m_out);
  m_out = nullptr;
}

// Without a check function, every type is accepted.
HRESULT TestRenderer::Accept(const CMediaType* type) { return m_accept ? m_accept(type) : S_OK; }

STDMETHODIMP TestRenderer::Stop() {
  const HRESULT hr = Kr4Sink::Stop();
  CloseFile();  // a stopped sink's file may be read, emptied or replaced
  return hr;
}

void TestRenderer::StreamEnded() {
  std::lock_guard<std::mutex> log(m_logMutex);
  ++m_endOfStreams;
}

void TestRenderer::LogType(const CMediaType& type) {
  if (!m_record) return;
  std::lock_guard<std::mutex> log(m_logMutex);
  m_types.push_back(type);
}

// Logs the sample and, if a file was named, appends its bytes. The null renderer accepts samples
// without keeping anything.
HRESULT TestRenderer::Consume(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props) {
  if (!m_record) return S_OK;
  // A type change in mid-stream arrives on the sample itself, so it is logged before the sample
  // that carries it.
  if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK) {
      LogType(CMediaType(*changed));
      // GetMediaType handed out an allocated copy, which is freed once the log has its own.
      DeleteMediaType(changed);
    }
  }
  const SampleRecord record = Kr4RecordSample(sample, props);
  {
    std::lock_guard<std::mutex> log(m_logMutex);
    m_samples.push_back(record);
  }
  if (m_file.empty()) return S_OK;
  BYTE* bytes = nullptr;
  sample->GetPointer(&bytes);
  // Open while running, flushed per sample so that the file always holds what came.
  std::lock_guard<std::mutex> hold(m_fileMutex);
  // Append mode lets a second run after Stop() continue the file instead of emptying it.
  if (!m_out) m_out = std::fopen(m_file.c_str(), "ab");
  if (!m_out) return E_FAIL;
  size_t written = std::fwrite(bytes, 1, record.length, m_out);
  // fwrite may just fill a buffer, so a write error can show up first in the flush; both results
  // count.
  bool flushed = std::fflush(m_out) == 0;
  return written == static_cast<size_t>(record.length) && flushed ? S_OK : E_FAIL;
}

std::vector<CMediaType> TestRenderer::Types() {
  std::lock_guard<std::mutex> log(m_logMutex);
  return m_types;
}

std::vector<SampleRecord> TestRenderer::Samples() {
  std::lock_guard<std::mutex> log(m_logMutex);
  return m_samples;
}

int TestRenderer::EndOfStreams() {
  std::lock_guard<std::mutex> log(m_logMutex);
  return m_endOfStreams;
}

PushPin::PushPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name)
    : CBaseOutputPin("push pin", filter, lock, nullptr, name) {}

// Waits for the worker before the pin's memory goes away.
PushPin::~PushPin() { Close(); }

// The base class commits the allocator first, since the worker asks for buffers as soon as it
// runs.
HRESULT PushPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  return Create() ? S_OK : E_FAIL;
}

HRESULT PushPin::Inactive() {
  // Decommitting first wakes a worker waiting for a buffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  // Close() waits for the thread to end. Before the decommit above, it could wait forever on a
  // worker blocked in GetDeliveryBuffer.
  Close();
  return hr;
}

// Runs on the worker thread. A real failure is reported and still followed by the end of the
// stream, while a stop sends neither, because downstream is no longer receiving.
DWORD PushPin::ThreadProc() {
  HRESULT hr = Push();
  // A stop (the allocator decommitted, downstream stopped) is no error of the stream.
  if (FAILED(hr) && hr != VFW_E_NOT_COMMITTED && hr != VFW_E_WRONG_STATE)
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  if (hr != VFW_E_NOT_COMMITTED && hr != VFW_E_WRONG_STATE) DeliverEndOfStream();
  return 0;
}

// Copies the bytes into a buffer from the downstream allocator and delivers it. The length must
// fit the size agreed in DecideBufferSize(). Null times leave the sample untimed.
HRESULT PushPin::DeliverBytes(const BYTE* bytes, LONG length, REFERENCE_TIME* start,
                              REFERENCE_TIME* stop, bool sync, bool discontinuity, bool preroll) {
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
  if (length) std::memcpy(buffer, bytes, length);
  sample->SetActualDataLength(length);
  sample->SetTime(start, stop);
  sample->SetSyncPoint(sync);
  sample->SetDiscontinuity(discontinuity);
  sample->SetPreroll(preroll);
  hr = Deliver(sample);
  // Drops this function's reference whatever Deliver() returned; a receiver that keeps the sample
  // holds its own.
  sample->Release();
  return hr;
}

SampleSourcePin::SampleSourcePin(SampleSource* filter, CCritSec* lock)
    : PushPin(filter, lock, u"Output"), m_pSource(filter) {}

// Compares the complete type, so after SetOutputType() the former type is refused.
HRESULT SampleSourcePin::CheckMediaType(const CMediaType* type) {
  return *type == m_pSource->m_type ? S_OK : S_FALSE;
}

HRESULT SampleSourcePin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = m_pSource->m_type;
  return S_OK;
}

HRESULT SampleSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Starts at 1 so that an empty sample list still asks for a real buffer. For samples of 3, 2, 1
  // and 4 bytes the result is 4.
  LONG largest = 1;
  for (const SampleToSend& sample : m_pSource->m_samples)
    if (static_cast<LONG>(sample.bytes.size()) > largest)
      largest = static_cast<LONG>(sample.bytes.size());
  ALLOCATOR_PROPERTIES wanted{2, largest, request->cbAlign < 1 ? 1 : request->cbAlign, 0}, actual;
  return allocator->SetProperties(&wanted, &actual);
}

HRESULT SampleSourcePin::Push() {
  for (SampleToSend& sample : m_pSource->m_samples) {
    HRESULT hr = DeliverBytes(sample.bytes.data(), static_cast<LONG>(sample.bytes.size()),
                              sample.hasTime ? &sample.start : nullptr,
                              sample.hasTime ? &sample.stop : nullptr, sample.sync,
                              sample.discontinuity, sample.preroll);
    // S_FALSE from downstream also ends the stream, since it means that no more samples are
    // wanted.
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

SampleSource::SampleSource(const CMediaType& type, std::vector<SampleToSend> samples)
    : CBaseFilter("sample source", nullptr, &m_lock, CLSID_Kr4TestSampleSource),
      m_pin(this, &m_lock),
      m_type(type),
      m_samples(std::move(samples)) {}

SampleSource* SampleSource::Create(const CMediaType& type, std::vector<SampleToSend> samples) {
  return Counted(new SampleSource(type, std::move(samples)));
}

void SampleSource::SetOutputType(const CMediaType& type) {
  CAutoLock lock(&m_lock);
  m_type = type;
  // Tells type enumerators handed out earlier that their list is out of date. The type and the
  // version change under one lock.
  m_pin.IncrementTypeVersion();
}

PullerInputPin::PullerInputPin(Puller* filter, CCritSec* lock)
    : CBasePin("puller input", filter, lock, nullptr, u"Input", PINDIR_INPUT), m_pPuller(filter) {}

// Releases whatever a connection left behind; after a normal disconnect both pointers are already
// null.
PullerInputPin::~PullerInputPin() { BreakConnect(); }

HRESULT PullerInputPin::CheckMediaType(const CMediaType* type) {
  return *type->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

// Fetches the peer's reader while the connection is being checked, so a pin without IAsyncReader
// is refused at this point.
HRESULT PullerInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // A previous attempt that got this far may have left a reader, which would leak if overwritten.
  if (m_pReader) m_pReader->Release();
  m_pReader = nullptr;
  return pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_pReader));
}

// Passes no preferred allocator, so the reader creates one, with four buffers of one request each.
HRESULT PullerInputPin::CompleteConnect(IPin*) {
  ALLOCATOR_PROPERTIES request{4, m_pPuller->m_requestSize, 1, 0};
  return m_pReader->RequestAllocator(nullptr, &request, &m_pAllocator);
}

HRESULT PullerInputPin::BreakConnect() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pReader) m_pReader->Release();
  // Cleared after the release, so that a further call, such as the destructor's, does nothing.
  m_pAllocator = nullptr;
  m_pReader = nullptr;
  return S_OK;
}

PullerOutputPin::PullerOutputPin(Puller* filter, CCritSec* lock)
    : PushPin(filter, lock, u"Output"), m_pPuller(filter) {}

HRESULT PullerOutputPin::CheckMediaType(const CMediaType* type) {
  return *type->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

HRESULT PullerOutputPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  // The output passes on the input's type and therefore has nothing to offer until the input is
  // connected.
  if (position > 0 || !m_pPuller->m_input.IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *type = m_pPuller->m_input.CurrentMediaType();
  return S_OK;
}

HRESULT PullerOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  // The buffer size equals the request size, so any sample read from the source fits when
  // DeliverBytes() copies it.
  ALLOCATOR_PROPERTIES wanted{2, m_pPuller->m_requestSize, 1, 0}, actual;
  return allocator->SetProperties(&wanted, &actual);
}

// Reads the file in steps of m_requestSize into the input side's allocator and copies each piece
// to the output side. Ends at the file's length or at the first result other than S_OK.
HRESULT PullerOutputPin::Push() {
  IAsyncReader* reader = m_pPuller->m_input.Reader();
  IMemAllocator* allocator = m_pPuller->m_input.Allocator();
  if (!reader || !allocator) return VFW_E_NOT_CONNECTED;
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  // This allocator belongs to the pull connection and is committed here, because the output pin's
  // activation covers just the output allocator.
  hr = allocator->Commit();
  if (FAILED(hr)) return hr;
  LONG size = m_pPuller->m_requestSize;
  for (LONGLONG position = 0; position < total && hr == S_OK; position += size) {
    IMediaSample* sample = nullptr;
    hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) break;
    // The request covers a full step even past the end of the file; the source answers with a
    // shorter data length.
    REFERENCE_TIME start = position * UNITS, stop = (position + size) * UNITS;
    sample->SetTime(&start, &stop);
    // A short read gives S_FALSE, which passes the check below and is then replaced by the
    // delivery's result.
    hr = reader->SyncReadAligned(sample);
    if (SUCCEEDED(hr)) {
      BYTE* bytes = nullptr;
      sample->GetPointer(&bytes);
      // The stop time sent on follows the bytes really read: at position 81920 with 1234 bytes it
      // is 83154 * UNITS, not the 98304 * UNITS requested.
      REFERENCE_TIME end = (position + sample->GetActualDataLength()) * UNITS;
      hr = DeliverBytes(bytes, sample->GetActualDataLength(), &start, &end, true, position == 0,
                        false);
    }
    sample->Release();
  }
  // Reached from every exit of the loop, so each Commit above is matched before the worker ends.
  allocator->Decommit();
  return hr;
}

Puller::Puller(LONG requestSize)
    : CBaseFilter("puller", nullptr, &m_lock, CLSID_Kr4TestPuller),
      m_input(this, &m_lock),
      m_output(this, &m_lock),
      m_requestSize(requestSize) {}

Puller* Puller::Create(LONG requestSize) { return Counted(new Puller(requestSize)); }

// Pin 0 is the input and pin 1 the output; null for any other number marks the end.
CBasePin* Puller::GetPin(int n) {
  if (n == 0) return &m_input;
  if (n == 1) return &m_output;
  return nullptr;
}

}  // namespace dshowtest
