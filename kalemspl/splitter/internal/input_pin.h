// The splitter's input: connects to an upstream pin that offers IAsyncReader and
// owns the reader thread, which feeds the filter through this pin's Receive.
#pragma once

#include <memory>

#include "dshow/filter.h"
#include "kalemspl/splitter/internal/source_reader.h"

class MpegSplitterFilter;

class SplitterInputPin : public CBaseInputPin {
 public:
  SplitterInputPin(MpegSplitterFilter* filter, CCritSec* lock, HRESULT* phr);
  ~SplitterInputPin() override;
  // Samples come from the pin's own reader thread, never through IMemInputPin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

  // A failure of the stream goes to the graph (not the one of a stopping filter), then
  // the stream ends.
  void ReportError(HRESULT hr);
  // Null while unconnected.
  SourceReaderThread* Reader() const { return m_reader.get(); }

 private:
  MpegSplitterFilter* m_pSplitter;
  std::unique_ptr<SourceReaderThread> m_reader;
};
