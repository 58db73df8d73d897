/*
 * Runs a worker thread that reads a byte range of the input in order and passes it to the input
 * pin. Callers post commands with CallWorker; ThreadProc answers them, and Process does one run
 * from m_start to m_stop. The worker reads these fields, the reader and the allocator without
 * taking m_AccessLock, so they are changed while it is parked or gone. Stopping or pausing flushes
 * the reader first, since CallWorker blocks until the worker answers.
 */
#include "kalemspl/splitter/internal/source_reader.h"

#include <algorithm>
#include <utility>

#include "kalemspl/splitter/internal/input_pin.h"

namespace {

constexpr LONG kReadSize = 16384;
constexpr LONG kReadBuffers = 16;

}  // namespace

SourceReaderThread::SourceReaderThread(SplitterInputPin* pin) : m_pPin(pin) {}

SourceReaderThread::~SourceReaderThread() { Disconnect(); }

HRESULT SourceReaderThread::Connect(IUnknown* upstream, IMemAllocator* preferred,
                                    BOOL synchronous) {
  CAutoLock lock(&m_AccessLock);
  if (m_pReader) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = upstream->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_pReader));
  if (FAILED(hr)) {
    m_pReader = nullptr;
    return hr;
  }
  hr = DecideAllocator(preferred);
  LONGLONG total = 0, available = 0;
  if (SUCCEEDED(hr)) hr = m_pReader->Length(&total, &available);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  m_duration = total * UNITS;
  m_stop = m_duration;
  m_start = 0;
  m_synchronous = synchronous;
  return S_OK;
}

HRESULT SourceReaderThread::DecideAllocator(IMemAllocator* preferred) {
  ALLOCATOR_PROPERTIES request{kReadBuffers, kReadSize, 1, 0};
  return m_pReader->RequestAllocator(preferred, &request, &m_pAllocator);
}

HRESULT SourceReaderThread::Disconnect() {
  CAutoLock lock(&m_AccessLock);
  // The worker uses the reader and the allocator, so it has to end before they are released.
  StopThread();
  if (m_pReader) std::exchange(m_pReader, nullptr)->Release();
  if (m_pAllocator) std::exchange(m_pAllocator, nullptr)->Release();
  return S_OK;
}

HRESULT SourceReaderThread::Inactive() {
  StopThread();
  return S_OK;
}

HRESULT SourceReaderThread::Seek(LONGLONG start, LONGLONG stop) {
  CAutoLock lock(&m_AccessLock);
  // m_command holds the last command, not what the worker is doing. It stays kStart after a run
  // reaches the end or after PauseForSeek, so a seek then starts reading again.
  const bool running = m_command == kStart;
  if (running) {
    // Flushing downstream comes first: a worker blocked while delivering a sample could not answer
    // the pause.
    if (m_flushDownstream) m_pPin->BeginFlush();
    PauseThread();
    if (m_flushDownstream) m_pPin->EndFlush();
  }
  m_start = start;
  m_stop = stop;
  return running ? StartThread() : S_OK;
}

HRESULT SourceReaderThread::StartThread() {
  CAutoLock lock(&m_AccessLock);
  if (!m_pAllocator || !m_pReader) return E_UNEXPECTED;
  if (!ThreadExists()) {
    // GetBuffer fails on a decommitted allocator, so this comes before the worker exists.
    const HRESULT hr = m_pAllocator->Commit();
    if (FAILED(hr)) return hr;
    if (!Create()) return E_FAIL;
  }
  m_command = kStart;
  return static_cast<HRESULT>(CallWorker(kStart));
}

HRESULT SourceReaderThread::PauseThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return E_UNEXPECTED;
  // A worker waiting inside the reader wakes up through the flush.
  HRESULT hr = m_pReader->BeginFlush();
  if (FAILED(hr)) return hr;
  m_command = kPause;
  hr = static_cast<HRESULT>(CallWorker(kPause));
  m_pReader->EndFlush();
  return hr;
}

HRESULT SourceReaderThread::StopThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return S_FALSE;
  const HRESULT hr = m_pReader->BeginFlush();
  if (FAILED(hr)) return hr;
  m_command = kExit;
  CallWorker(kExit);
  m_pReader->EndFlush();
  // The worker has so far only answered the command. Close waits for the thread to end, so the
  // allocator is decommitted with nobody reading into its buffers.
  Close();
  if (m_pAllocator) m_pAllocator->Decommit();
  return S_OK;
}

HRESULT SourceReaderThread::PauseForSeek() {
  CAutoLock lock(&m_AccessLock);
  if (m_flushDownstream) m_pPin->BeginFlush();
  HRESULT hr = E_UNEXPECTED;
  if (ThreadExists() && !m_pReader) hr = S_FALSE;
  if (ThreadExists() && m_pReader) {
    IAsyncReader* reader = m_pReader;
    // The extra reference keeps the reader alive from BeginFlush to the matching EndFlush.
    reader->AddRef();
    hr = reader->BeginFlush();
    if (SUCCEEDED(hr)) {
      hr = static_cast<HRESULT>(CallWorker(kPause));
      reader->EndFlush();
    }
    reader->Release();
  }
  if (m_flushDownstream) m_pPin->EndFlush();
  return hr;
}

HRESULT SourceReaderThread::Resume() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return E_UNEXPECTED;
  return static_cast<HRESULT>(CallWorker(kStart));
}

DWORD SourceReaderThread::ThreadProc() {
  for (;;) {
    const DWORD command = GetRequest();
    // Answering before the work starts frees the caller at once rather than after the whole run.
    Reply(S_OK);
    if (command == kExit) return 0;
    if (command == kStart) Process();
    DrainReader();
  }
}

void SourceReaderThread::DrainReader() {
  m_pReader->BeginFlush();
  for (;;) {
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    // With a timeout of 0 this does not wait, and a null sample shows that nothing is left to hand
    // back.
    m_pReader->WaitForNext(0, &sample, &user);
    if (!sample) break;
    sample->Release();
  }
  m_pReader->EndFlush();
}

LONGLONG SourceReaderThread::Alignment() const {
  ALLOCATOR_PROPERTIES actual{};
  m_pAllocator->GetProperties(&actual);
  return std::max<LONGLONG>(actual.cbAlign, 1);
}

void SourceReaderThread::Process() {
  if (m_stop <= m_start) {
    m_pPin->EndOfStream();
    return;
  }
  const LONGLONG align = Alignment();
  // Both ends are rounded outwards to whole aligned blocks. With an alignment of 512, a range from
  // byte 1000 to 3000 is read from 512 to 3072.
  const LONGLONG first = m_start / UNITS / align * align * UNITS;
  const LONGLONG last = std::min(m_stop, m_duration);
  const LONGLONG end = (last / UNITS + align - 1) / align * align * UNITS;
  LONGLONG current = first;
  bool discontinuity = true;
  while (current < end) {
    DWORD command = 0;
    // This only looks: the command stays pending, and ThreadProc fetches and answers it after the
    // return.
    if (CheckRequest(&command)) return;
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pAllocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      m_pPin->ReportError(hr);
      return;
    }
    LONGLONG sampleEnd = std::min<LONGLONG>(current + sample->GetSize() * UNITS, end);
    // SyncReadAligned takes the byte range to read from the sample's times.
    sample->SetTime(&current, &sampleEnd);
    current = sampleEnd;
    if (discontinuity) sample->SetDiscontinuity(TRUE);
    discontinuity = false;
    hr = m_pReader->SyncReadAligned(sample);
    if (FAILED(hr)) {
      sample->Release();
      m_pPin->ReportError(hr);
      return;
    }
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // The pin gets times counted from the aligned start, without the padding after the stop. In
    // the example above, a sample reaching 3072 ends at 3000 - 512 = 2488 bytes.
    stop = std::min(stop, last) - first;
    start -= first;
    sample->SetTime(&start, &stop);
    hr = m_pPin->Receive(sample);
    sample->Release();
    // The pin has reported a failure and ended the stream itself.
    if (hr != S_OK) return;
  }
  m_pPin->EndOfStream();
}
