// The reader thread of the splitter's input: pulls the file from the upstream
// reader in allocator-sized samples, synchronously, from a start position to the
// end, and hands each sample to the input pin. Positions are bytes x 10000000.
#pragma once

#include "dshow/base.h"
#include "dshow/interfaces.h"

class SplitterInputPin;

class SourceReaderThread : public CAMThread {
 public:
  explicit SourceReaderThread(SplitterInputPin* pin);
  ~SourceReaderThread() override;

  HRESULT Connect(IUnknown* upstream, IMemAllocator* preferred, BOOL synchronous);
  HRESULT Disconnect();
  HRESULT Active() { return StartThread(); }
  HRESULT Inactive();
  // A running reader is paused (flushing downstream when allowed) and restarted at start.
  HRESULT Seek(LONGLONG start, LONGLONG stop);
  LONGLONG Duration() const { return m_duration; }
  HRESULT StartThread();
  HRESULT PauseThread();
  HRESULT StopThread();
  // Parks the worker for a seek without changing the command it last had.
  HRESULT PauseForSeek();
  HRESULT Resume();
  void SetFlushDownstream(BOOL flush) { m_flushDownstream = flush; }
  // Borrowed.
  IAsyncReader* Reader() const { return m_pReader; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 private:
  enum Command : DWORD { kPause = 0, kStart = 1, kExit = 2 };
  DWORD ThreadProc() override;
  HRESULT DecideAllocator(IMemAllocator* preferred);
  void Process();
  // Gives back reads the reader still holds, between runs.
  void DrainReader();
  LONGLONG Alignment() const;

  IAsyncReader* m_pReader = nullptr;  // counted
  LONGLONG m_start = 0;
  LONGLONG m_stop = 0;
  LONGLONG m_duration = 0;
  BOOL m_synchronous = TRUE;
  DWORD m_command = kExit;
  IMemAllocator* m_pAllocator = nullptr;  // counted
  SplitterInputPin* m_pPin;
  BOOL m_flushDownstream = TRUE;
};
